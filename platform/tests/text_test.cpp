#include "platform/text.h"

#include <gtest/gtest.h>

namespace zor::platform {
namespace {

TEST(PlatformText, Utf16ToUtf8ReplacesUnpairedSurrogates) {
  struct Case {
    std::u16string in;
    std::string out;
  };
  const Case cases[] = {
      {u"Notepad", "Notepad"},
      {u"caf\u00e9 \u4e2d", "caf\xc3\xa9 \xe4\xb8\xad"},
      {std::u16string{0xD83D, 0xDE00}, "\xf0\x9f\x98\x80"},             // a pair
      {std::u16string{u'a', 0xD83D}, "a\xef\xbf\xbd"},                  // high at the end
      {std::u16string{0xD83D, u'b'}, "\xef\xbf\xbd" "b"},               // high before a non-low
      {std::u16string{0xDE00, 0xD83D}, "\xef\xbf\xbd\xef\xbf\xbd"},     // reversed pair
      {std::u16string{u'a', 0, u'b'}, std::string("a\0b", 3)},          // NUL kept
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf16_to_utf8(c.in), c.out);
  }
}

TEST(PlatformText, UnpairedSurrogates) {
  struct Case {
    std::u16string text;
    bool unpaired;
  };
  const Case cases[] = {
      {u"", false},
      {u"C:\\Windows\\notepad.exe", false},
      {std::u16string{u'a', 0xD83D, 0xDE00, u'b'}, false},    // a pair
      {std::u16string{0xD83D, 0xDE00, 0xD83D, 0xDE01}, false},  // two pairs back to back
      {std::u16string{u'a', 0xD83D}, true},                    // high at the end
      {std::u16string{0xD83D, u'b'}, true},                    // high before a non-low
      {std::u16string{0xD83D, 0xD83D, 0xDE00}, true},          // high before another high
      {std::u16string{0xDE00}, true},                          // low alone
      {std::u16string{0xDE00, 0xD83D}, true},                  // reversed pair
      {std::u16string{0xD83D, 0xDE00, 0xDE00}, true},          // a low after a pair
      {std::u16string{u'a', 0, 0xDFFF}, true},                 // after a NUL too
  };
  for (const auto& c : cases) {
    EXPECT_EQ(has_unpaired_surrogate(c.text), c.unpaired) << utf16_to_utf8(c.text);
  }
}

TEST(PlatformText, Utf8ToUtf16) {
  EXPECT_EQ(utf8_to_utf16("caf\xc3\xa9 \xf0\x9f\x98\x80"), (std::u16string{u'c', u'a', u'f', 0xE9, u' ', 0xD83D, 0xDE00}));
  // Ill-formed input: one U+FFFD per maximal ill-formed subpart.
  EXPECT_EQ(utf8_to_utf16("\xc0\xaf"), (std::u16string{0xFFFD, 0xFFFD}));
  EXPECT_EQ(utf8_to_utf16("a\xe2\x82"), (std::u16string{u'a', 0xFFFD}));  // one maximal subpart
  EXPECT_EQ(utf8_to_utf16("\xed\xa0\x80"), (std::u16string{0xFFFD, 0xFFFD, 0xFFFD}));
  EXPECT_EQ(utf8_to_utf16("\x80z"), (std::u16string{0xFFFD, u'z'}));
}

TEST(PlatformText, CutAtNulAndBlank) {
  EXPECT_EQ(cut_at_nul(std::u16string_view(u"ab\0cd", 5)), u"ab");
  EXPECT_EQ(cut_at_nul(u"abc"), u"abc");
  EXPECT_EQ(cut_at_nul(std::u16string_view(u"\0x", 2)), u"");

  for (const char* blank : {"", " ", "\t\r\n\v\f", "\xc2\xa0\xe3\x80\x80\xe2\x80\x83\xc2\x85"}) {
    EXPECT_TRUE(is_blank(blank)) << blank;
  }
  // Zero-width no-break space and the replacement character are not white space.
  for (const char* text : {" a ", "\xef\xbb\xbf", "\xef\xbf\xbd", "\x80"}) {
    EXPECT_FALSE(is_blank(text)) << text;
  }
  EXPECT_EQ(ascii_lowercase("CalculatorApp.EXE \xc3\x84"), "calculatorapp.exe \xc3\x84");
}

}  // namespace
}  // namespace zor::platform
