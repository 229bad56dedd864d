// The agent cursor's session hooks: the status provider, the runtime sweep,
// the reopen hook and the cursor event sink.

#include "driver/platform-windows/overlay/cursor_hooks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "driver/platform-windows/overlay/internal/commands.h"
#include "driver/platform-windows/overlay/tests/overlay_fixture.h"

namespace zor::driver::platform_windows::overlay {
namespace {

using testing::OverlayFixture;
namespace oc = overlay_command;
namespace args = core::args;

struct Hooks {
  OverlayFixture f;
  OverlayHost host{f.services(), static_cast<platform::Platform*>(nullptr), f.clock};
  std::shared_ptr<cursor::CursorRegistry> cursors = cursor::cursor_registry_new();

  void start() {
    host.start(cursor::default_cursor_overlay_settings());
    host.set_thread_receiver(*host.take_parked_receiver());
  }
  // Applies what is queued; runs `f` on the label's drawn cursor.
  template <class F>
  void with_cursor(std::string_view label, F&& f) {
    host.drain();
    host.with_state([&](std::optional<OverlayState>& state) {
      OverlayCursor* cursor = state ? state->cursors.get(label) : nullptr;
      f(cursor);
    });
  }
};

TEST(CursorStatusProvider, CountsTheSessionCursorsAndReportsTheEntry) {
  Hooks t;
  EXPECT_EQ(cursor_session_status(*t.cursors, t.host, "default").cursor_count, 1u);
  t.cursors->set_position("s1", 1, 1);
  EXPECT_EQ(cursor_session_status(*t.cursors, t.host, "s1").cursor_count, 1u);
  t.cursors->set_position("s2", 1, 1);
  const auto status = cursor_session_status(*t.cursors, t.host, "s1");
  EXPECT_EQ(status.cursor_count, 2u);
  ASSERT_TRUE(status.status.has_value());
  EXPECT_TRUE(status.status->present);
  EXPECT_TRUE(status.status->enabled);
  EXPECT_FALSE(status.status->visible);  // no overlay state
  EXPECT_FALSE(status.status->custom_theme);
  EXPECT_FALSE(status.custom_motion);

  const auto missing = cursor_session_status(*t.cursors, t.host, "nobody");
  EXPECT_EQ(missing.cursor_count, 2u);
  EXPECT_FALSE(missing.status.has_value());
  EXPECT_FALSE(missing.custom_motion);
}

TEST(CursorStatusProvider, ACustomThemeIsOneOtherThanTheBuiltInOneOnceTrimmed) {
  struct Case {
    const char* theme;
    bool custom;
  };
  for (const Case& c : {Case{" zor.default ", false}, Case{"", false}, Case{"  ", false}, Case{"zor.default", false},
                        Case{"acme.dark", true}, Case{"Zor.default", true}}) {
    Hooks t;
    t.cursors->set_theme("s1", c.theme, cursor::CursorReducedMotion::auto_);
    EXPECT_EQ(cursor_session_status(*t.cursors, t.host, "s1").status->custom_theme, c.custom) << c.theme;
  }
}

TEST(CursorStatusProvider, VisibleOnlyWhenTheOverlayDrawsAnEnabledCursor) {
  struct Case {
    const char* name;
    std::function<void(OverlayCursor&, cursor::CursorRegistry&)> change;
    bool visible;
  };
  const std::vector<Case> cases{
      {"drawn", [](OverlayCursor&, cursor::CursorRegistry&) {}, true},
      {"entry disabled", [](OverlayCursor&, cursor::CursorRegistry& r) { r.set_enabled("s1", false); }, false},
      {"overlay cursor off", [](OverlayCursor& c, cursor::CursorRegistry&) { c.enabled = false; }, false},
      {"not shown", [](OverlayCursor& c, cursor::CursorRegistry&) { c.shown = false; }, false},
      {"idle-hidden", [](OverlayCursor& c, cursor::CursorRegistry&) { c.opacity = 0.0039; }, false},
      {"just drawn", [](OverlayCursor& c, cursor::CursorRegistry&) { c.opacity = 0.004; }, true},
      {"overlay not enabled", [](OverlayCursor& c, cursor::CursorRegistry&) { c.settings.overlay_enabled = false; },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Hooks t;
    t.start();
    t.cursors->set_position("s1", 1, 1);
    t.host.with_state([&](std::optional<OverlayState>& state) {
      OverlayCursor& cursor = *overlay_cursor_get_or_create(*state, "s1", t.f.services());
      cursor.shown = true;
      c.change(cursor, *t.cursors);
    });
    const auto status = cursor_session_status(*t.cursors, t.host, "s1");
    EXPECT_EQ(status.status->visible, c.visible);
  }
}

TEST(CursorStatusProvider, CustomMotionComparesEveryNumberAndSelection) {
  using M = cursor::CursorMotionSettings;
  const std::vector<std::function<void(M&)>> changes{
      [](M& m) { m.start_handle = 0.31; },  [](M& m) { m.end_handle = 0.2; },
      [](M& m) { m.arc_size = 0.3; },       [](M& m) { m.arc_flow = 0.1; },
      [](M& m) { m.spring = 0.7; },         [](M& m) { m.glide_duration_ms = 1; },
      [](M& m) { m.dwell_after_click_ms = 81; }, [](M& m) { m.idle_hide_ms = 1; },
      [](M& m) { m.settle_ms = 1; },        [](M& m) { m.peak_speed = 1; },
      [](M& m) { m.start_speed = 1; },      [](M& m) { m.end_speed = 1; },
      [](M& m) { m.turn_radius = 81; },     [](M& m) { m.timing = 0; },
      [](M& m) { m.style = 1; },            [](M& m) { m.effects[4] = 1; },
      [](M& m) { m.spring = NAN; },
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    SCOPED_TRACE(i);
    Hooks t;
    t.start();
    t.cursors->set_position("s1", 1, 1);
    t.host.with_state([&](std::optional<OverlayState>& state) {
      changes[i](overlay_cursor_get_or_create(*state, "s1", t.f.services())->motion);
    });
    EXPECT_TRUE(cursor_session_status(*t.cursors, t.host, "s1").custom_motion);
  }
  Hooks t;
  t.start();
  t.cursors->set_position("s1", 1, 1);
  EXPECT_FALSE(cursor_session_status(*t.cursors, t.host, "s1").custom_motion);  // the "default" record's
}

TEST(RuntimeCursorSweep, RemovesThePrefixAndWhatFollowsItsColonAndTellsTheOverlay) {
  Hooks t;
  t.start();
  const std::string prefix = "__zor_runtime_main:";
  const std::vector<std::string> removed{prefix, prefix + "a", prefix + "b:c"};
  const std::vector<std::string> kept{"__zor_runtime_main", "__zor_runtime_mainer:a", "__zor_runtime_mai:a", "other"};
  for (const auto& id : removed) t.cursors->set_position(id, 1, 1);
  for (const auto& id : kept) t.cursors->set_position(id, 1, 1);
  sweep_runtime_cursors(*t.cursors, t.host, "main");
  for (const auto& id : removed) EXPECT_FALSE(t.cursors->get(id).has_value()) << id;
  for (const auto& id : kept) EXPECT_TRUE(t.cursors->get(id).has_value()) << id;
  t.host.drain();
  t.host.with_state([&](std::optional<OverlayState>& state) {
    for (const auto& id : removed) EXPECT_TRUE(state->ended_session_labels.contains(id)) << id;
    EXPECT_EQ(state->ended_session_labels.size(), removed.size());
  });
}

TEST(SessionReopenHook, RevivesTheLabel) {
  Hooks t;
  t.start();
  t.host.post_remove("s1");
  t.host.drain();
  t.host.post_revive("s1");
  t.host.post_command("s1", oc::SetEnabled{false});
  t.with_cursor("s1", [](OverlayCursor* cursor) { EXPECT_NE(cursor, nullptr); });
}

TEST(CursorEventSink, EachNoticeBecomesItsCommand) {
  contract::inputs::CursorMotionSelection motion;
  motion.spring = 0.1;
  struct Case {
    args::CallActivityNotice notice;
    OverlayCommand command;
  };
  const std::vector<Case> cases{
      {args::SessionPublicLabel{"s1", "Work"}, oc::SetBadgeLabel{"Work"}},
      {args::ActionStarted{"s1", args::DeliveryHint::foreground, args::AddressKind::coordinates,
                           args::ActivityKind::clicking},
       oc::BeginAction{1, 1, cursor_action::click}},
      {args::ActionStarted{"s1", args::DeliveryHint::unspecified, args::AddressKind::none,
                           args::ActivityKind::sessions_and_upkeep},
       oc::BeginAction{2, 255, cursor_action::system}},
      {args::ActionStarted{"s1", args::DeliveryHint::background, args::AddressKind::browser_tool,
                           args::ActivityKind::looking},
       oc::BeginAction{0, 2, cursor_action::observe}},
      {args::ActionFinished{"s1", args::ActivityKind::typing}, oc::EndAction{cursor_action::text}},
      {args::CursorThemeChosen{"s1", {"acme.x", contract::cursor::CursorReducedMotion::on}}, oc::SetTheme{"acme.x", 1}},
      {args::CursorThemeChosen{"s1", {"acme.x", contract::cursor::CursorReducedMotion::off}}, oc::SetTheme{"acme.x", 0}},
      {args::CursorThemeChosen{"s1", {"acme.x", contract::cursor::CursorReducedMotion::auto_}},
       oc::SetTheme{"acme.x", 7}},
      {args::CursorMotionChosen{"s1", motion}, oc::SetMotionJson{contract::inputs::to_json(motion)}},
      {args::CursorBadgeChosen{"s1", false}, oc::ShowBadge{false}},
      {args::KeyChord{"s1", {"ctrl", "c"}}, oc::ShowKeys{{"ctrl", "c"}}},
  };
  for (const auto& c : cases) {
    auto [label, command] = cursor_event_command(c.notice, 7);
    EXPECT_EQ(label, "s1");
    ASSERT_EQ(command.index(), c.command.index());
    std::visit(
        [&](const auto& got) {
          using C = std::decay_t<decltype(got)>;
          const C& want = std::get<C>(c.command);
          if constexpr (std::is_same_v<C, oc::SetBadgeLabel>) {
            EXPECT_EQ(got.text, want.text);
          }
          if constexpr (std::is_same_v<C, oc::BeginAction>) {
            EXPECT_EQ(got.visual_state, want.visual_state);
            EXPECT_EQ(got.visual_variant, want.visual_variant);
            EXPECT_EQ(got.action, want.action);
          }
          if constexpr (std::is_same_v<C, oc::EndAction>) {
            EXPECT_EQ(got.action, want.action);
          }
          if constexpr (std::is_same_v<C, oc::SetTheme>) {
            EXPECT_EQ(got.theme_id, want.theme_id);
            EXPECT_EQ(got.reduced_motion, want.reduced_motion);
          }
          if constexpr (std::is_same_v<C, oc::SetMotionJson>) {
            EXPECT_EQ(got.value, want.value);
          }
          if constexpr (std::is_same_v<C, oc::ShowBadge>) {
            EXPECT_EQ(got.show, want.show);
          }
          if constexpr (std::is_same_v<C, oc::ShowKeys>) {
            EXPECT_EQ(got.keys, want.keys);
          }
        },
        command);
  }
}

TEST(CursorEventSink, PublishedNoticesReachTheCursorThroughAnInstalledHook) {
  Hooks t;
  cursor::CursorOverlaySettings settings = cursor::default_cursor_overlay_settings();
  settings.reduced_motion = 1;
  t.host.start(settings);
  t.host.set_thread_receiver(*t.host.take_parked_receiver());
  args::install_call_activity_hook([&](args::CallActivityNotice notice) { forward_cursor_event(t.host, std::move(notice)); });

  args::publish_call_activity(args::SessionPublicLabel{"s1", "Work list"});
  args::publish_call_activity(
      args::ActionStarted{"s1", args::DeliveryHint::background, args::AddressKind::element_token, args::ActivityKind::scrolling});
  t.with_cursor("s1", [](OverlayCursor* c) {
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->badge_label, std::optional<std::string>("Work list"));
    EXPECT_EQ(c->action, cursor_action::scroll);
    EXPECT_EQ(c->visual_state, 0);
    EXPECT_EQ(c->visual_variant, 0);
  });
  args::publish_call_activity(args::ActionFinished{"s1", args::ActivityKind::scrolling});
  args::publish_call_activity(args::KeyChord{"s1", {"alt", "f4"}});
  args::publish_call_activity(args::CursorBadgeChosen{"s1", false});
  contract::inputs::CursorMotionSelection motion;
  motion.turn_radius = 0;
  args::publish_call_activity(args::CursorMotionChosen{"s1", motion});
  args::publish_call_activity(args::CursorThemeChosen{"s1", {"zor.default", contract::cursor::CursorReducedMotion::auto_}});
  t.with_cursor("s1", [](OverlayCursor* c) {
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->linger_active);  // the scroll ended
    EXPECT_EQ(c->key_combo, std::optional<std::string>("Alt+F4"));
    EXPECT_FALSE(c->show_badge);
    EXPECT_DOUBLE_EQ(c->motion.turn_radius, 1);
    EXPECT_EQ(c->reduced_motion, 1);  // auto: the overlay's default
  });
  // An ended action never begins one.
  t.host.with_state([](std::optional<OverlayState>& state) { state->cursors.get("s1")->action = cursor_action::idle; });
  args::publish_call_activity(args::ActionFinished{"s1", args::ActivityKind::clicking});
  t.with_cursor("s1", [](OverlayCursor* c) { EXPECT_EQ(c->action, cursor_action::idle); });
  args::install_call_activity_hook({});
}

}  // namespace
}  // namespace zor::driver::platform_windows::overlay
