#include "infra/device-agent/shared/py.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include "common/utf8.h"
#include "infra/device-agent/shared/py_args.h"
#include "infra/device-agent/shared/py_json.h"
#include "infra/device-agent/shared/py_repr.h"

namespace zor::infra::device_agent::shared {

namespace {

bool py_space(char32_t c) { return is_unicode_white_space(c) || (c >= 0x1C && c <= 0x1F); }

// int() and float() trim less than str.strip(): Python turns the non-ASCII
// white space into blanks but then skips only ASCII's own white space, so
// U+001C to U+001F stay and refuse the number.
bool number_space(char32_t c) { return is_unicode_white_space(c); }

// Past every code point: what a byte that is not well-formed UTF-8 reads as.
constexpr char32_t kNotText = 0x110000;

// The code point that starts at `at` and its length; a byte that does not
// begin well-formed UTF-8 reads as kNotText with length 1, never as white
// space (a stray 0x85 byte is not U+0085).
char32_t py_code_point_at(std::string_view text, std::size_t at, std::size_t& length) {
  const Utf8Step step = decode_utf8_step(text, at);
  length = step.valid ? step.length : 1;
  return step.valid ? step.code_point : kNotText;
}

// The length of the white-space character that ends at `end`, or 0.
std::size_t py_space_before(std::string_view text, std::size_t end, bool (*space)(char32_t)) {
  for (std::size_t length = 1; length <= 4 && length <= end; ++length) {
    std::size_t read = 0;
    const char32_t cp = py_code_point_at(text, end - length, read);
    if (cp != kNotText && read == length) {
      return space(cp) ? length : 0;
    }
  }
  return 0;
}

std::string_view strip_with(std::string_view text, bool (*space)(char32_t)) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t length = 0;
    if (!space(py_code_point_at(text, begin, length))) {
      break;
    }
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t length = py_space_before(text, end, space);
    if (length == 0 || end - length < begin) {
      break;
    }
    end -= length;
  }
  return text.substr(begin, end - begin);
}

// Python writes the literal into int()'s message cut to 200 characters of
// its repr (which also bounds what a huge argument sends back).
AgentError int_literal_refusal(std::string_view text) {
  std::string repr = py_str_repr(text);
  std::size_t at = 0;
  for (int count = 0; at < repr.size() && count < 200; ++count) {
    std::size_t length = 1;
    py_code_point_at(repr, at, length);
    at += length;
  }
  repr.resize(at);
  return AgentError::py("ValueError", "invalid literal for int() with base 10: " + repr);
}

AgentError float_literal_refusal(std::string_view text) {
  return AgentError::py("ValueError", "could not convert string to float: " + py_str_repr(text));
}

std::expected<std::int64_t, AgentError> int_of_text(std::string_view original) {
  std::string_view s = strip_with(original, number_space);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || s.front() == '_' || s.back() == '_' || s.find("__") != std::string_view::npos) {
    return std::unexpected(int_literal_refusal(original));
  }
  std::int64_t magnitude = 0;
  for (const char c : s) {
    if (c == '_') {
      continue;
    }
    if (c < '0' || c > '9') {
      return std::unexpected(int_literal_refusal(original));
    }
    if (__builtin_mul_overflow(magnitude, 10, &magnitude) || __builtin_add_overflow(magnitude, c - '0', &magnitude)) {
      return std::unexpected(int_literal_refusal(original));
    }
  }
  return negative ? -magnitude : magnitude;
}

std::int64_t int_of_finite_double(double value) {
  const double truncated = std::trunc(value);
  // 2^63 is exact as a double; everything at or above it clamps.
  if (truncated >= 9223372036854775808.0) {
    return std::numeric_limits<std::int64_t>::max();
  }
  if (truncated <= -9223372036854775808.0) {
    return std::numeric_limits<std::int64_t>::min();
  }
  return static_cast<std::int64_t>(truncated);
}

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

std::string py_ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

// A decimal float in Python's grammar without its underscores: digits with
// an optional point (at least one digit on one side), then optionally "e" or
// "E", a sign and digits. The sign of the number is taken off before.
bool decimal_float_shape(std::string_view s) {
  std::size_t at = 0;
  std::size_t digits = 0;
  while (at < s.size() && ascii_digit(s[at])) {
    ++at;
    ++digits;
  }
  if (at < s.size() && s[at] == '.') {
    ++at;
    while (at < s.size() && ascii_digit(s[at])) {
      ++at;
      ++digits;
    }
  }
  if (digits == 0) {
    return false;
  }
  if (at < s.size() && (s[at] == 'e' || s[at] == 'E')) {
    ++at;
    if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
      ++at;
    }
    const std::size_t exponent_start = at;
    while (at < s.size() && ascii_digit(s[at])) {
      ++at;
    }
    if (at == exponent_start) {
      return false;
    }
  }
  return at == s.size();
}

// Whether a decimal text that std::from_chars found out of range is too
// large (else it is too small): the decimal exponent of its first non-zero
// digit decides.
bool decimal_overflows(std::string_view s) {
  const std::size_t e = s.find_first_of("eE");
  const std::string_view mantissa = s.substr(0, e);
  // The exponent text may itself be huge; its sign is what matters when the
  // mantissa cannot make up for it, and the digits before the point can
  // shift it by at most their count (bounded by the input's size).
  std::int64_t exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view text = s.substr(e + 1);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
      negative = text.front() == '-';
      text.remove_prefix(1);
    }
    for (const char c : text) {
      exponent = exponent > 1'000'000'000'000 ? exponent : exponent * 10 + (c - '0');
    }
    exponent = negative ? -exponent : exponent;
  }
  const std::size_t point = mantissa.find('.');
  const std::size_t first = mantissa.find_first_of("123456789");
  if (first == std::string_view::npos) {
    return false;
  }
  const std::size_t point_at = point == std::string_view::npos ? mantissa.size() : point;
  const auto position = first < point_at ? static_cast<std::int64_t>(point_at - first - 1)
                                         : -static_cast<std::int64_t>(first - point_at);
  return position + exponent >= 0;
}

std::expected<double, AgentError> float_of_text(std::string_view original) {
  const std::string_view trimmed = strip_with(original, number_space);
  std::string_view s = trimmed;
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  const std::string lower = py_ascii_lower(s);
  if (lower == "inf" || lower == "infinity") {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (lower == "nan") {
    return std::numeric_limits<double>::quiet_NaN();
  }
  // An underscore stands only between two digits.
  std::string plain;
  plain.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '_') {
      plain.push_back(s[i]);
      continue;
    }
    if (i == 0 || i + 1 == s.size() || !ascii_digit(s[i - 1]) || !ascii_digit(s[i + 1])) {
      return std::unexpected(float_literal_refusal(original));
    }
  }
  if (!decimal_float_shape(plain)) {
    return std::unexpected(float_literal_refusal(original));
  }
  double value = 0.0;
  const auto [end, error] = std::from_chars(plain.data(), plain.data() + plain.size(), value);
  if (error == std::errc::result_out_of_range) {
    value = decimal_overflows(plain) ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (error != std::errc() || end != plain.data() + plain.size()) {
    return std::unexpected(float_literal_refusal(original));
  }
  return negative ? -value : value;
}

void append_int(std::string& out, const Json& value) {
  out += value.is_number_unsigned() ? std::to_string(value.get<std::uint64_t>())
                                    : std::to_string(value.get<std::int64_t>());
}

// str() of a value that is neither a list nor an object.
void append_scalar_str(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::boolean:
      out += value.get<bool>() ? "True" : "False";
      return;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      append_int(out, value);
      return;
    case Json::value_t::number_float:
      out += py_float_repr(value.get<double>());
      return;
    case Json::value_t::string:
      out += value.get_ref<const std::string&>();
      return;
    default:
      out += "None";
      return;
  }
}

}  // namespace

std::string_view py_strip(std::string_view text) { return strip_with(text, py_space); }

std::string_view unicode_strip(std::string_view text) { return strip_with(text, number_space); }

std::expected<std::int64_t, AgentError> py_int_from_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::boolean:
      return value.get<bool>() ? 1 : 0;
    case Json::value_t::number_integer:
      return value.get<std::int64_t>();
    case Json::value_t::number_unsigned:
      return static_cast<std::int64_t>(value.get<std::uint64_t>());
    case Json::value_t::number_float: {
      const double number = value.get<double>();
      if (std::isnan(number)) {
        return std::unexpected(AgentError::py("ValueError", "cannot convert float NaN to integer"));
      }
      if (std::isinf(number)) {
        return std::unexpected(AgentError::py("OverflowError", "cannot convert float infinity to integer"));
      }
      return int_of_finite_double(number);
    }
    case Json::value_t::string:
      return int_of_text(value.get_ref<const std::string&>());
    default:
      return std::unexpected(AgentError::py(
          "TypeError", "int() argument must be a string, a bytes-like object or a real number, not '" +
                           std::string(python_type_name(value)) + "'"));
  }
}

std::expected<double, AgentError> py_float_from_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::boolean:
      return value.get<bool>() ? 1.0 : 0.0;
    case Json::value_t::number_integer:
      return static_cast<double>(value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return static_cast<double>(value.get<std::uint64_t>());
    case Json::value_t::number_float:
      return value.get<double>();
    case Json::value_t::string:
      return float_of_text(value.get_ref<const std::string&>());
    default:
      return std::unexpected(AgentError::py("TypeError", "float() argument must be a string or a real number, not '" +
                                                             std::string(python_type_name(value)) + "'"));
  }
}

std::string py_str_of_value(const Json& value) {
  if (value.is_structured()) {
    return py_repr_of_value(value);
  }
  std::string out;
  append_scalar_str(out, value);
  return out;
}

std::string py_repr_of_value(const Json& value) {
  // Each frame is a list or object being written and the index of its next
  // item.
  struct Frame {
    const Json* node;
    Json::const_iterator next;
  };
  std::string out;
  std::vector<Frame> stack;
  const auto open = [&](const Json& node) {
    if (node.is_string()) {
      out += py_str_repr(node.get_ref<const std::string&>());
    } else if (node.is_structured()) {
      out.push_back(node.is_array() ? '[' : '{');
      stack.push_back({&node, node.cbegin()});
    } else {
      append_scalar_str(out, node);
    }
  };
  open(value);
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.node->cend()) {
      out.push_back(frame.node->is_array() ? ']' : '}');
      stack.pop_back();
      continue;
    }
    if (frame.next != frame.node->cbegin()) {
      out += ", ";
    }
    const auto item = frame.next++;
    if (frame.node->is_object()) {
      out += py_str_repr(item.key());
      out += ": ";
    }
    open(*item);  // may grow the stack: `frame` is not used after this
  }
  return out;
}

bool py_truthy(const Json* value) { return value != nullptr && !python_falsy(*value); }

std::expected<std::int64_t, AgentError> text_chars_argument(const Json& body) {
  const auto member = py_args_get(body, "textChars");
  if (!member) {
    return std::unexpected(member.error());
  }
  if (*member == nullptr || (*member)->is_null()) {
    return 30000;
  }
  const auto number = py_int_from_value(**member);
  if (!number) {
    return std::unexpected(number.error());
  }
  return *number < 0 ? 0 : *number;
}

std::string limit_text_chars(std::string_view text) {
  // Every byte that does not continue a character starts one.
  std::size_t count = 0;
  std::size_t cut = text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (count == kTextCharLimit) cut = i;
      ++count;
    }
  }
  if (count <= kTextCharLimit) return std::string(text);
  std::string out(text.substr(0, cut));
  out += "\n\u2026 (";
  out += std::to_string(count - kTextCharLimit);
  out += " more characters)";
  return out;
}

}  // namespace zor::infra::device_agent::shared
