#pragma once

// Turn-taking among the agent's requests on the screen. Requests that look
// at or act on the same thing take turns, first come first served: the
// whole screen (a reading of the front window, a whole-screen picture,
// bringing a window forward) or one process (a picture or reading aimed at
// one of its windows). A screen key and a process key never conflict; two
// process keys conflict when their ids are equal.
//
// A waiter sleeps on the queue's wake counter, at most 100 ms at a time on
// the agent's clock, and gives up with "Stopped" once its caller has gone
// (the request's stop token): its place is taken out of the queue and the
// waiters behind it test again at once.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <list>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "infra/device-agent/shared/error.h"

namespace zor::infra::device_agent::shared {

// What a turn is taken on: the whole screen (no process), or one process.
struct TurnKey {
  std::optional<std::uint32_t> pid;

  static TurnKey screen() { return {}; }
  static TurnKey process(std::uint32_t id) { return {id}; }
  friend bool operator==(const TurnKey&, const TurnKey&) = default;
};

// The agent's one queue; every field is guarded by `mutex`.
struct TurnQueue {
  struct Waiting {
    std::uint64_t ticket = 0;
    std::vector<TurnKey> keys;
  };
  std::mutex mutex;
  std::condition_variable_any changed;
  std::list<Waiting> waiting;  // in arrival order
  std::vector<TurnKey> held;   // keys whose turn is running (a handful at most)
  std::uint64_t next_ticket = 0;
  std::uint32_t wake_count = 0;
};

// The longest one sleep of a waiter lasts before it tests again.
inline constexpr std::chrono::milliseconds kTurnRecheck{100};

// The failure of a waiter whose caller went.
inline constexpr std::string_view kTurnStoppedText = "its caller went while it waited its turn";

// A running turn; released exactly once: by `turn_release` or when dropped.
class TurnGuard {
 public:
  TurnGuard() = default;
  TurnGuard(TurnQueue& queue, std::vector<TurnKey> keys) : queue_(&queue), keys_(std::move(keys)) {}
  TurnGuard(TurnGuard&& other) noexcept
      : queue_(std::exchange(other.queue_, nullptr)), keys_(std::move(other.keys_)) {}
  TurnGuard& operator=(TurnGuard&& other) noexcept;
  TurnGuard(const TurnGuard&) = delete;
  TurnGuard& operator=(const TurnGuard&) = delete;
  ~TurnGuard();

  bool holds() const { return queue_ != nullptr; }
  friend void turn_release(TurnGuard& guard);

 private:
  TurnQueue* queue_ = nullptr;
  std::vector<TurnKey> keys_;
};

// What a handler needs to take a turn: the queue, the clock its waits run
// on, and the request's stop token (requested once its caller has gone).
struct TurnAccess {
  TurnQueue& queue;
  const Clock& clock;
  std::stop_token caller_gone;
};

// Waits for the key's turn. The one failure: py "Stopped" with
// `kTurnStoppedText`, once the caller has gone while the request waited (a
// caller gone whose key is free still gets its turn).
std::expected<TurnGuard, AgentError> stop_wait_turn(const TurnAccess& access, TurnKey key);

// Ends the turn (nothing when it has ended already) and wakes every waiter.
void turn_release(TurnGuard& guard);

}  // namespace zor::infra::device_agent::shared
