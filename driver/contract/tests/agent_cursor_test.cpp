#include "driver/contract/outputs/agent_cursor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "driver/contract/cursor/records.h"
#include "driver/contract/inputs/cursor_selection.h"
#include "driver/contract/tests/schema_check.h"

namespace zor::driver::contract {
namespace {

using testing::verdict_text;

constexpr const char* kStyleNames =
    "one of `dc-signature-arc`, `signature_arc`, `dc-spring-settle`, `spring_settle`, `dc-magnetic`, `magnetic`, "
    "`comet_swoop`, `dc-comet-swoop`, `adaptive`, `adaptive-auto`, `classic`, `dubins`, `dubins-glide`";
constexpr const char* kMotionKeys =
    "one of `style`, `timing`, `effects`, `start_handle`, `end_handle`, `arc_size`, `arc_flow`, `spring`, "
    "`glide_duration_ms`, `dwell_after_click_ms`, `idle_hide_ms`, `turn_radius`";

// "ok: <selection as written>" or the error.
std::string motion(const std::string& json) {
  auto read = inputs::read_cursor_motion_selection(Json::parse(json));
  return read ? "ok: " + compact(inputs::to_json(*read)) : read.error();
}

TEST(CursorSelections, MotionTable) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({})", "ok: {}"},
      {R"({"style":"dubins-glide"})", R"(ok: {"style":"classic"})"},
      {R"({"style":"dc-spring-settle","timing":"fitts"})", R"(ok: {"style":"spring_settle","timing":"fitts"})"},
      {R"({"style":{"magnetic":null}})", R"(ok: {"style":"magnetic"})"},
      {R"({"style":"Classic"})", std::string("unknown variant `Classic`, expected ") + kStyleNames},
      {R"({"style":{"classic":null,"magnetic":null}})", "invalid value: map, expected map with a single key"},
      {R"({"style":{}})", "invalid value: map, expected map with a single key"},
      {R"({"style":{"classic":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"style":5})", "invalid type: integer `5`, expected string or map"},
      {R"({"style":null,"spring":null})", "ok: {}"},
      {R"({"timing":"slow"})",
       "unknown variant `slow`, expected one of `native`, `fitts`, `fixed`, `relaxed`, `steady`, `calm`, "
       "`deliberate`"},
      // Effects: absent keeps, null restores the style default.
      {R"({"effects":{}})", R"(ok: {"effects":{}})"},
      {R"({"effects":null})", "ok: {}"},
      {R"({"effects":{"trail":null,"glow":true,"magnet":"false","ripple":"on","squish":"default"}})",
       R"(ok: {"effects":{"trail":"default","glow":"on","magnet":"off","ripple":"on","squish":"default"}})"},
      {R"({"effects":["on",null]})", R"(ok: {"effects":{"trail":"on","glow":"default"}})"},
      {R"({"effects":{"glow":"On"}})", R"(expected on, off or default, got "On")"},
      {R"({"effects":{"glow":1}})", "expected on, off or default, got 1"},
      {R"({"effects":{"sparkle":"on"}})",
       "unknown field `sparkle`, expected one of `trail`, `glow`, `magnet`, `ripple`, `squish`"},
      {R"({"effects":"on"})", "invalid type: string \"on\", expected struct CursorMotionEffects"},
      {R"({"effects":["on","on","on","on","on","on"]})", "invalid length 6, expected fewer elements in array"},
      // Numbers are kept as given (clamping belongs to whoever applies them).
      {R"({"glide_duration_ms":9000,"idle_hide_ms":-5,"spring":0.1})",
       R"(ok: {"spring":0.1,"glide_duration_ms":9000.0,"idle_hide_ms":-5.0})"},
      {R"({"turn_radius":"80"})", "invalid type: string \"80\", expected f64"},
      {R"({"styles":"classic"})", std::string("unknown field `styles`, expected ") + kMotionKeys},
      {R"(["classic","fitts"])", R"(ok: {"style":"classic","timing":"fitts"})"},
      {R"([null,null,null,1,2,3,4,5,6,7,8,9,10])", "invalid length 13, expected fewer elements in array"},
      {R"(5)", "invalid type: integer `5`, expected struct CursorMotionSelection"},
  };
  for (const auto& [json, want] : cases) {
    EXPECT_EQ(motion(json), want) << json;
  }
}

TEST(CursorSelections, NonFiniteNumbersAreWrittenAsNull) {
  inputs::CursorMotionSelection selection;
  selection.spring = std::numeric_limits<double>::infinity();
  selection.arc_flow = -0.5;
  EXPECT_EQ(compact(inputs::to_json(selection)), R"({"arc_flow":-0.5,"spring":null})");
}

TEST(CursorSelections, BadgeAndThemeTable) {
  const auto badge = [](const char* json) -> std::string {
    auto read = inputs::read_cursor_badge_selection(Json::parse(json));
    return read ? "ok: " + compact(inputs::to_json(*read)) : read.error();
  };
  EXPECT_EQ(badge(R"({})"), "ok: {}");
  EXPECT_EQ(badge(R"({"show_session_label":false})"), R"(ok: {"show_session_label":false})");
  EXPECT_EQ(badge(R"([true])"), R"(ok: {"show_session_label":true})");
  EXPECT_EQ(badge(R"({"show_session_label":"x"})"), "invalid type: string \"x\", expected a boolean");
  EXPECT_EQ(badge(R"({"label":true})"), "unknown field `label`, expected `show_session_label`");

  const auto theme = [](const char* json) -> std::string {
    auto read = cursor::read_cursor_theme_selection(Json::parse(json));
    return read ? "ok: " + compact(cursor::to_json(*read)) : read.error();
  };
  const std::pair<const char*, const char*> cases[] = {
      {R"({"theme_id":"zor.default","extra":1})", R"(ok: {"theme_id":"zor.default","reduced_motion":"auto"})"},
      {R"({"theme_id":"","reduced_motion":{"on":null}})", R"(ok: {"theme_id":"","reduced_motion":"on"})"},
      {R"({})", "missing field `theme_id`"},
      {R"({"extra":1})", "missing field `theme_id`"},
      {R"({"theme_id":"t","reduced_motion":null})", "invalid type: null, expected string or map"},
      {R"({"theme_id":"t","reduced_motion":"sometimes"})",
       "unknown variant `sometimes`, expected one of `auto`, `on`, `off`"},
      {R"({"theme_id":5})", "invalid type: integer `5`, expected a string"},
      {R"(["t"])", R"(ok: {"theme_id":"t","reduced_motion":"auto"})"},
      {R"([])", "invalid length 0, expected struct CursorThemeSelection with 2 elements"},
      {R"(["t","on",1])", "invalid length 3, expected fewer elements in array"},
      {R"("t")", "invalid type: string \"t\", expected struct CursorThemeSelection"},
  };
  for (const auto& [json, want] : cases) {
    EXPECT_EQ(theme(json), want) << json;
  }
  EXPECT_EQ(cursor::read_cursor_action(Json("zoom")).error(),
            "unknown variant `zoom`, expected one of `idle`, `observe`, `click`, `drag`, `scroll`, `text`, `key`, "
            "`navigate`, `app`, `transfer`, `record`, `system`");
}

// A valid cursor state, patched per case: `pointer` set to `value`, or
// removed when `value` is the string "<remove>".
Json cursor_state() {
  return Json::parse(R"({
    "session": "build", "enabled": true, "position": {"x": 10, "y": 20.5},
    "theme": {"id": "zor.default", "version": "2.0.0", "profile": "zor-driver-actions-v2",
              "reduced_motion": "auto", "fallback": null},
    "visual_state": {"requested_action": "click", "resolved_action": "click", "modifiers": [],
                     "phase": "one_shot", "frame": 3, "preempted_count": 0},
    "motion": {"start_handle": 0.3, "end_handle": 0.3, "arc_size": 0.25, "arc_flow": 0, "spring": 0.72,
               "glide_duration_ms": 0, "dwell_after_click_ms": 80, "idle_hide_ms": 15000, "turn_radius": 80,
               "style": "signature_arc", "timing": "steady",
               "effects": {"trail": true, "glow": true, "magnet": false, "ripple": true, "squish": true}},
    "badge": {"show_session_label": true}})");
}

Json patched(Json value, const std::string& pointer, const Json& replacement) {
  const Json::json_pointer at(pointer);
  if (replacement == "<remove>") {
    value[at.parent_pointer()].erase(at.back());
  } else {
    value[at] = replacement;
  }
  return value;
}

TEST(CursorOutputs, StateTable) {
  const Json remove = "<remove>";
  struct Case {
    const char* pointer;
    Json value;
    const char* want;
  };
  const Case cases[] = {
      {"/session", "build", "ok"},
      {"/position", nullptr, "ok"},
      {"/position", remove, "ok"},
      {"/badge", remove, "ok"},
      {"/badge", nullptr, "ok"},
      {"/visual_state", remove, "missing field `visual_state`"},
      {"/position", Json::parse("[10,20]"), "ok"},
      {"/position", Json::parse("[10]"), "invalid length 1, expected struct CursorPointOutput with 2 elements"},
      {"/position", Json::parse("[10,20,30]"), "invalid length 3, expected fewer elements in array"},
      {"/position", "here", "invalid type: string \"here\", expected struct CursorPointOutput"},
      {"/motion/style", remove, "ok"},
      {"/motion/style", nullptr, "ok"},
      {"/motion/style", "dc-spring-settle", "ok"},
      {"/motion/style", Json::parse(R"({"classic":null})"), "ok"},
      {"/motion/style", Json::parse(R"({"classic":1})"), "invalid type: integer `1`, expected unit"},
      {"/motion/style", Json::object(), "invalid value: map, expected map with a single key"},
      {"/motion/timing", "Steady",
       "unknown variant `Steady`, expected one of `native`, `fitts`, `fixed`, `relaxed`, `steady`, `calm`, "
       "`deliberate`"},
      {"/motion/effects", nullptr, "ok"},
      {"/motion/glide_duration_ms", 800.5, "ok"},
      {"/visual_state/frame", 3.0, "invalid type: floating point `3.0`, expected u64"},
      {"/visual_state/frame", -1, "invalid value: integer `-1`, expected u64"},
      {"/motion", Json::parse(R"({"spring":"x"})"), "invalid type: string \"x\", expected f64"},
      {"/motion/opacity", 1, "ok"},
      {"/extra", Json::object(), "ok"},
      {"/theme/reduced_motion", nullptr, "invalid type: null, expected string or map"},
      {"/theme/fallback", remove, "ok"},
      {"/theme/fallback", 5, "invalid type: integer `5`, expected a string"},
      {"/visual_state/modifiers", Json::parse(R"(["shift",1])"), "invalid type: integer `1`, expected a string"},
      {"/visual_state/modifiers", "shift", "invalid type: string \"shift\", expected a sequence"},
      {"/visual_state/requested_action", nullptr, "invalid type: null, expected string or map"},
      {"/motion/effects/squish", remove, "missing field `squish`"},
      {"/motion/effects", "on", "invalid type: string \"on\", expected struct CursorMotionEffectsOutput"},
      {"/motion", Json::parse("[0.3,0.3,0.25,0,0.72,0,80,15000,80]"), "ok"},
      {"/motion", Json::parse("[0.3,0.3,0.25,0,0.72,0,80,15000]"),
       "invalid length 8, expected struct CursorMotionOutput with 12 elements"},
      {"/theme", Json::parse(R"(["id","1","p","auto"])"),
       "invalid length 4, expected struct CursorThemeOutput with 5 elements"},
      {"/visual_state", Json::parse(R"(["idle","idle",[],"loop",0])"),
       "invalid length 5, expected struct CursorVisualOutput with 6 elements"},
      {"/badge", Json::array(), "invalid length 0, expected struct CursorBadgeOutput with 1 element"},
      {"/badge", true, "invalid type: boolean `true`, expected struct CursorBadgeOutput"},
      {"/enabled", "yes", "invalid type: string \"yes\", expected a boolean"},
  };
  for (const auto& c : cases) {
    const Json value = patched(cursor_state(), c.pointer, c.value);
    const auto verdict = outputs::validate_get_agent_cursor_state_output(value);
    EXPECT_EQ(verdict ? std::string("ok") : verdict.error(), c.want) << c.pointer << " = " << compact(c.value);
  }
  // Missing numbers are reported in declaration order, whatever the member order.
  Json motion = cursor_state()["motion"];
  motion.erase("turn_radius");
  motion.erase("spring");
  EXPECT_EQ(outputs::read_cursor_motion_output(motion).error(), "missing field `spring`");
}

TEST(CursorOutputs, StateArrayForm) {
  const Json state = cursor_state();
  Json array = Json::array();
  for (const char* key : {"session", "enabled", "position", "theme", "visual_state", "motion"}) {
    array.push_back(state[key]);
  }
  const auto verdict_of = [](const Json& value) {
    auto verdict = outputs::validate_get_agent_cursor_state_output(value);
    return verdict ? std::string("ok") : verdict.error();
  };
  EXPECT_EQ(verdict_of(array), "ok");  // badge left out at the end
  Json with_badge = array;
  with_badge.push_back(nullptr);
  EXPECT_EQ(verdict_of(with_badge), "ok");
  Json short_array = array;
  short_array.erase(short_array.end() - 1);
  EXPECT_EQ(verdict_of(short_array), "invalid length 5, expected struct GetAgentCursorStateOutput with 7 elements");
  Json long_array = with_badge;
  long_array.push_back(1);
  EXPECT_EQ(verdict_of(long_array), "invalid length 8, expected fewer elements in array");
  Json no_position = array;
  no_position.erase(no_position.begin() + 2, no_position.end());
  EXPECT_EQ(verdict_of(no_position), "invalid length 2, expected struct GetAgentCursorStateOutput with 7 elements");
}

TEST(CursorOutputs, SetterTable) {
  using namespace outputs;
  const std::string motion = compact(cursor_state()["motion"]);
  const std::string theme = compact(cursor_state()["theme"]);
  EXPECT_EQ(verdict_text(validate_set_agent_cursor_enabled_output, R"({"session":"build","enabled":true})"), "ok");
  EXPECT_EQ(verdict_text(validate_set_agent_cursor_enabled_output, R"({"session":null,"enabled":true})"),
            "invalid type: null, expected a string");
  EXPECT_EQ(verdict_text(validate_set_agent_cursor_enabled_output, R"(["build"])"),
            "invalid length 1, expected struct SetAgentCursorEnabledOutput with 2 elements");
  EXPECT_EQ(verdict_text(validate_set_agent_cursor_enabled_output, R"(["build",true,1])"),
            "invalid length 3, expected fewer elements in array");
  EXPECT_EQ(verdict_text(validate_set_agent_cursor_enabled_output, R"(7)"),
            "invalid type: integer `7`, expected struct SetAgentCursorEnabledOutput");
  EXPECT_EQ(verdict_text(validate_set_agent_cursor_motion_output, R"({"session":"s","motion":)" + motion + "}"), "ok");
  EXPECT_EQ(verdict_text(validate_set_agent_cursor_motion_output, R"({"session":"s"})"), "missing field `motion`");
  EXPECT_EQ(verdict_text(validate_set_agent_cursor_motion_output, R"(["s"])"),
            "invalid length 1, expected struct SetAgentCursorMotionOutput with 2 elements");
  EXPECT_EQ(verdict_text(validate_set_agent_cursor_theme_output, R"(["s",)" + theme + "]"), "ok");
  EXPECT_EQ(verdict_text(validate_set_agent_cursor_theme_output, R"({"session":"s","theme":null})"),
            "invalid type: null, expected struct CursorThemeOutput");
  EXPECT_EQ(verdict_text(validate_set_agent_cursor_badge_output, R"({"session":"s","badge":{"show_session_label":false}})"),
            "ok");
  // Required here, unlike in the cursor state: null is refused.
  EXPECT_EQ(verdict_text(validate_set_agent_cursor_badge_output, R"({"session":"s","badge":null})"),
            "invalid type: null, expected struct CursorBadgeOutput");
  EXPECT_EQ(verdict_text(validate_set_agent_cursor_badge_output, R"({"session":"s"})"), "missing field `badge`");
  EXPECT_EQ(verdict_text(validate_set_agent_cursor_badge_output, R"("s")"),
            "invalid type: string \"s\", expected struct SetAgentCursorBadgeOutput");
}

TEST(CursorSchemas, SelectionsAsGenerated) {
  EXPECT_EQ(compact(cursor::cursor_theme_selection_json_schema()),
            R"({"type":"object","properties":{"theme_id":{"type":"string"},"reduced_motion":{"type":"string",)"
            R"("enum":["auto","on","off"],"default":"auto"}},"required":["theme_id"]})");
  EXPECT_EQ(compact(inputs::cursor_badge_selection_json_schema()),
            R"({"type":"object","additionalProperties":false,"properties":{"show_session_label":{"type":)"
            R"(["boolean","null"],"description":"`false` hides the session label text beneath the cursor, )"
            R"(including its initial and\nhover reveals. The cursor and its delivery and target chips still show. )"
            R"(Omit to keep\nthe current value (`true` for a new session)."}},"description":"Cursor badge )"
            R"(settings for a session, with the fields of `set_agent_cursor_badge` minus\n`session`."})");
  EXPECT_EQ(compact(cursor::cursor_motion_effects_json_schema()["properties"]["trail"]),
            R"({"type":"string","enum":["on","off","default"],"description":"Short fading trail behind the cursor."})");
  EXPECT_EQ(compact(cursor::cursor_effect_setting_json_schema()),
            R"({"type":"string","enum":["on","off","default"],"description":"One cursor effect: `on`, `off`, or )"
            R"(`default` (the style's own setting)."})");
  EXPECT_EQ(compact(inputs::cursor_theme_id_schema()), R"({"type":"string","minLength":1,"maxLength":200})");
  const Json motion = inputs::cursor_motion_selection_json_schema();
  EXPECT_EQ(compact(motion["properties"]["effects"]["type"]), R"(["object","null"])");
  EXPECT_EQ(compact(motion["properties"]["spring"]),
            R"({"type":["number","null"],"description":"Arrival spring damping for `classic`: 1 is critically )"
            R"(damped, 0.3 is bouncy. Clamped\nto 0.3..1 (default 0.72)."})");
  EXPECT_FALSE(motion.contains("required"));
}

}  // namespace
}  // namespace zor::driver::contract
