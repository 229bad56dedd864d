#include "driver/platform-windows/tools/window_state/element_rows.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace zor::driver::platform_windows::tools::window_state {
namespace {

using contract::windows::WindowObservation;
using uia::ElementBounds;
using uia::UiaElementRecord;

UiaElementRecord indexed(std::size_t index) {
  UiaElementRecord row;
  row.element_index = index;
  row.role = "Button";
  row.depth = 2;
  return row;
}

UiaElementRecord unindexed() {
  UiaElementRecord row;
  row.role = "Text";
  row.depth = 3;
  return row;
}

ElementBounds edges(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom) {
  return ElementBounds{left, top, right, bottom, 0, 0};
}

// A row with every field: every key, in the published order.
TEST(WindowElementJsonRows, EveryKeyInOrder) {
  UiaElementRecord row = indexed(11);
  row.parent_index = 4;
  row.actions = {"invoke", "expand"};
  row.name = "OK";
  row.value = "v";
  row.automation_id = "ok";
  row.help_text = "help";
  row.bounds = edges(10, 20, 110, 60);
  row.in_web_content = true;
  row.enabled = false;
  row.selected = true;
  row.is_password = false;
  const std::vector<UiaElementRecord> rows{row};
  const auto got = window_element_json_rows(rows, 42);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].dump(),
            R"({"element_index":11,"role":"Button","depth":2,"element_token":"s0000002a:11","in_web_content":true,)"
            R"("label":"OK","value":"v","enabled":false,"selected":true,"is_password":false,)"
            R"("actions":["invoke","expand"],"parent_index":4,"frame":{"x":10,"y":20,"w":100,"h":40}})");
}

// The label and value rules, the frame's clamping and the conditional keys,
// one row per case.
TEST(WindowElementJsonRows, ConditionalKeys) {
  struct Case {
    const char* what;
    UiaElementRecord row;
    std::optional<std::uint32_t> snapshot;
    const char* json;
  };
  std::vector<Case> cases;
  {
    UiaElementRecord r = indexed(0);
    r.name = "";
    r.value = "typed";
    cases.push_back({"a present empty name is the label; the value is still written", r, std::nullopt,
                     R"({"element_index":0,"role":"Button","depth":2,"label":"","value":"typed"})"});
  }
  {
    UiaElementRecord r = indexed(0);
    r.value = "";
    r.automation_id = "id";
    cases.push_back({"an empty value: label \"\", no value key", r, std::nullopt,
                     R"({"element_index":0,"role":"Button","depth":2,"label":""})"});
  }
  {
    UiaElementRecord r = indexed(0);
    r.automation_id = "id";
    r.help_text = "help";
    cases.push_back({"the automation id before the help text", r, std::nullopt,
                     R"({"element_index":0,"role":"Button","depth":2,"label":"id"})"});
  }
  {
    UiaElementRecord r = indexed(0);
    r.help_text = "help";
    cases.push_back({"the help text last", r, std::nullopt,
                     R"({"element_index":0,"role":"Button","depth":2,"label":"help"})"});
  }
  {
    UiaElementRecord r = indexed(3);
    r.in_web_content = false;
    r.actions = {};
    cases.push_back({"no texts, no actions, not in web content, no snapshot: the three keys alone", r, std::nullopt,
                     R"({"element_index":3,"role":"Button","depth":2})"});
  }
  {
    UiaElementRecord r = indexed(7);
    cases.push_back({"the first snapshot's token", r, 1u,
                     R"({"element_index":7,"role":"Button","depth":2,"element_token":"s00000001:7"})"});
  }
  {
    UiaElementRecord r = indexed(0);
    r.bounds = edges(-50, -20, -60, 10);
    cases.push_back({"right < left: w 0; negative left and top stay negative", r, std::nullopt,
                     R"({"element_index":0,"role":"Button","depth":2,"frame":{"x":-50,"y":-20,"w":0,"h":30}})"});
  }
  {
    UiaElementRecord r = indexed(0);
    constexpr auto lo = std::numeric_limits<std::int32_t>::min();
    constexpr auto hi = std::numeric_limits<std::int32_t>::max();
    r.bounds = edges(lo, lo, hi, lo);
    cases.push_back({"extreme edges do not overflow", r, std::nullopt,
                     R"({"element_index":0,"role":"Button","depth":2,)"
                     R"("frame":{"x":-2147483648,"y":-2147483648,"w":4294967295,"h":0}})"});
  }
  for (const Case& c : cases) {
    const std::vector<UiaElementRecord> rows{c.row};
    const auto got = window_element_json_rows(rows, c.snapshot);
    ASSERT_EQ(got.size(), 1u) << c.what;
    EXPECT_EQ(got[0].dump(), c.json) << c.what;
  }
}

// Rows without an index are never elements; they are observations only
// when they carry a label or a non-empty value. Rows keep their order.
TEST(WindowRows, IndexedRowsAreElementsTheOthersObservations) {
  std::vector<UiaElementRecord> rows;
  rows.push_back(indexed(0));
  UiaElementRecord text = unindexed();
  text.name = "Status";
  text.bounds = edges(5, -6, 3, 10);
  text.parent_index = 0;
  text.in_web_content = true;
  rows.push_back(text);
  rows.push_back(unindexed());  // nothing to show
  UiaElementRecord empty_value = unindexed();
  empty_value.value = "";
  rows.push_back(empty_value);
  rows.push_back(indexed(1));
  UiaElementRecord named_empty = unindexed();
  named_empty.name = "";
  named_empty.value = "42";
  rows.push_back(named_empty);
  UiaElementRecord help_only = unindexed();
  help_only.help_text = "tip";
  help_only.in_web_content = false;
  rows.push_back(help_only);

  const auto elements = window_element_json_rows(rows, 5);
  ASSERT_EQ(elements.size(), 2u);
  EXPECT_EQ(elements[0]["element_token"], "s00000005:0");
  EXPECT_EQ(elements[1]["element_token"], "s00000005:1");

  const std::vector<WindowObservation> observations = window_observation_rows(rows);
  std::vector<Json> got;
  for (const auto& o : observations) got.push_back(contract::windows::to_json(o));
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(observations[0].label, "Status");
  EXPECT_EQ(observations[0].value, std::nullopt);
  ASSERT_TRUE(observations[0].frame.has_value());
  EXPECT_EQ(observations[0].frame->x, 5);
  EXPECT_EQ(observations[0].frame->y, -6);
  EXPECT_EQ(observations[0].frame->w, 0);
  EXPECT_EQ(observations[0].frame->h, 16);
  EXPECT_EQ(observations[0].parent_index, 0u);
  EXPECT_EQ(observations[0].in_web_content, true);
  EXPECT_EQ(observations[0].depth, 3u);
  EXPECT_EQ(observations[1].label, "");  // an empty value is a label, not a value
  EXPECT_EQ(observations[1].value, std::nullopt);
  EXPECT_EQ(observations[2].label, "");
  EXPECT_EQ(observations[2].value, "42");
  EXPECT_EQ(observations[3].label, "tip");
  EXPECT_EQ(observations[3].in_web_content, std::nullopt);
  EXPECT_EQ(observations[3].frame.has_value(), false);
}

}  // namespace
}  // namespace zor::driver::platform_windows::tools::window_state
