#include "lib/text/number_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>

namespace zor::text {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Decimal exponent of the first significant digit of a decimal text that
// from_chars found out of range: negative means the value is too small for a
// double (it reads as zero), otherwise too large (it reads as infinity).
bool out_of_range_is_underflow(std::string_view t) {
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
    ++i;
  }
  std::int64_t lead = 0;
  bool found = false;
  std::int64_t int_digits = 0;
  for (; i < t.size() && is_digit(t[i]); ++i) {
    if (found || t[i] != '0') {
      found = true;
      ++int_digits;
    }
  }
  if (found) {
    lead = int_digits - 1;
  }
  if (i < t.size() && t[i] == '.') {
    ++i;
    std::int64_t position = 0;
    for (; i < t.size() && is_digit(t[i]); ++i) {
      ++position;
      if (!found && t[i] != '0') {
        found = true;
        lead = -position;
      }
    }
  }
  std::int64_t exponent = 0;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
      negative = t[i] == '-';
      ++i;
    }
    for (; i < t.size() && is_digit(t[i]); ++i) {
      exponent = std::min<std::int64_t>(exponent * 10 + (t[i] - '0'), std::int64_t{1} << 40);
    }
    if (negative) {
      exponent = -exponent;
    }
  }
  return lead + exponent < 0;
}

}  // namespace

std::optional<double> parse_f64(std::string_view t) {
  std::string_view body = t;
  if (!body.empty() && body.front() == '+') {
    body.remove_prefix(1);
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
      return std::nullopt;
    }
  }
  if (body.empty()) {
    return std::nullopt;
  }
  double value = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  if (end != body.data() + body.size()) {
    return std::nullopt;
  }
  if (ec == std::errc::result_out_of_range) {
    const bool negative = body.front() == '-';
    if (out_of_range_is_underflow(body)) {
      return negative ? -0.0 : 0.0;
    }
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (ec != std::errc{}) {
    return std::nullopt;
  }
  // from_chars also reads "nan(chars)"; only the bare words are numbers here.
  if (std::isnan(value) && body.find('(') != std::string_view::npos) {
    return std::nullopt;
  }
  return value;
}

std::optional<std::uint64_t> parse_u64_decimal(std::string_view text) {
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

}  // namespace zor::text
