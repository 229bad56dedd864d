// The activity windows' render: the events, the window requests and the Esc
// shortcut for each state of the record, and the refresh's order.

#include "src/activity/render.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <future>
#include <thread>

#include "src/activity/aura.h"
#include "src/activity/internal/overlay_windows.h"
#include "platform/sim/faults.h"
#include "src/activity/tests/shell_on_desktop.h"
#include "src/app/app.h"
#include "src/app/settings.h"
#include "tests/support/temp_folder.h"

namespace zor::app::activity {
namespace {

using namespace std::chrono_literals;
using testing::ShellOnDesktop;
using Log = std::vector<std::string>;
namespace fs = std::filesystem;

// Runs `task` on the shell's main thread and waits (bounded) for it.
bool on_main(shell::Shell& shell, std::function<void()> task) {
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  if (!shell.run_on_main_thread([task = std::move(task), done] {
        task();
        done->set_value();
      })) {
    return false;
  }
  return finished.wait_for(10s) == std::future_status::ready;
}

struct Render {
  zor::testing_support::TempFolder folder{"zor-render"};
  ShellOnDesktop s;
  ManualClock clock;
  std::mutex lock;
  AuraState state;
  AuraHost host{*s.shell, lock, state, clock};
  std::vector<bool> esc_calls;

  explicit Render(std::vector<std::string> without = {})
      : s(testing::demo_fixture(), folder.path, std::move(without)) {}

  // One render; the events and requests it made.
  void render() {
    (void)s.take_events();
    from = s.request_count();
    ASSERT_TRUE(on_main(*s.shell, [this] { aura_render(host, [this](bool on) { esc_calls.push_back(on); }); }));
  }
  // "label event payload"; a covers event without its sequence number.
  Log events() {
    Log out;
    for (auto& e : s.take_events()) {
      Json payload = e.payload;
      if (e.event == "covers") payload.erase("seq");
      out.push_back(e.label + " " + e.event + " " + compact(payload));
    }
    return out;
  }
  Log requests() const { return s.requests_since(from); }
  AuraState copy() {
    std::lock_guard guard(lock);
    return state;
  }
  std::size_t from = 0;
};

const Log kAuraShown = {"is_visible aura",   "primary_monitor", "set_position aura 0,0", "set_size aura 1920x1080",
                        "show aura",         "set_ignore_cursor_events aura on"};

Log joined(std::initializer_list<Log> parts) {
  Log out;
  for (const Log& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

TEST(AuraRender, TakenWithNoTarget) {
  Render r;
  r.state.taken = true;
  r.render();
  EXPECT_EQ(r.events(), (Log{"aura front {\"glow\":true,\"taken\":true,\"note\":null}",
                             "card activity {\"active\":false,\"text\":null,\"esc\":true}", "tray changed null"}));
  EXPECT_EQ(r.requests(), joined({kAuraShown, {"hide ring", "hide card"}}));
  EXPECT_EQ(r.esc_calls, (std::vector<bool>{true}));
  const AuraState after = r.copy();
  EXPECT_TRUE(after.esc_registered);
  EXPECT_TRUE(after.card_click_through);
  EXPECT_EQ(after.card_frame, std::nullopt);

  // The same state again: Escape is not asked for a second time.
  r.render();
  EXPECT_EQ(r.esc_calls, (std::vector<bool>{true}));
  EXPECT_EQ(r.requests(), (Log{"is_visible aura", "hide ring", "hide card"}));
}

TEST(AuraRender, TheHandBackNoteUntilItsDeadline) {
  Render r;
  r.state.note_until = r.clock.now() + 2s;
  r.render();
  EXPECT_EQ(r.events(),
            (Log{"aura front {\"glow\":false,\"taken\":false,\"note\":\"Your mouse is yours again. Vorn knows you "
                 "stopped it.\"}",
                 "card activity {\"active\":false,\"text\":null,\"esc\":false}", "tray changed null"}));
  EXPECT_EQ(r.requests(), joined({kAuraShown, {"hide ring", "hide card"}}));
  EXPECT_TRUE(r.esc_calls.empty());

  // Just before the deadline the note stays; at it, the render clears it.
  r.clock.advance(2s - 1ns);
  r.render();
  EXPECT_TRUE(r.copy().note_until.has_value());
  r.clock.advance(1ns);
  r.render();
  EXPECT_EQ(r.events(), (Log{"aura front {\"glow\":false,\"taken\":false,\"note\":null}",
                             "card activity {\"active\":false,\"text\":null,\"esc\":false}", "tray changed null"}));
  EXPECT_EQ(r.requests(), (Log{"hide aura", "hide ring", "hide card"}));
  EXPECT_EQ(r.copy().note_until, std::nullopt);
  EXPECT_TRUE(r.esc_calls.empty());
}

TEST(AuraRender, TheScreenIdleAndActing) {
  Render r;
  r.state.target = AuraTarget::screen();
  r.state.idle = true;
  r.state.text = "Working out the next step";
  const bool memo_on = workspace_memo() == WorkspaceMemo::on;
  r.render();
  EXPECT_EQ(r.events(), (Log{"aura front {\"glow\":false,\"taken\":false,\"note\":null}",
                             "card covers {\"holes\":[]}",
                             "card activity {\"active\":true,\"text\":\"Working out the next step\",\"esc\":false}",
                             "tray changed null"}));
  Log card_shown = {"hide aura", "primary_monitor", "hide ring", "set_position card 1480,-8", "set_size card 448x112",
                    "set_always_on_top card on"};
  if (!memo_on) card_shown.push_back("set_visible_on_all_workspaces card on");
  card_shown.insert(card_shown.end(), {"show card", "set_ignore_cursor_events card on"});
  EXPECT_EQ(r.requests(), card_shown);
  EXPECT_EQ(r.copy().card_frame, (WindowFrame{1480, -8, 448, 112, 1.0}));
  EXPECT_TRUE(r.esc_calls.empty());

  // Acting with Esc offered: the aura glows over the primary monitor and
  // Escape is registered.
  r.state.idle = false;
  r.state.esc_offered = true;
  r.state.text = "Typing";
  r.render();
  EXPECT_EQ(r.events(), (Log{"aura front {\"glow\":true,\"taken\":false,\"note\":null}",
                             "card covers {\"holes\":[]}",
                             "card activity {\"active\":true,\"text\":\"Typing\",\"esc\":true}", "tray changed null"}));
  EXPECT_EQ(r.requests(), joined({kAuraShown,
                                  {"primary_monitor", "hide ring", "set_position card 1480,-8", "set_size card 448x112",
                                   "set_always_on_top card on", "show card", "set_ignore_cursor_events card on"}}));
  EXPECT_EQ(r.esc_calls, (std::vector<bool>{true}));
}

TEST(AuraRender, AWindowWithItsFrame) {
  Render r;
  r.state.target = AuraTarget::window("4242", "Notepad");
  r.state.ring_frame = WindowFrame{100, 200, 800, 600, 1.5};
  r.state.text = "Clicking";
  r.state.esc_offered = true;
  const bool memo_off = workspace_memo() == WorkspaceMemo::off;
  r.render();
  // The covering list is the one under the lock at the covers step.
  EXPECT_EQ(r.events(), (Log{"aura front {\"glow\":false,\"taken\":false,\"note\":null}",
                             "ring covers {\"holes\":[]}", "card covers {\"holes\":[]}",
                             "card activity {\"active\":true,\"text\":\"Clicking\",\"esc\":true}",
                             "tray changed null"}));
  Log expected = {"hide aura",
                  "set_position ring 100,200", "set_size ring 800x600", "set_always_on_top ring on", "show ring",
                  "set_ignore_cursor_events ring on",
                  "set_position card 246,224", "set_size card 672x168", "set_always_on_top card on"};
  if (!memo_off) expected.push_back("set_visible_on_all_workspaces card off");
  expected.insert(expected.end(), {"show card", "set_ignore_cursor_events card on"});
  EXPECT_EQ(r.requests(), expected);
  EXPECT_EQ(r.copy().card_frame, (WindowFrame{246, 224, 672, 168, 1.5}));
  EXPECT_EQ(r.esc_calls, (std::vector<bool>{true}));

  // Covered by a window: its hole in each page; then the agent goes idle
  // (Esc no longer wanted, unregistered once).
  r.state.covering = {{250, 200, 300, 150, 1.0}};
  r.state.idle = true;
  r.render();
  EXPECT_EQ(r.events(),
            (Log{"aura front {\"glow\":false,\"taken\":false,\"note\":null}",
                 "ring covers {\"holes\":[{\"x\":100.0,\"y\":0.0,\"w\":200.0,\"h\":100.0}]}",
                 "card covers {\"holes\":[{\"x\":2.6666666666666665,\"y\":-16.0,\"w\":200.0,\"h\":100.0}]}",
                 "card activity {\"active\":true,\"text\":\"Clicking\",\"esc\":false}", "tray changed null"}));
  EXPECT_EQ(r.esc_calls, (std::vector<bool>{true, false}));
  EXPECT_FALSE(r.copy().esc_registered);
}

TEST(AuraRender, AWindowWithoutAFrameNamesItsApplicationWhileIdle) {
  struct Case {
    const char* app;
    bool idle;
    Json line;
  };
  const std::vector<Case> cases{
      {"  ", true, "Working in a window"},
      {"", true, "Working in a window"},
      {"\t\n", true, "Working in a window"},
      {" Mail", true, "Working in  Mail"},
      {"Mail ", true, "Working in Mail "},
      {"Mail", false, "Reading"},
  };
  Render r;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.app);
    r.state.target = AuraTarget::window("7", c.app);
    r.state.ring_frame.reset();
    r.state.idle = c.idle;
    r.state.text = "Reading";
    r.render();
    EXPECT_EQ(r.events(), (Log{"aura front {\"glow\":false,\"taken\":false,\"note\":null}",
                               "card activity {\"active\":true,\"text\":" + compact(c.line) + ",\"esc\":false}",
                               "tray changed null"}));
    EXPECT_EQ(r.requests(), (Log{"hide aura", "hide ring", "hide card"}));
  }
  EXPECT_TRUE(r.esc_calls.empty());
}

TEST(AuraRender, NothingUnregistersEscapeAndTheShellsServiceFailuresAreDropped) {
  Render r;
  shell::GlobalShortcuts shortcuts(*r.s.shell);
  ASSERT_TRUE(shortcuts.install([](shell::Shell&, const shell::Shortcut&, shell::KeyState) {}).has_value());
  r.state.target = AuraTarget::screen();
  r.state.esc_offered = true;
  ASSERT_TRUE(on_main(*r.s.shell, [&] { aura_render(r.host, esc_switch(&shortcuts)); }));
  EXPECT_TRUE(shortcuts.is_registered(esc_shortcut()));

  r.state.target = AuraTarget::none();
  r.state.text = "Typing";
  (void)r.events();
  ASSERT_TRUE(on_main(*r.s.shell, [&] { aura_render(r.host, esc_switch(&shortcuts)); }));
  EXPECT_FALSE(shortcuts.is_registered(esc_shortcut()));
  EXPECT_EQ(r.events(), (Log{"aura front {\"glow\":false,\"taken\":false,\"note\":null}",
                             "card activity {\"active\":false,\"text\":null,\"esc\":false}", "tray changed null"}));

  // No handler installed: registering fails, and the record still says
  // what was asked for.
  shell::GlobalShortcuts bare(*r.s.shell);
  r.state.taken = true;
  r.state.card_click_through = false;
  r.state.esc_registered = false;
  ASSERT_TRUE(on_main(*r.s.shell, [&] { aura_render(r.host, esc_switch(&bare)); }));
  EXPECT_FALSE(bare.is_registered(esc_shortcut()));
  EXPECT_TRUE(r.copy().esc_registered);
  EXPECT_TRUE(r.copy().card_click_through);
}

TEST(AuraRender, WithoutTheAuraWindowNoFront) {
  Render r({"aura", "card"});
  r.state.target = AuraTarget::window("4242", "Notepad");
  r.state.ring_frame = WindowFrame{100, 200, 800, 600, 1.5};
  r.state.taken = true;
  r.render();
  // The card's "activity" is sent, and the shell has no card page to give
  // it to; the ring's covers and the tray's notice still arrive.
  EXPECT_EQ(r.events(), (Log{"ring covers {\"holes\":[]}", "tray changed null"}));
  EXPECT_EQ(r.requests(), (Log{"set_position ring 100,200", "set_size ring 800x600", "set_always_on_top ring on",
                               "show ring", "set_ignore_cursor_events ring on"}));
  EXPECT_EQ(r.copy().card_frame, std::nullopt);
}

TEST(AuraRender, TheScreensCardIsHiddenWhenTheMonitorQueryAnswersNothingOrFails) {
  using ::zor::platform::sim::Call;
  using ::zor::platform::sim::FaultAction;
  using ::zor::platform::sim::FaultRule;
  for (const FaultAction action : {FaultAction::null_result(), FaultAction::fail(5)}) {
    Render r;
    r.state.target = AuraTarget::screen();
    r.state.idle = true;
    r.state.card_frame = WindowFrame{1, 2, 3, 4, 1.0};
    r.s.desktop->faults().add(FaultRule{Call::enum_display_monitors, std::nullopt, std::nullopt, action});
    r.render();
    EXPECT_EQ(r.requests(), (Log{"hide aura", "primary_monitor", "hide ring", "hide card"}));
    EXPECT_EQ(r.copy().card_frame, std::nullopt);
  }
}

TEST(AuraClear, ClearsTheTargetAndKeepsTheRest) {
  boost::asio::thread_pool runtime{1};
  auto app = make_app("0.1.0", runtime.get_executor());
  const auto note = std::chrono::steady_clock::time_point{} + 5s;
  {
    std::lock_guard lock(app->activity_mutex);
    AuraState& a = app->activity;
    a.ring_frame = WindowFrame{1, 2, 3, 4, 1.0};
    a.person_frame = WindowFrame{5, 6, 7, 8, 2.0};
    a.card_frame = WindowFrame{9, 10, 11, 12, 1.5};
    a.card_stop_rect = AuraRect{380, 18, 52.5, 28};
    a.text = "Typing";
    a.covering = {{0, 0, 10, 10, 1.0}};
    a.target = AuraTarget::window("4242", "Notepad");
    a.note_until = note;
    a.esc_offered = a.idle = a.card_click_through = a.esc_registered = a.taken = true;
  }
  int refreshes = 0;
  aura_clear(*app, [&] { ++refreshes; });
  EXPECT_EQ(refreshes, 1);
  std::lock_guard lock(app->activity_mutex);
  const AuraState& a = app->activity;
  EXPECT_EQ(a.target, AuraTarget::none());
  EXPECT_EQ(a.ring_frame, std::nullopt);
  EXPECT_FALSE(a.esc_offered);
  EXPECT_FALSE(a.idle);
  EXPECT_EQ(a.person_frame, (WindowFrame{5, 6, 7, 8, 2.0}));
  EXPECT_EQ(a.card_frame, (WindowFrame{9, 10, 11, 12, 1.5}));
  EXPECT_EQ(a.card_stop_rect, (AuraRect{380, 18, 52.5, 28}));
  EXPECT_EQ(a.text, "Typing");
  EXPECT_EQ(a.covering, (std::vector<WindowFrame>{{0, 0, 10, 10, 1.0}}));
  EXPECT_EQ(a.note_until, note);
  EXPECT_TRUE(a.card_click_through && a.esc_registered && a.taken);
  runtime.join();
}

TEST(AuraRefresh, RendersInOrderOnTheMainThreadAndIsDroppedAfterTheLoop) {
  zor::testing_support::TempFolder folder{"zor-render"};
  auto s = std::make_unique<ShellOnDesktop>(testing::demo_fixture(), folder.path);
  auto app = make_app(folder.path / "settings.json", default_settings("C:/Users/ana"), "0.1.0",
                      s->runtime.get_executor());
  ASSERT_TRUE(s->shell->manage(app));
  const auto activity_lines = [&s] {
    Log lines;
    for (auto& e : s->take_events()) {
      if (e.event == "activity") lines.push_back(compact(e.payload["text"]));
    }
    return lines;
  };

  // Three calls from a worker, with a change queued on the main thread
  // between them: three renders, each in its place in the queue.
  const auto set_text = [&app](const char* text) {
    std::lock_guard lock(app->activity_mutex);
    app->activity.target = AuraTarget::screen();
    app->activity.text = text;
  };
  std::thread worker([&] {
    set_text("one");
    aura_refresh(*s->shell);
    (void)s->shell->run_on_main_thread([&] { set_text("two"); });
    aura_refresh(*s->shell);
    (void)s->shell->run_on_main_thread([&] { set_text("three"); });
    aura_refresh(*s->shell);
  });
  worker.join();
  ASSERT_TRUE(on_main(*s->shell, [] {}));  // everything posted before has run
  EXPECT_EQ(activity_lines(), (Log{"\"one\"", "\"two\"", "\"three\""}));

  // On the main thread: rendered before the call returns.
  Log seen;
  ASSERT_TRUE(on_main(*s->shell, [&] {
    {
      std::lock_guard lock(app->activity_mutex);
      app->activity.text = "four";
    }
    aura_refresh(*s->shell);
    seen = activity_lines();
  }));
  EXPECT_EQ(seen, (Log{"\"four\""}));

  // After the loop has stopped: dropped, no error, no render.
  s->shell->exit(0);
  s->main.join();
  aura_refresh(*s->shell);
  EXPECT_EQ(activity_lines(), Log{});
}

}  // namespace
}  // namespace zor::app::activity
