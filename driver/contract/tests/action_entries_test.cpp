// The pointer, window, clipboard, keyboard, verify_state and
// parse_visual_regions entries of the contract document.
#include <gtest/gtest.h>

#include "driver/contract/catalog.h"
#include "driver/contract/tests/schema_check.h"

namespace zor::driver::contract {
namespace {

using testing::entry;

std::size_t code_points(std::string_view utf8) {
  std::size_t n = 0;
  for (unsigned char c : utf8) {
    n += (c & 0xC0) != 0x80;
  }
  return n;
}

std::vector<std::string> keys(const Json& object) {
  std::vector<std::string> out;
  for (auto it = object.begin(); it != object.end(); ++it) {
    out.push_back(it.key());
  }
  return out;
}

// Whether `key` appears as an object member anywhere in `value` (property
// names included).
bool has_key_anywhere(const Json& value, std::string_view key) {
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (it.key() == key || has_key_anywhere(it.value(), key)) {
        return true;
      }
    }
  } else if (value.is_array()) {
    for (const auto& element : value) {
      if (has_key_anywhere(element, key)) {
        return true;
      }
    }
  }
  return false;
}

struct EntryCase {
  const char* name;
  std::vector<std::string> capability_ids;
  bool read_only, destructive, idempotent, open_world, portable_subset;
  std::size_t description_chars;
  std::size_t description_bytes;
  std::vector<std::string> required;
  bool action_result;
};

TEST(ContractEntries, FlagsCapabilitiesTextsAndRequiredLists) {
  const EntryCase cases[] = {
      {"move_cursor", {"agent_cursor.move", "input.pointer.move"}, false, false, true, false, true, 58, 58,
       {"x", "y"}, true},
      {"set_window_frame", {"window.frame.set"}, false, false, true, false, true, 162, 162,
       {"pid", "window_id", "x", "y", "width", "height"}, true},
      {"invoke_menu", {"menu.path.invoke", "accessibility.menu.native", "input.delivery_mode"}, false, true, false,
       true, true, 574, 580, {"pid", "window_id", "path"}, true},
      {"click",
       {"input.pointer.click", "input.pointer.click.left", "accessibility.element_tokens", "input.delivery_mode"},
       false, true, false, true, true, 88, 88, {"target", "delivery_mode"}, true},
      {"drag", {"input.pointer.drag"}, false, true, false, true, true, 66, 66, {"from_x", "from_y", "to_x", "to_y"},
       true},
      {"scroll", {"input.pointer.scroll", "accessibility.element_tokens", "input.delivery_mode"}, false, false, false,
       true, true, 61, 61, {"x", "y", "direction"}, true},
      {"clipboard_read", {"clipboard.read", "clipboard.types"}, true, false, false, false, false, 139, 139, {}, false},
      {"clipboard_write",
       {"clipboard.write", "clipboard.write.text", "clipboard.write.image", "clipboard.write.file_url",
        "clipboard.types"},
       false, true, true, false, false, 201, 201, {}, false},
      {"type_text", {"input.keyboard.type", "input.keyboard.type.terminal_safe", "accessibility.element_tokens"},
       false, true, false, true, true, 58, 58, {"text"}, true},
      {"press_key", {"input.keyboard.press", "accessibility.element_tokens"}, false, true, false, true, true, 78, 78,
       {"key"}, true},
      {"hotkey", {"input.keyboard.hotkey"}, false, true, false, true, true, 56, 56, {"keys"}, true},
      {"verify_state",
       {"state.verify", "state.verify.window", "state.verify.element", "state.observe.visual_evidence"}, true, false,
       false, false, true, 435, 435, {"pid", "window_id", "expect"}, false},
      {"parse_visual_regions", {"visual.regions.parse", "screen.capture.registry.read"}, true, false, true, false,
       false, 80, 80, {"capture_id"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolContractEntry& e = entry(c.name);
    EXPECT_EQ(e.capability_ids, c.capability_ids);
    EXPECT_EQ(e.read_only_hint, c.read_only);
    EXPECT_EQ(e.destructive_hint, c.destructive);
    EXPECT_EQ(e.idempotent_hint, c.idempotent);
    EXPECT_EQ(e.open_world_hint, c.open_world);
    EXPECT_EQ(e.portable_subset, c.portable_subset);
    EXPECT_EQ(code_points(e.description), c.description_chars);
    EXPECT_EQ(e.description.size(), c.description_bytes);
    EXPECT_EQ(e.input_schema["required"].get<std::vector<std::string>>(), c.required);
    EXPECT_EQ(e.input_schema["additionalProperties"], false);
    EXPECT_FALSE(has_key_anywhere(e.input_schema, "title"));
    ASSERT_TRUE(e.output_schema);
    ASSERT_NE(e.output_validator, nullptr);
    EXPECT_FALSE(has_key_anywhere(*e.output_schema, "description"));
    EXPECT_FALSE(has_key_anywhere(*e.output_schema, "title"));
    if (c.action_result) {
      EXPECT_EQ(*e.output_schema, action_result_output_schema());
      EXPECT_EQ((*e.output_schema)["additionalProperties"], false);
      EXPECT_TRUE(is_action_result_tool(c.name));
    } else {
      EXPECT_EQ((*e.output_schema)["additionalProperties"], true);
      EXPECT_FALSE(is_action_result_tool(c.name));
    }
  }
}

TEST(ContractEntries, InvokeMenuPublishedInputIsByteExact) {
  const Json& schema = entry("invoke_menu").input_schema;
  const std::string record = schema["description"].get<std::string>();
  EXPECT_EQ(code_points(record), 345u);
  EXPECT_EQ(record.size(), 347u);
  const Json expected = Json::parse(R"json({"type":"object","additionalProperties":false,"properties":{
    "pid":{"type":"integer","minimum":1,"description":"Process ID of the application that owns the menu."},
    "window_id":{"type":"integer","minimum":1,"description":"Window ID from list_windows whose menu is invoked."},
    "path":{"type":"array","minItems":1,"maxItems":16,"items":{"type":"string","minLength":1,"maxLength":200},
      "description":"Menu labels from the top-level menu to the item, e.g. `[\"File\", \"Save As...\"]`\n(1 to 16 labels)."},
    "delivery_mode":{"type":"string","enum":["background","foreground"],"description":"`background` (default) never takes the user's keyboard or pointer and refuses with\n`background_unavailable` when the item can only be reached by opening a menu. `foreground`\nis the explicit escalation that may activate the window and open menus. Linux honors it;\nmacOS and Windows accept it and keep their existing menu behavior."},
    "session":{"type":"string","description":"For multi-call work, prefer a short public session label and repeat it on every call that\naccepts it."}},
    "required":["pid","window_id","path"],
    "description":"Exact, immediate-child application menu path to resolve and invoke through\nthe operating system's accessibility API. Path labels are matched after\ntrimming surrounding whitespace and otherwise remain case-sensitive. On\nmacOS, three periods in a label also match the ellipsis character that\nnative menu titles use (`Save As...` finds `Save As\u2026`)."})json");
  EXPECT_EQ(compact(schema), compact(expected));
  EXPECT_NE(entry("invoke_menu").description.find("Save (\u2318S)"), std::string::npos);
  EXPECT_NE(entry("invoke_menu").description.find("app\u2019s scripting"), std::string::npos);
}

TEST(ContractEntries, PointerAndKeyboardProperties) {
  // The optional target is the published ActionTarget with the entry's text.
  const Json target = Json::parse(
      R"json({"type":"object","description":"Preferred per-call target: an exact window (`kind=\"window\"`, `pid`, `window_id`) or the\nprimary desktop (`kind=\"desktop\"`, `display_id=\"primary\"`).","required":["kind"],"properties":{"kind":{"type":"string","enum":["window","desktop"]},"pid":{"type":"integer","minimum":0},"window_id":{"type":"integer","minimum":0},"display_id":{"type":"string"}},"additionalProperties":true})json");
  const Json scope = Json::parse(
      R"json({"description":"Deprecated flat desktop target retained for wire compatibility.","type":"string","enum":["desktop"]})json");
  struct Case {
    const char* tool;
    std::vector<std::string> properties;
    std::vector<std::string> undescribed;
  };
  const Case cases[] = {
      {"move_cursor", {"x", "y", "target", "scope", "session"}, {}},
      {"set_window_frame", {"pid", "window_id", "x", "y", "width", "height", "session"}, {}},
      {"invoke_menu", {"pid", "window_id", "path", "delivery_mode", "session"}, {}},
      {"drag",
       {"from_x", "from_y", "to_x", "to_y", "target", "scope", "session", "duration_ms", "steps", "button", "modifier"},
       {"from_x", "from_y", "to_x", "to_y", "duration_ms", "steps", "button", "modifier"}},
      {"scroll", {"x", "y", "direction", "target", "scope", "session", "by", "amount", "delivery_mode"},
       {"x", "y", "direction", "by", "amount"}},
      {"type_text", {"text", "target", "scope", "session"}, {"text"}},
      {"press_key", {"key", "target", "scope", "session", "modifiers"}, {"key", "modifiers"}},
      {"hotkey", {"keys", "target", "scope", "session"}, {"keys"}},
      {"clipboard_read", {"include_text", "session"}, {}},
      {"clipboard_write", {"text", "image_path", "file_path", "session"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    const Json& properties = entry(c.tool).input_schema["properties"];
    EXPECT_EQ(keys(properties), c.properties);
    for (const auto& [name, property] : properties.items()) {
      const bool undescribed = std::find(c.undescribed.begin(), c.undescribed.end(), name) != c.undescribed.end();
      EXPECT_EQ(property.contains("description"), !undescribed) << name;
      EXPECT_EQ(property.contains("default"), std::string_view(c.tool) == "clipboard_read" && name == "include_text")
          << name;
    }
    if (properties.contains("target")) {
      EXPECT_EQ(compact(properties["target"]), compact(target));
      EXPECT_EQ(compact(properties["scope"]), compact(scope));
    }
  }
  EXPECT_EQ(compact(entry("hotkey").input_schema["properties"]["keys"]),
            R"({"type":"array","items":{"type":"string"},"minItems":2})");
  EXPECT_EQ(compact(entry("clipboard_read").input_schema),
            R"({"type":"object","additionalProperties":false,"properties":{"include_text":{"type":"boolean",)"
            R"("description":"Return plain-text clipboard content in addition to the available types.\nClipboard )"
            R"(content is privacy-sensitive and is never retained in telemetry.","default":false},"session":{"type":)"
            R"("string","description":"For multi-call work, prefer a short public session label and repeat it on )"
            R"(every call that\naccepts it."}},"required":[]})");
  EXPECT_EQ(compact(entry("set_window_frame").input_schema["properties"]["width"]),
            R"({"type":"number","minimum":1,"description":"New width, in the same units as list_windows bounds."})");
}

TEST(ContractEntries, ClipboardOutputSchemas) {
  EXPECT_EQ(compact(*entry("clipboard_write").output_schema),
            R"({"type":"object","properties":{"supported":{"type":"boolean"},"written_type":{"type":"string"},)"
            R"("types":{"type":"array","items":{"type":"string"}},"privacy_sensitive":{"type":"boolean"},)"
            R"("content_redacted_from_telemetry":{"type":"boolean"}},"required":["supported","written_type","types",)"
            R"("privacy_sensitive","content_redacted_from_telemetry"],"additionalProperties":true})");
  EXPECT_EQ(compact((*entry("clipboard_read").output_schema)["properties"]["text"]),
            R"({"anyOf":[{"type":"string"},{"type":"null"}]})");
}

TEST(ContractEntries, VerifyStatePublishedSchemas) {
  const ToolContractEntry& e = entry("verify_state");
  const Json expected_input = Json::parse(R"json({"type":"object","additionalProperties":false,"properties":{
    "pid":{"type":"integer","minimum":1,"description":"Exact process whose window may be observed."},
    "window_id":{"type":"integer","description":"Exact native window identifier."},
    "expect":{"type":"array","items":{"type":"object","additionalProperties":false,"properties":{
        "window":{"type":"object","additionalProperties":false,"properties":{
          "exists":{"type":"boolean"},
          "bounds":{"type":"object","additionalProperties":false,"properties":{"x":{"type":"number"},"y":{"type":"number"},
            "width":{"type":"number"},"height":{"type":"number"},"tolerance_px":{"type":"number","minimum":0,"maximum":100}},
            "required":["x","y","width","height"]}},"required":[]},
        "element":{"type":"object","additionalProperties":false,"properties":{
          "selector":{"type":"object","additionalProperties":false,"properties":{"role":{"type":"string","minLength":1},
            "label_contains":{"type":"string","minLength":1}},"required":[]},
          "exists":{"type":"boolean","description":"Assert that at least one trusted element matches the selector.\n\nElement walks are not yet exhaustive on every platform, so absence\ncannot be proven. `false` is rejected instead of returning an\nindefinitely-unknown predicate."},
          "value_equals":{"type":"string"},"enabled":{"type":"boolean"},"selected":{"type":"boolean"}},
          "required":["selector"]}},"required":[]},
      "description":"One to eight predicates, combined with logical AND.","minItems":1,"maxItems":8},
    "session":{"type":"string","description":"For multi-call work, prefer a short public session label and repeat it on every call that\naccepts it. This field never selects capture modality or authorization."},
    "timeout_ms":{"type":"integer","minimum":0,"maximum":10000,"default":5000,"description":"Bounded wait. Zero performs one sample."},
    "stable_samples":{"type":"integer","minimum":1,"maximum":5,"default":2,"description":"Consecutive satisfied samples required before returning success."},
    "include_screenshot":{"type":"boolean","description":"Return the final window screenshot as image content for a multimodal\ncaller. The driver does not interpret that image."}},
    "required":["pid","window_id","expect"]})json");
  EXPECT_EQ(compact(e.input_schema), compact(expected_input));
  const Json expected_output = Json::parse(R"json({"type":"object","properties":{
    "status":{"type":"string","enum":["satisfied","unsatisfied","unknown"]},"stable":{"type":"boolean"},
    "elapsed_ms":{"type":"integer","minimum":0},"samples":{"type":"integer","minimum":0},
    "predicates":{"type":"array","items":{"type":"object","properties":{"index":{"type":"integer","minimum":0},
      "status":{"type":"string","enum":["satisfied","unsatisfied","unknown"]},
      "unknown_reason":{"anyOf":[{"type":"string","enum":["invalid_predicate","unsupported_predicate","untrusted_source",
        "multi_match","target_missing","observation_unavailable","stability_unproven"]},{"type":"null"}]},
      "observed_json":{"anyOf":[{"type":"string"},{"type":"null"}]}},
      "required":["index","status","unknown_reason","observed_json"]}}},
    "required":["status","stable","elapsed_ms","samples","predicates"],"additionalProperties":true})json");
  EXPECT_EQ(compact(*e.output_schema), compact(expected_output));

  const auto check = validate_tool_structured_output(
      "verify_state", Json::parse(R"({"status": "unknown", "stable": false, "elapsed_ms": 5003, "samples": 4,
        "predicates": [{"index": 0, "status": "unknown", "unknown_reason": "stability_unproven",
        "observed_json": null}]})"));
  EXPECT_EQ(check.outcome, StructuredOutputCheck::Outcome::valid);
  const auto bad = validate_tool_structured_output("verify_state", Json::parse(R"({"status":"unknown"})"));
  EXPECT_EQ(bad.outcome, StructuredOutputCheck::Outcome::invalid);
  EXPECT_EQ(bad.text, "missing field `stable`");
}

TEST(ContractEntries, ParseVisualRegionsPublishedSchemas) {
  const ToolContractEntry& e = entry("parse_visual_regions");
  EXPECT_EQ(code_points(e.input_schema["description"].get<std::string>()), 209u);
  const Json expected_input = Json::parse(R"json({"type":"object","additionalProperties":false,"properties":{
    "capture_id":{"type":"string","description":"`capture_id` of a screenshot returned by get_window_state or get_desktop_state.","minLength":1},
    "options":{"type":"object","additionalProperties":false,"properties":{
      "kinds":{"type":"array","minItems":1,"maxItems":2,"items":{"type":"string","enum":["text","icon"]},"description":"Region kinds to return (`text`, `icon`). Omit for all kinds."},
      "min_confidence":{"type":"number","minimum":0,"maximum":1,"description":"Drop regions below this confidence (0 to 1)."},
      "max_regions":{"type":"integer","minimum":1,"description":"Return at most this many regions."}},
      "description":"Optional, model-neutral controls for one bounded parse.","default":{},"required":[]}},
    "required":["capture_id"],
    "description":"Parse one immutable screenshot capture. Pass the `capture_id` returned by\n`get_window_state` or `get_desktop_state`; the Driver capture registry\nresolves it to the exact pixels and action-coordinate transform."})json");
  EXPECT_EQ(compact(e.input_schema), compact(expected_input));
  EXPECT_FALSE(has_key_anywhere(e.input_schema["properties"]["capture_id"], "minItems"));

  const Json& output = *e.output_schema;
  EXPECT_EQ(keys(output), (std::vector<std::string>{"type", "properties", "required", "additionalProperties"}));
  EXPECT_EQ(keys(output["properties"]), (std::vector<std::string>{"schema", "capture", "parser", "regions",
                                                                  "warnings", "timing", "request_id"}));
  EXPECT_EQ(compact(output["properties"]["schema"]), R"({"const":"zor.visual_regions_v1"})");
  EXPECT_EQ(compact(output["properties"]["warnings"]),
            R"({"type":"array","items":{"type":"object","properties":{"code":{"type":"string"},"message":)"
            R"({"type":"string"},"detail":{"type":["string","null"]}},"required":["code","message"]}})");
  EXPECT_EQ(compact(output["properties"]["request_id"]), R"({"type":["string","null"]})");
  EXPECT_EQ(compact(output["required"]), R"(["schema","capture","parser","regions","timing"])");
  EXPECT_EQ(compact(output["properties"]["capture"]["properties"]["action_coordinate_space"]),
            R"({"oneOf":[{"type":"object","properties":{"kind":{"type":"string","const":"screenshot_pixels"}},)"
            R"("required":["kind"]},{"type":"object","properties":{"m11":{"type":"number"},"m12":{"type":"number"},)"
            R"("m21":{"type":"number"},"m22":{"type":"number"},"tx":{"type":"number"},"ty":{"type":"number"},)"
            R"("kind":{"type":"string","const":"affine"}},"required":["kind","m11","m12","m21","m22","tx","ty"]}]})");

  // As clients are shown it, the capture source's window id also takes digits.
  const auto published = tool_output_schema("parse_visual_regions");
  ASSERT_TRUE(published);
  EXPECT_EQ(compact((*published)["anyOf"][0]["properties"]["capture"]["properties"]["source"]["oneOf"][0]
                               ["properties"]["window_id"]),
            R"({"type":["integer","string"],"minimum":0,"pattern":"^[0-9]+$"})");
}

}  // namespace
}  // namespace zor::driver::contract
