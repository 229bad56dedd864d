#include "driver/core/daemon/exchange.h"

#include <fmt/format.h>

#include "driver/core/home/environment.h"
#include "driver/core/home/paths.h"

namespace zor::driver::core::daemon {
namespace {

std::string host_socket_folder() {
  return daemon_socket_folder(
      home::host_path_rules(home::process_environment(), home::current_host_account()));
}

std::string exchange_error_text(const PipeRequestError& error, std::chrono::seconds limit) {
  switch (error.kind) {
    case PipeRequestErrorKind::closed:
      return "daemon closed connection without response";
    case PipeRequestErrorKind::timed_out:
      return fmt::format(
          "timed out after {}s waiting for daemon response (received {} bytes so far); the daemon may still be "
          "running the request",
          limit.count(), error.received);
    default:
      return pipe_request_error_text(error);
  }
}

}  // namespace

std::expected<DaemonResponse, std::string> daemon_request(std::string_view pipe_name, const DaemonRequest& request,
                                                          const DaemonExchangeOptions& options) {
  const Clock& clock = options.clock != nullptr ? *options.clock : system_clock();
  auto text = daemon_request_text(request);
  if (!text) {
    return std::unexpected(std::move(text.error()));
  }
  // The deadline is taken first: the connect wait counts against it.
  const Clock::Steady deadline = clock.now() + options.limit;

  const auto connect_error = [&](const IoError& error) {
    return std::unexpected(fmt::format("connect to {}: {}", pipe_name, io_error_text(error)));
  };
  const std::string folder = options.socket_folder ? *options.socket_folder : host_socket_folder();
  auto path = daemon_socket_path(pipe_name, folder);
  if (!path) {
    return connect_error(path.error());
  }
  PipeConnectOptions connect;
  connect.poll_interval = options.connect_poll_interval;
  connect.timeout = std::min<std::chrono::nanoseconds>(options.connect_timeout, deadline - clock.now());
  connect.fail_fast = false;
  connect.clock = &clock;
  connect.stop = options.stop;
  connect.peer_check = options.peer_check;
  connect.max_response_bytes = options.max_response_bytes;
  connect.slices = options.slices;
  auto connection = ipc_pipe_connect(*path, connect);
  if (!connection) {
    return connect_error(connection.error());
  }
  // The connection closes when it goes out of scope, on every path; bytes
  // after the reply's line feed go with it.
  auto reply = ipc_pipe_request(*connection, *text, deadline, options.stop);
  if (!reply) {
    return std::unexpected(exchange_error_text(reply.error(), options.limit));
  }
  return read_daemon_response(*reply);
}

std::expected<DaemonMetadata, std::string> request_daemon_metadata(std::string_view pipe_name,
                                                                   const DaemonExchangeOptions& options) {
  auto reply = daemon_request(pipe_name, DaemonRequest{.method = "metadata"}, options);
  if (!reply) {
    return std::unexpected(std::move(reply.error()));
  }
  if (!reply->ok) {
    return std::unexpected("daemon metadata request failed: " + reply->error.value_or("unknown error"));
  }
  if (!reply->result) {
    return std::unexpected(std::string("daemon metadata response omitted result"));
  }
  return read_daemon_metadata(*reply->result);
}

}  // namespace zor::driver::core::daemon
