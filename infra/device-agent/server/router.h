#pragma once

// What the agent's HTTP/1 connection hands to the request router, and what it
// takes back. No Asio here: routers and the code that builds answers include
// this header, the connection alone knows the network library.
//
// One exchange per request. The router gets it on an I/O thread and must not
// block there: it starts its work (reading the body, handing the request to a
// worker thread) and answers through `respond`, from any thread, once. The
// connection serves one request at a time, so the routers of one stream never
// overlap.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "infra/device-agent/server/body_channel.h"

namespace zor::infra::device_agent::shared {
struct AgentState;
}

namespace zor::infra::device_agent::server {

struct HttpHeader {
  std::string name;
  std::string value;
};
using HttpHeaders = std::vector<HttpHeader>;

// The value of the first field of that name (names compare without regard to
// ASCII case), or null.
const std::string* find_header(const HttpHeaders& headers, std::string_view name);

struct HttpRequest {
  // The method as received (its case kept).
  std::string method;
  // The request target as received, nothing decoded.
  std::string target;
  // 10 for HTTP/1.0, 11 for HTTP/1.1.
  unsigned version = 11;
  // Every header field as received, in order.
  HttpHeaders headers;
};

struct HttpResponse {
  std::uint16_t status = 200;
  // Written in this order. The connection adds Date unless it is here, and
  // the framing: a complete body gets Content-Length (one given here must
  // match), a streamed body goes out chunked unless Content-Length is given.
  HttpHeaders headers;
  // No body, a complete body, or chunks fed by another thread.
  std::variant<std::monostate, std::string, BodyReceiver> body;
};

// Reading the request body failed: the connection broke, or the body's
// framing was wrong.
struct BodyReadError {
  std::string cause;
  // "error reading a body from connection: " and the cause.
  std::string text() const;
};

// A piece of the request body, the end of the body (no value), or a failure.
using BodyPiece = std::expected<std::optional<std::string>, BodyReadError>;

class RequestExchange {
 public:
  virtual ~RequestExchange() = default;

  virtual const HttpRequest& request() const = 0;

  // Asks for the next piece of the body. `done` runs once, later (never inside
  // this call), on the connection's executor, which is an I/O thread: it must
  // not block. One read at a time: ask again from `done` or after it ran. A
  // request that expects "100-continue" is told to go on at the first read.
  // When the connection breaks while a read waits, `done` gets a
  // BodyReadError ("connection error"); when the stream job is dropped with
  // its executor, `done` never runs. `caller_gone` is requested either way.
  // A read still waiting when the answer goes out never completes.
  virtual void read_body(std::function<void(BodyPiece)> done) = 0;

  // The answer. Any thread, once; later calls are ignored, and so is an
  // answer after the connection ended.
  virtual void respond(HttpResponse response) = 0;

  // Requested when the connection ends before the answer was written: the
  // caller went away, the stream failed, or the stream job was dropped.
  virtual std::stop_token caller_gone() const = 0;
};

class AgentRouter {
 public:
  virtual ~AgentRouter() = default;
  // Takes one request. Runs on an I/O thread; must not block.
  virtual void route(std::shared_ptr<RequestExchange> exchange, std::shared_ptr<shared::AgentState> shared) = 0;
};

}  // namespace zor::infra::device_agent::server
