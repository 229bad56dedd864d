#include "lib/yaml/scalar.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace zor::yaml {

namespace {

constexpr UInt128 kU64Max = std::numeric_limits<std::uint64_t>::max();
constexpr UInt128 kI64Max = static_cast<UInt128>(std::numeric_limits<std::int64_t>::max());

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int digit_value(char c, int base) {
  int v = -1;
  if (c >= '0' && c <= '9') {
    v = c - '0';
  } else if (c >= 'a' && c <= 'f') {
    v = c - 'a' + 10;
  } else if (c >= 'A' && c <= 'F') {
    v = c - 'A' + 10;
  }
  return v < base ? v : -1;
}

bool all_digits(std::string_view text) {
  if (text.empty()) {
    return false;
  }
  for (char c : text) {
    if (!is_digit(c)) {
      return false;
    }
  }
  return true;
}

// Leading zeros followed by digits: a string, not a number ("007", "-01").
bool digits_but_not_number(std::string_view text) {
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    text.remove_prefix(1);
  }
  return text.size() > 1 && text.front() == '0' && all_digits(text.substr(1));
}

}  // namespace

bool Integer::fits_u64() const { return !negative && magnitude <= kU64Max; }

bool Integer::fits_i64() const { return negative ? magnitude <= kI64Max + 1 : magnitude <= kI64Max; }

std::int64_t Integer::to_i64() const {
  if (negative) {
    // -(2^63) has no positive twin; go through the unsigned wrap.
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(magnitude));
  }
  return static_cast<std::int64_t>(magnitude);
}

double Integer::to_double() const {
  const double value = static_cast<double>(magnitude);
  return negative ? -value : value;
}

std::string Integer::text() const {
  if (magnitude == 0) {
    return "0";
  }
  std::string digits;
  UInt128 rest = magnitude;
  while (rest != 0) {
    digits.push_back(static_cast<char>('0' + static_cast<int>(rest % 10)));
    rest /= 10;
  }
  if (negative) {
    digits.push_back('-');
  }
  return std::string(digits.rbegin(), digits.rend());
}

bool is_plain_null(std::string_view text) { return text.empty() || is_tagged_null(text); }

bool is_tagged_null(std::string_view text) {
  return text == "~" || text == "null" || text == "Null" || text == "NULL";
}

std::optional<bool> parse_bool(std::string_view text) {
  if (text == "true" || text == "True" || text == "TRUE") {
    return true;
  }
  if (text == "false" || text == "False" || text == "FALSE") {
    return false;
  }
  return std::nullopt;
}

IntegerForm parse_integer(std::string_view text, Integer& out) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'o' || text[1] == 'b')) {
    base = text[1] == 'x' ? 16 : text[1] == 'o' ? 8 : 2;
    text.remove_prefix(2);
  } else if (text.size() > 1 && text[0] == '0') {
    return IntegerForm::none;  // leading zero
  }
  if (text.empty()) {
    return IntegerForm::none;
  }
  UInt128 magnitude = 0;
  bool too_long = false;
  const UInt128 limit = ~static_cast<UInt128>(0);
  for (char c : text) {
    const int d = digit_value(c, base);
    if (d < 0) {
      return IntegerForm::none;
    }
    if (!too_long) {
      if (magnitude > (limit - static_cast<UInt128>(d)) / static_cast<UInt128>(base)) {
        too_long = true;
      } else {
        magnitude = magnitude * static_cast<UInt128>(base) + static_cast<UInt128>(d);
      }
    }
  }
  if (too_long) {
    return IntegerForm::too_long;
  }
  out.negative = negative && magnitude != 0;
  out.magnitude = magnitude;
  return IntegerForm::integer;
}

std::optional<double> parse_float(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (body == ".inf" || body == ".Inf" || body == ".INF") {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (text == ".nan" || text == ".NaN" || text == ".NAN") {
    return std::numeric_limits<double>::quiet_NaN();
  }
  // [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
  std::size_t i = 0;
  std::size_t int_digits = 0;
  while (i < body.size() && is_digit(body[i])) {
    ++i;
    ++int_digits;
  }
  std::size_t frac_digits = 0;
  bool point = false;
  if (i < body.size() && body[i] == '.') {
    point = true;
    ++i;
    while (i < body.size() && is_digit(body[i])) {
      ++i;
      ++frac_digits;
    }
  }
  if (int_digits == 0 && (!point || frac_digits == 0)) {
    return std::nullopt;
  }
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) {
      ++i;
    }
    std::size_t exp_digits = 0;
    while (i < body.size() && is_digit(body[i])) {
      ++i;
      ++exp_digits;
    }
    if (exp_digits == 0) {
      return std::nullopt;
    }
  }
  if (i != body.size()) {
    return std::nullopt;
  }
  double value = 0.0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range || end != body.data() + body.size()) {
    // Past the range of a double: strtod gives the infinity or the zero.
    const std::string copy(body);
    value = std::strtod(copy.c_str(), nullptr);
  } else if (ec != std::errc{}) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

Scalar resolve_plain(std::string_view text) {
  Scalar out;
  if (is_plain_null(text)) {
    out.type = Scalar::Type::null;
    return out;
  }
  if (auto b = parse_bool(text)) {
    out.type = Scalar::Type::boolean;
    out.boolean = *b;
    return out;
  }
  switch (parse_integer(text, out.integer)) {
    case IntegerForm::integer:
      out.type = Scalar::Type::integer;
      return out;
    case IntegerForm::too_long: {
      // Decimal digits beyond 128 bits still make a (rounded) float.
      if (auto f = parse_float(text)) {
        out.type = Scalar::Type::floating;
        out.floating = *f;
      }
      return out;
    }
    case IntegerForm::none:
      break;
  }
  if (digits_but_not_number(text)) {
    return out;
  }
  if (auto f = parse_float(text)) {
    out.type = Scalar::Type::floating;
    out.floating = *f;
  }
  return out;
}

Resolved resolve(const Document& document, NodeId id) {
  Resolved out;
  const std::string_view text = document.text(id);
  const std::string_view t = document.tag(id);
  if (t.empty()) {
    if (document.style(id) == ScalarStyle::plain) {
      out.scalar = resolve_plain(text);
    }
    return out;
  }
  if (t == tag::kStr || t == "!") {
    return out;
  }
  if (t == tag::kNull) {
    if (is_tagged_null(text)) {
      out.scalar.type = Scalar::Type::null;
    } else {
      out.fit = TagFit::misfit;
      out.expected = "null";
    }
    return out;
  }
  if (t == tag::kBool) {
    if (auto b = parse_bool(text)) {
      out.scalar.type = Scalar::Type::boolean;
      out.scalar.boolean = *b;
    } else {
      out.fit = TagFit::misfit;
      out.expected = "a boolean";
    }
    return out;
  }
  if (t == tag::kInt) {
    if (parse_integer(text, out.scalar.integer) == IntegerForm::integer) {
      out.scalar.type = Scalar::Type::integer;
    } else {
      out.fit = TagFit::misfit;
      out.expected = "an integer";
    }
    return out;
  }
  if (t == tag::kFloat) {
    Integer integer;
    if (parse_integer(text, integer) == IntegerForm::integer) {
      out.scalar.type = Scalar::Type::floating;
      out.scalar.floating = integer.to_double();
    } else if (auto f = parse_float(text)) {
      out.scalar.type = Scalar::Type::floating;
      out.scalar.floating = *f;
    } else {
      out.fit = TagFit::misfit;
      out.expected = "a float";
    }
    return out;
  }
  if (t.front() == '!' || t == tag::kSeq || t == tag::kMap) {
    out.fit = TagFit::foreign;
  }
  return out;
}

}  // namespace zor::yaml
