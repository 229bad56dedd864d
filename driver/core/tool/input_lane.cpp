#include "driver/core/tool/input_lane.h"

#include <limits>
#include <string_view>
#include <utility>

#include "driver/contract/catalog.h"

namespace zor::driver::core::tool {

// What every reference of a guard shares: the lane's permit and the
// acquisition it came from. The last reference gives the permit back.
struct LanePermit {
  std::shared_ptr<DesktopInputLane> lane;  // null until the permit is held
  std::uint64_t generation = 0;

  LanePermit() = default;
  LanePermit(const LanePermit&) = delete;
  LanePermit& operator=(const LanePermit&) = delete;
  ~LanePermit() {
    if (lane) {
      lane->release();
    }
  }
};

std::uint64_t InputLaneGuard::generation() const { return permit_ ? permit_->generation : 0; }

bool BusyTargetSet::insert(std::uint64_t key) {
  std::lock_guard lock(mutex_);
  return keys_.insert(key).second;
}

void BusyTargetSet::remove(std::uint64_t key) {
  std::lock_guard lock(mutex_);
  keys_.erase(key);
}

bool BusyTargetSet::contains(std::uint64_t key) const {
  std::lock_guard lock(mutex_);
  return keys_.contains(key);
}

BusyTargetSet& busy_targets() {
  // Never destroyed: calls may still release claims while the process exits.
  static auto* set = new BusyTargetSet;
  return *set;
}

std::shared_ptr<DesktopInputLane> DesktopInputLane::create(Clock& clock, std::chrono::nanoseconds grace) {
  return std::make_shared<DesktopInputLane>(Private{}, clock, grace);
}

DesktopInputLane::Ownership DesktopInputLane::ownership() const {
  std::lock_guard lock(ownership_mutex_);
  return ownership_;
}

bool DesktopInputLane::grace_passed() const {
  std::lock_guard lock(ownership_mutex_);
  return ownership_.phase == Phase::held_ended && clock_.now() >= ownership_.ended_at + grace_;
}

void DesktopInputLane::enqueue(Waiter& waiter) {
  waiter.previous = last_;
  waiter.next = nullptr;
  (last_ != nullptr ? last_->next : first_) = &waiter;
  last_ = &waiter;
}

void DesktopInputLane::dequeue(Waiter& waiter) {
  (waiter.previous != nullptr ? waiter.previous->next : first_) = waiter.next;
  (waiter.next != nullptr ? waiter.next->previous : last_) = waiter.previous;
  waiter.next = waiter.previous = nullptr;
}

void DesktopInputLane::hand_on(std::unique_lock<std::mutex>& queue) {
  (void)queue;  // held by the caller
  Waiter* next = first_;
  if (next == nullptr) {
    taken_ = false;
    return;
  }
  dequeue(*next);
  next->granted = true;
  // Under the queue mutex: the waiter cannot return, and destroy its
  // condition variable, before the notification is done.
  next->wake.notify_one();
}

std::expected<InputLaneGuard, DesktopInputLane::NotTaken> DesktopInputLane::acquire(std::stop_token stop) {
  if (stop.stop_requested()) {
    return std::unexpected(NotTaken::stopped);
  }
  // Allocated before the permit is taken, so that nothing can fail while
  // the permit is held and not yet in a guard.
  auto permit = std::make_shared<LanePermit>();
  std::shared_ptr<DesktopInputLane> self = shared_from_this();
  {
    std::unique_lock queue(queue_mutex_);
    if (taken_) {
      Waiter waiter;
      enqueue(waiter);
      for (;;) {
        // The check reads the ownership, never with the queue mutex held;
        // the place in the queue is kept meanwhile.
        queue.unlock();
        const bool give_up = grace_passed();
        queue.lock();
        if (stop.stop_requested()) {
          if (waiter.granted) {
            hand_on(queue);
          } else {
            dequeue(waiter);
          }
          return std::unexpected(NotTaken::stopped);
        }
        if (waiter.granted) {
          break;
        }
        if (give_up) {
          dequeue(waiter);
          return std::unexpected(NotTaken::busy);
        }
        clock_.wait_until(queue, waiter.wake, clock_.now() + kRecheck, stop, [&] { return waiter.granted; });
        if (waiter.granted && !stop.stop_requested()) {
          break;
        }
      }
    } else {
      taken_ = true;
    }
  }
  const std::uint64_t generation = acquisitions_.fetch_add(1, std::memory_order_relaxed) + 1;
  {
    std::lock_guard lock(ownership_mutex_);
    ownership_.generation = generation;
    ownership_.phase = Phase::held_running;
  }
  permit->generation = generation;
  permit->lane = std::move(self);
  return InputLaneGuard(std::move(permit));
}

void DesktopInputLane::release() {
  {
    std::lock_guard lock(ownership_mutex_);
    ownership_.phase = Phase::free;
  }
  std::unique_lock queue(queue_mutex_);
  hand_on(queue);
}

void DesktopInputLane::record_call_end(std::uint64_t generation) {
  std::lock_guard lock(ownership_mutex_);
  if (ownership_.phase == Phase::held_running && ownership_.generation == generation) {
    ownership_.phase = Phase::held_ended;
    ownership_.ended_at = clock_.now();
  }
}

DesktopInputLane& desktop_input_lane() {
  // Never dropped: guards copied into workers may outlive everything else.
  static auto* lane = new std::shared_ptr<DesktopInputLane>(DesktopInputLane::create(system_clock()));
  return **lane;
}

PidTextInputClaim::PidTextInputClaim(PidTextInputClaim&& other) noexcept
    : pids_(std::exchange(other.pids_, nullptr)), pid_(other.pid_) {}

PidTextInputClaim& PidTextInputClaim::operator=(PidTextInputClaim&& other) noexcept {
  if (this != &other) {
    release();
    pids_ = std::exchange(other.pids_, nullptr);
    pid_ = other.pid_;
  }
  return *this;
}

std::optional<std::uint64_t> PidTextInputClaim::pid() const {
  return pids_ != nullptr ? std::optional<std::uint64_t>(pid_) : std::nullopt;
}

void PidTextInputClaim::release() {
  if (pids_ != nullptr) {
    release_pid_text_input(pid_, *std::exchange(pids_, nullptr));
  }
}

std::expected<PidTextInputClaim, ToolResult> claim_pid_text_input(std::uint64_t pid, BusyTargetSet& pids) {
  if (!pids.insert(pid)) {
    // Present already: another call's claim, which this call must not touch.
    return std::unexpected(lane_busy_refusal(PidLane{pid}));
  }
  return PidTextInputClaim(pids, pid);
}

void release_pid_text_input(std::uint64_t pid, BusyTargetSet& pids) { pids.remove(pid); }

InputLaneHolder::InputLaneHolder() : pids_(&busy_targets()), desktop_(nullptr) {}

InputLaneHolder::InputLaneHolder(BusyTargetSet& pids, DesktopInputLane& desktop) : pids_(&pids), desktop_(&desktop) {}

InputLaneHolder::InputLaneHolder(InputLaneHolder&& other) noexcept
    : pids_(other.pids_), desktop_(other.desktop_), pid_(std::move(other.pid_)),
      guard_(std::exchange(other.guard_, InputLaneGuard())) {}

InputLaneHolder& InputLaneHolder::operator=(InputLaneHolder&& other) noexcept {
  if (this != &other) {
    release();
    pids_ = other.pids_;
    desktop_ = other.desktop_;
    pid_ = std::move(other.pid_);
    guard_ = std::exchange(other.guard_, InputLaneGuard());
  }
  return *this;
}

void InputLaneHolder::release() {
  // The pid first, then the desktop: each takes only its own lock.
  pid_.release();
  end_input_lane_call(*this);
}

std::expected<void, InputLaneNotTaken> acquire_input_lane(const InputLaneKey& lane, InputLaneHolder& holder,
                                                          std::stop_token stop) {
  if (const auto* pid = std::get_if<PidLane>(&lane)) {
    auto claim = claim_pid_text_input(pid->pid, *holder.pids_);
    if (!claim) {
      return std::unexpected(InputLaneNotTaken{std::move(claim.error())});
    }
    // Move-assigning releases the pid held before, after the new one is in.
    holder.pid_ = std::move(*claim);
    return {};
  }
  end_input_lane_call(holder);
  DesktopInputLane& desktop = holder.desktop_ != nullptr ? *holder.desktop_ : desktop_input_lane();
  auto guard = desktop.acquire(std::move(stop));
  if (!guard) {
    if (guard.error() == DesktopInputLane::NotTaken::stopped) {
      return std::unexpected(InputLaneNotTaken{std::nullopt});
    }
    return std::unexpected(InputLaneNotTaken{lane_busy_refusal(DesktopLane{})});
  }
  holder.guard_ = std::move(*guard);
  return {};
}

void end_input_lane_call(InputLaneHolder& holder) {
  InputLaneGuard guard = std::exchange(holder.guard_, InputLaneGuard());
  if (!guard) {
    return;
  }
  const std::uint64_t generation = guard.generation();
  // Kept so the lane can be marked after the reference is gone.
  const std::shared_ptr<DesktopInputLane> lane = guard.permit_->lane;
  guard.reset();  // the last reference frees the lane here
  lane->record_call_end(generation);
}

namespace {

// An integer of at least 1 (signed or unsigned storage alike).
std::optional<std::uint64_t> positive_integer(const Json& arguments, std::string_view key) {
  const auto it = arguments.find(key);
  if (it == arguments.end()) {
    return std::nullopt;
  }
  if (it->is_number_unsigned()) {
    const auto value = it->get<std::uint64_t>();
    return value >= 1 ? std::optional(value) : std::nullopt;
  }
  if (it->is_number_integer()) {
    const auto value = it->get<std::int64_t>();
    return value >= 1 ? std::optional(static_cast<std::uint64_t>(value)) : std::nullopt;
  }
  return std::nullopt;
}

bool text_equals(const Json& object, std::string_view key, std::string_view text) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() && it->get_ref<const std::string&>() == text;
}

}  // namespace

std::optional<std::uint64_t> text_input_pid(std::string_view tool_name, const Json& arguments) {
  return text_input_pid(contract::find_tool_facts(tool_name), arguments);
}

std::optional<std::uint64_t> text_input_pid(const contract::ToolFacts* tool, const Json& arguments) {
  if (tool == nullptr || !tool->text_input_lane.value || !arguments.is_object()) {
    return std::nullopt;
  }
  const auto pid = positive_integer(arguments, "pid");
  if (!pid || *pid > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::nullopt;
  }
  return pid;
}

bool needs_desktop_input_lane(std::string_view tool_name, const Json& arguments, bool lane_hint) {
  return needs_desktop_input_lane(contract::find_tool_facts(tool_name), arguments, lane_hint);
}

bool needs_desktop_input_lane(const contract::ToolFacts* tool, const Json& arguments, bool lane_hint) {
  if (tool == nullptr || !tool->desktop_input_lane.value) {
    return false;
  }
  if (!arguments.is_object()) {
    return true;
  }
  const auto target = arguments.find("target");
  const bool background_window_call =
      positive_integer(arguments, "pid") && positive_integer(arguments, "window_id") &&
      !text_equals(arguments, "scope", "desktop") &&
      !(target != arguments.end() && target->is_object() && text_equals(*target, "kind", "desktop")) &&
      !text_equals(arguments, "delivery_mode", "foreground") && !text_equals(arguments, "dispatch", "foreground");
  return !(background_window_call && lane_hint);
}

}  // namespace zor::driver::core::tool
