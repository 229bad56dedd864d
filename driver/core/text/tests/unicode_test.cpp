#include <gtest/gtest.h>

#include "driver/core/text/unicode.h"

namespace zor::driver::core::text {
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

TEST(UnicodeTest, TrimsUnicodeSpace) {
  EXPECT_EQ(trim_unicode_space("  ok \t"), "ok");
  EXPECT_EQ(trim_unicode_space("\xc2\xa0" "a b\xe3\x80\x80"), "a b");  // NBSP, ideographic space
  EXPECT_EQ(trim_unicode_space(" \n "), "");
  EXPECT_EQ(trim_unicode_space("\xe2\x80\x8b" "x"), "\xe2\x80\x8b" "x") << "zero-width space is not white space";
  EXPECT_EQ(trim_unicode_space(" \xff "), "\xff");
}

}  // namespace
}  // namespace zor::driver::core::text
