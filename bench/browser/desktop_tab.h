#pragma once

// The tab the day benchmarks drive: one page of a launched Chromium bound
// under session "s" through the Windows browser platform (process identity,
// window and the DevTools port's owner proven on this host on every binding
// check), the page's window registered on a simulated desktop.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "bench/browser/outcome.h"
#include "common/clock.h"
#include "driver/core/browser/engine/connect.h"
#include "driver/core/browser/engine/targets.h"
#include "driver/core/browser/tools/browser_state.h"
#include "driver/core/tool/tool.h"
#include "driver/platform-windows/browser/browser_platform_state.h"
#include "platform/sim/desktop.h"
#include "tests/support/chromium_desktop.h"

namespace zor::bench::desktop_tab {

using ::zor::bench::browser_tab::ok;
using ::zor::bench::browser_tab::text_of;

namespace browser = ::zor::driver::core::browser;
using ::zor::Json;

struct DesktopTab {
  zor::ManualClock desktop_clock;
  std::unique_ptr<zor::platform::sim::SimDesktop> desktop;
  std::shared_ptr<browser::BrowserToolState> state;
  std::unique_ptr<browser::BrowserEngine> engine;
  std::int64_t pid = 0;
  std::uint64_t window = 0;
  std::string target_id;
  std::string tab_id;

  // Registers the browser's window at `bounds` on a new desktop and makes
  // the engine, the browser a launch of the driver's own for session "s".
  // Empty, or why not.
  std::string start(pid_t browser_pid, const browser::WindowBounds& bounds,
                    std::shared_ptr<browser::PageLoop> loop) {
    pid = browser_pid;
    desktop = std::make_unique<zor::platform::sim::SimDesktop>(desktop_clock);
    const zor::infra::page::testing::BrowserWindowBounds shown{
        static_cast<std::int32_t>(bounds.left), static_cast<std::int32_t>(bounds.top),
        static_cast<std::int32_t>(bounds.width), static_cast<std::int32_t>(bounds.height)};
    auto registered = zor::infra::page::testing::register_browser_window(*desktop, browser_pid, shown);
    if (!registered) return registered.error();
    window = registered->value;
    auto platform = std::make_shared<zor::driver::platform_windows::state::BrowserPlatformState>(nullptr, desktop.get());
    auto identity = platform->read_process_identity(pid, {});
    if (!identity || !*identity) return "the browser's identity could not be read";
    state = browser::make_browser_tool_state(platform, zor::system_clock());
    engine = std::make_unique<browser::BrowserEngine>(state, browser::loop_connector(std::move(loop), zor::system_clock()));
    browser::OwnedBrowserLaunch launch;
    launch.identity = **identity;
    launch.owners = {"s"};
    launch.browser_pid = pid;
    state->launches.add(std::move(launch));
    return {};
  }

  // Binds the window as get_browser_state does; its result (the tabs for
  // the caller to pick from), or why not.
  std::expected<Json, std::string> bind() {
    auto bound = browser::run_get_browser_state(
        *engine, {}, Json{{"session", "s"}, {"pid", pid}, {"window_id", window}});
    if (!ok(bound)) return std::unexpected("the bind was refused: " + text_of(bound));
    Json result = *std::get<zor::driver::contract::ToolResult>(bound).structured_content;
    target_id = result["target_id"];
    return result;
  }

  Json on_tab(Json arguments) const {
    arguments["session"] = "s";
    arguments["target_id"] = target_id;
    arguments["tab_id"] = tab_id;
    return arguments;
  }
};

}  // namespace zor::bench::desktop_tab
