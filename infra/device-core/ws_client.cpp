#include "infra/device-core/ws_client.h"

#include <atomic>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "common/clock_wait.h"
#include "infra/vault-crypto/tls_hybrid.h"

namespace zor::infra::device_core {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using boost::system::error_code;

namespace {

std::string text_of(const error_code& error) { return error.message(); }

template <class Next>
class BeastConnection final : public WsConnection {
 public:
  template <class... Args>
  explicit BeastConnection(Args&&... args) : ws_(std::forward<Args>(args)...) {}

  websocket::stream<Next>& ws() { return ws_; }

  asio::awaitable<std::expected<WsMessage, std::string>> receive() override {
    while (true) {
      buffer_.clear();
      auto [error, read] = co_await ws_.async_read(buffer_, asio::as_tuple(asio::use_awaitable));
      (void)read;
      if (error == websocket::error::closed) co_return WsMessage{WsMessage::Kind::close, {}};
      if (error == asio::error::eof || error == beast::http::error::end_of_stream ||
          error == asio::ssl::error::stream_truncated) {
        co_return WsMessage{WsMessage::Kind::ended, {}};
      }
      if (error) co_return std::unexpected(text_of(error));
      const auto data = buffer_.cdata();
      co_return WsMessage{ws_.got_text() ? WsMessage::Kind::text : WsMessage::Kind::binary,
                          std::string(static_cast<const char*>(data.data()), data.size())};
    }
  }

  asio::awaitable<std::expected<void, std::string>> send_text(std::string text) override {
    ws_.text(true);
    auto [error, written] = co_await ws_.async_write(asio::buffer(text), asio::as_tuple(asio::use_awaitable));
    (void)written;
    if (error) co_return std::unexpected(text_of(error));
    co_return std::expected<void, std::string>{};
  }

  asio::awaitable<std::expected<void, std::string>> send_binary(std::span<const char> bytes) override {
    ws_.binary(true);
    auto [error, written] =
        co_await ws_.async_write(asio::buffer(bytes.data(), bytes.size()), asio::as_tuple(asio::use_awaitable));
    (void)written;
    if (error) co_return std::unexpected(text_of(error));
    co_return std::expected<void, std::string>{};
  }

  asio::awaitable<std::expected<void, std::string>> send_ping() override {
    auto [error] = co_await ws_.async_ping({}, asio::as_tuple(asio::use_awaitable));
    if (error) co_return std::unexpected(text_of(error));
    co_return std::expected<void, std::string>{};
  }

  asio::awaitable<std::expected<void, std::string>> send_close() override {
    auto [error] = co_await ws_.async_close(websocket::close_reason{}, asio::as_tuple(asio::use_awaitable));
    if (error) co_return std::unexpected(text_of(error));
    co_return std::expected<void, std::string>{};
  }

  void on_control_frame(std::function<void()> heard) override {
    ws_.control_callback([heard = std::move(heard)](websocket::frame_type kind, beast::string_view) {
      if (kind != websocket::frame_type::close) heard();
    });
  }

  void abort() override {
    error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  asio::any_io_executor executor() override { return ws_.get_executor(); }

 private:
  websocket::stream<Next> ws_;
  beast::flat_buffer buffer_;
};

using PlainConnection = BeastConnection<beast::tcp_stream>;
using TlsConnection = BeastConnection<asio::ssl::stream<beast::tcp_stream>>;

// The program's client context, made once (it reads the trust roots).
asio::ssl::context* client_tls_context() {
  static asio::ssl::context* context = [] () -> asio::ssl::context* {
    auto native = vault_crypto::tls_client_context();
    if (!native) return nullptr;
    return new asio::ssl::context(native.release());
  }();
  return context;
}

template <class Connection>
void prepare(Connection& connection, const HubWsRequest& request, const WsLimits& limits) {
  auto& ws = connection.ws();
  ws.read_message_max(limits.message_bytes);
  ws.auto_fragment(false);
  websocket::permessage_deflate deflate;
  deflate.client_enable = false;
  ws.set_option(deflate);
  const std::string authorization = request.authorization;
  ws.set_option(websocket::stream_base::decorator([authorization](websocket::request_type& head) {
    head.set("authorization", authorization);
  }));
}

// Declared after the connection it names, so the limit's handler (run on
// the same executor) never sees a connection being destroyed.
struct ClearOnExit {
  std::atomic<WsConnection*>* current;
  ~ClearOnExit() { current->store(nullptr); }
};

asio::awaitable<std::expected<std::unique_ptr<WsConnection>, std::string>> connect_steps(
    HubWsRequest request, WsLimits limits, std::shared_ptr<std::atomic<WsConnection*>> current) {
  const auto executor = co_await asio::this_coro::executor;
  asio::ip::tcp::resolver resolver(executor);
  auto [resolve_error, endpoints] =
      co_await resolver.async_resolve(request.address.host, request.address.port, asio::as_tuple(asio::use_awaitable));
  if (resolve_error) co_return std::unexpected(text_of(resolve_error));
  const std::string host = host_field(request.address);
  if (!request.address.secure) {
    auto connection = std::make_unique<PlainConnection>(executor);
    current->store(connection.get());
    const ClearOnExit clear{current.get()};
    prepare(*connection, request, limits);
    auto [connect_error, endpoint] = co_await beast::get_lowest_layer(connection->ws()).async_connect(
        endpoints, asio::as_tuple(asio::use_awaitable));
    (void)endpoint;
    if (connect_error) co_return std::unexpected(text_of(connect_error));
    auto [handshake_error] = co_await connection->ws().async_handshake(host, request.address.target,
                                                                       asio::as_tuple(asio::use_awaitable));
    if (handshake_error) co_return std::unexpected(text_of(handshake_error));
    co_return std::unique_ptr<WsConnection>(std::move(connection));
  }
  asio::ssl::context* context = client_tls_context();
  if (context == nullptr) co_return std::unexpected(std::string("no TLS client set-up"));
  auto connection = std::make_unique<TlsConnection>(executor, *context);
  current->store(connection.get());
  const ClearOnExit clear{current.get()};
  prepare(*connection, request, limits);
  auto& tls = connection->ws().next_layer();
  if (!vault_crypto::tls_client_prepare(tls.native_handle(), request.address.host)) {
    co_return std::unexpected(std::string("the host name is refused for TLS"));
  }
  auto [connect_error, endpoint] =
      co_await beast::get_lowest_layer(connection->ws()).async_connect(endpoints, asio::as_tuple(asio::use_awaitable));
  (void)endpoint;
  if (connect_error) co_return std::unexpected(text_of(connect_error));
  auto [tls_error] = co_await tls.async_handshake(asio::ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
  if (tls_error) co_return std::unexpected(text_of(tls_error));
  auto [handshake_error] = co_await connection->ws().async_handshake(host, request.address.target,
                                                                     asio::as_tuple(asio::use_awaitable));
  if (handshake_error) co_return std::unexpected(text_of(handshake_error));
  co_return std::unique_ptr<WsConnection>(std::move(connection));
}

}  // namespace

namespace {

// Calls `abort` if the clock reaches `deadline` while armed; disarmed and
// its wait cancelled when destroyed. The wait's end runs on the executor of
// the task that armed it, so it never races that task.
class AbortAt {
 public:
  AbortAt(const Clock& clock, Clock::Steady deadline, const asio::any_io_executor& executor,
          std::function<void()> abort)
      : state_(std::make_shared<State>()) {
    state_->abort = std::move(abort);
    async_wait_until(clock, deadline, executor,
                     asio::bind_cancellation_slot(state_->stop.slot(), [state = state_](error_code error) {
                       if (error || !state->armed) return;
                       state->fired = true;
                       state->abort();
                     }));
  }
  ~AbortAt() {
    state_->armed = false;
    state_->stop.emit(asio::cancellation_type::all);
  }
  AbortAt(const AbortAt&) = delete;
  AbortAt& operator=(const AbortAt&) = delete;

  bool fired() const { return state_->fired; }

 private:
  struct State {
    asio::cancellation_signal stop;
    std::function<void()> abort;
    std::atomic<bool> armed{true};
    std::atomic<bool> fired{false};
  };
  std::shared_ptr<State> state_;
};

}  // namespace

asio::awaitable<std::expected<std::unique_ptr<WsConnection>, std::string>> ws_connect(const HubWsRequest& request,
                                                                                     const Clock& clock,
                                                                                     WsLimits limits) {
  const auto executor = co_await asio::this_coro::executor;
  // The handshake's limit: when the clock passes it first, the socket being
  // connected is closed, which ends the step in progress with an error.
  auto current = std::make_shared<std::atomic<WsConnection*>>(nullptr);
  std::expected<std::unique_ptr<WsConnection>, std::string> outcome;
  bool late = false;
  {
    const AbortAt limit(clock, clock.now() + limits.handshake, executor, [current] {
      if (WsConnection* connection = current->load()) connection->abort();
    });
    outcome = co_await connect_steps(request, limits, current);
    late = limit.fired();
  }
  if (!outcome && late) co_return std::unexpected(std::string("no websocket within the limit"));
  co_return outcome;
}

asio::awaitable<std::expected<void, std::string>> with_deadline(WsConnection& connection, const Clock& clock,
                                                                Clock::Steady deadline,
                                                                asio::awaitable<std::expected<void, std::string>> operation,
                                                                std::string late_text) {
  const auto executor = co_await asio::this_coro::executor;
  std::expected<void, std::string> outcome;
  bool late = false;
  {
    const AbortAt limit(clock, deadline, executor, [&connection] { connection.abort(); });
    outcome = co_await std::move(operation);
    late = limit.fired();
  }
  if (late) co_return std::unexpected(std::move(late_text));
  co_return outcome;
}

}  // namespace zor::infra::device_core
