#pragma once

// One bound target with the tabs "tab-a" and "tab-b" under session "s",
// whose endpoint's shared connection is a scripted browser; attaching to a
// tab's page answers the page session "S".

#include <chrono>
#include <memory>
#include <string>

#include "driver/core/browser/engine/connect.h"
#include "driver/core/browser/engine/tests/fake_platform.h"
#include "driver/core/browser/engine/tests/scripted_browser.h"
#include "driver/core/browser/tests/store_fixture.h"

namespace zor::driver::core::browser::testing {

struct ScriptedSnapshotTab {
  ScriptedSnapshotTab()
      : platform(std::make_shared<FakeBrowserPlatform>()),
        state(make_browser_tool_state(platform, system_clock())),
        engine(std::make_shared<BrowserEngine>(
            state, [](std::string_view, std::chrono::nanoseconds,
                      std::stop_token) -> std::expected<std::shared_ptr<CdpConnection>, std::string> {
              return std::unexpected("no second socket");
            })) {
    BrowserTargetRecord record = target_record(4100, 0, {"tab-a", "tab-b"});
    {
      auto held = state->endpoints.lock(system_clock());
      SharedEndpointEntry entry;
      entry.connection = browser.handle();
      held->entries()[record.endpoint_url] = entry;
    }
    target_id = browser_store_insert_target(*state->store, "s", std::move(record));
    browser.on("Target.attachToTarget", result_of(Json{{"sessionId", "S"}}));
  }

  ScriptedBrowser browser;
  std::shared_ptr<FakeBrowserPlatform> platform;
  std::shared_ptr<BrowserToolState> state;
  std::shared_ptr<BrowserEngine> engine;
  std::string target_id;
};

}  // namespace zor::driver::core::browser::testing
