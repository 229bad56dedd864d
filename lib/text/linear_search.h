#pragma once

// Substring search in linear time, by Knuth, Morris and Pratt:
// O(|haystack| + |needle|) whatever the texts hold, where a plain search is
// O(|haystack| * |needle|) on repeated text (a title of one letter against
// a needle of that letter and another).

#include <cstddef>
#include <string_view>
#include <vector>

namespace zor::text {

// Calls `found(end)` with the end offset of every occurrence of `needle`
// (non-empty) in `haystack`, left to right, overlapping ones included, until
// it answers true. Answers whether one was accepted.
template <class Char, class Found>
bool for_each_occurrence(std::basic_string_view<Char> haystack, std::basic_string_view<Char> needle, Found found) {
  const std::size_t n = needle.size();
  if (n == 0 || haystack.size() < n) return false;
  // border[i]: the length of the longest proper border of needle[0..i].
  std::vector<std::size_t> border(n, 0);
  for (std::size_t i = 1, k = 0; i < n; ++i) {
    while (k > 0 && needle[i] != needle[k]) k = border[k - 1];
    if (needle[i] == needle[k]) ++k;
    border[i] = k;
  }
  for (std::size_t i = 0, k = 0; i < haystack.size(); ++i) {
    while (k > 0 && haystack[i] != needle[k]) k = border[k - 1];
    if (haystack[i] == needle[k]) ++k;
    if (k == n) {
      if (found(i + 1)) return true;
      k = border[k - 1];
    }
  }
  return false;
}

// The first position at which `needle` occurs in `haystack` (0 for an
// empty needle), or npos.
template <class Char>
std::size_t find_linear(std::basic_string_view<Char> haystack, std::basic_string_view<Char> needle) {
  if (needle.empty()) return 0;
  std::size_t at = std::basic_string_view<Char>::npos;
  for_each_occurrence(haystack, needle, [&](std::size_t end) {
    at = end - needle.size();
    return true;
  });
  return at;
}

}  // namespace zor::text
