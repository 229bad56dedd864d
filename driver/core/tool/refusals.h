#pragma once

// Refusals given before a tool runs: an input lane still held by an earlier
// call, a session authorization that has lapsed, and the set of runtimes
// whose authorization revoke-all suspended as a whole.

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "driver/core/authz/session_authorization_state.h"
#include "driver/core/tool/tool.h"

namespace zor::driver::core::tool {

// The lane a busy refusal names: text input into one process, or the desktop.
struct PidLane {
  std::uint64_t pid = 0;
};
struct DesktopLane {};
using InputLaneKey = std::variant<PidLane, DesktopLane>;

// {"status":"refused","refusal":{"code":"input_busy","message":…,"lane":…}}
ToolResult lane_busy_refusal(const InputLaneKey& lane);

// Nothing for an active authorization; otherwise the refusal naming the
// phase ("idle_expired", "expired", "revoked").
std::optional<ToolResult> refuse_if_authorization_revoked(const authz::SessionAuthorizationState& state);

// Identities (32 lowercase hexadecimal digits) of runtimes whose
// authorization revoke-all suspended. A runtime's teardown takes its own
// identity out again, so a later runtime is never refused for an old
// revoke-all.
class RevokedRuntimes {
 public:
  void add(std::string runtime_id);
  // Takes `runtime_id` out; an identity not in the set changes nothing.
  void remove(std::string_view runtime_id);
  // Exact, byte-wise comparison.
  bool contains(std::string_view runtime_id) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> ids_;
};

// The process-wide set.
RevokedRuntimes& revoked_runtimes();
bool runtime_revoked_by_revoke_all(std::string_view runtime_id);

}  // namespace zor::driver::core::tool
