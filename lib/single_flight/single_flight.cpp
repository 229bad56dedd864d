#include "lib/single_flight/single_flight.h"

#include <utility>

namespace zor::single_flight {

SingleFlightState SingleFlight::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void SingleFlight::release() {
  const Clock::Steady now = clock_.now();
  std::lock_guard lock(mutex_);
  const auto* in_flight = std::get_if<SingleFlightInFlight>(&state_);
  if (in_flight != nullptr && in_flight->overran && hold_after_overrun_.count() != 0) {
    state_ = SingleFlightBusyUntil{now + hold_after_overrun_};
  } else {
    state_ = SingleFlightIdle{};
  }
}

SingleFlightPermit& SingleFlightPermit::operator=(SingleFlightPermit&& other) noexcept {
  if (this != &other) {
    release();
    gate_ = std::move(other.gate_);
    abandoned_ = std::move(other.abandoned_);
  }
  return *this;
}

void SingleFlightPermit::release() {
  if (gate_ == nullptr) {
    return;
  }
  gate_->release();
  gate_.reset();
  abandoned_.reset();
}

std::optional<SingleFlightPermit> single_flight_try_acquire(const std::shared_ptr<SingleFlight>& gate) {
  const Clock::Steady now = gate->clock_.now();
  {
    std::lock_guard lock(gate->mutex_);
    const auto* busy = std::get_if<SingleFlightBusyUntil>(&gate->state_);
    const bool free = std::holds_alternative<SingleFlightIdle>(gate->state_) || (busy != nullptr && busy->until <= now);
    if (!free) {
      return std::nullopt;
    }
    gate->state_ = SingleFlightInFlight{false};
  }
  return SingleFlightPermit(gate, std::make_shared<std::atomic<bool>>(false));
}

void single_flight_mark_overran(SingleFlight& gate, std::atomic<bool>& abandoned) {
  abandoned.store(true);
  const Clock::Steady now = gate.clock_.now();
  std::lock_guard lock(gate.mutex_);
  if (auto* in_flight = std::get_if<SingleFlightInFlight>(&gate.state_)) {
    in_flight->overran = true;
  } else if (gate.hold_after_overrun_.count() != 0) {
    gate.state_ = SingleFlightBusyUntil{now + gate.hold_after_overrun_};
  } else {
    gate.state_ = SingleFlightIdle{};
  }
}

const std::shared_ptr<SingleFlight>& uia_worker_gate() {
  static const auto* gate = new std::shared_ptr<SingleFlight>(
      std::make_shared<SingleFlight>(system_clock(), std::chrono::nanoseconds{0}));
  return *gate;
}

const std::shared_ptr<SingleFlight>& focused_typing_gate() {
  static const auto* gate = new std::shared_ptr<SingleFlight>(
      std::make_shared<SingleFlight>(system_clock(), std::chrono::nanoseconds{0}));
  return *gate;
}

const std::array<std::shared_ptr<SingleFlight>, 2>& package_scan_gates() {
  static const auto* gates = new std::array<std::shared_ptr<SingleFlight>, 2>{
      std::make_shared<SingleFlight>(system_clock(), package_scan_hold),
      std::make_shared<SingleFlight>(system_clock(), package_scan_hold)};
  return *gates;
}

const std::shared_ptr<SingleFlight>& apps_folder_lookup_gate() {
  static const auto* gate =
      new std::shared_ptr<SingleFlight>(std::make_shared<SingleFlight>(system_clock(), apps_folder_lookup_hold));
  return *gate;
}

}  // namespace zor::single_flight
