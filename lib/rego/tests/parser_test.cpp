#include "lib/rego/parser.h"

#include <gtest/gtest.h>

namespace zor::rego {
namespace {

TEST(RegoParser, ErrorsNameTheModuleLineAndColumn) {
  auto m = parse_module("p.rego", "package t\n\np := [1,\n  2 3]\n");
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error(), "p.rego:4:5: expected ']' or ',', found number 3");
}

TEST(RegoParser, NestingIsBounded) {
  // Brackets, parentheses, braces, comprehensions and bodies nested far
  // deeper than the bound fail cleanly instead of exhausting the stack.
  const std::pair<std::string, std::string> shapes[] = {
      {"[", "]"}, {"(", ")"}, {"{", "}"}, {"[x | x := ", "]"}, {"{\"a\": ", "}"}};
  for (const auto& [open, close] : shapes) {
    std::string deep = "package t\np := ";
    for (int i = 0; i < 100000; ++i) deep += open;
    deep += "1";
    for (int i = 0; i < 100000; ++i) deep += close;
    auto m = parse_module("deep.rego", deep);
    ASSERT_FALSE(m) << open;
    EXPECT_NE(m.error().find("nesting is deeper than"), std::string::npos) << m.error();
  }
  // Within the bound it parses.
  std::string ok = "package t\np := ";
  for (int i = 0; i < 30; ++i) ok += "[";
  ok += "1";
  for (int i = 0; i < 30; ++i) ok += "]";
  EXPECT_TRUE(parse_module("ok.rego", ok));
}

TEST(RegoParser, NestedEveryAndNotBodiesAreBounded) {
  std::string deep = "package t\nimport rego.v1\np if {\n";
  for (int i = 0; i < 2000; ++i) deep += "every x" + std::to_string(i) + " in [1] {\n";
  deep += "true\n";
  for (int i = 0; i < 2000; ++i) deep += "}\n";
  deep += "}\n";
  auto m = parse_module("every.rego", deep);
  ASSERT_FALSE(m);
  EXPECT_NE(m.error().find("nesting is deeper than"), std::string::npos);
}

TEST(RegoParser, RefusesInvalidText) {
  EXPECT_FALSE(parse_module("a.rego", "package t\np := \"\xff\""));
  EXPECT_FALSE(parse_module("a.rego", "package t\np := 1 $"));
  EXPECT_FALSE(parse_module("a.rego", "package t\np := \"a\nb\""));
  EXPECT_TRUE(parse_module("a.rego", "\xEF\xBB\xBFpackage t\np := 1"));  // byte order mark
  EXPECT_TRUE(parse_module("a.rego", "package t\r\np := 1\r\n"));         // CRLF line ends
}

TEST(RegoParser, LongLinesParseInLinearTime) {
  // One line of a hundred thousand literals: columns must not be recounted
  // from the start of the line for every token.
  std::string text = "package t\nimport rego.v1\np if { true";
  for (int i = 0; i < 100000; ++i) text += "; true";
  text += " }";
  EXPECT_TRUE(parse_module("long.rego", text));
}

}  // namespace
}  // namespace zor::rego
