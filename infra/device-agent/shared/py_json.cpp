#include "infra/device-agent/shared/py_json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include "common/utf8.h"

namespace zor::infra::device_agent::shared {

namespace {

// Bytes written as they are: printable ASCII other than '"' and '\'.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c <= 0x7E; ++c) {
    plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  }
  return plain;
}();

void append_u_escape(std::string& out, unsigned unit) {
  static constexpr char kHex[] = "0123456789abcdef";
  const char escape[6] = {'\\', 'u', kHex[(unit >> 12) & 0xF], kHex[(unit >> 8) & 0xF], kHex[(unit >> 4) & 0xF],
                          kHex[unit & 0xF]};
  out.append(escape, sizeof escape);
}

// Decodes one UTF-8 sequence at `p` (which holds a byte of 0x80 or more).
// Answers the code point and its length, or length 0 when the bytes are not
// UTF-8 (overlong forms, surrogates and values past U+10FFFF included).
struct Decoded {
  char32_t code_point = 0;
  std::size_t length = 0;
};

Decoded decode_utf8(const unsigned char* p, const unsigned char* end) {
  const Utf8Step step =
      decode_utf8_step(std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p)), 0);
  if (!step.valid) {
    return {};
  }
  return {step.code_point, step.length};
}

void append_integer(std::string& out, auto value) {
  char digits[24];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, end);
}

void append_py_float_repr(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "nan";
    return;
  }
  if (std::isinf(value)) {
    out += value > 0 ? "inf" : "-inf";
    return;
  }
  // The shortest round-trip digits in scientific form: [-]d[.ddd]e(+|-)dd.
  char text[40];
  const auto [text_end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific);
  const char* p = text;
  const bool negative = *p == '-';
  if (negative) {
    ++p;
  }
  char digits[24];
  std::size_t count = 0;
  while (p < text_end && *p != 'e') {
    if (*p != '.') {
      digits[count++] = *p;
    }
    ++p;
  }
  int exponent = 0;
  std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), text_end, exponent);

  if (negative) {
    out.push_back('-');
  }
  if (exponent < -4 || exponent >= 16) {
    out.push_back(digits[0]);
    if (count > 1) {
      out.push_back('.');
      out.append(digits + 1, count - 1);
    }
    out.push_back('e');
    out.push_back(exponent < 0 ? '-' : '+');
    const int magnitude = exponent < 0 ? -exponent : exponent;
    if (magnitude < 10) {
      out.push_back('0');
    }
    append_integer(out, magnitude);
  } else if (exponent >= 0) {
    const auto whole = static_cast<std::size_t>(exponent) + 1;
    if (count > whole) {
      out.append(digits, whole);
      out.push_back('.');
      out.append(digits + whole, count - whole);
    } else {
      out.append(digits, count);
      out.append(whole - count, '0');
      out += ".0";
    }
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out.append(digits, count);
  }
}

// The subtype that marks a binary value as a number's text.
constexpr std::uint64_t kNumberTokenSubtype = 0x7A6F724E756D;  // "zorNum"
// The subtype that marks a binary value as JSON text written before.
constexpr std::uint64_t kRawTextSubtype = 0x7A6F72526177;  // "zorRaw"

// JSON's number grammar: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool is_json_number(std::string_view text) {
  std::size_t at = 0;
  const auto digits = [&] {
    const std::size_t from = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      ++at;
    }
    return at - from;
  };
  if (at < text.size() && text[at] == '-') {
    ++at;
  }
  if (at < text.size() && text[at] == '0') {
    ++at;
  } else if (digits() == 0) {
    return false;
  }
  if (at < text.size() && text[at] == '.') {
    ++at;
    if (digits() == 0) {
      return false;
    }
  }
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
      ++at;
    }
    if (digits() == 0) {
      return false;
    }
  }
  return at == text.size();
}

void append_scalar(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::boolean:
      out += value.get_ref<const Json::boolean_t&>() ? "true" : "false";
      return;
    case Json::value_t::number_integer:
      append_integer(out, value.get_ref<const Json::number_integer_t&>());
      return;
    case Json::value_t::number_unsigned:
      append_integer(out, value.get_ref<const Json::number_unsigned_t&>());
      return;
    case Json::value_t::number_float: {
      const double number = value.get_ref<const Json::number_float_t&>();
      if (std::isnan(number)) {
        out += "NaN";
      } else if (std::isinf(number)) {
        out += number > 0 ? "Infinity" : "-Infinity";
      } else {
        append_py_float_repr(out, number);
      }
      return;
    }
    case Json::value_t::string:
      append_py_json_string(out, value.get_ref<const Json::string_t&>());
      return;
    case Json::value_t::binary: {
      const Json::binary_t& bytes = value.get_binary();
      if (bytes.has_subtype() && (bytes.subtype() == kNumberTokenSubtype || bytes.subtype() == kRawTextSubtype)) {
        out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return;
      }
      out += "null";
      return;
    }
    default:
      // null; other binary values and discarded values have no JSON form.
      out += "null";
      return;
  }
}

using Member = Json::object_t::value_type;

}  // namespace

void append_py_json_string(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  while (p < end) {
    const auto* run = p;
    while (p < end && kPlain[*p]) {
      ++p;
    }
    out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
    if (p == end) {
      break;
    }
    const unsigned char c = *p;
    switch (c) {
      case '"': out += "\\\""; ++p; continue;
      case '\\': out += "\\\\"; ++p; continue;
      case '\b': out += "\\b"; ++p; continue;
      case '\t': out += "\\t"; ++p; continue;
      case '\n': out += "\\n"; ++p; continue;
      case '\f': out += "\\f"; ++p; continue;
      case '\r': out += "\\r"; ++p; continue;
      default: break;
    }
    if (c < 0x80) {
      append_u_escape(out, c);
      ++p;
      continue;
    }
    const Decoded decoded = decode_utf8(p, end);
    if (decoded.length == 0) {
      append_u_escape(out, 0xFFFD);
      ++p;
      continue;
    }
    const char32_t cp = decoded.code_point;
    if (cp > 0xFFFF) {
      const char32_t offset = cp - 0x10000;
      append_u_escape(out, 0xD800 + (offset >> 10));
      append_u_escape(out, 0xDC00 + (offset & 0x3FF));
    } else {
      append_u_escape(out, cp);
    }
    p += decoded.length;
  }
  out.push_back('"');
}

std::string py_json_string(std::string_view text) {
  std::string out;
  append_py_json_string(out, text);
  return out;
}

std::string py_float_repr(double value) {
  std::string out;
  append_py_float_repr(out, value);
  return out;
}

std::optional<Json> py_json_number_token(std::string_view text) {
  if (!is_json_number(text)) {
    return std::nullopt;
  }
  return Json::binary(Json::binary_t::container_type(text.begin(), text.end()), kNumberTokenSubtype);
}

Json py_json_raw_text(std::string_view text) {
  Json::binary_t::container_type bytes(text.size());
  if (!text.empty()) std::memcpy(bytes.data(), text.data(), text.size());
  return Json::binary(std::move(bytes), kRawTextSubtype);
}

const Json::binary_t* py_json_raw_text_of(const Json& value) {
  if (!value.is_binary()) {
    return nullptr;
  }
  const Json::binary_t& bytes = value.get_binary();
  return bytes.has_subtype() && bytes.subtype() == kRawTextSubtype ? &bytes : nullptr;
}

std::string py_json_dumps(const Json& value, bool sort_keys) {
  struct Frame {
    const Json* node;
    std::size_t next;
    // With sort_keys: this object's members, sorted, in `sorted`.
    std::size_t sorted_begin;
    std::size_t sorted_end;
  };
  std::string out;
  std::vector<Frame> stack;
  std::vector<const Member*> sorted;

  // Writes a scalar or an empty container whole; opens any other container.
  const auto write = [&](const Json& item) {
    if (item.is_array()) {
      if (item.empty()) {
        out += "[]";
        return;
      }
      out.push_back('[');
      stack.push_back(Frame{&item, 0, 0, 0});
      return;
    }
    if (item.is_object()) {
      if (item.empty()) {
        out += "{}";
        return;
      }
      out.push_back('{');
      Frame frame{&item, 0, 0, 0};
      if (sort_keys) {
        const auto& members = item.get_ref<const Json::object_t&>();
        frame.sorted_begin = sorted.size();
        for (const Member& member : members) {
          sorted.push_back(&member);
        }
        frame.sorted_end = sorted.size();
        std::stable_sort(sorted.begin() + static_cast<std::ptrdiff_t>(frame.sorted_begin), sorted.end(),
                         [](const Member* a, const Member* b) { return a->first < b->first; });
      }
      stack.push_back(frame);
      return;
    }
    append_scalar(out, item);
  };

  write(value);
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.node->is_array()) {
      const auto& items = frame.node->get_ref<const Json::array_t&>();
      if (frame.next == items.size()) {
        out.push_back(']');
        stack.pop_back();
        continue;
      }
      if (frame.next != 0) {
        out += ", ";
      }
      const Json& item = items[frame.next++];
      write(item);  // may grow the stack: `frame` is not used after this
      continue;
    }
    const auto& members = static_cast<const Json::object_t::Container&>(frame.node->get_ref<const Json::object_t&>());
    const std::size_t count = sort_keys ? frame.sorted_end - frame.sorted_begin : members.size();
    if (frame.next == count) {
      out.push_back('}');
      if (sort_keys) {
        sorted.resize(frame.sorted_begin);
      }
      stack.pop_back();
      continue;
    }
    if (frame.next != 0) {
      out += ", ";
    }
    const Member& member = sort_keys ? *sorted[frame.sorted_begin + frame.next] : members[frame.next];
    ++frame.next;
    append_py_json_string(out, member.first);
    out += ": ";
    write(member.second);
  }
  return out;
}

server::HttpResponse agent_json_response(std::uint16_t status, const Json& value) {
  server::HttpResponse response;
  response.status = status;
  std::string body = py_json_dumps(value, false);
  response.headers.push_back({"content-type", "application/json"});
  response.headers.push_back({"content-length", std::to_string(body.size())});
  response.body = std::move(body);
  return response;
}

}  // namespace zor::infra::device_agent::shared
