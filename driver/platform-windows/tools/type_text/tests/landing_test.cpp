#include "driver/platform-windows/tools/type_text/landing.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zor::driver::platform_windows::tools::type_text {
namespace {

// Values as the route reads them: UTF-8, nothing for a field that could
// not be read.
struct LandingCase {
  const char* name;
  std::optional<std::string> before;
  std::string typed;
  std::optional<std::string> after;
  bool raw_contains;              // the raw `after` holds the raw `typed`
  bool insertion;                 // landed_as_insertion on the normalised forms
  bool landed;                    // the landing rule
  std::optional<std::string> remainder;  // partial landing (both values present)
};

const std::vector<LandingCase>& landing_cases() {
  static const std::vector<LandingCase> cases = {
      {"typed run inserted at 2", "abc", "X", "abXc", true, true, true, std::nullopt},
      {"the selection b replaced", "abc", "X", "aXc", true, true, true, std::nullopt},
      {"typed text already in the field", "hello", "lo", "hellolo", true, true, true, std::nullopt},
      // The run holds "lo" at 3 and at 5; only the second is the insertion.
      {"CR LF stored as LF", "", "a\r\nb", "a\nb", false, true, true, std::nullopt},
      {"lone CR stored as LF", "x", "a\rb", "xa\nb", false, true, true, std::nullopt},
      {"CR LF and CR stored as LF", "", "a\r\n\rb", "a\n\nb", false, true, true, std::nullopt},
      {"LF typed, CR LF stored", "", "a\nb", "a\r\nb", false, true, true, std::nullopt},
      {"CR CR LF is two breaks, not one", "", "\r\r\n", "\n", false, false, false, std::string("\n")},
      {"unchanged", "abc", "abc", "abc", true, true, false, std::nullopt},
      {"unchanged: X typed over a selected X", "aXc", "X", "aXc", true, true, false, std::nullopt},
      {"a different character arrived", "abc", "X", "abQ", false, false, false, std::nullopt},
      {"only the head arrived", "", "hello", "he", false, false, false, std::string("llo")},
      {"a wrong head arrived", "", "hello", "hx", false, false, false, std::nullopt},
      {"nothing arrived in an empty field", "", "hello", "", false, false, false, std::nullopt},
      {"the head arrived before a kept tail", "ab", "XYZ", "aXb", false, false, false, std::string("YZ")},
      {"the head arrived after a kept head", "ab", "XYZ", "abXY", false, false, false, std::string("Z")},
      {"the whole text but one", "", "hello", "hell", false, false, false, std::string("o")},
      {"a head typed with CR LF, kept as LF", "", "a\r\nbc", "a\n", false, false, false, std::string("bc")},
      {"the remainder's breaks normalised", "", "ab\r\nc\rd", "ab", false, false, false, std::string("\nc\nd")},
      {"more than the text arrived", "", "he", "hxe", false, false, false, std::nullopt},
      {"an empty text, the field changed", "abc", "", "ab", true, true, true, std::nullopt},
      {"an empty text, the field kept", "abc", "", "abc", true, true, false, std::nullopt},
      {"the text landed, the field grew elsewhere", "abc", "X", "ZabXc", true, false, true, std::nullopt},
      // The run lies past the common prefix: "aaaa" became "bbbX", nothing of
      // the old value kept before it. Only the raw containment makes it land;
      // with a line break typed that containment fails too.
      {"a run past the kept head", "aaaa", "X", "bbbX", true, false, true, std::nullopt},
      {"a run past the kept head, CR LF typed", "aaaa", "\r\n", "bbb\n", false, false, false, std::nullopt},
      {"multi-byte scalars", "\xC3\xA9", "\xE2\x9C\x85!", "\xC3\xA9\xE2\x9C\x85", false, false, false,
       std::string("!")},
      {"before unreadable", std::nullopt, "X", "X", true, false, false, std::nullopt},
      {"after unreadable", "abc", "X", std::nullopt, false, false, false, std::nullopt},
  };
  return cases;
}

TEST(BackgroundLanding, TableOfFieldValues) {
  for (const LandingCase& c : landing_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text_landed(c.before, c.after, c.typed), c.landed);
    if (!c.before || !c.after) continue;
    EXPECT_EQ(c.after->find(c.typed) != std::string::npos, c.raw_contains);
    const auto before = normalized_scalars(*c.before);
    const auto after = normalized_scalars(*c.after);
    const auto typed = normalized_scalars(c.typed);
    EXPECT_EQ(landed_as_insertion(before, after, typed), c.insertion);
    EXPECT_EQ(landed_as_insertion_direct(before, after, typed), c.insertion);
    EXPECT_EQ(partial_landing_remainder(*c.before, *c.after, c.typed), c.remainder);
  }
}

TEST(BackgroundLanding, InsertionBoundsAtTheirEdges) {
  // after = before with "XY" inserted: the run must start inside the
  // common prefix and end inside the common suffix.
  const std::u32string before = U"aaaa";
  EXPECT_TRUE(landed_as_insertion(before, U"aaXYaa", U"XY"));
  EXPECT_TRUE(landed_as_insertion(before, U"XYaaaa", U"XY"));    // k = 0 = lo
  EXPECT_TRUE(landed_as_insertion(before, U"aaaaXY", U"XY"));    // k = 4 = hi = d
  EXPECT_TRUE(landed_as_insertion(before, U"aaaXY", U"XY"));     // the last "a" replaced
  // Prefix and suffix overlap (before "aa", after "aaa"): typed "a" at any k.
  EXPECT_TRUE(landed_as_insertion(U"aa", U"aaa", U"a"));
  // b < n and a < d.
  EXPECT_FALSE(landed_as_insertion(U"abc", U"ab", U"abc"));
  EXPECT_FALSE(landed_as_insertion(U"a", U"abcX", U"X"));
  // The run's start past the common prefix (p = 0 < lo = 3): nothing of
  // "aaaa" is kept before the "X".
  EXPECT_FALSE(landed_as_insertion(U"aaaa", U"bbbX", U"X"));
  EXPECT_FALSE(landed_as_insertion(U"aaaa", U"abbX", U"X"));  // p = 1 < lo = 3
  EXPECT_TRUE(landed_as_insertion(U"aaaa", U"aaaX", U"X"));   // p = 3 = lo
  // A run outside both the head and the tail.
  EXPECT_FALSE(landed_as_insertion(U"abcdef", U"aXcdeY", U"X"));
  // An empty text: `after` must be `before` with a span removed.
  EXPECT_TRUE(landed_as_insertion(U"abc", U"ac", U""));
  EXPECT_FALSE(landed_as_insertion(U"abc", U"abcd", U""));
}

// Another process chooses what the field holds: a megabyte of repeated
// text typed against a near miss (the text without its last scalar) must
// not make the test quadratic. Prefix and suffix then overlap over the
// whole field, so the direct form compares up to a thousand scalars at each
// of a million starts.
TEST(BackgroundLanding, MegabyteOfRepeatedTextStaysLinear) {
  const std::size_t field = 1'000'000;
  const std::u32string before(field, U'a');
  std::u32string typed(999, U'a');
  typed += U'b';
  const std::u32string after = before.substr(0, field / 2) + typed.substr(0, 999) + before.substr(field / 2);
  EXPECT_FALSE(landed_as_insertion(before, after, typed));
  // And the same field where it did land, in the middle.
  const std::u32string landed = before.substr(0, field / 2) + typed + before.substr(field / 2);
  EXPECT_TRUE(landed_as_insertion(before, landed, typed));

  // The raw containment of the landing rule and the remainder are linear
  // too; the near miss is a head of the text, so its last scalar is what
  // is missing.
  const std::string raw_before(field, 'a');
  const std::string raw_typed = std::string(999, 'a') + "b";
  const std::string raw_after = raw_before + std::string(999, 'a');
  EXPECT_FALSE(text_landed(raw_before, raw_after, raw_typed));
  EXPECT_EQ(partial_landing_remainder(raw_before, raw_after, raw_typed), std::optional<std::string>("b"));
}

TEST(BackgroundLanding, EvidenceRecords) {
  EXPECT_EQ(key_events_changed_contains_evidence(5).dump(),
            R"({"path":"key_events","characters":5,"verified":false,"verify":"changed_contains",)"
            R"("effect":"unverifiable"})");
  EXPECT_EQ(key_events_unchanged_evidence(0).dump(),
            R"({"path":"key_events","characters":0,"verified":false,"verify":"unchanged","effect":"unverifiable",)"
            R"("escalation":{"recommended":"foreground","reason":"the field kept its value: re-call with )"
            R"(delivery_mode:\"foreground\" if a fresh snapshot shows the text did not land."}})");
  EXPECT_EQ(key_events_evidence(18446744073709551615u, kVerifyMissing, "why").dump(),
            R"({"path":"key_events","characters":18446744073709551615,"verified":false,"verify":"missing",)"
            R"("effect":"unverifiable","escalation":{"recommended":"foreground","reason":"why"}})");
}

}  // namespace
}  // namespace zor::driver::platform_windows::tools::type_text
