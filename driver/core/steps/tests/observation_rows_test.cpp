#include "driver/core/steps/observation_rows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace zor::driver::core::steps {
namespace {

using contract::windows::ElementFrame;
using contract::windows::WindowObservation;

// Records "row 0", "row 1", … with role Text and depth 1.
std::vector<WindowObservation> numbered_records(std::size_t count) {
  std::vector<WindowObservation> records(count);
  for (std::size_t i = 0; i < count; ++i) {
    records[i].role = "Text";
    records[i].depth = 1;
    records[i].label = "row " + std::to_string(i);
  }
  return records;
}

std::vector<std::string> member_names(const Json& object) {
  std::vector<std::string> names;
  for (const auto& [name, value] : object.items()) names.push_back(name);
  return names;
}

TEST(SerializeWindowObservations, CapsAtFiveHundredRowsAndSaysSo) {
  Json over = Json::object();
  serialize_window_observations(over, numbered_records(501), std::nullopt);
  EXPECT_EQ(member_names(over), (std::vector<std::string>{"observations_truncated", "observations"}));
  EXPECT_EQ(over["observations_truncated"], true);
  ASSERT_EQ(over["observations"].size(), 500u);
  EXPECT_EQ(over["observations"][499]["label"], "row 499");

  Json exact = Json::object();
  serialize_window_observations(exact, numbered_records(500), std::nullopt);
  EXPECT_EQ(member_names(exact), (std::vector<std::string>{"observations"}));
  EXPECT_EQ(exact["observations"].size(), 500u);

  // With a query, the cap counts the rows the query kept.
  Json matched = Json::object();
  serialize_window_observations(matched, numbered_records(2000), "row 1");
  // "row 1", "row 10"-"row 19", "row 100"-"row 199", "row 1000"-"row 1999":
  // 1,111 rows.
  EXPECT_EQ(matched["observations_truncated"], true);
  EXPECT_EQ(matched["observations"].size(), 500u);
}

TEST(SerializeWindowObservations, KeysAlreadyInTheOutputKeepTheirPlace) {
  Json output = Json::parse(R"({"window_id": 9, "observations": "old", "observations_truncated": false, "tail": 1})");
  serialize_window_observations(output, numbered_records(501), std::nullopt);
  EXPECT_EQ(member_names(output),
            (std::vector<std::string>{"window_id", "observations", "observations_truncated", "tail"}));
  EXPECT_EQ(output["observations_truncated"], true);
  EXPECT_EQ(output["observations"].size(), 500u);

  Json before = Json::parse(R"({"elements": [], "observations": null})");
  serialize_window_observations(before, numbered_records(1), std::nullopt);
  EXPECT_EQ(compact(before), R"({"elements":[],"observations":[{"role":"Text","depth":1,"label":"row 0"}]})");
}

TEST(SerializeWindowObservations, TheQueryFiltersBeforeTheCap) {
  std::vector<WindowObservation> records = numbered_records(1000);
  records[700].value = "Needle";
  Json output = Json::object();
  serialize_window_observations(output, std::move(records), "needle");
  EXPECT_EQ(compact(output), R"({"observations":[{"role":"Text","depth":1,"label":"row 700","value":"Needle"}]})");
}

TEST(SerializeWindowObservations, QueryTermsAgainstRoleLabelAndValue) {
  const auto record = [](std::string role, std::optional<std::string> label, std::optional<std::string> value) {
    WindowObservation out;
    out.role = std::move(role);
    out.label = std::move(label);
    out.value = std::move(value);
    return out;
  };
  const std::vector<WindowObservation> records = {
      record("Button", "SAVE changes", std::nullopt),       // 0
      record("Text", "Status", "press CANCEL to stop"),      // 1
      record("Text", "Saving", std::nullopt),               // 2
      record("Group", std::nullopt, std::nullopt),          // 3
      record("Text", "a   b", std::nullopt),                // 4: three spaces
      record("Text", "a  b", "c | d"),                      // 5: two spaces, a bar
      record("Text", "\u00e4pfel", std::nullopt),           // 6
      record("Text", std::nullopt, "STRA\u00dfE"),          // 7
      record("Cell", "save", "cancel"),                     // 8
  };
  struct QueryCase {
    const char* name;
    std::optional<std::string> query;
    std::vector<std::size_t> kept;
  };
  const QueryCase cases[] = {
      {"no query", std::nullopt, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"empty query", "", {0, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"two terms", "Save|Cancel", {0, 1, 8}},
      {"terms are trimmed, empty ones dropped", " save |  | cancel ", {0, 1, 8}},
      {"Unicode white space trims too", "\u3000save\u00a0", {0, 8}},
      {"role", "BUTTON", {0}},
      {"part of a word", "sav", {0, 2, 8}},
      {"three spaces, untrimmed", "   ", {4}},
      {"blanks and bars: that exact text", " | ", {5}},
      {"a lone bar", "|", {5}},
      {"Unicode lower-casing", "\u00c4PFEL", {6}},
      {"sharp s lower-cases to itself", "stra\u00dfe", {7}},
      {"no match", "absent", {}},
  };
  for (const QueryCase& c : cases) {
    Json output = Json::object();
    serialize_window_observations(output, records,
                                  c.query ? std::optional<std::string_view>(*c.query) : std::nullopt);
    Json expected = Json::array();
    for (std::size_t i : c.kept) expected.push_back(contract::windows::to_json(records[i]));
    EXPECT_EQ(compact(output), compact(Json{{"observations", expected}})) << c.name;
  }
}

TEST(SerializeWindowObservations, RowsHoldTheRecordsMembersInOrder) {
  WindowObservation bare;
  bare.role = "Text";
  bare.depth = 4;
  WindowObservation full;
  full.role = "Static";
  full.depth = 4294967295u;
  full.label = "Total";
  full.value = "12";
  full.frame = ElementFrame{1.5, -2, 300, 40};
  full.parent_index = 18446744073709551615u;
  full.in_web_content = false;
  WindowObservation odd;
  odd.role = "Image";
  odd.frame = ElementFrame{std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(), 0};
  Json output = Json::object();
  serialize_window_observations(output, {bare, full, odd}, std::nullopt);
  EXPECT_EQ(compact(output),
            R"({"observations":[{"role":"Text","depth":4},)"
            R"({"role":"Static","depth":4294967295,"label":"Total","value":"12","frame":{"x":1.5,"y":-2.0,"w":300.0,)"
            R"("h":40.0},"parent_index":18446744073709551615,"in_web_content":false},)"
            R"({"role":"Image","depth":0,"frame":{"x":null,"y":null,"w":null,"h":0.0}}]})");
  // Written as null values, not as floats that merely print as null.
  EXPECT_TRUE(output["observations"][2]["frame"]["x"].is_null());
  EXPECT_TRUE(output["observations"][2]["frame"]["w"].is_null());
}

TEST(KeepElementsListedInTree, KeepsTheRowsTheTreeTextLists) {
  const std::vector<Json> rows = Json::parse(R"([
    {"element_index": 0, "role": "Window"},
    {"element_index": 3, "role": "Button"},
    {"element_index": 5, "role": "Text"},
    {"element_index": 7, "role": "Edit"},
    {"element_index": "3", "role": "Text"},
    {"element_index": 3.0, "role": "Text"},
    {"element_index": -3, "role": "Text"},
    {"role": "Text"},
    7,
    {"element_index": 18446744073709551615, "role": "Pane"},
    {"element_index": 42, "role": "Link"},
    {"element_index": 3, "role": "Again"}
  ])").get<std::vector<Json>>();
  const auto kept = [&](std::string_view tree) {
    std::vector<std::string> roles;
    for (const Json& row : keep_elements_listed_in_tree(rows, true, tree)) {
      roles.push_back(row.at("role").get<std::string>());
    }
    return roles;
  };
  using Roles = std::vector<std::string>;
  EXPECT_EQ(kept("- [3] Button \"OK\"\n    - [+7] Edit\n"), (Roles{"Button", "Edit", "Again"}));
  // Every line that is not a listed row lists nothing.
  const char* unlisted[] = {
      "- [-1] Text", "- [x] Text", "- [18446744073709551616] Pane", "- [3 Button", "- [] Text", "- [+] Text",
      "- [++3] Text", "- [ 3] Text", "- [3 ] Text", "-[3] Button", "* [3] Button", "text - [3]", "[3] Button",
      "- 3] Button", "-  [3] Button", "- (3) Button",
  };
  for (const char* line : unlisted) EXPECT_EQ(kept(line), Roles{}) << line;
  EXPECT_EQ(kept(""), Roles{});
  EXPECT_EQ(kept("window \"Notes\"\n(no rows)\n"), Roles{});
  // Leading white space of any kind, leading zeros, the largest 64-bit index,
  // a carriage return after the bracket, and a bracket inside the label.
  EXPECT_EQ(kept("\t- [0042] Link"), Roles{"Link"});
  EXPECT_EQ(kept("\u3000- [5] Text"), Roles{"Text"});
  EXPECT_EQ(kept("- [18446744073709551615] Pane"), Roles{"Pane"});
  EXPECT_EQ(kept("- [0]\r\n- [5] Text \"a]b\"\r"), (Roles{"Window", "Text"}));
  EXPECT_EQ(kept("- [7]] Edit"), Roles{"Edit"});
}

TEST(KeepElementsListedInTree, WithoutAQueryTheRowsStayAsTheyAre) {
  const std::vector<Json> rows = Json::parse(R"([{"role": "Text"}, {"element_index": 3}, 7])").get<std::vector<Json>>();
  EXPECT_EQ(keep_elements_listed_in_tree(rows, false, ""), rows);
  EXPECT_EQ(keep_elements_listed_in_tree(rows, false, "- [9] Button"), rows);
}

}  // namespace
}  // namespace zor::driver::core::steps
