#pragma once

// The agent's listener on this host's loopback interface: how the program
// serves the agent without the device link. It controls the desktop, so it
// is never open: it binds 127.0.0.1 only, and every request must carry
// "Authorization: Bearer <token>" with the random token made at start; any
// other request gets 401 before its body is read or anything is parsed.
// No Asio in this header; the listener keeps its I/O threads to itself.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "infra/device-agent/server/router.h"

namespace zor::infra::device_agent::server {

// 256 random bits from the system's source as 64 lower-case hexadecimal
// digits.
std::string make_bearer_token();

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

class LoopbackListener {
 public:
  // Listens on 127.0.0.1 at `port` (0: one the system picks) and serves
  // every connection as a stream of the agent's HTTP port, through the
  // agent's router, on two I/O threads.
  static std::expected<std::unique_ptr<LoopbackListener>, std::string> start(
      std::uint16_t port, std::shared_ptr<shared::AgentState> agent);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  std::uint16_t port() const;
  // Stops accepting, drops every connection (their requests' callers count
  // as gone) and joins the I/O threads. Idempotent.
  void stop();

  struct Impl;

 private:
  explicit LoopbackListener(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zor::infra::device_agent::server
