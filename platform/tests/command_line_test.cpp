#include "platform/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zor::platform {
namespace {

// The C runtime's reading of a command line, one row a rule; the same rows
// over UTF-16 and over bytes.
TEST(CommandLine, TheProgramThenItsArgumentsAsTheRuntimeReadsThem) {
  struct Case {
    std::string line;
    std::string program;
    std::vector<std::string> arguments;
  };
  const Case cases[] = {
      {"", "", {}},
      {"a.exe", "a.exe", {}},
      {"a.exe b  c\td", "a.exe", {"b", "c", "d"}},
      {"\"C:\\Program Files\\a.exe\" x", "C:\\Program Files\\a.exe", {"x"}},
      {"\"C:\\Program Files\\a.exe\"x y", "C:\\Program Files\\a.exe", {"x", "y"}},  // no space needed after the name
      {"\"unclosed name", "unclosed name", {}},
      {"a.exe \"b c\" d", "a.exe", {"b c", "d"}},
      {"a.exe b\"c d\"e", "a.exe", {"bc de"}},           // quotes open and close inside a word
      {"a.exe \"\"", "a.exe", {""}},                     // an empty argument
      {"a.exe \"a\"\"b\"", "a.exe", {"a\"b"}},           // "" inside quotes: one quote
      {"a.exe \\\\\"b c\"", "a.exe", {"\\b c"}},          // 2n backslashes: n, the quote opens
      {"a.exe \\\"b", "a.exe", {"\"b"}},                  // 2n+1: n and a literal quote
      {"a.exe \\\\\\\"b", "a.exe", {"\\\"b"}},
      {"a.exe C:\\dir\\ x", "a.exe", {"C:\\dir\\", "x"}},  // backslashes before no quote stand
      {"a.exe \"open to the end", "a.exe", {"open to the end"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::string name;
    const std::size_t rest = command_line_program(std::string_view(c.line), &name);
    EXPECT_EQ(name, c.program);
    EXPECT_EQ(command_line_arguments(std::string_view(c.line).substr(rest)), c.arguments);

    const std::u16string wide(c.line.begin(), c.line.end());
    std::u16string wide_name;
    const std::size_t wide_rest = command_line_program(std::u16string_view(wide), &wide_name);
    EXPECT_EQ(wide_rest, rest);
    std::vector<std::u16string> wide_arguments;
    for (const auto& argument : c.arguments) wide_arguments.emplace_back(argument.begin(), argument.end());
    EXPECT_EQ(command_line_arguments(std::u16string_view(wide).substr(wide_rest)), wide_arguments);
  }
}

}  // namespace
}  // namespace zor::platform
