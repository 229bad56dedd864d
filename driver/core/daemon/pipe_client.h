#pragma once

// The client side of the driver daemon's channel: one compact JSON request
// line out, one response line back, under a deadline.
//
// The daemon's named pipe is, on this host, a Unix domain socket in a folder
// only this user can enter. Before anything is sent the client checks that
// folder (a real directory, owned by this user, mode 0700 or stricter) and
// the credentials of the process serving the socket (by default: the same
// user as this process). Every wait is bounded by the exchange's deadline,
// taken in slices, and ends early when the caller's stop token is
// triggered. A response is bounded in size. When the daemon ends the stream
// without a final line feed, what it sent is the response if it is one
// complete JSON text (a daemon that writes its answer and closes); anything
// else is reported as unterminated, not as complete.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "common/clock.h"
#include "driver/core/home/paths.h"

namespace zor::driver::core::daemon {

enum class IoErrorKind : std::uint8_t {
  other,
  not_found,
  permission_denied,
  connection_refused,
  would_block,
  timed_out,
  write_zero,
  broken_pipe,
  unexpected_eof,
  interrupted,
  invalid_data,
  invalid_input,
  cancelled,
};
std::string_view io_error_kind_name(IoErrorKind kind);

struct IoError {
  IoErrorKind kind = IoErrorKind::other;
  std::string message;
  std::optional<int> os_code;  // errno, when the failure came from the system
};
// The message, then " (os error N)" when there is a code.
std::string io_error_text(const IoError& error);

// Who serves the socket, as the kernel reports it.
struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};
// True when the client may talk to this peer.
using PeerCheck = std::function<bool(const PeerCredentials&)>;
// The default check: the peer runs as this process's effective user.
bool same_user_peer(const PeerCredentials& peer);

// How long one wait of an exchange may last before it is taken up again
// (the overall deadline still decides when the exchange gives up).
struct PipeTimeSlices {
  std::chrono::nanoseconds write = std::chrono::seconds(5);
  std::chrono::nanoseconds read = std::chrono::seconds(10);
};

inline constexpr std::size_t kDefaultMaxResponseBytes = 128u * 1024u * 1024u;
// What the driver's own callers allow one exchange, from its start.
inline constexpr std::chrono::seconds kDaemonRequestTimeout{150};

struct PipeConnectOptions {
  std::chrono::nanoseconds poll_interval = std::chrono::milliseconds(50);
  std::chrono::nanoseconds timeout = std::chrono::seconds(3);
  bool fail_fast = false;
  // For the connection's exchanges as well: deadlines are read on this clock.
  const Clock* clock = nullptr;  // the system clock when null
  std::stop_token stop;
  PeerCheck peer_check;  // `same_user_peer` when empty
  std::size_t max_response_bytes = kDefaultMaxResponseBytes;
  PipeTimeSlices slices;
};

enum class PipeRequestErrorKind : std::uint8_t {
  write_failed,  // the request was not written completely
  read_failed,   // reading failed, or the response is not UTF-8
  timed_out,     // the deadline passed before the response line ended
  closed,        // the daemon ended the stream before any response byte
  unterminated,  // the daemon ended the stream after a response that is neither a line nor a whole JSON text
  too_large,     // the response grew past the connection's limit
  cancelled,     // the caller's stop token fired
};

struct PipeRequestError {
  PipeRequestErrorKind kind = PipeRequestErrorKind::read_failed;
  std::optional<IoError> io;  // for write and read failures
  std::uint64_t received = 0;  // response bytes buffered (timed out, too large)
  std::string partial;        // the unterminated response, as received
};
std::string pipe_request_error_text(const PipeRequestError& error);

// A file descriptor, closed when dropped or replaced. Move-only.
class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(OwnedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept {
    reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~OwnedFd() { reset(); }

  int get() const { return fd_; }
  // Closes the held descriptor, if any, and holds `fd` instead.
  void reset(int fd = -1) noexcept;

 private:
  int fd_ = -1;
};

// An open channel and the bytes received beyond the last complete line.
// Move-only; a moved-from connection is closed.
class PipeConnection {
 public:
  const std::string& pending() const { return pending_; }
  const PeerCredentials& peer() const { return peer_; }

  // One exchange; see `ipc_pipe_request`.
  std::expected<std::string, PipeRequestError> request(std::string_view payload, Clock::Steady deadline,
                                                       std::stop_token stop);

 private:
  friend std::expected<PipeConnection, IoError> ipc_pipe_connect(std::string_view path,
                                                                 const PipeConnectOptions& options);
  PipeConnection() = default;

  OwnedFd socket_;
  OwnedFd wake_;  // signalled when an exchange's stop token fires
  std::string pending_;
  PeerCredentials peer_;
  const Clock* clock_ = nullptr;
  std::size_t max_response_bytes_ = kDefaultMaxResponseBytes;
  PipeTimeSlices slices_;
};

// Opens the socket at `path`, retrying every poll interval until the timeout
// while it is missing or nobody listens. With fail fast, any failure but a
// full backlog returns at once. A folder or peer that fails its check is
// refused at once.
std::expected<PipeConnection, IoError> ipc_pipe_connect(std::string_view path, const PipeConnectOptions& options);

// One exchange: writes `payload` and a line feed, then reads up to the next
// line feed. Bytes after it stay pending for the next exchange. When the
// daemon closes the stream first, the bytes received are the response if
// they are one complete JSON text (checked with `parse_json` within the
// connection's size limit and the default nesting limit); otherwise the
// exchange fails as unterminated, with those bytes. `payload` must not
// contain a line feed. After any failure, drop the connection.
inline std::expected<std::string, PipeRequestError> ipc_pipe_request(PipeConnection& connection,
                                                                     std::string_view payload, Clock::Steady deadline,
                                                                     std::stop_token stop = {}) {
  return connection.request(payload, deadline, std::move(stop));
}

// ---- Where the socket lives on this host -----------------------------------

// The per-user folder the daemon's socket is created in: the runtime folder
// of `rules` and "zor-driver-pipes".
std::string daemon_socket_folder(const home::PathRules& rules);

// The socket of a pipe name ("\\.\pipe\<name>"): <folder>/<name>. A name
// that is empty, "." or "..", or holds "/", "\" or NUL, is refused.
std::expected<std::string, IoError> daemon_socket_path(std::string_view pipe_name, std::string_view socket_folder);

}  // namespace zor::driver::core::daemon
