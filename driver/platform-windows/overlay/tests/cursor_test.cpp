// Making an overlay cursor: its session binding, its theme, and the
// frame-rate file setting.

#include "driver/platform-windows/overlay/internal/cursor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/cursor/theme/artifact.h"
#include "driver/platform-windows/overlay/tests/overlay_fixture.h"

namespace zor::driver::platform_windows::overlay {
namespace {

using testing::OverlayFixture;

cursor::CursorOverlaySettings settings_for(std::string label, std::string theme = "zor.default") {
  cursor::CursorOverlaySettings settings = cursor::default_cursor_overlay_settings();
  settings.label = std::move(label);
  settings.theme_id = std::move(theme);
  return settings;
}

const std::string kRuntime = "__zor_runtime_0123:s";

TEST(OverlayCursorNew, BindsEachLabelToItsSessionAsItsKindAsks) {
  enum class Setup { none, active, ending, ended, longer_only };
  struct Case {
    std::string label;
    Setup setup;
    bool hook;
    bool live;
  };
  const std::vector<Case> cases{
      {"default", Setup::ended, false, true},
      {"", Setup::none, false, true},
      {"defaults", Setup::none, true, true},
      {"Default", Setup::ended, true, false},
      {"s1", Setup::none, true, true},
      {"s1", Setup::active, true, true},
      {"s1", Setup::ended, true, false},
      {kRuntime, Setup::none, true, false},
      {kRuntime, Setup::longer_only, true, false},
      {kRuntime, Setup::active, true, true},
      {kRuntime, Setup::ending, true, false},
      {kRuntime, Setup::ended, true, false},
      // Exactly the 14 bytes of the prefix: a runtime label.
      {"__zor_runtime_", Setup::none, true, false},
      {"__zor_runtime_", Setup::active, true, true},
      // One byte short: an ordinary label, live unless ended.
      {"__zor_runtime", Setup::none, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label + " setup " + std::to_string(static_cast<int>(c.setup)));
    OverlayFixture f;
    switch (c.setup) {
      case Setup::none:
        break;
      case Setup::active:
        f.start_session(c.label);
        break;
      case Setup::ending:
        f.start_session(c.label, true);
        break;
      case Setup::ended:
        f.end_session(c.label);
        break;
      case Setup::longer_only:
        f.start_session(c.label + "2");
        f.start_session(c.label + ":x");
        break;
    }
    const auto hooks_before = f.sessions.cleanup_hook_ids().size();
    OverlayCursor made = overlay_cursor_new(settings_for(c.label), f.services());
    EXPECT_EQ(made.session.hook_id().has_value(), c.hook);
    EXPECT_EQ(f.sessions.cleanup_hook_ids().size(), hooks_before + (c.hook ? 1 : 0));
    ASSERT_NE(made.session.live(), nullptr);
    EXPECT_EQ(made.session.live()->load(), c.live);
    EXPECT_EQ(made.label, c.label);
    EXPECT_EQ(made.settings.label, c.label);
  }
}

TEST(OverlayCursorNew, TheHookRegisteredUnderSessionStateEndsOnlyItsOwnLabel) {
  OverlayFixture f;
  OverlayCursor made = overlay_cursor_new(settings_for("Work"), f.services());
  const auto hooks = f.sessions.snapshot_cleanup_hooks();
  ASSERT_EQ(hooks.size(), 1u);
  EXPECT_EQ(hooks[0].name, "session_state");
  EXPECT_EQ(hooks[0].id, made.session.hook_id());

  // Another letter case, a longer or shorter label: not this session.
  for (const char* other : {"work", "WORK", "Work2", "Wor", ""}) {
    (*hooks[0].hook)(other);
  }
  EXPECT_TRUE(made.session.live()->load());
  f.end_session("work");
  EXPECT_TRUE(made.session.live()->load());

  f.end_session("Work");
  EXPECT_FALSE(made.session.live()->load());
  // Called again and again: nothing more happens.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE((*hooks[0].hook)("Work").has_value());
  EXPECT_FALSE(made.session.live()->load());
}

TEST(OverlayCursorNew, ReleasingTheRecordClearsTheFlagAndUnregistersTheHook) {
  OverlayFixture f;
  std::shared_ptr<std::atomic<bool>> flag;
  {
    OverlayCursor made = overlay_cursor_new(settings_for("s1"), f.services());
    flag = made.session.live();
    // Moving the record moves the binding; the moved-from record releases
    // nothing.
    OverlayCursor moved = std::move(made);
    EXPECT_EQ(f.sessions.cleanup_hook_ids().size(), 1u);
    EXPECT_TRUE(flag->load());
  }
  EXPECT_FALSE(flag->load());
  EXPECT_TRUE(f.sessions.cleanup_hook_ids().empty());

  // The default cursor has no hook; releasing it still clears its flag.
  {
    OverlayCursor made = overlay_cursor_new(settings_for("default"), f.services());
    flag = made.session.live();
  }
  EXPECT_FALSE(flag->load());
}

TEST(OverlayCursorNew, AThemeThatDoesNotLoadFallsBackToTheBuiltInOneWithAWarning) {
  OverlayFixture f;
  OverlayCursor fallen = overlay_cursor_new(settings_for("s1", "acme"), f.services());
  EXPECT_EQ(fallen.theme, cursor::embedded_default_cursor_theme());
  EXPECT_EQ(fallen.theme_warning,
            std::optional<std::string>("theme `acme` could not be loaded; using zor.default: invalid cursor theme id"));
  EXPECT_EQ(fallen.theme_id, "acme");

  OverlayCursor built_in = overlay_cursor_new(settings_for("s1"), f.services());
  EXPECT_EQ(built_in.theme, cursor::embedded_default_cursor_theme());
  EXPECT_EQ(built_in.theme_warning, std::nullopt);
}

TEST(OverlayCursorNew, TakesTheSettingsAndTheInitialValuesOfARecord) {
  OverlayFixture f;
  cursor::CursorOverlaySettings settings = settings_for("s1");
  settings.reduced_motion = 1;
  settings.motion.spring = 0.5;
  settings.motion.idle_hide_ms = 900;
  const OverlayCursor made = overlay_cursor_new(settings, f.services());
  EXPECT_EQ(made.settings, settings);
  EXPECT_EQ(made.motion, settings.motion);
  EXPECT_EQ(made.reduced_motion, 1);
  EXPECT_DOUBLE_EQ(made.heading, 0.7853981633974483);
  EXPECT_DOUBLE_EQ(made.since_arrival, 1.3);
  EXPECT_DOUBLE_EQ(made.float_level_at_glide, 1.0);
  EXPECT_DOUBLE_EQ(made.badge_age, 2.4);
  EXPECT_DOUBLE_EQ(made.opacity, 1.0);
  EXPECT_EQ(made.visual_state, 2);
  EXPECT_EQ(made.visual_variant, 255);
  EXPECT_EQ(made.shown_visual_state, 255);
  EXPECT_EQ(made.float_setting, 2);
  EXPECT_EQ(made.hover_reveal, 255);
  EXPECT_TRUE(made.enabled);
  EXPECT_TRUE(made.show_badge);
  EXPECT_FALSE(made.shown);
  EXPECT_FALSE(made.glide.has_value());
  EXPECT_EQ(made.badge_opacity, 0.0F);
}

TEST(OverlayFpsFile, ReadsTheVariableOnceAsAUtf8Path) {
  struct Case {
    std::optional<std::string> value;
    std::optional<std::string> path;
  };
  const std::vector<Case> cases{
      {std::nullopt, std::nullopt},
      {std::string("\xff\xfe"), std::nullopt},
      {std::string("a\xc3"), std::nullopt},
      {std::string(""), std::string("")},
      {std::string("C:\\logs\\fps.txt"), std::string("C:\\logs\\fps.txt")},
      {std::string("/tmp/f\xc3\xa9.log"), std::string("/tmp/f\xc3\xa9.log")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    core::home::MapEnvironment environment;
    if (c.value) environment.set(std::string(kOverlayFpsFileVariable), *c.value);
    OverlayFpsFileSetting setting;
    EXPECT_EQ(setting.get(environment), c.path);
    // A later change is never read.
    environment.set(std::string(kOverlayFpsFileVariable), "/elsewhere");
    EXPECT_EQ(setting.get(environment), c.path);
  }
}

}  // namespace
}  // namespace zor::driver::platform_windows::overlay
