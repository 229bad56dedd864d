#pragma once

// The agent's listener on this host's loopback interface: how the program
// serves the agent without the device link. It controls the desktop, so it
// is never open: it binds 127.0.0.1 only, and every request must carry
// "Authorization: Bearer <token>" with the random token made at start; any
// other request gets 401 before its body is read or anything is parsed.
// No Asio in this header; the listener keeps its I/O threads to itself.
//
// Any local process can connect, token or not, so the listener bounds what
// its peers can hold (the defaults below; see `LoopbackOptions`): at most
// 256 connections that have presented the token, and 64 that have not yet
// (a new one past those closes the oldest of them that is not being
// answered, so a flood of token-less peers never crowds out the owner; a
// connection that presents the token while the 256 are taken is closed
// unanswered); without an owner's token, at most 256 connections at once,
// a new one past that closed at once; a request
// head complete within 10 s of its first byte (the first request's: of the
// accept); 60 s with nothing received between requests; 60 s for a peer
// that takes nothing of an answer; 10 s for the peer to end its side after
// the last answer. A failed accept (the open-files limit, say) is retried
// after 100 ms. Work on a request and an answer the peer takes are never
// timed.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "infra/device-agent/server/connection_limits.h"
#include "infra/device-agent/server/router.h"

namespace zor::infra::device_agent::server {

// Fills the bytes from a cryptographic random source; false when it fails.
using RandomBytes = std::function<bool(std::span<unsigned char>)>;

// OpenSSL's generator (RAND_bytes: a DRBG per thread, seeded from the
// operating system).
bool system_random_bytes(std::span<unsigned char> bytes);

// 256 random bits as 64 lower-case hexadecimal digits. When the source
// fails, the error says so; there is no weaker fallback.
std::expected<std::string, std::string> make_bearer_token(const RandomBytes& random = system_random_bytes);

// Whether the request's first Authorization field is exactly "Bearer " and
// the token. The bytes are compared in time that does not depend on where
// they differ.
bool bearer_token_matches(const HttpHeaders& headers, std::string_view token);

// Hands a request to `inner` only when it carries the token; answers 401
// {"error": "this agent answers only requests that carry its bearer
// token"} otherwise.
class BearerTokenRouter final : public AgentRouter {
 public:
  BearerTokenRouter(std::shared_ptr<AgentRouter> inner, std::string token)
      : inner_(std::move(inner)), token_(std::move(token)) {}
  void route(std::shared_ptr<RequestExchange> exchange, std::shared_ptr<shared::AgentState> agent) override;

 private:
  std::shared_ptr<AgentRouter> inner_;
  const std::string token_;
};

// What the listener tells an observer (tests follow it to move their clock
// at the right moments). Connection waits come as `ConnectionWait`.
enum class ListenerEvent : std::uint8_t {
  accepted,       // a connection was taken; its first head's limit is set
  refused,        // a connection came while the listener was full: closed
  accept_failed,  // accepting failed; the next try follows the back-off
  ended,          // a connection ended and freed its place
  evicted,        // the oldest idle connection without the token was closed to make room
};

struct LoopbackOptions {
  // With `owner_token`: the connections that presented it; else all.
  std::size_t max_connections = 256;
  // With `owner_token`: the connections that have not presented it yet.
  std::size_t max_unproven = 64;
  // The token whose presence (as the HTTP gate or, in the stream mode, the
  // stream gate accepts it) makes a connection the owner's; none: every
  // connection counts toward `max_connections` from its accept.
  std::optional<std::string> owner_token;
  std::chrono::nanoseconds head_limit = std::chrono::seconds(10);
  std::chrono::nanoseconds idle_limit = std::chrono::seconds(60);
  std::chrono::nanoseconds accept_backoff = std::chrono::milliseconds(100);
  // Told from the I/O threads; must not block.
  std::function<void(ListenerEvent)> on_event;
  std::function<void(ConnectionWait)> on_wait;
  // Tests: asked before each accept; true stands for a failed accept of the
  // system's (the connection stays queued, as it does when the process is
  // out of descriptors).
  std::function<bool()> accept_fails;
  // Set: the stream mode. Every connection is served as a stream of the
  // agent's screen, events and audio port (6080) once its request head (at
  // most 16 KiB, else the connection closes) carries this token, as
  // "Authorization: Bearer <token>" or, for browser viewers that cannot set
  // headers, a Sec-WebSocket-Protocol item "bearer.<token>"; anything else
  // is answered 401 and closed. The head read is replayed to the stream.
  std::optional<std::string> stream_token;
};

// The port the stream mode serves its connections as.
inline constexpr std::uint16_t kAgentStreamPort = 6080;
// The most the stream gate reads looking for the end of a request head.
inline constexpr std::size_t kStreamGateHeadLimit = 16 * 1024;

// Whether a request head (the bytes up to and with its blank line) carries
// the token as the stream gate accepts it. Compared in constant time.
bool stream_head_authorized(std::string_view head, std::string_view token);

class LoopbackListener {
 public:
  // Listens on 127.0.0.1 at `port` (0: one the system picks) and serves
  // every connection as a stream of the agent's HTTP port, through the
  // agent's router, on two I/O threads, within `options`' limits, timed on
  // the agent's clock.
  static std::expected<std::unique_ptr<LoopbackListener>, std::string> start(
      std::uint16_t port, std::shared_ptr<shared::AgentState> agent, LoopbackOptions options = {});
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  std::uint16_t port() const;
  // The connections held now.
  std::size_t connections() const;
  // Stops accepting, drops every connection (their requests' callers count
  // as gone) and joins the I/O threads. Idempotent.
  void stop();

  struct Impl;

 private:
  explicit LoopbackListener(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zor::infra::device_agent::server
