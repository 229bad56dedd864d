#include "infra/device-agent/server/agent_router.h"

#include "infra/vault-crypto/secret.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

#include "infra/device-agent/server/blocking_pool.h"
#include "infra/device-agent/server/raw_file.h"
#include "infra/device-agent/shared/agent_state.h"
#include "infra/device-agent/shared/console.h"
#include "infra/device-agent/shared/error.h"
#include "infra/device-agent/shared/py_json.h"
#include "infra/device-agent/shared/stop.h"
#include "infra/device-agent/shared/vault_state.h"

namespace zor::infra::device_agent::server {

// The router's own state. Requests still collecting their body reach it
// weakly; the work on the workers keeps only the dispatcher. Dropping it
// waits for the work that runs (unless a worker drops it itself).
struct AgentRequestRouter::Impl {
  Impl(RouteDispatcher dispatcher, std::size_t max_workers)
      : dispatch(std::make_shared<const RouteDispatcher>(std::move(dispatcher))), pool(max_workers) {}
  std::shared_ptr<const RouteDispatcher> dispatch;
  BlockingPool pool;
};

namespace {

using shared::AgentError;
using shared::AgentErrorKind;
using shared::AgentState;

constexpr std::string_view kPausedText = "the person has paused Vorn on this computer";

// Requests the stop of one request.
struct RequestStop {
  std::stop_source stop;
  void operator()() const { std::stop_source(stop).request_stop(); }
};

// One dispatched request while its work runs: its stop source, requested
// when the caller goes away and when the last handle goes (the answer was
// built, or the work was dropped before it ran).
struct InFlight {
  explicit InFlight(std::stop_token caller_gone) : on_gone(std::in_place, std::move(caller_gone), RequestStop{stop}) {}
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;
  ~InFlight() { stop.request_stop(); }
  std::stop_source stop;
  std::optional<std::stop_callback<RequestStop>> on_gone;
};

bool is_scheme(std::string_view text) {
  if (text.empty() || !((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z'))) {
    return false;
  }
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                    c == '-' || c == '.';
    if (!ok) {
      return false;
    }
  }
  return true;
}

// The answer of a finished task. While a held item has marked values, the
// answer (or the error's message) is masked with the vault lock held, so no
// copy of a marked value leaves the vault's state and no item comes or goes
// in the middle of one answer; the status stays. With nothing marked the
// answer is written as it is, neither walked nor copied.
HttpResponse task_reply(AgentState& agent, const std::string& method, const std::string& target,
                        DispatchResult result) {
  const auto now = shared::vault_instant(agent.clock->now());
  std::unique_lock lock(agent.vault.lock);
  const bool held = shared::vault_values_held(agent.vault.state, now);
  if (result) {
    if (!held) {
      lock.unlock();
      return shared::agent_json_response(200, *result);
    }
    const Json masked = shared::vault_mask_json(agent.vault.state, std::move(*result));
    lock.unlock();
    return shared::agent_json_response(200, masked);
  }
  AgentError error = std::move(result.error());
  // The console line repeats the target, which may carry a value too.
  std::string line_target = target;
  if (held) {
    error = shared::vault_mask_error(agent.vault.state, error);
    line_target = shared::vault_mask_text(agent.vault.state, target);
  }
  lock.unlock();
  if (error.kind() == AgentErrorKind::py) {
    shared::agent_console_line("vorn-agent: " + method + " " + line_target + ": " + shared::agent_error_text(error));
  }
  return shared::agent_error_response(error);
}

// A text the router writes of its own that repeats what the caller sent
// (the path of a route it does not know, a method it does not serve),
// masked like every answer while a value is held.
std::string masked_own_text(AgentState& agent, std::string text) {
  const auto now = shared::vault_instant(agent.clock->now());
  std::lock_guard lock(agent.vault.lock);
  if (!shared::vault_values_held(agent.vault.state, now)) {
    return text;
  }
  return shared::vault_mask_text(agent.vault.state, text);
}

HttpResponse failure_reply() {
  // The description names no detail of the failure: it is neither redacted
  // nor logged, so nothing of an answer may reach it.
  return shared::agent_error_response(
      AgentError::py("RuntimeError", "the request failed: the request's work ended with an exception"));
}

void start_task(const std::weak_ptr<AgentRequestRouter::Impl>& weak_impl, std::shared_ptr<RequestExchange> exchange,
                std::shared_ptr<AgentState> agent, AgentRoute route, std::string method, std::string target,
                std::string body) {
  const std::shared_ptr<AgentRequestRouter::Impl> impl = weak_impl.lock();
  if (!impl) {
    // The router went while the body was read.
    exchange->respond(failure_reply());
    return;
  }
  auto flight = std::make_shared<InFlight>(exchange->caller_gone());
  impl->pool.submit([dispatch = impl->dispatch, exchange = std::move(exchange), agent = std::move(agent), route,
                     method = std::move(method), target = std::move(target), body = std::move(body),
                     flight = std::move(flight)]() mutable {
    const shared::RequestContext context{flight->stop.get_token()};
    std::optional<DispatchResult> result;
    try {
      // The body stays this task's own, so that what carried a secret is
      // overwritten where it was collected.
      result.emplace(shared::agent_dispatch_blocking_task_in_place(context, body, agent, route, *dispatch));
    } catch (...) {
      result.reset();
    }
    flight->stop.request_stop();
    exchange->respond(result ? task_reply(*agent, method, target, std::move(*result)) : failure_reply());
  });
}

// Collects the body, then starts the task. A body that cannot be read is
// empty; one past the limit is refused.
struct BodyCollection {
  std::weak_ptr<AgentRequestRouter::Impl> impl;
  std::shared_ptr<RequestExchange> exchange;
  std::shared_ptr<AgentState> agent;
  AgentRoute route;
  std::string method;
  std::string target;
  std::string bytes;
};

HttpResponse body_too_large_reply() {
  return shared::agent_json_response(
      413, Json{{"error", "the request body is larger than " + std::to_string(kMaxRequestBody) + " bytes"}});
}

// Appends `piece`; when the bytes need a larger buffer, the one they leave
// is overwritten with zeros.
void append_wiping(std::string& bytes, std::string_view piece) {
  if (bytes.size() + piece.size() > bytes.capacity()) {
    std::string larger;
    larger.reserve(std::max(bytes.capacity() * 2, bytes.size() + piece.size()));
    larger.append(bytes);
    vault_crypto::secure_wipe(bytes.data(), bytes.size());
    bytes.swap(larger);
  }
  bytes.append(piece);
}

void read_next_piece(std::shared_ptr<BodyCollection> collection) {
  RequestExchange& exchange = *collection->exchange;
  exchange.read_body([collection = std::move(collection)](BodyPiece piece) mutable {
    if (piece && *piece) {
      if ((*piece)->size() > kMaxRequestBody - collection->bytes.size()) {
        collection->exchange->respond(body_too_large_reply());
        return;
      }
      if (collection->route == routes::vault_secret) {
        // A secret's body: every buffer it leaves is overwritten, the piece
        // once copied and the collected bytes whenever they move.
        append_wiping(collection->bytes, **piece);
        vault_crypto::secure_wipe((*piece)->data(), (*piece)->size());
        read_next_piece(std::move(collection));
        return;
      }
      collection->bytes += **piece;
      read_next_piece(std::move(collection));
      return;
    }
    if (!piece) {
      collection->bytes.clear();
    }
    BodyCollection& done = *collection;
    start_task(done.impl, std::move(done.exchange), std::move(done.agent), done.route, std::move(done.method),
               std::move(done.target), std::move(done.bytes));
  });
}

// The declared length of the body, when the request declares one that reads
// as a number (too large to read counts as the largest).
std::optional<std::uint64_t> declared_length(const HttpRequest& request) {
  const std::string* length = find_header(request.headers, "content-length");
  if (length == nullptr) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(length->data(), length->data() + length->size(), value);
  if (error == std::errc::result_out_of_range) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  if (error != std::errc() || end != length->data() + length->size()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::string agent_request_target(std::string_view target) {
  if (target.empty()) {
    return "/";
  }
  if (target.front() == '/' || target == "*") {
    return std::string(target);
  }
  const std::size_t scheme_end = target.find("://");
  if (scheme_end == std::string_view::npos || !is_scheme(target.substr(0, scheme_end))) {
    return "/";
  }
  const std::string_view rest = target.substr(scheme_end + 3);
  const std::size_t path_start = rest.find_first_of("/?");
  if (path_start == std::string_view::npos) {
    return "/";
  }
  if (rest[path_start] == '?') {
    return "/" + std::string(rest.substr(path_start));
  }
  return std::string(rest.substr(path_start));
}

std::string unsupported_method_page(std::string_view method) {
  std::string page =
      "<!DOCTYPE HTML>\n"
      "<html lang=\"en\">\n"
      "    <head>\n"
      "        <meta charset=\"utf-8\">\n"
      "        <title>Error response</title>\n"
      "    </head>\n"
      "    <body>\n"
      "        <h1>Error response</h1>\n"
      "        <p>Error code: 501</p>\n"
      "        <p>Message: Unsupported method ('";
  page += method;
  page +=
      "').</p>\n"
      "        <p>Error code explanation: 501 - Server does not support this operation.</p>\n"
      "    </body>\n"
      "</html>\n";
  return page;
}

AgentRequestRouter::AgentRequestRouter(RouteDispatcher dispatch, std::size_t max_workers)
    : impl_(std::make_shared<Impl>(std::move(dispatch), max_workers)) {}

AgentRequestRouter::~AgentRequestRouter() = default;

void AgentRequestRouter::route(std::shared_ptr<RequestExchange> exchange, std::shared_ptr<AgentState> agent) {
  const HttpRequest& request = exchange->request();
  const std::string& method = request.method;
  std::string target = agent_request_target(request.target);
  const std::size_t question = target.find('?');
  const std::string_view path = std::string_view(target).substr(0, question);
  const std::string_view query =
      question == std::string::npos ? std::string_view() : std::string_view(target).substr(question + 1);

  if (method != "GET" && method != "POST") {
    HttpResponse response;
    response.status = 501;
    std::string page = masked_own_text(*agent, unsupported_method_page(method));
    response.headers = {{"content-type", "text/html;charset=utf-8"}, {"content-length", std::to_string(page.size())}};
    response.body = std::move(page);
    exchange->respond(std::move(response));
    return;
  }
  const std::optional<AgentRoute> route = agent_route_lookup(path, method);
  if (!route) {
    exchange->respond(shared::agent_json_response(
        404, Json{{"error", masked_own_text(*agent, "no route " + method + " " + target)}, {"code", "no_route"}}));
    return;
  }
  if (agent->paused.load() && !agent_route_passes_pause(*route)) {
    exchange->respond(shared::agent_error_response(AgentError::locked(std::string(kPausedText))));
    return;
  }
  if (*route == routes::files_raw) {
    serve_raw_file(exchange, agent, query, impl_->pool);
    return;
  }
  // A declared length past the limit is refused before anything is read;
  // one within it is the room the body is collected in, so a large body is
  // not copied again as it grows.
  const std::optional<std::uint64_t> length = declared_length(request);
  if (length && *length > kMaxRequestBody) {
    exchange->respond(body_too_large_reply());
    return;
  }
  auto collection = std::make_shared<BodyCollection>(
      BodyCollection{impl_, exchange, std::move(agent), *route, method, std::move(target), {}});
  if (length) {
    collection->bytes.reserve(static_cast<std::size_t>(*length));
  }
  read_next_piece(std::move(collection));
}

}  // namespace zor::infra::device_agent::server
