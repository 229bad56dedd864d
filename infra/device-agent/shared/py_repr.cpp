#include "infra/device-agent/shared/py_repr.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace zor::infra::device_agent::shared {

bool py_printable(char32_t c) {
  if (c == ' ') {
    return true;
  }
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_PRIVATE_USE_CHAR:
    case U_SURROGATE:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return false;
    default:
      return true;
  }
}

namespace {

void append_hex(std::string& out, char32_t value, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out.push_back(kHex[(value >> shift) & 0xF]);
  }
}

}  // namespace

std::string py_str_repr(std::string_view text) {
  const bool has_apostrophe = text.find('\'') != std::string_view::npos;
  const bool has_double_quote = text.find('"') != std::string_view::npos;
  const char quote = has_apostrophe && !has_double_quote ? '"' : '\'';

  std::string out;
  out.reserve(text.size() + 2);
  out.push_back(quote);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t at = 0;
  while (at < length) {
    const std::int32_t start = at;
    UChar32 c = 0;
    U8_NEXT_OR_FFFD(bytes, at, length, c);
    if (c < 0x80) {
      const char ascii = static_cast<char>(c);
      if (ascii == quote || ascii == '\\') {
        out.push_back('\\');
        out.push_back(ascii);
        continue;
      }
      if (ascii == '\t') { out += "\\t"; continue; }
      if (ascii == '\n') { out += "\\n"; continue; }
      if (ascii == '\r') { out += "\\r"; continue; }
    }
    if (py_printable(static_cast<char32_t>(c))) {
      if (c == 0xFFFD) {
        out += "\xEF\xBF\xBD";  // also what stands for bytes that are not UTF-8
      } else {
        out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
      }
      continue;
    }
    if (c <= 0xFF) {
      out += "\\x";
      append_hex(out, static_cast<char32_t>(c), 2);
    } else if (c <= 0xFFFF) {
      out += "\\u";
      append_hex(out, static_cast<char32_t>(c), 4);
    } else {
      out += "\\U";
      append_hex(out, static_cast<char32_t>(c), 8);
    }
  }
  out.push_back(quote);
  return out;
}

}  // namespace zor::infra::device_agent::shared
