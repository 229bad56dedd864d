// Writes the results of invoke_menu and debug_window_info for the peers, from
// calls on a simulated desktop.
//
//   menu_and_diagnostics_dump          {"schemas": {"invoke_menu": ...},
//                                       "results": [{"label", "tool", "structured", "valid"}, ...]}
//                                       the public action results projected
//                                       from invoke_menu's records (expected
//                                       valid) and broken controls (expected
//                                       invalid), for ajv;
//   menu_and_diagnostics_dump --wire   {"results": [{"label", "wire", "texts"}, ...]}
//                                       every result of both tools (its
//                                       refusals included) as the tools/call
//                                       text, for the MCP SDK.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "driver/contract/catalog.h"
#include "driver/contract/tool_result.h"
#include "driver/core/tool/action_record.h"
#include "driver/platform-windows/tools/debug_window_info/debug_window_info_tool.h"
#include "driver/platform-windows/tools/invoke_menu/invoke_menu_tool.h"
#include "platform/sim/desktop.h"

namespace {

using namespace zor::driver;
using zor::Json;
namespace sim = zor::platform::sim;
namespace tools = platform_windows::tools;

struct DumpCase {
  const char* label;
  const char* tool;
  const char* arguments;
  const char* lock;  // the desktop's foreground lock
};

}  // namespace

int main(int argc, char** argv) {
  const bool wire = argc > 1 && std::strcmp(argv[1], "--wire") == 0;
  // On the demo desktop: Notepad (5208) with its File menu, the calculator.
  const std::vector<DumpCase> cases = {
      {"menu_save_as", "invoke_menu", R"({"pid": 5208, "window_id": 0, "path": ["File", "Save As..."]})", "rules"},
      {"menu_save_as_retried", "invoke_menu",
       R"({"pid": 5208, "window_id": 0, "path": ["File", "Save As..."], "delivery_mode": "background"})",
       "until_input"},
      {"menu_not_found", "invoke_menu", R"({"pid": 5208, "window_id": 0, "path": ["File", "Print..."]})", "rules"},
      {"menu_not_activated", "invoke_menu", R"({"pid": 5208, "window_id": 0, "path": ["File"]})", "refuse"},
      {"menu_other_pid", "invoke_menu", R"({"pid": 3320, "window_id": 0, "path": ["File"]})", "rules"},
      {"menu_empty_label", "invoke_menu", R"({"pid": 5208, "window_id": 0, "path": ["File", " "]})", "rules"},
      {"menu_invalid_arguments", "invoke_menu", R"({"pid": 5208, "window_id": 0, "path": ["File"], "x": 1})",
       "rules"},
      {"info_calculator", "debug_window_info", R"({"pid": 6120})", "rules"},
      {"info_notepad", "debug_window_info", R"({"pid": 5208})", "rules"},
      {"info_invalid_pid", "debug_window_info", R"({"pid": 0})", "rules"},
  };
  Json results = Json::array();
  int failures = 0;
  for (const DumpCase& c : cases) {
    zor::ManualClock clock;
    auto parsed = Json::parse(sim::demo_fixture_text());
    parsed["desktop"]["foreground_lock"] = c.lock;
    auto desktop = sim::SimDesktop::from_json(parsed, clock);
    if (!desktop) {
      std::fprintf(stderr, "fixture: %s\n", desktop.error().c_str());
      return 1;
    }
    // The Notepad window, whatever handle the desktop gave it; the program's
    // foreground is another window so that the walk activates Notepad.
    (void)(*desktop)->set_foreground((*desktop)->window("browser"));
    Json arguments = Json::parse(c.arguments);
    if (arguments.contains("window_id")) arguments["window_id"] = (*desktop)->window("notepad").value;
    contract::ToolResult result;
    if (std::strcmp(c.tool, "invoke_menu") == 0) {
      result = tools::invoke_menu::InvokeMenuTool({desktop->get(), {}}).call({}, arguments);
      // The pipeline's step: the record becomes the public result.
      if (result.action_record && !result.is_error.value_or(false)) {
        if (auto projected = core::tool::action_result_summary_text(result); !projected) {
          std::fprintf(stderr, "%s: %s\n", c.label, projected.error().c_str());
          ++failures;
        }
      }
    } else {
      result = tools::debug_window_info::DebugWindowInfoTool(**desktop).call({}, arguments);
    }
    if (wire) {
      Json texts = Json::array();
      for (const auto& item : result.content) {
        if (const auto* text = std::get_if<contract::TextContent>(&item)) texts.push_back(text->text);
      }
      results.push_back(
          Json{{"label", c.label}, {"wire", contract::tool_result_to_mcp_text(result)}, {"texts", std::move(texts)}});
      continue;
    }
    if (!result.action_record || !result.structured_content) continue;
    const Json& structured = *result.structured_content;
    const auto checked = contract::validate_tool_structured_output("invoke_menu", structured);
    if (checked.outcome != contract::StructuredOutputCheck::Outcome::valid) {
      std::fprintf(stderr, "%s: %s\n", c.label, checked.text.c_str());
      ++failures;
    }
    results.push_back(Json{{"label", c.label}, {"tool", "invoke_menu"}, {"structured", structured}, {"valid", true}});
    if (std::string_view(c.label) == "menu_save_as") {
      Json broken = structured;
      broken["route"] = "windows_uia_invoke";
      results.push_back(Json{{"label", "control_transport_as_route"}, {"tool", "invoke_menu"},
                             {"structured", broken}, {"valid", false}});
      broken = structured;
      broken.erase("effect");
      results.push_back(
          Json{{"label", "control_without_effect"}, {"tool", "invoke_menu"}, {"structured", broken}, {"valid", false}});
    }
  }
  Json out = Json::object();
  if (!wire) {
    auto schema = contract::tool_output_schema("invoke_menu");
    if (!schema) {
      std::fprintf(stderr, "no published output schema for invoke_menu\n");
      return 1;
    }
    Json schemas = Json::object();
    schemas["invoke_menu"] = std::move(*schema);
    out["schemas"] = std::move(schemas);
  }
  out["results"] = std::move(results);
  std::puts(zor::compact(out).c_str());
  return failures == 0 ? 0 : 1;
}
