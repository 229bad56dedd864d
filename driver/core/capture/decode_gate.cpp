#include "driver/core/capture/decode_gate.h"

namespace zor::driver::core::capture {

void DecodeGate::Permit::reset() {
  if (gate_ != nullptr) {
    std::exchange(gate_, nullptr)->release();
  }
}

DecodeGate::Permit DecodeGate::acquire(std::chrono::nanoseconds wait) {
  std::unique_lock lock(mutex_);
  if (!freed_.wait_for(lock, wait, [&] { return free_ > 0; })) {
    return Permit();
  }
  --free_;
  return Permit(this);
}

void DecodeGate::release() {
  {
    std::lock_guard lock(mutex_);
    ++free_;
  }
  freed_.notify_one();
}

std::shared_ptr<DecodeGate> process_decode_gate() {
  static const std::shared_ptr<DecodeGate> gate = std::make_shared<DecodeGate>(2);
  return gate;
}

}  // namespace zor::driver::core::capture
