#include "driver/contract/jsonschema/ecma_pattern.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zor::driver::contract::jsonschema {
namespace {

struct MatchCase {
  std::string pattern;
  std::string text;
  bool matches;
};

TEST(JsonSchemaPattern, MatchesAsEcmaScriptWithTheUnicodeFlag) {
  const MatchCase cases[] = {
      // Patterns of the contract.
      {"^[0-9]+$", "123", true},
      {"^[0-9]+$", "", false},
      {"^[0-9]+$", "12a", false},
      {"^[0-9]+$", "123\n", false},  // $ is the very end, not before a final line feed
      {"^[0-9]+$", "\n123", false},
      {"^s[0-9a-f]{8}:[0-9]+$", "s0000002a:11", true},
      {"^s[0-9a-f]{8}:[0-9]+$", "s0000002A:11", false},
      {"^s[0-9a-f]{8}:[0-9]+$", "s000002a:11", false},
      {"^s[0-9a-f]{8}:[0-9]+$", "s0000002a", false},
      // Not anchored unless the pattern says so.
      {"[0-9]", "abc5def", true},
      {"b", "abc", true},
      // Dot: any code point but the four line terminators; astral characters are one.
      {"^.$", "\xF0\x9F\x98\x80", true},
      {"^.$", "\xC3\xA9", true},
      {"^.$", "\n", false},
      {"^.$", "\r", false},
      {"^.$", "\xE2\x80\xA8", false},
      {"^..$", "\xF0\x9F\x98\x80", false},
      // \d and \w are ASCII.
      {"^\\d$", "\xD9\xA3", false},  // ARABIC-INDIC DIGIT THREE
      {"^\\d+$", "0189", true},
      {"^\\w$", "\xC3\xA9", false},
      {"^\\w+$", "a_Z9", true},
      {"^\\W$", "-", true},
      {"^\\D$", "a", true},
      // \s is the ECMA-262 set, beyond ASCII.
      {"^\\s$", "\xC2\xA0", true},        // NO-BREAK SPACE
      {"^\\s$", "\xEF\xBB\xBF", true},    // ZERO WIDTH NO-BREAK SPACE
      {"^\\s$", "\xE3\x80\x80", true},    // IDEOGRAPHIC SPACE
      {"^\\s$", "\x0B", true},
      {"^\\s$", "\xC2\x85", false},       // NEXT LINE is not white space in ECMA-262
      {"^\\S$", "\xC2\xA0", false},
      {"^\\S$", "x", true},
      {"^[\\s]$", "\xE2\x80\x80", true},  // EN QUAD inside a class
      // Escapes of code points.
      {"^\\u00e9$", "\xC3\xA9", true},
      {"^\\u{1F600}$", "\xF0\x9F\x98\x80", true},
      {"^\\uD83D\\uDE00$", "\xF0\x9F\x98\x80", true},
      {"^\\x41\\t\\n$", "A\t\n", true},
      {"^\\cJ$", "\n", true},
      {"^\\0$", std::string(1, '\0'), true},
      {"^\\.\\*\\/$", ".*/", true},
      // Classes.
      {"^[a-c-]+$", "ab-c", true},
      {"^[^a-c]$", "d", true},
      {"^[^a-c]$", "b", false},
      {"^[\\]\\\\]$", "]", true},
      {"^[\\-]$", "-", true},
      {"^[\\b]$", "\b", true},
      {"^[\\d_]+$", "1_2", true},
      {"^[\\u{1F600}-\\u{1F64F}]$", "\xF0\x9F\x98\x81", true},
      {"[]", "anything", false},
      {"^[^]$", "\n", true},
      // Groups, alternation, quantifiers.
      {"^(ab)+$", "abab", true},
      {"^(?:ab|cd){2}$", "abcd", true},
      {"^(?<word>a+)b$", "aab", true},
      {"^a{2,3}$", "aaaa", false},
      {"^a{2,}$", "aaaa", true},
      {"^a+?b*?$", "aab", true},
      {"\\bfoo\\b", "a foo b", true},
      {"\\Bfoo", "afoo", true},
      {"", "", true},
  };
  for (const auto& c : cases) {
    for (const bool fast : {true, false}) {
      auto pattern = EcmaPattern::compile(c.pattern, fast);
      ASSERT_TRUE(pattern) << c.pattern << ": " << pattern.error();
      EXPECT_EQ(pattern->search(c.text), c.matches) << c.pattern << " on \"" << c.text << "\"";
    }
  }
}

TEST(JsonSchemaPattern, RefusesWhatRe2CannotMatchOrEcmaScriptRefuses) {
  const std::pair<std::string, std::string> cases[] = {
      {"(a)\\1", "backreferences are not supported (offset 3)"},
      {"(?<n>a)\\k<n>", "backreferences are not supported (offset 7)"},
      {"a(?=b)", "lookahead is not supported (offset 1)"},
      {"a(?!b)", "lookahead is not supported (offset 1)"},
      {"(?<=a)b", "lookbehind is not supported (offset 0)"},
      {"(?<!a)b", "lookbehind is not supported (offset 0)"},
      {"\\p{L}", "property classes are not supported (offset 0)"},
      {"[\\S]", "\\S inside a class is not supported (offset 1)"},
      {"a{1001}", "repetition count above 1000 at offset 1"},
      {"a{3,2}", "numbers out of order in quantifier at offset 1"},
      {"a{", "lone { at offset 1"},
      {"a{,2}", "lone { at offset 1"},
      {"a}", "lone } at offset 1"},
      {"a]", "lone ] at offset 1"},
      {"*a", "nothing to repeat at offset 0"},
      {"a**", "nothing to repeat at offset 2"},
      {"^*", "nothing to repeat at offset 1"},
      {"\\b+", "nothing to repeat at offset 2"},
      {"(a", "unterminated group at offset 2"},
      {"a)", "unmatched ) at offset 1"},
      {"[a", "unterminated class at offset 0"},
      {"[z-a]", "class range out of order at offset 2"},
      {"[\\d-z]", "invalid class range at offset 3"},
      {"\\a", "invalid escape at offset 0"},
      {"\\-", "invalid escape at offset 0"},
      {"\\01", "octal escape at offset 0"},
      {"\\uD800", "lone surrogate at offset 0"},
      {"\\u{110000}", "code point out of range at offset 0"},
      {"\\x4", "invalid \\x escape at offset 0"},
      {"(?<>a)", "invalid group name at offset 0"},
      {"(?i)a", "invalid group at offset 0"},
      {"a\\", "\\ at end of pattern (offset 1)"},
      {"\xC3", "pattern is not valid UTF-8"},
  };
  for (const auto& [pattern, message] : cases) {
    auto compiled = EcmaPattern::compile(pattern);
    ASSERT_FALSE(compiled) << pattern;
    EXPECT_EQ(compiled.error(), message) << pattern;
  }
}

TEST(JsonSchemaPattern, FastPathAnswersAsRe2Does) {
  // Which patterns take the fast path.
  for (const char* pattern : {"^[0-9]+$", "^s[0-9a-f]{8}:[0-9]+$", "^\\d{2,3}-\\w*", "^[a-c-]?x{0,2}$", "^"}) {
    auto compiled = EcmaPattern::compile(pattern);
    ASSERT_TRUE(compiled) << pattern;
    EXPECT_TRUE(compiled->has_fast_path()) << pattern;
  }
  for (const char* pattern : {"[0-9]+$", "^(ab)+$", "^a|b$", "^.$", "^[^a]$", "^\\s$", "^\\u00e9$", "^a$b", "^\\D$"}) {
    auto compiled = EcmaPattern::compile(pattern);
    ASSERT_TRUE(compiled) << pattern;
    EXPECT_FALSE(compiled->has_fast_path()) << pattern;
  }
  // The same answers as RE2 on every string of a small alphabet up to four
  // characters, and on longer random ones.
  const char* patterns[] = {
      "^[0-9]+$", "^s[0-9a-f]{8}:[0-9]+$", "^a?b*c+$", "^a{2,3}", "^a{2,}b?$", "^[ab-]*?$", "^[\\]\\\\.]{1,2}$",
      "^\\d\\w?$", "^$", "^", "^a", "^\\x61\\t\\/\\.$", "^[\\x30-\\x32\\b]+", "^b{0}c$",
  };
  const std::string alphabet[] = {"a", "b", "c", "0", "1", "s", ":", "-", ".", "]", "\\", "\t", "\n", "\b", "/",
                                  "\xC3\xA9", "\xF0\x9F\x98\x80"};
  std::vector<std::string> texts = {""};
  for (int length = 1, begin = 0; length <= 4; ++length) {
    const int end = static_cast<int>(texts.size());
    for (int i = begin; i < end; ++i) {
      for (const auto& letter : alphabet) {
        if (texts[i].size() + letter.size() <= 8) texts.push_back(texts[i] + letter);
      }
    }
    begin = end;
  }
  std::uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (int i = 0; i < 2000; ++i) {
    std::string text = next() % 2 ? "s" : "";
    for (std::uint32_t k = next() % 24; k > 0; --k) text += alphabet[next() % std::size(alphabet)];
    texts.push_back(text);
  }
  texts.push_back("s0000002a:11");
  texts.push_back("s0000002a:11\n");
  for (const char* pattern : patterns) {
    auto fast = EcmaPattern::compile(pattern);
    auto slow = EcmaPattern::compile(pattern, false);
    ASSERT_TRUE(fast && slow) << pattern;
    EXPECT_TRUE(fast->has_fast_path()) << pattern;
    EXPECT_FALSE(slow->has_fast_path());
    for (const auto& text : texts) {
      ASSERT_EQ(fast->search(text), slow->search(text)) << pattern << " on \"" << text << "\"";
    }
  }
}

TEST(JsonSchemaPattern, StaysLinearOnBacktrackingTraps) {
  // (a+)+$ backtracks exponentially in a backtracking engine on "aaaa...!".
  std::string text(100000, 'a');
  text.push_back('!');
  for (const char* trap : {"^(a+)+$", "^a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*$"}) {
    auto pattern = EcmaPattern::compile(trap);
    ASSERT_TRUE(pattern);
    EXPECT_FALSE(pattern->search(text)) << trap;
    EXPECT_TRUE(pattern->search(std::string_view(text).substr(0, 100000))) << trap;
  }
}

}  // namespace
}  // namespace zor::driver::contract::jsonschema
