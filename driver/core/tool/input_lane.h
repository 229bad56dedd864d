#pragma once

// The lanes that keep the input of concurrent calls from interleaving on the
// person's desktop.
//
// - The desktop lane: one `DesktopInputLane` for the process. Calls that
//   send desktop input take it in arrival order and hold it while their tool
//   runs; a call that finds it held waits, with no limit while the holder's
//   call runs. When the holder's call has ended but a copy of its guard still
//   lives (its worker is still finishing), a waiter gives up with the busy
//   refusal once the grace period (12 s) has passed since that end.
// - Pid text-input claims: the process ids some `type_text` call is typing
//   into. A second call for a claimed pid is refused at once.
//
// A call keeps what it took in its `InputLaneHolder`; dropping the holder
// releases the pid claim, then ends its hold on the desktop lane, whatever
// way the call ended.
//
// Locks: the pid set's mutex, the desktop lane's ownership mutex and the
// lane's queue mutex are each held for one lookup or update, never two at
// once and never across a wait; the queue mutex alone is released by the
// wait itself.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>
#include <unordered_set>

#include "common/clock.h"
#include "common/json.h"
#include "driver/contract/facts/tool_facts.h"
#include "driver/core/tool/input_lane_guard.h"
#include "driver/core/tool/refusals.h"

namespace zor::driver::core::tool {

// Pids with text input in progress.
class BusyTargetSet {
 public:
  // False when the key is already present.
  bool insert(std::uint64_t key);
  void remove(std::uint64_t key);
  bool contains(std::uint64_t key) const;

 private:
  mutable std::mutex mutex_;
  std::unordered_set<std::uint64_t> keys_;
};

// The process-wide set.
BusyTargetSet& busy_targets();

class InputLaneHolder;
class PidTextInputClaim;

// Why `acquire_input_lane` recorded nothing.
struct InputLaneNotTaken {
  // The busy refusal the call answers with; none when the call's stop was
  // requested while it waited (a dropped call answers nothing).
  std::optional<ToolResult> refusal;
};

// Claims `pid` (never waits): the claim, or the pid lane's busy refusal when
// another call holds it, in which case nothing is claimed.
std::expected<PidTextInputClaim, ToolResult> claim_pid_text_input(std::uint64_t pid,
                                                                   BusyTargetSet& pids = busy_targets());
void release_pid_text_input(std::uint64_t pid, BusyTargetSet& pids = busy_targets());

// Takes `lane` for the call and records it in `holder`. A pid lane replaces
// the pid the holder held before (the new pid is claimed first); a desktop
// lane first ends the hold the holder already had, since waiting for the
// lane while holding it would wait for itself.
std::expected<void, InputLaneNotTaken> acquire_input_lane(const InputLaneKey& lane, InputLaneHolder& holder,
                                                          std::stop_token stop = {});

// Ends the holder's desktop hold: takes the guard out, drops the holder's
// reference (which frees the lane when it was the last), then records the
// call's end when the lane is still held by that acquisition and running.
void end_input_lane_call(InputLaneHolder& holder);

class DesktopInputLane : public std::enable_shared_from_this<DesktopInputLane> {
 public:
  static constexpr std::chrono::seconds kGrace{12};
  // How often a waiter looks at the ownership again.
  static constexpr std::chrono::milliseconds kRecheck{100};

  enum class Phase : std::uint8_t {
    free,
    held_running,  // the holder's call runs
    held_ended,    // the holder's call ended; another reference still holds
  };
  struct Ownership {
    std::uint64_t generation = 0;  // of the last acquisition
    Phase phase = Phase::free;
    Clock::Steady ended_at{};  // meaningful in `held_ended`
  };

  // Why `acquire` gave no guard.
  enum class NotTaken : std::uint8_t {
    busy,     // the holder's call ended the grace period ago or more
    stopped,  // the caller's stop was requested
  };

  // Guards keep the lane alive, so it is always shared.
  static std::shared_ptr<DesktopInputLane> create(Clock& clock, std::chrono::nanoseconds grace = kGrace);

  DesktopInputLane(const DesktopInputLane&) = delete;
  DesktopInputLane& operator=(const DesktopInputLane&) = delete;

  // Takes the lane. A free lane is taken at once, without reading the
  // clock. Otherwise the caller joins the queue and keeps its place until
  // the lane is handed to it, its stop is requested, or a check (before the
  // first wait and every `kRecheck` after) finds the holder's call ended at
  // least the grace period ago. A stop already requested takes nothing.
  std::expected<InputLaneGuard, NotTaken> acquire(std::stop_token stop = {});

  // Records that the call which took acquisition `generation` ended, while
  // the lane is still held by that acquisition and running; once the lane
  // has passed to a later call, the old call's end changes nothing.
  void record_call_end(std::uint64_t generation);

  Ownership ownership() const;
  // How many times the lane was taken.
  std::uint64_t acquisitions() const { return acquisitions_.load(std::memory_order_relaxed); }

 private:
  friend struct LanePermit;

  struct Waiter {
    Waiter* next = nullptr;
    Waiter* previous = nullptr;
    bool granted = false;
    std::condition_variable_any wake;
  };

  struct Private {};

 public:
  DesktopInputLane(Private, Clock& clock, std::chrono::nanoseconds grace) : clock_(clock), grace_(grace) {}

 private:
  // Takes the ownership mutex alone: the holder's call ended the grace
  // period ago or more.
  bool grace_passed() const;
  // With the queue mutex held.
  void enqueue(Waiter& waiter);
  void dequeue(Waiter& waiter);
  void hand_on(std::unique_lock<std::mutex>& queue);
  // The last reference of a guard is gone.
  void release();

  Clock& clock_;
  const std::chrono::nanoseconds grace_;
  std::atomic<std::uint64_t> acquisitions_{0};

  mutable std::mutex ownership_mutex_;
  Ownership ownership_;

  // The lane lock: one permit and its first-come-first-served queue. The
  // permit goes straight from its holder to the first waiter, so the queue
  // is empty whenever the permit is free.
  std::mutex queue_mutex_;
  bool taken_ = false;
  Waiter* first_ = nullptr;
  Waiter* last_ = nullptr;
};

// The process-wide lane on the process clock, created on first use and
// never dropped.
DesktopInputLane& desktop_input_lane();

// A pid's text-input claim; released when destroyed. Move-only.
class PidTextInputClaim {
 public:
  PidTextInputClaim() = default;
  PidTextInputClaim(PidTextInputClaim&& other) noexcept;
  PidTextInputClaim& operator=(PidTextInputClaim&& other) noexcept;
  PidTextInputClaim(const PidTextInputClaim&) = delete;
  PidTextInputClaim& operator=(const PidTextInputClaim&) = delete;
  ~PidTextInputClaim() { release(); }

  std::optional<std::uint64_t> pid() const;
  void release();

 private:
  friend std::expected<PidTextInputClaim, ToolResult> claim_pid_text_input(std::uint64_t pid, BusyTargetSet& pids);
  PidTextInputClaim(BusyTargetSet& pids, std::uint64_t pid) : pids_(&pids), pid_(pid) {}

  BusyTargetSet* pids_ = nullptr;  // null when empty
  std::uint64_t pid_ = 0;
};

// What one call holds: an optional pid claim and an optional desktop guard.
// Dropping it releases the pid, then ends the desktop hold
// (`end_input_lane_call`). Move-only.
class InputLaneHolder {
 public:
  // Works on the process's lanes.
  InputLaneHolder();
  // Works on the given lanes, which must outlive it.
  InputLaneHolder(BusyTargetSet& pids, DesktopInputLane& desktop);
  InputLaneHolder(InputLaneHolder&& other) noexcept;
  InputLaneHolder& operator=(InputLaneHolder&& other) noexcept;
  InputLaneHolder(const InputLaneHolder&) = delete;
  InputLaneHolder& operator=(const InputLaneHolder&) = delete;
  ~InputLaneHolder() { release(); }

  std::optional<std::uint64_t> claimed_pid() const { return pid_.pid(); }
  // The desktop hold, empty when none; copy it to share the hold.
  const InputLaneGuard& guard() const { return guard_; }

 private:
  friend std::expected<void, InputLaneNotTaken> acquire_input_lane(const InputLaneKey& lane,
                                                                   InputLaneHolder& holder, std::stop_token stop);
  friend void end_input_lane_call(InputLaneHolder& holder);
  void release();

  BusyTargetSet* pids_;
  DesktopInputLane* desktop_;  // null: the process's lane, taken when needed
  PidTextInputClaim pid_;
  InputLaneGuard guard_;
};

// The pid whose text-input lane a call takes: for a tool whose record says
// it takes one, a `pid` that is an integer from 1 to the largest signed
// 64-bit value. The tool is given by name or by its record (null for a tool
// without one).
std::optional<std::uint64_t> text_input_pid(std::string_view tool_name, const Json& arguments);
std::optional<std::uint64_t> text_input_pid(const contract::ToolFacts* tool, const Json& arguments);

// Whether the call must hold the desktop lane: a tool whose record says it
// may, unless the call is a background window call and `lane_hint` (the
// tool's answer to `background_call_needs_no_lane` for the same arguments)
// is true.
bool needs_desktop_input_lane(std::string_view tool_name, const Json& arguments, bool lane_hint);
bool needs_desktop_input_lane(const contract::ToolFacts* tool, const Json& arguments, bool lane_hint);

}  // namespace zor::driver::core::tool
