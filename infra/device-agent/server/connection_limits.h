#pragma once

// Time limits on the agent's HTTP/1 connections, for the streams that come
// from the loopback listener (the device link's streams have none: the link
// governs how long they live). Time is read from a `Clock`, so tests move it
// by hand. No Asio here.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>

#include "common/clock.h"

namespace zor::infra::device_agent::server {

// Runs callbacks when the clock reaches their instants, on a thread of its
// own. A callback must not block: it hands its work to whoever owns it (a
// post to a strand).
class DeadlineWatcher {
 public:
  struct Ticket {
    Clock::Steady at{};
    std::uint64_t id = 0;
  };

  explicit DeadlineWatcher(const Clock& clock);
  DeadlineWatcher(const DeadlineWatcher&) = delete;
  DeadlineWatcher& operator=(const DeadlineWatcher&) = delete;
  // Stops the thread; callbacks still scheduled never run.
  ~DeadlineWatcher();

  const Clock& clock() const { return clock_; }

  // `due` runs once the clock has reached `at`, unless cancelled first.
  Ticket schedule(Clock::Steady at, std::function<void()> due);
  // Drops a scheduled callback; nothing when it already ran or was dropped.
  void cancel(const Ticket& ticket);
  // Joins the thread; later schedules are kept but never run. Idempotent.
  void stop();

 private:
  void run(std::stop_token stop);

  const Clock& clock_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::map<std::pair<Clock::Steady, std::uint64_t>, std::function<void()>> due_;
  std::uint64_t next_id_ = 1;
  // Set when a schedule came before the instant the thread waits for.
  bool rescan_ = false;
  std::jthread thread_;
};

// What a connection is waiting for when it sets a limit; tests watch these
// to move the clock only once the limit is set.
enum class ConnectionWait : std::uint8_t {
  head,    // the rest of a request head
  idle,    // the first byte of the next request
  write,   // the peer to take what is written
  linger,  // the peer to end its side after the last answer
};

struct ConnectionLimits {
  std::shared_ptr<DeadlineWatcher> watcher;
  // A request head must be complete this long after its first byte (the
  // first request's: after `accepted`); the same bound holds for the
  // peer to end its side after the connection's last answer.
  std::chrono::nanoseconds head{};
  // How long the connection waits for the next request with nothing
  // received, and for the peer to take a write that makes no progress.
  std::chrono::nanoseconds idle{};
  // When the stream was accepted.
  Clock::Steady accepted{};
  // Told each time a limit is set, on the connection's strand.
  std::function<void(ConnectionWait)> on_wait;
};

}  // namespace zor::infra::device_agent::server
