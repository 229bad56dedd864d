// kill_app on the call pipeline: standard mode ends only a process this
// runtime launched, proven by its fingerprint, and a pid reused on the way
// to the termination is refused.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "driver/core/pipeline/pipeline.h"
#include "driver/core/pipeline/tests/entry_fixture.h"
#include "driver/platform-windows/tools/kill_app/kill_app_tool.h"

namespace zor::driver::platform_windows::tools::kill_app {
namespace {

using namespace std::chrono_literals;
using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::FaultRule;
using platform::sim::FaultTarget;

constexpr std::string_view kPipelineDesktop = R"({
  "self": {"pid": 4242},
  "processes": [
    {"pid": 100, "image": "C:\\Apps\\launched.exe", "start_time": 133500000000000000},
    {"pid": 200, "image": "C:\\Windows\\System32\\notepad.exe", "start_time": 133400000000000000}
  ]})";

class KillAppPipelineTest : public ::testing::Test, public core::pipeline::entry_testing::EntryFixture {
 protected:
  KillAppPipelineTest() {
    auto loaded = platform::sim::SimDesktop::from_text(kPipelineDesktop, clock);
    if (!loaded) std::abort();
    desktop = std::move(*loaded);
    driver.processes = &desktop->processes();
    driver.platform = desktop.get();
    registry->register_shared(std::make_shared<KillAppTool>(*desktop));
    // This runtime launched pid 100, the instance that runs now.
    launched.remember_launched_process(std::string(core::pipeline::entry_testing::kScopedPrefix) + "work",
                                       core::consent::ProcessIdentity{133500000000000000u, "C:\\Apps\\launched.exe", 100});
  }

  contract::ToolResult run(Json arguments) {
    core::pipeline::ToolCallRequest request;
    request.tool_name = "kill_app";
    arguments["session"] = "work";
    request.arguments = std::move(arguments);
    request.authority = core::pipeline::CallAuthority{authority, true};
    request.transport_label = "conn-1";
    auto outcome = core::pipeline::run_tool_call_pipeline(driver, std::move(request), core::tool::CallContext{});
    EXPECT_TRUE(outcome.has_value()) << "cancelled";
    return outcome ? std::move(*outcome) : contract::ToolResult{};
  }

  static std::string text(const contract::ToolResult& result) {
    const auto* item = result.content.empty() ? nullptr : std::get_if<contract::TextContent>(&result.content[0]);
    return item != nullptr ? item->text : "";
  }
  static std::string code(const contract::ToolResult& result) {
    if (!result.structured_content || !result.structured_content->is_object()) return {};
    const Json& s = *result.structured_content;
    if (s.contains("refusal") && s["refusal"].contains("code")) return s["refusal"]["code"].get<std::string>();
    return s.contains("code") && s["code"].is_string() ? s["code"].get<std::string>() : std::string();
  }

  bool running(platform::ProcessId pid) {
    auto handle = desktop->processes().open_process(pid, platform::process_access::query_limited_information);
    if (!handle) return false;
    (void)desktop->processes().close_handle(*handle);
    return true;
  }
};

TEST_F(KillAppPipelineTest, OnlyTheLaunchedInstanceIsEnded) {
  // A process this runtime did not start.
  const auto foreign = run(Json{{"pid", 200}});
  EXPECT_EQ(code(foreign), "foreign_process_termination_denied") << text(foreign);
  EXPECT_TRUE(running(200));

  // The launched one, unchanged since.
  const auto ended = run(Json{{"pid", 100}});
  EXPECT_EQ(text(ended), "\u2705 Terminated pid 100.");
  EXPECT_FALSE(ended.is_error.value_or(false));
  EXPECT_FALSE(running(100));
  EXPECT_EQ(desktop->open_handles(), 0u);
}

TEST_F(KillAppPipelineTest, APidReusedOnTheWayIsNotEnded) {
  // Admission's creation-time read (on the instance it opened) waits until
  // the pid has been given to another process; the call's own read at the
  // termination boundary then sees the new one.
  const auto second_read = desktop->faults().add(
      FaultRule{Call::get_process_times, FaultTarget::process(100), 1, FaultAction::block()});
  std::optional<contract::ToolResult> result;
  std::thread caller([&] { result = run(Json{{"pid", 100}}); });
  const bool blocked = desktop->faults().wait_until_blocked(second_read, 1, 10s);
  if (blocked) {
    EXPECT_TRUE(desktop->end_process(100));
    EXPECT_TRUE(desktop->start_process(Json::parse(
        R"({"pid": 100, "image": "C:\\Apps\\launched.exe", "start_time": 133500000000000077})")));
  }
  desktop->faults().release(second_read);
  caller.join();
  ASSERT_TRUE(blocked);
  EXPECT_EQ(code(*result), "protected_resource_scope_stale") << text(*result);
  EXPECT_EQ(text(*result), "the process identity changed at the termination boundary");
  EXPECT_EQ(result->is_error, true);
  EXPECT_TRUE(running(100));
}

}  // namespace
}  // namespace zor::driver::platform_windows::tools::kill_app
