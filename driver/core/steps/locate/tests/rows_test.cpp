#include "driver/core/steps/locate/rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/core/steps/locate/roles.h"

namespace zor::driver::core::steps::locate {
namespace {

TEST(RoleNormalisation, EveryVocabularyMeetsOneName) {
  struct Case {
    const char* role;
    const char* normal;
  };
  const std::vector<Case> cases = {
      {"AXButton", "button"},       {"push_button", "button"},     {"Push Button", "button"},
      {"AXStaticText", "statictext"}, {"label", "statictext"},     {"ComboBox", "popupbutton"},
      {"menu item check box", "menuitem"}, {"Group", "group"},     {"switch", "switch"},
      {"AXTextArea", "textfield"},  {"text_area", "textfield"},    {"Text Area", "textfield"},
      {"Radio Button", "radiobutton"}, {"radio", "radiobutton"},   {"tab item", "tab"},
      {"PageTab", "tab"},           {"", ""},                      {"AX", ""},
      {"\u2014", ""},               {"H\u00e9ading2", "hading2"},  {"axaxbutton", "axbutton"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_role(c.role), c.normal) << c.role;
  EXPECT_TRUE(roles_equal("", "AX"));
  EXPECT_TRUE(roles_equal("AX", "\u2014"));
  EXPECT_TRUE(roles_equal("Edit", "AXTextField"));
  EXPECT_FALSE(roles_equal("button", "link"));
  EXPECT_EQ(compact_role_key("PushButton"), "pushbutton");
  EXPECT_EQ(normalize_role("PushButton"), "button");
}

std::vector<Json> display_rows(std::string_view markdown, ElementLocator query) {
  DisplayOnlyRows rows(markdown, query);
  std::vector<Json> out;
  while (auto row = rows.next()) out.push_back(std::move(*row));
  return out;
}

ElementLocator by_name(std::string name) {
  ElementLocator query;
  query.name = std::move(name);
  return query;
}

TEST(DisplayOnlyRows, RowGrammar) {
  struct Case {
    const char* line;
    const char* record;  // null: no row
  };
  const std::vector<Case> cases = {
      {"- [3] button \"Save\"", nullptr},
      {"  -  [3] button", R"j({"role":"[3]","label":null,"value":null,"text":" [3] button","display_only":true})j"},
      {"not a row", nullptr},
      {"-", nullptr},
      {"- ", nullptr},
      {"-\u3000", nullptr},
      {R"j(  - text "Total" = "42")j",
       R"j({"role":"text","label":"Total","value":"42","text":"text \"Total\" = \"42\"","display_only":true})j"},
      {"- statictext Saved (just now)",
       R"j({"role":"statictext","label":"just now","value":null,"text":"statictext Saved (just now)","display_only":true})j"},
      {"- statictext Saved (just now) ago",
       R"j({"role":"statictext","label":null,"value":null,"text":"statictext Saved (just now) ago","display_only":true})j"},
      {R"j(- text "open quote (fallback))j",
       R"j({"role":"text","label":"fallback","value":null,"text":"text \"open quote (fallback)","display_only":true})j"},
      {R"j(- text a = b = "c")j",
       R"j({"role":"text","label":null,"value":null,"text":"text a = b = \"c\"","display_only":true})j"},
      {R"j(- text = "unclosed)j",
       R"j({"role":"text","label":null,"value":null,"text":"text = \"unclosed","display_only":true})j"},
      {"- image\u00a0Logo",
       R"j({"role":"image","label":null,"value":null,"text":"image\u00a0Logo","display_only":true})j"},
  };
  for (const Case& c : cases) {
    const auto rows = display_rows(c.line, {});
    if (c.record == nullptr) {
      EXPECT_TRUE(rows.empty()) << c.line;
      continue;
    }
    ASSERT_EQ(rows.size(), 1u) << c.line;
    EXPECT_EQ(rows[0], Json::parse(c.record)) << c.line << " → " << rows[0].dump();
  }
}

TEST(DisplayOnlyRows, QueryTestsOnRoleNameAndText) {
  const std::string markdown =
      "- button Save As\n- statictext Autosave\n- statictext Auto-save\n- statictext \u00c9t\u00e9 Sommaire\n"
      "- [4] button Save\n- heading Total: 42\n- statictext \u0130stanbul";
  const auto texts = [&](ElementLocator query) {
    std::vector<std::string> out;
    for (const Json& row : display_rows(markdown, query)) out.push_back(row.at("text").get<std::string>());
    return out;
  };
  EXPECT_EQ(texts(by_name("save")), (std::vector<std::string>{"button Save As", "statictext Auto-save"}));
  EXPECT_EQ(texts(by_name(" SAVE as ")), (std::vector<std::string>{"button Save As"}));
  // A letter before the occurrence is a letter in every script.
  EXPECT_EQ(texts(by_name("t\u00e9")), std::vector<std::string>{});
  EXPECT_EQ(texts(by_name("\u00e9t\u00e9")), (std::vector<std::string>{"statictext \u00c9t\u00e9 Sommaire"}));
  // Full lower-casing: İ becomes i and a combining dot.
  EXPECT_EQ(texts(by_name("i\u0307stanbul")), (std::vector<std::string>{"statictext \u0130stanbul"}));
  ElementLocator role;
  role.role = "AXStaticText";
  EXPECT_EQ(texts(role).size(), 4u);
  ElementLocator shown;
  shown.text = "TAL: 4";
  EXPECT_EQ(texts(shown), (std::vector<std::string>{"heading Total: 42"}));
  ElementLocator both = by_name("auto");
  both.role = "label";
  both.text = "-";
  EXPECT_EQ(texts(both), (std::vector<std::string>{"statictext Auto-save"}));
}

std::vector<const Json*> collect(auto iterator) {
  std::vector<const Json*> out;
  while (const Json* element = iterator.next()) out.push_back(element);
  return out;
}

TEST(ElementFilters, AreaAndLabel) {
  const Json elements = Json::parse(R"([
    {"label":"zero width","frame":{"x":0,"y":0,"w":0,"h":30}},
    {"label":"string width","frame":{"w":"10","h":30}},
    {"label":"no frame"},
    7,
    {"label":"frame not object","frame":[1]},
    {"label":"long keys","frame":{"width":12.5,"height":0.0}},
    {"label":"fractional","frame":{"w":0.5,"h":0.25}},
    {"label":"negative height","frame":{"w":10,"h":-1}},
    {"label":"width only","frame":{"w":3}},
    {"label":" Send ","frame":{"w":3,"h":3}},
    {"label":"   "},
    {"label":""},
    {"label":5},
    {"label":"SEND"}
  ])");
  std::vector<std::string> kept;
  for (const Json* element : collect(ElementsWithArea(element_values(elements)))) {
    kept.push_back(element->is_object() ? element->at("label").dump() : element->dump());
  }
  EXPECT_EQ(kept, (std::vector<std::string>{R"("string width")", R"("no frame")", "7", R"("frame not object")",
                                            R"("fractional")", R"("width only")", R"(" Send ")", R"("   ")",
                                            R"("")", "5", R"("SEND")"}));
  const auto labelled = collect(ElementsWithLabel(element_values(elements), "send"));
  ASSERT_EQ(labelled.size(), 2u);
  EXPECT_EQ(labelled[0], &elements[9]);
  EXPECT_EQ(labelled[1], &elements[13]);
  EXPECT_TRUE(collect(ElementsWithLabel(element_values(elements), "")).empty());
  EXPECT_TRUE(element_values(Json::object()).empty());
}

}  // namespace
}  // namespace zor::driver::core::steps::locate
