// A test harness for the device agent's stream entry: listens on 127.0.0.1
// at a port the system picks, prints that port on a line of its own, and
// serves every accepted connection as a stream of the agent's HTTP port,
// until its standard input closes. Requests go to a small router of its own
// (the agent's router is not part of it):
//   /echo         reads the body; answers the request as the router saw it:
//                 {"method", "target", "version", "headers" (a count),
//                  "body", "body_length"}
//   /no-read      answers at once, without reading the body
//   /stream       a body fed chunk by chunk from a worker thread:
//                 "one\n", "two\n", "three\n"
//   /upgrade      101 Switching Protocols
//   /json         a fixed value with non-ASCII text and floats
//   /needs-front  the needs-the-front error (409, and its console line)
//   anything else 404 {"error": "no route ...", "code": "no_route"}
// Used by tests/peers/check_agent_http.py.
#include <cstdio>
#include <expected>
#include <functional>
#include <iostream>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/json.h"
#include "infra/device-agent/server/router.h"
#include "infra/device-agent/server/stream.h"
#include "infra/device-agent/server/stream_entry.h"
#include "infra/device-agent/shared/agent_state.h"
#include "infra/device-agent/shared/error.h"
#include "infra/device-agent/shared/py_json.h"

namespace {

namespace asio = boost::asio;
namespace server = zor::infra::device_agent::server;
namespace shared = zor::infra::device_agent::shared;
using zor::Json;

// What the harness reads of a body at most; a router bounds what it reads.
constexpr std::size_t kMaxBody = 16u << 20;

struct Collected {
  std::string bytes;
  std::function<void(std::expected<std::string, std::string>)> done;
};

struct Collector {
  std::shared_ptr<server::RequestExchange> exchange;
  std::shared_ptr<Collected> state;
  void operator()(server::BodyPiece piece) const {
    if (!piece) {
      state->done(std::unexpected(piece.error().text()));
    } else if (!*piece) {
      state->done(std::move(state->bytes));
    } else if (state->bytes.size() + (*piece)->size() > kMaxBody) {
      state->done(std::unexpected(std::string("the body is too large")));
    } else {
      state->bytes += **piece;
      exchange->read_body(*this);
    }
  }
};

class LoopbackRouter final : public server::AgentRouter {
 public:
  ~LoopbackRouter() override { join_workers(); }

  void route(std::shared_ptr<server::RequestExchange> exchange, std::shared_ptr<shared::AgentState>) override {
    const server::HttpRequest& request = exchange->request();
    const std::string path = request.target.substr(0, request.target.find('?'));
    if (path == "/echo") {
      auto state = std::make_shared<Collected>();
      state->done = [exchange](std::expected<std::string, std::string> body) {
        const server::HttpRequest& seen = exchange->request();
        if (!body) {
          exchange->respond(shared::agent_json_response(400, Json{{"error", body.error()}}));
          return;
        }
        exchange->respond(shared::agent_json_response(
            200, Json{{"method", seen.method},
                      {"target", seen.target},
                      {"version", seen.version == 10 ? "HTTP/1.0" : "HTTP/1.1"},
                      {"headers", seen.headers.size()},
                      {"body", *body},
                      {"body_length", body->size()}}));
      };
      exchange->read_body(Collector{exchange, state});
    } else if (path == "/no-read") {
      exchange->respond(shared::agent_json_response(200, Json{{"read", false}}));
    } else if (path == "/stream") {
      auto [sender, receiver] = server::make_body_channel();
      server::HttpResponse response;
      response.headers.push_back({"content-type", "text/plain"});
      response.body = std::move(receiver);
      exchange->respond(std::move(response));
      std::lock_guard lock(mutex_);
      workers_.emplace_back([sender = std::move(sender)]() mutable {
        for (const char* chunk : {"one\n", "two\n", "three\n"}) {
          if (!sender.send(chunk)) {
            return;
          }
        }
        sender.close();
      });
    } else if (path == "/upgrade") {
      server::HttpResponse response;
      response.status = 101;
      response.headers = {{"upgrade", "websocket"}, {"connection", "upgrade"}};
      exchange->respond(std::move(response));
    } else if (path == "/json") {
      exchange->respond(shared::agent_json_response(
          200, Json{{"text", "caf\xC3\xA9 \xE2\x98\x83 \xF0\x9F\x98\x80 \"quoted\"\t"},
                    {"floats", Json::array({0.1, 1e16, 1e15, 1e-05, 1.5e-07, -0.0, 5e-324, 1.0})},
                    {"nan", std::numeric_limits<double>::quiet_NaN()},
                    {"inf", Json::array({std::numeric_limits<double>::infinity(),
                                         -std::numeric_limits<double>::infinity()})},
                    {"nested", Json{{"b", Json::array()}, {"a", Json::object()}}}}));
    } else if (path == "/needs-front") {
      exchange->respond(shared::agent_error_response(shared::AgentError::needs_front("bring the window forward")));
    } else {
      exchange->respond(shared::agent_json_response(
          404, Json{{"error", "no route " + request.method + " " + request.target}, {"code", "no_route"}}));
    }
  }

  void join_workers() {
    std::vector<std::thread> workers;
    {
      std::lock_guard lock(mutex_);
      workers.swap(workers_);
    }
    for (auto& worker : workers) {
      worker.join();
    }
  }

 private:
  std::mutex mutex_;
  std::vector<std::thread> workers_;
};

asio::awaitable<void> accept_loop(asio::ip::tcp::acceptor& acceptor, std::shared_ptr<shared::AgentState> state) {
  for (;;) {
    asio::ip::tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
    server::serve_agent_stream(server::kAgentHttpPort, server::make_socket_agent_stream(std::move(socket)), state);
  }
}

}  // namespace

int main() {
  auto router = std::make_shared<LoopbackRouter>();
  {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
    auto state = std::make_shared<shared::AgentState>();
    state->router = router;
    std::printf("%u\n", static_cast<unsigned>(acceptor.local_endpoint().port()));
    std::fflush(stdout);
    asio::co_spawn(io, accept_loop(acceptor, state), [](const std::exception_ptr&) {});
    state.reset();

    auto work = asio::make_work_guard(io);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
      threads.emplace_back([&io] { io.run(); });
    }
    std::string ignored;
    while (std::getline(std::cin, ignored)) {
    }
    io.stop();
    for (auto& thread : threads) {
      thread.join();
    }
    // Leaving this scope drops every stream job; workers still feeding a
    // body find their receiver gone.
  }
  router->join_workers();
  return 0;
}
