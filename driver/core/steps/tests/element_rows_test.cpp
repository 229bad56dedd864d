#include "driver/core/steps/element_rows.h"

#include <gtest/gtest.h>

#include <vector>

namespace zor::driver::core::steps {
namespace {

TEST(CompactRole, KeepsAsciiLettersAndDigitsAndFoldsTheKnownSpellings) {
  const std::pair<const char*, const char*> cases[] = {
      {"AXButton", "button"},     {"push button", "button"},  {"PushButton", "button"},
      {"button", "button"},       {"AXPushButton", "button"}, {"page tab", "tab"},
      {"TabItem", "tab"},         {"AXTabItem", "tab"},       {"Heading 2", "heading2"},
      {"menu_item-x", "menuitemx"}, {"Schalt\u00e4che", "schaltche"}, {"axe", "e"},
      // Only the whole compacted role is folded.
      {"PushButtonGroup", "pushbuttongroup"},
      {"", ""},
  };
  for (const auto& [role, expected] : cases) EXPECT_EQ(compact_role(role), expected) << role;
}

std::vector<Json> element_rows(const char* text) { return Json::parse(text).get<std::vector<Json>>(); }

TEST(ElementMatchesSelector, RoleAndLabelBothHoldAndNonObjectsNeverMatch) {
  const auto rows = element_rows(R"([
    5, null, {"role": 7, "label": "OK"},
    {"role": "AXButton", "label": "Save \u00c4nderungen"},
    {"role": "push button", "label": "Cancel"},
    {"role": "Text", "label": "save"},
    {"label": "SAVE \u00e4nderungen"}
  ])");
  const auto all = [&](const ElementSelector& selector) {
    std::vector<std::size_t> found;
    for (auto at = element_matches_selector(rows, 0, selector); at; at = element_matches_selector(rows, *at + 1, selector)) {
      found.push_back(*at);
    }
    return found;
  };
  EXPECT_EQ(all({"button", std::nullopt}), (std::vector<std::size_t>{3, 4}));
  // Full Unicode lower-casing on both sides.
  EXPECT_EQ(all({std::nullopt, "\u00e4NDER"}), (std::vector<std::size_t>{3, 6}));
  EXPECT_EQ(all({"Push Button", "save"}), (std::vector<std::size_t>{3}));
  EXPECT_EQ(all({std::nullopt, std::nullopt}), (std::vector<std::size_t>{2, 3, 4, 5, 6}));
  EXPECT_EQ(element_matches_selector(rows, 99, {"button", std::nullopt}), std::nullopt);
}

TEST(InUntrustedRegion, WalksParentsUpToAWebAreaOrGivesUp) {
  const auto rows = element_rows(R"([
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
    {"role": "Text", "in_web_content": "yes", "parent_index": 0}
  ])");
  const ElementIndexMap index(rows);
  const bool expected[] = {false, true, true, false, true, true, true, true, false, false, true, false};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(in_untrusted_region(rows[i], index), expected[i]) << i;
    EXPECT_EQ(in_untrusted_region(rows[i], std::span<const Json>(rows)), expected[i]) << i;
  }
  EXPECT_FALSE(in_untrusted_region(Json("Document"), index));
}

TEST(InUntrustedRegion, NeedsSomeIndexAndStopsOnCyclesAndLongChains) {
  // Without any "element_index" nothing is untrusted, not even a flagged row.
  const auto unindexed = element_rows(R"([{"role": "Document", "in_web_content": true}])");
  EXPECT_FALSE(in_untrusted_region(unindexed[0], std::span<const Json>(unindexed)));

  const auto cycle = element_rows(R"([
    {"element_index": 0, "parent_index": 1, "role": "Button"},
    {"element_index": 1, "parent_index": 0, "role": "Group"}
  ])");
  EXPECT_FALSE(in_untrusted_region(cycle[0], std::span<const Json>(cycle)));

  // A web area 31 links up is found; 32 links up is past the walk.
  for (const auto& [depth, expected] : {std::pair{31, true}, std::pair{32, false}}) {
    std::vector<Json> chain;
    chain.push_back(Json{{"element_index", 0}, {"role", "RootWebArea"}});
    for (int i = 1; i <= depth; ++i) chain.push_back(Json{{"element_index", i}, {"parent_index", i - 1}, {"role", "Group"}});
    EXPECT_EQ(in_untrusted_region(chain.back(), std::span<const Json>(chain)), expected) << depth;
  }
}

TEST(ProjectMatchedElement, CopiesTheShownMembersInTheirOrder) {
  const Json element = Json::parse(
      R"({"frame": {"x": 1}, "selected": false, "value": null, "label": "OK", "element_token": "s1:2",
          "display_only": true, "role": "Button", "element_index": 2, "enabled": true, "in_web_content": false})");
  EXPECT_EQ(compact(project_matched_element(element)),
            R"({"element_index":2,"role":"Button","label":"OK","value":null,"enabled":true,"selected":false,)"
            R"("display_only":true,"frame":{"x":1}})");
  EXPECT_EQ(compact(project_matched_element(Json::array())), "{}");
}

TEST(BoundedJsonText, CutsLongTextAtACharacterBoundary) {
  EXPECT_EQ(bounded_json_text(Json{{"a", "b"}}), R"({"a":"b"})");
  // {"k":"…"} is 8 bytes of framing: a text of 1992 bytes makes exactly 2000.
  const std::string fits = bounded_json_text(Json{{"k", std::string(1992, 'x')}});
  EXPECT_EQ(fits.size(), 2000u);
  EXPECT_FALSE(fits.ends_with("..."));

  const std::string ascii = bounded_json_text(Json{{"k", std::string(1993, 'x')}});
  EXPECT_EQ(ascii.size(), 2000u);
  EXPECT_EQ(ascii, R"({"k":")" + std::string(1991, 'x') + "...");

  // "é" is two bytes: byte 1997 would split one, so the cut moves back a byte.
  std::string accents;
  for (int i = 0; i < 1000; ++i) accents += "\u00e9";
  const std::string cut = bounded_json_text(Json{{"k", accents}});
  EXPECT_EQ(cut, R"({"k":")" + accents.substr(0, 1990) + "...");
  EXPECT_EQ(cut.size(), 1999u);

  // Invalid UTF-8 is written replaced, never thrown on.
  EXPECT_EQ(bounded_json_text(Json{{"k", "\xff"}}), "{\"k\":\"\xef\xbf\xbd\"}");
}

}  // namespace
}  // namespace zor::driver::core::steps
