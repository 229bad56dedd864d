#pragma once

// The agent's router: what every request of the HTTP service goes through.
// In this order:
//  1. A method other than GET and POST (exactly these, as received) gets 501
//     and an HTML error page naming the method as received.
//  2. A path and method without a row of the route table get 404
//     {"error": "no route <method> <target>", "code": "no_route"}.
//  3. While the person has paused the agent, every route but /health,
//     /ready, /app/version and /use gets 423.
//  4. /files/raw is served by its own route, which reads no body.
//  5. Any other route's body is collected (at most 64 MiB, else 413 without
//     reading on) and the request runs through the request task on a worker
//     thread; the request's stop token is requested as soon as the caller
//     goes away, and once the answer is ready. The work is never
//     interrupted: it runs to its end and an answer nobody waits for is
//     dropped.
//  6. The answer: 200 and the value, or the error's answer (a Python error
//     logged first: "vorn-agent: <method> <target>: <text>"); while
//     something from the person's vault is held, every held secret in it is
//     hidden behind its placeholder. Work that threw gets 500
//     RuntimeError "the request failed: ...".
// The target is the request's path and query ("/" when empty; an
// absolute-form target reduced to them); nothing is decoded.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "infra/device-agent/server/dispatch.h"
#include "infra/device-agent/server/router.h"

namespace zor::infra::device_agent::server {

// The largest request body the router reads.
inline constexpr std::size_t kMaxRequestBody = std::size_t{64} << 20;

class AgentRequestRouter final : public AgentRouter {
 public:
  // Requests go to `dispatch` on at most `max_workers` threads at once.
  explicit AgentRequestRouter(RouteDispatcher dispatch = agent_dispatch_route, std::size_t max_workers = 64);
  ~AgentRequestRouter() override;

  void route(std::shared_ptr<RequestExchange> exchange, std::shared_ptr<shared::AgentState> agent) override;

  // Dropping the router waits for the requests' work that runs.
  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// The request target's path and query: an origin-form target as it is, an
// absolute-form one without its scheme and authority, "/" when that leaves
// nothing (or for an authority-form target).
std::string agent_request_target(std::string_view target);

// The 501 page for an unsupported method, the method inserted as it is.
std::string unsupported_method_page(std::string_view method);

}  // namespace zor::infra::device_agent::server
