#include "driver/core/steps/preview.h"

#include "common/utf8.h"

namespace zor::driver::core::steps {
namespace {

// Length of the character starting at `at`: a well-formed UTF-8 sequence, or
// one byte.
std::size_t character_length(std::string_view text, std::size_t at) {
  const Utf8Step step = decode_utf8_step(text, at);
  return step.valid ? step.length : 1;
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
