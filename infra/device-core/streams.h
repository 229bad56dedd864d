#pragma once

// The streams the hub asks for: each a websocket of its own, opened by this
// computer and bridged to an in-memory pipe whose other end belongs to a
// local service ("open") or to the internet-sharing relay ("dial"); and the
// companion of every hub connection that renews the grant the stream
// websockets present.
//
// Stream tasks are detached: nothing lists, limits or cancels them, and
// they outlive the hub connection that started them. Failures are logged as
// "vorn-device: stream <s>: <text>"; a stream that ends normally leaves no
// trace.

#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "common/json.h"
#include "infra/device-core/device_services.h"
#include "infra/device-core/link_context.h"
#include "infra/device-core/pipe.h"
#include "infra/device-core/ws_client.h"

namespace zor::infra::device_core {

class DeviceSigner;
class HttpClient;

// The hub connection's grant: replaced by the refresher, copied by readers.
struct SharedGrant {
  explicit SharedGrant(std::string initial) : text(std::move(initial)) {}
  std::string copy() const {
    std::shared_lock lock(mutex);
    return text;
  }
  void replace(std::string value) {
    std::unique_lock lock(mutex);
    text = std::move(value);
  }
  mutable std::shared_mutex mutex;
  std::string text;
};

// The hub loop's outgoing queue: unbounded, many senders, one receiver.
// Once closed (the loop has ended) sends are dropped.
class OutgoingQueue {
 public:
  // False when closed.
  bool send(std::string message);
  std::optional<std::string> take();
  bool empty() const;
  void close();
  // Called after every accepted send (from the sending thread).
  void on_send(std::function<void()> wake);

 private:
  mutable std::mutex mutex_;
  std::deque<std::string> messages_;
  bool closed_ = false;
  std::function<void()> wake_;
};

boost::asio::awaitable<std::expected<std::unique_ptr<WsConnection>, std::string>> stream_ws_connect(
    std::string url, std::string grant, const LinkContext& context);

// Bridges the websocket and the pipe end both ways until either direction
// ends; answers that direction's error, if any. Both are dropped after.
boost::asio::awaitable<std::expected<void, std::string>> stream_pump(std::unique_ptr<WsConnection> socket,
                                                                     PipeEndPtr end);
// The same, with the close reply's short wait on `clock`.
boost::asio::awaitable<std::expected<void, std::string>> stream_pump_on(std::unique_ptr<WsConnection> socket,
                                                                        PipeEndPtr end, const Clock& clock);

boost::asio::awaitable<void> stream_open_task(std::string url, std::string grant,
                                              std::shared_ptr<DeviceServices> services, std::uint64_t s,
                                              std::uint16_t port, LinkContext context);

boost::asio::awaitable<void> stream_dial_task(std::string host, std::string url, std::string grant,
                                              std::shared_ptr<DeviceServices> services,
                                              std::shared_ptr<OutgoingQueue> outgoing, std::uint64_t s,
                                              std::uint16_t port, LinkContext context);

// What a refresh sends: copies of the hub connection's connect inputs.
struct ConnectInputs {
  std::string base_address;
  std::shared_ptr<const DeviceSigner> signer;
  std::shared_ptr<const HttpClient> http;
  std::string computer;
  Json extra_identity;
};

inline constexpr std::chrono::seconds kGrantRefreshPeriod{600};

// Every 600 s after the previous request ended: a connect request whose
// grant replaces the shared one; a failure keeps it. Never ends by itself;
// stops where it stands when cancelled.
boost::asio::awaitable<void> grant_refresh_task(ConnectInputs inputs, std::shared_ptr<SharedGrant> grant,
                                                LinkContext context);

}  // namespace zor::infra::device_core
