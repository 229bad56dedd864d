#pragma once

// Typing of YAML scalars by the YAML 1.2 core schema.
//
// Plain scalars without a tag:
//   null     "" (nothing), "~", "null", "Null", "NULL"
//   boolean  "true", "True", "TRUE", "false", "False", "FALSE"
//   integer  an optional sign, then decimal digits, or hexadecimal, octal or
//            binary digits behind "0x", "0o" or "0b"; decimal digits with a
//            leading zero ("007") are no number at all, but a string
//   float    [-+]?(.digits|digits(.digits?)?)([eE][-+]?digits)?, [-+]?.inf
//            (also .Inf, .INF), .nan (also .NaN, .NAN)
//   string   everything else
// An integer of more than 128 bits is a float when decimal, a string
// otherwise. Quoted and block scalars are strings. Core-schema tags
// ("!!str 5", "!!int 0x1F") type a scalar whatever its style; a text that
// does not fit its tag is a misfit; a local tag ("!thing") is foreign to the
// schema. Other global tags, and the non-specific "!", read as strings.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/int128.h"
#include "lib/yaml/document.h"

namespace zor::yaml {

// An integer of at most 128 bits of magnitude, with its sign. Zero is never
// negative.
struct Integer {
  bool negative = false;
  UInt128 magnitude = 0;

  bool fits_u64() const;
  bool fits_i64() const;
  std::uint64_t to_u64() const { return static_cast<std::uint64_t>(magnitude); }
  std::int64_t to_i64() const;
  double to_double() const;
  // Decimal, with "-" for a negative one.
  std::string text() const;
};

struct Scalar {
  enum class Type : std::uint8_t { null, boolean, integer, floating, string };
  Type type = Type::string;
  bool boolean = false;
  Integer integer;
  double floating = 0.0;
};

// How a scalar node's tag relates to its text.
enum class TagFit : std::uint8_t {
  fits,     // untagged, or a tag the text fits
  misfit,   // a core-schema tag the text does not fit ("!!int abc")
  foreign,  // a local tag ("!thing"), or a core collection tag on a scalar
};

struct Resolved {
  Scalar scalar;
  TagFit fit = TagFit::fits;
  // For a misfit, what the tag asks for: "null", "a boolean", "an integer",
  // "a float".
  std::string_view expected;
};

// The null spellings of a plain scalar, nothing included.
bool is_plain_null(std::string_view text);
// The null spellings a "!!null" tag accepts (nothing excluded).
bool is_tagged_null(std::string_view text);
std::optional<bool> parse_bool(std::string_view text);

enum class IntegerForm : std::uint8_t { none, integer, too_long };
// An integer as the schema writes it; `too_long` when the digits need more
// than 128 bits.
IntegerForm parse_integer(std::string_view text, Integer& out);
// A float as the schema writes it (integers excluded are not checked here:
// "5" is also a float form).
std::optional<double> parse_float(std::string_view text);

// A plain, untagged scalar.
Scalar resolve_plain(std::string_view text);
// A scalar node of a document, style and tag considered.
Resolved resolve(const Document& document, NodeId id);

}  // namespace zor::yaml
