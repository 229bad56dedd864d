#include "infra/device-core/http_client.h"

#include <optional>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "common/clock_wait.h"
#include "infra/device-core/address.h"
#include "infra/vault-crypto/tls_hybrid.h"

// Asio's TLS layer, compiled once for the program (the rest of Asio is in
// zor_asio_beast).
#include <boost/asio/ssl/impl/src.hpp>

namespace zor::infra::device_core {

namespace asio = boost::asio;
namespace http = boost::beast::http;

struct HttpClient::Tls {
  asio::ssl::context context;
};

namespace {

using Exchange = std::expected<HttpResponse, std::string>;

template <class Stream>
asio::awaitable<Exchange> exchange(Stream& stream, const NetAddress& target, const HttpRequest& request) {
  http::request<http::string_body> message;
  message.method_string(request.method);
  message.target(target.target);
  message.version(11);
  message.set(http::field::host, target.host);
  message.set(http::field::connection, "close");
  for (const HttpHeader& header : request.headers) message.set(header.name, header.value);
  message.body() = request.body;
  message.prepare_payload();
  auto [write_error, written] = co_await http::async_write(stream, message, asio::as_tuple(asio::use_awaitable));
  (void)written;
  if (write_error) co_return std::unexpected("sending failed: " + write_error.message());
  boost::beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(1u << 20);
  auto [read_error, read] = co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
  (void)read;
  if (read_error) co_return std::unexpected("reading the answer failed: " + read_error.message());
  co_return HttpResponse{parser.get().result_int(), std::move(parser.get().body())};
}

}  // namespace

HttpClient::HttpClient(const Clock& clock) : clock_(&clock) {
  auto context = vault_crypto::tls_client_context();
  if (context) tls_ = std::make_shared<Tls>(Tls{asio::ssl::context(context.release())});
}

HttpClient::~HttpClient() = default;

asio::awaitable<std::expected<HttpResponse, std::string>> HttpClient::send(HttpRequest request) const {
  using namespace asio::experimental::awaitable_operators;
  const auto target = split_address(request.url, "http", "https");
  if (!target) co_return std::unexpected(std::string("not an http or https address"));
  const auto executor = co_await asio::this_coro::executor;
  const Clock::Steady start = clock_->now();
  asio::ip::tcp::resolver resolver(executor);
  asio::ip::tcp::socket socket(executor);
  auto connect_step = [&]() -> asio::awaitable<boost::system::error_code> {
        auto [resolve_error, endpoints] =
            co_await resolver.async_resolve(target->host, target->port, asio::as_tuple(asio::use_awaitable));
        if (resolve_error) co_return resolve_error;
        auto [connect_error, endpoint] =
            co_await asio::async_connect(socket, endpoints, asio::as_tuple(asio::use_awaitable));
        (void)endpoint;
        co_return connect_error;
  };
  auto connected = co_await (connect_step() ||
                             async_wait_until(*clock_, start + connect_limit, executor, asio::as_tuple(asio::use_awaitable)));
  if (connected.index() == 1) co_return std::unexpected(std::string("no connection within the limit"));
  if (const auto error = std::get<0>(connected)) co_return std::unexpected("couldn't connect: " + error.message());

  const Clock::Steady deadline = start + request_limit;
  if (!target->secure) {
    auto done = co_await (exchange(socket, *target, request) ||
                          async_wait_until(*clock_, deadline, executor, asio::as_tuple(asio::use_awaitable)));
    if (done.index() == 1) co_return std::unexpected(std::string("no answer within the limit"));
    co_return std::move(std::get<0>(done));
  }
  if (!tls_) co_return std::unexpected(std::string("no TLS client set-up"));
  asio::ssl::stream<asio::ip::tcp::socket> stream(std::move(socket), tls_->context);
  if (!vault_crypto::tls_client_prepare(stream.native_handle(), target->host)) {
    co_return std::unexpected(std::string("the host name is refused for TLS"));
  }
  auto secure_step = [&]() -> asio::awaitable<Exchange> {
        auto [handshake_error] =
            co_await stream.async_handshake(asio::ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
        if (handshake_error) co_return std::unexpected("TLS failed: " + handshake_error.message());
        co_return co_await exchange(stream, *target, request);
  };
  auto done = co_await (secure_step() ||
                        async_wait_until(*clock_, deadline, executor, asio::as_tuple(asio::use_awaitable)));
  if (done.index() == 1) co_return std::unexpected(std::string("no answer within the limit"));
  co_return std::move(std::get<0>(done));
}

}  // namespace zor::infra::device_core
