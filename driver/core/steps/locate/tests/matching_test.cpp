#include "driver/core/steps/locate/matching.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/core/steps/locate/rows.h"

namespace zor::driver::core::steps::locate {
namespace {

Json rows_of(const char* json) { return Json::parse(json); }

ElementLocator locator_of(const char* json) {
  auto parsed = parse_element_locator(Json::parse(json));
  EXPECT_TRUE(parsed.has_value()) << json;
  return parsed.value_or(ElementLocator{});
}

// The labels of the candidates, in their order (rows without one as "-").
std::vector<std::string> labels(const Candidates& candidates) {
  std::vector<std::string> out;
  for (const Json* row : candidates) out.push_back(row->is_object() ? row->value("label", "-") : "-");
  return out;
}

std::vector<std::string> filtered(const Json& rows, const char* locator) {
  return labels(filter_elements_by_locator(element_values(rows), locator_of(locator)));
}

TEST(LocatorMatching, FilterSteps) {
  struct Case {
    const char* rows;
    const char* locator;
    std::vector<std::string> labels;
  };
  const std::vector<Case> cases = {
      // Display-only rows never match; false or a string does not exclude.
      {R"([{"role":"button","label":"Save","display_only":true},{"role":"button","label":"Save","display_only":false,"v":1},
           {"role":"button","label":"Save","display_only":"true"}])",
       R"({"role":"button","name":"save"})", {"Save", "Save"}},
      // Exact beats word start, however many word starts there are.
      {R"([{"role":"button","label":"Save As"},{"role":"button","label":" SAVE "},{"role":"button","label":"Autosave"}])",
       R"({"name":"save"})", {" SAVE "}},
      {R"([{"role":"button","label":"Save As"},{"role":"button","label":"Autosave"},{"role":"button","label":"Saved"}])",
       R"({"name":"save"})", {"Save As", "Saved"}},
      // Blank labels never match, not even a name of blanks' neighbours.
      {R"([{"role":"button","label":"  "},{"role":"button","label":""},{"role":"button"},{"role":"button","label":7}])",
       R"({"name":"x"})", {}},
      // Visibility last: a zero-width frame drops out while another row stays.
      {R"([{"role":"button","label":"A","frame":{"x":0,"y":0,"w":10,"h":10}},{"role":"button","label":"B","frame":{"x":0,"y":0,"w":0,"h":10}},
           {"role":"button","label":"C"}])",
       R"({"role":"button"})", {"A", "C"}},
      {R"([{"role":"button","label":"A","frame":{"w":0,"h":1}},{"role":"button","label":"B","frame":{"width":-1,"h":1}},
           {"role":"button","label":"C","frame":{"w":"x","h":0}}])",
       R"({"role":"button"})", {"A", "B", "C"}},
      // The visibility step comes after the exact step: the exact row stays
      // even when only word-start rows are visible.
      {R"([{"role":"button","label":"Save","frame":{"w":0,"h":0}},{"role":"button","label":"Save As","frame":{"w":5,"h":5}}])",
       R"({"name":"Save"})", {"Save"}},
      // Roles compare normalised; a row without a role or not an object
      // fails a role, and has no label for a name.
      {R"([{"role":"AXButton","label":"a"},{"role":"push_button","label":"b"},{"label":"c"},7,{"role":"link","label":"d"}])",
       R"({"role":"Button"})", {"a", "b"}},
      {R"([7,{"label":"c"}])", R"({"role":"group"})", {}},
      {R"([7,{"label":"c"}])", R"({"text":"zz"})", {"-", "c"}},
      // Only "label" is compared, never "value".
      {R"([{"role":"textfield","label":"Name","value":"Save"}])", R"({"name":"save"})", {}},
      {R"([])", R"({"role":"button","name":"x"})", {}},
  };
  for (const Case& c : cases) {
    const Json rows = rows_of(c.rows);
    EXPECT_EQ(filtered(rows, c.locator), c.labels) << c.rows << " " << c.locator;
  }
}

TEST(LocatorMatching, CandidatesPointIntoTheRead) {
  const Json rows = rows_of(R"([{"role":"button","label":"A"},{"role":"button","label":"B"}])");
  const Candidates found = filter_elements_by_locator(element_values(rows), locator_of(R"({"role":"button"})"));
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0], &rows[0]);
  EXPECT_EQ(found[1], &rows[1]);
}

TEST(LocatorMatching, NarrowingAndItsPredicates) {
  const Json rows = rows_of(R"([{"role":"statictext","label":"a"},{"role":"AXTextArea","label":"b"},{"role":"image","label":"c"},
                                {"label":"d"},{"role":"PushButton","label":"e"},{"role":"button","label":"f"}])");
  const Candidates three = {&rows[0], &rows[1], &rows[2]};
  EXPECT_FALSE(narrow_candidates(three, [](const Json&) { return true; }));
  EXPECT_FALSE(narrow_candidates(three, [](const Json&) { return false; }));
  auto one = narrow_candidates(three, is_substantive_role);
  ASSERT_TRUE(one);
  EXPECT_EQ(labels(*one), std::vector<std::string>{"b"});

  static constexpr std::string_view kFields[] = {"textfield", "popupbutton", "checkbox", "slider"};
  EXPECT_TRUE(role_in_set(rows[1], kFields));
  EXPECT_FALSE(role_in_set(rows[0], kFields));
  // A row without a role is substantive and outside every set.
  static constexpr std::string_view kEmpty[] = {"statictext", "image", "group", "button"};
  EXPECT_TRUE(is_substantive_role(rows[3]));
  EXPECT_FALSE(role_in_set(rows[3], kEmpty));
  EXPECT_FALSE(role_in_set(Json(7), kEmpty));
  // The compact key tells a written "button" from a pushbutton.
  EXPECT_FALSE(same_compact_role(rows[4], "button"));
  EXPECT_TRUE(same_compact_role(rows[5], "button"));
  EXPECT_TRUE(same_compact_role(rows[4], "pushbutton"));
}

TEST(LocatorMatching, MarkdownLinesAndDisplayOnlyRows) {
  const std::string markdown =
      "# Window\n"
      "  - [12] button Save file  \n"
      "- statictext \"Total: 42\"\n"
      "-button Crowded\n"
      "- \n"
      "  text without dash Save\n"
      "- [3] checkbox Autosave\r\n";
  struct Case {
    const char* locator;
    std::vector<std::string> lines;
    std::size_t display_only;
  };
  const std::vector<Case> cases = {
      // The addressable line is found through its role word, never as a
      // display-only row.
      {R"({"role":"Push Button","name":"save"})", {"- [12] button Save file"}, 0},
      {R"({"name":"SAVE"})", {"- [12] button Save file"}, 0},
      {R"({"name":"file","role":"checkbox"})", {}, 0},
      {R"({"text":"al: 4"})", {"- statictext \"Total: 42\""}, 1},
      {R"({"name":"total","role":"label"})", {"- statictext \"Total: 42\""}, 1},
      // Only a role: no line, though display-only rows still fit.
      {R"({"role":"statictext"})", {}, 1},
      {R"({"role":"button"})", {}, 0},
      {R"({"text":"save"})", {"- [12] button Save file", "- [3] checkbox Autosave"}, 0},
  };
  for (const Case& c : cases) {
    const ElementLocator locator = locator_of(c.locator);
    MatchingMarkdownLines lines(markdown, locator);
    std::vector<std::string> found;
    while (auto line = lines.next()) found.emplace_back(*line);
    EXPECT_EQ(found, c.lines) << c.locator;
    EXPECT_EQ(collect_display_only_rows(markdown, locator).size(), c.display_only) << c.locator;
  }
  EXPECT_TRUE(collect_display_only_rows(markdown, ElementLocator{}).empty());
}

TEST(LocatorMatching, WordsAndOverlap) {
  EXPECT_EQ(significant_words("  File > Save, a  SAVE-as \u00c9t\u00e9 x2 \u0661\u0662 "),
            (std::vector<std::string>{"file", "save", "save", "as", "\u00e9t\u00e9", "x2", "\u0661\u0662"}));
  // A one-letter word counts in characters: "é" alone is two bytes.
  EXPECT_TRUE(significant_words("\u00e9 a b").empty());
  struct Case {
    const char* name;
    const char* row;
    std::size_t overlap;
  };
  const std::vector<Case> cases = {
      {"Save File", R"({"label":"File > Save"})", 2},
      {"Save File", R"({"label":"Save"})", 1},
      {"Save save", R"({"label":"Save"})", 2},
      {"S", R"({"label":"S"})", 0},
      {"Save", R"({"label":"  "})", 0},
      {"Save", R"({"value":"Save"})", 0},
      {"Save", R"(["Save"])", 0},
  };
  for (const Case& c : cases) {
    ElementLocator locator;
    locator.name = c.name;
    EXPECT_EQ(label_word_overlap(locator, Json::parse(c.row)), c.overlap) << c.name << " " << c.row;
  }
  EXPECT_EQ(label_word_overlap(ElementLocator{}, Json::parse(R"({"label":"Save"})")), 0u);
}

TEST(LocatorMatching, NearestElementsNote) {
  const Json rows = rows_of(R"([
    {"role":"button","label":"Cancel","element_index":0},
    {"role":"statictext","label":"Your file","element_index":1},
    {"role":"button","label":"Save now","element_index":2},
    {"role":"button","label":"Open file","element_index":3},
    {"role":"button","label":"Save file","element_index":4},
    {"role":"link","label":"file","element_index":5,"display_only":true},
    {"role":"link","label":"Help","element_index":6},
    {"role":"button","element_index":7},
    {"role":"button","label":"Print","element_index":8},
    {"role":"button","label":"Close","element_index":9}])");
  struct Case {
    const char* locator;
    const char* note;
  };
  const std::vector<Case> cases = {
      // The role's rows first by overlap (ties in row order), then rows of
      // other roles sharing a word; five at most.
      {R"({"role":"button","name":"save file"})",
       R"(; nearest: [4] button "Save file"; [2] button "Save now"; [3] button "Open file"; [1] statictext "Your file"; [0] button "Cancel")"},
      // Only a name: only rows sharing a word, display-only ones never.
      {R"({"name":"help file"})", R"(; nearest: [1] statictext "Your file"; [3] button "Open file"; [4] button "Save file"; [6] link "Help")"},
      {R"({"name":"zzz"})", ""},
      {R"({"role":"link"})", R"(; nearest: [6] link "Help")"},
      {R"({"text":"Save"})", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nearest_elements_note(element_values(rows), locator_of(c.locator)), c.note) << c.locator;
  }
  // A row of the role without a visible frame, while others have one, is
  // not in the role's pool: it follows in row order among the other rows
  // that share a word.
  const Json framed = rows_of(R"([
    {"role":"button","label":"Close","element_index":0,"frame":{"x":0,"y":0,"w":5,"h":5}},
    {"role":"button","label":"Save copy","element_index":1,"frame":{"x":0,"y":0,"w":0,"h":5}},
    {"role":"link","label":"Save","element_index":2},
    {"role":"link","label":"Save copy","element_index":3}])");
  EXPECT_EQ(nearest_elements_note(element_values(framed), locator_of(R"({"role":"button","name":"save copy"})")),
            R"(; nearest: [1] button "Save copy"; [3] link "Save copy"; [2] link "Save"; [0] button "Close")");
  for (const char* locator : {R"({"name":"x"})", R"({"role":"button","name":"x"})", R"({"text":"x"})"}) {
    EXPECT_EQ(nearest_elements_note({}, locator_of(locator)), "; the window has no readable elements") << locator;
  }
}

}  // namespace
}  // namespace zor::driver::core::steps::locate
