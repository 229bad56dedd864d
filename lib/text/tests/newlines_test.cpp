#include "lib/text/newlines.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace zor::text {
namespace {

TEST(NormalizeNewlines, EveryBreakBecomesOneLineFeed) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"a\r\nb", "a\nb"},
      {"a\rb", "a\nb"},
      {"a\nb", "a\nb"},
      // A pair first, then the CR left over: CR CR LF is two breaks, LF CR
      // two as well, never one.
      {"\r\r\n", "\n\n"},
      {"\n\r", "\n\n"},
      {"\r\n\r\n", "\n\n"},
      {"\r", "\n"},
      {"a\r\n\rb\n", "a\n\nb\n"},
      // Other bytes stay, multi-byte text included.
      {"\xC3\xA9\r\n\xE2\x9C\x85", "\xC3\xA9\n\xE2\x9C\x85"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_newlines(in), out) << in;
}

}  // namespace
}  // namespace zor::text
