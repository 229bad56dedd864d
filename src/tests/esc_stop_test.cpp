// The Esc stop against a recording stand-in of the service's "vorn.stopOn":
// which presses are taken, who reports, and that each report is made once.
#include "src/app/esc_stop.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "infra/device-agent/shared/agent_state.h"
#include "platform/sim/desktop.h"
#include "src/activity/aura.h"
#include "src/activity/hand_back.h"
#include "src/app/activity_loop.h"
#include "src/app/app.h"
#include "src/session/session.h"

namespace zor::app {
namespace {

using namespace std::chrono_literals;
namespace shared = infra::device_agent::shared;
namespace pf = ::zor::platform;

const shell::Shortcut kEsc{0, "Escape"};

struct Esc {
  std::unique_ptr<pf::sim::SimDesktop> desktop;
  boost::asio::io_context io;
  std::unique_ptr<shell::Shell> shell;
  ManualClock clock;
  std::shared_ptr<App> app;
  std::shared_ptr<Session> session = std::make_shared<Session>();
  std::mutex mutex;
  std::vector<Json> posts;
  std::vector<std::string> logs;
  bool service_down = false;

  Esc() {
    auto made = pf::sim::SimDesktop::from_json(Json::parse(pf::sim::demo_fixture_text()));
    if (!made) throw std::runtime_error(made.error());
    desktop = std::move(*made);
    shell::Shell::Options options;
    options.platform = desktop.get();
    options.runtime = io.get_executor();
    options.context = app_context();
    options.record_lifecycle = true;
    shell = std::make_unique<shell::Shell>(std::move(options));
    AppSettings settings = default_settings("C:/Users/ana");
    settings.computer_id = "c-7";
    app = make_app("/tmp/none.json", settings, "0.1.0", io.get_executor(), clock);
    app->activity_clock->now_ms();  // the base: 0 ms
    session->ring.tokens = {"tok"};
    shell->manage(app);
    shell->manage(session);
    auto reports = std::make_shared<StopReports>();
    reports->post = [this](std::string token, std::string procedure,
                           Json input) -> boost::asio::awaitable<std::expected<void, std::string>> {
      std::lock_guard lock(mutex);
      posts.push_back(Json{{"token", token}, {"procedure", procedure}, {"input", input}});
      if (service_down) co_return std::unexpected(std::string("Couldn't reach Vorn. Check the internet connection and try again."));
      co_return std::expected<void, std::string>{};
    };
    reports->log = [this](std::string_view line) {
      std::lock_guard lock(mutex);
      logs.emplace_back(line);
    };
    shell->manage(reports);
  }
  void at(std::uint64_t ms) {
    const std::uint64_t now = app->activity_clock->now_ms();
    clock.advance(std::chrono::milliseconds(ms - now));
  }
  // Runs the report tasks until `count` posts were made (at most `limit`:
  // a check that no more come waits a short while for a late one).
  std::size_t posted(std::size_t count, std::chrono::milliseconds limit = 10s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      io.restart();
      io.run_for(5ms);
      std::lock_guard lock(mutex);
      if (posts.size() >= count || std::chrono::steady_clock::now() > until) return posts.size();
    }
  }
  std::vector<std::string> log_copy() {
    std::lock_guard lock(mutex);
    return logs;
  }
  static Json stop_post(const char* how) {
    return Json{{"token", "tok"}, {"procedure", "vorn.stopOn"}, {"input", Json{{"computer", "c-7"}, {"how", how}}}};
  }
};

TEST(EscStop, WhichPressesAreTaken) {
  struct Case {
    const char* label;
    std::function<void(Esc&)> before;
    shell::Shortcut shortcut;
    shell::KeyState state;
    bool taken;
  };
  const std::vector<Case> cases{
      {"while an acting action runs", [](Esc& e) { e.app->activity_clock->acting = true; e.at(5000); }, kEsc,
       shell::KeyState::down, false},
      {"300 ms after the last acting action", [](Esc& e) { e.app->activity_clock->last_ms = 1000; e.at(1300); }, kEsc,
       shell::KeyState::down, false},
      {"399 ms after", [](Esc& e) { e.app->activity_clock->last_ms = 1000; e.at(1399); }, kEsc, shell::KeyState::down,
       false},
      {"400 ms after", [](Esc& e) { e.app->activity_clock->last_ms = 1000; e.at(1400); }, kEsc, shell::KeyState::down,
       true},
      {"500 ms after", [](Esc& e) { e.app->activity_clock->last_ms = 1000; e.at(1500); }, kEsc, shell::KeyState::down,
       true},
      {"a last action ahead of now", [](Esc& e) { e.app->activity_clock->last_ms = 9000; e.at(1000); }, kEsc,
       shell::KeyState::down, false},
      {"Shift+Esc", [](Esc& e) { e.at(5000); }, shell::Shortcut{shell::modifier::shift, "Escape"},
       shell::KeyState::down, false},
      {"another shortcut", [](Esc& e) { e.at(5000); }, shell::Shortcut{0, "KeyK"}, shell::KeyState::down, false},
      {"the release", [](Esc& e) { e.at(5000); }, kEsc, shell::KeyState::up, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Esc e;
    c.before(e);
    esc_shortcut_handler(*e.shell, c.shortcut, c.state);
    // No agent yet: an accepted press reports "esc" at once.
    EXPECT_EQ(e.posted(c.taken ? 1 : 0), c.taken ? 1u : 0u);
    EXPECT_EQ(e.log_copy(), c.taken ? std::vector<std::string>{"vorn: esc: stopping the turn"} : std::vector<std::string>{});
    if (c.taken) {
      EXPECT_EQ(e.posts[0], Esc::stop_post("esc"));
    }
  }
}

TEST(EscStop, WhoReportsWhenAnAgentRuns) {
  // The agent holds the computer: the person gets it back, the use channel
  // says so once, and the hand-back side's report is the only one.
  {
    Esc e;
    auto agent = std::make_shared<shared::AgentState>();
    agent->use_state = shared::UseState::agent;
    auto turns = agent->use_sender.subscribe();
    e.app->device_agent = agent;
    e.app->activity.target = activity::AuraTarget::window("42", "Sketch");
    e.at(5000);
    esc_shortcut_handler(*e.shell, kEsc, shell::KeyState::down);
    const auto got = turns.receive_until(system_clock(), system_clock().now() + 10s);
    ASSERT_TRUE(got && got->value);
    EXPECT_EQ(*got->value, shared::kUsePaused);
    EXPECT_EQ(shared::agent_use_state(*agent), shared::UseState::person);
    const activity::HandBackHooks hooks{
        .refresh = [] {}, .report = [&](std::string_view how) { report_person_stopped(*e.shell, how); }};
    EXPECT_TRUE(activity::aura_hold_notice(*e.app, *got->value, e.clock, hooks)) << "the note shows";
    {
      std::lock_guard lock(e.app->activity_mutex);
      EXPECT_EQ(e.app->activity.text, "You took your mouse back");
      EXPECT_FALSE(e.app->activity.taken);
    }
    EXPECT_EQ(e.posted(2, 300ms), 1u) << "the stop thread reports nothing of its own";
    EXPECT_EQ(e.posts[0], Esc::stop_post("esc"));
    EXPECT_EQ(e.log_copy(), std::vector<std::string>{"vorn: esc: stopping the turn"});
  }
  // The person already has it: the stop thread reports, once.
  {
    Esc e;
    e.app->device_agent = std::make_shared<shared::AgentState>();
    e.at(5000);
    esc_shortcut_handler(*e.shell, kEsc, shell::KeyState::down);
    EXPECT_EQ(e.posted(1), 1u);
    EXPECT_EQ(e.posted(2, 300ms), 1u);
    EXPECT_EQ(e.posts[0], Esc::stop_post("esc"));
  }
  // Unattended: not stopped, still reported.
  {
    Esc e;
    auto agent = std::make_shared<shared::AgentState>();
    agent->unattended = true;
    agent->use_state = shared::UseState::agent;
    e.app->device_agent = agent;
    e.at(5000);
    esc_shortcut_handler(*e.shell, kEsc, shell::KeyState::down);
    EXPECT_EQ(e.posted(1), 1u);
    EXPECT_EQ(shared::agent_use_state(*agent), shared::UseState::agent);
  }
}

TEST(EscStop, TheHandBackReportsEveryValueButTakingAndGivingBack) {
  for (const int value : {0, 1, 2, 7, 255}) {
    SCOPED_TRACE(value);
    Esc e;
    activity::aura_hold_report(static_cast<std::uint8_t>(value),
                               [&](std::string_view how) { report_person_stopped(*e.shell, how); });
    const std::size_t expected = value == 0 || value == 2 ? 0 : 1;
    EXPECT_EQ(e.posted(expected), expected);
  }
}

TEST(EscStop, NothingIsSentSignedOutOrUnpairedAndAFailureIsOneLine) {
  {
    Esc e;
    e.session->ring.tokens.clear();
    e.at(5000);
    esc_shortcut_handler(*e.shell, kEsc, shell::KeyState::down);
    EXPECT_EQ(e.posted(0), 0u);
    EXPECT_EQ(e.log_copy(), std::vector<std::string>{"vorn: esc: stopping the turn"});
  }
  {
    Esc e;
    e.app->settings.computer_id.reset();
    e.at(5000);
    esc_shortcut_handler(*e.shell, kEsc, shell::KeyState::down);
    EXPECT_EQ(e.posted(0), 0u);
    EXPECT_EQ(e.log_copy(), std::vector<std::string>{"vorn: esc: stopping the turn"});
  }
  {
    Esc e;
    e.service_down = true;
    e.at(5000);
    esc_shortcut_handler(*e.shell, kEsc, shell::KeyState::down);
    EXPECT_EQ(e.posted(1), 1u);
    e.posted(2, 300ms);
    EXPECT_EQ(e.log_copy(), (std::vector<std::string>{
                                "vorn: esc: stopping the turn",
                                "vorn: the turn wasn't stopped: Couldn't reach Vorn. Check the internet connection and "
                                "try again."}));
  }
}

}  // namespace
}  // namespace zor::app

namespace zor::app {
namespace {

// The Esc handler reads the activity clock while the loop writes it, and
// stop threads run beside another stop of the same agent (the pause path's
// call): run under ThreadSanitizer, they race on nothing.
TEST(EscStopConcurrency, TheHandlerAgainstTheLoopAndStopsAgainstEachOther) {
  Esc e;
  auto agent = std::make_shared<shared::AgentState>();
  e.app->device_agent = agent;
  e.at(5000);
  ActivityLoop loop(*e.app, e.clock, ActivityHooks{});
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (std::uint64_t id = 1; id <= 500; ++id) {
      loop.on_message(shared::AgentActivity{.summary = "click", .window = std::nullopt, .id = id, .acts = true,
                                            .phase = shared::kActivityStarted});
      loop.on_message(shared::AgentActivity{.summary = "click", .window = std::nullopt, .id = id, .acts = true,
                                            .phase = shared::kActivityDone});
    }
    done = true;
  });
  std::thread pauser([&] {
    for (int i = 0; i < 200; ++i) {
      {
        std::lock_guard lock(agent->use_mutex);
        agent->use_state = shared::UseState::agent;
      }
      (void)agent_stop_current_work(*agent);
    }
  });
  while (!done.load()) {
    esc_shortcut_handler(*e.shell, kEsc, shell::KeyState::down);
    e.clock.advance(1ms);
  }
  writer.join();
  pauser.join();
  EXPECT_EQ(shared::agent_use_state(*agent), shared::UseState::person);
  // Each accepted press's stop thread holds the agent until it has handed
  // its report to the runtime: they are all done before the runtime goes.
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (agent.use_count() > 2 && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
  EXPECT_EQ(agent.use_count(), 2) << "a stop thread still runs";
  e.posted(1, 300ms);
}

}  // namespace
}  // namespace zor::app
