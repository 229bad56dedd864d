#include "driver/core/steps/preview.h"

#include <gtest/gtest.h>

namespace zor::driver::core::steps {
namespace {

TEST(OneLinePreview, CutsAtCharactersNotBytes) {
  struct PreviewCase {
    std::string text;
    std::size_t limit;
    std::string expected;
  };
  const PreviewCase cases[] = {
      {"", 5, ""},
      {"abc", 3, "abc"},
      {"abcd", 3, "abc\u2026"},
      {"a\nb\n", 10, "a b "},
      // Line feeds count as characters and show as spaces in the cut text.
      {"\n\n\n\n", 2, "  \u2026"},
      {"\u00fc\u00fc\u00fc", 2, "\u00fc\u00fc\u2026"},
      {"\u65e5\u672c\u8a9e", 3, "\u65e5\u672c\u8a9e"},
      {"\U0001F600\U0001F600", 1, "\U0001F600\u2026"},
      // A carriage return is kept: only line feeds are replaced.
      {"a\r\nb", 10, "a\r b"},
      {"abc", 0, "\u2026"},
      // Ill-formed bytes count one each and are kept as they are.
      {"\xff\xfe" "a", 2, "\xff\xfe\u2026"},
      {"\xe6\x97", 1, "\xe6\u2026"},
      {"\xed\xa0\x80", 5, "\xed\xa0\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(one_line_preview(c.text, c.limit), c.expected) << c.text << " / " << c.limit;
  }
}

}  // namespace
}  // namespace zor::driver::core::steps
