#include "driver/platform-windows/tools/kill_app/kill_app_tool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "common/clock.h"
#include "platform/sim/desktop.h"

namespace zor::driver::platform_windows::tools::kill_app {
namespace {

using namespace std::chrono_literals;
using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::FaultRule;
using platform::sim::FaultTarget;
using platform::sim::SimDesktop;

constexpr std::string_view kDesktop = R"({
  "self": {"pid": 4242},
  "processes": [
    {"pid": 4242, "image": "C:\\Program Files\\Zor\\zor.exe"},
    {"pid": 100, "image": "C:\\Windows\\System32\\notepad.exe", "start_time": 133500000000000000},
    {"pid": 200, "image": "C:\\Windows\\System32\\csrss.exe", "start_time": 133400000000000000, "protected": true},
    {"pid": 300, "image": "C:\\Apps\\slow.exe", "start_time": 133500000000000001, "exit_delay_ms": 5000},
    {"pid": 400, "image": "C:\\Apps\\locked.exe", "deny_access": ["terminate"]}
  ],
  "windows": [
    {"id": "pad", "pid": 100, "class": "Notepad", "title": "Untitled - Notepad", "rect": [0, 0, 400, 300]}
  ]})";

Json notepad_fingerprint() {
  return Json::parse(R"({"pid": 100, "start_time": 133500000000000000,
                         "executable": "C:\\Windows\\System32\\notepad.exe"})");
}

class KillAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loaded = SimDesktop::from_text(kDesktop, clock_);
    ASSERT_TRUE(loaded) << loaded.error();
    desktop_ = std::move(*loaded);
    tool_ = std::make_unique<KillAppTool>(*desktop_);
  }

  // A rule that acts on nothing and counts the calls it sees.
  platform::sim::RuleId count(Call call) {
    return desktop_->faults().add(FaultRule{call, std::nullopt, std::nullopt, FaultAction::delay(0ns)});
  }

  contract::ToolResult call(Json arguments) { return tool_->call(core::tool::CallContext{}, std::move(arguments)); }

  // A call whose 2 s wait is passed on the clock from this thread.
  contract::ToolResult call_past_the_wait(Json arguments) {
    std::optional<contract::ToolResult> result;
    std::thread caller([&] { result = call(std::move(arguments)); });
    clock_.await_waiters(2);  // the call waiting on its step, the step on the process
    clock_.advance(2000ms);
    caller.join();
    return std::move(*result);
  }

  bool running(platform::ProcessId pid) {
    auto handle = desktop_->processes().open_process(pid, platform::process_access::query_limited_information);
    if (!handle) return false;
    (void)desktop_->processes().close_handle(*handle);
    return true;
  }

  static std::string text(const contract::ToolResult& result) {
    EXPECT_EQ(result.content.size(), 1u);
    return std::get<contract::TextContent>(result.content.at(0)).text;
  }

  ManualClock clock_;
  std::unique_ptr<SimDesktop> desktop_;
  std::unique_ptr<KillAppTool> tool_;
};

TEST_F(KillAppTest, DefinitionAsPublished) {
  const auto& definition = tool_->definition();
  EXPECT_EQ(&definition, &kill_app_definition());
  EXPECT_EQ(definition.name, "kill_app");
  EXPECT_EQ(definition.description.size(), 435u);
  EXPECT_EQ(definition.input_schema.dump(),
            R"({"type":"object","required":["pid"],"properties":{"pid":{"type":"integer","description":)"
            R"("PID of the process to terminate."}},"additionalProperties":false})");
  EXPECT_FALSE(definition.annotations.read_only_hint);
  EXPECT_TRUE(definition.annotations.destructive_hint);
  EXPECT_TRUE(definition.annotations.idempotent_hint);
  EXPECT_FALSE(definition.annotations.open_world_hint);
}

TEST_F(KillAppTest, ArgumentErrorsTouchNoProcess) {
  const auto opens = count(Call::open_process);
  struct Case {
    const char* arguments;
    const char* text;
  };
  const Case cases[] = {
      {R"({"pid": 0})", "kill_app: `pid` must be a positive integer"},
      {R"({"pid": 4294967296})", "kill_app: `pid` must be a positive integer"},
      {R"({"pid": -5})", "kill_app: missing required integer field `pid`"},
      {R"({"pid": 12.5})", "kill_app: missing required integer field `pid`"},
      {R"({"pid": 100.0})", "kill_app: missing required integer field `pid`"},
      {R"({"pid": "123"})", "kill_app: missing required integer field `pid`"},
      {R"({})", "kill_app: missing required integer field `pid`"},
      {R"([100])", "kill_app: missing required integer field `pid`"},
      {R"({"pid": 4242})", "kill_app: refusing to terminate the driver's own process (pid 4242)"},
      {R"({"pid": 4242, "_protected_process_fingerprint": null})",
       "kill_app: refusing to terminate the driver's own process (pid 4242)"},
  };
  for (const auto& c : cases) {
    const auto result = call(Json::parse(c.arguments));
    EXPECT_EQ(text(result), c.text) << c.arguments;
    EXPECT_EQ(result.is_error, true) << c.arguments;
    EXPECT_FALSE(result.structured_content) << c.arguments;
  }
  EXPECT_EQ(desktop_->faults().hits(opens), 0u);
  EXPECT_TRUE(running(4242));
}

TEST_F(KillAppTest, IdentityHook) {
  core::tool::CallContext context;
  // Any other operation: no identity, no lookup.
  const auto opens = count(Call::open_process);
  for (const char* operation : {"", "process", "desktop_input", "Process_control"}) {
    auto answer = tool_->protected_resource_identity(context, operation, Json{{"pid", 100}});
    ASSERT_TRUE(answer) << operation;
    EXPECT_FALSE(*answer) << operation;
  }
  EXPECT_EQ(desktop_->faults().hits(opens), 0u);

  // The live process, members in their order.
  auto answer = tool_->protected_resource_identity(context, "process_control", Json{{"pid", 100}});
  ASSERT_TRUE(answer && *answer);
  EXPECT_EQ((*answer)->dump(), R"({"kind":"process_instance","fingerprint":{"pid":100,"start_time":)"
                               R"(133500000000000000,"executable":"C:\\Windows\\System32\\notepad.exe"}})");

  struct Case {
    const char* arguments;
    const char* message;
  };
  const Case refused[] = {
      {R"({"pid": 0})", "kill_app requires a positive integer pid"},
      {R"({"pid": -1})", "kill_app requires a positive integer pid"},
      {R"({"pid": 1.0})", "kill_app requires a positive integer pid"},
      {R"({"pid": "100"})", "kill_app requires a positive integer pid"},
      {R"({"pid": 9223372036854775808})", "kill_app requires a positive integer pid"},
      {R"({})", "kill_app requires a positive integer pid"},
      {R"(100)", "kill_app requires a positive integer pid"},
      {R"({"pid": 4294967296})", "pid 4294967296 is outside the Windows process-id range"},
      {R"({"pid": 9223372036854775807})", "pid 9223372036854775807 is outside the Windows process-id range"},
      {R"({"pid": 999})",
       "OpenProcess(pid=999) failed: The parameter is incorrect. (0x80070057)"},
  };
  for (const auto& c : refused) {
    auto failed = tool_->protected_resource_identity(context, "process_control", Json::parse(c.arguments));
    ASSERT_FALSE(failed) << c.arguments;
    EXPECT_EQ(failed.error().message, c.message) << c.arguments;
    EXPECT_FALSE(failed.error().code) << c.arguments;
  }

  // The default re-proof over this hook: members in any order match, 1.0
  // is not 1, and the hook's own failure comes through unchanged.
  const Json confirmed = *answer.value();
  Json reordered = Json::object();
  reordered["fingerprint"] = Json::parse(R"({"executable": "C:\\Windows\\System32\\notepad.exe",
                                             "start_time": 133500000000000000, "pid": 100})");
  reordered["kind"] = "process_instance";
  EXPECT_TRUE(tool_->reprove_protected_resource(context, "process_control", Json{{"pid", 100}}, reordered));
  Json floated = confirmed;
  floated["fingerprint"]["pid"] = 100.0;
  EXPECT_EQ(tool_->reprove_protected_resource(context, "process_control", Json{{"pid", 100}}, floated).error().message,
            "the protected resource identity changed before dispatch");
  EXPECT_EQ(tool_->reprove_protected_resource(context, "process_control", Json{{"pid", 0}}, confirmed).error(),
            core::tool::ProtectedResourceError("kill_app requires a positive integer pid"));
}

TEST_F(KillAppTest, FingerprintAtTheTerminationBoundary) {
  // The hook's failure, as a refusal: no process touched.
  const auto terminations = count(Call::terminate_process);
  {
    const auto result = call(Json{{"pid", 0}, {"_protected_process_fingerprint", notepad_fingerprint()}});
    EXPECT_EQ(result.is_error, true);
    EXPECT_EQ(text(result), "kill_app requires a positive integer pid");
    EXPECT_EQ(result.structured_content->dump(),
              R"({"status":"refused","refusal":{"code":"protected_resource_scope_stale",)"
              R"("message":"kill_app requires a positive integer pid"}})");
  }
  {
    const auto result =
        call(Json{{"pid", 4294967296ull}, {"_protected_process_fingerprint", notepad_fingerprint()}});
    EXPECT_EQ(text(result), "pid 4294967296 is outside the Windows process-id range");
    EXPECT_EQ((*result.structured_content)["refusal"]["code"], "protected_resource_scope_stale");
  }

  // The pid reused by another process: refused, and the new one runs on.
  ASSERT_TRUE(desktop_->end_process(100));
  ASSERT_TRUE(desktop_->start_process(Json::parse(
      R"({"pid": 100, "image": "C:\\Windows\\System32\\notepad.exe", "start_time": 133500000000000009})")));
  {
    const auto result = call(Json{{"pid", 100}, {"_protected_process_fingerprint", notepad_fingerprint()}});
    EXPECT_EQ(text(result), "the process identity changed at the termination boundary");
    EXPECT_EQ((*result.structured_content)["refusal"]["message"],
              "the process identity changed at the termination boundary");
  }
  // A confirmation that is not a fingerprint at all is no match either.
  EXPECT_EQ(text(call(Json{{"pid", 100}, {"_protected_process_fingerprint", nullptr}})),
            "the process identity changed at the termination boundary");
  EXPECT_TRUE(running(100));
  EXPECT_EQ(desktop_->faults().hits(terminations), 0u);

  // The live instance, its members in another order: ended.
  const Json reordered = Json::parse(R"({"executable": "C:\\Windows\\System32\\notepad.exe",
                                         "start_time": 133500000000000009, "pid": 100})");
  const auto ended = call(Json{{"pid", 100}, {"_protected_process_fingerprint", reordered}});
  EXPECT_EQ(text(ended), "\u2705 Terminated pid 100.");
  EXPECT_FALSE(running(100));
  EXPECT_EQ(desktop_->open_handles(), 0u);
}

TEST_F(KillAppTest, WithoutAFingerprintNoIdentityIsLookedUp) {
  const auto times = count(Call::get_process_times);
  const auto paths = count(Call::image_path);
  const platform::WindowId pad = desktop_->window("pad");
  const auto result = call(Json{{"pid", 100}});
  EXPECT_EQ(text(result), "\u2705 Terminated pid 100.");
  EXPECT_FALSE(result.is_error);
  EXPECT_FALSE(result.structured_content);
  EXPECT_EQ(desktop_->faults().hits(times), 0u);
  EXPECT_EQ(desktop_->faults().hits(paths), 0u);
  EXPECT_FALSE(running(100));
  EXPECT_FALSE(desktop_->windows().is_window(pad));
  EXPECT_EQ(desktop_->open_handles(), 0u);
}

TEST_F(KillAppTest, TerminationOutcomes) {
  // Still alive after the wait: a success all the same, reported at 2 s.
  const auto start = clock_.now();
  EXPECT_EQ(text(call_past_the_wait(Json{{"pid", 300}})), "\u2705 Terminated pid 300.");
  EXPECT_EQ(clock_.now() - start, 2000ms);
  EXPECT_TRUE(running(300));
  clock_.advance(3000ms);
  EXPECT_FALSE(running(300));

  // Protected: the termination's text, only after the whole wait.
  const auto protected_start = clock_.now();
  const auto refused = call_past_the_wait(Json{{"pid", 200}});
  EXPECT_EQ(refused.is_error, true);
  EXPECT_EQ(text(refused),
            "kill_app: TerminateProcess(pid=200) failed: Access is denied. (0x80070005). The handle was opened "
            "successfully but the kill itself was rejected; this is unusual for PROCESS_TERMINATE rights and may "
            "indicate a protected-process target (PPL, e.g. csrss / system services).");
  EXPECT_EQ(clock_.now() - protected_start, 2000ms);
  EXPECT_TRUE(running(200));

  // No such pid, or a process that withholds the right: the open's text.
  const char* kAdvice =
      ". The process may not exist, or the daemon lacks the right to terminate it. Try listing processes first to "
      "confirm the pid is correct.";
  EXPECT_EQ(text(call(Json{{"pid", 999}})),
            std::string("kill_app: OpenProcess(pid=999, PROCESS_TERMINATE|PROCESS_SYNCHRONIZE) failed: The parameter "
                        "is incorrect. (0x80070057)") +
                kAdvice);
  EXPECT_EQ(text(call(Json{{"pid", 400}})),
            std::string("kill_app: OpenProcess(pid=400, PROCESS_TERMINATE|PROCESS_SYNCHRONIZE) failed: Access is "
                        "denied. (0x80070005)") +
                kAdvice);
  EXPECT_TRUE(running(400));
  EXPECT_EQ(desktop_->open_handles(), 0u);
}

TEST_F(KillAppTest, OpensWithExactlyTerminateAndSynchronize) {
  // A process that withholds every right but those two is still ended.
  ASSERT_TRUE(desktop_->start_process(Json::parse(
      R"({"pid": 500, "image": "C:\\Apps\\narrow.exe",
          "deny_access": ["vm_read", "query_information", "query_limited_information"]})")));
  EXPECT_EQ(text(call(Json{{"pid", 500}})), "\u2705 Terminated pid 500.");
  EXPECT_FALSE(running(500));
}

TEST_F(KillAppTest, AStoppedCallStillTerminates) {
  std::stop_source stop;
  core::tool::CallContext context;
  context.stop = stop.get_token();
  const auto close = desktop_->faults().add(FaultRule{Call::close_handle, std::nullopt, std::nullopt,
                                                      FaultAction::block()});
  std::optional<contract::ToolResult> result;
  std::thread caller([&] { result = tool_->call(context, Json{{"pid", 300}}); });
  clock_.await_waiters(2);
  stop.request_stop();
  caller.join();
  EXPECT_EQ(text(*result), "kill_app: blocking-task join error: Task error: task was cancelled");
  // The step goes on: it has told the process, waits out its 2 s and
  // closes its handle.
  clock_.advance(2000ms);
  ASSERT_TRUE(desktop_->faults().wait_until_blocked(close, 1, 10s));
  desktop_->faults().release(close);
  clock_.advance(3000ms);
  EXPECT_FALSE(running(300));
}

}  // namespace
}  // namespace zor::driver::platform_windows::tools::kill_app
