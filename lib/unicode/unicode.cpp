#include "lib/unicode/unicode.h"

#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

#include <cstdint>

#include "common/utf8.h"

namespace zor::unicode {
namespace {

// Decodes the well-formed code point at `i`, or nothing (and no advance).
bool decode(std::string_view text, std::size_t& i, char32_t& out) {
  const Utf8Step step = decode_utf8_step(text, i);
  if (!step.valid) {
    return false;
  }
  out = step.code_point;
  i += step.length;
  return true;
}

const UCaseMap* root_case_map() {
  static const UCaseMap* map = [] {
    UErrorCode status = U_ZERO_ERROR;
    UCaseMap* opened = ucasemap_open("", 0, &status);
    return U_SUCCESS(status) ? opened : nullptr;
  }();
  return map;
}

using Mapper = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

std::string map_case(std::string_view text, Mapper mapper) {
  const UCaseMap* map = root_case_map();
  if (map == nullptr || text.size() > INT32_MAX / 4) {
    return std::string(text);
  }
  // Case mapping rarely grows text; when it does beyond this, the mapper
  // names the length it needs.
  std::string out(text.size() + 16, '\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = mapper(map, out.data(), static_cast<int32_t>(out.size()), text.data(),
                          static_cast<int32_t>(text.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<std::size_t>(length), '\0');
    status = U_ZERO_ERROR;
    length = mapper(map, out.data(), static_cast<int32_t>(out.size()), text.data(),
                    static_cast<int32_t>(text.size()), &status);
  }
  if (U_FAILURE(status)) {
    return std::string(text);
  }
  out.resize(static_cast<std::size_t>(length));
  return out;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  char32_t ignored = 0;
  while (i < text.size()) {
    if (!decode(text, i, ignored)) {
      return false;
    }
  }
  return true;
}

std::u32string utf8_code_points(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t c = 0;
    if (decode(text, i, c)) {
      out.push_back(c);
    } else {
      out.push_back(U'\uFFFD');
      ++i;
    }
  }
  return out;
}

std::string unicode_upper(std::string_view text) { return map_case(text, ucasemap_utf8ToUpper); }
std::string unicode_lower(std::string_view text) { return map_case(text, ucasemap_utf8ToLower); }

bool is_unicode_space(char32_t c) { return is_unicode_white_space(c); }

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    char32_t c = 0;
    if (!decode(text, next, c) || !is_unicode_space(c)) {
      break;
    }
    begin = next;
  }
  // From the back: find the start of the last code point, decode it forward.
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    std::size_t next = start;
    char32_t c = 0;
    if (!decode(text, next, c) || next != end || !is_unicode_space(c)) {
      break;
    }
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace zor::unicode
