#include "driver/platform-windows/tools/check_permissions/check_permissions_tool.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "common/clock.h"
#include "driver/platform-windows/state/registration_table.h"
#include "platform/sim/desktop.h"
#include "platform/sim/programs.h"
#include "platform/text.h"

namespace zor::driver::platform_windows::tools::check_permissions {
namespace {

using contract::ToolResult;
using platform::sim::SimDesktop;

constexpr const char* kPowerShell = "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";
constexpr const char* kTrailer = "\nUIA accessibility: available (no special permission needed)\nPostMessage injection: available";

std::string text_of(const ToolResult& result) { return std::get<contract::TextContent>(result.content.at(0)).text; }

// A desktop whose system folder holds `program` (a `programs` entry
// without its path); none: no PowerShell at all.
std::unique_ptr<SimDesktop> desktop_with(Clock& clock, std::optional<Json> program) {
  Json fixture = Json::object();
  fixture["programs"] = Json::array();
  if (program) {
    Json entry = Json::object();
    entry["path"] = kPowerShell;
    for (auto it = program->begin(); it != program->end(); ++it) entry[it.key()] = it.value();
    fixture["programs"].push_back(std::move(entry));
  }
  auto made = SimDesktop::from_json(fixture, clock);
  EXPECT_TRUE(made) << made.error();
  return made ? std::move(*made) : nullptr;
}

ToolResult check(SimDesktop& desktop, Json arguments = Json::object()) {
  CheckPermissionsTool tool(desktop);
  return tool.call(core::tool::CallContext{}, std::move(arguments));
}

TEST(CheckPermissions, Definition) {
  const auto& definition = check_permissions_definition();
  EXPECT_EQ(definition.name, "check_permissions");
  EXPECT_EQ(definition.description, "Check required permissions for zor-driver-rs on Windows.");
  EXPECT_EQ(compact(definition.input_schema),
            R"({"type":"object","properties":{"prompt":{"type":"boolean","description":"Accepted and ignored: )"
            R"(Windows has no permission prompts, so the call only reports state."}},"additionalProperties":false})");
  EXPECT_TRUE(definition.annotations.read_only_hint);
  EXPECT_TRUE(definition.annotations.idempotent_hint);
  EXPECT_FALSE(definition.annotations.destructive_hint);
  EXPECT_FALSE(definition.annotations.open_world_hint);
}

TEST(CheckPermissions, ReportsTheLevelOfTheRidTheProbePrinted) {
  struct Case {
    const char* output;
    const char* first_line;
    const char* structured;
  };
  const Case cases[] = {
      {"8192\r\n", "Process integrity level: Medium (RID 0x2000, non-elevated)",
       R"({"elevated":false,"integrity_level":"Medium","integrity_level_rid":8192,"uia":true,"post_message":true})"},
      {"12288", "Process integrity level: High (RID 0x3000, elevated)",
       R"({"elevated":true,"integrity_level":"High","integrity_level_rid":12288,"uia":true,"post_message":true})"},
      {"16384", "Process integrity level: System (RID 0x4000, elevated)",
       R"({"elevated":true,"integrity_level":"System","integrity_level_rid":16384,"uia":true,"post_message":true})"},
      {"8448", "Process integrity level: Medium+ (RID 0x2100, non-elevated)",
       R"({"elevated":false,"integrity_level":"Medium+","integrity_level_rid":8448,"uia":true,"post_message":true})"},
      {"4096", "Process integrity level: Low (RID 0x1000, non-elevated)",
       R"({"elevated":false,"integrity_level":"Low","integrity_level_rid":4096,"uia":true,"post_message":true})"},
      {"0", "Process integrity level: Untrusted (RID 0x0000, non-elevated)",
       R"({"elevated":false,"integrity_level":"Untrusted","integrity_level_rid":0,"uia":true,"post_message":true})"},
      {"20480", "Process integrity level: Unknown (RID 0x5000, elevated)",
       R"({"elevated":true,"integrity_level":"Unknown","integrity_level_rid":20480,"uia":true,"post_message":true})"},
      {"9472", "Process integrity level: Unknown (RID 0x2500, non-elevated)",
       R"({"elevated":false,"integrity_level":"Unknown","integrity_level_rid":9472,"uia":true,"post_message":true})"},
      {"4294967295", "Process integrity level: Unknown (RID 0xFFFFFFFF, elevated)",
       R"({"elevated":true,"integrity_level":"Unknown","integrity_level_rid":4294967295,"uia":true,"post_message":true})"},
      {" 8192 \r\n", "Process integrity level: Medium (RID 0x2000, non-elevated)", nullptr},
      {"+8192", "Process integrity level: Medium (RID 0x2000, non-elevated)", nullptr},
      {"\xC2\xA0" "8192\xE2\x80\x83", "Process integrity level: Medium (RID 0x2000, non-elevated)", nullptr},
  };
  for (const Case& c : cases) {
    ManualClock clock;
    auto desktop = desktop_with(clock, Json{{"output", c.output}});
    ASSERT_TRUE(desktop);
    const ToolResult result = check(*desktop);
    EXPECT_EQ(text_of(result), std::string(c.first_line) + kTrailer) << c.output;
    EXPECT_FALSE(result.is_error) << c.output;
    if (c.structured != nullptr) {
      EXPECT_EQ(compact(*result.structured_content), c.structured) << c.output;
    }
  }
}

TEST(CheckPermissions, AnythingButOneRidIsUnavailableNeverAnError) {
  const std::string unavailable = std::string("Process integrity level: Unavailable (token query failed)") + kTrailer;
  const char* const structured =
      R"({"elevated":false,"integrity_level":"Unavailable","integrity_level_rid":null,"uia":true,"post_message":true})";
  const std::optional<Json> programs[] = {
      Json{{"output", "-1"}},
      Json{{"output", "99999999999"}},
      Json{{"output", "4294967296"}},
      Json{{"output", "abc"}},
      Json{{"output", "81 92"}},
      Json{{"output", "++8192"}},
      Json{{"output", "+"}},
      Json{{"output", "0x2000"}},
      Json{{"output", ""}},
      Json{{"output", " \r\n"}},
      Json{{"output", "8192\r\n8192"}},
      Json{{"output_bytes", Json::array({0x38, 0xFF, 0x39})}},
      Json{{"output", "8192"}, {"exit_code", 1}},
      Json{{"error", 5}},
      Json{{"output", "8192"}, {"hangs", true}},
      Json{{"output", "8192"}, {"runs_ms", 30001}},
      std::nullopt,  // no PowerShell
  };
  for (const auto& program : programs) {
    const std::string label = program ? compact(*program) : "none";
    ManualClock clock;
    auto desktop = desktop_with(clock, program);
    ASSERT_TRUE(desktop);
    const ToolResult result = check(*desktop);
    EXPECT_EQ(text_of(result), unavailable) << label;
    EXPECT_EQ(compact(*result.structured_content), structured) << label;
    EXPECT_FALSE(result.is_error) << label;
  }
}

TEST(CheckPermissions, RunsTheSystemPowerShellOnceWithTheProbeOfThisProcess) {
  ManualClock clock;
  auto desktop = desktop_with(clock, Json{{"output", "8192"}});
  ASSERT_TRUE(desktop);
  const ToolResult plain = check(*desktop);
  const ToolResult prompted = check(*desktop, Json{{"prompt", true}});
  EXPECT_EQ(compact(contract::tool_result_to_mcp_json(plain)), compact(contract::tool_result_to_mcp_json(prompted)));

  const auto runs = desktop->program_runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0], runs[1]);
  EXPECT_EQ(platform::utf16_to_utf8(runs[0].path), kPowerShell);
  ASSERT_EQ(runs[0].arguments.size(), 6u);
  const char* const leading[] = {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command"};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(platform::utf16_to_utf8(runs[0].arguments[i]), leading[i]);
  const std::string script = platform::utf16_to_utf8(runs[0].arguments[5]);
  EXPECT_EQ(script, integrity_probe_script(7400));
  EXPECT_TRUE(script.starts_with("$ErrorActionPreference = 'Stop'\n")) << script;
  EXPECT_TRUE(script.ends_with("$rid = [IL]::Rid(7400)\nif ($null -ne $rid) { Write-Output ([int]$rid) }")) << script;
  for (const char* part : {"Add-Type -TypeDefinition", "public static class IL", "OpenProcess(0x1000, false, pid)",
                           "OpenProcessToken(process, 0x8, out token)", "GetTokenInformation(token, 25,",
                           "GetSidSubAuthorityCount", "public static uint? Rid(int pid)"}) {
    EXPECT_NE(script.find(part), std::string::npos) << part;
  }
}

TEST(CheckPermissions, AStoppedCallDoesNotWaitForTheProbe) {
  ManualClock clock;
  auto desktop = desktop_with(clock, Json{{"output", "8192"}});
  ASSERT_TRUE(desktop);
  const auto held = desktop->faults().add(
      {platform::sim::Call::run_program, std::nullopt, std::nullopt, platform::sim::FaultAction::block()});
  std::stop_source stop;
  core::tool::CallContext context;
  context.stop = stop.get_token();
  std::optional<ToolResult> result;
  std::jthread call([&] { result = CheckPermissionsTool(*desktop).call(context, Json::object()); });
  ASSERT_TRUE(desktop->faults().wait_until_blocked(held, 1, std::chrono::seconds(10)));
  stop.request_stop();
  call.join();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->structured_content->at("integrity_level"), "Unavailable");
  // The probe goes on to its end on its own thread.
  desktop->faults().release_all();
}

TEST(CheckPermissions, TheBuildMakesTheTool) {
  ManualClock clock;
  auto desktop = desktop_with(clock, Json{{"output", "12288"}});
  ASSERT_TRUE(desktop);
  state::ToolMaterials materials;
  materials.platform = desktop.get();
  const auto tool = state::windows_tool_factories().at("check_permissions")(materials);
  ASSERT_NE(tool, nullptr);
  EXPECT_EQ(&tool->definition(), &check_permissions_definition());
  EXPECT_EQ(tool->call(core::tool::CallContext{}, Json::object()).structured_content->at("integrity_level"), "High");
  EXPECT_EQ(state::windows_tool_factories().at("check_permissions")(state::ToolMaterials{}), nullptr);
}

}  // namespace
}  // namespace zor::driver::platform_windows::tools::check_permissions
