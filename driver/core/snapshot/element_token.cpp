#include "driver/core/snapshot/element_token.h"

#include <optional>

#include <fmt/format.h>

namespace zor::driver::core::snapshot {
namespace {

// Decimal digits with an optional leading "+", fitting 64 bits.
std::optional<std::uint64_t> parse_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
  }
  if (text.empty()) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) {
      return std::nullopt;
    }
    value = value * 10 + digit;
  }
  return value;
}

std::optional<std::uint32_t> parse_hex8(std::string_view text) {
  if (text.size() != 8) {
    return std::nullopt;
  }
  std::uint32_t value = 0;
  for (const char c : text) {
    std::uint32_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = (value << 4) | digit;
  }
  return value;
}

}  // namespace

ParsedElementToken parse_element_token(std::string_view text) {
  if (text.find(':') == 9 && text.front() == 's') {
    const auto number = parse_hex8(text.substr(1, 8));
    const auto row = parse_decimal(text.substr(10));
    if (number && row) {
      return FullElementToken{*number, *row};
    }
    return InvalidElementToken{};
  }
  if (const auto row = parse_decimal(text)) {
    return BareRowToken{*row};
  }
  return InvalidElementToken{};
}

std::string format_snapshot_id(std::uint32_t number) { return fmt::format("s{:08x}", number); }

std::string format_element_token(std::uint32_t number, std::uint64_t row) {
  return fmt::format("s{:08x}:{}", number, row);
}

}  // namespace zor::driver::core::snapshot
