#pragma once

// The tab a binding revalidation hands to the acting tools: the live
// connection and page session of one bound page target, and the facts of
// the binding the proof rested on.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "driver/core/browser/cdp/connection.h"
#include "driver/core/browser/store.h"
#include "driver/core/consent/launched_processes.h"

namespace zor::driver::core::browser {

struct BoundTab {
  std::shared_ptr<CdpConnection> connection;
  // The flattened page session of the tab's page target.
  std::string page_session_id;
  // The DevTools target id of the tab's page.
  std::string page_target_id;
  std::uint64_t pid = 0;
  consent::ProcessIdentity process;
  // The connection generation of the binding (0 for a driver-owned endpoint).
  std::uint64_t binding_generation = 0;
  // The store's target id ("bt-") and the tab's own generation.
  std::string target_id;
  std::uint64_t tab_generation = 0;
  EndpointAccessClass endpoint_access_class = EndpointAccessClass::driver_owned;
  // The DevTools window and its bounds the proof compared, when it had one.
  std::optional<std::int64_t> cdp_window_id;
};

}  // namespace zor::driver::core::browser
