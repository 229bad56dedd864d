#pragma once

// Limits how many screenshot decodes run at once, so that concurrent
// registrations cannot multiply the memory one decode may take. A caller
// waits a bounded time for a slot.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

namespace zor::driver::core::capture {

class DecodeGate {
 public:
  // A held slot; given back when destroyed. Move-only.
  class Permit {
   public:
    Permit() = default;
    Permit(Permit&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
    Permit& operator=(Permit&& other) noexcept {
      if (this != &other) {
        reset();
        gate_ = std::exchange(other.gate_, nullptr);
      }
      return *this;
    }
    ~Permit() { reset(); }
    explicit operator bool() const { return gate_ != nullptr; }
    void reset();

   private:
    friend class DecodeGate;
    explicit Permit(DecodeGate* gate) : gate_(gate) {}
    DecodeGate* gate_ = nullptr;
  };

  // `slots` of 0 is taken as 1.
  explicit DecodeGate(std::uint32_t slots) : free_(slots == 0 ? 1 : slots) {}
  DecodeGate(const DecodeGate&) = delete;
  DecodeGate& operator=(const DecodeGate&) = delete;

  // A slot, waiting at most `wait` (real time) for one to come free; an
  // empty permit when none did.
  Permit acquire(std::chrono::nanoseconds wait);

 private:
  void release();

  std::mutex mutex_;
  std::condition_variable freed_;
  std::uint32_t free_;
};

// The gate every registry shares unless it is given its own: two decodes at
// a time in the whole process.
std::shared_ptr<DecodeGate> process_decode_gate();

}  // namespace zor::driver::core::capture
