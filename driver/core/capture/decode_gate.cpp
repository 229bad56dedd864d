#include "driver/core/capture/decode_gate.h"

namespace zor::driver::core::capture {

void DecodeGate::Permit::reset() {
  if (gate_ != nullptr) {
    std::exchange(gate_, nullptr)->release();
  }
}

std::expected<DecodeGate::Permit, DecodeGate::Refusal> DecodeGate::acquire(const Clock& clock, Clock::Steady until,
                                                                           std::stop_token stop) {
  if (stop.stop_requested()) {
    return std::unexpected(Refusal::stopped);
  }
  std::unique_lock lock(mutex_);
  if (free_ == 0 && !clock.wait_until(lock, freed_, until, stop, [&] { return free_ > 0; })) {
    return std::unexpected(stop.stop_requested() ? Refusal::stopped : Refusal::busy);
  }
  --free_;
  return Permit(this);
}

void DecodeGate::release() {
  {
    std::lock_guard lock(mutex_);
    ++free_;
  }
  // Every waiter looks again: one that gave up meanwhile must not swallow
  // the wake-up another one needs.
  freed_.notify_all();
}

std::shared_ptr<DecodeGate> process_decode_gate() {
  static const std::shared_ptr<DecodeGate> gate = std::make_shared<DecodeGate>(2);
  return gate;
}

}  // namespace zor::driver::core::capture
