// Results of the Windows get_window_state tool on the demo desktop, for the
// schema peers ({"schemas": {...}, "results": [{"label", "tool",
// "structured", "valid"}]}) or, with --wire, for the MCP SDK's result check
// ({"results": [{"label", "wire", "texts"}]}). Each case runs on a fresh
// desktop and driver state, after the reads its setup names.
//
// Every read the tool answers (tree formats, queries, a screenshot-only
// refresh, a display-only and an observation-only read, a file, the browser
// note, an empty walk, a read cut by its budget) must pass; a broken copy
// of one must be refused, so a peer that accepts everything fails.
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "driver/contract/catalog.h"
#include "driver/contract/tool_result.h"
#include "driver/core/capture/registry.h"
#include "driver/core/session/registry.h"
#include "driver/core/snapshot/snapshot_store.h"
#include "driver/core/window_state/read_store.h"
#include "driver/core/window_state/revision_tracker.h"
#include "driver/platform-windows/tools/list_windows/list_windows_tool.h"
#include "driver/platform-windows/tools/window_state/get_window_state_tool.h"
#include "platform/sim/desktop.h"

namespace {

using namespace zor::driver;
using zor::Json;
namespace gws = platform_windows::tools::window_state;

// The demo's windows, by the handle the desktop gave them.
std::uint64_t window_titled(zor::platform::Platform& desktop, std::string_view title) {
  for (const auto& record : platform_windows::tools::list_windows::collect_window_listing(desktop, std::nullopt).windows) {
    if (record.title == title) return record.hwnd.value;
  }
  return 0;
}

struct DumpCase {
  const char* label;
  const char* window;  // the title
  int pid;
  const char* arguments;
  bool read_first = false;  // a tree read of the window before the case
};

}  // namespace

int main(int argc, char** argv) {
  const bool wire = argc > 1 && std::string_view(argv[1]) == "--wire";
  const DumpCase cases[] = {
      {"markdown", "notes.txt - Notepad", 5208, "{}"},
      {"elements", "notes.txt - Notepad", 5208, R"({"tree_format": "elements"})"},
      {"both_verbose", "notes.txt - Notepad", 5208, R"({"tree_format": "both", "verbose": true})"},
      {"full_output", "notes.txt - Notepad", 5208, R"({"full_output": true})"},
      {"query", "notes.txt - Notepad", 5208, R"({"query": "file|edit", "tree_format": "both"})"},
      {"query_matching_nothing", "notes.txt - Notepad", 5208, R"({"query": "zebra"})"},
      {"budget_cut", "notes.txt - Notepad", 5208, R"({"max_elements": 2, "tree_format": "both"})"},
      {"since_latest", "notes.txt - Notepad", 5208, R"({"since": "latest"})", true},
      {"screenshot_only_refresh", "notes.txt - Notepad", 5208, R"({"include_accessibility_tree": false})", true},
      {"screenshot_only", "notes.txt - Notepad", 5208, R"({"include_accessibility_tree": false})"},
      {"downsized", "notes.txt - Notepad", 5208, R"({"max_image_dimension": 300, "tree_format": "both"})"},
      {"file", "notes.txt - Notepad", 5208,
       R"({"include_accessibility_tree": false, "include_screenshot": false,
           "screenshot_out_file": "C:\\Users\\Ana\\Desktop\\notepad.png"})"},
      {"display_only", "notes.txt - Notepad", 5208, R"({"display_only": true, "include_accessibility_tree": false})"},
      {"observation_only", "notes.txt - Notepad", 5208, R"({"_observation_only": true})"},
      {"browser", "Start page - Browser", 7344, R"({"tree_format": "both"})"},
      {"no_tree_rows", "Program Manager", 1216, R"({"include_screenshot": false})"},
  };

  Json results = Json::array();
  int failures = 0;
  for (const DumpCase& c : cases) {
    zor::ManualClock clock;
    auto desktop = zor::platform::sim::SimDesktop::from_text(zor::platform::sim::demo_fixture_text(), clock);
    if (!desktop) {
      std::fprintf(stderr, "fixture: %s\n", desktop.error().c_str());
      return 1;
    }
    core::session::SessionRegistry sessions(clock);
    core::window_state::TreeRevisionTracker tracker(clock);
    core::window_state::WindowReadStore reads(clock);
    auto state = std::make_shared<platform_windows::state::WindowsDriverState>();
    state->snapshot_store = std::make_shared<core::snapshot::SnapshotStore>("dump", sessions);
    state->platform_config =
        std::make_shared<platform_windows::state::SharedPlatformConfig>(platform_windows::state::PlatformConfig{});
    state->capture_registry = *core::capture::CaptureRegistry::create({}, clock);
    gws::GetWindowStateEnv env;
    env.platform = desktop->get();
    env.state = state;
    env.stores.emplace(core::window_state::WindowStateStores{tracker, reads, clock});
    const gws::GetWindowStateTool tool(env);

    const std::uint64_t window = window_titled(**desktop, c.window);
    Json arguments = Json::parse(c.arguments);
    arguments["pid"] = c.pid;
    arguments["window_id"] = window;
    arguments["_session_id"] = "dump-session";
    if (c.read_first) {
      Json first = {{"pid", c.pid}, {"window_id", window}, {"_session_id", "dump-session"}};
      (void)tool.call({}, first);
    }
    const contract::ToolResult result = tool.call({}, arguments);
    if (result.is_error == true || !result.structured_content) {
      std::fprintf(stderr, "%s: %s\n", c.label, contract::tool_result_to_mcp_text(result).c_str());
      ++failures;
      continue;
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
    const Json& structured = *result.structured_content;
    const auto checked = contract::validate_tool_structured_output("get_window_state", structured);
    if (checked.outcome != contract::StructuredOutputCheck::Outcome::valid) {
      std::fprintf(stderr, "%s: %s\n", c.label, checked.text.c_str());
      ++failures;
    }
    results.push_back(Json{{"label", c.label}, {"tool", "get_window_state"}, {"structured", structured}, {"valid", true}});
    if (std::string_view(c.label) == "both_verbose") {
      Json broken = structured;
      broken["window_bounds"].erase("width");
      results.push_back(Json{{"label", "bounds_without_width"},
                             {"tool", "get_window_state"},
                             {"structured", std::move(broken)},
                             {"valid", false}});
      broken = structured;
      broken["elements"][0]["element_index"] = "0";
      results.push_back(Json{{"label", "element_index_text"},
                             {"tool", "get_window_state"},
                             {"structured", std::move(broken)},
                             {"valid", false}});
    }
  }
  Json out = Json::object();
  if (!wire) {
    auto schema = contract::tool_output_schema("get_window_state");
    if (!schema) {
      std::fprintf(stderr, "no published output schema for get_window_state\n");
      return 1;
    }
    out["schemas"] = Json{{"get_window_state", std::move(*schema)}};
  }
  out["results"] = std::move(results);
  std::puts(zor::compact(out).c_str());
  return failures == 0 ? 0 : 1;
}
