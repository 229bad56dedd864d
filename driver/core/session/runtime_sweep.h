#pragma once

// What a driver runtime's idle sweeper and its teardown do to the session
// registry: clear sessions whose owning transport was retired long ago,
// end the runtime's own sessions that idled too long, and, when the runtime
// goes, end and forget everything under its namespace and lift its
// revoke-all suspension.
//
// Lock order, as everywhere in the registry: the lifecycle lock, then the
// registry lock, then the cleanup-hook registry's (taken alone here, for one
// snapshot). Cleanup hooks run with the registry lock released.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/core/session/registry.h"

namespace zor::driver::core::tool {
class RevokedRuntimes;
}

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

// One step of the idle walk over the registry's entries, in the registry's
// own order, under the registry lock the caller holds (it takes none). From
// `next` on, finds the first entry that is live (`Active` or `Ending`),
// whose label is not empty, not "default" and begins with `prefix`, that
// has no call in flight, and whose last use is not after `now` and lies at
// least its own idle limit (else `default_idle`) before it. Answers a copy
// of that label and leaves `next` just past the entry, so the next call
// resumes the walk there; answers nothing with `next` at `end` when no
// entry is left.
std::optional<std::string> find_idle_runtime_session(LockedSessions::Sessions::const_iterator& next,
                                                     LockedSessions::Sessions::const_iterator end,
                                                     std::string_view prefix, Clock::Steady now,
                                                     Duration default_idle);

// Every label the idle walk finds, in the registry's order. Under the
// registry lock the caller holds.
std::vector<std::string> list_idle_sessions(LockedSessions& sessions, std::string_view prefix, Clock::Steady now,
                                            Duration default_idle);

// Ends `label` as idle when, under the lifecycle and registry locks, it is
// still live, not busy and idle for at least its own limit or `idle`.
// Takes its own locks; called with none held.
bool end_idle_session(SessionRegistry& registry, std::string_view label, Duration idle);

// Ends every session under `prefix` that is not finished: under the
// registry lock it copies the labels of the live (`Active` or `Ending`)
// entries, then those of the `Ended` entries whose cleanup is still owed
// (a cleanup state not yet complete); with the lock released it passes each,
// in that order, to `end_registered_session` without an owner. A live
// session ends now, or when its last call in flight finishes; an ended one
// runs the hooks it still owes. The hooks take the registry lock again, so
// it is never held while they run. Called with no lock held.
void end_runtime_sessions(SessionRegistry& registry, std::string_view prefix);

// What is left under `prefix` once its sessions ended: the ended entries,
// the retired-transport records and the capture-scope policies
// (`forget_sessions_with_prefix`; a live entry, such as one still ending
// behind a call in flight, stays).
void forget_runtime_sessions(SessionRegistry& registry, std::string_view prefix);

// Removes a runtime's identity text from the registry's set.
void remove_runtime_identity(SessionRegistry& registry, std::string_view identity);

// Lifts a revoke-all suspension of the runtime `runtime_id` (its identity
// text): takes it out of `revoked`, which the call sequence consults before
// every call. An identity not in the set changes nothing.
void clear_runtime_suspension(tool::RevokedRuntimes& revoked, std::string_view runtime_id);

}  // namespace zor::driver::core::session
