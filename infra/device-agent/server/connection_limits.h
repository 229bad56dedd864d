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
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>

#include "common/clock.h"
#include "infra/device-agent/server/router.h"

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

// What a connection is waiting for when it sets a limit (or, for `body`,
// starts a wait that has none); tests watch these to move the clock only
// once the connection is where they want it.
enum class ConnectionWait : std::uint8_t {
  head,    // the rest of a request head
  idle,    // the first byte of the next request
  write,   // the peer to take what is written
  linger,  // the peer to end its side after the last answer
  body,    // the next piece of a streamed answer: no limit (what went before is written)
};

// Which bound each of a listener's connections counts toward. Any local
// process can connect, so only a connection that has presented the token
// (a proven one) takes one of the `owners` places; one that has not yet
// takes one of the fewer `unproven` places. A new connection that finds
// the unproven places full makes room by closing the oldest unproven
// connection that is not being answered; when every one is being
// answered, the new one is refused. A flood of connections that never
// present the token thus closes its own, never the owner's.
class ConnectionRoster {
 public:
  using Id = std::uint64_t;

  ConnectionRoster(std::size_t owners, std::size_t unproven) : max_owners_(owners), max_unproven_(unproven) {}
  ConnectionRoster(const ConnectionRoster&) = delete;
  ConnectionRoster& operator=(const ConnectionRoster&) = delete;

  // A new unproven connection's place; none when it must be refused. The
  // connection closed to make room, if any, is told through its closer
  // (outside the roster's lock) and leaves the roster at once.
  std::optional<Id> admit();
  // The connection's way to be closed from outside; must not block. Run at
  // once when the connection was chosen to make room before it gave one.
  void set_closer(Id id, std::function<void()> close);
  // The connection presented the token: it counts toward the owners'
  // places from now on. False when they are all taken (or the connection
  // was closed to make room meanwhile): the connection must end.
  bool prove(Id id);
  // A request of the connection is being answered (not to be closed to
  // make room), or no longer.
  void set_busy(Id id, bool busy);
  // The connection ended; nothing when it already left.
  void leave(Id id);

  std::size_t owners() const;
  std::size_t unproven() const;

 private:
  struct Entry {
    bool proven = false;
    bool busy = false;
    bool evicted = false;  // chosen to make room before it gave its closer
    std::function<void()> close;
  };

  const std::size_t max_owners_;
  const std::size_t max_unproven_;
  mutable std::mutex mutex_;
  // In admission order, so the first idle unproven entry is the oldest.
  std::map<Id, Entry> entries_;
  std::size_t owners_ = 0;
  std::size_t unproven_ = 0;
  Id next_ = 1;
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
  // Told each time a limit is set, and each time a streamed answer waits
  // for its next piece, on the connection's strand.
  std::function<void(ConnectionWait)> on_wait;
  // The listener's admission (none: every connection counts alike). Told,
  // on the connection's strand, when a request head is complete (false:
  // the connection must end unanswered) and when that request's answer is
  // over; `closer` is handed, once, the way to close the connection from
  // outside.
  std::function<bool(const HttpHeaders&)> request_began;
  std::function<void()> request_ended;
  std::function<void(std::function<void()>)> closer;
};

}  // namespace zor::infra::device_agent::server
