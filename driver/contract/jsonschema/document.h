#pragma once

// A read-only copy of a JSON value laid out for validation, built once per
// value and checked against any number of schemas (`CompiledSchema` takes it
// as it takes our JSON type, with the same answers and the same errors).
//
// Every value is one 16-byte entry of one array, in document order: a
// container is followed by its contents, and each member of an object is one
// entry that carries its name. Names are interned once per document (each
// with its fingerprint for the schema's property tables) and every string
// byte lives in one buffer. Walking a document reads memory in order, where
// walking the tree follows a pointer for every object, array and string.
//
// Bounds: at most 2^32 - 2 values, names and string bytes; building from a
// tree is iterative (any nesting), and reading text keeps the bounds of
// `parse_json` (size and depth). Beyond a bound the document is refused.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace zor::driver::contract::jsonschema {

class Document {
 public:
  static constexpr std::uint32_t kNoName = 0xFFFFFFFFu;

  struct Entry {
    std::uint8_t kind = 0;  // a Json::value_t
    // A member's name (an index into `names()`); kNoName for an element or the root.
    std::uint32_t name = kNoName;
    // A number's bits; a string's byte offset (low half) and size (high half);
    // a container's member or element count (low half) and the index of the
    // entry after its last descendant (high half); a boolean 0 or 1.
    std::uint64_t payload = 0;

    std::uint32_t low() const { return static_cast<std::uint32_t>(payload); }
    std::uint32_t high() const { return static_cast<std::uint32_t>(payload >> 32); }
  };

  struct Name {
    // The fingerprint the validator's property tables are keyed by.
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    std::uint32_t size = 0;
    std::uint32_t offset = 0;  // into `bytes()`
  };

  // A copy of `value`. Refused beyond the bounds above, or when the tree
  // holds a binary value (which JSON has not).
  static std::expected<Document, std::string> of(const Json& value);

  // Reads JSON text straight into a document, refusing text larger than
  // `limits.max_bytes` or nested deeper than `limits.max_depth`. An object
  // that repeats a member name is refused (the tree keeps one of the two,
  // which a check of this document could not reproduce).
  static std::expected<Document, std::string> parse(std::string_view text, const JsonLimits& limits = {});

  std::span<const Entry> entries() const { return entries_; }
  std::span<const Name> names() const { return names_; }
  const char* bytes() const { return bytes_.data(); }

  std::string_view name_of(const Entry& e) const {
    const Name& n = names_[e.name];
    return {bytes_.data() + n.offset, n.size};
  }
  std::string_view string_of(const Entry& e) const { return {bytes_.data() + e.low(), e.high()}; }

 private:
  friend class DocumentBuilder;
  // Only built by `of` and `parse`: a document always holds its root.
  Document() = default;

  std::vector<Entry> entries_;
  std::vector<Name> names_;
  std::string bytes_;
};

}  // namespace zor::driver::contract::jsonschema
