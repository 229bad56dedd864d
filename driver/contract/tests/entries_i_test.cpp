// The session, listing, desktop and agent-cursor entries of the contract
// document: their values, their whole published schemas, and what those
// schemas accept.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "driver/contract/catalog.h"
#include "driver/contract/outputs/agent_cursor.h"
#include "driver/contract/outputs/desktop_state.h"
#include "driver/contract/outputs/screen.h"
#include "driver/contract/outputs/session.h"
#include "driver/contract/tests/schema_check.h"
#include "driver/contract/windows/listing.h"
#include "driver/contract/windows/window_state.h"

namespace zor::driver::contract {
namespace {

using testing::entry;
using testing::fits;
using testing::produced_result_fits;

// Expected schemas are written as readable JSON; member order counts.
void expect_schema(const Json& actual, std::string_view expected, std::string_view label) {
  EXPECT_EQ(compact(actual), compact(Json::parse(expected))) << label;
}

// The schema keywords among `names` found anywhere in `schema` (property names
// are not keywords).
std::string keywords_in(const Json& schema, std::initializer_list<std::string_view> names, bool property_map = false) {
  std::string found;
  if (schema.is_array()) {
    for (const auto& element : schema) {
      found += keywords_in(element, names);
    }
  } else if (schema.is_object()) {
    for (auto it = schema.begin(); it != schema.end(); ++it) {
      if (!property_map && std::find(names.begin(), names.end(), it.key()) != names.end()) {
        found += it.key() + " ";
      }
      found += keywords_in(it.value(), names, !property_map && (it.key() == "properties"));
    }
  }
  return found;
}

TEST(EntriesI, ValuesOfEveryEntry) {
  struct Want {
    const char* name;
    std::size_t description_size;
    std::vector<std::string> capability_ids;
    bool read_only, destructive, idempotent, portable_subset;
    OutputValidator validator;
  };
  const Want wants[] = {
      {"start_session", 605, {"session.lifecycle.start", "session.capture_scope"}, false, false, true, false,
       outputs::validate_start_session_output},
      {"get_session", 168, {"session.lifecycle.read"}, true, false, true, false, outputs::validate_get_session_output},
      {"list_sessions", 132, {"session.lifecycle.list"}, true, false, true, false,
       outputs::validate_list_sessions_output},
      {"end_session", 199, {"session.lifecycle.end"}, false, true, true, false, outputs::validate_end_session_output},
      {"list_apps", 51, {"app.list"}, true, false, true, true, windows::validate_list_apps_output},
      {"list_windows", 71, {"window.list"}, true, false, true, true, windows::validate_list_windows_output},
      {"get_window_state",
       85,
       {"accessibility.window_state", "accessibility.tree", "accessibility.tree.structured",
        "accessibility.tree.bounded", "accessibility.element_tokens", "screen.capture", "screen.capture.window"},
       true,
       false,
       false,
       true,
       windows::validate_get_window_state_output},
      {"get_desktop_state", 87, {"screen.capture", "screen.dimensions"}, true, false, false, true,
       outputs::validate_get_desktop_state_output},
      {"get_screen_size", 98, {"screen.dimensions"}, true, false, true, true, outputs::validate_get_screen_size_output},
      {"get_cursor_position", 63, {"screen.cursor.position"}, true, false, true, true,
       outputs::validate_get_cursor_position_output},
      {"set_agent_cursor_enabled", 49, {"agent_cursor.set_enabled"}, false, false, true, false,
       outputs::validate_set_agent_cursor_enabled_output},
      {"set_agent_cursor_motion", 89, {"agent_cursor.set_motion"}, false, false, true, false,
       outputs::validate_set_agent_cursor_motion_output},
      {"set_agent_cursor_theme", 55, {"agent_cursor.set_theme"}, false, false, true, false,
       outputs::validate_set_agent_cursor_theme_output},
      {"set_agent_cursor_badge", 63, {"agent_cursor.set_badge"}, false, false, true, false,
       outputs::validate_set_agent_cursor_badge_output},
      {"get_agent_cursor_state", 103, {"agent_cursor.state"}, true, false, true, false,
       outputs::validate_get_agent_cursor_state_output},
  };
  for (const auto& want : wants) {
    const auto& e = entry(want.name);
    EXPECT_EQ(e.description.size(), want.description_size) << want.name;
    EXPECT_EQ(e.capability_ids, want.capability_ids) << want.name;
    EXPECT_EQ(e.read_only_hint, want.read_only) << want.name;
    EXPECT_EQ(e.destructive_hint, want.destructive) << want.name;
    EXPECT_EQ(e.idempotent_hint, want.idempotent) << want.name;
    EXPECT_FALSE(e.open_world_hint) << want.name;
    EXPECT_EQ(e.portable_subset, want.portable_subset) << want.name;
    EXPECT_EQ(e.output_validator, want.validator) << want.name;
    EXPECT_FALSE(is_action_result_tool(want.name)) << want.name;
    ASSERT_TRUE(e.output_schema) << want.name;
    // No title, no "$schema" and no description survive in an output schema.
    EXPECT_EQ(keywords_in(*e.output_schema, {"title", "$schema", "description"}), "") << want.name;
    EXPECT_EQ(keywords_in(e.input_schema, {"title", "$schema"}), "") << want.name;
  }
  EXPECT_EQ(entry("get_session").description,
            "Read content-free lifecycle, cursor, recording, and idle status for one session visible to this "
            "authenticated transport. Omit `session` to inspect its implicit session.");
  EXPECT_EQ(entry("set_agent_cursor_theme").description, "Select an already-installed cursor theme for a session.");
  EXPECT_EQ(entry("list_windows").description,
            "Discover exact native windows and observable bounds and stacking order.");
}

TEST(EntriesI, DocumentOrderAndPropertyIndex) {
  std::vector<std::string> names;
  for (const auto& e : contract_catalog().tools) {
    names.push_back(e.name);
  }
  const auto at = [&names](const char* name) { return std::find(names.begin(), names.end(), name) - names.begin(); };
  EXPECT_LT(at("get_session"), at("get_window_state"));
  EXPECT_LT(at("list_apps"), at("list_sessions"));
  EXPECT_LT(at("list_sessions"), at("list_windows"));
  EXPECT_LT(at("set_agent_cursor_badge"), at("set_agent_cursor_enabled"));
  EXPECT_EQ(find_tool_contract_summary("start_session"),
            (std::vector<std::string>{"capture_scope", "cursor_badge", "cursor_motion", "cursor_theme", "session"}));
  EXPECT_EQ(find_tool_contract_summary("get_session"), std::vector<std::string>{"session"});
  EXPECT_EQ(find_tool_contract_summary("end_session"), std::vector<std::string>{"session"});
  EXPECT_EQ(find_tool_contract_summary("list_sessions"), (std::vector<std::string>{"cursor", "limit"}));
  EXPECT_EQ(find_tool_contract_summary("list_apps"), std::vector<std::string>{});
  EXPECT_EQ(find_tool_contract_summary("set_agent_cursor_motion")->size(), 13u);
}

// ---- Expected schemas, one schema at a time ----

const std::string kSessionText =
    R"("For multi-call work, prefer a short public session label and repeat it on every call that\naccepts it.")";

const std::string kMotionInputProperties = R"(
  "style": {"type": "string",
    "enum": ["signature_arc", "spring_settle", "magnetic", "comet_swoop", "adaptive", "classic"],
    "description": "Trajectory style. `signature_arc` (default) is one arc with a small follow-through;\n`spring_settle` lands with one soft bounce; `magnetic` is pulled into the target;\n`comet_swoop` is a wide arc with a short trail; `adaptive` picks a careful approach for\nsmall targets and a swoop for long moves; `classic` is the previous Dubins glide. When\nthe theme's reduced motion is on, every move is a short straight glide with no effects."},
  "timing": {"type": "string",
    "enum": ["native", "fitts", "fixed", "relaxed", "steady", "calm", "deliberate"],
    "description": "`steady` (default) keeps the style's timing but makes every move take at least 600 ms,\nwith a gentler ease; `relaxed` and `calm` do the same with a 450 or 750 ms floor.\n`native` uses the style's own timing; `fitts` scales the move time with distance and\ntarget size; `deliberate` is a slower Fitts curve (450..1300 ms); `fixed` uses\nglide_duration_ms (1430 ms when 0)."},
  "effects": {"type": "object", "additionalProperties": false,
    "properties": {
      "trail": {"type": "string", "enum": ["on", "off", "default"], "description": "Short fading trail behind the cursor."},
      "glow": {"type": "string", "enum": ["on", "off", "default"], "description": "Soft glow around the cursor that grows with speed."},
      "magnet": {"type": "string", "enum": ["on", "off", "default"], "description": "Target glow when the `magnetic` style locks on."},
      "ripple": {"type": "string", "enum": ["on", "off", "default"], "description": "Ring that expands from the hotspot on click."},
      "squish": {"type": "string", "enum": ["on", "off", "default"], "description": "Brief scale-down of the cursor on click."}},
    "description": "Turn effects on or off. Omit a field to keep it; `\"default\"` restores the style default.",
    "required": []},
  "start_handle": {"type": "number", "description": "Arc control-point offset from the start, as a fraction of the distance, for\n`signature_arc`, `spring_settle` and `comet_swoop`. Clamped to 0..1 (default 0.3)."},
  "end_handle": {"type": "number", "description": "Arc control-point offset from the end, as a fraction of the distance, for\n`signature_arc`, `spring_settle` and `comet_swoop`. Clamped to 0..1 (default 0.3)."},
  "arc_size": {"type": "number", "description": "Scales the arc of `signature_arc`, `spring_settle` and `comet_swoop`: 0.25 (default)\nkeeps the style's arc, 0 is a straight line, 0.5 doubles it. Clamped to 0..1."},
  "arc_flow": {"type": "number", "description": "Added to the arc asymmetry of `signature_arc`, `spring_settle` and `comet_swoop`:\npositive moves the apex toward the destination. Clamped to -1..1 (default 0)."},
  "spring": {"type": "number", "description": "Arrival spring damping for `classic`: 1 is critically damped, 0.3 is bouncy. Clamped\nto 0.3..1 (default 0.72)."},
  "glide_duration_ms": {"type": "number", "description": "Move duration in milliseconds for `fixed` timing (1430 ms when 0, the default). A\nnonzero value with `native` or the default `steady` timing also fixes the duration.\nClamped to 0..5000."},
  "dwell_after_click_ms": {"type": "number", "description": "Pause after a click animation, in milliseconds. Clamped to 0..5000 (default 80)."},
  "idle_hide_ms": {"type": "number", "description": "Hide the cursor after this many idle milliseconds; 0 never hides it. Clamped to\n0..60000 (default 15000)."},
  "turn_radius": {"type": "number", "description": "Minimum turning radius of the `classic` glide path, in points; smaller turns tighter.\nClamped to 1..1000 (default 80)."})";

const std::string kSummaryProperties = R"(
  "session": {"anyOf": [{"type": "string"}, {"type": "null"}]},
  "implicit": {"type": "boolean"},
  "state": {"type": "string", "enum": ["active", "ending"]},
  "client_kind": {"type": "string", "enum": ["cli", "direct", "mcp", "python_sdk", "typescript_sdk"]},
  "transport": {"type": "string", "enum": ["cli", "daemon", "mcp_stdio", "mcp_http"]},
  "cursor_visible": {"type": "boolean"},
  "recording_active": {"type": "boolean"},
  "idle_seconds": {"type": "integer", "minimum": 0},
  "expires_in_seconds": {"type": "integer", "minimum": 0})";
const std::string kSummaryRequired =
    R"(["session", "implicit", "state", "client_kind", "transport", "cursor_visible", "recording_active",
        "idle_seconds", "expires_in_seconds"])";

TEST(EntriesI, SessionSchemasWhole) {
  expect_schema(entry("start_session").input_schema, R"({"type": "object", "properties": {
    "session": {"type": "string", "description": "Optional stable public label for this run (e.g. \"research-run-1\").\nWhen omitted, the authenticated transport lease's implicit session is\ncreated or returned."},
    "capture_scope": {"type": "string", "enum": ["auto", "window", "desktop"], "description": "Deprecated compatibility policy. New callers select window or desktop\nmodality on each action instead of storing it on the session."},
    "cursor_theme": {"type": "object", "properties": {"theme_id": {"type": "string"},
        "reduced_motion": {"type": "string", "enum": ["auto", "on", "off"], "default": "auto"}},
      "required": ["theme_id"],
      "description": "Optional initial cursor theme. The host applies it before the cursor is\nfirst made visible, avoiding a flash of the default theme.",
      "additionalProperties": true},
    "cursor_motion": {"type": "object", "additionalProperties": false, "properties": {)" +
                    kMotionInputProperties + R"(},
      "description": "Optional initial cursor motion (style, timing, effects and tuning). The host applies it\nbefore the cursor is first made visible. A later `set_agent_cursor_motion` call wins;\nthis wins over the saved default (`cursor.motion.*` in the driver config) and the\nbuilt-in `signature_arc`. Reduced motion always wins.",
      "required": []},
    "cursor_badge": {"type": "object", "additionalProperties": false, "properties": {
        "show_session_label": {"type": "boolean", "description": "`false` hides the session label text beneath the cursor, including its initial and\nhover reveals. The cursor and its delivery and target chips still show. Omit to keep\nthe current value (`true` for a new session)."}},
      "description": "Optional initial cursor badge settings. The host applies them before the cursor is\nfirst made visible. Omitted fields keep the session's current value; a new session\nshows its label. A later `set_agent_cursor_badge` call wins.",
      "required": []}},
    "required": [], "additionalProperties": true})",
                "start_session input");

  expect_schema(*entry("start_session").output_schema, R"({"type": "object", "properties": {
    "session": {"type": "string"},
    "capture_scope": {"type": "string", "enum": ["auto", "window", "desktop"]},
    "effective_scope": {"type": "string", "enum": ["window", "desktop"]},
    "desktop_capture_authorized": {"type": "boolean"},
    "desktop_unlocked": {"type": "boolean"},
    "active": {"type": "boolean"},
    "revived": {"type": "boolean"},
    "cursor_motion": {"type": ["object", "null"], "additionalProperties": false, "properties": {
      "style": {"type": "string", "enum": ["signature_arc", "spring_settle", "magnetic", "comet_swoop", "adaptive", "classic"]},
      "timing": {"type": "string", "enum": ["native", "fitts", "fixed", "relaxed", "steady", "calm", "deliberate"]},
      "effects": {"type": ["object", "null"], "additionalProperties": false, "properties": {
        "trail": {"type": "string", "enum": ["on", "off", "default"]},
        "glow": {"type": "string", "enum": ["on", "off", "default"]},
        "magnet": {"type": "string", "enum": ["on", "off", "default"]},
        "ripple": {"type": "string", "enum": ["on", "off", "default"]},
        "squish": {"type": "string", "enum": ["on", "off", "default"]}}},
      "start_handle": {"type": ["number", "null"]}, "end_handle": {"type": ["number", "null"]},
      "arc_size": {"type": ["number", "null"]}, "arc_flow": {"type": ["number", "null"]},
      "spring": {"type": ["number", "null"]}, "glide_duration_ms": {"type": ["number", "null"]},
      "dwell_after_click_ms": {"type": ["number", "null"]}, "idle_hide_ms": {"type": ["number", "null"]},
      "turn_radius": {"type": ["number", "null"]}}},
    "cursor_badge": {"type": ["object", "null"], "additionalProperties": false, "properties": {
      "show_session_label": {"type": ["boolean", "null"]}}}},
    "required": ["session", "capture_scope", "effective_scope", "desktop_capture_authorized", "desktop_unlocked",
                 "active", "revived"],
    "additionalProperties": true})",
                "start_session output");

  expect_schema(entry("get_session").input_schema, R"({"type": "object", "properties": {
    "session": {"type": "string", "description": "Optional public label. When omitted, inspect the caller's attached\nimplicit session."}},
    "required": [], "additionalProperties": true})",
                "get_session input");
  expect_schema(*entry("get_session").output_schema,
                R"({"type": "object", "properties": {)" + kSummaryProperties + R"(}, "required": )" +
                    kSummaryRequired + R"(, "additionalProperties": true})",
                "get_session output");

  expect_schema(entry("list_sessions").input_schema, R"({"type": "object", "properties": {
    "limit": {"type": "integer", "minimum": 0, "description": "Maximum number of content-free summaries to return (default 50, max\n100). Ordinary agent transports are scoped to their own lease."},
    "cursor": {"type": "string", "description": "Opaque continuation cursor returned by a previous call."}},
    "required": [], "additionalProperties": true})",
                "list_sessions input");
  expect_schema(*entry("list_sessions").output_schema,
                R"({"type": "object", "properties": {
      "sessions": {"type": "array", "items": {"type": "object", "properties": {)" +
                    kSummaryProperties + R"(}, "required": )" + kSummaryRequired + R"(}},
      "next_cursor": {"anyOf": [{"type": "string"}, {"type": "null"}]}},
    "required": ["sessions", "next_cursor"], "additionalProperties": true})",
                "list_sessions output");

  expect_schema(entry("end_session").input_schema, R"({"type": "object", "properties": {
    "session": {"type": "string", "description": "Optional public label to end. When omitted, end the caller's attached\nimplicit session."}},
    "required": [], "additionalProperties": true})",
                "end_session input");
  expect_schema(*entry("end_session").output_schema, R"({"type": "object", "properties": {
    "session": {"type": "string"}, "active": {"const": false}},
    "required": ["session", "active"], "additionalProperties": true})",
                "end_session output");
}

const std::string kBounds = R"({"type": "object", "properties": {"x": {"type": "number"}, "y": {"type": "number"},
    "width": {"type": "number"}, "height": {"type": "number"}}, "required": ["x", "y", "width", "height"]})";
const std::string kFrame = R"({"type": ["object", "null"], "properties": {"x": {"type": "number"}, "y": {"type": "number"},
    "w": {"type": "number"}, "h": {"type": "number"}}, "required": ["x", "y", "w", "h"]})";

TEST(EntriesI, ListingSchemasWhole) {
  expect_schema(entry("list_apps").input_schema,
                R"({"type": "object", "additionalProperties": false, "properties": {}, "required": []})",
                "list_apps input");
  expect_schema(*entry("list_apps").output_schema, R"({"type": "object", "properties": {
    "apps": {"type": "array", "items": {"type": "object", "properties": {
      "pid": {"type": "integer", "minimum": 0}, "name": {"type": "string"},
      "running": {"type": "boolean"}, "active": {"type": "boolean"},
      "bundle_id": {"type": ["string", "null"]}, "launch_path": {"type": ["string", "null"]},
      "kind": {"type": ["string", "null"]}, "last_used": {"type": ["string", "null"]}},
      "required": ["pid", "name", "running", "active"]}}},
    "required": ["apps"], "additionalProperties": true})",
                "list_apps output");

  expect_schema(entry("list_windows").input_schema, R"({"type": "object", "additionalProperties": false,
    "properties": {"pid": {"type": "integer", "minimum": 1, "maximum": 4294967295},
                   "on_screen_only": {"type": "boolean"}},
    "required": []})",
                "list_windows input");
  expect_schema(*entry("list_windows").output_schema,
                R"({"type": "object", "properties": {
    "windows": {"type": "array", "items": {"type": "object", "properties": {
      "window_id": {"type": "integer", "minimum": 0},
      "pid": {"type": ["integer", "null"], "minimum": 0, "maximum": 4294967295},
      "app_name": {"type": "string"}, "title": {"type": "string"},
      "bounds": )" + kBounds + R"(,
      "is_on_screen": {"type": "boolean"},
      "z_index": {"type": ["integer", "null"]},
      "layer": {"type": ["integer", "null"], "format": "int32"},
      "minimized": {"type": ["boolean", "null"]},
      "current_space_id": {"type": ["integer", "null"], "minimum": 0},
      "on_current_space": {"type": ["boolean", "null"]},
      "space_ids": {"type": ["array", "null"], "items": {"type": "integer", "minimum": 0}},
      "kind": {"type": ["string", "null"]}},
      "required": ["window_id", "pid", "app_name", "title", "bounds", "is_on_screen", "z_index"]}},
    "current_space_id": {"type": ["integer", "null"], "minimum": 0}},
    "required": ["windows"], "additionalProperties": true})",
                "list_windows output");

  expect_schema(entry("get_window_state").input_schema, R"({"type": "object", "additionalProperties": false,
    "properties": {
      "pid": {"type": "integer", "minimum": 1, "maximum": 4294967295},
      "window_id": {"type": "integer", "minimum": 1},
      "session": {"type": "string"}, "query": {"type": "string"},
      "include_accessibility_tree": {"type": "boolean"}, "include_screenshot": {"type": "boolean"},
      "screenshot_out_file": {"type": "string"},
      "max_elements": {"type": "integer", "minimum": 1}, "max_depth": {"type": "integer", "minimum": 1},
      "max_dimension": {"type": "integer", "minimum": 1},
      "max_image_dimension": {"type": "integer", "minimum": 0, "description": "Optional per-call long-edge ceiling. Zero requests native resolution;\nomit it to preserve the configured session or global behavior."},
      "timeout_ms": {"type": "integer", "minimum": 100, "maximum": 120000, "description": "Wall-clock budget for the accessibility walk in milliseconds\n(default 1000 on every platform). A walk that runs out returns a\npartial tree flagged `truncated` rather than failing."},
      "tree_format": {"type": "string", "enum": ["markdown", "elements", "both"], "description": "Tree representation to return: `markdown` (default), `elements`, or\n`both`."},
      "since": {"type": "string", "description": "Return only what changed since this earlier `snapshot_id`."},
      "verbose": {"type": "boolean", "description": "Include `_note` and the full `background_input` report."},
      "full_output": {"type": "boolean", "description": "Restore the previous full response (both representations, all\nmetadata, platform walk limits)."}},
    "required": ["pid", "window_id"]})",
                "get_window_state input");

  const std::string text = R"({"type": ["string", "null"]})";
  const std::string flag = R"({"type": ["boolean", "null"]})";
  const std::string count = R"({"type": ["integer", "null"], "minimum": 0})";
  expect_schema(*entry("get_window_state").output_schema,
                R"({"type": "object", "properties": {
    "pid": {"type": "integer", "minimum": 0}, "window_id": {"type": "integer", "minimum": 0},
    "snapshot_id": )" + text + R"(, "app_name": )" + text + R"(, "window_title": )" + text +
                    R"(, "tree_markdown": )" + text + R"(,
    "elements": {"type": ["array", "null"], "items": {"type": "object", "properties": {
      "element_index": {"type": "integer", "minimum": 0}, "role": {"type": "string"},
      "depth": {"type": "integer", "minimum": 0},
      "element_token": )" + text + R"(, "label": )" + text + R"(, "value": )" + text +
                    R"(, "value_description": )" + text + R"(,
      "enabled": )" + flag + R"(, "selected": )" + flag + R"(, "is_password": )" + flag +
                    R"(, "in_web_content": )" + flag + R"(,
      "actions": {"type": ["array", "null"], "items": {"type": "string"}},
      "custom_actions": {"type": ["array", "null"], "items": {"type": "object", "properties": {
        "name": {"type": "string"}, "raw": {"type": "string"}}, "required": ["name", "raw"]}},
      "parent_index": )" + count + R"(, "frame": )" + kFrame + R"(,
      "min": {"type": ["number", "null"]}, "max": {"type": ["number", "null"]}, "url": )" + text + R"(},
      "required": ["element_index", "role", "depth"]}},
    "observations": {"type": ["array", "null"], "items": {"type": "object", "properties": {
      "role": {"type": "string"}, "depth": {"type": "integer", "minimum": 0},
      "label": )" + text + R"(, "value": )" + text + R"(, "frame": )" + kFrame + R"(,
      "parent_index": )" + count + R"(, "in_web_content": )" + flag + R"(},
      "required": ["role", "depth"]}},
    "observations_truncated": )" + flag + R"(,
    "element_count": )" + count + R"(, "total_element_count": )" + count + R"(,
    "returned_element_count": )" + count + R"(, "filtered_element_count": )" + count + R"(,
    "elements_complete": )" + flag + R"(, "degraded": )" + flag + R"(, "degraded_reason": )" + text + R"(,
    "truncated": )" + flag + R"(, "truncation_reason": )" + text + R"(, "truncation_hint": )" + text + R"(,
    "tree_format": )" + text + R"(, "since": )" + text + R"(, "since_status": )" + text + R"(,
    "tree_diff": )" + text + R"(,
    "screenshot_width": )" + count + R"(, "screenshot_height": )" + count + R"(,
    "screenshot_scale": {"type": ["number", "null"]},
    "screenshot_mime_type": )" + text + R"(, "screenshot_file_path": )" + text + R"(,
    "screenshot_frame_valid": )" + flag + R"(,
    "window_bounds": {"type": ["object", "null"], "properties": {"x": {"type": "number"}, "y": {"type": "number"},
      "width": {"type": "number"}, "height": {"type": "number"}}, "required": ["x", "y", "width", "height"]}},
    "required": ["pid", "window_id"], "additionalProperties": true})",
                "get_window_state output");
}

TEST(EntriesI, DesktopSchemasWhole) {
  expect_schema(entry("get_desktop_state").input_schema,
                R"({"type": "object", "additionalProperties": false, "properties": {
    "session": {"type": "string", "description": )" + kSessionText + R"(},
    "screenshot_out_file": {"type": "string", "description": "Write the PNG here instead of returning base64."},
    "max_image_dimension": {"type": "integer", "minimum": 0, "description": "Optional long-edge cap for the returned PNG, in pixels. Omitted or 0\nreturns the full-size capture. When the cap downsizes the image,\ndesktop-scope x/y taken from it are mapped back automatically."}},
    "required": []})",
                "get_desktop_state input");
  expect_schema(*entry("get_desktop_state").output_schema, R"({"type": "object", "properties": {
    "platform": {"type": "string", "enum": ["macos", "linux", "windows"]},
    "display": {"type": "string"},
    "screenshot_width": {"type": "integer"}, "screenshot_height": {"type": "integer"},
    "screen_width": {"type": "integer"}, "screen_height": {"type": "integer"},
    "scale_factor": {"type": "number"},
    "screenshot_mime_type": {"const": "image/png"},
    "screenshot_file_path": {"type": "string"},
    "agent_overlay_capture": {"type": ["object", "null"], "additionalProperties": false, "properties": {
      "status": {"oneOf": [{"type": "string", "const": "excluded"}, {"type": "string", "const": "not_present"},
                           {"type": "string", "const": "not_excluded"}]},
      "method": {"type": ["string", "null"]}, "reason": {"type": ["string", "null"]}},
      "required": ["status"]}},
    "required": ["platform", "display", "screenshot_width", "screenshot_height", "screen_width", "screen_height",
                 "scale_factor", "screenshot_mime_type"],
    "additionalProperties": true})",
                "get_desktop_state output");

  const std::string session_only = R"({"type": "object", "additionalProperties": false, "properties": {
    "session": {"type": "string", "description": )" + kSessionText + R"(}}, "required": []})";
  expect_schema(entry("get_screen_size").input_schema, session_only, "get_screen_size input");
  expect_schema(entry("get_cursor_position").input_schema, session_only, "get_cursor_position input");
  expect_schema(*entry("get_screen_size").output_schema, R"({"type": "object", "properties": {
    "width": {"type": "number"}, "height": {"type": "number"}, "scale_factor": {"type": "number"}},
    "required": ["width", "height", "scale_factor"], "additionalProperties": true})",
                "get_screen_size output");
  expect_schema(*entry("get_cursor_position").output_schema, R"({"type": "object", "properties": {
    "x": {"type": "number"}, "y": {"type": "number"}, "available": {"type": "boolean"}, "source": {"type": "string"}},
    "additionalProperties": true})",
                "get_cursor_position output");
}

const std::string kOwner = R"("Public label of the session that owns the cursor.")";
const std::string kThemeOutput = R"({"type": "object", "properties": {
    "id": {"type": "string"}, "version": {"type": "string"}, "profile": {"type": "string"},
    "reduced_motion": {"type": "string", "enum": ["auto", "on", "off"]},
    "fallback": {"anyOf": [{"type": "string"}, {"type": "null"}]}},
    "required": ["id", "version", "profile", "reduced_motion", "fallback"]})";
const std::string kMotionOutput = R"({"type": "object", "properties": {
    "start_handle": {"type": "number"}, "end_handle": {"type": "number"}, "arc_size": {"type": "number"},
    "arc_flow": {"type": "number"}, "spring": {"type": "number"}, "glide_duration_ms": {"type": "number"},
    "dwell_after_click_ms": {"type": "number"}, "idle_hide_ms": {"type": "number"}, "turn_radius": {"type": "number"},
    "style": {"type": "string", "enum": ["signature_arc", "spring_settle", "magnetic", "comet_swoop", "adaptive", "classic"]},
    "timing": {"type": "string", "enum": ["native", "fitts", "fixed", "relaxed", "steady", "calm", "deliberate"]},
    "effects": {"type": ["object", "null"], "properties": {"trail": {"type": "boolean"}, "glow": {"type": "boolean"},
      "magnet": {"type": "boolean"}, "ripple": {"type": "boolean"}, "squish": {"type": "boolean"}},
      "required": ["trail", "glow", "magnet", "ripple", "squish"]}},
    "required": ["start_handle", "end_handle", "arc_size", "arc_flow", "spring", "glide_duration_ms",
                 "dwell_after_click_ms", "idle_hide_ms", "turn_radius"]})";
const std::string kBadgeOutput = R"({"type": "object", "properties": {"show_session_label": {"type": "boolean"}},
    "required": ["show_session_label"]})";

TEST(EntriesI, AgentCursorSchemasWhole) {
  expect_schema(entry("set_agent_cursor_enabled").input_schema,
                R"({"type": "object", "additionalProperties": false, "properties": {
    "session": {"type": "string", "description": )" + kOwner + R"(},
    "enabled": {"type": "boolean", "description": "`true` shows the session's agent cursor overlay; `false` hides it."}},
    "required": ["session", "enabled"]})",
                "set_agent_cursor_enabled input");
  expect_schema(*entry("set_agent_cursor_enabled").output_schema, R"({"type": "object", "properties": {
    "session": {"type": "string"}, "enabled": {"type": "boolean"}},
    "required": ["session", "enabled"], "additionalProperties": true})",
                "set_agent_cursor_enabled output");

  expect_schema(entry("set_agent_cursor_motion").input_schema,
                R"({"type": "object", "additionalProperties": false, "properties": {
    "session": {"type": "string", "description": "Public label of the session that owns the cursor. Omitted or null motion fields keep\ntheir current value."},)" +
                    kMotionInputProperties + R"(},
    "required": ["session"]})",
                "set_agent_cursor_motion input");
  expect_schema(*entry("set_agent_cursor_motion").output_schema,
                R"({"type": "object", "properties": {"session": {"type": "string"}, "motion": )" + kMotionOutput +
                    R"(}, "required": ["session", "motion"], "additionalProperties": true})",
                "set_agent_cursor_motion output");

  expect_schema(entry("set_agent_cursor_theme").input_schema,
                R"({"type": "object", "additionalProperties": false, "properties": {
    "session": {"type": "string", "description": )" + kOwner + R"(},
    "theme_id": {"type": "string", "minLength": 1, "maxLength": 200, "description": "Id of an installed cursor theme (see `zor-driver cursor-theme list`)."},
    "reduced_motion": {"type": "string", "enum": ["auto", "on", "off"], "description": "Theme animation policy: `on` uses the theme's reduced-motion frames, `off` always\nanimates, `auto` (default) leaves the choice to the host.", "default": "auto"}},
    "required": ["session", "theme_id"]})",
                "set_agent_cursor_theme input");
  expect_schema(*entry("set_agent_cursor_theme").output_schema,
                R"({"type": "object", "properties": {"session": {"type": "string"}, "theme": )" + kThemeOutput +
                    R"(}, "required": ["session", "theme"], "additionalProperties": true})",
                "set_agent_cursor_theme output");

  expect_schema(entry("set_agent_cursor_badge").input_schema,
                R"({"type": "object", "additionalProperties": false, "properties": {
    "session": {"type": "string", "description": )" + kOwner + R"(},
    "show_session_label": {"type": "boolean", "description": "`false` hides the session label text beneath the cursor, including its initial and\nhover reveals; `true` shows it again with a fresh reveal. The cursor and its delivery\nand target chips still show. The session's name is unchanged."}},
    "required": ["session", "show_session_label"]})",
                "set_agent_cursor_badge input");
  expect_schema(*entry("set_agent_cursor_badge").output_schema,
                R"({"type": "object", "properties": {"session": {"type": "string"}, "badge": )" + kBadgeOutput +
                    R"(}, "required": ["session", "badge"], "additionalProperties": true})",
                "set_agent_cursor_badge output");

  expect_schema(entry("get_agent_cursor_state").input_schema, R"({"type": "object", "additionalProperties": false,
    "properties": {"session": {"type": "string", "description": "Public label of the session whose cursor to inspect."}},
    "required": ["session"]})",
                "get_agent_cursor_state input");
  Json badge = Json::parse(kBadgeOutput);
  badge["type"] = Json::array({"object", "null"});
  expect_schema(*entry("get_agent_cursor_state").output_schema,
                R"({"type": "object", "properties": {
    "session": {"type": "string"}, "enabled": {"type": "boolean"},
    "position": {"anyOf": [{"type": "object", "properties": {"x": {"type": "number"}, "y": {"type": "number"}},
                            "required": ["x", "y"]}, {"type": "null"}]},
    "theme": )" + kThemeOutput + R"(,
    "visual_state": {"type": "object", "properties": {
      "requested_action": {"type": "string", "enum": ["idle", "observe", "click", "drag", "scroll", "text", "key", "navigate", "app", "transfer", "record", "system"]},
      "resolved_action": {"type": "string", "enum": ["idle", "observe", "click", "drag", "scroll", "text", "key", "navigate", "app", "transfer", "record", "system"]},
      "modifiers": {"type": "array", "items": {"type": "string"}},
      "phase": {"type": "string"},
      "frame": {"type": "integer", "minimum": 0}, "preempted_count": {"type": "integer", "minimum": 0}},
      "required": ["requested_action", "resolved_action", "modifiers", "phase", "frame", "preempted_count"]},
    "motion": )" + kMotionOutput + R"(,
    "badge": )" + compact(badge) + R"(},
    "required": ["session", "enabled", "position", "theme", "visual_state", "motion"],
    "additionalProperties": true})",
                "get_agent_cursor_state output");
}

// ---- What the published schemas accept ----

struct Fit {
  const char* json;
  bool fits;
};

void expect_fits(const Json& schema, std::initializer_list<Fit> cases, std::string_view label) {
  for (const auto& c : cases) {
    const auto verdict = fits(schema, Json::parse(c.json));
    EXPECT_EQ(static_cast<bool>(verdict), c.fits) << label << ": " << c.json << " -> " << verdict.message();
  }
}

TEST(EntriesI, SessionInputsAccept) {
  for (const char* tool : {"start_session", "get_session", "list_sessions", "end_session"}) {
    const bool has_session = std::string_view(tool) != "list_sessions";
    expect_fits(entry(tool).input_schema,
                {{R"({})", true}, {R"({"session":"research-run-1","extra":1})", true}, {R"({"session":null})", !has_session}},
                tool);
  }
  expect_fits(entry("list_sessions").input_schema,
              {{R"({"limit":0})", true}, {R"({"limit":500})", true}, {R"({"limit":-1})", false},
               {R"({"limit":2.5})", false}, {R"({"cursor":5})", false}},
              "list_sessions");
  const Json long_theme = {{"cursor_theme", {{"theme_id", std::string(300, 'x')}}}};
  EXPECT_TRUE(fits(entry("start_session").input_schema, long_theme));
  expect_fits(entry("start_session").input_schema,
              {{R"({"capture_scope":"primary"})", false},
               {R"({"capture_scope":"desktop"})", true},
               {R"({"cursor_theme":null})", false},
               {R"({"cursor_theme":{}})", false},
               {R"({"cursor_theme":{"theme_id":""}})", true},
               {R"({"cursor_theme":{"theme_id":"t","mood":"calm"}})", true},
               {R"({"cursor_theme":{"theme_id":"t","reduced_motion":null}})", false},
               {R"({"cursor_motion":{"style":"signature_arc","timing":"steady"}})", true},
               {R"({"cursor_motion":{"style":"zigzag"}})", false},
               {R"({"cursor_motion":{"timing":"slow"}})", false},
               {R"({"cursor_motion":{"radius":1}})", false},
               {R"({"cursor_motion":{"effects":{"trail":"on","glow":"default"}}})", true},
               {R"({"cursor_motion":{"effects":{"trail":true}}})", false},
               {R"({"cursor_motion":{"effects":{}}})", true},
               {R"({"cursor_motion":{"effects":null}})", false},
               {R"({"cursor_motion":{"spring":5,"glide_duration_ms":2.5}})", true},
               {R"({"cursor_motion":{"spring":null}})", false},
               {R"({"cursor_badge":{}})", true},
               {R"({"cursor_badge":{"show_session_label":"yes"}})", false},
               {R"({"cursor_badge":{"color":"red"}})", false}},
              "start_session");
}

TEST(EntriesI, SessionOutputsAccept) {
  expect_fits(*entry("end_session").output_schema,
              {{R"({"session":"a","active":false})", true},
               {R"({"session":"a","active":true})", false},
               {R"({"session":"a"})", false}},
              "end_session");
  expect_fits(*entry("list_sessions").output_schema,
              {{R"({"sessions":[]})", false}, {R"({"sessions":[],"next_cursor":null})", true}}, "list_sessions");
  // Refusals pass every schema clients are shown; window ids may be digit strings.
  for (const char* tool : {"start_session", "get_session", "list_sessions", "end_session", "list_apps", "list_windows",
                           "get_window_state", "get_desktop_state", "get_screen_size", "get_cursor_position",
                           "set_agent_cursor_enabled", "set_agent_cursor_motion", "set_agent_cursor_theme",
                           "set_agent_cursor_badge", "get_agent_cursor_state"}) {
    const auto shown = tool_output_schema(tool);
    ASSERT_TRUE(shown) << tool;
    ASSERT_EQ((*shown)["anyOf"].size(), 2u) << tool;
    expect_fits(*shown,
                {{R"({"refusal":{"code":"x"}})", true}, {R"({"status":"error"})", true}, {R"({"code":"x"})", true},
                 {R"(5)", false}},
                tool);
  }
}

TEST(EntriesI, ListingSchemasAccept) {
  expect_fits(entry("list_apps").input_schema, {{R"({})", true}, {R"({"pid":1})", false}}, "list_apps input");
  expect_fits(entry("list_windows").input_schema,
              {{R"({})", true}, {R"({"pid":0})", false}, {R"({"pid":4294967296})", false}, {R"({"pid":1})", true},
               {R"({"pid":4294967295})", true}, {R"({"on_screen_only":"yes"})", false}},
              "list_windows input");
  expect_fits(entry("get_window_state").input_schema,
              {{R"({"pid":1,"window_id":2})", true},
               {R"({"pid":1})", false},
               {R"({"pid":0,"window_id":2})", false},
               {R"({"pid":4294967296,"window_id":2})", false},
               {R"({"pid":1,"window_id":0})", false},
               {R"({"pid":1,"window_id":"2"})", false},  // input schemas are not widened
               {R"({"pid":1,"window_id":2,"timeout_ms":99})", false},
               {R"({"pid":1,"window_id":2,"timeout_ms":120001})", false},
               {R"({"pid":1,"window_id":2,"timeout_ms":100})", true},
               {R"({"pid":1,"window_id":2,"timeout_ms":120000})", true},
               {R"({"pid":1,"window_id":2,"max_image_dimension":0})", true},
               {R"({"pid":1,"window_id":2,"max_elements":0})", false},
               {R"({"pid":1,"window_id":2,"max_depth":0})", false},
               {R"({"pid":1,"window_id":2,"max_dimension":0})", false},
               {R"({"pid":1,"window_id":2,"tree_format":"Markdown"})", false},
               {R"({"pid":1,"window_id":2,"tree_format":"both"})", true},
               {R"({"pid":1,"window_id":2,"scope":"window"})", false}},
              "get_window_state input");
  EXPECT_EQ(compact(entry("get_window_state").input_schema).find("\"default\""), std::string::npos);

  expect_fits(*entry("list_apps").output_schema,
              {{R"({"apps":[]})", true}, {R"({})", false}, {R"({"apps":[],"more":1})", true}}, "list_apps output");
  expect_fits(*entry("get_window_state").output_schema,
              {{R"({"pid":1,"window_id":2})", true},
               {R"({"pid":1,"window_id":2,"snapshot_id":null,"elements":null,"window_bounds":null,"screenshot_scale":null})",
                true},
               {R"({"pid":1})", false}},
              "get_window_state output");

  // The validator refuses a window_id string that the schema clients are shown admits.
  const Json row = Json::parse(R"({"windows":[{"window_id":"123","pid":null,"app_name":"a","title":"t",)"
                               R"("bounds":{"x":0,"y":0,"width":1,"height":1},"is_on_screen":true,"z_index":null}]})");
  EXPECT_TRUE(fits(*tool_output_schema("list_windows"), row));
  EXPECT_FALSE(fits(*entry("list_windows").output_schema, row));
  EXPECT_EQ(validate_tool_structured_output("list_windows", row).text, "invalid type: string \"123\", expected u64");
  EXPECT_EQ(compact((*tool_output_schema("get_window_state"))["anyOf"][0]["properties"]["window_id"]),
            R"({"type":["integer","string"],"minimum":0,"pattern":"^[0-9]+$"})");
}

TEST(EntriesI, DesktopAndCursorSchemasAccept) {
  for (const char* tool : {"get_screen_size", "get_cursor_position"}) {
    expect_fits(entry(tool).input_schema,
                {{R"({})", true}, {R"({"session":"a"})", true}, {R"({"session":5})", false}, {R"({"pid":1})", false}},
                tool);
  }
  expect_fits(entry("get_desktop_state").input_schema,
              {{R"({"max_image_dimension":0})", true}, {R"({"max_image_dimension":-1})", false},
               {R"({"screenshot_out_file":5})", false}},
              "get_desktop_state input");
  const std::string desktop = R"({"platform":"linux","display":"primary","screenshot_width":1,"screenshot_height":1,)"
                              R"("screen_width":1,"screen_height":1,"scale_factor":1,"screenshot_mime_type":"image/png")";
  expect_fits(*entry("get_desktop_state").output_schema,
              {{(desktop + "}").c_str(), true},
               {(desktop + R"(,"capture_id":"c"})").c_str(), true},
               {R"({"platform":"linux","display":"primary","screenshot_mime_type":"image/jpeg"})", false}},
              "get_desktop_state output");
  expect_fits(*entry("get_cursor_position").output_schema, {{R"({})", true}, {R"({"x":null})", false}},
              "get_cursor_position output");

  for (const char* tool : {"set_agent_cursor_enabled", "set_agent_cursor_motion", "set_agent_cursor_theme",
                           "set_agent_cursor_badge", "get_agent_cursor_state"}) {
    expect_fits(entry(tool).input_schema, {{R"({"session":"s","speed":1})", false}}, tool);
  }
  expect_fits(entry("set_agent_cursor_motion").input_schema,
              {{R"({"session":"s"})", true},
               {R"({"session":"s","style":"classic","spring":5,"effects":{"ripple":"off"}})", true},
               {R"({})", false}},
              "set_agent_cursor_motion input");
  const std::string id200(200, 'x');
  const std::string id201(201, 'x');
  expect_fits(entry("set_agent_cursor_theme").input_schema,
              {{R"({"session":"s","theme_id":""})", false},
               {R"({"session":"s","theme_id":"x"})", true},
               {(R"({"session":"s","theme_id":")" + id200 + R"("})").c_str(), true},
               {(R"({"session":"s","theme_id":")" + id201 + R"("})").c_str(), false},
               {R"({"session":"s","theme_id":"x","reduced_motion":"on"})", true}},
              "set_agent_cursor_theme input");
  expect_fits(entry("set_agent_cursor_badge").input_schema, {{R"({"session":"s"})", false}}, "badge input");
  expect_fits(entry("set_agent_cursor_enabled").input_schema, {{R"({"session":"s"})", false}}, "enabled input");
}

// Results as the producers' writers make them fit what the contract publishes.
TEST(EntriesI, ProducedResultsFitTheirPublishedSchemas) {
  outputs::SessionOutput summary;
  summary.state = outputs::SessionLifecycleState::ending;
  summary.idle_seconds = 12;
  EXPECT_TRUE(produced_result_fits("get_session", to_json(summary)));  // unnamed: `session` written as null
  summary.session = "build";
  outputs::ListSessionsOutput list;
  list.sessions = {summary, summary};
  EXPECT_TRUE(produced_result_fits("list_sessions", to_json(list)));
  list.next_cursor = "c1";
  EXPECT_TRUE(produced_result_fits("list_sessions", to_json(list)));
  EXPECT_TRUE(produced_result_fits("end_session", to_json(outputs::EndSessionOutput{"build", false})));

  outputs::StartSessionOutput start;
  start.session = "build";
  start.effective_scope = outputs::EffectiveScope::desktop;
  start.active = true;
  EXPECT_TRUE(produced_result_fits("start_session", to_json(start)));
  start.cursor_motion = inputs::CursorMotionSelection{};
  start.cursor_motion->style = cursor::CursorMotionStyle::comet_swoop;
  start.cursor_motion->effects = cursor::CursorMotionEffects{.trail = cursor::CursorEffectSetting::default_};
  start.cursor_motion->turn_radius = 80;
  start.cursor_badge = inputs::CursorBadgeSelection{true};
  EXPECT_TRUE(produced_result_fits("start_session", to_json(start)));

  outputs::GetAgentCursorStateOutput state;
  state.session = "build";
  state.theme = {"zor.default", "2.0.0", "zor-driver-actions-v2", cursor::CursorReducedMotion::auto_, std::nullopt};
  state.visual_state.modifiers = {"shift"};
  EXPECT_TRUE(produced_result_fits("get_agent_cursor_state", to_json(state)));  // no position, no badge
  state.position = outputs::CursorPointOutput{1.5, 2};
  state.badge = outputs::CursorBadgeOutput{false};
  state.motion.style = cursor::CursorMotionStyle::classic;
  state.motion.effects = cursor::CursorMotionEffectsOutput{true, false, false, true, true};
  EXPECT_TRUE(produced_result_fits("get_agent_cursor_state", to_json(state)));
  EXPECT_TRUE(produced_result_fits("set_agent_cursor_enabled", to_json(outputs::SetAgentCursorEnabledOutput{"s", true})));
  EXPECT_TRUE(produced_result_fits("set_agent_cursor_motion", to_json(outputs::SetAgentCursorMotionOutput{"s", state.motion})));
  EXPECT_TRUE(produced_result_fits("set_agent_cursor_theme", to_json(outputs::SetAgentCursorThemeOutput{"s", state.theme})));
  EXPECT_TRUE(produced_result_fits("set_agent_cursor_badge", to_json(outputs::SetAgentCursorBadgeOutput{"s", {true}})));

  outputs::DesktopStateOutput desktop;
  desktop.platform = outputs::DesktopPlatform::windows;
  desktop.display = "primary";
  desktop.screenshot_width = desktop.screen_width = 1920;
  desktop.screenshot_height = desktop.screen_height = 1080;
  desktop.scale_factor = 1;
  desktop.screenshot_mime_type = "image/png";
  EXPECT_TRUE(produced_result_fits("get_desktop_state", to_json(desktop)));
  desktop.agent_overlay_capture = outputs::AgentOverlayCapture{outputs::AgentOverlayCaptureStatus::excluded, "wda", {}};
  desktop.extra["capture_id"] = "capture_00";
  EXPECT_TRUE(produced_result_fits("get_desktop_state", to_json(desktop)));
  EXPECT_TRUE(produced_result_fits("get_screen_size", to_json(outputs::ScreenSizeOutput{2560, 1440, 1.5, {}})));
  EXPECT_TRUE(produced_result_fits("get_cursor_position", to_json(outputs::CursorPositionOutput{})));
  outputs::CursorPositionOutput position;
  position.x = 3;
  position.y = 4;
  EXPECT_TRUE(produced_result_fits("get_cursor_position", to_json(position)));

  // Window rows as written, inside a window read.
  windows::WindowElement element;
  element.element_index = 7;
  element.role = "button";
  element.element_token = "s0000002a:7";
  element.frame = windows::ElementFrame{1, 2, 3, 4};
  element.custom_actions = std::vector<windows::ElementCustomAction>{{"Open", "AXOpen"}};
  windows::WindowObservation observation;
  observation.role = "text";
  observation.parent_index = 7;
  Json read = Json::parse(R"({"pid":1,"window_id":2,"returned_element_count":1,"total_element_count":3})");
  read["elements"] = Json::array({to_json(element)});
  read["observations"] = Json::array({to_json(observation)});
  read["window_bounds"] = to_json(windows::WindowBounds{0, 0, 800, 600});
  EXPECT_TRUE(produced_result_fits("get_window_state", read));
}

}  // namespace
}  // namespace zor::driver::contract
