#include "lib/text/regex_classes.h"

#include <array>
#include <optional>

namespace zor::text {
namespace {

// Class items (for inside brackets) of Unicode White_Space and of its
// complement. tests/regex_classes_test.cpp checks both against
// is_unicode_space for every code point. Each list ends with a range (or a
// \p class), never a single character: RE2 reads "[\s-a]" as white space, '-'
// and 'a', and a rewrite ending in "\x{3000}" would turn that into a range.
constexpr std::string_view kSpaceItems =
    R"(\x{20}\x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000}\x{9}-\x{D})";
constexpr std::string_view kNonSpaceItems =
    R"(\x{0}-\x{8}\x{E}-\x{1F}\x{21}-\x{84}\x{86}-\x{9F}\x{A1}-\x{167F}\x{1681}-\x{1FFF}\x{200B}-\x{2027})"
    R"(\x{202A}-\x{202E}\x{2030}-\x{205E}\x{2060}-\x{2FFF}\x{3001}-\x{10FFFF})";
constexpr std::string_view kDigitItems = R"(\p{Nd})";
constexpr std::string_view kNonDigitItems = R"(\P{Nd})";
constexpr std::string_view kWordItems = R"(\p{L}\p{M}\p{Nd}\p{Pc})";

constexpr std::string_view kBoundaryRefusal =
    "\\b and \\B match at ASCII word characters only (RE2 has no Unicode word boundary) and are not "
    "accepted in constraint patterns";
constexpr std::string_view kNonWordInClassRefusal =
    "\\W and [:^word:] inside a bracket class cannot be written with Unicode classes (RE2 has no class "
    "subtraction); use \\W outside the brackets, e.g. (?:\\W|[...])";

// What a class escape or POSIX class stands for: items to put inside
// brackets, and whether the class can stand outside brackets as [items] or
// only as [^items] (for \W).
struct Translation {
  std::string_view items;
  bool negate_outside = false;
};

std::optional<Translation> perl_class(char letter) {
  switch (letter) {
    case 's': return Translation{kSpaceItems};
    case 'S': return Translation{kNonSpaceItems};
    case 'd': return Translation{kDigitItems};
    case 'D': return Translation{kNonDigitItems};
    case 'w': return Translation{kWordItems};
    case 'W': return Translation{kWordItems, true};
    default: return std::nullopt;
  }
}

// A POSIX class name as written between "[:" and ":]" ("^space" negated).
std::expected<Translation, std::string> posix_class(std::string_view name) {
  if (name == "space") return Translation{kSpaceItems};
  if (name == "^space") return Translation{kNonSpaceItems};
  if (name == "digit") return Translation{kDigitItems};
  if (name == "^digit") return Translation{kNonDigitItems};
  if (name == "word") return Translation{kWordItems};
  if (name == "^word") return std::unexpected(std::string(kNonWordInClassRefusal));
  return std::unexpected("POSIX class [:" + std::string(name) +
                         ":] matches ASCII only and is not accepted in constraint patterns; use a Unicode "
                         "class such as \\p{L}, \\p{Lu}, \\p{N} or \\p{P}");
}

}  // namespace

std::expected<std::string, std::string> unicode_regex_classes(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size());
  bool in_class = false;
  // Position of the first item of the current class: a ']' there is literal.
  std::size_t class_start = 0;
  std::size_t i = 0;
  while (i < pattern.size()) {
    const char c = pattern[i];
    if (c == '\\' && i + 1 < pattern.size()) {
      const char next = pattern[i + 1];
      if (!in_class && next == 'Q') {
        // Literal text up to \E (or the end).
        const std::size_t end = pattern.find("\\E", i + 2);
        const std::size_t stop = end == std::string_view::npos ? pattern.size() : end + 2;
        out.append(pattern.substr(i, stop - i));
        i = stop;
        continue;
      }
      if (next == 'b' || next == 'B') {
        if (in_class) {
          // Inside brackets \b is not a boundary; RE2 refuses it there anyway.
          out.append(pattern.substr(i, 2));
          i += 2;
          continue;
        }
        return std::unexpected(std::string(kBoundaryRefusal));
      }
      if (auto translation = perl_class(next)) {
        if (in_class) {
          if (translation->negate_outside) {
            return std::unexpected(std::string(kNonWordInClassRefusal));
          }
          out.append(translation->items);
        } else {
          out.append(translation->negate_outside ? "[^" : "[");
          out.append(translation->items);
          out.push_back(']');
        }
        i += 2;
        continue;
      }
      // Any other escape, \\ included, is copied whole: its second character
      // is never a class letter or a bracket to act on.
      out.append(pattern.substr(i, 2));
      i += 2;
      continue;
    }
    if (!in_class) {
      if (c == '[') {
        in_class = true;
        out.push_back(c);
        ++i;
        if (i < pattern.size() && pattern[i] == '^') {
          out.push_back('^');
          ++i;
        }
        class_start = i;
        continue;
      }
      out.push_back(c);
      ++i;
      continue;
    }
    // Inside a bracket class.
    if (c == ']' && i != class_start) {
      in_class = false;
      out.push_back(c);
      ++i;
      continue;
    }
    if (c == '[' && i + 1 < pattern.size() && pattern[i + 1] == ':') {
      const std::size_t close = pattern.find(":]", i + 2);
      if (close != std::string_view::npos) {
        auto translation = posix_class(pattern.substr(i + 2, close - (i + 2)));
        if (!translation) {
          return std::unexpected(std::move(translation.error()));
        }
        out.append(translation->items);
        i = close + 2;
        continue;
      }
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

}  // namespace zor::text
