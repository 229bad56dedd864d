#pragma once

// A JSON Schema (2020-12) validator for the schemas the tool contract
// publishes: tool arguments and structured results are checked against them.
//
// A schema is compiled once into a `CompiledSchema`, which is immutable and
// may be used from any number of threads at once.
//
// Keywords:
//   assertions    type (a name or a list), enum, const, minimum, maximum,
//                 exclusiveMinimum, exclusiveMaximum, minLength, maxLength,
//                 pattern, minItems, maxItems, required
//   applicators   items (one schema for every element), properties,
//                 additionalProperties (a boolean or a schema), allOf, anyOf,
//                 oneOf, not, $ref
//   structure     true and false schemas; $defs (and definitions) hold
//                 schemas that $ref names; $schema (the 2020-12 URI) and $id
//                 only at the root
//   annotations   title, description, default, examples, deprecated,
//                 readOnly, writeOnly, $comment, format, contentEncoding,
//                 contentMediaType, contentSchema: accepted and ignored
//                 ("format" only annotates, as 2020-12 has it by default)
//
// A keyword no vocabulary defines (say "x-note") is ignored, as the standard
// asks. A 2020-12 keyword this validator does not implement (multipleOf,
// uniqueItems, prefixItems, contains, patternProperties, propertyNames,
// if/then/else, unevaluated*, dependent*, min/maxProperties, $anchor,
// $dynamicRef, ...) makes compilation fail, so a schema never passes a value
// that a complete validator would refuse.
//
// $ref takes "#" or a JSON Pointer fragment ("#/$defs/Node") into the same
// document, naming a schema; other references are refused. A chain of $ref
// and in-place applicators (allOf, anyOf, oneOf, not) that comes back to its
// start without descending into a member or an element is refused too: it
// could never finish.
//
// Semantics:
//   - Numbers compare by value, exactly, whatever their JSON form: 1 == 1.0,
//     an unsigned 64-bit integer against a fraction; 2.0 is an "integer".
//   - enum and const compare numbers by value and objects without regard to
//     member order; true is not 1.
//   - minLength and maxLength count Unicode code points.
//   - pattern is an ECMA-262 regular expression matched anywhere in the
//     string, in linear time (see ecma_pattern.h).
//
// Bounds: validation walks the instance recursively but never deeper than
// `kMaxFrames` nested schema applications; a deeper value fails with the
// keyword "depth" instead of exhausting the stack. $ref results are
// remembered per value, so alternatives that share definitions cost no more
// than the schema's size times the value's size.
//
// Error texts (the `message` of a `ValidationError`, without its location):
//   type                 must be of type integer or string, found null
//   enum                 must be one of "left", "right", null
//   const                must be "desktop"
//   minimum / maximum    must be at least 1, found 0 / must be at most 3, found 4
//   exclusiveMinimum     must be greater than 0, found 0
//   exclusiveMaximum     must be less than 10, found 10
//   minLength            must be at least 1 character long, found 0
//   maxLength            must be at most 200 characters long, found 201
//   pattern              must match the pattern "^[0-9]+$"
//   minItems / maxItems  must hold at least 1 item, found 0 / must hold at most 16 items, found 17
//   required             missing required property "kind"
//   additionalProperties property "pid" is not allowed
//   false schema         no value is allowed here
//   anyOf                must match at least one of the 2 alternatives
//   oneOf                must match exactly one of the 3 alternatives, matches none
//                        must match exactly one of the 3 alternatives, matches 0 and 2
//   anyOf / oneOf of constants only
//                        must be one of "excluded", "not_present", "not_excluded"
//   not                  must not match the schema in "not"
//   depth                value is nested too deeply to validate
// The false schema reports the keyword "false"; "required" and
// "additionalProperties" are located at the object, and oneOf alternatives
// are counted from 0, as in schema locations. When all but one alternative
// of an anyOf or oneOf are ruled out by their type or by a constant tag
// member (a null alternative, variants told apart by "kind"), the error is
// the remaining alternative's own. Values quoted in texts are compact JSON,
// cut after 64 characters with "...".

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "driver/contract/jsonschema/document.h"

namespace zor::driver::contract::jsonschema {

struct ValidationError {
  // JSON Pointer of the offending value within the instance ("" for the root).
  std::string instance_location;
  // The keyword that refused it ("type", "required", "additionalProperties"...).
  std::string keyword;
  // JSON Pointer of that keyword within the schema ("/properties/kind/enum");
  // for "false" and "depth", of the schema itself.
  std::string schema_location;
  std::string message;

  bool operator==(const ValidationError&) const = default;
};

// "at /target/kind: must be one of ..." or, at the root, the message alone.
std::string to_text(const ValidationError& error);

namespace detail {
struct Program;
}

// A member of an object within a checked instance that holds an integer.
struct IntegerMember {
  std::string_view name;  // the member's key, in the instance
  Json* value;
};

class CompiledSchema {
 public:
  // Nested schema applications one validation may stack up.
  static constexpr std::size_t kMaxFrames = 1000;

  // Compiles a schema. Fails with one line of text on a malformed schema, an
  // unsupported keyword, a bad pattern or a $ref that names no schema.
  static std::expected<CompiledSchema, std::string> compile(const Json& schema);

  bool is_valid(const Json& instance) const;
  // The same answer, noting on the way every object member (at any depth)
  // whose value is an integer of at least `from` (JSON integers only, not
  // fractions such as 2.0), appended to `noted` in no particular order, some
  // perhaps twice. When the answer is true, every such member of the
  // instance is noted; when it is false, perhaps only some. The instance is
  // not changed: it is taken mutable so that the caller may change the
  // noted values afterwards (nothing may change it between the check and
  // the use of `noted`).
  bool is_valid(Json& instance, std::uint64_t from, std::vector<IntegerMember>& noted) const;
  // Success, or the first error. Keywords are checked in a fixed order (type,
  // const, enum, numeric bounds, lengths, pattern, items, members in the
  // instance's order then missing required ones, $ref, allOf, anyOf, oneOf,
  // not), so the same value always gets the same error.
  std::expected<void, ValidationError> validate(const Json& instance) const;
  // Every error, up to `max_errors` (at least one). Empty when valid.
  std::vector<ValidationError> validate_all(const Json& instance, std::size_t max_errors = 100) const;

  // The same on a document built once from a value (see document.h): the
  // same answers and the same errors as on the value itself, in one walk over
  // memory laid out in order.
  bool is_valid(const Document& instance) const;
  std::expected<void, ValidationError> validate(const Document& instance) const;
  std::vector<ValidationError> validate_all(const Document& instance, std::size_t max_errors = 100) const;

 private:
  explicit CompiledSchema(std::shared_ptr<const detail::Program> program);
  std::shared_ptr<const detail::Program> program_;
};

}  // namespace zor::driver::contract::jsonschema
