// Feeds arbitrary text to the JSON Schema validator twice: as our JSON tree
// and as a document (read from the text, and copied from the tree). The first
// byte picks the schema. Any crash or sanitizer report is a failure, and so
// is any difference between the answers or the errors of the three, or text
// that one reader takes and the other refuses (but for a repeated member
// name, which only the document refuses).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "driver/contract/catalog.h"
#include "driver/contract/jsonschema/document.h"
#include "driver/contract/jsonschema/validator.h"

namespace {

using namespace zor::driver::contract;
using zor::Json;

// Small enough that short inputs reach the document's table of names.
constexpr std::string_view kRows = R"({
  "type": "object", "required": ["rows"],
  "properties": {
    "rows": {"type": ["array", "null"], "maxItems": 64, "items": {
      "type": "object", "required": ["i"], "additionalProperties": {"type": "string"},
      "properties": {
        "i": {"type": "integer", "minimum": 0}, "s": {"type": "integer", "minimum": -2},
        "r": {"enum": ["a", "b", "c", "d", 1, null]}, "t": {"type": ["string", "null"], "pattern": "^x+$"},
        "n": {"type": "number", "maximum": 10}, "b": {"type": "boolean"},
        "l": {"type": "array", "items": {"type": "string", "maxLength": 3}},
        "f": {"type": "object", "required": ["x"], "additionalProperties": false,
              "properties": {"x": {"type": "number"}, "y": {"const": [1, {"k": null}]}}},
        "o": {"oneOf": [{"type": "null"}, {"$ref": "#/properties/rows/items"}]}}}},
    "deny": {"type": "object", "additionalProperties": false, "properties": {"a": true, "b": false}}}})";

std::vector<jsonschema::CompiledSchema> schemas() {
  std::vector<jsonschema::CompiledSchema> out;
  auto add = [&](const Json& schema) {
    auto compiled = jsonschema::CompiledSchema::compile(schema);
    if (!compiled) __builtin_trap();
    out.push_back(std::move(*compiled));
  };
  add(Json::parse(kRows));
  add(*tool_output_schema("get_window_state"));
  add(*tool_output_schema("click"));
  return out;
}

std::string text_of(const std::expected<void, jsonschema::ValidationError>& result) {
  if (result) return "ok";
  const auto& e = result.error();
  return e.instance_location + "|" + e.keyword + "|" + e.schema_location + "|" + e.message;
}

std::vector<std::string> texts_of(const std::vector<jsonschema::ValidationError>& errors) {
  std::vector<std::string> out;
  for (const auto& e : errors) out.push_back(e.instance_location + "|" + e.schema_location + "|" + e.message);
  return out;
}

void same(const jsonschema::CompiledSchema& schema, const Json& tree, const jsonschema::Document& document) {
  if (text_of(schema.validate(tree)) != text_of(schema.validate(document))) __builtin_trap();
  if (schema.is_valid(tree) != schema.is_valid(document)) __builtin_trap();
  if (texts_of(schema.validate_all(tree, 8)) != texts_of(schema.validate_all(document, 8))) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const std::vector<jsonschema::CompiledSchema> all = schemas();
  const auto& schema = all[data[0] % all.size()];
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const zor::JsonLimits limits{.max_bytes = 1 << 16, .max_depth = 64};
  const auto tree = zor::parse_json(text, limits);
  const auto read = jsonschema::Document::parse(text, limits);
  if (!tree) {
    if (read) __builtin_trap();
    return 0;
  }
  if (!read) {
    if (read.error() != "an object names a member twice") __builtin_trap();
  } else {
    same(schema, *tree, *read);
  }
  const auto copied = jsonschema::Document::of(*tree);
  if (!copied) __builtin_trap();
  same(schema, *tree, *copied);
  return 0;
}
