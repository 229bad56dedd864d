// The one UTF-8 decoding step at the edges of every rule: the last and first
// value of each lead byte's range, overlong forms, surrogates, code points
// past U+10FFFF, sequences cut short at each length and bytes that start
// nothing; and whole-text validity built on it.
#include "common/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace zor {
namespace {

struct StepCase {
  const char* name;
  std::string bytes;
  // The step at the first byte: well-formed, its code point (U+FFFD when
  // not), the bytes it covers, and whether only the end cut it short.
  bool valid;
  char32_t code_point;
  int length;
  bool truncated;
};

constexpr char32_t kBad = 0xFFFD;

const StepCase kStepCases[] = {
    // One byte.
    {"NUL", std::string("\0", 1), true, 0x00, 1, false},
    {"U+007F", "\x7F", true, 0x7F, 1, false},
    {"stray continuation 80", "\x80", false, kBad, 1, false},
    {"stray continuation BF", "\xBF\x80", false, kBad, 1, false},
    // Two bytes.
    {"overlong C0 80 (U+0000)", "\xC0\x80", false, kBad, 1, false},
    {"overlong C1 BF (U+007F)", "\xC1\xBF", false, kBad, 1, false},
    {"U+0080", "\xC2\x80", true, 0x80, 2, false},
    {"U+07FF", "\xDF\xBF", true, 0x7FF, 2, false},
    {"two-byte cut after the lead", "\xDF", false, kBad, 1, true},
    {"two-byte lead before ASCII", "\xC2\x41", false, kBad, 1, false},
    {"two-byte lead before a lead", "\xC2\xC2\x80", false, kBad, 1, false},
    // Three bytes.
    {"overlong E0 80 80 (U+0000)", "\xE0\x80\x80", false, kBad, 1, false},
    {"overlong E0 9F BF (U+07FF)", "\xE0\x9F\xBF", false, kBad, 1, false},
    {"U+0800", "\xE0\xA0\x80", true, 0x800, 3, false},
    {"U+D7FF", "\xED\x9F\xBF", true, 0xD7FF, 3, false},
    {"surrogate U+D800", "\xED\xA0\x80", false, kBad, 1, false},
    {"surrogate U+DFFF", "\xED\xBF\xBF", false, kBad, 1, false},
    {"U+E000", "\xEE\x80\x80", true, 0xE000, 3, false},
    {"U+FFFF", "\xEF\xBF\xBF", true, 0xFFFF, 3, false},
    {"three-byte cut after the lead", "\xE2", false, kBad, 1, true},
    {"three-byte cut after two", "\xE2\x82", false, kBad, 2, true},
    {"three-byte cut after E0 A0", "\xE0\xA0", false, kBad, 2, true},
    {"three-byte cut after an overlong second byte", "\xE0\x80", false, kBad, 1, false},
    {"three-byte with a bad third byte", "\xE2\x82\x41", false, kBad, 2, false},
    // Four bytes.
    {"overlong F0 80 80 80 (U+0000)", "\xF0\x80\x80\x80", false, kBad, 1, false},
    {"overlong F0 8F BF BF (U+FFFF)", "\xF0\x8F\xBF\xBF", false, kBad, 1, false},
    {"U+10000", "\xF0\x90\x80\x80", true, 0x10000, 4, false},
    {"U+1F600", "\xF0\x9F\x98\x80", true, 0x1F600, 4, false},
    {"U+10FFFF", "\xF4\x8F\xBF\xBF", true, 0x10FFFF, 4, false},
    {"U+110000", "\xF4\x90\x80\x80", false, kBad, 1, false},
    {"four-byte cut after the lead", "\xF0", false, kBad, 1, true},
    {"four-byte cut after two", "\xF0\x9F", false, kBad, 2, true},
    {"four-byte cut after three", "\xF0\x9F\x98", false, kBad, 3, true},
    {"four-byte with a bad fourth byte", "\xF0\x9F\x98\x41", false, kBad, 3, false},
    {"four-byte with a bad third byte", "\xF1\x80\xC0\x80", false, kBad, 2, false},
    // Leads that start nothing.
    {"lead F5", "\xF5\x80\x80\x80", false, kBad, 1, false},
    {"lead F7", "\xF7\xBF\xBF\xBF", false, kBad, 1, false},
    {"lead F8", "\xF8\x88\x80\x80\x80", false, kBad, 1, false},
    {"lead FE", "\xFE", false, kBad, 1, false},
    {"lead FF", "\xFF", false, kBad, 1, false},
};

TEST(Utf8, OneStepAtTheEdgesOfEachRule) {
  for (const StepCase& c : kStepCases) {
    const Utf8Step step = decode_utf8_step(c.bytes, 0);
    EXPECT_EQ(step.valid, c.valid) << c.name;
    EXPECT_EQ(step.code_point, c.code_point) << c.name;
    EXPECT_EQ(step.length, c.length) << c.name;
    EXPECT_EQ(step.truncated, c.truncated) << c.name;
    // A whole text of that one sequence is valid exactly when the step is
    // and it covers every byte.
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid && static_cast<std::size_t>(c.length) == c.bytes.size()) << c.name;
  }
}

TEST(Utf8, StepsStartAtTheirPositionAndStopAtTheTextsEnd) {
  // The step reads from `at`, never past the end: a sequence cut by the end
  // of a view is truncated even when the bytes after it are there.
  const std::string text = "a\xE2\x82\xAC\xF0\x9F\x98\x80";
  EXPECT_EQ(decode_utf8_step(text, 1).code_point, U'\u20AC');
  EXPECT_EQ(decode_utf8_step(text, 4).code_point, U'\U0001F600');
  const Utf8Step cut = decode_utf8_step(std::string_view(text).substr(0, 7), 4);
  EXPECT_FALSE(cut.valid);
  EXPECT_TRUE(cut.truncated);
  EXPECT_EQ(cut.length, 3);
  static_assert(decode_utf8_step("\xC3\xA9", 0).code_point == U'\u00E9');
}

TEST(Utf8, WholeTexts) {
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8(std::string("a\0b", 3)));
  EXPECT_TRUE(is_valid_utf8("\xF0\x9F\x98\x80z\xC2\x80"));
  EXPECT_FALSE(is_valid_utf8("ok\xED\xA0\x80"));
  EXPECT_FALSE(is_valid_utf8("ok\xE2\x82"));
  EXPECT_EQ(unicode_trim("\xE2\x80\x83 x \xC2\xA0"), "x");
  // Ill-formed bytes are no white space, at either end.
  EXPECT_EQ(unicode_trim("\xC2 x \xE2\x80"), "\xC2 x \xE2\x80");
}

}  // namespace
}  // namespace zor
