#pragma once

// The browser the get_browser_state benchmarks read: one headless Debian
// Chromium with its window bound exactly under session "s", on a platform
// that answers from memory, made once a program.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "bench/browser/outcome.h"
#include "driver/core/browser/engine/targets.h"
#include "driver/core/browser/engine/tests/fake_platform.h"
#include "driver/core/browser/tools/browser_state.h"
#include "driver/core/tool/tool.h"
#include "tests/support/chromium.h"

namespace zor::bench::browser_tab {

using namespace std::chrono_literals;
namespace browser = ::zor::driver::core::browser;
using ::zor::Json;

// One launched Chromium with its window bound under session "s".
struct BoundBrowser {
  std::optional<zor::infra::page::testing::Chromium> chromium;
  std::shared_ptr<browser::CdpConnection> probe;
  std::string page_session;
  std::shared_ptr<browser::BrowserToolState> state;
  std::unique_ptr<browser::BrowserEngine> engine;
  std::string target_id;
  std::string tab_id;
  std::string error;

  static BoundBrowser& get() {
    static BoundBrowser bound = start();
    return bound;
  }

  bool evaluate(const std::string& expression) {
    auto done = browser::cdp_send_command(*probe, "Runtime.evaluate",
                                          Json{{"expression", expression}, {"returnByValue", true}}, page_session, 20s);
    return done.has_value();
  }

 private:
  static BoundBrowser start() {
    BoundBrowser out;
    auto started = zor::infra::page::testing::Chromium::start();
    if (!started) {
      out.error = "Chromium is not installed";
      return out;
    }
    out.chromium.emplace(std::move(*started));
    auto loop = *browser::start_browser_cdp_loop();
    auto probe = browser::cdp_connect_websocket(loop, out.chromium->endpoint(), 10s);
    if (!probe) {
      out.error = probe.error();
      return out;
    }
    out.probe = *probe;
    auto listed = browser::prove_native_window_target(*out.probe);
    if (!listed || listed->empty() || !listed->front().bounds) {
      out.error = "no page window";
      return out;
    }
    auto session = browser::cdp_attach_to_target(*out.probe, listed->front().target_id);
    if (!session) {
      out.error = session.error().message;
      return out;
    }
    out.page_session = *session;
    const browser::WindowBounds bounds = *listed->front().bounds;
    const auto pid = static_cast<std::int64_t>(out.chromium->pid());
    auto platform = std::make_shared<browser::testing::FakeBrowserPlatform>();
    platform->identities[pid] = browser::ProcessIdentity{pid, 1, "/usr/lib/chromium/chromium"};
    platform->window =
        browser::NativeWindowProof{7, "Chromium", pid, pid, bounds.left, bounds.top, bounds.width, bounds.height, true};
    platform->discovered = browser::EndpointOwnershipProof{browser::EndpointOwnershipMethod::spawned_by_driver, pid,
                                                           pid, std::nullopt, out.chromium->endpoint(), 0};
    out.state = browser::make_browser_tool_state(platform, zor::system_clock());
    out.engine = std::make_unique<browser::BrowserEngine>(out.state, browser::loop_connector(loop, zor::system_clock()));
    browser::OwnedBrowserLaunch launch;
    launch.identity = platform->identities[pid];
    launch.owners = {"s"};
    launch.browser_pid = pid;
    out.state->launches.add(std::move(launch));
    auto bound = browser::run_get_browser_state(*out.engine, {}, Json{{"session", "s"}, {"pid", pid}, {"window_id", 7}});
    if (!std::holds_alternative<zor::driver::contract::ToolResult>(bound)) {
      out.error = "the bind was refused";
      return out;
    }
    const Json& result = *std::get<zor::driver::contract::ToolResult>(bound).structured_content;
    out.target_id = result["target_id"];
    // The browser's one blank page, the page the probe reads.
    out.tab_id = result["tabs"][0]["tab_id"];
    return out;
  }
};

}  // namespace zor::bench::browser_tab
