#pragma once

// A client websocket to the service, plain or over TLS on the program's one
// client set-up, behind one interface for the hub loop and the streams. One
// read and one write may be in progress at a time; `abort` closes the
// socket at once, so every operation in progress ends with an error.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "common/clock.h"
#include "infra/device-core/hub_protocol.h"

namespace zor::infra::device_core {

struct WsMessage {
  enum class Kind { text, binary, close, ended };
  Kind kind = Kind::ended;
  std::string data;  // text and binary only
};

class WsConnection {
 public:
  virtual ~WsConnection() = default;

  // The next text or binary message, a close from the peer, or the end of
  // the connection; an error's text otherwise.
  virtual boost::asio::awaitable<std::expected<WsMessage, std::string>> receive() = 0;
  virtual boost::asio::awaitable<std::expected<void, std::string>> send_text(std::string text) = 0;
  virtual boost::asio::awaitable<std::expected<void, std::string>> send_binary(std::span<const char> bytes) = 0;
  virtual boost::asio::awaitable<std::expected<void, std::string>> send_ping() = 0;
  // A close message without payload; then waits for the peer's close.
  virtual boost::asio::awaitable<std::expected<void, std::string>> send_close() = 0;
  // Called for every ping and pong the peer sends (on the reading side).
  virtual void on_control_frame(std::function<void()> heard) = 0;
  virtual void abort() = 0;
  virtual boost::asio::any_io_executor executor() = 0;
};

struct WsLimits {
  std::uint64_t message_bytes = 16u << 20;
  std::chrono::seconds handshake{30};
};

// Resolves, connects, runs TLS for wss and the opening handshake with the
// request's `authorization` header, within `limits.handshake` on `clock`.
// The error is the layer's text.
boost::asio::awaitable<std::expected<std::unique_ptr<WsConnection>, std::string>> ws_connect(
    const HubWsRequest& request, const Clock& clock, WsLimits limits = {});

// Runs `operation` on `connection`; when `clock` reaches `deadline` first,
// aborts the connection (the operation then ends with an error) and
// answers `late`.
boost::asio::awaitable<std::expected<void, std::string>> with_deadline(
    WsConnection& connection, const Clock& clock, Clock::Steady deadline,
    boost::asio::awaitable<std::expected<void, std::string>> operation, std::string late);

}  // namespace zor::infra::device_core
