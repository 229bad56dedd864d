// The person's own Chromium on the demo desktop, from its launch to a
// window the browser tools bind: a start for the person (ShellExecuteExW of
// the demo's "Chromium", this host's Debian Chromium started headless), the
// desktop showing its window as the browser reports it, the existing-profile
// attachment (unrestricted mode: no approval, and the browser shows no
// prompt) and the first bind of that window that succeeds. Each repetition
// launches once on the same profile, as a person starts their browser again;
// the browser is ended outside the timing. Target: a median under 3 s on 2
// cores.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <variant>

#include "common/clock.h"
#include "driver/core/authz/session_authorization.h"
#include "driver/core/browser/cdp/connection.h"
#include "driver/core/browser/grants/release.h"
#include "driver/core/browser/tools/browser_state.h"
#include "driver/core/browser/tools/frame.h"
#include "driver/core/browser/tools/prepare_call.h"
#include "driver/core/tool/tool.h"
#include "driver/platform-windows/browser/browser_platform_state.h"
#include "platform/host/browser_profiles.h"
#include "platform/host/files.h"
#include "platform/host/trusted_chromium.h"
#include "platform/sim/desktop.h"
#include "platform/text.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace std::chrono_literals;
namespace browser = zor::driver::core::browser;
namespace platform = zor::platform;

constexpr const char* kFixture = R"({
  "settings": {"browser_remote_debugging": true},
  "volume": {"drives": [{"letter": "C"}], "entries": [
    {"path": "C:\\Program Files", "kind": "directory"},
    {"path": "C:\\Program Files\\Chromium", "kind": "directory"},
    {"path": "C:\\Program Files\\Chromium\\Application", "kind": "directory"},
    {"path": "C:\\Program Files\\Chromium\\Application\\chrome.exe", "kind": "file"}]},
  "programs": [{"path": "C:\\Program Files\\Chromium\\Application\\chrome.exe",
                "host_browser": {"rect": [200, 60, 1400, 900]}, "single_instance": true}]
})";

// The first top-level window of `pid` on the desktop, or none.
std::optional<platform::WindowId> window_of(platform::sim::SimDesktop& desktop, platform::ProcessId pid) {
  std::optional<platform::WindowId> found;
  (void)desktop.windows().enum_top_level([&](platform::WindowId window) {
    const auto owner = desktop.windows().thread_process(window);
    if (owner && owner->process == pid) found = window;
    return !found;
  });
  return found;
}

bool ok(const browser::BrowserBodyOutcome& outcome) {
  const auto* result = std::get_if<zor::driver::contract::ToolResult>(&outcome);
  return result != nullptr && result->structured_content && result->structured_content->value("status", "") == "ok";
}

void BM_PersonsChromiumLaunchToBoundWindow(benchmark::State& state) {
  if (!platform::host::trusted_chromium_binary()) {
    state.SkipWithError("Debian's Chromium is not installed");
    return;
  }
  // The person's profile is in the program's data folder: a folder of the
  // benchmark's own.
  zor::testing_support::TempFolder data("zor-person-launch-bench");
  platform::host::set_program_data_folder(data.path);
  auto desktop = platform::sim::SimDesktop::from_text(kFixture);
  auto loop = browser::start_browser_cdp_loop();
  if (!desktop || !loop) {
    state.SkipWithError("no desktop or no DevTools loop");
    return;
  }
  auto tools = browser::make_browser_tool_state(
      zor::driver::platform_windows::state::windows_browser_platform_new(nullptr, desktop->get()),
      zor::system_clock());
  tools->profile_files = std::make_shared<platform::host::HostFiles>();
  browser::BrowserEngine engine(tools, browser::loop_connector(*loop, zor::system_clock()));
  auto authority = std::make_shared<zor::driver::core::authz::SessionAuthorizationContext>();
  authority->permission_mode = zor::driver::core::authz::PermissionMode::unrestricted;
  zor::driver::core::tool::CallContext call;
  call.authority = authority;
  const std::string session = "bench";
  for (auto _ : state) {
    platform::ShellExecuteRequest request;
    request.mask = platform::shell_execute_mask::no_close_process;
    request.file = u"C:\\Program Files\\Chromium\\Application\\chrome.exe";
    request.show = 1;
    auto handle = (*desktop)->shell().shell_execute_ex(request);
    if (!handle || !*handle) {
      state.SkipWithError("the launch failed");
      break;
    }
    const auto pid = (*desktop)->processes().process_id(*handle);
    if (!pid) {
      state.SkipWithError("no pid");
      break;
    }
    // The window shows, the attachment takes, the bind succeeds.
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    bool bound = false;
    while (!bound && std::chrono::steady_clock::now() < give_up) {
      const auto window = window_of(**desktop, *pid);
      if (window) {
        const zor::Json target{{"session", session}, {"pid", *pid}, {"window_id", window->value}};
        zor::Json prepare = target;
        prepare["strategy"] = zor::Json{{"kind", "existing_profile"}};
        const auto prepared = browser::run_browser_prepare(engine, call, prepare);
        if (prepared.structured_content && prepared.structured_content->value("status", "") == "ok") {
          bound = ok(browser::run_get_browser_state(engine, call, target));
        }

      }
      if (!bound) std::this_thread::sleep_for(10ms);
    }
    state.PauseTiming();
    if (!bound) {
      state.SkipWithError("no bindable window within 30 s");
      break;
    }
    (void)browser::release_browser_session(tools, browser::browser_session_key(call, session));
    (void)(*desktop)->processes().terminate_process(*handle, 1);
    (void)(*desktop)->processes().close_handle(*handle);
    // The browser has gone (and let go of its profile) before the next start.
    const auto stat = "/proc/" + std::to_string(*pid) + "/stat";
    const auto ended_by = std::chrono::steady_clock::now() + 10s;
    while (std::filesystem::exists(stat) && std::chrono::steady_clock::now() < ended_by) {
      std::this_thread::sleep_for(10ms);
    }
    state.ResumeTiming();
  }
  desktop->reset();
}
BENCHMARK(BM_PersonsChromiumLaunchToBoundWindow)
    ->Iterations(1)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
