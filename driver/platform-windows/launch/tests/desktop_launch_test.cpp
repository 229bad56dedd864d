#include "driver/platform-windows/launch/desktop_launch.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "common/clock.h"
#include "driver/platform-windows/launch/launch_support.h"
#include "driver/platform-windows/uia/worker.h"
#include "platform/sim/desktop.h"
#include "platform/text.h"

namespace zor::driver::platform_windows::launch {

// Builds what no caller can: a direct request without a path.
struct DesktopLaunchRequestTestAccess {
  static DesktopLaunchRequest direct_without_path() {
    DesktopLaunchRequest request = DesktopLaunchRequest::through_shell(std::nullopt, "", {}, 4, std::nullopt);
    request.direct_ = true;
    return request;
  }
};

namespace desktop_launch_test {
namespace {

using namespace std::chrono_literals;
using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::FaultRule;
using platform::sim::FaultTarget;
using platform::sim::LaunchRecord;
using platform::sim::SimDesktop;
using Kind = LaunchRecord::Kind;

constexpr std::string_view kDesktop = R"({
  "self": {"pid": 4242},
  "environment": [{"name": "Path", "value": "C:\\Windows;C:\\Apps"}],
  "volume": {"drives": [{"letter": "C"}], "entries": [
    {"path": "C:\\Apps", "kind": "directory"},
    {"path": "C:\\Apps\\editor.exe", "kind": "file"},
    {"path": "C:\\Docs", "kind": "directory"},
    {"path": "C:\\Docs\\notes.txt", "kind": "file"},
    {"path": "C:\\Docs\\data.xyz", "kind": "file"}
  ]},
  "processes": [
    {"pid": 900, "image": "C:\\Apps\\mail.exe"}
  ],
  "windows": [
    {"id": "work", "class": "Work", "title": "What the person works on", "pid": 900, "rect": [0, 0, 800, 600]}
  ],
  "desktop": {"foreground": "work", "foreground_lock": "allow"},
  "programs": [
    {"path": "C:\\Apps\\editor.exe", "hangs": true, "takes_foreground": true,
     "windows": [{"after_ms": 0, "window": {"class": "Editor", "title": "Editor", "rect": [10, 10, 500, 400]}}]},
    {"path": "C:\\Apps\\browser.exe", "hangs": true, "single_instance": true},
    {"path": "C:\\Apps\\mail.exe", "hangs": true, "single_instance": true}
  ],
  "launch": {"extensions": {".txt": "C:\\Apps\\editor.exe"},
             "schemes": {"https": "C:\\Apps\\browser.exe", "mailto": "C:\\Apps\\mail.exe"}}
})";

std::unique_ptr<SimDesktop> load(std::string_view text = kDesktop, Clock& clock = system_clock()) {
  auto desktop = SimDesktop::from_text(text, clock);
  if (!desktop) ADD_FAILURE() << desktop.error();
  return desktop ? std::move(*desktop) : std::make_unique<SimDesktop>(clock);
}

// The same desktop with the driver running elevated.
std::string elevated_desktop() {
  Json fixture = Json::parse(kDesktop);
  fixture["launch"]["elevated"] = true;
  fixture["self"]["integrity"] = "high";
  return fixture.dump();
}

FaultRule counting_rule(Call call) { return FaultRule{call, std::nullopt, std::nullopt, FaultAction::delay(0ns)}; }

std::u16string u(std::string_view text) { return platform::utf8_to_utf16(text); }

LaunchRecord shell_record(std::string_view file, std::uint32_t mask, std::int32_t show,
                          std::optional<std::string_view> parameters = std::nullopt) {
  LaunchRecord record;
  record.kind = Kind::shell_execute;
  record.size = 112;
  record.mask = mask;
  record.verb = u"open";
  record.file = u(file);
  if (parameters) record.parameters = u(*parameters);
  record.show = show;
  return record;
}

// The log with the outcomes left out, for comparing the calls as made.
std::vector<LaunchRecord> calls_made(const SimDesktop& desktop) {
  auto log = desktop.launch_log();
  for (auto& record : log) {
    record.pid = 0;
    record.error = 0;
  }
  return log;
}

TEST(DesktopLaunch, PlainExecutableGoesThroughTheShell) {
  auto desktop = load();
  const auto pid = launch_desktop_process(
      *desktop, DesktopLaunchRequest::through_shell("C:\\Apps\\editor.exe", "", {}, 4, std::nullopt));
  ASSERT_TRUE(pid) << pid.error();
  EXPECT_NE(*pid, 0u);
  EXPECT_EQ(calls_made(*desktop), (std::vector{shell_record("C:\\Apps\\editor.exe", 0x440, 4)}));
  EXPECT_EQ(desktop->launch_log().front().pid, *pid);
  EXPECT_EQ(desktop->open_process_handles(), 0u);
  // Its window is shown without activation, whatever the program would
  // like: the driver holds no lock here, so the sim's program takes the
  // foreground by itself.
  const auto windows = list_process_windows(*desktop, *pid);
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_FALSE(windows[0].minimized);
}

TEST(DesktopLaunch, DirectLaunchComposesTheCommandLine) {
  struct Case {
    std::string parameters;
    std::u16string command_line;
  };
  const std::vector<Case> cases = {
      {"--flag \"two words\" C:\\x", u"\"C:\\Apps\\editor.exe\" --flag \"two words\" C:\\x"},
      {"", u"\"C:\\Apps\\editor.exe\""},
  };
  for (const auto& c : cases) {
    auto desktop = load();
    const auto pid = launch_desktop_process(
        *desktop, DesktopLaunchRequest::direct("C:\\Apps\\editor.exe", c.parameters, {}, 7, std::nullopt));
    ASSERT_TRUE(pid) << pid.error();
    const auto log = desktop->launch_log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].kind, Kind::create_process);
    EXPECT_EQ(log[0].file, u"C:\\Apps\\editor.exe");
    EXPECT_EQ(log[0].command_line, c.command_line);
    EXPECT_EQ(log[0].size, 104u);
    EXPECT_EQ(log[0].startup_flags, 1u);
    EXPECT_EQ(log[0].show, 7);
    EXPECT_EQ(log[0].creation_flags, 0u);
    EXPECT_EQ(log[0].token_integrity, std::nullopt);
    EXPECT_EQ(log[0].pid, *pid);
    EXPECT_EQ(desktop->open_process_handles(), 0u);  // thread and process handles closed
    const auto windows = list_process_windows(*desktop, *pid);
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_TRUE(windows[0].minimized);  // shown with SW_SHOWMINNOACTIVE
  }
}

TEST(DesktopLaunch, UrlsWithAndWithoutAPath) {
  {
    auto desktop = load();
    const auto pid = launch_desktop_process(
        *desktop, DesktopLaunchRequest::through_shell(std::nullopt, "--profile x",
                                                      {"https://a.example", "https://b.example", "mailto:c@d.example"},
                                                      4, std::nullopt));
    ASSERT_TRUE(pid) << pid.error();
    EXPECT_NE(*pid, 0u);
    EXPECT_EQ(calls_made(*desktop),
              (std::vector{shell_record("https://a.example", 0x440, 4, "--profile x"),
                           shell_record("https://b.example", 0x400, 4), shell_record("mailto:c@d.example", 0x400, 4)}));
    EXPECT_EQ(desktop->launch_log()[0].pid, *pid);
  }
  {
    auto desktop = load();
    const auto pid = launch_desktop_process(
        *desktop, DesktopLaunchRequest::through_shell("C:\\Apps\\editor.exe", "",
                                                      {"https://a.example", "https://b.example"}, 4, std::nullopt));
    ASSERT_TRUE(pid) << pid.error();
    EXPECT_EQ(calls_made(*desktop),
              (std::vector{shell_record("C:\\Apps\\editor.exe", 0x440, 4), shell_record("https://a.example", 0x400, 4),
                           shell_record("https://b.example", 0x400, 4)}));
    EXPECT_EQ(desktop->launch_log()[0].pid, *pid);  // the program, not a URL's handler
  }
  {
    // No path and no URL: the shell gets the empty file, and its failure.
    auto desktop = load();
    const auto pid =
        launch_desktop_process(*desktop, DesktopLaunchRequest::through_shell(std::nullopt, "", {}, 4, std::nullopt));
    ASSERT_FALSE(pid);
    EXPECT_EQ(pid.error(), "The system cannot find the file specified. (0x80070002)");
    EXPECT_EQ(calls_made(*desktop), (std::vector{shell_record("", 0x440, 4)}));
  }
}

TEST(DesktopLaunch, ShellOutcomes) {
  struct Case {
    std::string file;
    std::expected<bool, std::string> expected;  // true: a process; false: pid 0
  };
  const std::vector<Case> cases = {
      {"C:\\Docs\\notes.txt", true},  // the extension's program
      {"editor", true},               // along PATH, ".exe" added
      {"mailto:x@y.example", false},  // handed to the mail program already running
      {"C:\\Docs\\missing.txt", std::unexpected("The system cannot find the file specified. (0x80070002)")},
      {"C:\\Docs\\data.xyz",
       std::unexpected("No application is associated with the specified file for this operation. (0x80070483)")},
      {"nothing-here", std::unexpected("The system cannot find the file specified. (0x80070002)")},
      {"ftp://x.example",
       std::unexpected("No application is associated with the specified file for this operation. (0x80070483)")},
  };
  for (const auto& c : cases) {
    auto desktop = load();
    const auto pid =
        launch_desktop_process(*desktop, DesktopLaunchRequest::through_shell(c.file, "", {}, 4, std::nullopt));
    if (!c.expected) {
      ASSERT_FALSE(pid) << c.file;
      EXPECT_EQ(pid.error(), c.expected.error()) << c.file;
      continue;
    }
    ASSERT_TRUE(pid) << c.file << ": " << pid.error();
    EXPECT_EQ(*pid != 0, *c.expected) << c.file;
    EXPECT_EQ(desktop->open_process_handles(), 0u) << c.file;
  }
}

TEST(DesktopLaunch, FailedCreateProcessReportsTheErrorText) {
  auto desktop = load();
  desktop->faults().add({Call::create_process, std::nullopt, std::nullopt, FaultAction::fail(5)});
  const auto pid = launch_desktop_process(
      *desktop, DesktopLaunchRequest::direct("C:\\Apps\\editor.exe", "", {"https://a.example"}, 7, std::nullopt));
  ASSERT_FALSE(pid);
  EXPECT_EQ(pid.error(), "Access is denied. (0x80070005)");
  EXPECT_EQ(desktop->launch_log().size(), 1u);  // no URL after a failed start
}

TEST(DesktopLaunch, ElevatedDriverStartsDirectlyWithTheStandardUserToken) {
  auto desktop = load(elevated_desktop());
  StandardUserTokenCache cache;
  auto token = prepare_standard_user_token(*desktop, cache);
  ASSERT_TRUE(token) << token.error();
  ASSERT_TRUE(token->has_value());
  // Made once: the second step answers the same token.
  auto again = prepare_standard_user_token(*desktop, cache);
  ASSERT_TRUE(again && again->has_value());
  EXPECT_EQ(again->value(), token->value());

  const auto pid = launch_desktop_process(
      *desktop, DesktopLaunchRequest::direct("C:\\Apps\\editor.exe", "-n", {"https://a.example"}, 7, *token));
  ASSERT_TRUE(pid) << pid.error();
  const auto log = desktop->launch_log();
  ASSERT_EQ(log.size(), 1u);  // the URL is not opened, and nothing says so
  EXPECT_EQ(log[0].kind, Kind::create_process_as_user);
  EXPECT_EQ(log[0].command_line, u"\"C:\\Apps\\editor.exe\" -n");
  EXPECT_EQ(log[0].token_integrity, platform::integrity_level::medium);

  // Every launch through the shell is refused, nothing started.
  for (auto request : {DesktopLaunchRequest::through_shell("C:\\Docs\\notes.txt", "", {}, 4, *token),
                       DesktopLaunchRequest::through_shell("C:\\Apps\\editor.exe", "", {}, 4, *token),
                       DesktopLaunchRequest::through_shell(std::nullopt, "", {"https://a.example"}, 4, *token)}) {
    const auto refused = launch_desktop_process(*desktop, std::move(request));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "The Driver is elevated and this process cannot start its standard-user shell launch helper, so no app "
              "was started. Launch the app by executable path with start_minimized, or run this host without "
              "elevation.");
  }
  EXPECT_EQ(desktop->launch_log().size(), 1u);

  // The token is closed once its last holder lets it go.
  token->reset();
  again->reset();
  cache.token.reset();
  EXPECT_EQ(desktop->open_tokens(), 0u);
}

TEST(DesktopLaunch, TokenSteps) {
  {
    auto desktop = load();
    StandardUserTokenCache cache;
    const auto levels =
        desktop->faults().add(FaultRule{Call::safer_create_level, std::nullopt, std::nullopt, FaultAction::delay(0ns)});
    auto token = prepare_standard_user_token(*desktop, cache);
    ASSERT_TRUE(token);
    EXPECT_FALSE(token->has_value());  // not elevated: no token needed
    EXPECT_EQ(desktop->faults().hits(levels), 0u);
  }
  struct Case {
    Call call;
    std::string text;
  };
  const std::string prefix =
      "The Driver is elevated and could not prepare the standard-user token it uses to launch apps, so no app was "
      "started: ";
  const std::vector<Case> cases = {
      {Call::safer_compute_token_from_level,
       prefix + "SaferComputeTokenFromLevel failed: Access is denied. (0x80070005)"},
      {Call::safer_create_level, prefix + "SaferCreateLevel failed: Access is denied. (0x80070005)"},
      {Call::set_token_integrity_level,
       prefix + "could not lower the token to Medium integrity: Access is denied. (0x80070005)"},
      {Call::adjust_token_privileges, prefix + "AdjustTokenPrivileges failed: Access is denied. (0x80070005)"},
      {Call::get_token_elevation,
       prefix + "could not read the driver's token elevation: Access is denied. (0x80070005)"},
  };
  for (const auto& c : cases) {
    auto desktop = load(elevated_desktop());
    StandardUserTokenCache cache;
    const auto rule = desktop->faults().add({c.call, std::nullopt, 1, FaultAction::fail(5)});
    auto token = prepare_standard_user_token(*desktop, cache);
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error(), c.text);
    EXPECT_EQ(desktop->open_tokens(), 0u);  // nothing half-made left open
    EXPECT_EQ(cache.token, nullptr);
    // A later launch tries again (the rule fails only the first call).
    (void)rule;
    auto later = prepare_standard_user_token(*desktop, cache);
    ASSERT_TRUE(later) << later.error();
    EXPECT_TRUE(later->has_value());
  }
}

// Releases a blocking rule when the test leaves, however it leaves: the
// guard is declared after the thread blocked on the rule, so it runs first
// and a failed assertion reports instead of waiting on the blocked call.
struct ReleaseOnExit {
  platform::sim::FaultPlan& plan;
  platform::sim::RuleId rule;
  ~ReleaseOnExit() { plan.release(rule); }
};

TEST(DesktopLaunch, LaunchLimitPassesWhileTheShellBlocks) {
  ManualClock clock;
  auto desktop = load(kDesktop, clock);
  const auto rule = desktop->faults().add({Call::shell_execute_ex, std::nullopt, std::nullopt, FaultAction::block()});
  auto finished = std::make_shared<std::promise<std::expected<std::uint32_t, std::string>>>();
  auto job_end = finished->get_future();
  auto waiting = std::async(std::launch::async, [&] {
    return with_launch_timeout<std::expected<std::uint32_t, std::string>>(clock, {}, [&desktop, finished]() {
      auto outcome = launch_desktop_process(
          *desktop, DesktopLaunchRequest::through_shell("C:\\Apps\\editor.exe", "", {}, 4, std::nullopt));
      finished->set_value(outcome);
      return outcome;
    });
  });
  ReleaseOnExit release{desktop->faults(), rule};
  ASSERT_TRUE(desktop->faults().wait_until_blocked(rule, 1, 10s));
  clock.await_waiters(1);
  clock.advance(14999ms);
  EXPECT_EQ(waiting.wait_for(0s), std::future_status::timeout);
  clock.advance(1ms);
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready) << "the wait did not give up at 15 s";
  const auto outcome = waiting.get();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind, LaunchWaitFailure::Kind::timed_out);
  EXPECT_TRUE(desktop->launch_log().empty());
  // The shell answers five seconds later; the job finishes on its own.
  clock.advance(5s);
  desktop->faults().release(rule);
  ASSERT_EQ(job_end.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(job_end.get().has_value());
  EXPECT_EQ(desktop->launch_log().size(), 1u);
}

TEST(DesktopLaunch, ForegroundLockKeepsTheLaunchedProgramFromTakingTheFront) {
  for (const bool locked : {false, true}) {
    auto desktop = load();
    ForegroundLockState state;
    std::optional<ForegroundLockGuard> guard;
    if (locked) guard = lock_foreground_during_launch(*desktop, state);
    const auto pid = launch_desktop_process(
        *desktop, DesktopLaunchRequest::through_shell("C:\\Apps\\editor.exe", "", {}, 4, std::nullopt));
    ASSERT_TRUE(pid);
    const auto front = desktop->windows().foreground_window();
    if (locked) {
      EXPECT_EQ(front, desktop->window("work"));
    } else {
      EXPECT_NE(front, desktop->window("work"));
    }
  }
}

TEST(DesktopLaunch, OpenUrlsWithTheShell) {
  auto desktop = load();
  desktop->faults().add({Call::shell_execute_ex, std::nullopt, 1, FaultAction::fail(5)});
  open_urls_with_shell(*desktop, UrlOpenRequest{{"https://a.example", "https://b.example"}, 7});
  // A failure is ignored and the next URL follows.
  EXPECT_EQ(calls_made(*desktop),
            (std::vector{shell_record("https://a.example", 0, 7), shell_record("https://b.example", 0, 7)}));
  EXPECT_EQ(desktop->open_process_handles(), 0u);
}

TEST(DesktopLaunch, ForegroundRestoreWithoutAProcessOrAWindowEndsAtOnce) {
  auto desktop = load();
  const auto opens = desktop->faults().add(counting_rule(Call::open_process));
  foreground_restore_task(*desktop, platform::WindowId{}, 4242);
  foreground_restore_task(*desktop, desktop->window("work"), 0);
  EXPECT_EQ(uia::uia_workers_running(), 0u);
  EXPECT_EQ(desktop->faults().hits(opens), 0u);
}

TEST(DesktopLaunch, DirectRequestWithoutAPathIsAnInternalError) {
  // The two ways of making a request keep a direct launch's path: there is
  // no other constructor, and `direct` takes the path by value.
  static_assert(!std::is_default_constructible_v<DesktopLaunchRequest>);
  static_assert(!std::is_invocable_v<decltype(&DesktopLaunchRequest::direct), std::optional<std::string>, std::string,
                                     std::vector<std::string>, std::uint32_t, std::optional<StandardUserToken>>);
  auto desktop = load();
  try {
    (void)launch_desktop_process(*desktop, DesktopLaunchRequestTestAccess::direct_without_path());
    ADD_FAILURE() << "launched";
  } catch (const std::logic_error& error) {
    EXPECT_STREQ(error.what(), "checked executable path");
  }
  EXPECT_TRUE(desktop->launch_log().empty());
}

}  // namespace
}  // namespace desktop_launch_test
}  // namespace zor::driver::platform_windows::launch
