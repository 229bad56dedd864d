#include "driver/platform-windows/tools/config/config_tools.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/core/home/config_file.h"
#include "driver/core/window_state/defaults.h"
#include "driver/cursor/registry.h"

namespace zor::driver::platform_windows::tools::config {
namespace {

using contract::ToolResult;
using cursor::CursorBadgeMode;
using cursor::CursorDisplayOptions;
using cursor::SavedCursorMotion;

const std::string kNoKnownField = "set_config did not contain a known field.";

std::string config_text_of(const ToolResult& result) {
  if (result.content.empty()) return {};
  const auto* text = std::get_if<contract::TextContent>(&result.content.front());
  return text ? text->text : std::string();
}

bool config_is_error(const ToolResult& result) { return result.is_error.value_or(false); }

// A home folder of its own, the tools over a driver state of their own, and
// the process-wide values they change held apart (the window-state defaults
// are the module's own: cleared before and after).
class ConfigToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home = std::filesystem::temp_directory_path() /
           ("zor-config-test-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    path = (home / ".zor-driver" / "config.json").string();
    environment.set("HOME", home.string());
    state = std::make_shared<state::WindowsDriverState>();
    state->cursor_registry = cursor::cursor_registry_new();
    state->platform_config = std::make_shared<state::SharedPlatformConfig>(state::PlatformConfig{});
    state->live_config = std::make_shared<state::LiveDriverConfig>(state->platform_config);
    fast_path.store(core::hints::FastPathMode::off);
    core::window_state::store_window_state_defaults({});
  }
  void TearDown() override {
    std::filesystem::remove_all(home);
    core::window_state::store_window_state_defaults({});
  }

  // The overlay's per-session read, as it answers with cursors running:
  // the label's record, else the "default" record's.
  ConfigToolsEnv env() {
    ConfigToolsEnv made{state, &environment, &appearance, &fast_path};
    made.cursor_enabled = [registry = state->cursor_registry](std::string_view label) {
      bool own = false, found = false, fallback = true;
      for (const auto& cursor : registry->list()) {
        if (cursor.label == label) found = true, own = cursor.enabled;
        if (cursor.label == "default") fallback = cursor.enabled;
      }
      return found ? own : fallback;
    };
    return made;
  }
  ToolResult set(const Json& arguments) { return set_config_run(env(), arguments); }
  ToolResult get(const Json& arguments = Json::object()) { return get_config_run(env(), arguments); }

  void write(const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  std::string read() const {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }
  Json file() const { return Json::parse(read()); }
  bool file_exists() const { return std::filesystem::exists(path); }

  // A call that must succeed.
  void apply(const Json& arguments) {
    const ToolResult result = set(arguments);
    ASSERT_FALSE(config_is_error(result)) << arguments.dump() << ": " << config_text_of(result);
  }

  std::filesystem::path home;
  std::string path;
  core::home::MapEnvironment environment;
  cursor::CursorAppearance appearance;
  core::hints::FastPathSwitch fast_path;
  std::shared_ptr<state::WindowsDriverState> state;
};

// The texts of the value rules, and calls that change nothing: each leaves
// no file and every live value as it was.
TEST_F(ConfigToolsTest, RefusalsAndCallsWithoutAKnownFieldChangeNothing) {
  const std::string effects = "cursor.motion.effects.<trail|glow|magnet|ripple|squish>";
  const struct {
    Json arguments;
    std::string text;
  } cases[] = {
      {Json::object(), kNoKnownField},
      {Json::array({Json{{"cursor.badges", "off"}}}), kNoKnownField},
      {"cursor.badges", kNoKnownField},
      {Json{{"capture_mode", 5}}, kNoKnownField},
      {Json{{"max_image_dimension", -1}}, kNoKnownField},
      {Json{{"max_image_dimension", 1.5}}, kNoKnownField},
      {Json{{"cursor.motionless", "x"}, {"session", "s"}}, kNoKnownField},
      {Json{{"cursor.marks", "ON"}}, "cursor.marks must be on, off or default, got \"ON\""},
      {Json{{"cursor.motion", "classic"}},
       "cursor.motion can only be reset (null or `default`); set cursor.motion.style, cursor.motion.timing or " +
           effects + " instead"},
      {Json{{"cursor.motion.stile", "arc"}},
       "unknown cursor motion key `cursor.motion.stile`; expected cursor.motion.style, cursor.motion.timing or " +
           effects},
      {Json{{"cursor.motion.style", 3}}, "cursor.motion.style must be a string, got 3"},
      {Json{{"cursor.motion.timing", "Steady"}},
       "unknown cursor motion timing `Steady`; expected one of native, fitts, fixed, relaxed, steady, calm, "
       "deliberate"},
      {Json{{"cursor.motion.effects.sparkle", "on"}},
       "unknown cursor effect `sparkle`; expected trail, glow, magnet, ripple, squish"},
      {Json{{"cursor.motion.effects.sparkle", 3}}, "cursor.motion.effects.sparkle must be on, off or default, got 3"},
      {Json{{"cursor.badges", " default"}},
       "unknown cursor.badges value ` default`; expected one of minimal, verbose, off"},
      {Json{{"cursor.badges", false}}, "cursor.badges must be a string, got false"},
      {Json{{"cursor.float", "ON"}}, "cursor.float must be on, off or default, got \"ON\""},
      {Json{{"cursor.halo", 1}}, "cursor.halo must be on, off or default, got 1"},
      {Json{{"cursor.rotate", "spin"}}, "cursor.rotate must be off, lean, heading or default, got \"spin\""},
      // The window-state values and the screenshot limit are checked before
      // anything is written, the motion key included.
      {Json{{"cursor.motion.style", "magnetic"}, {"get_window_state.max_elements", 5001}},
       "get_window_state.max_elements must be a whole number from 1 to 5000, or 0 or default to clear it; got 5001"},
      {Json{{"cursor.badges", "off"}, {"get_window_state.max_depth", 26}},
       "get_window_state.max_depth must be a whole number from 1 to 25, or 0 or default to clear it; got 26"},
      {Json{{"cursor.badges", "off"}, {"max_image_dimension", 4294967301ull}},
       "max_image_dimension must be a whole number from 0 to 4294967295, got 4294967301"},
      {Json{{"fast_path", "fast"}}, "fast_path must be one of off, shadow, guard, on (got \"fast\")"},
  };
  for (const auto& c : cases) {
    const ToolResult result = set(c.arguments);
    EXPECT_TRUE(config_is_error(result)) << c.arguments.dump();
    EXPECT_EQ(config_text_of(result), c.text) << c.arguments.dump();
    EXPECT_EQ(result.content.size(), 1u);
    EXPECT_FALSE(result.structured_content.has_value()) << c.arguments.dump();
    EXPECT_FALSE(file_exists()) << c.arguments.dump();
  }
  EXPECT_EQ(appearance.saved_motion(), SavedCursorMotion{});
  EXPECT_EQ(appearance.badge_mode(), CursorBadgeMode::minimal);
  EXPECT_EQ(appearance.display_options(), CursorDisplayOptions{});
  EXPECT_EQ(state->platform_config->read(), state::PlatformConfig{});
  EXPECT_EQ(fast_path.enabled(environment), core::hints::FastPathMode::off);
  EXPECT_EQ(core::window_state::saved_window_state_max_elements(), std::nullopt);
}

TEST_F(ConfigToolsTest, TheRetiredKeyIsAnsweredBeforeAnythingElse) {
  const ToolResult result = set(Json{{"capture_scope", "window"}, {"cursor.badges", "off"}});
  EXPECT_TRUE(config_is_error(result));
  EXPECT_EQ(config_text_of(result),
            "config key 'capture_scope' is retired; select a window or desktop target on each action");
  ASSERT_TRUE(result.structured_content.has_value());
  EXPECT_EQ(compact(*result.structured_content),
            R"({"code":"config_key_retired","key":"capture_scope","replacement":"action.target"})");
  EXPECT_FALSE(file_exists());
  EXPECT_EQ(appearance.badge_mode(), CursorBadgeMode::minimal);
}

// The answer is the configuration as get_config reads it next, for the
// calling session: its agent cursor (not the first registered one's) and
// the saved cursor block the call may have changed.
TEST_F(ConfigToolsTest, TheAnswerIsTheConfigurationAsGetConfigReadsItNext) {
  const ToolResult result = set(Json{{"max_image_dimension", 4294967295u}, {"fast_path", " Guard "}});
  ASSERT_FALSE(config_is_error(result)) << config_text_of(result);
  const Json expected = Json::parse(R"({"schema_version": 1, "version": "0.73.1", "source_sha": null,
    "platform": "windows", "capture_mode": "ax", "max_image_dimension": 4294967295, "agent_cursor": {"enabled": true},
    "cursor": {"float": true, "rotate": "heading", "halo": true,
               "motion": {"style": "signature_arc", "timing": "steady", "effects": {}}, "badges": "minimal"},
    "get_window_state": {"max_elements": 250, "max_depth": 25, "saved": {"max_elements": null, "max_depth": null}},
    "fast_path": "guard"})");
  ASSERT_TRUE(result.structured_content.has_value());
  EXPECT_EQ(compact(*result.structured_content), compact(expected));
  EXPECT_EQ(config_text_of(result), "\u2705 " + expected.dump(2));
  EXPECT_EQ(file(), Json::parse(R"({"max_image_dimension": 4294967295})"));
  EXPECT_EQ(fast_path.enabled(environment), core::hints::FastPathMode::guard);

  // A session whose cursor is off while the first registered one is on;
  // the cursor keys the call saved show in the block.
  state->cursor_registry->set_enabled("work", false);
  const ToolResult again =
      set(Json{{"session", "work"}, {"capture_mode", "som"}, {"cursor.badges", "off"}, {"cursor.float", "off"}});
  ASSERT_TRUE(again.structured_content.has_value()) << config_text_of(again);
  EXPECT_EQ(again.structured_content->at("agent_cursor"), (Json{{"enabled", false}}));
  EXPECT_EQ(again.structured_content->at("capture_mode"), "som");
  EXPECT_EQ(compact(again.structured_content->at("cursor")),
            R"({"float":false,"rotate":"heading","halo":true,"motion":{"style":"signature_arc","timing":"steady",)"
            R"("effects":{}},"badges":"off"})");
  EXPECT_EQ(compact(*again.structured_content), compact(*get(Json{{"session", "work"}}).structured_content));
  EXPECT_EQ(config_text_of(again), config_text_of(get(Json{{"session", "work"}})));
  EXPECT_EQ(state->platform_config->read().capture_mode, "som");
  EXPECT_EQ(file(), Json::parse(
                        R"({"max_image_dimension": 4294967295, "cursor": {"badges": "off", "float": false}, "capture_mode": "som"})"));
}

TEST_F(ConfigToolsTest, MotionKeysApplyInArgumentOrder) {
  write(R"({"cursor": {"motion": {"timing": "calm"}}, "other": 1})");
  apply(Json{{"cursor.motion.style", "magnetic"}, {"cursor.motion", "default"}});
  EXPECT_EQ(file(), Json::parse(R"({"other": 1})"));
  EXPECT_EQ(appearance.saved_motion(), SavedCursorMotion{});

  apply(Json{{"cursor.motion", nullptr}, {"cursor.motion.style", "dubins"}, {"cursor.motion.effects.glow", "off"}});
  EXPECT_EQ(compact(file()), R"({"other":1,"cursor":{"motion":{"style":"classic","effects":{"glow":false}}}})");
  SavedCursorMotion expected;
  expected.style = static_cast<std::uint8_t>(cursor::MotionStyle::classic);
  expected.effects[1] = 0;
  EXPECT_EQ(appearance.saved_motion(), expected);

  // A failing key leaves the keys before it written and live.
  const ToolResult failed = set(Json{{"cursor.motion.timing", "fixed"}, {"cursor.motion.effects.glow", "bright"}});
  EXPECT_EQ(config_text_of(failed), "cursor.motion.effects.glow must be on, off or default, got \"bright\"");
  EXPECT_EQ(compact(file()),
            R"({"other":1,"cursor":{"motion":{"style":"classic","timing":"fixed","effects":{"glow":false}}}})");
  EXPECT_EQ(appearance.saved_motion().timing, static_cast<std::uint8_t>(cursor::MotionTiming::fixed));
}

TEST_F(ConfigToolsTest, OnlyTheGlowEffectIsSaved) {
  apply(Json{{"cursor.motion.effects.glow", "off"}});
  EXPECT_EQ(file(), Json::parse(R"({"cursor": {"motion": {"effects": {"glow": false}}}})"));
}

TEST_F(ConfigToolsTest, BadgeAndDisplayOptionsAreSavedAndMadeLive) {
  apply(Json{{"cursor.badges", " Verbose "}, {"cursor.rotate", "ON"}, {"cursor.float", "off"}});
  EXPECT_EQ(compact(file()), R"({"cursor":{"badges":"verbose","float":false,"rotate":"heading"}})");
  EXPECT_EQ(appearance.badge_mode(), CursorBadgeMode::verbose);
  EXPECT_EQ(appearance.display_options(), (CursorDisplayOptions{.float_enabled = 0, .halo = 1, .rotate = 2}));

  apply(Json{{"cursor.rotate", " Lean "}, {"cursor.halo", false}});
  EXPECT_EQ(compact(file()), R"({"cursor":{"badges":"verbose","float":false,"rotate":"lean","halo":false}})");
  EXPECT_EQ(appearance.display_options(), (CursorDisplayOptions{.float_enabled = 0, .halo = 0, .rotate = 1}));

  // A refused option writes none of its group; the badge before it stays.
  const ToolResult refused = set(Json{{"cursor.badges", "off"}, {"cursor.float", "on"}, {"cursor.halo", "ON"}});
  EXPECT_EQ(config_text_of(refused), "cursor.halo must be on, off or default, got \"ON\"");
  EXPECT_EQ(compact(file()), R"({"cursor":{"badges":"off","float":false,"rotate":"lean","halo":false}})");
  EXPECT_EQ(appearance.badge_mode(), CursorBadgeMode::off);

  // Defaults remove their keys, and the emptied "cursor" with them.
  apply(Json{{"cursor.badges", "default"}, {"cursor.float", "default"}, {"cursor.rotate", nullptr},
             {"cursor.halo", "default"}});
  EXPECT_EQ(file(), Json::object());
  EXPECT_EQ(appearance.badge_mode(), CursorBadgeMode::minimal);
  EXPECT_EQ(appearance.display_options(), CursorDisplayOptions{});
}

TEST_F(ConfigToolsTest, TheRetiredMarksRefreshTheDisplayOptionsFromTheFile) {
  write(R"({"cursor": {"float": false, "rotate": "off"}})");
  const ToolResult result = set(Json{{"cursor.marks", "on"}});
  EXPECT_EQ(config_text_of(result), kNoKnownField);
  EXPECT_EQ(appearance.display_options(), (CursorDisplayOptions{.float_enabled = 0, .halo = 1, .rotate = 0}));
  EXPECT_EQ(file(), Json::parse(R"({"cursor": {"float": false, "rotate": "off"}})"));
}

TEST_F(ConfigToolsTest, WindowStateDefaultsAreSavedAndClearedAtOnce) {
  apply(Json{{"get_window_state.max_depth", 7}, {"get_window_state.max_elements", 5000}});
  EXPECT_EQ(file(), Json::parse(R"({"get_window_state": {"max_elements": 5000, "max_depth": 7}})"));
  EXPECT_EQ(core::window_state::saved_window_state_max_depth(), 7u);

  const ToolResult cleared = set(Json{{"get_window_state.max_depth", " Default "}});
  ASSERT_FALSE(config_is_error(cleared)) << config_text_of(cleared);
  EXPECT_EQ(file(), Json::parse(R"({"get_window_state": {"max_elements": 5000}})"));
  EXPECT_EQ(core::window_state::saved_window_state_max_depth(), std::nullopt);
  EXPECT_EQ(compact(cleared.structured_content->at("get_window_state")),
            R"({"max_elements":5000,"max_depth":25,"saved":{"max_elements":5000,"max_depth":null}})");
}

TEST_F(ConfigToolsTest, AFailureStopsTheRunAfterTheGroupsBeforeIt) {
  const ToolResult result = set(Json{{"cursor.badges", "off"}, {"fast_path", "fast"}, {"capture_mode", "vision"}});
  EXPECT_EQ(config_text_of(result), "fast_path must be one of off, shadow, guard, on (got \"fast\")");
  // The capture mode comes before the fast path, the badge before both.
  EXPECT_EQ(compact(file()), R"({"cursor":{"badges":"off"},"capture_mode":"vision"})");
  EXPECT_EQ(appearance.badge_mode(), CursorBadgeMode::off);
  EXPECT_EQ(state->platform_config->read().capture_mode, "vision");
  EXPECT_EQ(fast_path.enabled(environment), core::hints::FastPathMode::off);
}

TEST_F(ConfigToolsTest, OtherKeysKeepTheirPlacesAndTheTextIsIndentedByTwo) {
  write(R"({"zeta": 1, "cursor": {"halo": false, "x": [1]}, "disable_run_script": true})");
  apply(Json{{"cursor.badges", "off"}, {"capture_mode", "vision"}, {"cursor.motion.timing", "calm"}});
  const Json expected = Json::parse(R"({"zeta": 1, "cursor": {"halo": false, "x": [1], "motion": {"timing": "calm"},
    "badges": "off"}, "disable_run_script": true, "capture_mode": "vision"})");
  EXPECT_EQ(read(), expected.dump(2));
}

// A file that cannot be read as an object is never replaced: every write
// is refused with the reading failure, the reads take the built-in values.
TEST_F(ConfigToolsTest, AnUnreadableFileIsRefusedAndLeftAsItWas) {
  const struct {
    std::string text;
    std::string refusal_start;
    std::string refusal_end;
  } cases[] = {
      {"[1, 2]", path + " does not hold a JSON object; it was left unchanged", ""},
      {R"({"disable_run_script": true,})", path + " is not valid JSON (", "); it was left unchanged"},
  };
  for (const auto& c : cases) {
    write(c.text);
    for (const Json& arguments : {Json{{"cursor.badges", "off"}}, Json{{"cursor.motion.style", "magnetic"}},
                                  Json{{"cursor.float", "off"}}, Json{{"get_window_state.max_depth", 3}}}) {
      const ToolResult refused = set(arguments);
      const std::string text = config_text_of(refused);
      EXPECT_TRUE(config_is_error(refused)) << arguments.dump();
      EXPECT_TRUE(text.starts_with(c.refusal_start) && text.ends_with(c.refusal_end)) << text;
    }
    EXPECT_EQ(config_text_of(set(Json{{"capture_mode", "vision"}})).substr(0, 31), "failed to persist capture_mode:");
    EXPECT_EQ(read(), c.text);
    EXPECT_EQ(state->platform_config->read(), state::PlatformConfig{});
    EXPECT_EQ(appearance.badge_mode(), CursorBadgeMode::minimal);

    const ToolResult report = get();
    EXPECT_FALSE(config_is_error(report));
    EXPECT_EQ(compact(report.structured_content->at("cursor")),
              R"({"float":true,"rotate":"heading","halo":true,"motion":{"style":"signature_arc","timing":"steady",)"
              R"("effects":{}},"badges":"minimal"})");
  }
}

TEST_F(ConfigToolsTest, AFailedScreenshotLimitWriteKeepsTheLiveValue) {
  std::filesystem::create_directories(path);  // the file's place is a folder
  const ToolResult result = set(Json{{"max_image_dimension", 1024}});
  EXPECT_EQ(config_text_of(result),
            "failed to persist max_image_dimension: cannot read " + path + ": Is a directory (os error 21)");
  EXPECT_EQ(state->platform_config->read().max_image_dimension, state::kDefaultMaxImageDimension);
}

TEST_F(ConfigToolsTest, WithoutAHomeEveryCursorKeyIsRefusedAndTheReportIsBuiltIn) {
  environment.unset("HOME");
  for (const Json& arguments :
       {Json{{"cursor.motion", "default"}}, Json{{"cursor.motion.style", "nonsense"}}, Json{{"cursor.badges", "off"}},
        Json{{"cursor.float", "on"}}, Json{{"cursor.rotate", "lean"}}, Json{{"cursor.halo", "off"}},
        Json{{"cursor.marks", "on"}}, Json{{"get_window_state.max_depth", 3}}}) {
    EXPECT_EQ(config_text_of(set(arguments)), "$HOME is not set") << arguments.dump();
  }
  EXPECT_EQ(config_text_of(set(Json{{"capture_mode", "vision"}})), "failed to persist capture_mode: $HOME is not set");
  EXPECT_EQ(state->platform_config->read(), state::PlatformConfig{});

  const ToolResult report = get();
  EXPECT_FALSE(config_is_error(report));
  const Json expected = Json::parse(R"({"schema_version": 1, "version": "0.73.1", "source_sha": null,
    "platform": "windows", "capture_mode": "ax", "max_image_dimension": 1568, "agent_cursor": {"enabled": true},
    "cursor": {"float": true, "rotate": "heading", "halo": true,
               "motion": {"style": "signature_arc", "timing": "steady", "effects": {}}, "badges": "minimal"},
    "get_window_state": {"max_elements": 250, "max_depth": 25, "saved": {"max_elements": null, "max_depth": null}},
    "fast_path": "off"})");
  EXPECT_EQ(compact(*report.structured_content), compact(expected));
  EXPECT_EQ(config_text_of(report), "\u2705 " + expected.dump(2));

  // USERPROFILE stands in for HOME.
  environment.set("USERPROFILE", home.string());
  apply(Json{{"cursor.badges", "off"}});
  EXPECT_EQ(file(), Json::parse(R"({"cursor": {"badges": "off"}})"));
}

TEST_F(ConfigToolsTest, GetConfigReadsTheCursorSettingsFromTheFile) {
  write(R"({"cursor": {"float": false, "rotate": " LEAN ", "halo": "off", "badges": "VERBOSE",
    "motion": {"style": "comet_swoop", "effects": {"trail": "on", "glow": "bright", "ripple": false}}}})");
  const Json cursor = get().structured_content->at("cursor");
  EXPECT_EQ(compact(cursor), R"({"float":false,"rotate":"lean","halo":false,"motion":{"style":"comet_swoop",)"
                             R"("timing":"steady","effects":{"trail":true,"ripple":false}},"badges":"verbose"})");
  // The live values are not the file's.
  EXPECT_EQ(appearance.display_options(), CursorDisplayOptions{});
  EXPECT_EQ(appearance.badge_mode(), CursorBadgeMode::minimal);

  for (const char* badges : {R"("default")", "null", "7", R"("loud")"}) {
    write(std::string(R"({"cursor": {"badges": )") + badges + "}}");
    EXPECT_EQ(get().structured_content->at("cursor").at("badges"), "minimal") << badges;
  }
}

TEST_F(ConfigToolsTest, GetConfigReportsTheSessionsCursorAndTheLiveModes) {
  state->cursor_registry->set_enabled("work", false);
  state->platform_config->set_capture_mode("vision");
  state->platform_config->set_max_image_dimension(0);
  fast_path.store(core::hints::FastPathMode::shadow);
  core::window_state::store_window_state_defaults({.max_elements = 40, .max_depth = std::nullopt});

  const Json report = *get(Json{{"session", "work"}}).structured_content;
  std::vector<std::string> members;
  for (const auto& [key, value] : report.items()) members.push_back(key);
  EXPECT_EQ(members, (std::vector<std::string>{"schema_version", "version", "source_sha", "platform", "capture_mode",
                                               "max_image_dimension", "agent_cursor", "cursor", "get_window_state",
                                               "fast_path"}));
  EXPECT_EQ(report.at("agent_cursor"), (Json{{"enabled", false}}));
  EXPECT_EQ(report.at("capture_mode"), "vision");
  EXPECT_EQ(report.at("max_image_dimension"), 0);
  EXPECT_EQ(report.at("fast_path"), "shadow");
  EXPECT_EQ(compact(report.at("get_window_state")),
            R"({"max_elements":40,"max_depth":25,"saved":{"max_elements":40,"max_depth":null}})");

  // Without a session, or for a session without a cursor: "default"'s.
  EXPECT_EQ(get().structured_content->at("agent_cursor"), (Json{{"enabled", true}}));
  EXPECT_EQ(get(Json{{"_session_id", "other"}}).structured_content->at("agent_cursor"), (Json{{"enabled", true}}));
  EXPECT_EQ(get(Json{{"session", ""}, {"cursor_id", "work"}}).structured_content->at("agent_cursor"),
            (Json{{"enabled", false}}));
}

TEST_F(ConfigToolsTest, TheFastPathModeIsSeededFromTheEnvironmentAndNeverSaved) {
  core::hints::FastPathSwitch fresh;
  environment.set("ZOR_DRIVER_FAST_PATH", "Guard");
  ConfigToolsEnv seeded = env();
  seeded.fast_path = &fresh;
  EXPECT_EQ(get_config_run(seeded, Json::object()).structured_content->at("fast_path"), "guard");
  const ToolResult set = set_config_run(seeded, Json{{"fast_path", false}});
  EXPECT_EQ(set.structured_content->at("fast_path"), "off");
  EXPECT_FALSE(file_exists());
}

TEST(ConfigToolDefinitions, PropertiesInTheirOrderAndTheFlags) {
  const auto& set = set_config_definition();
  EXPECT_EQ(set.name, "set_config");
  std::vector<std::string> names;
  for (const auto& [key, value] : set.input_schema.at("properties").items()) names.push_back(key);
  EXPECT_EQ(names, (std::vector<std::string>{
                       "capture_mode", "max_image_dimension", "fast_path", "cursor.motion.style",
                       "cursor.motion.timing", "cursor.motion.effects.trail", "cursor.motion.effects.glow",
                       "cursor.motion.effects.magnet", "cursor.motion.effects.ripple",
                       "cursor.motion.effects.squish", "cursor.motion", "cursor.badges", "cursor.marks",
                       "cursor.float", "cursor.halo", "cursor.rotate", "get_window_state.max_elements",
                       "get_window_state.max_depth"}));
  EXPECT_FALSE(set.input_schema.contains("required"));
  EXPECT_EQ(set.input_schema.at("additionalProperties"), false);
  const Json& properties = set.input_schema.at("properties");
  EXPECT_EQ(compact(properties.at("cursor.motion.effects.ripple")),
            R"({"type":"string","enum":["on","off","default"],"description":"Saved default for the `ripple` cursor )"
            R"(effect: on, off, or default (the style's own). Omit the key to leave it unchanged."})");
  EXPECT_EQ(compact(properties.at("get_window_state.max_depth")),
            R"({"type":"integer","minimum":0,"description":"Saved get_window_state depth cap for reads that omit )"
            R"(max_depth and pass no query or full_output: 1 to 25, or 0 to clear it and use 25. A max_depth passed )"
            R"(on the call always wins. Saved to ~/.zor-driver/config.json and applied at once.","maximum":25})");
  EXPECT_EQ(compact(properties.at("get_window_state.max_elements")),
            R"({"type":"integer","minimum":0,"maximum":5000,"description":"Saved get_window_state node budget for )"
            R"(reads that omit max_elements and pass no query or full_output: 1 to 5000 (the full_output budget), or 0 )"
            R"(to clear it and use 250. A max_elements passed on the call always wins. Saved to )"
            R"(~/.zor-driver/config.json and applied at once."})");
  EXPECT_EQ(properties.at("cursor.motion.style").at("enum").size(), 6u);
  EXPECT_EQ(properties.at("cursor.motion.timing").at("enum").size(), 7u);
  EXPECT_EQ(set.annotations.idempotent_hint, true);
  EXPECT_FALSE(set.annotations.read_only_hint || set.annotations.destructive_hint || set.annotations.open_world_hint);

  const auto& get = get_config_definition();
  EXPECT_EQ(compact(get.input_schema), R"({"type":"object","properties":{},"additionalProperties":false})");
  EXPECT_TRUE(get.annotations.read_only_hint && get.annotations.idempotent_hint);
  EXPECT_FALSE(get.annotations.destructive_hint || get.annotations.open_world_hint);
  EXPECT_NE(get.description.find("Current schema (Windows):\n\n  {\n    \"schema_version\": 1,\n"), std::string::npos);
  EXPECT_TRUE(get.description.ends_with(
      "\"saved\": {\"max_elements\": null, \"max_depth\": null}}\n  }\n\n`capture_mode` is deprecated and no longer "
      "affects behavior \u2014 `get_window_state` always returns both the UIA tree and a screenshot."));
}

}  // namespace
}  // namespace zor::driver::platform_windows::tools::config
