#pragma once

// The launched-process registry: the processes this driver runtime started,
// per session key. It is the proof a standard-mode session needs before it
// may terminate a process: a process counts as launched only when its whole
// identity matches the one recorded, so a process id reused by the system
// does not pass.
//
// Keys are runtime-scoped session keys (`authz::runtime_scoped_session_key`);
// a call without a session uses the key of `kAnonymousLaunchLabel`, which no
// session label can equal. One lock, held for each whole operation.

#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace zor::driver::core::authz {
struct SessionAuthorizationContext;
}

namespace zor::driver::core::consent {

struct ProcessIdentity {
  // Compared for equality only.
  std::optional<std::uint64_t> start_time;
  std::optional<std::string> executable;
  std::uint64_t pid = 0;
  bool operator==(const ProcessIdentity&) const = default;
};

// {"pid":…,"start_time":…,"executable":…}, null for an absent member.
Json to_json(const ProcessIdentity& identity);
// The object form (members in any order, others skipped; null or absent for
// the optional ones) or the array form [pid, start_time, executable].
std::expected<ProcessIdentity, std::string> read_process_identity(const Json& value);

// A NUL followed by "anonymous-launch".
inline constexpr std::string_view kAnonymousLaunchLabel{"\0anonymous-launch", 17};

// The registry key of a call: the runtime-scoped key of its session label,
// or of the anonymous label for a call without a session.
std::string launched_process_key(const authz::SessionAuthorizationContext& context,
                                 std::optional<std::string_view> session_label);

class LaunchedProcessRegistry {
 public:
  // Records `identity` under `key`, replacing an identity recorded earlier
  // under the same pid.
  void remember_launched_process(std::string_view key, const ProcessIdentity& identity);

  // True when `key` holds an identity under the pid that matches: the same
  // start time (both absent, or both present and equal) and the same
  // executable unless either side lacks one. Any other record under that pid
  // belonged to an earlier process with the same id and is forgotten.
  bool is_launched_process(std::string_view key, const ProcessIdentity& identity);

  // True when `key` holds any identity under `pid`; compares nothing else.
  bool has_launched_pid(std::string_view key, std::uint64_t pid) const;

  // Forgets every process recorded under `key` (when its session ends).
  void forget_launched_processes(std::string_view key);

  bool empty() const;

 private:
  struct Less {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return a < b; }
  };

  mutable std::mutex mutex_;
  // Never holds an empty inner map.
  std::map<std::string, std::map<std::uint64_t, ProcessIdentity>, Less> launched_;
};

}  // namespace zor::driver::core::consent
