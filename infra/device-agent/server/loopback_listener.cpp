#include "infra/device-agent/server/loopback_listener.h"

#include <array>
#include <random>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "infra/device-agent/server/stream.h"
#include "infra/device-agent/server/stream_entry.h"
#include "infra/device-agent/shared/py_json.h"

namespace zor::infra::device_agent::server {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kBearerPrefix = "Bearer ";

asio::awaitable<void> loopback_accept_loop(asio::ip::tcp::acceptor& acceptor,
                                           std::shared_ptr<shared::AgentState> agent) {
  for (;;) {
    asio::ip::tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
    serve_agent_stream(kAgentHttpPort, make_socket_agent_stream(std::move(socket)), agent);
  }
}

}  // namespace

std::string make_bearer_token() {
  std::random_device source;
  constexpr char kDigits[] = "0123456789abcdef";
  std::string token;
  token.reserve(64);
  for (int word = 0; word < 8; ++word) {
    std::uint32_t bits = source();
    for (int nibble = 0; nibble < 8; ++nibble) {
      token += kDigits[bits & 0xF];
      bits >>= 4;
    }
  }
  return token;
}

bool bearer_token_matches(const HttpHeaders& headers, std::string_view token) {
  const std::string* value = find_header(headers, "authorization");
  if (value == nullptr || token.empty() || value->size() != kBearerPrefix.size() + token.size()) {
    return false;
  }
  unsigned char differ = 0;
  for (std::size_t i = 0; i < kBearerPrefix.size(); ++i) {
    differ |= static_cast<unsigned char>((*value)[i] ^ kBearerPrefix[i]);
  }
  for (std::size_t i = 0; i < token.size(); ++i) {
    differ |= static_cast<unsigned char>((*value)[kBearerPrefix.size() + i] ^ token[i]);
  }
  return differ == 0;
}

void BearerTokenRouter::route(std::shared_ptr<RequestExchange> exchange, std::shared_ptr<shared::AgentState> agent) {
  if (!bearer_token_matches(exchange->request().headers, token_)) {
    HttpResponse response = shared::agent_json_response(
        401, Json{{"error", "this agent answers only requests that carry its bearer token"}});
    response.headers.push_back({"www-authenticate", "Bearer"});
    exchange->respond(std::move(response));
    return;
  }
  inner_->route(std::move(exchange), std::move(agent));
}

struct LoopbackListener::Impl {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor{io};
  std::vector<std::thread> threads;
  std::uint16_t port = 0;
  bool stopped = false;
};

LoopbackListener::LoopbackListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

LoopbackListener::~LoopbackListener() { stop(); }

std::expected<std::unique_ptr<LoopbackListener>, std::string> LoopbackListener::start(
    std::uint16_t port, std::shared_ptr<shared::AgentState> agent) {
  auto impl = std::make_unique<Impl>();
  boost::system::error_code error;
  const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  impl->acceptor.open(endpoint.protocol(), error);
  if (!error) {
    impl->acceptor.set_option(asio::socket_base::reuse_address(true), error);
  }
  if (!error) {
    impl->acceptor.bind(endpoint, error);
  }
  if (!error) {
    impl->acceptor.listen(asio::socket_base::max_listen_connections, error);
  }
  if (error) {
    return std::unexpected("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + error.message());
  }
  impl->port = impl->acceptor.local_endpoint(error).port();
  asio::co_spawn(impl->io, loopback_accept_loop(impl->acceptor, std::move(agent)), asio::detached);
  Impl* raw = impl.get();
  for (int i = 0; i < 2; ++i) {
    raw->threads.emplace_back([raw] {
      auto work = asio::make_work_guard(raw->io);
      raw->io.run();
    });
  }
  return std::unique_ptr<LoopbackListener>(new LoopbackListener(std::move(impl)));
}

std::uint16_t LoopbackListener::port() const { return impl_->port; }

void LoopbackListener::stop() {
  if (!impl_ || impl_->stopped) {
    return;
  }
  impl_->stopped = true;
  impl_->io.stop();
  for (auto& thread : impl_->threads) {
    thread.join();
  }
  impl_->threads.clear();
  boost::system::error_code ignored;
  impl_->acceptor.close(ignored);
}

}  // namespace zor::infra::device_agent::server
