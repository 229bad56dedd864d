#include "driver/core/consent/provider.h"

#include <condition_variable>
#include <mutex>
#include <utility>

namespace zor::driver::core::consent {

namespace detail {

struct ConfirmationSlot {
  std::mutex mutex;
  std::condition_variable_any changed;
  std::optional<ConfirmationResult> result;
  bool dropped = false;
  std::stop_source drop_source;
};

}  // namespace detail

bool ConfirmationAnswer::answer(ConfirmationResult result) {
  std::shared_ptr<detail::ConfirmationSlot> slot = std::exchange(slot_, nullptr);
  if (!slot) {
    return false;
  }
  std::lock_guard lock(slot->mutex);
  if (slot->dropped || slot->result) {
    return false;
  }
  slot->result = std::move(result);
  slot->changed.notify_all();
  return true;
}

std::stop_token ConfirmationAnswer::dropped() const {
  return slot_ ? slot_->drop_source.get_token() : std::stop_token{};
}

PendingConfirmation PendingConfirmation::ready(ConfirmationResult result) {
  auto slot = std::make_shared<detail::ConfirmationSlot>();
  slot->result = std::move(result);
  return PendingConfirmation(std::move(slot));
}

PendingConfirmation& PendingConfirmation::operator=(PendingConfirmation&& other) noexcept {
  if (this != &other) {
    drop();
    slot_ = std::move(other.slot_);
  }
  return *this;
}

PendingConfirmation::~PendingConfirmation() { drop(); }

std::optional<ConfirmationResult> PendingConfirmation::wait(const Clock& clock, Clock::Steady until,
                                                            std::stop_token stop) {
  if (!slot_) {
    slot_ = std::make_shared<detail::ConfirmationSlot>();
  }
  std::unique_lock lock(slot_->mutex);
  if (!clock.wait_until(lock, slot_->changed, until, std::move(stop), [&] { return slot_->result.has_value(); })) {
    return std::nullopt;
  }
  return std::move(slot_->result);
}

void PendingConfirmation::drop() {
  std::shared_ptr<detail::ConfirmationSlot> slot = std::exchange(slot_, nullptr);
  if (!slot) {
    return;
  }
  {
    std::lock_guard lock(slot->mutex);
    slot->dropped = true;
    slot->result.reset();
  }
  // Outside the slot's mutex: the provider's callbacks on the token may
  // take locks of their own.
  slot->drop_source.request_stop();
}

PendingConfirmationPair PendingConfirmationPair::make() {
  auto slot = std::make_shared<detail::ConfirmationSlot>();
  return {PendingConfirmation(slot), ConfirmationAnswer(std::move(slot))};
}

}  // namespace zor::driver::core::consent
