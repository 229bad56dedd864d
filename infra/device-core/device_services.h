#pragma once

// What the hub side of the device link reaches of this computer, and only
// through this interface: the device ports it offers, a stream opened to
// one of them, the service's connect answer, and a dial to a public address
// while the person shares the internet connection. The futures start nothing
// until they are first awaited.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "infra/device-core/pipe.h"

namespace zor::infra::device_core {

// The service's answer to a connect request.
struct Connection {
  std::string host_url;                     // "hostUrl"
  std::string grant;                        // "grant"
  std::optional<std::string> storage_host;  // "storageHost", absent or null: none
  friend bool operator==(const Connection&, const Connection&) = default;
};

class DeviceServices {
 public:
  virtual ~DeviceServices() = default;

  // The device ports offered, in order.
  virtual std::vector<std::uint16_t> ports() = 0;
  // Serves `end` as a stream to `port` once awaited; ends when the stream ends.
  virtual boost::asio::awaitable<void> open(std::uint16_t port, PipeEndPtr end) = 0;
  // Hands the answer's storage host (or none) to the device agent.
  virtual void connected(const Connection& answer) = 0;
  // Dials `host` (a literal address) once awaited: a pipe end bridged to
  // the connection, or the refusal's text.
  virtual boost::asio::awaitable<std::expected<PipeEndPtr, std::string>> dial(std::string host,
                                                                               std::uint16_t port) = 0;
};

}  // namespace zor::infra::device_core
