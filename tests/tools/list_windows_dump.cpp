// Writes list_windows results for the peers, from calls on a simulated
// desktop.
//
//   list_windows_dump          {"schemas": {"list_windows": ...},
//                               "results": [{"label", "tool", "structured", "valid"}, ...]}
//                               every structured result (expected valid: the
//                               listing's extra `_legacy_windows` included) and
//                               broken controls (expected invalid), for ajv and
//                               Python's jsonschema;
//   list_windows_dump --wire   {"results": [{"label", "wire", "texts"}, ...]}
//                               every result as the tools/call text, for the
//                               MCP SDK.
//
// Every result is also checked here with the contract's own validator.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/json.h"
#include "driver/contract/catalog.h"
#include "driver/contract/tool_result.h"
#include "driver/platform-windows/tools/list_windows/list_windows_tool.h"
#include "platform/sim/desktop.h"

namespace {

using namespace zor::driver;
using zor::Json;
namespace list_windows = platform_windows::tools::list_windows;

// A window left of and above the primary monitor, a minimised one, one
// whose title has quotes and a line break, one whose process the snapshot
// does not list, and the driver's own.
constexpr const char* kDumpDesktop = R"({
  "processes": [
    {"pid": 100, "image": "C:\\Windows\\System32\\notepad.exe"},
    {"pid": 200, "image": "C:\\Apps\\caf\u00e9.exe"}
  ],
  "windows": [
    {"id": "left", "hwnd": "0x100", "class": "A", "title": "notes \"1\"\nline", "pid": 100,
     "rect": [-1920, -40, -1020, 560], "foreground": true},
    {"id": "mini", "hwnd": "0x200", "class": "A", "title": "todo", "pid": 100, "minimized": true},
    {"id": "cafe", "hwnd": "0x300", "class": "B", "title": "Menu", "pid": 200, "rect": [0, 0, 400, 300]},
    {"id": "ghost", "hwnd": "0x400", "class": "C", "title": "Orphan", "pid": 300, "rect": [10, 10, 110, 60]},
    {"id": "own", "hwnd": "0x500", "class": "D", "title": "Overlay", "pid": 7400, "rect": [0, 0, 1920, 1080]}
  ]})";

struct DumpCase {
  const char* label;
  const char* arguments;
  bool no_snapshot;
};

}  // namespace

int main(int argc, char** argv) {
  const bool wire = argc > 1 && std::strcmp(argv[1], "--wire") == 0;
  const std::vector<DumpCase> cases = {
      {"all", "{}", false},
      {"pid", R"({"pid": 100})", false},
      {"pid_without_windows", R"({"pid": 999})", false},
      {"own_pid", R"({"pid": 7400})", false},
      {"app", R"({"app": " NOTEPAD "})", false},
      {"app_matching_nothing", R"({"app": "Menu"})", false},
      {"on_screen_only", R"({"on_screen_only": true})", false},
      {"no_snapshot", "{}", true},
      {"no_snapshot_app", R"({"app": "notepad", "pid": 100})", true},
  };
  Json results = Json::array();
  int failures = 0;
  for (const DumpCase& c : cases) {
    auto desktop = zor::platform::sim::SimDesktop::from_text(kDumpDesktop);
    if (!desktop) {
      std::fprintf(stderr, "fixture: %s\n", desktop.error().c_str());
      return 1;
    }
    if (c.no_snapshot) {
      (*desktop)->faults().add({zor::platform::sim::Call::create_toolhelp32_snapshot, std::nullopt, std::nullopt,
                                zor::platform::sim::FaultAction::fail(5)});
    }
    list_windows::ListWindowsEnv env;
    env.platform = desktop->get();
    const contract::ToolResult result = list_windows::ListWindowsTool(env).call({}, Json::parse(c.arguments));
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
    const auto checked = contract::validate_tool_structured_output("list_windows", structured);
    if (checked.outcome != contract::StructuredOutputCheck::Outcome::valid) {
      std::fprintf(stderr, "%s: %s\n", c.label, checked.text.c_str());
      ++failures;
    }
    results.push_back(Json{{"label", c.label}, {"tool", "list_windows"}, {"structured", structured}, {"valid", true}});
    if (std::string_view(c.label) == "all") {
      Json broken = structured;
      broken.erase("windows");
      results.push_back(
          Json{{"label", "without_windows"}, {"tool", "list_windows"}, {"structured", broken}, {"valid", false}});
      broken = structured;
      broken["windows"][0]["z_index"] = "4";
      results.push_back(
          Json{{"label", "z_index_text"}, {"tool", "list_windows"}, {"structured", broken}, {"valid", false}});
      broken = structured;
      broken["windows"][0]["bounds"].erase("height");
      results.push_back(
          Json{{"label", "bounds_without_height"}, {"tool", "list_windows"}, {"structured", broken}, {"valid", false}});
    }
  }
  Json out = Json::object();
  if (!wire) {
    auto schema = contract::tool_output_schema("list_windows");
    if (!schema) {
      std::fprintf(stderr, "no published output schema for list_windows\n");
      return 1;
    }
    out["schemas"] = Json{{"list_windows", std::move(*schema)}};
  }
  out["results"] = std::move(results);
  std::puts(zor::compact(out).c_str());
  return failures == 0 ? 0 : 1;
}
