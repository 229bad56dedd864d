#include "lib/text/folding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zor::text {
namespace {

TEST(Folding, ContainmentAfterTrimmingAndFullLowerCasing) {
  struct Case {
    const char* value;
    const char* needle;
    bool matches;
  };
  const std::vector<Case> cases = {
      {" Notepad.exe ", "notepad", true},
      {"\u2003STRASSE\u3000", "\u0085strasse\u2028", true},
      {"\u0130zmir", "i\u0307z", true},
      {"\u03a3\u039f\u03a6\u0399\u0391", "\u03c3\u03bf\u03c6\u03b9\u03b1", true},
      {"Stra\u00dfe", "strasse", false},
      {"Stra\u00dfe", "STRA\u00dfE", true},
      {"abc", "abcd", false},
      {"", "", true},
      {"\xff\xfe bad bytes", "BAD", true},
  };
  for (const Case& c : cases) EXPECT_EQ(folded_contains(c.value, c.needle), c.matches) << c.value << " / " << c.needle;
}

TEST(Folding, WordStarts) {
  struct Case {
    const char* haystack;
    const char* needle;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"button save as", "save", true},
      {"autosave", "save", false},
      {"auto-save", "save", true},
      // The first occurrence follows a letter; the search goes on.
      {"autosave save", "save", true},
      {"x\u00e9save", "save", false},     // é is a letter
      {"\u0663save", "save", false},      // an Arabic-Indic digit
      {"\u2167save", "save", false},      // a Roman numeral (category Nl)
      {"\u00b7save", "save", true},       // a middle dot is punctuation
      {"\xe9save", "save", true},         // a stray byte is neither
      {"save", "", false},
      {"sa", "save", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(contains_at_word_start(c.haystack, c.needle), c.matches) << c.haystack << " / " << c.needle;
  }
}

TEST(Folding, HostileRepetitionStaysLinear) {
  // A naive search would compare about 2^30 bytes per call here.
  const std::string haystack(1 << 20, 'a');
  const std::string needle = std::string(1 << 15, 'a') + "b";
  EXPECT_FALSE(contains_bytes(haystack, needle));
  EXPECT_FALSE(contains_at_word_start(haystack + "b", needle));
  EXPECT_TRUE(contains_at_word_start(" " + needle.substr(1) + " " + needle, needle));
  EXPECT_TRUE(folded_contains(haystack + "B", needle));
}

}  // namespace
}  // namespace zor::text
