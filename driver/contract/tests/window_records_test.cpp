#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "driver/contract/tests/schema_check.h"
#include "driver/contract/windows/listing.h"
#include "driver/contract/windows/rows.h"
#include "driver/contract/windows/window_state.h"

namespace zor::driver::contract::windows {
namespace {

using testing::verdict_text;

template <class F>
std::string read_text(F reader, const std::string& json) {
  auto read = reader(Json::parse(json));
  return read ? std::string("ok") : read.error();
}

TEST(WindowRows, ElementTable) {
  const std::pair<std::string, const char*> cases[] = {
      {R"({"element_index":3,"role":"button","depth":2})", "ok"},
      {R"([3,"button",2])", "ok"},
      {R"([3,"button",2,"s0000002a:3",null,"v"])", "ok"},  // ends after the required fields
      {R"({"element_index":3,"role":"button"})", "missing field `depth`"},
      {R"({"element_index":3})", "missing field `role`"},
      {R"({})", "missing field `element_index`"},
      {R"([3,"button"])", "invalid length 2, expected struct WindowElement with 18 elements"},
      {R"([3,"b",2,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null])",
       "invalid length 19, expected fewer elements in array"},
      {R"({"element_index":3,"role":"b","depth":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"element_index":3,"role":"b","depth":2.0})", "invalid type: floating point `2.0`, expected u32"},
      {R"({"element_index":-1,"role":"b","depth":2})", "invalid value: integer `-1`, expected u64"},
      {R"({"element_index":"3","role":"b","depth":2})", "invalid type: string \"3\", expected u64"},
      {R"({"depth":"2"})", "invalid type: string \"2\", expected u32"},  // a wrong type before missing fields
      {R"({"element_index":3,"role":"b","depth":2,"frame":{"x":0,"y":0,"width":5,"height":5}})",
       "missing field `w`"},
      {R"({"element_index":3,"role":"b","depth":2,"frame":{"x":0,"y":0,"w":-5,"h":1e300}})", "ok"},
      {R"({"element_index":3,"role":"b","depth":2,"frame":null,"label":null,"parent_index":99})", "ok"},
      {R"({"element_index":3,"role":"b","depth":2,"frame":[0,0,1]})",
       "invalid length 3, expected struct ElementFrame with 4 elements"},
      {R"({"element_index":3,"role":"b","depth":2,"screenshot_frame":"anything","x":[]})", "ok"},
      {R"({"element_index":3,"role":"b","depth":2,"actions":["press",1]})",
       "invalid type: integer `1`, expected a string"},
      {R"({"element_index":3,"role":"b","depth":2,"actions":"press"})",
       "invalid type: string \"press\", expected a sequence"},
      {R"({"element_index":3,"role":"b","depth":2,"is_password":"no"})", "invalid type: string \"no\", expected a boolean"},
      {R"("button")", "invalid type: string \"button\", expected struct WindowElement"},
      // Custom actions: null, a list of objects or two-string arrays.
      {R"({"element_index":3,"role":"b","depth":2,"custom_actions":null})", "ok"},
      {R"({"element_index":3,"role":"b","depth":2,"custom_actions":[]})", "ok"},
      {R"({"element_index":3,"role":"b","depth":2,"custom_actions":[["Open","AXOpen"],{"name":"n","raw":"r","x":1}]})",
       "ok"},
      {R"({"element_index":3,"role":"b","depth":2,"custom_actions":[["Open"]]})",
       "invalid length 1, expected struct ElementCustomAction with 2 elements"},
      {R"({"element_index":3,"role":"b","depth":2,"custom_actions":[["a","b","c"]]})",
       "invalid length 3, expected fewer elements in array"},
      {R"({"element_index":3,"role":"b","depth":2,"custom_actions":[["a",1]]})",
       "invalid type: integer `1`, expected a string"},
      {R"({"element_index":3,"role":"b","depth":2,"custom_actions":[{"name":"a"}]})", "missing field `raw`"},
      {R"({"element_index":3,"role":"b","depth":2,"custom_actions":{}})", "invalid type: map, expected a sequence"},
      {R"({"element_index":3,"role":"b","depth":2,"custom_actions":[5]})",
       "invalid type: integer `5`, expected struct ElementCustomAction"},
  };
  for (const auto& [json, want] : cases) {
    EXPECT_EQ(read_text(deserialize_window_element, json), want) << json;
  }
}

TEST(WindowRows, ValuesAsRead) {
  const auto object = deserialize_window_element(Json::parse(
      R"({"element_index":3,"role":"slider","depth":2,"min":0,"max":100,"label":null,)"
      R"("custom_actions":[["Open","AXOpen"]]})"));
  ASSERT_TRUE(object);
  EXPECT_EQ(object->min, 0.0);
  EXPECT_EQ(object->max, 100.0);
  EXPECT_FALSE(object->label);
  const auto pair = deserialize_window_element(
      Json::parse(R"({"element_index":3,"role":"slider","depth":2,"custom_actions":[{"name":"Open","raw":"AXOpen"}]})"));
  ASSERT_TRUE(pair);
  EXPECT_EQ(compact(to_json(object->custom_actions->at(0))), compact(to_json(pair->custom_actions->at(0))));
  EXPECT_EQ(compact(to_json(*object)),
            R"({"element_index":3,"role":"slider","depth":2,"custom_actions":[{"name":"Open","raw":"AXOpen"}],)"
            R"("min":0.0,"max":100.0})");

  const auto elements = deserialize_window_elements(Json::parse("[]"));
  ASSERT_TRUE(elements);
  EXPECT_TRUE(elements->has_value() && (*elements)->empty());  // an empty list is a list
  EXPECT_FALSE(*deserialize_window_elements(Json(nullptr)));
  EXPECT_EQ(deserialize_window_elements(Json::object()).error(), "invalid type: map, expected a sequence");
  EXPECT_FALSE(*deserialize_element_frame(Json(nullptr)));
  EXPECT_FALSE(*deserialize_element_custom_actions(Json(nullptr)));
  EXPECT_EQ(deserialize_window_bounds(Json(nullptr)).error(), "invalid type: null, expected struct WindowBounds");
}

TEST(WindowRows, ObservationAndBoundsTable) {
  const std::pair<const char*, const char*> observations[] = {
      {R"({"role":"text","depth":1,"element_index":4,"element_token":"s00000001:4"})", "ok"},
      {R"({"depth":1})", "missing field `role`"},
      {R"(["text"])", "invalid length 1, expected struct WindowObservation with 7 elements"},
      {R"(["text",1])", "ok"},
      {R"(["text",1,null,null,null,null,null,null])", "invalid length 8, expected fewer elements in array"},
      {R"(null)", "invalid type: null, expected struct WindowObservation"},
  };
  for (const auto& [json, want] : observations) {
    EXPECT_EQ(read_text(deserialize_window_observation, json), want) << json;
  }
  const std::pair<const char*, const char*> bounds[] = {
      {R"({"x":0,"y":0,"width":800,"height":600.5})", "ok"},
      {R"({"x":0,"y":0,"w":800,"h":600})", "missing field `width`"},
      {R"([0,0,800])", "invalid length 3, expected struct WindowBounds with 4 elements"},
      {R"([0,0,800,600,1])", "invalid length 5, expected fewer elements in array"},
      {R"({"x":"0"})", "invalid type: string \"0\", expected f64"},
  };
  for (const auto& [json, want] : bounds) {
    EXPECT_EQ(read_text(deserialize_window_bounds, json), want) << json;
  }
}

std::string state(const char* tail) { return std::string(R"({"pid":1,"window_id":2)") + tail + "}"; }

TEST(WindowStateOutput, ValidatorTable) {
  constexpr const char* kPair = "screenshot dimensions must be a positive width/height pair";
  constexpr const char* kScale = "screenshot_scale must be finite and positive";
  constexpr const char* kMatch = "returned_element_count does not match elements";
  constexpr const char* kExceeds = "returned_element_count exceeds total_element_count";
  const std::string row = R"({"element_index":1,"role":"button","depth":0})";
  const std::string rows3 = "[" + row + "," + row + "," + row + "]";
  const std::pair<std::string, const char*> cases[] = {
      {state(""), "ok"},
      {R"({"window_id":2})", "missing field `pid`"},
      {R"({})", "missing field `pid`"},
      {R"({"pid":1})", "missing field `window_id`"},
      {R"({"app_name":5})", "invalid type: integer `5`, expected a string"},
      {R"({"window_id":"123","pid":1})", "invalid type: string \"123\", expected u64"},
      {R"({"pid":4294967296,"window_id":2})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"pid":12.0,"window_id":2})", "invalid type: floating point `12.0`, expected u32"},
      {R"({"pid":-1,"window_id":2})", "invalid value: integer `-1`, expected u32"},
      {R"({"pid":null,"window_id":2})", "invalid type: null, expected u32"},
      {state(R"(,"capture_id":5,"_note":{"a":1},"ui_tree_revision":-1,"invalidated_snapshot_ids":"x")"), "ok"},
      {state(R"(,"elements":null,"returned_element_count":4)"), "ok"},
      {state(R"(,"screenshot_width":800)"), kPair},
      {state(R"(,"screenshot_height":600)"), kPair},
      {state(R"(,"screenshot_width":0,"screenshot_height":0)"), kPair},
      {state(R"(,"screenshot_width":800,"screenshot_height":0)"), kPair},
      {state(R"(,"screenshot_width":800,"screenshot_height":600)"), "ok"},
      {state(R"(,"screenshot_width":4294967296,"screenshot_height":600)"),
       "invalid value: integer `4294967296`, expected u32"},
      {state(R"(,"screenshot_scale":0)"), kScale},
      {state(R"(,"screenshot_scale":-0.0)"), kScale},
      {state(R"(,"screenshot_scale":-1)"), kScale},
      {state(R"(,"screenshot_scale":2)"), "ok"},
      {state(R"(,"screenshot_scale":5e-324)"), "ok"},
      {state(R"(,"screenshot_scale":"2")"), "invalid type: string \"2\", expected f64"},
      {state((R"(,"elements":)" + rows3 + R"(,"returned_element_count":2)").c_str()), kMatch},
      {state((R"(,"elements":)" + rows3 + R"(,"total_element_count":1)").c_str()), "ok"},
      {state(R"(,"returned_element_count":5,"total_element_count":3)"), kExceeds},
      {state((R"(,"elements":[)" + row + "," + row + R"(],"returned_element_count":5,"total_element_count":3)").c_str()),
       kMatch},
      {state(R"(,"screenshot_width":800,"returned_element_count":5,"total_element_count":3)"), kPair},
      {state(R"(,"elements":[],"returned_element_count":0,"total_element_count":0)"), "ok"},
      {state(R"(,"elements":{})"), "invalid type: map, expected a sequence"},
      {state(R"(,"elements":["x"])"), "invalid type: string \"x\", expected struct WindowElement"},
      {state(R"(,"observations":[])"), "ok"},
      {state(R"(,"observations":[{"depth":0}])"), "missing field `role`"},
      {state(R"(,"window_bounds":null)"), "ok"},
      {state(R"(,"window_bounds":{"x":0,"y":0,"w":1,"h":1})"), "missing field `width`"},
      {state(R"(,"since_status":"anything","tree_format":"neither")"), "ok"},
      {R"([1,2])", "ok"},
      {R"([1])", "invalid length 1, expected struct WindowStateOutput with 30 elements"},
      {R"([])", "invalid length 0, expected struct WindowStateOutput with 30 elements"},
      {R"([1,2,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,)"
       R"(null,null,null,null,null,null,null,null,null,null,null])",
       "invalid length 31, expected fewer elements in array"},
      {R"("window")", "invalid type: string \"window\", expected struct WindowStateOutput"},
  };
  for (const auto& [json, want] : cases) {
    EXPECT_EQ(verdict_text(validate_get_window_state_output, json), want) << json;
  }
}

TEST(WindowStateOutput, ScaleMustBeFinite) {
  // Not expressible in JSON text; a producer's typed record can hold them.
  WindowStateOutput output;
  for (double scale : {std::numeric_limits<double>::infinity(), std::nan("")}) {
    output.screenshot_scale = scale;
    EXPECT_EQ(check_window_state_output(output).error(), "screenshot_scale must be finite and positive");
  }
  output.screenshot_scale = std::numeric_limits<double>::denorm_min();
  EXPECT_TRUE(check_window_state_output(output));
}

std::string window_row(const char* tail) {
  return std::string(R"({"window_id":5,"pid":12,"app_name":"Notepad","title":"Untitled",)"
                     R"("bounds":{"x":0,"y":0,"width":800,"height":600},"is_on_screen":true,"z_index":3)") +
         tail + "}";
}

TEST(WindowList, ValidatorTable) {
  const auto windows = [](const std::string& row) { return R"({"windows":[)" + row + "]}"; };
  const std::pair<std::string, const char*> cases[] = {
      {R"({"windows":[]})", "ok"},
      {R"({"windows":[],"current_space_id":null})", "ok"},
      {R"({"windows":[],"current_space_id":-1})", "invalid value: integer `-1`, expected u64"},
      {windows(window_row("")), "ok"},
      {windows(R"({"window_id":5,"app_name":"a","title":"t","bounds":[0,0,1,1],"is_on_screen":true,"z_index":3})"),
       "missing field `pid`"},
      {windows(window_row(R"(,"pid":null,"z_index":null)")), "ok"},
      {windows(R"({"window_id":5,"pid":1,"app_name":"a","title":"t","bounds":[0,0,1,1],"is_on_screen":true})"),
       "missing field `z_index`"},
      {windows(R"({"is_on_screen":true,"app_name":"a","window_id":5,"bounds":[0,0,1,1],"z_index":3})"),
       "missing field `pid`"},
      // The schema clients are shown admits a string of digits; producers write integers.
      {windows(window_row(R"(,"window_id":"123")")), "invalid type: string \"123\", expected u64"},
      {windows(window_row(R"(,"window_id":12.0)")), "invalid type: floating point `12.0`, expected u64"},
      {windows(window_row(R"(,"bounds":{"x":1,"y":2,"width":3,"height":4})")), "ok"},
      {windows(window_row(R"(,"bounds":{"x":1,"y":2,"width":3})")), "missing field `height`"},
      {windows(window_row(R"(,"visible":true)")), "ok"},
      {windows(window_row(R"(,"pid":4294967296)")), "invalid value: integer `4294967296`, expected u32"},
      {windows(window_row(R"(,"layer":2147483648)")), "invalid value: integer `2147483648`, expected i32"},
      {windows(window_row(R"(,"layer":-2147483648)")), "ok"},
      {windows(window_row(R"(,"z_index":-1)")), "ok"},
      {windows(window_row(R"(,"z_index":9223372036854775808)")),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {windows(window_row(R"(,"z_index":1.5)")), "invalid type: floating point `1.5`, expected i64"},
      {windows(window_row(R"(,"space_ids":[1,-1])")), "invalid value: integer `-1`, expected u64"},
      {windows(window_row(R"(,"space_ids":null,"minimized":null,"kind":"window_sharing_indicator")")), "ok"},
      {windows(window_row(R"(,"kind":5)")), "invalid type: integer `5`, expected a string"},
      {windows(R"([5,12,"a","t",[0,0,1,1],true,3])"), "ok"},
      {windows(R"([5,null,"a","t",[0,0,1,1],true])"), "invalid length 6, expected struct WindowInfo with 13 elements"},
      {windows(R"([5,1,"a","t",[0,0,1,1],true,3,null,null,null,null,null,null,null])"),
       "invalid length 14, expected fewer elements in array"},
      {windows("5"), "invalid type: integer `5`, expected struct WindowInfo"},
      {R"({"windows":{}})", "invalid type: map, expected a sequence"},
      {R"({"current_space_id":1})", "missing field `windows`"},
      {R"([])", "invalid length 0, expected struct ListWindowsOutput with 2 elements"},
      {R"([[]])", "ok"},
      {R"([[],7])", "ok"},
      {R"([[],null,1])", "invalid length 3, expected fewer elements in array"},
      {R"(5)", "invalid type: integer `5`, expected struct ListWindowsOutput"},
  };
  for (const auto& [json, want] : cases) {
    EXPECT_EQ(verdict_text(validate_list_windows_output, json), want) << json;
  }
}

TEST(AppList, ValidatorTable) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"apps":[]})", "ok"},
      {R"({})", "missing field `apps`"},
      {R"({"apps":[{"pid":0,"name":"","running":false,"active":false}]})", "ok"},
      {R"({"apps":[{"pid":null,"name":"a","running":false,"active":false}]})", "invalid type: null, expected u32"},
      {R"({"apps":[{"pid":4294967296,"name":"a","running":false,"active":false}]})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"apps":[{"pid":1,"active":false}]})", "missing field `name`"},
      {R"({"apps":[{"pid":1,"name":"a","running":true,"active":false,"bundle_id":null}]})", "ok"},
      {R"({"apps":[{"pid":1,"name":"a","running":true,"active":false,"bundle_id":5}]})",
       "invalid type: integer `5`, expected a string"},
      {R"({"apps":[{"pid":1,"name":"a","running":true,"active":false,"app_name":7}]})", "ok"},
      {R"({"apps":[{"pid":1,"name":"a","running":"yes","active":false}]})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"apps":[[0,"a",false,true]]})", "ok"},
      {R"({"apps":[[0,"a",false]]})", "invalid length 3, expected struct AppInfo with 8 elements"},
      {R"({"apps":[[0,"a",false,true,null,null,null,null,null]]})",
       "invalid length 9, expected fewer elements in array"},
      {R"({"apps":["a"]})", "invalid type: string \"a\", expected struct AppInfo"},
      {R"({"apps":"a"})", "invalid type: string \"a\", expected a sequence"},
      {R"([])", "invalid length 0, expected struct ListAppsOutput with 1 element"},
      {R"([[]])", "ok"},
      {R"([[],1])", "invalid length 2, expected fewer elements in array"},
      {R"(true)", "invalid type: boolean `true`, expected struct ListAppsOutput"},
  };
  for (const auto& [json, want] : cases) {
    EXPECT_EQ(verdict_text(validate_list_apps_output, json), want) << json;
  }
}

TEST(WindowSchemas, RowsAsGenerated) {
  EXPECT_EQ(compact(window_element_json_schema()),
            R"({"type":"object","properties":{"element_index":{"type":"integer","minimum":0},"role":{"type":)"
            R"("string"},"depth":{"type":"integer","minimum":0},"element_token":{"type":["string","null"]},)"
            R"("label":{"type":["string","null"]},"value":{"type":["string","null"]},"value_description":)"
            R"({"type":["string","null"]},"enabled":{"type":["boolean","null"]},"selected":{"type":["boolean",)"
            R"("null"]},"is_password":{"type":["boolean","null"],"description":"Whether the element is a )"
            R"(password field. Windows reports it from UIA\n`IsPassword`: `false` only on `Edit` controls, absent )"
            R"(when unknown."},"in_web_content":{"type":["boolean","null"]},"actions":{"type":["array","null"],)"
            R"("items":{"type":"string"}},"custom_actions":{"type":["array","null"],"items":{"type":"object",)"
            R"("properties":{"name":{"type":"string"},"raw":{"type":"string"}},"required":["name","raw"]},)"
            R"("description":"macOS only: application-defined actions, with a readable name and the\nexact )"
            R"(action envelope accepted by `click`. Windows and Linux omit this."},"parent_index":{"type":)"
            R"(["integer","null"],"minimum":0},"frame":{"type":["object","null"],"properties":{"x":{"type":)"
            R"("number"},"y":{"type":"number"},"w":{"type":"number"},"h":{"type":"number"}},"required":["x","y",)"
            R"("w","h"]},"min":{"type":["number","null"]},"max":{"type":["number","null"]},"url":{"type":)"
            R"(["string","null"],"description":"macOS only: a link's navigation target, from `AXURL`. Windows )"
            R"(and\nLinux omit this."}},"required":["element_index","role","depth"]})");
  EXPECT_EQ(compact(window_observation_json_schema()),
            R"({"type":"object","properties":{"role":{"type":"string"},"depth":{"type":"integer","minimum":0},)"
            R"("label":{"type":["string","null"]},"value":{"type":["string","null"]},"frame":{"type":["object",)"
            R"("null"],"properties":{"x":{"type":"number"},"y":{"type":"number"},"w":{"type":"number"},"h":)"
            R"({"type":"number"}},"required":["x","y","w","h"]},"parent_index":{"type":["integer","null"],)"
            R"("minimum":0},"in_web_content":{"type":["boolean","null"]}},"required":["role","depth"],)"
            R"("description":"A readable native row with no action handle: static text, a label, a\nread-only )"
            R"(value. It comes from the same walk as `elements`, carries no\n`element_index` or `element_token`, )"
            R"(and no action tool accepts it.\n`parent_index` names the nearest addressable ancestor in )"
            R"(`elements`."})");
  EXPECT_EQ(compact(window_info_json_schema()["properties"]["kind"]["description"]),
            R"("What the window is when it is not an ordinary application window.\n`\"window_sharing_indicator\"` )"
            R"(marks the indicator macOS attaches to an\napp while something captures it: it is listed so callers )"
            R"(can see the\ncapture, but it is not one of the app's windows. Omitted for ordinary\nwindows.")");
}

}  // namespace
}  // namespace zor::driver::contract::windows
