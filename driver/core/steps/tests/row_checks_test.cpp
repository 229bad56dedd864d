#include "driver/core/steps/row_checks.h"

#include <gtest/gtest.h>

#include <vector>

namespace zor::driver::core::steps {
namespace {

TEST(NormalizeRowRole, KeepsAsciiLettersAndDigitsAndFoldsTheKnownSpellings) {
  const std::pair<const char*, const char*> cases[] = {
      {"AXButton", "button"},     {"push button", "button"},  {"PushButton", "button"},
      {"Button", "button"},       {"AXPushButton", "button"}, {"page tab", "tab"},
      {"tab item", "tab"},        {"TabItem", "tab"},         {"AXTabItem", "tab"},
      {"tab", "tab"},             {"Heading 2", "heading2"},  {"menu_item-x", "menuitemx"},
      {"Schalt\u00e4che", "schaltche"}, {"axe", "e"},          {"a", "a"},
      // The prefix alone, in any case, leaves nothing; so do letters that
      // are not ASCII.
      {"AX", ""},                 {"ax", ""},                 {"aX", ""},
      {"\u00c4\u00f6\u00fc\u00df", ""}, {"\u30dc\u30bf\u30f3", ""},
      // Only the whole normalised role is folded.
      {"PushButtonGroup", "pushbuttongroup"},
      {"", ""},
  };
  for (const auto& [role, expected] : cases) EXPECT_EQ(normalize_row_role(role), expected) << role;
}

std::vector<Json> rows_of(const char* text) { return Json::parse(text).get<std::vector<Json>>(); }

TEST(FindRowsByRoleAndLabel, YieldsEveryRowWhereRoleAndLabelBothHold) {
  const auto rows = rows_of(R"([
    5, null, {"role": 7, "label": "OK"},
    {"role": "AXButton", "label": "Save \u00c4nderungen"},
    {"role": "push button", "label": "Cancel"},
    {"role": "Text", "label": "save"},
    {"label": "SAVE \u00e4nderungen"},
    {"role": "Button"},
    {"role": "Button", "label": 3}
  ])");
  const auto positions = [&](const ElementSelector& selector) {
    std::vector<std::size_t> found;
    for (const Json* row : find_rows_by_role_and_label(rows, selector)) {
      found.push_back(static_cast<std::size_t>(row - rows.data()));
    }
    return found;
  };
  using Positions = std::vector<std::size_t>;
  // The AX prefix and the two-word spelling match the plain role.
  EXPECT_EQ(positions({"button", std::nullopt}), (Positions{3, 4, 7, 8}));
  // Full Unicode lower-casing on both sides; the first three letters of a
  // label, in another case, are enough.
  EXPECT_EQ(positions({std::nullopt, "\u00e4NDER"}), (Positions{3, 6}));
  EXPECT_EQ(positions({std::nullopt, "cAN"}), (Positions{4}));
  // A label selector never matches a row without a text label, not even an
  // empty one.
  EXPECT_EQ(positions({"button", ""}), (Positions{3, 4}));
  EXPECT_EQ(positions({"Push Button", "save"}), (Positions{3}));
  EXPECT_EQ(positions({"checkbox", std::nullopt}), Positions{});
  // Neither role nor label: every row.
  EXPECT_EQ(positions({std::nullopt, std::nullopt}), (Positions{0, 1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(RowInWebContent, WalksParentsUpToAWebAreaOrGivesUp) {
  const auto rows = rows_of(R"([
    {"element_index": 0, "role": "Window"},
    {"element_index": 1, "parent_index": 0, "role": "Document"},
    {"element_index": 2, "parent_index": 1, "role": "Button", "label": "In page"},
    {"element_index": 3, "parent_index": 0, "role": "Button", "label": "Native"},
    {"element_index": 4, "parent_index": 0, "role": "Pane", "in_web_content": true},
    {"element_index": 5, "parent_index": 4, "role": "Button"},
    {"element_index": 6, "parent_index": 0, "role": "Web_Area"},
    {"element_index": 7, "parent_index": 0, "role": "embedded"},
    {"element_index": 8, "parent_index": 0, "role": "embedded object"},
    {"element_index": 9, "parent_index": 77, "role": "Button"},
    {"role": "Text", "parent_index": 1},
    {"role": "Text", "in_web_content": "yes", "parent_index": 0},
    {"element_index": 10, "role": "AXWebArea"},
    {"element_index": 11, "parent_index": 10, "role": "group", "in_web_content": false},
    {"element_index": 12, "role": "group", "in_web_content": false},
    {"element_index": 13, "role": "document"},
    {"element_index": 14, "role": "Document_Frame"},
    {"element_index": 15, "parent_index": -1, "role": "Button"}
  ])");
  const ElementIndexMap index(rows);
  const bool expected[] = {false, true,  true,  false, true, true,  true, true, false,
                           false, true,  false, true,  true, false, true, true, false};
  ASSERT_EQ(std::size(expected), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(row_in_web_content(rows[i], index), expected[i]) << i;
    EXPECT_EQ(row_in_web_content(rows[i], std::span<const Json>(rows)), expected[i]) << i;
  }
  EXPECT_FALSE(row_in_web_content(Json("Document"), index));
}

TEST(RowInWebContent, ARowSpeaksForItselfWithoutAnIndexAndCyclesEndFalse) {
  // No row has an "element_index": a row still answers for itself, but no
  // parent can be followed.
  const auto unindexed = rows_of(R"([
    {"role": "Text", "in_web_content": true},
    {"role": "Document"},
    {"role": "Button", "parent_index": 1}
  ])");
  EXPECT_TRUE(row_in_web_content(unindexed[0], std::span<const Json>(unindexed)));
  EXPECT_TRUE(row_in_web_content(unindexed[1], std::span<const Json>(unindexed)));
  EXPECT_FALSE(row_in_web_content(unindexed[2], std::span<const Json>(unindexed)));

  const auto cycle = rows_of(R"([
    {"element_index": 0, "parent_index": 1, "role": "Button"},
    {"element_index": 1, "parent_index": 0, "role": "Group"}
  ])");
  EXPECT_FALSE(row_in_web_content(cycle[0], std::span<const Json>(cycle)));

  // A web area 31 links up (the 32nd row examined) is found; 32 links up is
  // past the walk.
  for (const auto& [depth, expected] : {std::pair{31, true}, std::pair{32, false}}) {
    std::vector<Json> chain;
    chain.push_back(Json{{"element_index", 0}, {"role", "RootWebArea"}});
    for (int i = 1; i <= depth; ++i) chain.push_back(Json{{"element_index", i}, {"parent_index", i - 1}, {"role", "Group"}});
    EXPECT_EQ(row_in_web_content(chain.back(), std::span<const Json>(chain)), expected) << depth;
  }
}

TEST(SummarizeRow, CopiesTheShownMembersInTheirOrder) {
  const Json row = Json::parse(
      R"({"frame": {"x": 1}, "selected": false, "value": null, "label": "OK", "element_token": "s1:2",
          "display_only": true, "role": "Button", "element_index": 2, "enabled": true, "in_web_content": false})");
  EXPECT_EQ(compact(summarize_row(row)),
            R"({"element_index":2,"role":"Button","label":"OK","value":null,"enabled":true,"selected":false,)"
            R"("display_only":true,"frame":{"x":1}})");
  EXPECT_EQ(compact(summarize_row(Json::parse(R"({"role":"Text","depth":3})"))), R"({"role":"Text"})");
  EXPECT_EQ(compact(summarize_row(Json::array())), "{}");
}

TEST(JsonTextCapped, CutsLongTextAtACharacterBoundary) {
  EXPECT_EQ(json_text_capped(Json{{"a", "b"}}), R"({"a":"b"})");
  // {"k":"…"} is 8 bytes of framing: a text of 1992 bytes makes exactly 2000.
  const std::string fits = json_text_capped(Json{{"k", std::string(1992, 'x')}});
  EXPECT_EQ(fits, R"({"k":")" + std::string(1992, 'x') + R"("})");
  EXPECT_EQ(fits.size(), 2000u);

  const std::string ascii = json_text_capped(Json{{"k", std::string(1993, 'x')}});
  EXPECT_EQ(ascii.size(), 2000u);
  EXPECT_EQ(ascii, R"({"k":")" + std::string(1991, 'x') + "...");

  // "é" is two bytes: byte 1997 would split one, so the cut moves back a byte.
  std::string accents;
  for (int i = 0; i < 1000; ++i) accents += "\u00e9";
  const std::string cut = json_text_capped(Json{{"k", accents}});
  EXPECT_EQ(cut, R"({"k":")" + accents.substr(0, 1990) + "...");
  EXPECT_EQ(cut.size(), 1999u);

  // A four-byte character whose last byte is byte 1997: the cut moves back
  // three bytes.
  const std::string emoji = json_text_capped(Json{{"k", std::string(1988, 'x') + "\U0001F600" + "tail"}});
  EXPECT_EQ(emoji, R"({"k":")" + std::string(1988, 'x') + "...");
  EXPECT_EQ(emoji.size(), 1997u);

  // A text that is not UTF-8 cannot be written.
  EXPECT_EQ(json_text_capped(Json{{"k", "\xff"}}), "{}");
  EXPECT_EQ(json_text_capped(Json{{"k", std::string(3000, 'x') + "\xc3"}}), "{}");
}

}  // namespace
}  // namespace zor::driver::core::steps
