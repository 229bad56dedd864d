#pragma once

// Writing contract schemas, and the rework every schema goes through before it
// is published.
//
// Schemas are written the way the contract's generator writes records: an
// object record is {"type": "object"}, then "additionalProperties": false when
// the record refuses unknown members, then "properties" (created at the first
// field), then "required" (created at the first required field). A property's
// own schema comes first; its "description" and "default" are appended after
// it. Member order is part of the published form, so builders insert members
// exactly in that order.
//
// Published input schemas:  generated -> drop_numeric_format -> normalize_portable_schema
// Published output schemas: generated -> drop_numeric_format -> strip_schema_titles_and_descriptions
//                           -> root fix-up ("additionalProperties" true, or false for ActionResult)

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "common/json.h"
#include "driver/contract/reading.h"

namespace zor::driver::contract::schema {

// A fault in the contract's own schemas: no input can cause it. Stops the
// process with the message.
[[noreturn]] void contract_fault(std::string_view message);

// {"type": "object"} grown member by member in generator order.
class ObjectSchema {
 public:
  ObjectSchema();
  // "additionalProperties": false, for a record that refuses unknown members.
  ObjectSchema& deny_unknown();
  ObjectSchema& required(std::string_view name, Json schema);
  ObjectSchema& optional(std::string_view name, Json schema);
  // The record's own description, appended after its members.
  ObjectSchema& description(std::string_view text);
  Json build() &&;
  Json build() const&;

 private:
  ObjectSchema& add(std::string_view name, Json schema, bool is_required);
  Json schema_;
};

// {"type": type}.
Json typed(std::string_view type);
// {"type": type, "minimum": ..., "maximum": ...}, bounds left out when none.
Json bounded(std::string_view type, std::optional<std::int64_t> minimum, std::optional<std::int64_t> maximum = {});
// An unsigned integer: {"type": "integer", "minimum": 0}.
Json unsigned_integer();
// {"type": [type, "null"]}.
Json nullable(std::string_view type);
// {"type": "array", "items": items}.
Json array_of(Json items);
// {"anyOf": [schema, {"type": "null"}]}, whatever the schema holds.
Json any_of_null(Json schema);

// Sets "description" on a schema: replaces one in place, or appends it.
Json described(Json schema, std::string_view description);
// Appends "default".
Json with_default(Json schema, Json value);
// {"type": "string", "enum": [...]}.
Json string_enum(std::initializer_list<std::string_view> values);
// {"type": "string", "const": value}.
Json string_const(std::string_view value);
template <NamedEnum E>
Json enum_schema() {
  Json values = Json::array();
  for (auto name : EnumNames<E>::values) {
    values.push_back(name);
  }
  Json out = Json::object();
  out["type"] = "string";
  out["enum"] = std::move(values);
  return out;
}

// Makes a schema admit null, as the generator does for a value that may be
// null: a schema with "if", "allOf", "anyOf", "oneOf" or "$ref" becomes
// {"anyOf": [schema, {"type": "null"}]} (unless it is only an "anyOf" that
// already holds {"type": "null"}); any other gets "null" in its "type", its
// "const" turned into an "enum" of the constant and null, and null appended
// to an "enum" that lacks it.
Json admit_null(Json schema);

// ---- Rework before publication ----

// Removes "format" members equal to "uint32", "uint64" or "double" from the
// schema and every subschema.
void drop_numeric_format(Json& schema);

// Input normalisation: no titles, no null default, a single non-null "type",
// "const" written as a one-value string "enum", every object schema with
// "properties", "required" and "additionalProperties". Fails on a type list
// without exactly one non-null type and on a non-string "const".
std::expected<void, std::string> normalize_portable_schema(Json& schema);

// Removes every "title" and "description" (property names are not touched).
void strip_schema_titles_and_descriptions(Json& schema);

// Sets the root's "additionalProperties" and adds "properties" when missing.
void output_root_fixup(Json& schema, bool additional_properties);

// Lets integer window identifiers (properties named "window_id" or ending in
// "_window_id") also be a string of decimal digits.
void accept_string_window_ids(Json& schema);

// A generated input schema made publishable: the generator's title is added
// to the root, then the numeric formats are dropped and the input
// normalisation runs. A failure stops the process (a contract fault).
Json publish_input_schema(Json generated, std::string_view title);

// A generated output schema made publishable (root "additionalProperties"
// true unless told otherwise).
Json publish_output_schema(Json generated, std::string_view title, bool additional_properties = true);

}  // namespace zor::driver::contract::schema
