// Writes the window placement tools' results for the peers, from calls on a
// simulated desktop.
//
//   window_placement_dump          {"schemas": {"set_window_frame": ...},
//                                   "results": [{"label", "tool", "structured", "valid"}, ...]}
//                                   the public action results projected from
//                                   set_window_frame's records (expected
//                                   valid) and broken controls (expected
//                                   invalid), for ajv;
//   window_placement_dump --wire   {"results": [{"label", "wire", "texts"}, ...]}
//                                   every bring_to_front and set_window_frame
//                                   result as the tools/call text, for the
//                                   MCP SDK.
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "driver/contract/catalog.h"
#include "driver/contract/tool_result.h"
#include "driver/core/tool/action_record.h"
#include "driver/platform-windows/tools/bring_to_front/bring_to_front_tool.h"
#include "driver/platform-windows/tools/set_window_frame/set_window_frame_tool.h"
#include "platform/sim/desktop.h"

namespace {

using namespace zor::driver;
using zor::Json;
namespace sim = zor::platform::sim;
namespace placement = platform_windows::tools;

// A framed window with 7 px borders, another process's window (the
// foreground), a window that keeps a minimum size, a minimised window whose
// restore takes two polls and one that never restores.
constexpr const char* kDumpDesktop = R"({
  "desktop": {"foreground": "other"},
  "processes": [{"pid": 3320, "image": "C:\\frame.exe"}, {"pid": 200, "image": "C:\\other.exe"},
                {"pid": 400, "image": "C:\\slow.exe"}, {"pid": 500, "image": "C:\\stuck.exe"}],
  "windows": [
    {"id": "other", "hwnd": "0x200", "class": "O", "title": "Other", "pid": 200, "rect": [0, 0, 300, 300]},
    {"id": "calc", "hwnd": "0x100", "class": "ApplicationFrameWindow", "title": "Calculator", "pid": 3320,
     "rect": [1240, 120, 1580, 660], "frame": [1247, 120, 1573, 653]},
    {"id": "stiff", "hwnd": "0x500", "class": "S", "title": "Stiff", "pid": 3320, "rect": [0, 0, 400, 300],
     "min_size": [400, 300]},
    {"id": "slow", "hwnd": "0x600", "class": "M", "title": "Slow", "pid": 400, "minimized": true, "restore_lag": 2},
    {"id": "stuck", "hwnd": "0x700", "class": "M", "title": "Stuck", "pid": 500, "minimized": true,
     "restore_lag": "never"}
  ]})";

struct DumpCase {
  const char* label;
  const char* tool;
  const char* arguments;
  const char* lock;  // the desktop's foreground lock
  std::function<void(sim::SimDesktop&)> prepare;
};

}  // namespace

int main(int argc, char** argv) {
  const bool wire = argc > 1 && std::strcmp(argv[1], "--wire") == 0;
  const auto fail_calls = [](sim::Call call, std::uint32_t from, std::uint32_t to) {
    return [=](sim::SimDesktop& desktop) {
      for (std::uint32_t nth = from; nth <= to; ++nth) {
        desktop.faults().add({call, std::nullopt, nth, sim::FaultAction::fail(1400)});
      }
    };
  };
  const std::vector<DumpCase> cases = {
      {"frame_confirmed", "set_window_frame",
       R"({"pid": 3320, "window_id": 256, "x": 100, "y": 40, "width": 800, "height": 600})", "allow", {}},
      {"frame_moved_not_settled", "set_window_frame",
       R"({"pid": 3320, "window_id": 1280, "x": 50, "y": 0, "width": 100, "height": 100})", "allow", {}},
      {"frame_suspected_noop", "set_window_frame",
       R"({"pid": 3320, "window_id": 1280, "x": 0, "y": 0, "width": 399, "height": 300})", "allow", {}},
      {"frame_not_read_back", "set_window_frame",
       R"({"pid": 3320, "window_id": 256, "x": 100, "y": 40, "width": 800, "height": 600})", "allow",
       fail_calls(sim::Call::window_rect, 2, 7)},
      {"frame_move_failed_already_there", "set_window_frame",
       R"({"pid": 3320, "window_id": 256, "x": 1247, "y": 120, "width": 326, "height": 533})", "allow",
       fail_calls(sim::Call::set_window_pos, 1, 1)},
      {"frame_refused_owner", "set_window_frame",
       R"({"pid": 200, "window_id": 256, "x": 0, "y": 0, "width": 10, "height": 10})", "allow", {}},
      {"frame_invalid_arguments", "set_window_frame", R"({"pid": 3320, "window_id": 256, "x": 0})", "allow", {}},
      {"front_pid_only", "bring_to_front", R"({"pid": 3320})", "allow", {}},
      {"front_restored", "bring_to_front", R"({"pid": 400})", "allow", {}},
      {"front_already", "bring_to_front", R"({"pid": 200})", "allow", {}},
      {"front_refused_raised", "bring_to_front", R"({"pid": 3320, "window_id": 256})", "refuse", {}},
      {"front_refused_not_raised", "bring_to_front", R"({"pid": 3320, "window_id": 256})", "refuse",
       fail_calls(sim::Call::set_window_pos, 1, 1)},
      {"front_never_restored", "bring_to_front", R"({"pid": 500})", "allow", {}},
      {"front_no_windows", "bring_to_front", R"({"pid": 999})", "allow", {}},
      {"front_pid_text", "bring_to_front", R"({"pid": "12"})", "allow", {}},
      {"front_closed", "bring_to_front", R"({"pid": 3320, "window_id": 57005})", "allow", {}},
  };
  Json results = Json::array();
  Json schemas = Json::object();
  int failures = 0;
  for (const DumpCase& c : cases) {
    zor::ManualClock clock;
    Json fixture = Json::parse(kDumpDesktop);
    fixture["desktop"]["foreground_lock"] = c.lock;
    auto desktop = sim::SimDesktop::from_json(fixture, clock);
    if (!desktop) {
      std::fprintf(stderr, "fixture: %s\n", desktop.error().c_str());
      return 1;
    }
    if (c.prepare) c.prepare(**desktop);
    const Json arguments = Json::parse(c.arguments);
    contract::ToolResult result;
    if (std::strcmp(c.tool, "set_window_frame") == 0) {
      result = placement::set_window_frame::SetWindowFrameTool({desktop->get(), {}}).call({}, arguments);
      // The pipeline's step: the record becomes the public result.
      if (result.action_record && !result.is_error.value_or(false)) {
        if (auto projected = core::tool::action_result_summary_text(result); !projected) {
          std::fprintf(stderr, "%s: %s\n", c.label, projected.error().c_str());
          ++failures;
        }
      }
    } else {
      result = placement::bring_to_front::BringToFrontTool({desktop->get(), {}}).call({}, arguments);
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
    const auto checked = contract::validate_tool_structured_output("set_window_frame", structured);
    if (checked.outcome != contract::StructuredOutputCheck::Outcome::valid) {
      std::fprintf(stderr, "%s: %s\n", c.label, checked.text.c_str());
      ++failures;
    }
    results.push_back(Json{{"label", c.label}, {"tool", "set_window_frame"}, {"structured", structured}, {"valid", true}});
    if (std::string_view(c.label) == "frame_confirmed") {
      Json broken = structured;
      broken["route"] = "windows_set_window_pos";
      results.push_back(Json{{"label", "control_transport_as_route"}, {"tool", "set_window_frame"},
                             {"structured", broken}, {"valid", false}});
      broken = structured;
      broken.erase("effect");
      results.push_back(
          Json{{"label", "control_without_effect"}, {"tool", "set_window_frame"}, {"structured", broken}, {"valid", false}});
    }
  }
  Json out = Json::object();
  if (!wire) {
    auto schema = contract::tool_output_schema("set_window_frame");
    if (!schema) {
      std::fprintf(stderr, "no published output schema for set_window_frame\n");
      return 1;
    }
    schemas["set_window_frame"] = std::move(*schema);
    out["schemas"] = std::move(schemas);
  }
  out["results"] = std::move(results);
  std::puts(zor::compact(out).c_str());
  return failures == 0 ? 0 : 1;
}
