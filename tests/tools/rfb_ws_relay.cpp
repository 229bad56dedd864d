// A test harness that lets viewers that speak RFB only over TCP reach the
// screen stream's websocket: listens on 127.0.0.1 at a port the system
// picks, prints "port N", and relays each accepted connection's bytes to a
// new websocket to 127.0.0.1:WS_PORT (with "Authorization: Bearer TOKEN"),
// each TCP read as one binary message and each binary message back as
// bytes, until either side ends. Runs until standard input closes.
//
//   rfb_ws_relay WS_PORT TOKEN
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using asio::as_tuple;
using asio::use_awaitable;

asio::awaitable<void> relay(tcp::socket viewer, std::uint16_t ws_port, std::string token) {
  using namespace asio::experimental::awaitable_operators;
  auto executor = co_await asio::this_coro::executor;
  websocket::stream<tcp::socket> ws(executor);
  auto [connect_error] = co_await ws.next_layer().async_connect(
      tcp::endpoint(asio::ip::make_address("127.0.0.1"), ws_port), as_tuple(use_awaitable));
  if (connect_error) {
    co_return;
  }
  // Small records go out at once on both legs (the viewer's update
  // requests would otherwise wait for the delayed acknowledgement).
  boost::system::error_code ignored_option;
  viewer.set_option(tcp::no_delay(true), ignored_option);
  ws.next_layer().set_option(tcp::no_delay(true), ignored_option);
  ws.set_option(websocket::stream_base::decorator(
      [token](websocket::request_type& request) { request.set(beast::http::field::authorization, "Bearer " + token); }));
  ws.read_message_max(64 << 20);
  auto [handshake_error] = co_await ws.async_handshake("127.0.0.1", "/", as_tuple(use_awaitable));
  if (handshake_error) {
    std::fprintf(stderr, "rfb_ws_relay: %s\n", handshake_error.message().c_str());
    co_return;
  }
  ws.binary(true);
  auto upstream = [&]() -> asio::awaitable<void> {
    std::array<char, 64 * 1024> buffer{};
    for (;;) {
      auto [error, n] = co_await viewer.async_read_some(asio::buffer(buffer), as_tuple(use_awaitable));
      if (error) {
        break;
      }
      auto [write_error, written] = co_await ws.async_write(asio::buffer(buffer.data(), n), as_tuple(use_awaitable));
      (void)written;
      if (write_error) {
        break;
      }
    }
    boost::system::error_code ignored;
    co_await ws.async_close(websocket::close_code::normal, as_tuple(use_awaitable));
    viewer.shutdown(tcp::socket::shutdown_both, ignored);
  };
  auto downstream = [&]() -> asio::awaitable<void> {
    beast::flat_buffer buffer;
    for (;;) {
      buffer.clear();
      auto [error, n] = co_await ws.async_read(buffer, as_tuple(use_awaitable));
      (void)n;
      if (error) {
        break;
      }
      auto [write_error, written] = co_await asio::async_write(viewer, buffer.data(), as_tuple(use_awaitable));
      (void)written;
      if (write_error) {
        break;
      }
    }
    boost::system::error_code ignored;
    viewer.shutdown(tcp::socket::shutdown_both, ignored);
    viewer.close(ignored);
  };
  co_await (upstream() || downstream());
}

asio::awaitable<void> listen(tcp::acceptor& acceptor, std::uint16_t ws_port, std::string token) {
  for (;;) {
    auto [error, socket] = co_await acceptor.async_accept(as_tuple(use_awaitable));
    if (error) {
      co_return;
    }
    asio::co_spawn(acceptor.get_executor(), relay(std::move(socket), ws_port, token), asio::detached);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: rfb_ws_relay WS_PORT TOKEN\n");
    return 2;
  }
  const auto ws_port = static_cast<std::uint16_t>(std::atoi(argv[1]));
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  asio::co_spawn(io, listen(acceptor, ws_port, argv[2]), asio::detached);
  std::thread runner([&io] { io.run(); });
  std::printf("port %u\n", static_cast<unsigned>(acceptor.local_endpoint().port()));
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  std::fflush(stdout);
  std::_Exit(0);
}
