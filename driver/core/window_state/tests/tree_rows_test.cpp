#include "driver/core/window_state/tree_rows.h"

#include "driver/core/window_state/internal/row_views.h"

#include <gtest/gtest.h>

#include <string>

namespace zor::driver::core::window_state {
namespace {

// A row as the tests write it: "[index]" or "-", indent, key, content, line.
std::string describe(const MarkdownRow& row) {
  return (row.has_index ? "[" + std::to_string(row.index) + "]" : std::string("-")) + " " +
         std::to_string(row.indent) + " {" + row.key + "} {" + row.content + "} {" + row.line + "}";
}

std::vector<std::string> describe_rows(std::string_view text) {
  std::vector<std::string> out;
  for (const MarkdownRow& row : parse_tree_markdown_rows(text)) {
    out.push_back(describe(row));
  }
  return out;
}

TEST(ParseTreeMarkdownRows, ReadsRowsOfTheTreeText) {
  const std::string text =
      "header line, ignored\n"
      "- Window \"Editor\" [id=main]\n"
      "  - [0] Button \"Save\" [id=save actions=[invoke]]\n"
      "  - [1] Edit \"Body\" [value=\"a\" id=body]\n"
      "    - Text = \"Line one\"\n"
      "second line of the value\"\n"
      "\n"
      "  \t \n"
      "    - [2] CheckBox \"Wrap\" [selected=false]\r\n"
      "  - [3]\n"
      "  - [4] Link \"no closing quote\n"
      "-\tnot a row\n";
  EXPECT_EQ(describe_rows(text), (std::vector<std::string>{
                                     "- 0 {0|Window|main} {Window \"Editor\" [id=main]} {Window \"Editor\" [id=main]}",
                                     "[0] 2 {2|Button|save} {Button \"Save\" [id=save actions=[invoke]]} "
                                     "{[0] Button \"Save\" [id=save actions=[invoke]]}",
                                     "[1] 2 {2|Edit|body} {Edit \"Body\" [value=\"a\" id=body]} "
                                     "{[1] Edit \"Body\" [value=\"a\" id=body]}",
                                     // A continuation joins content and line, never the key.
                                     "- 4 {4|Text|} {Text = \"Line one\"\nsecond line of the value\"} "
                                     "{Text = \"Line one\"\nsecond line of the value\"}",
                                     "[2] 4 {4|CheckBox|Wrap} {CheckBox \"Wrap\" [selected=false]} "
                                     "{[2] CheckBox \"Wrap\" [selected=false]}",
                                     "[3] 2 {2||} {} {[3]}",
                                     // "-\tnot a row" is no row: it continues this one.
                                     "[4] 2 {2|Link|no closing quote} {Link \"no closing quote\n-\tnot a row} "
                                     "{[4] Link \"no closing quote\n-\tnot a row}",
                                 }));
  EXPECT_TRUE(parse_tree_markdown_rows("").empty());
  EXPECT_TRUE(parse_tree_markdown_rows("no rows\n  at all\n").empty());
}

TEST(ParseTreeMarkdownRows, IndexForms) {
  struct Case {
    const char* row;
    std::optional<std::uint64_t> index;
    const char* content;
  };
  const Case cases[] = {
      {"- [4] Button", 4, "Button"},
      {"- [+4] Button", 4, "Button"},
      {"- [0004]Button", 4, "Button"},
      {"- [18446744073709551615] Button", 18446744073709551615u, "Button"},
      {"- [4a] Button", std::nullopt, "[4a] Button"},
      {"- [] Button", std::nullopt, "[] Button"},
      {"- [+] Button", std::nullopt, "[+] Button"},
      {"- [++4] Button", std::nullopt, "[++4] Button"},
      {"- [-4] Button", std::nullopt, "[-4] Button"},
      {"- [ 4] Button", std::nullopt, "[ 4] Button"},
      {"- [18446744073709551616] Button", std::nullopt, "[18446744073709551616] Button"},
      {"- [4 Button", std::nullopt, "[4 Button"},
      {"- [", std::nullopt, "["},
      {"- Button [4]", std::nullopt, "Button [4]"},
      {"- [4]]", 4, "]"},
      {"- [4]\xe3\x80\x80" "Button", 4, "Button"},
  };
  for (const Case& c : cases) {
    const auto rows = parse_tree_markdown_rows(c.row);
    ASSERT_EQ(rows.size(), 1u) << c.row;
    EXPECT_EQ(rows[0].has_index, c.index.has_value()) << c.row;
    EXPECT_EQ(rows[0].index, c.index.value_or(0)) << c.row;
    EXPECT_EQ(rows[0].content, c.content) << c.row;
    EXPECT_EQ(rows[0].line, std::string_view(c.row).substr(2)) << c.row;
  }
}

TEST(ParseTreeMarkdownRows, IdentityKeys) {
  struct Case {
    const char* row;
    const char* key;
  };
  const Case cases[] = {
      {"- [1] Button \"OK\" [id=ok]", "0|Button|ok"},
      {"- [1] Button \"OK\"", "0|Button|OK"},
      {"- [1] Button", "0|Button|"},
      {"- [1] Button [enabled=false]", "0|Button|"},
      // "id=" counts wherever it appears first, even inside a name.
      {"- [1] Button \"grid=3 cells\" [id=g]", "0|Button|3"},
      {"- [1] Button \"paid=yes\" [id=g]", "0|Button|yes\""},
      {"- [1] Button [id=]", "0|Button|"},
      {"- [1] Button [id=a]b]", "0|Button|a"},
      {"- [1] Button [id=a\xc2\xa0" "b]", "0|Button|a"},
      {"- [1] Button   \"spaced\"", "0|Button|spaced"},
      {"- [1] Button x\"not a name\"", "0|Button|"},
      {"- [1] Button \"\"", "0|Button|"},
      // Unicode white space separates the role and indents.
      {"- [1] Button\xe3\x80\x80\"wide\"", "0|Button|wide"},
      {"\xc2\xa0\xc2\xa0- Text", "4|Text|"},
      {"\t- Text", "1|Text|"},
  };
  for (const Case& c : cases) {
    const auto rows = parse_tree_markdown_rows(c.row);
    ASSERT_EQ(rows.size(), 1u) << c.row;
    EXPECT_EQ(rows[0].key, c.key) << c.row;
  }
}

TEST(ParseTreeMarkdownRows, LineBreaks) {
  // Only line feeds split; one carriage return before one is dropped.
  const auto rows = parse_tree_markdown_rows("- a\r\r\n- b\rc\n- d\r");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].content, "a\r");
  EXPECT_EQ(rows[1].content, "b\rc");
  EXPECT_EQ(rows[2].content, "d");
  // A row forged from a raw line separator is still one row.
  EXPECT_EQ(parse_tree_markdown_rows("- a \xe2\x80\xa8- b\n").size(), 1u);
}

TEST(MaxRowIndex, LargestPresentIndex) {
  EXPECT_EQ(max_row_index(parse_tree_markdown_rows("- [3] a\n- b\n- [12] c\n- [7] d\n")), 12u);
  EXPECT_EQ(max_row_index(parse_tree_markdown_rows("- [0] a\n- b\n")), 0u);
  EXPECT_EQ(max_row_index(parse_tree_markdown_rows("- a\n- [x] b\n")), std::nullopt);
  EXPECT_EQ(max_row_index({}), std::nullopt);
}

TEST(FirstNonzeroRowIndex, SameAsTheParsedRows) {
  // The quick read agrees with the full parse: continuation lines, indices
  // in a row's continuation, zero and malformed indices, carriage returns.
  const char* const trees[] = {
      "",
      "- a\n- b\n",
      "- [0] a\n- [0] b\n",
      "header [5] text\n- [0] a\n  [9] continued\n  - [3] b\n- [4] c\n",
      "- [x] a\n- [+7] b\n",
      "- [0] a\r\n\r\n\t- [12]\r\n- [2] c",
      "-[5] not a row\n - [6]] row\n",
      "- a\n\n   \n- [18446744073709551615] b\n",
  };
  for (const char* tree : trees) {
    std::uint64_t expected = 0;
    for (const detail::RowView& row : detail::parse_row_views(tree)) {
      if (row.has_index && row.index != 0) {
        expected = row.index;
        break;
      }
    }
    EXPECT_EQ(detail::first_nonzero_row_index(tree), expected) << tree;
  }
  EXPECT_EQ(detail::first_nonzero_row_index("- [0] a\n  [9] continued\n  - [3] b\n"), 3u);
  EXPECT_EQ(detail::first_nonzero_row_index(" - [6]] row\n"), 6u);
}

}  // namespace
}  // namespace zor::driver::core::window_state
