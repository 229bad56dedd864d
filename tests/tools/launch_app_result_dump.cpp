// Writes the launch_app tool's answers from real calls on a simulated
// desktop, in the exact text form the driver hands its hosts, for the MCP
// SDK's CallToolResultSchema: a success on each route (a path, a launch
// path with arguments, URLs alone, an AUMID, a packaged frame, a name found
// in the applications folder, a bundle id handed to the shell, a minimised
// direct start, a program that never shows a window) and its refusals.
//
//   launch_app_result_dump   {"results": [{"label", "wire", "texts"}, ...]}
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string_view>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "driver/contract/tool_result.h"
#include "lib/single_flight/single_flight.h"
#include "driver/platform-windows/tools/launch_app/launch_app_tool.h"
#include "driver/platform-windows/uia/worker.h"
#include "platform/sim/desktop.h"

namespace {

using zor::Json;
namespace contract = zor::driver::contract;
namespace core = zor::driver::core;
namespace launch = zor::driver::platform_windows::launch;
namespace launch_app = zor::driver::platform_windows::tools::launch_app;
namespace sim = zor::platform::sim;
using namespace std::chrono_literals;

// The person's mail window in front; an editor, a browser, a program that
// never shows a window; the applications folder with packaged apps (one
// shown in a frame, one that fails) and a desktop registration.
constexpr std::string_view kDesktop = R"json({
  "self": {"pid": 4242},
  "volume": {"drives": [{"letter": "C"}], "entries": [
    {"path": "C:\\Apps", "kind": "directory"},
    {"path": "C:\\Apps\\editor.exe", "kind": "file"},
    {"path": "C:\\Apps\\quiet.exe", "kind": "file"}
  ]},
  "processes": [
    {"pid": 900, "image": "C:\\Apps\\mail.exe"},
    {"pid": 3320, "image": "C:\\Windows\\System32\\ApplicationFrameHost.exe"},
    {"pid": 6120, "image": "C:\\Apps\\CalculatorApp.exe", "package_family_name": "Calc_8w", "aumid": "Calc_8w!App"}
  ],
  "windows": [
    {"id": "work", "class": "Work", "title": "Work \"inbox\"", "pid": 900, "rect": [0, 0, 800, 600]},
    {"id": "frame", "class": "ApplicationFrameWindow", "title": "Calculator", "pid": 3320, "rect": [50, 50, 400, 600],
     "children": [{"class": "Windows.UI.Core.CoreWindow", "title": "Calculator", "pid": 6120}]}
  ],
  "desktop": {"foreground": "work"},
  "programs": [
    {"path": "C:\\Apps\\editor.exe", "hangs": true,
     "windows": [{"after_ms": 0, "window": {"class": "Editor", "title": "Editor \u2014 notes", "rect": [10, 20, 510, 420]}}]},
    {"path": "C:\\Apps\\quiet.exe", "hangs": true},
    {"path": "C:\\Apps\\browser.exe", "hangs": true}
  ],
  "launch": {"schemes": {"https": "C:\\Apps\\browser.exe"}},
  "apps_folder": [
    {"display_name": "Maps", "aumid": "Maps_8w!App", "activation": {"pid": 7100, "image": "C:\\Apps\\Maps.exe"}},
    {"display_name": "Calculator", "aumid": "Calc_8w!App", "activation": {"foreground": "frame"}},
    {"display_name": "Broken", "aumid": "Broken_8w!App",
     "activation": {"error": "0x80270254", "description": "The app didn't start."}},
    {"display_name": "Editor (desktop)", "aumid": "Contoso.Editor"}
  ]
})json";

struct Harness {
  zor::ManualClock clock;
  std::unique_ptr<sim::SimDesktop> desktop;
  std::shared_ptr<zor::single_flight::SingleFlight> gate =
      std::make_shared<zor::single_flight::SingleFlight>(clock, std::chrono::seconds(30));
  launch::ForegroundLockState lock_state;
  launch::StandardUserTokenCache tokens;
  launch::AppsFolderCache folder;

  contract::ToolResult call(const Json& arguments) {
    launch_app::LaunchAppEnv env;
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
    return launch_app::launch_app_run(env, core::tool::CallContext{}, arguments);
  }
};

std::unique_ptr<Harness> harness() {
  auto h = std::make_unique<Harness>();
  auto loaded = sim::SimDesktop::from_text(kDesktop, h->clock);
  if (!loaded) {
    std::fprintf(stderr, "launch desktop: %s\n", loaded.error().c_str());
    std::exit(1);
  }
  h->desktop = std::move(*loaded);
  return h;
}

}  // namespace

int main() {
  std::vector<std::pair<std::string, contract::ToolResult>> results;
  bool wrong = false;
  // Each answer on a fresh desktop, so one launch's windows do not show in
  // the next; an answer of the other kind than the case names stops the
  // dump, so the successes below stay successes.
  const auto fresh = [&](const char* label, const char* arguments,
                         const std::function<void(Harness&)>& prepare = nullptr) {
    auto h = harness();
    std::optional<zor::single_flight::SingleFlightPermit> held;
    if (prepare) prepare(*h);
    if (std::string_view(label) == "refused_lookup_busy") held = zor::single_flight::single_flight_try_acquire(h->gate);
    auto result = h->call(Json::parse(arguments));
    const bool refused = std::string_view(label).starts_with("refused_");
    if (result.is_error.value_or(false) != refused) {
      std::fprintf(stderr, "%s: %s\n", label, contract::tool_result_to_mcp_text(result).c_str());
      wrong = true;
    }
    results.emplace_back(label, std::move(result));
    held.reset();
    // The foreground watch a launch leaves behind reads this desktop: it
    // ends before the desktop does.
    if (!zor::driver::platform_windows::uia::await_uia_workers_idle(10s)) {
      std::fprintf(stderr, "%s: the background workers did not go idle\n", label);
      wrong = true;
    }
  };

  // Successes.
  fresh("path", R"({"name": "ignored", "path": "C:\\Apps\\editor.exe"})");
  fresh("launch_path_with_arguments",
        R"({"launch_path": "\"C:\\Apps\\editor.exe\" --profile a", "additional_arguments": ["C:\\My Files\\", "-x"]})");
  fresh("urls_only", R"({"urls": ["https://a.example/?q=\"x\"", "https://b.example"]})");
  fresh("aumid_activated", R"({"aumid": "Maps_8w!App", "name": "Maps"})");
  fresh("aumid_minimized", R"({"aumid": "Maps_8w!App", "start_minimized": true})");
  fresh("packaged_frame", R"({"bundle_id": "Calc_8w!App"})");
  fresh("name_looked_up_packaged", R"({"name": "maps"})");
  fresh("bundle_id_to_the_shell", R"({"bundle_id": "C:\\Apps\\editor.exe"})");
  fresh("minimized_direct", R"({"path": "C:\\Apps\\editor.exe", "start_minimized": true})");
  fresh("no_window", R"({"path": "C:\\Apps\\quiet.exe"})");

  // Refusals.
  fresh("refused_nothing_to_launch", "{}");
  fresh("refused_nothing_to_launch_not_an_object", "[1, 2]");
  fresh("refused_cdp_debugging_port", R"({"cdp_debugging_port": null, "path": "C:\\Apps\\editor.exe"})");
  fresh("refused_remote_debugging", R"({"path": "C:\\Apps\\editor.exe --REMOTE-DEBUGGING-PORT=9222"})");
  fresh("refused_remote_debugging_argument",
        R"({"path": "C:\\Apps\\editor.exe", "additional_arguments": ["-remote-debugging-port=1"]})");
  fresh("refused_name_not_found", R"({"name": "No\"Such\tApp"})");
  // A desktop registration goes to the shell by its parsing path, which
  // this desktop's shell has no handler for.
  fresh("refused_desktop_registration_unhandled", R"j({"name": "Editor (desktop)"})j");
  fresh("refused_path_not_found", R"({"path": "C:\\Apps\\missing.exe"})");
  fresh("refused_activation_failed", R"({"aumid": "Broken_8w!App"})");
  fresh("refused_lookup_busy", R"({"name": "Ma\"ps"})");  // the gate held by another lookup
  fresh("refused_foreground_lock", R"({"path": "C:\\Apps\\editor.exe", "start_minimized": true})", [](Harness& h) {
    h.desktop->faults().add({sim::Call::lock_set_foreground_window, std::nullopt, 1, sim::FaultAction::fail(5)});
  });

  if (wrong) return 1;
  Json out = Json::object();
  out["results"] = Json::array();
  for (auto& [label, result] : results) {
    Json texts = Json::array();
    for (const auto& item : result.content) {
      if (const auto* text = std::get_if<contract::TextContent>(&item)) texts.push_back(text->text);
    }
    out["results"].push_back(
        Json{{"label", label}, {"wire", contract::tool_result_to_mcp_text(result)}, {"texts", std::move(texts)}});
  }
  std::puts(zor::compact(out).c_str());
  return 0;
}
