// The binding revalidation on this platform's own browser state: Debian's
// headless Chromium as the host browser, its process identity and DevTools
// listener read from the host's procfs, its window from the simulated
// desktop's window table.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "common/clock.h"
#include "driver/core/browser/cdp/tests/fixture.h"
#include "driver/core/browser/engine/revalidate.h"
#include "driver/core/tool/tool.h"
#include "driver/platform-windows/browser/browser_platform_state.h"
#include "platform/sim/desktop.h"
#include "tests/support/chromium.h"
#include "tests/support/chromium_desktop.h"

namespace zor::driver::platform_windows::state {
namespace {

using namespace std::chrono_literals;
namespace browser = core::browser;

TEST(RevalidatePlatform, AHostChromiumBindingOnTheSimulatedWindowTable) {
  if (!infra::page::testing::Chromium::installed()) {
    GTEST_SKIP() << "Debian's chromium is not installed";
  }
  auto chromium = infra::page::testing::Chromium::start();
  ASSERT_TRUE(chromium);
  const auto pid = static_cast<std::int64_t>(chromium->pid());
  auto probe = browser::cdp_connect_websocket(browser::testing::test_loop(), chromium->endpoint(), 10s);
  ASSERT_TRUE(probe.has_value()) << probe.error();
  auto listed = browser::prove_native_window_target(**probe);
  ASSERT_TRUE(listed.has_value() && !listed->empty());
  const browser::PageTargetWindow page = listed->front();
  ASSERT_TRUE(page.window_id && page.bounds);

  ManualClock clock;
  platform::sim::SimDesktop desktop(clock);
  const infra::page::testing::BrowserWindowBounds exact{
      static_cast<std::int32_t>(page.bounds->left), static_cast<std::int32_t>(page.bounds->top),
      static_cast<std::int32_t>(page.bounds->width), static_cast<std::int32_t>(page.bounds->height)};
  auto window = infra::page::testing::register_browser_window(desktop, static_cast<pid_t>(pid), exact);
  ASSERT_TRUE(window.has_value()) << window.error();
  auto platform = std::make_shared<BrowserPlatformState>(nullptr, &desktop);
  auto identity = platform->read_process_identity(pid, {});
  ASSERT_TRUE(identity.has_value() && identity->has_value());

  auto state = browser::make_browser_tool_state(platform, system_clock());
  browser::BrowserEngine engine(state, browser::loop_connector(browser::testing::test_loop(), system_clock()));
  browser::OwnedBrowserLaunch launch;
  launch.identity = **identity;
  launch.owners = {"s"};
  launch.browser_pid = pid;
  state->launches.add(std::move(launch));

  auto record_for = [&](std::uint64_t native_window) {
    browser::BrowserTargetRecord record;
    record.process = core::consent::ProcessIdentity{(*identity)->start_time, (*identity)->executable,
                                                    static_cast<std::uint64_t>(pid)};
    record.pid = static_cast<std::uint64_t>(pid);
    record.cdp_window_id = static_cast<std::uint64_t>(*page.window_id);
    record.endpoint_url = chromium->endpoint();
    record.window_id = native_window;
    // The platform proves the listener by its socket and /json/version.
    record.endpoint_transport = browser::EndpointTransport::legacy_json_version;
    browser::BrowserTabRecord tab;
    tab.tab_id = "tab-a";
    tab.page_target_id = page.target_id;
    record.tabs.insert(tab);
    return record;
  };
  const core::tool::CallContext call;
  const std::optional<std::string> tab_id = "tab-a";

  const std::string bound = browser::browser_store_insert_target(*state->store, "s", record_for(window->value));
  auto revalidated = browser::revalidate_browser_binding(engine, "s", bound, tab_id, call);
  ASSERT_TRUE(revalidated.has_value()) << revalidated.error().message;
  Json two = Json{{"expression", "1+1"}, {"returnByValue", true}};
  auto evaluated =
      browser::cdp_send_command(*revalidated->connection, "Runtime.evaluate", two, revalidated->page_session_id, 20s);
  ASSERT_TRUE(evaluated.has_value()) << evaluated.error().text;
  EXPECT_EQ((*evaluated)["result"]["value"], 2);
  EXPECT_EQ(revalidated->process, **identity);

  // The recorded start time is not the running process's.
  browser::BrowserTargetRecord restarted = record_for(window->value);
  restarted.process.start_time = *restarted.process.start_time + 1;
  const std::string restarted_id = browser::browser_store_insert_target(*state->store, "s", restarted);
  auto changed = browser::revalidate_browser_binding(engine, "s", restarted_id, tab_id, call);
  ASSERT_FALSE(changed.has_value());
  EXPECT_EQ(changed.error().message, "process fingerprint for pid " + std::to_string(pid) +
                                         " changed since binding \u2014 the browser restarted or the pid was reused");

  // A second window of the process, 9 px off the DevTools window: the
  // fast check fails and the process no longer shows one window.
  infra::page::testing::BrowserWindowBounds off = exact;
  off.left += 9;
  auto second = infra::page::testing::register_browser_window(desktop, static_cast<pid_t>(pid), off);
  if (!second) {
    // The process is registered already: only its window is new.
    second = desktop.create_window(Json{{"class", "Chrome_WidgetWin_1"},
                                        {"title", "about:blank - Chromium"},
                                        {"pid", pid},
                                        {"visible", true},
                                        {"rect", Json::array({off.left, off.top, off.left + off.width,
                                                              off.top + off.height})}});
  }
  ASSERT_TRUE(second.has_value()) << second.error();
  const std::string moved = browser::browser_store_insert_target(*state->store, "s", record_for(second->value));
  auto uncorrelated = browser::revalidate_browser_binding(engine, "s", moved, tab_id, call);
  ASSERT_FALSE(uncorrelated.has_value());
  EXPECT_EQ(uncorrelated.error().kind, browser::BrowserRefusalKind::wrong_target_refused);
  EXPECT_EQ(uncorrelated.error().message,
            "CDP window no longer has an exact geometry or singleton-cardinality correlation with the native window "
            "\u2014 refusing to mutate it");
  // Alone again, the 9 px window is the process's sole window and passes.
  ASSERT_TRUE(desktop.destroy_window(*window));
  EXPECT_TRUE(browser::revalidate_browser_binding(engine, "s", moved, tab_id, call).has_value());
  // The bound window itself is gone.
  auto gone = browser::revalidate_browser_binding(engine, "s", bound, tab_id, call);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().message, "native window " + std::to_string(window->value) + " no longer exists");
}

}  // namespace
}  // namespace zor::driver::platform_windows::state
