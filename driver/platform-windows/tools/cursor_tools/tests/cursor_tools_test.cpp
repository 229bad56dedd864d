// The agent cursor tools on an overlay host of the test's own: what each
// setter writes and posts, what the read reports once the host drained the
// commands, and what every tool answers while no overlay runs.

#include "driver/platform-windows/tools/cursor_tools/cursor_tools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>

#include "driver/contract/outputs/agent_cursor.h"
#include "driver/core/home/environment.h"
#include "driver/core/home/paths.h"
#include "driver/platform-windows/overlay/tests/overlay_fixture.h"

namespace zor::driver::platform_windows::tools::cursor_tools {
namespace {

using overlay::OverlayCursor;
using overlay::OverlayState;
using overlay::testing::OverlayFixture;
namespace out = contract::outputs;

std::string text_of(const contract::ToolResult& result) {
  return std::get<contract::TextContent>(result.content.at(0)).text;
}
bool is_error(const contract::ToolResult& result) { return result.is_error.value_or(false); }

struct CursorToolsHost {
  OverlayFixture f;
  overlay::OverlayHost host{f.services(), static_cast<platform::Platform*>(nullptr), f.clock};
  std::shared_ptr<cursor::CursorRegistry> registry = cursor::cursor_registry_new();
  std::filesystem::path theme_folder;
  core::home::MapEnvironment environment;
  CursorToolsEnv env;

  explicit CursorToolsHost(bool started = true) {
    theme_folder = std::filesystem::temp_directory_path() /
                   ("zor-cursor-tools-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    std::filesystem::create_directories(theme_folder);
    environment.set(std::string(cursor::kCursorThemeDirVariable), theme_folder.string());
    if (started) {
      host.start(cursor::default_cursor_overlay_settings());
      host.set_thread_receiver(*host.take_parked_receiver());
    }
    env.host = &host;
    env.registry = registry;
    env.load_theme = [this](std::string_view id) {
      return cursor::load_installed_cursor_theme(id, environment, core::home::PathRules{});
    };
  }
  ~CursorToolsHost() {
    std::error_code ignored;
    std::filesystem::remove_all(theme_folder, ignored);
  }
  template <class F>
  void with_cursor(const std::string& label, F&& change) {
    host.with_state([&](std::optional<OverlayState>& state) {
      change(*overlay::overlay_cursor_get_or_create(*state, label, f.services()));
    });
  }
  Json state_of(const std::string& label) {
    auto result = get_agent_cursor_state_run(env, Json{{"session", label}});
    EXPECT_FALSE(is_error(result)) << text_of(result);
    EXPECT_TRUE(out::validate_get_agent_cursor_state_output(*result.structured_content).has_value());
    return *result.structured_content;
  }
};

TEST(CursorTools, RefusalsChangeAndPostNothing) {
  CursorToolsHost t;
  const cursor::CursorEntry before = *t.registry->get("default");
  struct Case {
    contract::ToolResult (*run)(const CursorToolsEnv&, const Json&);
    Json arguments;
    std::string text;
  };
  const Case cases[] = {
      {set_agent_cursor_enabled_run, Json{{"session", "s1"}, {"enabled", "true"}},
       "Missing required boolean field `enabled`."},
      // The boolean is checked before the session.
      {set_agent_cursor_enabled_run, Json{{"enabled", "true"}}, "Missing required boolean field `enabled`."},
      {set_agent_cursor_enabled_run, Json::array(), "Missing required boolean field `enabled`."},
      {set_agent_cursor_enabled_run, Json{{"enabled", true}}, "`session` is required for agent cursor controls."},
      {set_agent_cursor_enabled_run, Json{{"session", ""}, {"enabled", true}},
       "`session` is required for agent cursor controls."},
      {set_agent_cursor_badge_run, Json{{"session", "s1"}, {"show_session_label", 1}},
       "Missing required boolean field `show_session_label`."},
      {set_agent_cursor_badge_run, Json{{"show_session_label", false}},
       "`session` is required for agent cursor controls."},
      {set_agent_cursor_theme_run, Json{{"session", "s1"}, {"theme_id", 7}}, "Missing required string field `theme_id`."},
      {set_agent_cursor_theme_run, Json{{"theme_id", "zor.default"}}, "`session` is required for agent cursor controls."},
      {set_agent_cursor_motion_run, Json{{"spring", 0.5}}, "`session` is required for agent cursor controls."},
      {get_agent_cursor_state_run, Json::object(), "`session` is required for agent cursor controls."},
      {set_agent_cursor_motion_run, Json{{"session", "s1"}, {"style", "Classic"}},
       "unknown cursor motion style `Classic`; expected one of signature_arc, spring_settle, magnetic, comet_swoop, "
       "adaptive, classic"},
      {set_agent_cursor_motion_run, Json{{"session", "s1"}, {"effects", {{"halo", true}}}},
       "unknown cursor effect `halo`; expected trail, glow, magnet, ripple or squish"},
      {set_agent_cursor_motion_run, Json{{"session", "s1"}, {"timing", 3}}, "timing must be a string, got 3"},
  };
  for (const Case& c : cases) {
    const auto result = c.run(t.env, c.arguments);
    EXPECT_TRUE(is_error(result)) << c.arguments.dump();
    EXPECT_EQ(text_of(result), c.text) << c.arguments.dump();
    EXPECT_FALSE(result.structured_content.has_value());
  }
  EXPECT_EQ(t.registry->list(), (std::vector<cursor::CursorEntry>{before}));
  EXPECT_FALSE(t.host.drain());
}

TEST(CursorTools, EnabledAndBadgeWriteThenTheReadShowsThemAfterTheDrain) {
  CursorToolsHost t;
  auto result = set_agent_cursor_enabled_run(t.env, Json{{"session", "s1"}, {"enabled", false}});
  ASSERT_FALSE(is_error(result)) << text_of(result);
  EXPECT_EQ(text_of(result), "Agent cursor for session 's1' disabled.");
  EXPECT_EQ(*result.structured_content, (Json{{"session", "s1"}, {"enabled", false}}));
  EXPECT_TRUE(out::validate_set_agent_cursor_enabled_output(*result.structured_content).has_value());
  EXPECT_FALSE(t.registry->get("s1")->enabled);

  result = set_agent_cursor_badge_run(t.env, Json{{"session", "s1"}, {"show_session_label", false}});
  EXPECT_EQ(text_of(result), "Agent cursor session label for session 's1' hidden.");
  EXPECT_EQ(*result.structured_content, (Json{{"session", "s1"}, {"badge", {{"show_session_label", false}}}}));
  EXPECT_TRUE(out::validate_set_agent_cursor_badge_output(*result.structured_content).has_value());

  // Until the overlay drains, the read still shows the "default" record.
  Json state = t.state_of("s1");
  EXPECT_EQ(state["enabled"], true);
  EXPECT_EQ(state["badge"]["show_session_label"], true);
  ASSERT_TRUE(t.host.drain());
  state = t.state_of("s1");
  EXPECT_EQ(state["enabled"], false);
  EXPECT_EQ(state["badge"]["show_session_label"], false);
  // Another session still reads the "default" record.
  EXPECT_EQ(t.state_of("s2")["enabled"], true);

  result = set_agent_cursor_enabled_run(t.env, Json{{"_session_id", "s1"}, {"enabled", true}});
  EXPECT_EQ(text_of(result), "Agent cursor for session 's1' enabled.");
  t.host.drain();
  EXPECT_EQ(t.state_of("s1")["enabled"], true);
}

TEST(CursorTools, ThemeSelectionLoadsBeforeItWrites) {
  CursorToolsHost t;
  // The theme folder is empty: only the built-in theme can be selected.
  auto result = set_agent_cursor_theme_run(t.env, Json{{"session", "s1"}, {"theme_id", "zor.default"}, {"reduced_motion", "on"}});
  ASSERT_FALSE(is_error(result)) << text_of(result);
  EXPECT_EQ(text_of(result), "Agent cursor theme for session 's1' set to 'zor.default'.");
  EXPECT_EQ(*result.structured_content,
            (Json{{"session", "s1"},
                  {"theme",
                   {{"id", "zor.default"}, {"version", "2.0.0"}, {"profile", "zor-driver-actions-v2"},
                    {"reduced_motion", "on"}, {"fallback", nullptr}}}}));
  EXPECT_TRUE(out::validate_set_agent_cursor_theme_output(*result.structured_content).has_value());
  EXPECT_EQ(t.registry->get("s1")->reduced_motion, contract::cursor::CursorReducedMotion::on);

  result = set_agent_cursor_theme_run(t.env, Json{{"session", "s1"}, {"theme_id", "acme.pointer"}, {"reduced_motion", "off"}});
  EXPECT_TRUE(is_error(result));
  EXPECT_EQ(text_of(result), "Cursor theme 'acme.pointer' cannot be selected: locate installed cursor theme");
  EXPECT_EQ(t.registry->get("s1")->theme_id, "zor.default");
  EXPECT_EQ(t.registry->get("s1")->reduced_motion, contract::cursor::CursorReducedMotion::on);

  for (const Json& policy : {Json("ON"), Json(nullptr), Json(true)}) {
    result = set_agent_cursor_theme_run(t.env, Json{{"session", "s1"}, {"theme_id", "zor.default"}, {"reduced_motion", policy}});
    EXPECT_EQ(result.structured_content->at("theme").at("reduced_motion"), "auto") << policy.dump();
  }
  EXPECT_EQ(t.registry->get("s1")->reduced_motion, contract::cursor::CursorReducedMotion::auto_);
}

TEST(CursorTools, MotionClampsStartsFromTheCurrentSettingsAndParsesTheNames) {
  CursorToolsHost t;
  const Json defaults = cursor::cursor_motion_settings_to_json(cursor::CursorMotionSettings{});
  auto result = set_agent_cursor_motion_run(t.env, Json{{"session", "s1"}});
  ASSERT_FALSE(is_error(result)) << text_of(result);
  EXPECT_EQ(text_of(result), "Agent cursor motion updated for session 's1'.");
  EXPECT_EQ(result.structured_content->at("motion"), defaults);
  EXPECT_TRUE(out::validate_set_agent_cursor_motion_output(*result.structured_content).has_value());
  EXPECT_TRUE(t.host.drain());  // posted even with nothing to change

  result = set_agent_cursor_motion_run(
      t.env, Json{{"session", "s1"}, {"spring", 0}, {"turn_radius", 0}, {"idle_hide_ms", 100000}, {"arc_flow", -5},
                  {"start_handle", "0.5"}, {"glide_duration_ms", 5000}, {"end_handle", 1}, {"style", "dubins"},
                  {"effects", {{"glow", "on"}, {"squish", false}}}});
  ASSERT_FALSE(is_error(result)) << text_of(result);
  const Json& motion = result.structured_content->at("motion");
  EXPECT_EQ(motion["spring"], 0.3);
  EXPECT_EQ(motion["turn_radius"], 1.0);
  EXPECT_EQ(motion["idle_hide_ms"], 60000.0);
  EXPECT_EQ(motion["arc_flow"], -1.0);
  EXPECT_EQ(motion["start_handle"], 0.3);  // the string is ignored
  EXPECT_EQ(motion["glide_duration_ms"], 5000.0);
  EXPECT_EQ(motion["end_handle"], 1.0);
  EXPECT_EQ(motion["style"], "classic");
  EXPECT_EQ(motion["effects"]["glow"], true);
  EXPECT_EQ(motion["effects"]["squish"], false);
  t.host.drain();
  EXPECT_EQ(t.state_of("s1")["motion"], motion);

  // The next call starts from what the overlay holds now; null glow goes
  // back to the style's own setting (classic: off).
  result = set_agent_cursor_motion_run(t.env, Json{{"session", "s1"}, {"effects", {{"glow", nullptr}}}});
  EXPECT_EQ(result.structured_content->at("motion")["effects"]["glow"], false);
  EXPECT_EQ(result.structured_content->at("motion")["spring"], 0.3);
  EXPECT_EQ(result.structured_content->at("motion")["style"], "classic");
}

TEST(CursorTools, WithoutARunningOverlayTheSettersRefuseAndTheReadGivesTheDefaults) {
  CursorToolsHost t(/*started=*/false);
  const auto before = t.registry->list();
  const Json calls[] = {
      Json{{"session", "s1"}, {"enabled", true}},
      Json{{"session", "s1"}, {"show_session_label", false}},
      Json{{"session", "s1"}, {"theme_id", "zor.default"}},
      Json{{"session", "s1"}},
  };
  const decltype(&set_agent_cursor_enabled_run) runs[] = {set_agent_cursor_enabled_run, set_agent_cursor_badge_run,
                                                         set_agent_cursor_theme_run, set_agent_cursor_motion_run};
  for (std::size_t i = 0; i < 4; ++i) {
    const auto result = runs[i](t.env, calls[i]);
    EXPECT_TRUE(is_error(result)) << i;
    EXPECT_EQ(text_of(result), std::string(kOverlayNotRunningText) + "s1'.");
  }
  EXPECT_EQ(t.registry->list(), before);

  const Json defaults_theme = {{"id", "zor.default"}, {"version", "2.0.0"}, {"profile", "zor-driver-actions-v2"},
                               {"reduced_motion", "auto"}, {"fallback", nullptr}};
  const Json idle = {{"requested_action", "idle"}, {"resolved_action", "idle"}, {"modifiers", Json::array()},
                     {"phase", "loop"}, {"frame", 0}, {"preempted_count", 0}};
  Json expected = {{"session", "s1"}, {"enabled", false}, {"position", nullptr}, {"theme", defaults_theme},
                   {"visual_state", idle},
                   {"motion", cursor::cursor_motion_settings_to_json(cursor::CursorMotionSettings{})},
                   {"badge", {{"show_session_label", true}}}};
  EXPECT_EQ(t.state_of("s1").dump(), expected.dump());

  t.registry->set_position("s1", 12.5, -3);
  EXPECT_EQ(t.state_of("s1")["position"], (Json{{"x", 12.5}, {"y", -3.0}}));
  t.registry->set_position("s1", std::numeric_limits<double>::infinity(), 4);
  EXPECT_EQ(t.state_of("s1")["position"], nullptr);
  // The registry's "default" entry never stands in for a session's.
  t.registry->set_position("default", 1, 1);
  EXPECT_EQ(t.state_of("s2")["position"], nullptr);
}

TEST(CursorTools, TheVisualStateComesFromTheShownRecord) {
  CursorToolsHost t;
  t.with_cursor("s1", [](OverlayCursor& c) {
    c.requested_action = overlay::cursor_action::click;
    c.action = overlay::cursor_action::click;
    c.state_time = 2;
    c.visual_state = 1;
    c.visual_variant = 2;
    c.preempted_count = 3;
    c.theme_warning = "theme fell back";
    c.reduced_motion = 1;
  });
  // Never shown: the record's visual values are not reported yet.
  EXPECT_EQ(t.state_of("s1")["visual_state"]["resolved_action"], "idle");
  t.with_cursor("s1", [](OverlayCursor& c) { c.shown = true; });
  const Json state = t.state_of("s1");
  EXPECT_EQ(state["visual_state"], (Json{{"requested_action", "click"}, {"resolved_action", "click"},
                                         {"modifiers", {"foreground", "browser"}}, {"phase", "one_shot"},
                                         {"frame", 20}, {"preempted_count", 3}}));
  EXPECT_EQ(state["theme"]["fallback"], "theme fell back");
  EXPECT_EQ(state["theme"]["reduced_motion"], "on");
  EXPECT_EQ(state["theme"]["id"], "zor.default");

  t.with_cursor("s1", [](OverlayCursor& c) {
    c.visual_state = 0;
    c.visual_variant = 3;  // "desktop" is never produced
    c.action = overlay::cursor_action::text;
  });
  EXPECT_EQ(t.state_of("s1")["visual_state"]["modifiers"], (Json{"background"}));
  EXPECT_EQ(t.state_of("s1")["visual_state"]["phase"], "sustain");
}

TEST(CursorTools, AnimationFrames) {
  namespace a = overlay::cursor_action;
  struct Case {
    std::uint8_t action;
    double t;
    std::uint64_t frame;
  };
  for (const Case& c : {Case{a::click, 2, 20}, Case{a::idle, 5, 30}, Case{a::key, 10, 48}, Case{a::observe, 1, 30},
                        Case{a::idle, -1, 90}, Case{a::drag, 1.6, 0}, Case{a::idle, std::nan(""), 0}}) {
    EXPECT_EQ(cursor_animation_frame(c.action, c.t), c.frame) << int(c.action) << " " << c.t;
  }
}

TEST(CursorTools, DefinitionsAreTheContractsEntries) {
  for (std::string_view name : {"set_agent_cursor_enabled", "set_agent_cursor_motion", "get_agent_cursor_state",
                                "set_agent_cursor_theme", "set_agent_cursor_badge"}) {
    const auto tool = make_cursor_tool(name, CursorToolsEnv{});
    ASSERT_NE(tool, nullptr);
    EXPECT_EQ(tool->definition().name, name);
  }
  EXPECT_EQ(cursor_tool_definition("get_agent_cursor_state").description,
            "Return the session cursor's theme, semantic playback, position, visibility, motion, and badge settings.");
  EXPECT_EQ(make_cursor_tool("move_cursor", CursorToolsEnv{}), nullptr);
}

}  // namespace
}  // namespace zor::driver::platform_windows::tools::cursor_tools
