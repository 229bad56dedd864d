#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <cstdint>
#include <string>

#include "common/utf8.h"
#include "lib/unicode/unicode.h"

namespace zor::unicode {
namespace {

TEST(UnicodeTest, MapsCaseWithFullMappings) {
  EXPECT_EQ(unicode_upper("\\\\.\\pipe\\zor-driver"), "\\\\.\\PIPE\\ZOR-DRIVER");
  EXPECT_EQ(unicode_upper("stra\xc3\x9f" "e"), "STRASSE");          // ß -> SS
  EXPECT_EQ(unicode_upper("\xef\xac\x81"), "FI");                   // ﬁ ligature
  EXPECT_EQ(unicode_lower("\xce\x9f\xce\xa3"), "\xce\xbf\xcf\x82");  // ΟΣ -> ος (final sigma)
  EXPECT_EQ(unicode_lower("OK|Cancel"), "ok|cancel");
  EXPECT_EQ(unicode_lower("a\xff" "B"), "a\xff" "b") << "ill-formed bytes are kept";
}

TEST(UnicodeTest, ChecksUtf8) {
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8("caf\xc3\xa9 \xf0\x9f\x98\x80"));
  for (std::string_view bad : {"\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\x80", "a\xe2\x82"}) {
    EXPECT_FALSE(is_valid_utf8(bad)) << bad.size();
  }
}

TEST(UnicodeTest, DecodesCodePoints) {
  EXPECT_EQ(utf8_code_points(""), U"");
  EXPECT_EQ(utf8_code_points("a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"), U"a\u00e9\u20ac\U0001F600");
  // Every byte of an ill-formed sequence (a surrogate's encoding, an
  // overlong form, a cut-off sequence) becomes one U+FFFD.
  EXPECT_EQ(utf8_code_points("\xed\xa0\x80x"), U"\uFFFD\uFFFD\uFFFDx");
  EXPECT_EQ(utf8_code_points("\xc0\xaf"), U"\uFFFD\uFFFD");
  EXPECT_EQ(utf8_code_points("a\xe2\x82"), U"a\uFFFD\uFFFD");
}

TEST(UnicodeTest, TrimsUnicodeSpace) {
  EXPECT_EQ(trim_unicode_space("  ok \t"), "ok");
  EXPECT_EQ(trim_unicode_space("\xc2\xa0" "a b\xe3\x80\x80"), "a b");  // NBSP, ideographic space
  EXPECT_EQ(trim_unicode_space(" \n "), "");
  EXPECT_EQ(trim_unicode_space("\xe2\x80\x8b" "x"), "\xe2\x80\x8b" "x") << "zero-width space is not white space";
  EXPECT_EQ(trim_unicode_space(" \xff "), "\xff");
}

// The driver core's one white-space table (trimming of tool arguments,
// policy names, Rego's trim_space and query terms all use it) is the Unicode
// White_Space property, code point for code point.
TEST(UnicodeTest, WhiteSpaceIsTheUnicodeProperty) {
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    ASSERT_EQ(is_unicode_space(static_cast<char32_t>(c)), u_hasBinaryProperty(c, UCHAR_WHITE_SPACE) != 0)
        << "U+" << std::hex << static_cast<std::uint32_t>(c);
  }
}

// Every white-space character is trimmed at either end, repeated or not;
// every other character is kept, at either end.
TEST(UnicodeTest, TrimsEveryWhiteSpaceCharacterAndNothingElse) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) {
      continue;
    }
    const std::string one = utf8_of(c);
    if (is_unicode_space(c)) {
      ASSERT_EQ(trim_unicode_space(one + one + "x" + one), "x") << "U+" << std::hex << static_cast<std::uint32_t>(c);
      ASSERT_EQ(trim_unicode_space(one + " " + one), "") << "U+" << std::hex << static_cast<std::uint32_t>(c);
    } else {
      ASSERT_EQ(trim_unicode_space(" " + one + "\t" + one + "\xe3\x80\x80"), one + "\t" + one)
          << "U+" << std::hex << static_cast<std::uint32_t>(c);
    }
  }
}

}  // namespace
}  // namespace zor::unicode
