#include "driver/core/steps/preview.h"

namespace zor::driver::core::steps {
namespace {

// Length of the character starting at `at`: a well-formed UTF-8 sequence, or
// one byte.
std::size_t character_length(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 1;
  if (lead >= 0xC2 && lead <= 0xDF) length = 2;
  else if (lead >= 0xE0 && lead <= 0xEF) length = 3;
  else if (lead >= 0xF0 && lead <= 0xF4) length = 4;
  if (length == 1 || at + length > text.size()) return 1;
  const auto second = static_cast<unsigned char>(text[at + 1]);
  // The second byte's range excludes overlong forms, surrogates and code
  // points above U+10FFFF.
  const unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
  const unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
  if (second < low || second > high) return 1;
  for (std::size_t i = 2; i < length; ++i) {
    if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return 1;
  }
  return length;
}

}  // namespace

std::string_view leading_characters(std::string_view text, std::size_t limit) {
  std::size_t cut = 0;
  std::size_t characters = 0;
  while (cut < text.size() && characters < limit) {
    cut += character_length(text, cut);
    ++characters;
  }
  return text.substr(0, cut);
}

std::string one_line_preview(std::string_view text, std::size_t limit) {
  const std::string_view kept = leading_characters(text, limit);
  const bool shortened = kept.size() < text.size();
  std::string preview(kept);
  for (char& c : preview) {
    if (c == '\n') c = ' ';
  }
  if (shortened) preview += "\u2026";
  return preview;
}

}  // namespace zor::driver::core::steps
