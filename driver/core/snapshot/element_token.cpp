#include "driver/core/snapshot/element_token.h"

#include <optional>

#include <fmt/format.h>

#include "lib/text/number_text.h"

namespace zor::driver::core::snapshot {
namespace {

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
    const auto row = zor::text::parse_u64_decimal(text.substr(10));
    if (number && row) {
      return FullElementToken{*number, *row};
    }
    return InvalidElementToken{};
  }
  if (const auto row = zor::text::parse_u64_decimal(text)) {
    return BareRowToken{*row};
  }
  return InvalidElementToken{};
}

std::string format_snapshot_id(std::uint32_t number) { return fmt::format("s{:08x}", number); }

std::string format_element_token(std::uint32_t number, std::uint64_t row) {
  return fmt::format("s{:08x}:{}", number, row);
}

}  // namespace zor::driver::core::snapshot
