#pragma once

// The browser engine's DevTools connection: one websocket to a Chromium
// browser's DevTools endpoint on this machine, shared by every call that
// talks to that browser at once.
//
// Threads. The sockets are driven by the engine's own `PageLoop`
// (`start_browser_cdp_loop`, thread "browser-cdp"). Each connection has one
// reader: a chain of reads on that loop, not a thread, which routes every
// reply to its waiting command by id and hands every event to every
// subscriber. Sending a command is synchronous code on the caller's thread:
// it writes through the loop and waits on the connection's `Clock` with the
// caller's stop token and deadline. Never call these from a loop handler.
//
// Ownership. Users share the `CdpConnection`; the reader shares only the
// `CdpSharedState`, so it never keeps the connection alive. Destroying the
// last handle closes the socket (without waiting for the reader) and shuts
// the shared state down: every waiting command fails and every event queue
// ends.
//
// Locks. Each table of the shared state has its own mutex, held for one
// table operation only and never two at once. `writer` is the only lock
// held across a wait: from the start of one message's write to its end.
//
// Nothing here logs: commands and events carry typed text, prompts and
// file paths.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "common/clock.h"
#include "common/fifo_mutex.h"
#include "common/json.h"
#include "lib/devtools/socket.h"

namespace zor::driver::core::browser {

using devtools::PageLoop;

// The engine's loop: its thread is named "browser-cdp".
std::expected<std::shared_ptr<PageLoop>, std::string> start_browser_cdp_loop();

// One protocol event as subscribers receive it.
struct CdpEvent {
  std::string method;
  std::optional<std::string> session_id;  // the top-level "sessionId"
  Json params;                            // null when absent
};

// What a pending command receives from the reader.
struct CdpReply {
  struct Result {
    Json value;  // the reply's "result"; null when it has none
  };
  struct ProtocolError {
    std::optional<std::int64_t> code;
    std::string message;
  };
  struct Undecodable {
    std::string text;  // why the reply's text could not be decoded
  };
  std::variant<Result, ProtocolError, Undecodable> outcome;
};

// The open JavaScript dialog of one page target.
struct DialogRecord {
  std::string kind;  // "alert", "confirm", "prompt", "beforeunload" or "other"
  std::string session_id;
  std::uint64_t seq = 0;
  bool detached = false;
};

// The one-shot slot a waiting command's reply is put into.
class CdpReplySlot {
 public:
  // The reader's answer; false when the slot was already answered or closed.
  bool fill(CdpReply reply);
  // Closes the slot without an answer (the connection ended).
  void close();

  // Waits until the slot is answered or closed, `stop` is requested or
  // `clock` reaches `until`; an answer is moved into `out`.
  enum class Wait : std::uint8_t { answered, closed, stopped, timed_out };
  Wait wait(const Clock& clock, Clock::Steady until, std::stop_token stop, std::optional<CdpReply>& out);

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::optional<CdpReply> reply_;
  bool closed_ = false;
};

// An unbounded queue of events: the reader's sending end and a
// subscriber's receiving end (`CdpEventStream`).
class CdpEventQueue {
 public:
  // Appends an event; false when the receiving end is gone.
  bool push(const CdpEvent& event);
  // Ends the queue once its events have been taken.
  void end();
  // Called when the receiving end is dropped.
  void abandon();

  enum class Next : std::uint8_t { event, ended, stopped, timed_out };
  Next next(const Clock& clock, std::optional<Clock::Steady> deadline, std::stop_token stop, CdpEvent& out);

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<CdpEvent> events_;
  bool ended_ = false;
  bool abandoned_ = false;
};

// A subscriber's receiving end; dropping it ends the subscription (the
// reader forgets its sender at the next event).
class CdpEventStream {
 public:
  CdpEventStream(std::shared_ptr<CdpEventQueue> queue, const Clock& clock) : queue_(std::move(queue)), clock_(&clock) {}
  ~CdpEventStream();
  CdpEventStream(CdpEventStream&&) noexcept = default;
  CdpEventStream& operator=(CdpEventStream&& other) noexcept;

  // The next event in arrival order, waiting at most until `deadline` (none:
  // no limit) or the stop. `ended` once the queue ended and is empty.
  CdpEventQueue::Next next(CdpEvent& out, std::stop_token stop = {},
                           std::optional<Clock::Steady> deadline = std::nullopt);

 private:
  std::shared_ptr<CdpEventQueue> queue_;
  const Clock* clock_;
};

// A table and its own lock.
template <class Map>
struct CdpTable {
  std::mutex mutex;
  Map map;
};

using CdpStringTable = CdpTable<std::unordered_map<std::string, std::string>>;

// The state a connection shares with its reader.
struct CdpSharedState {
  CdpTable<std::vector<std::shared_ptr<CdpEventQueue>>> subscribers;
  CdpTable<std::unordered_map<std::uint64_t, std::shared_ptr<CdpReplySlot>>> pending;
  CdpStringTable sessions;         // page session id -> target id
  CdpTable<std::unordered_map<std::string, DialogRecord>> dialogs;  // target id -> its dialog
  CdpStringTable motion_sessions;  // target id -> session id of its reduced-motion emulation
  std::atomic<std::uint64_t> dialog_seq{1};
  std::atomic<bool> closed{false};
  // The commands now waiting for their reply (observation for tests).
  std::atomic<std::size_t> awaiting_replies{0};

  CdpSharedState() = default;
  CdpSharedState(const CdpSharedState&) = delete;
  CdpSharedState& operator=(const CdpSharedState&) = delete;
  // Ends the queues of subscribers that came after the shutdown.
  ~CdpSharedState();
};

// Marks the connection closed, then (each under its own lock, in this
// order) closes and drops every pending reply slot, ends and drops every
// subscriber's queue, and clears sessions, dialogs and motion_sessions. A
// second run changes nothing.
void cdp_connection_shutdown_state(CdpSharedState& shared);

// The websocket's sending side and the lock over it (shared with writes
// still completing on the loop).
struct CdpWriter;

// One DevTools connection. Built by `cdp_connect_websocket`, then shared.
class CdpConnection {
 public:
  ~CdpConnection();
  CdpConnection(const CdpConnection&) = delete;
  CdpConnection& operator=(const CdpConnection&) = delete;

  const std::shared_ptr<CdpSharedState> shared;
  std::atomic<std::uint64_t> next_id{1};
  // Set (once, before the handle is published) for a connection to the
  // person's own browser profile: only EXISTING_PROFILE_CDP_METHODS go out.
  std::atomic<bool> existing_profile{false};

  const Clock& clock() const { return *clock_; }
  const std::shared_ptr<CdpWriter>& writer_handle() const { return writer_; }
  // Whether the writer is held (a write in progress); for tests.
  bool writing() const;
  // Closes the socket from the loop without waiting; the reader then ends
  // the connection.
  void close_socket();

  // The commands now waiting for their reply (their write done): lets a
  // test on a manual clock move time only once a command waits for it.
  std::size_t awaiting_replies() const { return shared->awaiting_replies.load(); }

  struct Parts;
  explicit CdpConnection(Parts parts);

 private:
  std::shared_ptr<PageLoop> loop_;
  std::shared_ptr<CdpWriter> writer_;
  const Clock* clock_;
};

// Opens a connection to `url` within `limit`, its waits on `clock` (which
// must outlive it), and starts its reader. Checked first, on the text as
// passed and before any socket: the scheme (exactly "ws://"), then the host
// (exactly "127.0.0.1", "localhost" or "::1"). Failures: "endpoint URL must
// use the ws:// scheme: {url}", "endpoint host {host} is not loopback:
// {url}", "CDP connect to {url} timed out" (the socket is closed), or the
// websocket layer's own text. A stop request ends the attempt the same way
// ("CDP connect to {url} was stopped").
std::expected<std::shared_ptr<CdpConnection>, std::string> cdp_connect_websocket(
    const std::shared_ptr<PageLoop>& loop, std::string_view url, std::chrono::nanoseconds limit,
    const Clock& clock = system_clock(), std::stop_token stop = {});

// A new subscription: every event the reader broadcasts afterwards, in
// arrival order. A subscription on a closed connection receives nothing.
CdpEventStream cdp_subscribe_events(CdpConnection& connection);

// The reviewed personal-profile command set, sorted byte-wise.
extern const std::string_view EXISTING_PROFILE_CDP_METHODS[33];
bool existing_profile_method_allowed(std::string_view method);

// How long a command may take, as its time-out text shows it: "20s",
// "1.5s", "500ms", "250µs", "10ns".
std::string format_cdp_duration(std::chrono::nanoseconds duration);

// Why a command did not give a result: the failure text, or the caller's
// own stop or deadline (texts "CDP {method} was stopped by its call" and
// "CDP {method} ran past its call's deadline").
struct CdpCommandError {
  enum class Kind : std::uint8_t { failed, stopped, deadline };
  Kind kind = Kind::failed;
  std::string text;
};

// The caller's side of a command's wait.
struct CdpCallWait {
  std::stop_token stop;
  std::optional<Clock::Steady> deadline;
};

// Sends one command (to the page session `session_id`, or to the browser)
// and waits for its reply, at most `timeout` for the write and again at
// most `timeout` for the reply: the reply's "result" (null when none), or a
// failure text:
//   "existing-profile CDP policy refused method {method}; the reviewed
//    personal-profile command set cannot be bypassed" (no id taken),
//   "CDP socket closed before {method}", "CDP socket closed during {method}",
//   "CDP send failed during {method}: {error}",
//   "CDP {method} timed out after {timeout}" (a write that did not finish
//    also closes the socket),
//   "CDP {method} failed ({code}): {message}", "CDP {method} failed:
//   {message}", "CDP {method} reply could not be decoded: {reason}".
// A caller that stops or passes its deadline leaves at once and removes its
// pending entry; a write in progress then finishes on the loop. The caller
// keeps `connection` alive until the message is written; while the reply
// is awaited another holder may release it (the command then fails with
// "CDP socket closed during {method}").
std::expected<Json, CdpCommandError> cdp_send_command(CdpConnection& connection, std::string_view method,
                                                      const Json& params, std::optional<std::string_view> session_id,
                                                      std::chrono::nanoseconds timeout, const CdpCallWait& wait = {});

// The session and dialog tables. Each takes its table's lock for itself.
bool cdp_sessions_contains(CdpConnection& connection, std::string_view target_id);
// Removes every session of `target_id`, then maps `session_id` to it.
void cdp_sessions_insert(CdpConnection& connection, std::string_view session_id, std::string_view target_id);
// Removes `session_id` only while it maps to `target_id`.
void cdp_sessions_remove(CdpConnection& connection, std::string_view session_id, std::string_view target_id);
// With the table's lock already held by the caller.
void cdp_session_remove_locked(std::unordered_map<std::string, std::string>& sessions, std::string_view session_id);
void cdp_map_insert(CdpStringTable& table, std::string_view key, std::string_view value);
void cdp_map_remove(CdpStringTable& table, std::string_view key);
std::optional<DialogRecord> cdp_dialogs_get(CdpConnection& connection, std::string_view target_id);
// Removes the target's dialog only while its seq is `seq`.
void cdp_dialogs_remove_if_seq(CdpConnection& connection, std::string_view target_id, std::uint64_t seq);

}  // namespace zor::driver::core::browser
