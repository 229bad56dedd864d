#pragma once

// The warm perception workers the embedded runtime keeps for sessions, and
// their release when a session ends (the runtime's "session_state" hook).
// A slot whose lock is held (a call is using its worker) keeps the worker;
// its waiters are still woken and its counter still moves on.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <variant>
#include <vector>

namespace zor::driver::sdk::worker {

struct PerceptionWorkerSlot {
  std::atomic<std::uint64_t> releases{0};
  std::condition_variable_any notifier;  // woken on every release
  std::mutex lock;                       // held while a call uses the worker
  // The warm worker; dropping it hands its containment to its reaper.
  std::shared_ptr<void> worker;
};

struct PerceptionWorkerPool {
  std::mutex mutex;
  std::shared_ptr<PerceptionWorkerSlot> current;
  std::vector<std::weak_ptr<PerceptionWorkerSlot>> slots;
};

using PerceptionWorkerHolder = std::variant<std::shared_ptr<PerceptionWorkerSlot>, std::shared_ptr<PerceptionWorkerPool>>;

// Releases one slot: counter, waiters, and the worker when the slot is free.
void release_perception_slot(PerceptionWorkerSlot& slot);
// Releases the holder's slots; dead weak slots leave the list, the others
// keep their order. Never waits for a slot's lock.
void release_perception_workers(const PerceptionWorkerHolder& holder);

}  // namespace zor::driver::sdk::worker
