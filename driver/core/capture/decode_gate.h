#pragma once

// Limits how many screenshot decodes run at once, so that concurrent
// registrations cannot multiply the memory one decode may take. A caller
// waits for a slot as long as its call allows: until an instant of the
// injected clock, or until its stop token is triggered.

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <stop_token>
#include <utility>

#include "common/clock.h"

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

  // Why no slot was given.
  enum class Refusal : std::uint8_t {
    busy,     // every slot stayed taken until the instant
    stopped,  // the caller's stop token was triggered first
  };

  // `slots` of 0 is taken as 1.
  explicit DecodeGate(std::uint32_t slots) : free_(slots == 0 ? 1 : slots) {}
  DecodeGate(const DecodeGate&) = delete;
  DecodeGate& operator=(const DecodeGate&) = delete;

  // A slot, waiting for one to come free until `clock` reaches `until` or
  // `stop` is triggered. A stop already requested refuses even when a slot
  // is free; a free slot is taken without reading the clock.
  std::expected<Permit, Refusal> acquire(const Clock& clock, Clock::Steady until, std::stop_token stop = {});

 private:
  void release();

  std::mutex mutex_;
  std::condition_variable_any freed_;
  std::uint32_t free_;
};

// The gate every registry shares unless it is given its own: two decodes at
// a time in the whole process.
std::shared_ptr<DecodeGate> process_decode_gate();

}  // namespace zor::driver::core::capture
