#include "driver/platform-windows/tools/type_text/landing.h"

#include <algorithm>
#include <vector>

#include "common/utf8.h"
#include "lib/text/linear_search.h"
#include "lib/text/newlines.h"
#include "lib/unicode/unicode.h"

namespace zor::driver::platform_windows::tools::type_text {
namespace {

std::size_t common_prefix(std::u32string_view x, std::u32string_view y) {
  const std::size_t limit = std::min(x.size(), y.size());
  std::size_t p = 0;
  while (p < limit && x[p] == y[p]) ++p;
  return p;
}

// Counted from the ends, at most `limit`.
std::size_t common_suffix(std::u32string_view x, std::u32string_view y, std::size_t limit) {
  std::size_t s = 0;
  while (s < limit && x[x.size() - 1 - s] == y[y.size() - 1 - s]) ++s;
  return s;
}

// The bounds of the typed run's start in `after`: [lo, hi], or nothing when
// no start can satisfy both the kept head and the kept tail.
struct StartBounds {
  std::size_t lo = 0;
  std::size_t hi = 0;
};
std::optional<StartBounds> insertion_bounds(std::u32string_view before, std::u32string_view after, std::size_t n) {
  const std::size_t a = before.size();
  const std::size_t b = after.size();
  if (b < n) return std::nullopt;
  const std::size_t d = b - n;  // what `after` keeps of `before`
  if (a < d) return std::nullopt;
  const std::size_t p = common_prefix(before, after);
  const std::size_t s = common_suffix(before, after, std::min(a, b));
  const std::size_t lo = d > s ? d - s : 0;
  const std::size_t hi = std::min(p, d);
  if (p < lo) return std::nullopt;
  return StartBounds{lo, hi};
}

std::string utf8_of_scalars(std::u32string_view scalars) {
  std::string out;
  out.reserve(scalars.size());
  for (const char32_t c : scalars) append_utf8(out, c);
  return out;
}

}  // namespace

bool landed_as_insertion(std::u32string_view before, std::u32string_view after, std::u32string_view typed) {
  const auto bounds = insertion_bounds(before, after, typed.size());
  if (!bounds) return false;
  // A start k in [lo, hi] exactly when `typed` occurs inside the window
  // from lo to hi + n: one linear search instead of a comparison per k.
  const std::u32string_view window = after.substr(bounds->lo, bounds->hi - bounds->lo + typed.size());
  return text::find_linear(window, typed) != std::u32string_view::npos;
}

bool landed_as_insertion_direct(std::u32string_view before, std::u32string_view after, std::u32string_view typed) {
  const auto bounds = insertion_bounds(before, after, typed.size());
  if (!bounds) return false;
  for (std::size_t k = bounds->lo; k <= bounds->hi; ++k) {
    if (after.substr(k, typed.size()) == typed) return true;
  }
  return false;
}

std::u32string normalized_scalars(std::string_view text) {
  return unicode::utf8_code_points(text::normalize_newlines(text));
}

bool text_landed(const std::optional<std::string>& before, const std::optional<std::string>& after,
                 std::string_view typed) {
  if (!before || !after) return false;
  if (*after == *before) return false;
  if (text::find_linear(std::string_view(*after), typed) != std::string_view::npos) return true;
  return landed_as_insertion(normalized_scalars(*before), normalized_scalars(*after), normalized_scalars(typed));
}

bool text_landed_exactly(const std::optional<std::string>& before, const std::optional<std::string>& after,
                         std::string_view typed) {
  if (!before || !after) return false;
  if (*after == *before) return false;
  return landed_as_insertion(normalized_scalars(*before), normalized_scalars(*after), normalized_scalars(typed));
}

std::optional<std::string> partial_landing_remainder(std::string_view before_text, std::string_view after_text,
                                                     std::string_view typed_text) {
  const std::u32string before = normalized_scalars(before_text);
  const std::u32string after = normalized_scalars(after_text);
  const std::u32string typed = normalized_scalars(typed_text);
  if (landed_as_insertion(before, after, typed)) return std::nullopt;
  const std::size_t a = before.size();
  const std::size_t b = after.size();
  const std::size_t n = typed.size();
  const std::size_t p = common_prefix(before, after);
  // Here the tail never reaches into the head.
  const std::size_t s = common_suffix(before, after, std::min(a, b) - p);
  const std::size_t m = b - s - p;
  if (m == 0 || m >= n) return std::nullopt;
  const std::u32string_view inserted = std::u32string_view(after).substr(p, m);
  if (inserted != std::u32string_view(typed).substr(0, m)) return std::nullopt;
  return utf8_of_scalars(std::u32string_view(typed).substr(m));
}

Json key_events_evidence(std::uint64_t characters, std::string_view verify,
                         std::optional<std::string_view> escalation_reason) {
  Json evidence = {{"path", "key_events"},
                   {"characters", characters},
                   {"verified", false},
                   {"verify", verify},
                   {"effect", "unverifiable"}};
  if (escalation_reason) {
    evidence["escalation"] = {{"recommended", "foreground"}, {"reason", *escalation_reason}};
  }
  return evidence;
}

Json key_events_changed_contains_evidence(std::uint64_t characters) {
  return key_events_evidence(characters, kVerifyChangedContains, std::nullopt);
}

Json key_events_unchanged_evidence(std::uint64_t characters) {
  return key_events_evidence(characters, kVerifyUnchanged, kUnchangedEscalationReason);
}

}  // namespace zor::driver::platform_windows::tools::type_text
