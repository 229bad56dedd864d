#pragma once

// What a driver runtime's idle sweeper and its teardown do to the session
// registry: clear sessions whose owning transport was retired long ago,
// end the runtime's own sessions that idled too long, and, when the runtime
// goes, end and forget everything under its namespace.
//
// Lock order, as everywhere in the registry: the lifecycle lock, then the
// registry lock, then the cleanup-hook registry's (taken alone here, for one
// snapshot). Cleanup hooks run with the registry lock released.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "driver/core/session/registry.h"

namespace zor::driver::core::session {

// How long a retired transport's record must have aged before the sessions
// it owned count as orphaned and the record itself may go.
inline constexpr std::chrono::seconds kOrphanedTransportAge{300};

// True for a live, settled session (not ending, no call in flight) owned by
// a transport other than its own label, when that transport was retired at
// least `kOrphanedTransportAge` before `now`.
bool session_orphaned(LockedSessions& sessions, std::string_view label, const SessionEntry& entry,
                      Clock::Steady now);

// One orphan pass: snapshots the cleanup hooks, takes the lifecycle and then
// the registry lock and collects the orphaned labels; releases the registry
// lock and runs every hook of the snapshot on every label (lifecycle lock
// held); takes the registry lock again, removes each label still orphaned,
// and drops the retired-transport records at least `kOrphanedTransportAge`
// old that no remaining entry names as its owner. Answers the labels it
// collected, in collection order.
std::vector<std::string> sweep_orphaned_sessions(SessionRegistry& registry);

// The labels of live sessions under `prefix` (not empty, not "default") with
// no call in flight whose last use is not in the future and lies at least
// their own idle limit (else `default_idle`) before `now`. Under the
// registry lock the caller holds.
std::vector<std::string> list_idle_sessions(LockedSessions& sessions, std::string_view prefix, Clock::Steady now,
                                            Duration default_idle);

// Ends `label` as idle when, under the lifecycle and registry locks, it is
// still live, not busy and idle for at least its own limit or `idle`.
// Takes its own locks; called with none held.
bool end_idle_session(SessionRegistry& registry, std::string_view label, Duration idle);

// Ends every live session whose label begins with `prefix` (not on request:
// its runtime went away), running the cleanup hooks. No lock held.
void end_runtime_sessions(SessionRegistry& registry, std::string_view prefix);

// What is left under `prefix` once its sessions ended: the ended entries,
// the retired-transport records and the capture-scope policies
// (`forget_sessions_with_prefix`; a live entry, such as one still ending
// behind a call in flight, stays).
void forget_runtime_sessions(SessionRegistry& registry, std::string_view prefix);

// Removes a runtime's identity text from the registry's set.
void remove_runtime_identity(SessionRegistry& registry, std::string_view identity);

}  // namespace zor::driver::core::session
