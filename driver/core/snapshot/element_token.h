#pragma once

// Snapshot identifiers and element tokens.
//
// Every recorded window read gets a snapshot number; its identifier is "s"
// and the number as eight lower-case hexadecimal digits ("s0000002a"). An
// element token names one row of one read: "<snapshot_id>:<row>". A text of
// decimal digits alone is a bare row, which only the store can attribute to
// a read.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace zor::driver::core::snapshot {

struct FullElementToken {
  std::uint32_t snapshot_number = 0;
  std::uint64_t row = 0;

  friend bool operator==(const FullElementToken&, const FullElementToken&) = default;
};

struct BareRowToken {
  std::uint64_t row = 0;

  friend bool operator==(const BareRowToken&, const BareRowToken&) = default;
};

struct InvalidElementToken {
  friend bool operator==(const InvalidElementToken&, const InvalidElementToken&) = default;
};

using ParsedElementToken = std::variant<InvalidElementToken, FullElementToken, BareRowToken>;

// A full token is "s", eight hexadecimal digits of either case, ":" (the
// text's first colon, as its tenth character) and a decimal row; a bare row
// is decimal digits alone. Either decimal may carry one leading "+" and must
// fit 64 bits. Anything else is invalid.
ParsedElementToken parse_element_token(std::string_view text);

// "s" and `number` as exactly eight lower-case hexadecimal digits.
std::string format_snapshot_id(std::uint32_t number);

// "<snapshot_id>:<row>".
std::string format_element_token(std::uint32_t number, std::uint64_t row);

}  // namespace zor::driver::core::snapshot
