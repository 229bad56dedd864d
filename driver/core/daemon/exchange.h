#pragma once

// One exchange with a driver daemon: connect to its pipe, send one request
// line, read one reply line, close. The whole exchange, the connect wait
// included, is bounded by `kDaemonRequestTimeout` from the moment it starts;
// the connect is retried every 50 ms for 3 s after any failure except the
// client's own refusal of a folder or a peer (see `pipe_client.h`), which
// waiting does not mend. A request is never sent twice, and a timed-out
// exchange says the daemon may still be running it.

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "driver/core/daemon/pipe_client.h"
#include "driver/core/daemon/records.h"

namespace zor::driver::core::daemon {

struct DaemonExchangeOptions {
  // Where the pipes' sockets live; this user's folder
  // (`daemon_socket_folder` of the host's rules) when unset.
  std::optional<std::string> socket_folder;
  const Clock* clock = nullptr;  // the system clock when null
  std::stop_token stop;
  PeerCheck peer_check;  // `same_user_peer` when empty
  std::size_t max_response_bytes = kDefaultMaxResponseBytes;
  PipeTimeSlices slices;
  std::chrono::nanoseconds connect_poll_interval = std::chrono::milliseconds(50);
  std::chrono::nanoseconds connect_timeout = std::chrono::seconds(3);
  std::chrono::seconds limit = kDaemonRequestTimeout;
};

// Failures are texts: "connect to <pipe name>: <system text>", "daemon closed
// connection without response", "timed out after 150s waiting for daemon
// response (received N bytes so far); the daemon may still be running the
// request", the connection's own failure text for anything else, or the
// reader's text for a reply that is not a `DaemonResponse`.
std::expected<DaemonResponse, std::string> daemon_request(std::string_view pipe_name, const DaemonRequest& request,
                                                          const DaemonExchangeOptions& options = {});

// The "metadata" handshake over one exchange. Besides the exchange's
// failures: "daemon metadata request failed: " and the daemon's error (or
// "unknown error"), "daemon metadata response omitted result", or the
// reader's text for a result that is not a `DaemonMetadata`.
std::expected<DaemonMetadata, std::string> request_daemon_metadata(std::string_view pipe_name,
                                                                   const DaemonExchangeOptions& options = {});

}  // namespace zor::driver::core::daemon
