#pragma once

// The confirmation provider: how the embedding host asks the person about
// one consent request. The driver hands the provider a sealed request and
// gets back a pending answer; it waits on that answer itself, with its own
// time limit (the request's expiry, the call's deadline) and the call's stop
// token, and drops it when the wait ends without an answer. The provider
// fills the answer once, from any thread, whenever the person decides; an
// answer that comes after the driver dropped it goes nowhere, and the
// provider can learn of the drop through `ConfirmationAnswer::dropped`. So a
// provider that never answers leaves no thread blocked behind it.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "common/clock.h"

namespace zor::driver::core::consent {

struct ConsentRequest;

enum class ConsentDecision : std::uint8_t { approved = 0, declined = 1, canceled = 2 };

// The person's answer to one request: the digest of the request it answers
// and the decision.
struct ConsentResponse {
  std::string request_digest;
  ConsentDecision decision = ConsentDecision::declined;
};

// A response, or the provider's own failure text.
using ConfirmationResult = std::expected<ConsentResponse, std::string>;

// Two machine words the host gives for an approval; carried, never read.
using HostToken = std::array<std::uintptr_t, 2>;

namespace detail {
struct ConfirmationSlot;
}  // namespace detail

// The provider's side of one pending answer. Move-only; answering twice
// keeps the first answer.
class ConfirmationAnswer {
 public:
  ConfirmationAnswer() = default;
  ConfirmationAnswer(ConfirmationAnswer&&) noexcept = default;
  ConfirmationAnswer& operator=(ConfirmationAnswer&&) noexcept = default;
  ConfirmationAnswer(const ConfirmationAnswer&) = delete;
  ConfirmationAnswer& operator=(const ConfirmationAnswer&) = delete;

  // False when the driver has already dropped the pending answer (or this
  // side was answered or is empty); the result then goes nowhere.
  bool answer(ConfirmationResult result);
  // Requested once the driver dropped the pending answer.
  std::stop_token dropped() const;

 private:
  friend struct PendingConfirmationPair;
  explicit ConfirmationAnswer(std::shared_ptr<detail::ConfirmationSlot> slot) : slot_(std::move(slot)) {}
  std::shared_ptr<detail::ConfirmationSlot> slot_;
};

// The driver's side. Move-only; destroying it drops the answer to come.
class PendingConfirmation {
 public:
  // A pending answer that is already answered (a provider that decides at
  // once, or fails at once).
  static PendingConfirmation ready(ConfirmationResult result);

  PendingConfirmation(PendingConfirmation&&) noexcept = default;
  PendingConfirmation& operator=(PendingConfirmation&& other) noexcept;
  PendingConfirmation(const PendingConfirmation&) = delete;
  PendingConfirmation& operator=(const PendingConfirmation&) = delete;
  ~PendingConfirmation();

  // Waits for the answer until `clock` reaches `until` or `stop` is
  // requested; nothing when neither brought an answer. Once per pending
  // answer; an emptied (moved-from or dropped) one never answers.
  std::optional<ConfirmationResult> wait(const Clock& clock, Clock::Steady until, std::stop_token stop = {});

  // Drops the answer to come: the provider's `dropped` token is requested.
  void drop();

 private:
  friend struct PendingConfirmationPair;
  explicit PendingConfirmation(std::shared_ptr<detail::ConfirmationSlot> slot) : slot_(std::move(slot)) {}
  std::shared_ptr<detail::ConfirmationSlot> slot_;
};

// A new pending answer and the side that fills it.
struct PendingConfirmationPair {
  PendingConfirmation pending;
  ConfirmationAnswer answer;

  static PendingConfirmationPair make();
};

// Supplied by the embedding host. Both operations may be called from any
// thread and must not throw.
class ConfirmationProvider {
 public:
  virtual ~ConfirmationProvider() = default;
  // The host's value for an approval it is about to give.
  virtual HostToken approval_token() = 0;
  // Shows `request` to the person; the answer comes through the returned
  // pending answer. Must not block until the person decides.
  virtual PendingConfirmation request_confirmation(const ConsentRequest& request) = 0;
};

}  // namespace zor::driver::core::consent
