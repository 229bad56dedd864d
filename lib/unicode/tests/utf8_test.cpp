// UTF-8 well-formedness at the edges of every rule: the last and first
// value of each lead byte's range, overlong forms, surrogates, code points
// past U+10FFFF and sequences cut short.
#include "lib/unicode/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace zor {
namespace {

TEST(Utf8, WellFormedAtTheEdgesOfEachRule) {
  struct Case {
    const char* name;
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"empty", "", true},
      {"ASCII with NUL", std::string("a\0b", 3), true},
      {"U+007F", "\x7F", true},
      {"lone continuation", "\x80", false},
      {"overlong two-byte C0", "\xC0\x80", false},
      {"overlong two-byte C1", "\xC1\xBF", false},
      {"U+0080", "\xC2\x80", true},
      {"U+07FF", "\xDF\xBF", true},
      {"two-byte cut short", "\xDF", false},
      {"overlong three-byte", "\xE0\x9F\xBF", false},
      {"U+0800", "\xE0\xA0\x80", true},
      {"U+D7FF", "\xED\x9F\xBF", true},
      {"surrogate U+D800", "\xED\xA0\x80", false},
      {"surrogate U+DFFF", "\xED\xBF\xBF", false},
      {"U+E000", "\xEE\x80\x80", true},
      {"U+FFFF", "\xEF\xBF\xBF", true},
      {"three-byte cut short", "\xE2\x82", false},
      {"bad third byte", "\xE2\x82\x41", false},
      {"overlong four-byte", "\xF0\x8F\xBF\xBF", false},
      {"U+10000", "\xF0\x90\x80\x80", true},
      {"U+10FFFF", "\xF4\x8F\xBF\xBF", true},
      {"U+110000", "\xF4\x90\x80\x80", false},
      {"lead F5", "\xF5\x80\x80\x80", false},
      {"lead FF", "\xFF", false},
      {"four-byte cut short", "\xF0\x9F\x98", false},
      {"emoji then ASCII", "\xF0\x9F\x98\x80z", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.name;
  }
}

}  // namespace
}  // namespace zor
