// The set-up step on the simulated demo desktop: the state it builds from
// the settings, its failures (exit code 101 and the text), the window
// rules and what a second start's command line does. The application's
// runtime is never run here, so the tasks the step starts stay queued: what
// the tests see is the step's own work.
#include "src/app/setup.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <future>
#include <thread>

#include <boost/asio/io_context.hpp>

#include "platform/sim/desktop.h"
#include "src/shell/tray.h"
#include "src/update/update.h"

namespace zor::app {
namespace {

namespace fs = std::filesystem;
namespace pf = ::zor::platform;
using namespace std::chrono_literals;

struct LogLines {
  std::mutex mutex;
  std::vector<std::string> lines;
  void add(std::string_view line) {
    std::lock_guard lock(mutex);
    lines.emplace_back(line);
  }
  std::vector<std::string> copy() {
    std::lock_guard lock(mutex);
    return lines;
  }
};

// Records what the account changes reach.
struct RecordingAccounts final : AccountsHost {
  std::vector<std::pair<std::string, Json>> events;
  int shown = 0;
  void emit(std::string_view event, const Json& payload) override { events.emplace_back(event, payload); }
  void show_and_focus_main() override { ++shown; }
  void start_pairing_check() override {}
  void start_push_registration(std::string, Json) override {}
  std::string app_version() override { return "0.1.72"; }
  std::string install_id() override { return "id"; }
};

struct SetupOnDesktop {
  std::unique_ptr<pf::sim::SimDesktop> desktop;
  boost::asio::io_context runtime;  // never run
  std::unique_ptr<shell::Shell> shell;
  std::unique_ptr<shell::Tray> tray;
  std::shared_ptr<Session> session = std::make_shared<Session>();
  RecordingAccounts accounts;
  LogLines log;
  fs::path folder;
  ManualClock clock;
  std::thread main;
  int code = -1;
  std::function<void(SetupContext&)> adjust;
  std::function<void(shell::Shell&)> before;

  SetupOnDesktop() {
    auto made = pf::sim::SimDesktop::from_json(Json::parse(pf::sim::demo_fixture_text()));
    if (!made) throw std::runtime_error(made.error());
    desktop = std::move(*made);
    folder = fs::temp_directory_path() / ("zor-setup-" + std::to_string(::getpid()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder);
  }
  ~SetupOnDesktop() {
    if (shell) shell->exit(0);
    if (main.joinable()) main.join();
    fs::remove_all(folder);
  }
  void write_settings(const std::string& text) {
    fs::create_directories(folder);
    std::ofstream(folder / "settings.json", std::ios::binary) << text;
  }
  // Runs the shell and its set-up step; answers once the step ran (or the
  // loop ended without it).
  bool start(std::vector<std::string> argv = {"zor"}) {
    shell::Shell::Options options;
    options.platform = desktop.get();
    options.runtime = runtime.get_executor();
    options.context = app_context();
    options.record_lifecycle = true;
    shell = std::make_unique<shell::Shell>(std::move(options));
    tray = std::make_unique<shell::Tray>(*shell);
    auto done = std::make_shared<std::promise<void>>();
    auto once = std::make_shared<std::once_flag>();
    shell->set_setup([this, done, once, argv](shell::Shell& s) {
      if (before) before(s);
      SetupContext context{.config_folder = [this]() -> std::optional<fs::path> { return folder; },
                           .home = "C:/Users/ana",
                           .session = session,
                           .accounts = &accounts,
                           .tray = tray.get(),
                           .background = false,
                           .clock = &clock,
                           .log = [this](std::string_view line) { log.add(line); },
                           .runtime = runtime.get_executor()};
      if (adjust) adjust(context);
      run_setup_step(s, context, argv);
      std::call_once(*once, [&] { done->set_value(); });
    });
    auto ran = done->get_future();
    main = std::thread([this, done, once] {
      code = shell->run();
      std::call_once(*once, [&] { done->set_value(); });
    });
    return ran.wait_for(10s) == std::future_status::ready;
  }
  template <class F>
  auto on_main(F task) -> decltype(task()) {
    std::packaged_task<decltype(task())()> packaged(std::move(task));
    auto result = packaged.get_future();
    if (!shell->run_on_main_thread([&packaged] { packaged(); })) throw std::runtime_error("the loop has ended");
    if (result.wait_for(10s) != std::future_status::ready) throw std::runtime_error("the main thread is stuck");
    return result.get();
  }
  // Waits for the loop's end (bounded).
  bool ended() {
    if (!main.joinable()) return true;
    auto joined = std::async(std::launch::async, [this] { main.join(); });
    return joined.wait_for(10s) == std::future_status::ready;
  }
};

TEST(SetupStep, AFirstStartHoldsTheDefaultsWithSharingOnAndWritesNothing) {
  SetupOnDesktop s;
  ASSERT_TRUE(s.start());
  auto app = s.shell->try_state<App>();
  ASSERT_TRUE(app);
  EXPECT_EQ(app->settings_path, s.folder / "settings.json");
  {
    std::lock_guard lock(app->settings_mutex);
    AppSettings expected;
    expected.folders = {"C:/Users/ana/Documents", "C:/Users/ana/Downloads"};
    EXPECT_EQ(app->settings, expected);
  }
  EXPECT_TRUE(app->link->share->sharing->get());
  EXPECT_FALSE(app->link->tunnel_up->load());
  EXPECT_FALSE(app->paused.load());
  EXPECT_EQ(app->link->version, "0.1.0");
  // Right after start: no agent, no update ready, nothing being done.
  EXPECT_FALSE(app_agent(*app));
  auto slot = app_update_slot(*app);
  ASSERT_TRUE(slot);
  EXPECT_FALSE(update::pending_update_version(*slot).has_value());
  EXPECT_FALSE(app_doing(*app).has_value());
  EXPECT_FALSE(fs::exists(s.folder / "settings.json"));
  EXPECT_TRUE(s.log.copy().empty());
  EXPECT_TRUE(s.shell->exit_requests().empty());
}

TEST(SetupStep, PausedInTheFileIsOnBeforeAnyTaskRan) {
  SetupOnDesktop s;
  s.write_settings(R"({"folders": ["D:/Work"], "paused": true, "share_internet": false, "computer_id": "c-7"})");
  // The main task is started as a task of the runtime, which never runs
  // here: what it would see is what the step left.
  bool main_task_ran = false;
  s.adjust = [&](SetupContext& context) {
    context.main_task = [&](shell::Shell&, std::shared_ptr<App>) { main_task_ran = true; };
  };
  ASSERT_TRUE(s.start());
  auto app = s.shell->try_state<App>();
  ASSERT_TRUE(app);
  EXPECT_TRUE(app->paused.load());
  EXPECT_FALSE(app->link->share->sharing->get());
  EXPECT_EQ(app_computer_id(*app), "c-7");
  EXPECT_FALSE(main_task_ran);
  // The queued main task then runs with that state.
  s.runtime.run_for(5s);
  EXPECT_TRUE(main_task_ran);
}

// A file that is not used says so once, naming itself and why: without it
// the owner sees the terminal stay off and no reason.
TEST(SetupStep, ASettingsFileWithoutFoldersIsSaidOnceAndTheDefaultsHold) {
  SetupOnDesktop s;
  s.write_settings(R"({"terminal": true})");
  ASSERT_TRUE(s.start());
  auto app = s.shell->try_state<App>();
  ASSERT_TRUE(app);
  {
    std::lock_guard lock(app->settings_mutex);
    EXPECT_FALSE(app->settings.terminal);
    EXPECT_EQ(app->settings.folders, (std::vector<std::string>{"C:/Users/ana/Documents", "C:/Users/ana/Downloads"}));
  }
  EXPECT_EQ(s.log.copy(), std::vector<std::string>{"vorn: the settings file " + (s.folder / "settings.json").string() +
                                                   " was not used (it has no \"folders\"); the default settings hold: "
                                                   "the Documents and Downloads folders and no terminal"});
}

TEST(SetupStep, ASecondStateIsDroppedAndTheFirstStays) {
  SetupOnDesktop s;
  auto first = make_app(s.folder / "other.json", default_settings("C:/x"), "9.9", s.runtime.get_executor());
  s.before = [&](shell::Shell& shell) { shell.manage(first); };
  ASSERT_TRUE(s.start());
  EXPECT_EQ(s.shell->try_state<App>(), first);
  EXPECT_EQ(first->link->version, "9.9");
}

TEST(SetupStep, FailuresEndTheStartWith101AndTheirText) {
  struct Case {
    const char* label;
    std::function<void(SetupContext&)> adjust;
    std::string text;
  };
  static const std::uint8_t kCut[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  const std::vector<Case> cases{
      {"no configuration folder",
       [](SetupContext& c) { c.config_folder = [] { return std::optional<fs::path>(); }; },
       "vorn: Vorn couldn't start: the application's configuration folder couldn't be found"},
      {"a damaged tray picture", [](SetupContext& c) { c.tray_png = kCut; },
       "vorn: Vorn couldn't start: the tray picture: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SetupOnDesktop s;
    s.adjust = c.adjust;
    ASSERT_TRUE(s.start());
    ASSERT_TRUE(s.ended());
    EXPECT_EQ(s.code, 101);
    EXPECT_EQ(s.shell->exit_requests(), std::vector<int>{101});
    const auto lines = s.log.copy();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(0, c.text.size()), c.text);
  }
}

TEST(SetupStep, TheWindowRulesHideTheTrayOnFocusLossAndMainOnClose) {
  SetupOnDesktop s;
  s.before = [](shell::Shell& shell) { install_window_rules(shell); };
  ASSERT_TRUE(s.start());
  ASSERT_TRUE(s.on_main([&] { return s.shell->show("tray").has_value(); }));
  EXPECT_EQ(s.on_main([&] { return s.shell->is_visible("tray"); }), shell::Answer<bool>(true));
  // The focus coming is nothing; going hides the tray.
  ASSERT_TRUE(s.shell->deliver_window_event("tray", shell::WindowEventKind::focused));
  EXPECT_EQ(s.on_main([&] { return s.shell->is_visible("tray"); }), shell::Answer<bool>(true));
  ASSERT_TRUE(s.shell->deliver_window_event("tray", shell::WindowEventKind::focus_lost));
  EXPECT_EQ(s.on_main([&] { return s.shell->is_visible("tray"); }), shell::Answer<bool>(false));
  // Main's close button hides it; it stays a window and the loop runs on.
  EXPECT_EQ(s.on_main([&] { return s.shell->is_visible("main"); }), shell::Answer<bool>(true));
  ASSERT_TRUE(s.shell->deliver_window_event("main", shell::WindowEventKind::close_requested));
  EXPECT_EQ(s.on_main([&] { return s.shell->is_visible("main"); }), shell::Answer<bool>(false));
  EXPECT_TRUE(s.shell->window_id("main").has_value());
  // Main losing the focus is nothing.
  ASSERT_TRUE(s.on_main([&] { return s.shell->show("main").has_value(); }));
  ASSERT_TRUE(s.shell->deliver_window_event("main", shell::WindowEventKind::focus_lost));
  EXPECT_EQ(s.on_main([&] { return s.shell->is_visible("main"); }), shell::Answer<bool>(true));
  EXPECT_TRUE(s.shell->exit_requests().empty());
}

TEST(SetupStep, ASecondStartsDesktopLinkIsOneDeepLinkAndMainComesForward) {
  SetupOnDesktop s;
  ASSERT_TRUE(s.start());
  // A sign-in this application started.
  {
    std::lock_guard lock(s.session->pending_mutex);
    s.session->pending = PendingSignIn{std::string(48, 'a'), s.clock.now() + 600s};
  }
  std::vector<Json> heard;
  s.on_main([&] {
    s.shell->listen(kDeepLinkEvent, [&](const Json& payload) { heard.push_back(payload); });
    return 0;
  });
  struct Case {
    const char* label;
    std::vector<std::string> argv;
    std::optional<Json> deep_link;
  };
  const std::string link = "vorn-desktop://auth?state=" + std::string(48, 'a') + "&token=tok-1";
  const std::vector<Case> cases{
      {"no argument", {"zor"}, std::nullopt},
      {"two arguments", {"zor", link, "x"}, std::nullopt},
      {"an https address", {"zor", "https://vorn.zor.dev/auth?token=x"}, std::nullopt},
      {"not a URL", {"zor", "vorn-desktop"}, std::nullopt},
      {"a sign-in link", {"zor", link}, Json::array({link})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    heard.clear();
    ASSERT_TRUE(s.on_main([&] { return s.shell->hide("main").has_value(); }));
    s.on_main([&] {
      on_second_start(*s.shell, c.argv);
      return 0;
    });
    EXPECT_EQ(s.on_main([&] { return s.shell->is_visible("main"); }), shell::Answer<bool>(true));
    if (c.deep_link) {
      ASSERT_EQ(heard.size(), 1u);
      EXPECT_EQ(heard[0], *c.deep_link);
    } else {
      EXPECT_TRUE(heard.empty());
    }
  }
  // The set-up step's own listener handled that link: the account is
  // added and announced.
  EXPECT_EQ(session_state_clone(*s.session).tokens, std::vector<std::string>{"tok-1"});
  ASSERT_FALSE(s.accounts.events.empty());
  EXPECT_EQ(s.accounts.events.back().first, "session");
  EXPECT_EQ(s.accounts.events.back().second, Json(session_account_key("tok-1")));
}

TEST(SetupStep, TheDesktopSchemeIsJudgedOnTheParsedAddress) {
  struct Case {
    const char* text;
    bool link;
  };
  const Case cases[] = {
      {"vorn-desktop://auth?x=1", true}, {"VORN-Desktop://auth", true}, {"vorn-desktop:auth", true},
      {"vorn-desktopx://auth", false},   {"https://auth", false},       {"vorn-desktop", false},
      {" vorn-desktop://auth", false},   {"", false},                   {"vorn desktop://a", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_desktop_link(c.text), c.link) << c.text;
}

TEST(SetupStep, TheUpdateSlotChecksTheConfiguredFeedAndTellsTheTrayOfAStore) {
  SetupOnDesktop s;
  ASSERT_TRUE(s.start());
  std::mutex mutex;
  std::vector<std::string> events;
  s.shell->set_page_sink([&](std::string_view label, std::string_view event, const Json&) {
    std::lock_guard lock(mutex);
    events.push_back(std::string(label) + " " + std::string(event));
  });
  auto slot = app_update_slot(*s.shell->try_state<App>());
  ASSERT_TRUE(slot);
  const auto& services = slot->services();
  ASSERT_TRUE(services);
  EXPECT_EQ(services->configured_feed, "https://downloads.zor.dev/desktop/production/latest.json");
  EXPECT_EQ(services->public_key, kUpdatePublicKey);
  EXPECT_EQ(services->version, "0.1.72");
  EXPECT_EQ(services->clock, &s.clock);
  slot->store(update::PendingUpdate{.version = "0.1.73"});
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(events, std::vector<std::string>{"tray changed"});
  }
  EXPECT_EQ(update::pending_update_version(*slot), "0.1.73");
  // Quitting with it held: its bytes do not verify under the configured
  // key, so nothing is staged and the quit goes on.
  update::install_pending_on_exit(*slot);
  EXPECT_FALSE(fs::exists(s.folder / "updates"));
  const auto lines = s.log.copy();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("vorn: the update didn't install as the app quit: The signature verification failed"))
      << lines[0];
  EXPECT_EQ(s.shell->restart_requests(), 0);
}

}  // namespace
}  // namespace zor::app
