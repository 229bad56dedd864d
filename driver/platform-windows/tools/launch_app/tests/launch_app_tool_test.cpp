#include "driver/platform-windows/tools/launch_app/launch_app_tool.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <stop_token>
#include <utility>
#include <string>
#include <vector>

#include "common/clock.h"
#include "driver/platform-windows/uia/worker.h"
#include "platform/sim/desktop.h"
#include "platform/text.h"

namespace zor::driver::platform_windows::tools::launch_app {
namespace {

using namespace std::chrono_literals;
using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::SimDesktop;

constexpr std::string_view kDesktop = R"({
  "self": {"pid": 4242},
  "volume": {"drives": [{"letter": "C"}], "entries": [
    {"path": "C:\\Apps", "kind": "directory"},
    {"path": "C:\\Apps\\editor.exe", "kind": "file"}
  ]},
  "processes": [{"pid": 900, "image": "C:\\Apps\\mail.exe"}],
  "windows": [{"id": "work", "class": "Work", "title": "Work", "pid": 900, "rect": [0, 0, 800, 600]}],
  "desktop": {"foreground": "work"},
  "programs": [
    {"path": "C:\\Apps\\editor.exe", "hangs": true,
     "windows": [{"after_ms": 0, "window": {"class": "Editor", "title": "Editor", "rect": [10, 20, 510, 420]}}]},
    {"path": "C:\\Apps\\browser.exe", "hangs": true}
  ],
  "launch": {"schemes": {"https": "C:\\Apps\\browser.exe"}},
  "apps_folder": [
    {"display_name": "Maps", "aumid": "Maps_8w!App",
     "activation": {"pid": 7100, "image": "C:\\Apps\\Maps.exe"}}
  ]
})";

// Releases a blocking rule when the test leaves, however it leaves: the
// guard is declared after the thread blocked on the rule, so it runs first
// and a failed assertion reports instead of waiting on the blocked call.
struct ReleaseOnExit {
  platform::sim::FaultPlan& plan;
  platform::sim::RuleId rule;
  ~ReleaseOnExit() { plan.release(rule); }
};

class LaunchAppTest : public ::testing::Test {
 protected:
  LaunchAppTest() {
    auto loaded = SimDesktop::from_text(kDesktop, clock);
    if (!loaded) ADD_FAILURE() << loaded.error();
    desktop = loaded ? std::move(*loaded) : std::make_unique<SimDesktop>(clock);
  }
  ~LaunchAppTest() override { EXPECT_TRUE(uia::await_uia_workers_idle(10s)); }

  contract::ToolResult call(const Json& arguments, const core::tool::CallContext& context = {},
                            std::shared_ptr<const void> keep_alive = nullptr) {
    LaunchAppEnv env;
    env.keep_alive = std::move(keep_alive);
    env.platform = desktop.get();
    env.clock = &clock;
    env.lookup_gate = gate;
    env.lock_state = &lock_state;
    env.token_cache = &tokens;
    env.apps_folder_cache = &folder;
    env.sleep = [this](std::chrono::milliseconds d) {
      clock.advance(d);
      return true;
    };
    return launch_app_run(env, context, arguments);
  }
  // A token the call's jobs hold, and the moment the last of them let it go.
  static std::pair<std::shared_ptr<const void>, std::future<void>> job_end() {
    auto ended = std::make_shared<std::promise<void>>();
    auto future = ended->get_future();
    return {std::shared_ptr<const void>(nullptr, [ended](const void*) { ended->set_value(); }), std::move(future)};
  }
  static std::string text_of(const contract::ToolResult& result) {
    if (result.content.empty()) return {};
    const auto* text = std::get_if<contract::TextContent>(&result.content[0]);
    return text != nullptr ? text->text : std::string();
  }

  ManualClock clock;
  std::unique_ptr<SimDesktop> desktop;
  std::shared_ptr<single_flight::SingleFlight> gate =
      std::make_shared<single_flight::SingleFlight>(clock, std::chrono::seconds(30));
  launch::ForegroundLockState lock_state;
  launch::StandardUserTokenCache tokens;
  launch::AppsFolderCache folder;
};

TEST_F(LaunchAppTest, RefusalsStartNothing) {
  const std::string nothing =
      "Provide one of: bundle_id, name, aumid, path, launch_path, or urls to identify the app to launch.";
  const std::string debugging =
      "Chromium remote-debugging flags moved to browser_prepare so DevTools is never enabled on an unproven user "
      "profile";
  struct Case {
    const char* arguments;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"{}", nothing},
      {"[]", nothing},
      {"\"C:\\\\Apps\\\\editor.exe\"", nothing},
      {R"({"name": 5, "path": null, "urls": "https://x.example"})", nothing},
      {R"({"cdp_debugging_port": null, "path": "C:\\Apps\\editor.exe"})",
       "cdp_debugging_port moved to browser_prepare so DevTools is never enabled on an unproven user profile"},
      {R"({"path": "C:\\Apps\\editor.exe --REMOTE-DEBUGGING-PORT=9222"})", debugging},
      {R"({"path": "C:\\Apps\\editor.exe", "additional_arguments": ["-remote-debugging-port=1"]})", debugging},
      {R"({"path": "C:\\Apps\\editor.exe", "additional_arguments": ["/Remote-Debugging-Pipe"]})", debugging},
      {R"({"bundle_id": "C:\\Apps\\editor.exe --remote-debugging-port=1"})", debugging},
  };
  for (const auto& c : cases) {
    const auto result = call(Json::parse(c.arguments));
    EXPECT_TRUE(result.is_error) << c.arguments;
    EXPECT_EQ(text_of(result), c.text) << c.arguments;
    EXPECT_FALSE(result.structured_content) << c.arguments;
  }
  EXPECT_TRUE(desktop->launch_log().empty());
}

TEST_F(LaunchAppTest, LaunchesWithoutTheForegroundAndReportsTheWindows) {
  const auto result = call(Json::parse(R"({"name": "ignored", "path": "C:\\Apps\\editor.exe"})"));
  ASSERT_FALSE(result.is_error) << text_of(result);
  const auto log = desktop->launch_log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].file, u"C:\\Apps\\editor.exe");
  EXPECT_TRUE(std::holds_alternative<single_flight::SingleFlightIdle>(gate->state()));  // no lookup
  const auto pid = log[0].pid;
  const auto& structured = *result.structured_content;
  ASSERT_EQ(structured["windows"].size(), 1u);
  const auto window_id = structured["windows"][0]["window_id"].get<std::uint64_t>();
  EXPECT_EQ(text_of(result), "\u2705 Launched C:\\Apps\\editor.exe (pid " + std::to_string(pid) +
                                 ") in background.\n\nWindows:\n- \"Editor\" [window_id: " + std::to_string(window_id) +
                                 "]\n\u2192 Call get_window_state(pid: " + std::to_string(pid) +
                                 ", window_id) to inspect.");
  Json expected = Json::parse(R"({"pid": 0, "bundle_id": null, "name": "C:\\Apps\\editor.exe", "running": true,
    "active": false, "windows": [{"window_id": 0, "title": "Editor",
    "bounds": {"x": 10, "y": 20, "width": 500, "height": 400}, "layer": 0, "z_index": 1, "is_on_screen": true}]})");
  // The new window opened above "Work": its place in the desktop's one
  // stacking order (two windows, it in front), as list_windows reports it.
  expected["pid"] = pid;
  expected["windows"][0]["window_id"] = window_id;
  EXPECT_EQ(structured, expected);
}

TEST_F(LaunchAppTest, LaunchPathArgumentsAndUrls) {
  {
    const auto result = call(Json::parse(
        R"({"launch_path": "\"C:\\Apps\\editor.exe\" --profile a", "additional_arguments": ["C:\\My Files\\", "-x"]})"));
    ASSERT_FALSE(result.is_error) << text_of(result);
    const auto log = desktop->launch_log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].file, u"C:\\Apps\\editor.exe");
    EXPECT_EQ(log[0].parameters, std::optional<std::u16string>(u"--profile a \"C:\\My Files\\\\\" -x"));
  }
  {
    const auto result = call(Json::parse(R"({"urls": ["https://a.example", "https://b.example"]})"));
    ASSERT_FALSE(result.is_error) << text_of(result);
    EXPECT_EQ((*result.structured_content)["name"], "https://a.example, https://b.example");
    EXPECT_EQ((*result.structured_content)["bundle_id"], nullptr);
  }
}

TEST_F(LaunchAppTest, NameNeitherInTheFolderNorFoundByTheShell) {
  const auto result = call(Json::parse(R"({"name": "No\"Such\tApp"})"));
  ASSERT_TRUE(result.is_error);
  EXPECT_EQ(text_of(result),
            "App \"No\\\"Such\\tApp\" was not found in shell:AppsFolder or by Windows PATH/association lookup: The "
            "system cannot find the file specified. (0x80070002)");
}

TEST_F(LaunchAppTest, Routing) {
  {
    // An AUMID beside a name: activated, no lookup; the label is the AUMID.
    const auto result = call(Json::parse(R"({"aumid": "Maps_8w!App", "name": "Maps", "start_minimized": true})"));
    ASSERT_FALSE(result.is_error) << text_of(result);
    EXPECT_EQ((*result.structured_content)["bundle_id"], "Maps_8w!App");
    EXPECT_EQ((*result.structured_content)["name"], "Maps_8w!App");
    EXPECT_EQ((*result.structured_content)["pid"], 7100);
    EXPECT_TRUE(std::holds_alternative<single_flight::SingleFlightIdle>(gate->state()));
    EXPECT_FALSE(desktop->foreground_locked());  // a packaged activation takes no lock
    EXPECT_TRUE(desktop->launch_log().empty());
  }
  {
    // A name the folder has: activated through the lookup.
    const auto result = call(Json::parse(R"({"name": "maps"})"));
    ASSERT_FALSE(result.is_error) << text_of(result);
    EXPECT_EQ((*result.structured_content)["bundle_id"], "Maps_8w!App");
  }
  for (const char* bundle : {"!B", "A!B!C", "C:\\Apps\\editor.exe"}) {
    // Not of the packaged form: handed to the shell as a file name.
    const auto before = desktop->launch_log().size();
    const auto result = call(Json{{"bundle_id", std::string(bundle)}});
    const auto log = desktop->launch_log();
    ASSERT_EQ(log.size(), before + 1) << bundle;
    EXPECT_EQ(platform::utf16_to_utf8(log.back().file), bundle);
    if (!result.is_error) {
      ASSERT_TRUE(result.structured_content) << bundle;
      EXPECT_EQ((*result.structured_content)["bundle_id"], nullptr) << bundle;
    }
  }
}

TEST_F(LaunchAppTest, LookupBusy) {
  auto held = single_flight::single_flight_try_acquire(gate);
  ASSERT_TRUE(held);
  const auto result = call(Json::parse(R"({"name": "Ma\"ps"})"));
  ASSERT_TRUE(result.is_error);
  EXPECT_EQ(text_of(result),
            "App name lookup for \"Ma\\\"ps\" is temporarily unavailable because a prior Windows shell lookup is "
            "still running or cooling down. No app was launched; retry later, or pass an explicit path or aumid.");
  EXPECT_TRUE(desktop->launch_log().empty());
}

// The lookup's 4 s: the shell's enumeration hangs, the call gives up at
// 4 s on the call's clock (not a tick before) with the name quoted, nothing
// starts, and the lookup, left running, keeps the gate until it ends and
// for the cool-down after.
TEST_F(LaunchAppTest, LookupTimesOutAfterFourSeconds) {
  const auto rule = desktop->faults().add({Call::enum_shell_items_next, std::nullopt, 1, FaultAction::block()});
  auto [keep, ended] = job_end();
  auto waiting = std::async(std::launch::async, [&, keep = std::move(keep)]() mutable {
    return call(Json::parse(R"({"name": "Ma\"ps\\"})"), {}, std::move(keep));
  });
  ReleaseOnExit release{desktop->faults(), rule};
  ASSERT_TRUE(desktop->faults().wait_until_blocked(rule, 1, 10s));
  clock.await_waiters(1);
  clock.advance(3999ms);
  EXPECT_EQ(waiting.wait_for(0s), std::future_status::timeout);
  clock.advance(1ms);
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready) << "the call did not give up at 4 s";
  const auto result = waiting.get();
  ASSERT_TRUE(result.is_error);
  EXPECT_EQ(text_of(result),
            "App name lookup for \"Ma\\\"ps\\\\\" is temporarily unavailable: Windows did not respond to the "
            "shell:AppsFolder query within 4s. No app was launched; retry after the shell recovers, or pass an explicit "
            "path or aumid.");
  EXPECT_TRUE(std::holds_alternative<single_flight::SingleFlightInFlight>(gate->state()));
  EXPECT_EQ(ended.wait_for(0s), std::future_status::timeout);  // the lookup still runs
  clock.advance(2s);
  desktop->faults().release(rule);
  ASSERT_EQ(ended.wait_for(10s), std::future_status::ready);
  // Overran: the gate stays shut for its cool-down, counted from the end.
  EXPECT_EQ(gate->state(), single_flight::SingleFlightState{
                               single_flight::SingleFlightBusyUntil{clock.now() + 30s}});
  EXPECT_TRUE(call(Json::parse(R"({"name": "maps"})")).is_error);
  EXPECT_TRUE(desktop->launch_log().empty());
}

// A lookup that cannot be waited for (the call is stopped) is the worker's
// failure, with the name quoted; the gate is given back.
TEST_F(LaunchAppTest, LookupWorkerFailure) {
  std::stop_source stopped;
  stopped.request_stop();
  core::tool::CallContext context;
  context.stop = stopped.get_token();
  const auto result = call(Json::parse(R"({"name": "Tab\tName"})"), context);
  ASSERT_TRUE(result.is_error);
  EXPECT_EQ(text_of(result),
            "App name lookup for \"Tab\\tName\" is unavailable because the Windows shell lookup worker failed. No app "
            "was launched; pass an explicit path or aumid.");
  EXPECT_TRUE(std::holds_alternative<single_flight::SingleFlightIdle>(gate->state()));
  EXPECT_TRUE(desktop->launch_log().empty());
}

// The 15 s launch limit: the shell hangs, the call gives up at 15 s with
// the path quoted; the start, left running, ends on its own once the shell
// answers, before the desktop goes.
TEST_F(LaunchAppTest, LaunchLimitOfFifteenSeconds) {
  const auto rule = desktop->faults().add({Call::shell_execute_ex, std::nullopt, std::nullopt, FaultAction::block()});
  auto [keep, ended] = job_end();
  auto waiting = std::async(std::launch::async, [&, keep = std::move(keep)]() mutable {
    return call(Json::parse(R"({"path": "C:\\Apps\\editor.exe"})"), {}, std::move(keep));
  });
  ReleaseOnExit release{desktop->faults(), rule};
  ASSERT_TRUE(desktop->faults().wait_until_blocked(rule, 1, 10s));
  clock.await_waiters(1);
  clock.advance(14999ms);
  EXPECT_EQ(waiting.wait_for(0s), std::future_status::timeout);
  clock.advance(1ms);
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready) << "the call did not give up at 15 s";
  const auto result = waiting.get();
  ASSERT_TRUE(result.is_error);
  EXPECT_EQ(text_of(result),
            "Launch of \"C:\\\\Apps\\\\editor.exe\" timed out after 15s \u2014 the target likely has no registered "
            "handler and a blocking shell dialog appeared on the session desktop; aborted to keep the daemon "
            "responsive.");
  EXPECT_FALSE(result.structured_content);
  EXPECT_EQ(ended.wait_for(0s), std::future_status::timeout);  // the start still runs
  desktop->faults().release(rule);
  ASSERT_EQ(ended.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(desktop->launch_log().size(), 1u);  // the shell's late answer
}

TEST_F(LaunchAppTest, RefusedForegroundLockStartsNothing) {
  desktop->faults().add({Call::lock_set_foreground_window, std::nullopt, 1, FaultAction::fail(5)});
  const auto result = call(Json::parse(R"({"path": "C:\\Apps\\editor.exe", "start_minimized": true})"));
  ASSERT_TRUE(result.is_error);
  EXPECT_EQ(text_of(result),
            "Background minimized launch is unavailable because Windows did not grant the foreground lock required to "
            "prevent the new process from activating. No process was started. Launch without start_minimized only "
            "when a foreground change is acceptable.");
  EXPECT_EQ(result.structured_content->dump(),
            R"({"code":"background_unavailable","delivery_mode":"background","event_kind":"app_launch"})");
  EXPECT_TRUE(desktop->launch_log().empty());
}

TEST_F(LaunchAppTest, MinimisedLaunchStartsDirectlyAndGivesTheLockBack) {
  const auto result = call(Json::parse(R"({"path": "C:\\Apps\\editor.exe", "start_minimized": true})"));
  ASSERT_FALSE(result.is_error) << text_of(result);
  const auto log = desktop->launch_log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].kind, platform::sim::LaunchRecord::Kind::create_process);
  EXPECT_EQ(log[0].show, 7);
  const auto windows = launch::list_process_windows(*desktop, log[0].pid);
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_TRUE(windows[0].minimized);
  EXPECT_EQ(lock_state.count(), 0u);
  EXPECT_FALSE(desktop->foreground_locked());
  EXPECT_EQ(desktop->windows().foreground_window(), desktop->window("work"));
}

TEST(LaunchAppTexts, JoinAndQuote) {
  EXPECT_EQ(join_additional_arguments({}), "");
  EXPECT_EQ(join_additional_arguments({"-a", "two words", "\"already quoted\"", "C:\\dir with space\\"}),
            "-a \"two words\" \"already quoted\" \"C:\\dir with space\\\\\"");
  EXPECT_EQ(quoted_literal("a\"b\\c\nd\x1b"), "\"a\\\"b\\\\c\\nd\\u{1b}\"");
  EXPECT_TRUE(carries_remote_debugging_switch("--Remote-Debugging-Port=1"));
  EXPECT_FALSE(carries_remote_debugging_switch("--remote-debugging"));
}

TEST(LaunchAppDefinition, ShapeAndOrder) {
  const auto& definition = launch_app_definition();
  EXPECT_EQ(&definition, &launch_app_definition());
  EXPECT_EQ(definition.name, "launch_app");
  std::vector<std::string> keys;
  for (const auto& [key, value] : definition.input_schema["properties"].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"bundle_id", "aumid", "name", "path", "launch_path", "urls",
                                            "additional_arguments", "webkit_inspector_port",
                                            "creates_new_application_instance", "start_minimized"}));
  EXPECT_EQ(
      definition.input_schema["properties"]["urls"].dump(),
      R"({"type":"array","items":{"type":"string"},"description":"URLs to open in the default browser via ShellExecuteEx (no activation)."})");
  EXPECT_FALSE(definition.input_schema.contains("required"));
  EXPECT_EQ(definition.input_schema["additionalProperties"], false);
  std::size_t paragraphs = 1;
  for (std::size_t at = definition.description.find("\n\n"); at != std::string::npos;
       at = definition.description.find("\n\n", at + 2)) {
    ++paragraphs;
  }
  EXPECT_EQ(paragraphs, 5u);
  EXPECT_FALSE(definition.annotations.read_only_hint);
  EXPECT_FALSE(definition.annotations.destructive_hint);
  EXPECT_TRUE(definition.annotations.idempotent_hint);
  EXPECT_TRUE(definition.annotations.open_world_hint);
}

}  // namespace
}  // namespace zor::driver::platform_windows::tools::launch_app
