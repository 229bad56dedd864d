#pragma once

// A wait that spins for a short while before it blocks. A thread asleep in
// the kernel has to be woken on its processor first, which costs more than
// a whole driver call whose other side answers at once; a short spin of
// receives that do not block takes such an answer without it. A spin that
// comes to nothing (the other side is slow, or waits for the processor this
// side holds) turns spinning off for the next waits, for twice as many each
// time, up to `kMaxSkip`; one that catches its record turns it back on.
// One thread's own: no locking.

#include <algorithm>
#include <chrono>

namespace zor::driver::core::script::engine {

class SpinGate {
 public:
  static constexpr std::chrono::microseconds kSpin{50};
  static constexpr unsigned kMaxSkip = 256;

  // Whether the coming wait spins first; each call is one wait.
  bool spin_now() {
    if (skip_ == 0) return true;
    --skip_;
    return false;
  }

  // After a wait that spun: whether the spin caught what it waited for.
  void spun(bool caught) {
    if (caught) {
      backoff_ = 0;
      return;
    }
    backoff_ = backoff_ == 0 ? 1 : std::min(backoff_ * 2, kMaxSkip);
    skip_ = backoff_;
  }

 private:
  unsigned skip_ = 0;
  unsigned backoff_ = 0;
};

}  // namespace zor::driver::core::script::engine
