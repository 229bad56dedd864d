#pragma once

// Single-flight gates: at most one blocking UI Automation job (or package
// scan) per gate is in flight, so a hung provider ties up at most one thread
// per gate. A gate may also stay closed for a fixed hold after a job whose
// caller stopped waiting for it.

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include "common/clock.h"

namespace zor::single_flight {

struct SingleFlightIdle {
  bool operator==(const SingleFlightIdle&) const = default;
};
struct SingleFlightInFlight {
  // True once the caller of the job in flight stopped waiting for it.
  bool overran = false;
  bool operator==(const SingleFlightInFlight&) const = default;
};
struct SingleFlightBusyUntil {
  Clock::Steady until;
  bool operator==(const SingleFlightBusyUntil&) const = default;
};
using SingleFlightState = std::variant<SingleFlightIdle, SingleFlightInFlight, SingleFlightBusyUntil>;

class SingleFlight;
class SingleFlightPermit;
std::optional<SingleFlightPermit> single_flight_try_acquire(const std::shared_ptr<SingleFlight>& gate);
void single_flight_mark_overran(SingleFlight& gate, std::atomic<bool>& abandoned);

// One gate, shared by every caller. Its lock is held only to read or change
// the state, never across a job, a thread start or a wait.
class SingleFlight {
 public:
  // `hold_after_overrun` is fixed for the gate's life; zero means the gate
  // never enters BusyUntil. Time comes from `clock`, which outlives the gate.
  SingleFlight(Clock& clock, std::chrono::nanoseconds hold_after_overrun)
      : clock_(clock), hold_after_overrun_(hold_after_overrun) {}
  SingleFlight(const SingleFlight&) = delete;
  SingleFlight& operator=(const SingleFlight&) = delete;

  SingleFlightState state() const;
  std::chrono::nanoseconds hold_after_overrun() const { return hold_after_overrun_; }
  Clock& clock() const { return clock_; }

 private:
  friend class SingleFlightPermit;
  friend std::optional<SingleFlightPermit> single_flight_try_acquire(const std::shared_ptr<SingleFlight>& gate);
  friend void single_flight_mark_overran(SingleFlight& gate, std::atomic<bool>& abandoned);

  void release();

  Clock& clock_;
  const std::chrono::nanoseconds hold_after_overrun_;
  mutable std::mutex mutex_;
  SingleFlightState state_;
};

// The token of one acquisition. Move-only; releases the gate exactly once,
// when the permit that still holds it is destroyed (however the job ends).
class SingleFlightPermit {
 public:
  SingleFlightPermit(SingleFlightPermit&& other) noexcept = default;
  SingleFlightPermit& operator=(SingleFlightPermit&& other) noexcept;
  SingleFlightPermit(const SingleFlightPermit&) = delete;
  SingleFlightPermit& operator=(const SingleFlightPermit&) = delete;
  ~SingleFlightPermit() { release(); }

  const std::shared_ptr<SingleFlight>& gate() const { return gate_; }
  // Set once the job's caller stopped waiting; the job reads it before any
  // step that changes the target application.
  const std::shared_ptr<std::atomic<bool>>& abandoned() const { return abandoned_; }
  // Releases now (the later destruction then does nothing).
  void release();

 private:
  friend std::optional<SingleFlightPermit> single_flight_try_acquire(const std::shared_ptr<SingleFlight>& gate);
  SingleFlightPermit(std::shared_ptr<SingleFlight> gate, std::shared_ptr<std::atomic<bool>> abandoned)
      : gate_(std::move(gate)), abandoned_(std::move(abandoned)) {}

  std::shared_ptr<SingleFlight> gate_;
  std::shared_ptr<std::atomic<bool>> abandoned_;
};

// Idle, or BusyUntil whose instant has passed: the gate becomes InFlight and
// the permit carries a fresh `abandoned` flag. Otherwise nothing, and the
// state is left as it is.
std::optional<SingleFlightPermit> single_flight_try_acquire(const std::shared_ptr<SingleFlight>& gate);

// The caller's step after its wait timed out. The mark carries no job
// identity: it applies to whichever job is in flight. With no job in flight
// (the job ended between the deadline and the mark) a gate with a hold is
// held from now.
void single_flight_mark_overran(SingleFlight& gate, std::atomic<bool>& abandoned);

// The process-wide gates, created on first use and never destroyed; their
// time is the process clock.
const std::shared_ptr<SingleFlight>& uia_worker_gate();
const std::shared_ptr<SingleFlight>& focused_typing_gate();
// The two packaged-application scans, each held 30 s after an overrun.
const std::array<std::shared_ptr<SingleFlight>, 2>& package_scan_gates();

inline constexpr std::chrono::seconds package_scan_hold{30};

// The applications-folder lookup of launch_app, held 30 s after an overrun.
const std::shared_ptr<SingleFlight>& apps_folder_lookup_gate();
inline constexpr std::chrono::seconds apps_folder_lookup_hold{30};

}  // namespace zor::single_flight
