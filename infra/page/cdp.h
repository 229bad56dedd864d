#pragma once

// The DevTools connection: the page loop that drives the page layer's
// sockets and timers, the websocket to a browser's DevTools endpoint, and
// the session that sends commands over it and reads its replies and events.
//
// Threads. `PageLoop` owns one Asio context run by one thread named
// "web-page"; that thread only drives sockets, timers and the handlers that
// complete them. Every operation here is synchronous code on the calling
// (request) thread: it starts its socket work on the loop and waits for the
// completion through the caller's `Clock`, deadline and stop token. Never
// call them from a handler the loop runs.
//
// Failures are texts. Any text containing "the browser closed" means the
// browser's websocket has ended; callers classify by that substring.
//
// Asio and Beast stay inside cdp.cpp.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "lib/devtools/socket.h"

namespace zor::infra::page {

// The failure text of a websocket that has ended; a prefix of every text
// that marks a lost browser.
inline constexpr std::string_view kBrowserClosed = "the browser closed";
// The start of the error a message the browser sent answers a call with
// when it cannot be read (a binary frame, or text the JSON reader refuses),
// followed by the reason.
inline constexpr std::string_view kUnreadableMessage = "the browser sent a message that could not be read: ";

// The largest DevTools message read is kMaxDevToolsMessageBytes
// (lib/devtools/socket.h). A larger message ends the session: the browser is
// treated as lost ("the browser closed: ..."), never read in part. JSON
// nested deeper than parse_json allows is skipped as text that is not JSON.

// Bounds on the requests a tab's events can have tracked: a request id
// longer than kMaxRequestIdBytes, or one more while kMaxTrackedRequests are
// in flight, is not added (its start still counts as network activity), so
// a page that never finishes its requests cannot grow the set without end.
// A full set keeps the page looking busy, never idle.
inline constexpr std::size_t kMaxTrackedRequests = 1'000;
inline constexpr std::size_t kMaxRequestIdBytes = 256;

// Whether a failure text marks a lost browser.
bool marks_browser_closed(std::string_view text);

// How long the calling thread may wait: the clock its waits read, the
// request's stop token and an optional deadline on that clock.
struct PageWait {
  const Clock* clock = &system_clock();
  std::stop_token stop;
  std::optional<Clock::Steady> deadline;

  // The same wait, ending at the earlier of its deadline and now + `limit`.
  PageWait within(std::chrono::nanoseconds limit) const;
};

// The loop is the DevTools library's `PageLoop` (lib/devtools/socket.h):
// the page layer starts its loop with the thread name "web-page".
using devtools::PageLoop;

// One browser's DevTools websocket and the load state of the tab attached
// through it. Used by one call at a time (under its link's lock).
class CdpSession {
 public:
  ~CdpSession();
  CdpSession(const CdpSession&) = delete;
  CdpSession& operator=(const CdpSession&) = delete;

  std::optional<std::string> session_id;
  std::optional<std::string> main_frame_id;
  Clock::Steady last_network_activity{};
  std::set<std::string> in_flight_requests;
  std::uint64_t next_command_id = 1;
  std::optional<std::uint16_t> document_status;
  bool loaded = false;
  bool content_loaded = false;
  bool started_loading = false;
  bool same_document = false;

  // The read the tab layer makes right after the action (its address and
  // title). The settle after input, always an action's last step, sends it
  // right behind a probe that can end the settle, saving a round trip; when
  // that probe did end it, `answer` holds the read's outcome (absent: make
  // the read). Set and taken by the tab layer for one call.
  struct TrailingRead {
    std::string expression;
    std::chrono::nanoseconds limit{};
    std::optional<std::expected<Json, std::string>> answer;
  };
  std::optional<TrailingRead> trailing_read;

  struct Socket;
  const std::shared_ptr<Socket>& socket() const { return socket_; }

 private:
  friend std::expected<std::unique_ptr<CdpSession>, std::string> connect_devtools(PageLoop&, std::string_view,
                                                                                 std::chrono::nanoseconds,
                                                                                 const PageWait&);
  explicit CdpSession(std::shared_ptr<Socket> socket);
  std::shared_ptr<Socket> socket_;
};

// Opens the websocket to a DevTools endpoint on this machine: the address
// checks first (no socket before they pass), then resolving, connecting and
// the handshake under one limit. The stop token of `wait` abandons the
// attempt (its text is then "the browser didn't take the connection in
// time").
std::expected<std::unique_ptr<CdpSession>, std::string> connect_devtools(PageLoop& loop, std::string_view endpoint,
                                                                        std::chrono::nanoseconds limit,
                                                                        const PageWait& wait);

// Why a wait ended without its message: the browser's failure text, or the
// caller's deadline or stop.
struct CdpError {
  enum class Kind : std::uint8_t { failed, timed_out, stopped };
  Kind kind = Kind::failed;
  std::string text;
};

// The error's text for callers that only pass texts on: the failure text,
// or "the browser didn't answer in time" / "the call was stopped".
std::string cdp_error_text(const CdpError& error);

// The next message of the websocket, after the attached tab's events have
// updated the load state. A binary message, or text that is not JSON (or
// beyond the reader's size and depth bounds), fails at once with
// `kUnreadableMessage` and the reason; the connection stays. A read the
// caller gave up on stays pending and is the next one returned.
std::expected<Json, CdpError> cdp_next_message(CdpSession& session, const PageWait& wait);

// Sends one command (addressed to the attached tab when `to_tab`) and waits
// for its reply: the reply's "result" ({} when it has none), or its error's
// message ("the browser refused" when that is no string).
std::expected<Json, CdpError> cdp_call(CdpSession& session, std::string_view method, const Json& params, bool to_tab,
                                       const PageWait& wait);

// Sends one command without waiting for its reply (a caller that ignores
// the outcome): its id. The reply is read and dropped by a later wait.
std::expected<std::uint64_t, CdpError> cdp_send(CdpSession& session, std::string_view method, const Json& params,
                                                bool to_tab, const PageWait& wait);

// One command of `cdp_calls_each`.
struct CdpCommand {
  std::string_view method;
  Json params;
};

// Sends the commands one after another without waiting in between (the
// browser carries them out in order), then takes every reply: each
// command's own outcome, in the commands' order, whatever order the browser
// answered in. When the connection fails or the wait ends first, every
// command still without its reply has that failure or end as its outcome;
// a command that cannot be sent, and every one after it (none of them
// sent), has that failure.
std::vector<std::expected<Json, CdpError>> cdp_calls_each(CdpSession& session, std::span<const CdpCommand> commands,
                                                          bool to_tab, const PageWait& wait);

// The parameters of `page_evaluate`'s Runtime.evaluate, and its reading of
// that command's outcome (`limit` names the time-out's seconds).
Json evaluate_params(std::string_view expression);
std::expected<Json, std::string> evaluation_value(const std::expected<Json, CdpError>& reply,
                                                  std::chrono::nanoseconds limit);

// Evaluates an expression in the attached tab, awaiting a promise, within
// `limit`: its value (null when absent), or "the script didn't finish in {n}
// seconds", "the script failed: " + the first line of the error, or the
// command's failure text.
std::expected<Json, std::string> page_evaluate(CdpSession& session, std::string_view expression,
                                               std::chrono::nanoseconds limit, const PageWait& wait);

// Reads messages until the page's load event has been seen, `limit` passes,
// the wait ends or the connection closes. Never fails.
void wait_page_loaded(CdpSession& session, std::chrono::nanoseconds limit, const PageWait& wait);

}  // namespace zor::infra::page
