#pragma once

// The preparation flow of browser_prepare after its arguments are read:
// the route decision, and the isolated launch of a driver-owned Chromium on
// a driver-owned profile (launch, the wait for its DevTools endpoint, the
// proof that the launched tree owns it, the registration under the calling
// session) with its clean-up on every failure.
//
// Waits go through the state's `Clock` (100 ms between attempts, 20 s for
// the endpoint, 5 s for its proof) and give up when the call is stopped.
// Between the launch and the registration a guard holds the browser: a
// call stopped there (or a flow that leaves any other way) ends the browser
// and removes a throw-away profile under its marker, so nothing launched is
// left running unowned.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "driver/core/browser/prepare/profiles.h"
#include "driver/core/browser/prepare/records.h"
#include "driver/core/browser/tool_state.h"

namespace zor::driver::core::browser {

inline constexpr std::string_view kLaunchedIsolatedMessage =
    "Launched a separate driver-owned isolated Chromium process; no existing browser process was modified or "
    "terminated.";
inline constexpr std::string_view kOwnedProofDetail = "driver-owned profile port file plus live loopback socket owner";
inline constexpr std::string_view kPromotedProofDetail =
    "driver-owned profile port file plus live loopback socket owner promoted from a short-lived launcher process";

struct PrepareFlowOptions {
  std::chrono::milliseconds pacing{100};
  std::chrono::seconds endpoint_limit{20};
  std::chrono::seconds proof_limit{5};
  // Tests only: runs between the launch and the registration; answering
  // true abandons the call there, as a stopped call does.
  std::function<bool()> after_launch;
};

// What the flow needs beside the request and the state.
struct PrepareContext {
  const ProfileHost& profiles;
  std::stop_token stop;
  // The launched-process registry's key of a session key (the key itself
  // when none is given).
  std::function<std::string(std::string_view)> launched_process_key;
  PrepareFlowOptions options;
};

// The endpoint a launched profile announces in its "DevToolsActivePort"
// file, read through the landed trusted reader (owner, mode and no links),
// with the browser path required to begin "/devtools/browser/"; none while
// there is none.
std::optional<std::string> read_isolated_endpoint(const std::string& profile_dir);

PrepareOutcome execute_browser_prepare(BrowserToolState& state, const PrepareRequest& request,
                                       const PrepareContext& context);

}  // namespace zor::driver::core::browser
