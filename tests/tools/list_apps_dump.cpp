// Writes list_apps results for the peers, from calls on simulated desktops.
//
//   list_apps_dump          {"schemas": {"list_apps": ...},
//                            "results": [{"label", "tool", "structured", "valid"}, ...]}
//                            every structured result (expected valid) and
//                            broken controls (expected invalid), for ajv and
//                            Python's jsonschema;
//   list_apps_dump --wire   {"results": [{"label", "wire", "texts"}, ...]}
//                            every result as the tools/call text, for the MCP
//                            SDK.
//
// Every result is also checked here with the contract's own validator.
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/json.h"
#include "driver/contract/catalog.h"
#include "driver/contract/tool_result.h"
#include "driver/platform-windows/tools/list_apps/list_apps_tool.h"
#include "driver/platform-windows/win32/installed_apps.h"
#include "platform/sim/desktop.h"

namespace {

using namespace zor::driver;
using zor::Json;
namespace list_apps = platform_windows::tools::list_apps;

// Running processes with and without a match, one the snapshot does not
// list, a name with quotes and a line break, and an installed package.
constexpr const char* kDumpDesktop = R"({
  "processes": [
    {"pid": 100, "image": "C:\\Windows\\System32\\notepad.exe"},
    {"pid": 200, "image": "C:\\Apps\\Calc\\CalculatorApp.exe", "package_family_name": "Calc_8w", "aumid": "Calc_8w!App"},
    {"pid": 300, "image": "C:\\Apps\\odd\".exe", "exe_name": "odd\"\nname.exe"}
  ],
  "windows": [
    {"class": "A", "title": "notes", "pid": 100, "foreground": true},
    {"class": "B", "title": "Calculator", "pid": 200},
    {"class": "C", "title": "Odd", "pid": 300},
    {"class": "D", "title": "Ghost", "pid": 400}
  ],
  "packages": [
    {"family_name": "Calc_8w", "display_name": "Calculator"},
    {"family_name": "Maps_8w", "display_name": "Maps"}
  ]})";

}  // namespace

int main(int argc, char** argv) {
  const bool wire = argc > 1 && std::strcmp(argv[1], "--wire") == 0;
  struct DumpCase {
    const char* label;
    const char* fixture;
    bool fails;
  };
  const std::vector<DumpCase> cases = {
      {"desktop", kDumpDesktop, false},
      {"demo", nullptr, false},
      {"empty", "{}", false},
      {"step_failed", "{}", true},
  };
  Json results = Json::array();
  int failures = 0;
  for (const DumpCase& c : cases) {
    auto desktop = c.fixture != nullptr ? zor::platform::sim::SimDesktop::from_text(c.fixture)
                                        : zor::platform::sim::SimDesktop::from_text(zor::platform::sim::demo_fixture_text());
    if (!desktop) {
      std::fprintf(stderr, "fixture: %s\n", desktop.error().c_str());
      return 1;
    }
    list_apps::ListAppsEnv env;
    env.platform = desktop->get();
    env.gate = std::make_shared<zor::single_flight::SingleFlight>(zor::system_clock(),
                                                                   zor::single_flight::package_scan_hold);
    if (c.fails) env.collect = [](const list_apps::ListAppsEnv&) -> std::vector<Json> { throw std::runtime_error("x"); };
    const contract::ToolResult result = list_apps::ListAppsTool(env).call({}, Json::object());
    (void)platform_windows::win32::await_package_scans_idle(std::chrono::seconds(60));
    if (wire) {
      Json texts = Json::array();
      for (const auto& item : result.content) {
        if (const auto* text = std::get_if<contract::TextContent>(&item)) texts.push_back(text->text);
      }
      results.push_back(
          Json{{"label", c.label}, {"wire", contract::tool_result_to_mcp_text(result)}, {"texts", std::move(texts)}});
      continue;
    }
    const Json& structured = *result.structured_content;
    const auto checked = contract::validate_tool_structured_output("list_apps", structured);
    if (checked.outcome != contract::StructuredOutputCheck::Outcome::valid) {
      std::fprintf(stderr, "%s: %s\n", c.label, checked.text.c_str());
      ++failures;
    }
    results.push_back(Json{{"label", c.label}, {"tool", "list_apps"}, {"structured", structured}, {"valid", true}});
    if (std::string_view(c.label) == "desktop") {
      Json broken = structured;
      broken.erase("apps");
      results.push_back(Json{{"label", "without_apps"}, {"tool", "list_apps"}, {"structured", broken}, {"valid", false}});
      broken = structured;
      broken["apps"][0]["pid"] = -1;
      results.push_back(Json{{"label", "negative_pid"}, {"tool", "list_apps"}, {"structured", broken}, {"valid", false}});
      broken = structured;
      broken["apps"][0].erase("running");
      results.push_back(
          Json{{"label", "without_running"}, {"tool", "list_apps"}, {"structured", broken}, {"valid", false}});
    }
  }
  Json out = Json::object();
  if (!wire) {
    auto schema = contract::tool_output_schema("list_apps");
    if (!schema) {
      std::fprintf(stderr, "no published output schema for list_apps\n");
      return 1;
    }
    out["schemas"] = Json{{"list_apps", std::move(*schema)}};
  }
  out["results"] = std::move(results);
  std::puts(zor::compact(out).c_str());
  return failures == 0 ? 0 : 1;
}
