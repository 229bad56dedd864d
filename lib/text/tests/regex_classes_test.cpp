#include <gtest/gtest.h>

#include <re2/re2.h>

#include <string>

#include "common/utf8.h"
#include "lib/text/regex_classes.h"
#include "lib/unicode/unicode.h"

namespace zor::text {
namespace {

// Compiles the rewritten pattern as the constraints do; "refused: ..." when
// the rewrite refuses it.
struct Compiled {
  std::string refusal;
  std::unique_ptr<re2::RE2> re;
  bool matches(std::string_view text) const { return re && re2::RE2::PartialMatch(text, *re); }
};

Compiled compile_unicode(std::string_view pattern) {
  Compiled out;
  auto rewritten = unicode_regex_classes(pattern);
  if (!rewritten) {
    out.refusal = rewritten.error();
    return out;
  }
  re2::RE2::Options options;
  options.set_log_errors(false);
  out.re = std::make_unique<re2::RE2>(*rewritten, options);
  EXPECT_TRUE(out.re->ok()) << pattern << " -> " << *rewritten << ": " << out.re->error();
  return out;
}

TEST(RegexClasses, RewritesOnlyTheClassEscapes) {
  const std::pair<const char*, const char*> cases[] = {
      {"abc", "abc"},
      {"^a+b?$", "^a+b?$"},
      {R"(\d)", R"([\p{Nd}])"},
      {R"(\D)", R"([\P{Nd}])"},
      {R"(\w+)", R"([\p{L}\p{M}\p{Nd}\p{Pc}]+)"},
      {R"(\W)", R"([^\p{L}\p{M}\p{Nd}\p{Pc}])"},
      {R"([\d_])", R"([\p{Nd}_])"},
      {R"([^\d])", R"([^\p{Nd}])"},
      {R"([\w-])", R"([\p{L}\p{M}\p{Nd}\p{Pc}-])"},
      {R"([[:digit:]x])", R"([\p{Nd}x])"},
      {R"([[:^digit:]])", R"([\P{Nd}])"},
      // Escaped backslashes and other escapes stay as written.
      {R"(\\s)", R"(\\s)"},
      {R"(\\\s)", R"(\\[\x{20}\x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000}\x{9}-\x{D}])"},
      {R"(\.\*\x{41}\pL\p{Greek}\PN\n\t)", R"(\.\*\x{41}\pL\p{Greek}\PN\n\t)"},
      {R"(\Q\s\d[\E\d)", R"(\Q\s\d[\E[\p{Nd}])"},
      {R"(\Q\w)", R"(\Q\w)"},
      // A ']' first in a class is literal; '[' inside a class is literal.
      {R"([]\d])", R"([]\p{Nd}])"},
      {R"([^]\d])", R"([^]\p{Nd}])"},
      {R"([[\d])", R"([[\p{Nd}])"},
      {R"([a]\d)", R"([a][\p{Nd}])"},
  };
  for (const auto& [pattern, want] : cases) {
    auto got = unicode_regex_classes(pattern);
    ASSERT_TRUE(got) << pattern << ": " << got.error();
    EXPECT_EQ(*got, want) << pattern;
  }
}

TEST(RegexClasses, RefusesWhatHasNoExactUnicodeForm) {
  const std::pair<const char*, const char*> cases[] = {
      {R"(\bcalc\b)", "\\b and \\B"},
      {R"(^a\B)", "\\b and \\B"},
      {R"(x\b)", "\\b and \\B"},
      {R"([\W])", "\\W and [:^word:] inside a bracket class"},
      {R"([^\Wx])", "\\W and [:^word:] inside a bracket class"},
      {R"([[:^word:]])", "\\W and [:^word:] inside a bracket class"},
      {R"([[:alpha:]])", "POSIX class [:alpha:] matches ASCII only"},
      {R"([^[:alnum:]])", "POSIX class [:alnum:] matches ASCII only"},
      {R"([[:^upper:]])", "POSIX class [:^upper:] matches ASCII only"},
      {R"([[:punct:][:space:]])", "POSIX class [:punct:] matches ASCII only"},
  };
  for (const auto& [pattern, start] : cases) {
    auto got = unicode_regex_classes(pattern);
    ASSERT_FALSE(got) << pattern << " -> " << *got;
    EXPECT_TRUE(got.error().starts_with(start)) << pattern << ": " << got.error();
  }
  // Escaped, they are plain text.
  EXPECT_EQ(unicode_regex_classes(R"(\\b\\B\\W)").value_or("refused"), R"(\\b\\B\\W)");
  EXPECT_EQ(unicode_regex_classes(R"(\Q\b\E)").value_or("refused"), R"(\Q\b\E)");
}

// Every code point against every space form, inside and outside brackets,
// negated or not: exactly the White_Space of is_unicode_space.
TEST(RegexClasses, SpaceFormsMatchUnicodeWhiteSpaceExactly) {
  const Compiled s = compile_unicode(R"(^\s$)");
  const Compiled not_s = compile_unicode(R"(^\S$)");
  const Compiled in_class = compile_unicode(R"(^[\s]$)");
  const Compiled not_in_class = compile_unicode(R"(^[\S]$)");
  const Compiled negated_not = compile_unicode(R"(^[^\S]$)");
  const Compiled negated = compile_unicode(R"(^[^\s]$)");
  const Compiled posix = compile_unicode(R"(^[[:space:]]$)");
  const Compiled posix_not = compile_unicode(R"(^[[:^space:]]$)");
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) {
      continue;
    }
    // Spot checks off the interesting part of the range keep the loop quick.
    if (c > 0x3100 && c % 97 != 0) {
      continue;
    }
    const std::string text = utf8_of(c);
    const bool space = unicode::is_unicode_space(c);
    ASSERT_EQ(s.matches(text), space) << std::hex << static_cast<unsigned>(c);
    ASSERT_EQ(in_class.matches(text), space) << std::hex << static_cast<unsigned>(c);
    ASSERT_EQ(negated_not.matches(text), space) << std::hex << static_cast<unsigned>(c);
    ASSERT_EQ(posix.matches(text), space) << std::hex << static_cast<unsigned>(c);
    // '\n' is a space; '.'-free patterns see it like any other character.
    ASSERT_EQ(not_s.matches(text), !space) << std::hex << static_cast<unsigned>(c);
    ASSERT_EQ(not_in_class.matches(text), !space) << std::hex << static_cast<unsigned>(c);
    ASSERT_EQ(negated.matches(text), !space) << std::hex << static_cast<unsigned>(c);
    ASSERT_EQ(posix_not.matches(text), !space) << std::hex << static_cast<unsigned>(c);
  }
  EXPECT_TRUE(not_s.matches("\xf4\x8f\xbf\xbf"));  // U+10FFFF
}

TEST(RegexClasses, HostileArgumentsAgainstRewrittenPatterns) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  const Case cases[] = {
      // The em space, the no-break space, the ideographic space and the line
      // separator are white space; none passes for a non-space.
      {R"(^\S+$)", "calc.exe\u2003/c", false},
      {R"(^\S+$)", "calc.exe\u00a0/c", false},
      {R"(^\S+$)", "a\u3000b", false},
      {R"(^\S+$)", "a\u2028b", false},
      {R"(^\S+$)", "a\u0085b", false},
      {R"(^\S+$)", "calc.exe", true},
      {R"(^[^\s]+$)", "a\u2009b", false},
      {R"(^[\S]+$)", "a\u200ab", false},
      {R"(^[^\s;]+$)", "a\u1680b", false},
      {R"(^[^\s;]+$)", "ab", true},
      // The zero-width space is not white space.
      {R"(^\S+$)", "a\u200bb", true},
      {R"(\s)", "a\u205fb", true},
      // Digits of every script are digits; their negation excludes them.
      {R"(^\d+$)", "\u0663\u0664", true},
      {R"(^\D+$)", "abc\u0663", false},
      {R"(^[^\d]+$)", "x\uff11", false},
      // Letters and marks of every script are word characters.
      {R"(^\w+$)", "caf\u00e9", true},
      {R"(^\w+$)", "e\u0301", true},
      {R"(^\w+$)", "\u0416\u0436_1", true},
      {R"(^\W+$)", "\u00e9", false},
      {R"(^\W+$)", "\u2003!", true},
      {R"(^[\w.]+$)", "\u00e9.txt", true},
      {R"(^[\w.]+$)", "a\u2003b", false},
      // A '-' after a class escape is a literal '-', as RE2 reads the pattern
      // as written.
      {R"(^[\s-a]+$)", "- a\u2003", true},
      {R"(^[\s-a]+$)", "b", false},
      {R"(^[[:space:]-a]+$)", "-a\u3000", true},
      {R"(^[[:space:]-a]+$)", "b", false},
      {R"(^[\S-]+$)", "-x", true},
      {R"(^[\S-]+$)", "\u2003", false},
      {R"(^[\d-a]+$)", "-a\u0663", true},
      {R"(^[\d-a]+$)", "b", false},
      {R"(^[\w-a]+$)", "-\u00e9", true},
      {R"(^[\D-0]+$)", "0", true},
      {R"(^[\D-0]+$)", "1", false},
      // Literal backslashes stay literal.
      {R"(^\\s$)", "\\s", true},
      {R"(^\\s$)", " ", false},
  };
  for (const auto& c : cases) {
    const Compiled compiled = compile_unicode(c.pattern);
    ASSERT_TRUE(compiled.refusal.empty()) << c.pattern << ": " << compiled.refusal;
    EXPECT_EQ(compiled.matches(c.text), c.match) << c.pattern << " on " << c.text;
  }
}

}  // namespace
}  // namespace zor::text
