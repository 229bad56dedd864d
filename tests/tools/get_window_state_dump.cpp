// Results of the Windows get_window_state tool on the demo desktop, for the
// schema peers ({"schemas": {...}, "results": [{"label", "tool",
// "structured", "valid"}]}), with --wire for the MCP SDK's result check
// ({"results": [{"label", "wire", "texts"}]}), or, given a folder, the
// screenshots the results embed as PNG files with a manifest for PIL. Each case runs on a fresh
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

// Standard base64 with padding, as the tool writes it.
std::vector<unsigned char> base64_decode(std::string_view text) {
  std::vector<unsigned char> out;
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    int value = -1;
    if (c >= 'A' && c <= 'Z') value = c - 'A';
    if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
    if (c >= '0' && c <= '9') value = c - '0' + 52;
    if (c == '+') value = 62;
    if (c == '/') value = 63;
    if (value < 0) continue;
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<unsigned char>((bits >> count) & 0xFF));
    }
  }
  return out;
}

std::uint32_t big_endian(const std::vector<unsigned char>& png, std::size_t at) {
  return std::uint32_t{png[at]} << 24 | std::uint32_t{png[at + 1]} << 16 | std::uint32_t{png[at + 2]} << 8 |
         png[at + 3];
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
  const std::string folder = argc > 1 && !wire ? argv[1] : "";
  std::string manifest;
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
    // A file goes where the call's confirmation settled it.
    core::tool::CallContext context;
    if (const auto* out_file = zor::find_member(arguments, "screenshot_out_file")) {
      context.confirmed_path = "\\\\?\\" + out_file->get<std::string>();
    }
    const contract::ToolResult result = tool.call(context, arguments);
    if (result.is_error == true || !result.structured_content) {
      std::fprintf(stderr, "%s: %s\n", c.label, contract::tool_result_to_mcp_text(result).c_str());
      ++failures;
      continue;
    }
    if (!folder.empty()) {
      for (const auto& item : result.content) {
        const auto* image = std::get_if<contract::ImageContent>(&item);
        if (image == nullptr) continue;
        const std::vector<unsigned char> png = base64_decode(image->data);
        if (png.size() < 26) {
          std::fprintf(stderr, "%s: an image of %zu bytes\n", c.label, png.size());
          ++failures;
          continue;
        }
        const std::string name = std::string(c.label) + ".png";
        std::FILE* file = std::fopen((folder + "/" + name).c_str(), "wb");
        if (file == nullptr || std::fwrite(png.data(), 1, png.size(), file) != png.size()) return 1;
        std::fclose(file);
        // Colour type 6 is RGBA, 2 RGB.
        manifest += name + "\tPNG\t" + std::to_string(big_endian(png, 16)) + "\t" +
                    std::to_string(big_endian(png, 20)) + "\t" + (png[25] == 6 ? "4" : "3") + "\t-\n";
      }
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
  if (!folder.empty()) {
    std::FILE* file = std::fopen((folder + "/manifest.tsv").c_str(), "w");
    if (file == nullptr || std::fputs(manifest.c_str(), file) < 0) return 1;
    std::fclose(file);
    return failures == 0 && !manifest.empty() ? 0 : 1;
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
