#pragma once

// The Asio side of socket.h, for the code that drives DevTools sockets on a
// `PageLoop`.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "lib/devtools/socket.h"

namespace zor::devtools {

struct PageLoop::Impl {
  boost::asio::io_context context{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard =
      boost::asio::make_work_guard(context);
  std::thread thread;
};

using DevToolsStream = boost::beast::websocket::stream<boost::beast::tcp_stream>;

// How far an opening got before it failed.
enum class OpenStage : std::uint8_t {
  reach,          // resolving or connecting failed
  none_resolved,  // the name resolved to no address
  handshake,      // the websocket handshake failed
};

// What `open_devtools_socket` is given: the host as it is resolved (an
// address literal without brackets is connected to directly), the port or
// service, and the handshake's Host header and request target.
struct DevToolsOpening {
  std::string host;
  std::string service;
  std::string host_header;
  std::string target;
};

// Starts opening `ws` (a stream on the loop's context, limited by
// `limit_devtools_stream`) from the loop's thread: resolving,
// connecting to each address in turn, TCP_NODELAY, and the RFC 6455
// handshake, whose request carries only Host, Upgrade, Connection,
// Sec-WebSocket-Key and Sec-WebSocket-Version. `done` runs on the loop with
// the outcome; `keep` is held until then. To abandon the opening, post
// `resolver.cancel()` and a close of the socket.
void open_devtools_socket(boost::asio::io_context& context, DevToolsStream& ws, boost::asio::ip::tcp::resolver& resolver,
                          DevToolsOpening opening, std::shared_ptr<void> keep,
                          std::function<void(const boost::system::error_code&, OpenStage)> done);

// Sets the message bound on a new stream.
void limit_devtools_stream(DevToolsStream& ws);

}  // namespace zor::devtools
