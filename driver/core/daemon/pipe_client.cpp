#include "driver/core/daemon/pipe_client.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "common/json.h"
#include "lib/unicode/unicode.h"

namespace zor::driver::core::daemon {
namespace {

using Nanos = std::chrono::nanoseconds;

constexpr std::size_t kReadChunk = 65536;

IoError os_error(IoErrorKind kind, int code) { return {kind, std::strerror(code), code}; }

IoErrorKind kind_of(int code) {
  switch (code) {
    case ENOENT: return IoErrorKind::not_found;
    case EACCES:
    case EPERM: return IoErrorKind::permission_denied;
    case ECONNREFUSED: return IoErrorKind::connection_refused;
    case EAGAIN: return IoErrorKind::would_block;
    case ETIMEDOUT: return IoErrorKind::timed_out;
    case EPIPE: return IoErrorKind::broken_pipe;
    case EINTR: return IoErrorKind::interrupted;
    default: return IoErrorKind::other;
  }
}

IoError errno_error(int code) { return os_error(kind_of(code), code); }

Nanos time_left(const Clock& clock, Clock::Steady deadline) {
  const Clock::Steady now = clock.now();
  return deadline > now ? Nanos(deadline - now) : Nanos::zero();
}

// The socket's folder must be a real directory of this user that nobody
// else can enter.
std::expected<void, IoError> check_socket_folder(const std::string& folder) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) {
    const int code = errno;
    return std::unexpected(errno_error(code));
  }
  if (!S_ISDIR(info.st_mode)) {
    return std::unexpected(IoError{IoErrorKind::permission_denied,
                                   "daemon socket folder " + folder + " is not a directory", std::nullopt});
  }
  if (info.st_uid != ::geteuid()) {
    return std::unexpected(IoError{IoErrorKind::permission_denied,
                                   "daemon socket folder " + folder + " belongs to another user", std::nullopt});
  }
  if ((info.st_mode & 077) != 0) {
    return std::unexpected(IoError{IoErrorKind::permission_denied,
                                   "daemon socket folder " + folder + " is open to other users", std::nullopt});
  }
  return {};
}

std::string parent_folder(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) {
    return ".";
  }
  return slash == 0 ? std::string("/") : std::string(path.substr(0, slash));
}

// One connection attempt. Failures that retrying cannot mend come back with
// `final` set.
struct Attempt {
  std::optional<IoError> error;
  bool final = false;
};

Attempt try_connect(const std::string& path, const PeerCheck& check, OwnedFd& out_socket, PeerCredentials& out_peer) {
  if (auto folder = check_socket_folder(parent_folder(path)); !folder) {
    const bool retry = folder.error().kind == IoErrorKind::not_found;
    return {folder.error(), !retry};
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    return {IoError{IoErrorKind::invalid_input, "daemon socket path is too long", std::nullopt}, true};
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  OwnedFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (socket.get() < 0) {
    return {errno_error(errno), true};
  }
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int code = errno;
    return {errno_error(code), false};
  }
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(socket.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
    return {errno_error(errno), true};
  }
  const PeerCredentials peer{credentials.pid, credentials.uid, credentials.gid};
  if (!check(peer)) {
    return {IoError{IoErrorKind::permission_denied,
                    "daemon socket is served by a process of another user (uid " + std::to_string(peer.uid) + ")",
                    std::nullopt},
            true};
  }
  out_socket = std::move(socket);
  out_peer = peer;
  return {};
}

// Sleeps up to `duration`; false when the stop token fired.
// A pause until `until` on `clock` (so a test's clock decides when it ends);
// false when the stop token ended it.
bool pause_until(const Clock& clock, Clock::Steady until, const std::stop_token& stop) {
  std::mutex mutex;
  std::condition_variable_any never;
  std::unique_lock lock(mutex);
  clock.wait_until(lock, never, until, stop, [] { return false; });
  return !stop.stop_requested();
}

enum class WaitOutcome { ready, slice_over, stopped, failed };

// Waits until `socket` is ready for `events` or the wake descriptor fires,
// for at most `slice`.
WaitOutcome wait_ready(int socket, int wake, short events, Nanos slice, int& error) {
  std::array<pollfd, 2> fds{{{socket, events, 0}, {wake, POLLIN, 0}}};
  const timespec timeout{static_cast<time_t>(slice.count() / 1'000'000'000),
                         static_cast<long>(slice.count() % 1'000'000'000)};
  const int ready = ::ppoll(fds.data(), fds.size(), &timeout, nullptr);
  if (ready < 0) {
    error = errno;
    return error == EINTR ? WaitOutcome::slice_over : WaitOutcome::failed;
  }
  if (fds[1].revents != 0) {
    return WaitOutcome::stopped;
  }
  return ready == 0 ? WaitOutcome::slice_over : WaitOutcome::ready;
}

std::string drain_message(std::size_t written, std::size_t total) {
  return "daemon did not drain the socket in time (wrote " + std::to_string(written) + "/" + std::to_string(total) +
         " bytes)";
}

PipeRequestError write_failed(IoError error) { return {PipeRequestErrorKind::write_failed, std::move(error), 0, {}}; }
PipeRequestError read_failed(IoError error) { return {PipeRequestErrorKind::read_failed, std::move(error), 0, {}}; }
PipeRequestError cancelled() {
  return {PipeRequestErrorKind::cancelled, IoError{IoErrorKind::cancelled, "daemon request cancelled", std::nullopt},
          0, {}};
}
IoError invalid_utf8() { return {IoErrorKind::invalid_data, "stream did not contain valid UTF-8", std::nullopt}; }

// Whether `text` is one whole JSON text (white space around it allowed),
// parsed within the connection's size bound and the default nesting bound.
bool is_complete_json_text(std::string_view text, std::size_t max_bytes) {
  return parse_json(text, JsonLimits{.max_bytes = max_bytes}).has_value();
}

}  // namespace

std::string_view io_error_kind_name(IoErrorKind kind) {
  switch (kind) {
    case IoErrorKind::other: return "other";
    case IoErrorKind::not_found: return "not found";
    case IoErrorKind::permission_denied: return "permission denied";
    case IoErrorKind::connection_refused: return "connection refused";
    case IoErrorKind::would_block: return "would block";
    case IoErrorKind::timed_out: return "timed out";
    case IoErrorKind::write_zero: return "write zero";
    case IoErrorKind::broken_pipe: return "broken pipe";
    case IoErrorKind::unexpected_eof: return "unexpected end of file";
    case IoErrorKind::interrupted: return "interrupted";
    case IoErrorKind::invalid_data: return "invalid data";
    case IoErrorKind::invalid_input: return "invalid input";
    case IoErrorKind::cancelled: return "cancelled";
  }
  return "other";
}

std::string io_error_text(const IoError& error) {
  if (!error.os_code) {
    return error.message;
  }
  return error.message + " (os error " + std::to_string(*error.os_code) + ")";
}

bool same_user_peer(const PeerCredentials& peer) { return peer.uid == ::geteuid(); }

std::string pipe_request_error_text(const PipeRequestError& error) {
  switch (error.kind) {
    case PipeRequestErrorKind::write_failed:
      return "failed to write the daemon request: " + (error.io ? io_error_text(*error.io) : std::string());
    case PipeRequestErrorKind::read_failed:
      return "failed to read the daemon response: " + (error.io ? io_error_text(*error.io) : std::string());
    case PipeRequestErrorKind::timed_out:
      return "daemon response timed out after " + std::to_string(error.received) + " bytes";
    case PipeRequestErrorKind::closed: return "daemon closed the connection without a response";
    case PipeRequestErrorKind::unterminated:
      return "daemon closed the connection before the end of its response line (" +
             std::to_string(error.partial.size()) + " bytes)";
    case PipeRequestErrorKind::too_large:
      return "daemon response exceeds the size limit (" + std::to_string(error.received) + " bytes)";
    case PipeRequestErrorKind::cancelled: return "daemon request cancelled";
  }
  return "daemon request failed";
}

// ---- Connection ------------------------------------------------------------

void OwnedFd::reset(int fd) noexcept {
  if (fd_ >= 0) {
    ::close(fd_);
  }
  fd_ = fd;
}

std::expected<PipeConnection, IoError> ipc_pipe_connect(std::string_view path, const PipeConnectOptions& options) {
  const Clock& clock = options.clock != nullptr ? *options.clock : system_clock();
  const PeerCheck check = options.peer_check ? options.peer_check : PeerCheck(same_user_peer);
  const std::string socket_path(path);
  if (socket_path.find('\0') != std::string::npos) {
    return std::unexpected(IoError{IoErrorKind::invalid_input, "daemon socket path holds a NUL", std::nullopt});
  }
  const Clock::Steady deadline = clock.now() + options.timeout;
  for (;;) {
    if (options.stop.stop_requested()) {
      return std::unexpected(IoError{IoErrorKind::cancelled, "daemon connection cancelled", std::nullopt});
    }
    PipeConnection connection;
    Attempt attempt = try_connect(socket_path, check, connection.socket_, connection.peer_);
    if (!attempt.error) {
      connection.wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
      if (connection.wake_.get() < 0) {
        return std::unexpected(errno_error(errno));
      }
      connection.clock_ = &clock;
      connection.max_response_bytes_ = options.max_response_bytes;
      connection.slices_ = options.slices;
      return connection;
    }
    IoError error = std::move(*attempt.error);
    if (attempt.final || (options.fail_fast && error.kind != IoErrorKind::would_block)) {
      return std::unexpected(std::move(error));
    }
    const Nanos left = time_left(clock, deadline);
    if (left == Nanos::zero()) {
      return std::unexpected(std::move(error));
    }
    // `left` was read just now: the pause starts where it was measured.
    if (!pause_until(clock, deadline - left + std::min(options.poll_interval, left), options.stop)) {
      return std::unexpected(IoError{IoErrorKind::cancelled, "daemon connection cancelled", std::nullopt});
    }
  }
}

// ---- One exchange ----------------------------------------------------------

std::expected<std::string, PipeRequestError> PipeConnection::request(std::string_view payload, Clock::Steady deadline,
                                                                     std::stop_token stop) {
  const int socket = socket_.get();
  const int wake = wake_.get();
  if (socket < 0) {
    return std::unexpected(write_failed({IoErrorKind::broken_pipe, "daemon connection is closed", std::nullopt}));
  }
  if (payload.find('\n') != std::string_view::npos) {
    return std::unexpected(
        write_failed({IoErrorKind::invalid_input, "daemon request must be a single line", std::nullopt}));
  }
  if (stop.stop_requested()) {
    return std::unexpected(cancelled());
  }
  // A stop signalled for an earlier exchange must not end this one.
  std::uint64_t drained = 0;
  while (::read(wake, &drained, sizeof drained) > 0) {
  }
  std::stop_callback on_stop(stop, [wake] {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto ignored = ::write(wake, &one, sizeof one);
  });
  const Clock& clock = *clock_;

  // Write phase: the payload and its line feed, without copying the payload.
  static constexpr char kNewline = '\n';
  const std::size_t total = payload.size() + 1;
  std::size_t written = 0;
  while (written < total) {
    const Nanos left = time_left(clock, deadline);
    if (left == Nanos::zero()) {
      return std::unexpected(write_failed({IoErrorKind::timed_out, drain_message(written, total), std::nullopt}));
    }
    int error = 0;
    switch (wait_ready(socket, wake, POLLOUT, std::min(left, slices_.write), error)) {
      case WaitOutcome::stopped: return std::unexpected(cancelled());
      case WaitOutcome::slice_over: continue;
      case WaitOutcome::failed: return std::unexpected(write_failed(errno_error(error)));
      case WaitOutcome::ready: break;
    }
    std::array<iovec, 2> parts{};
    std::size_t count = 0;
    if (written < payload.size()) {
      parts[count++] = {const_cast<char*>(payload.data() + written), payload.size() - written};
    }
    parts[count++] = {const_cast<char*>(&kNewline), 1};
    msghdr message{};
    message.msg_iov = parts.data();
    message.msg_iovlen = count;
    const ssize_t sent = ::sendmsg(socket, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      written += static_cast<std::size_t>(sent);
      continue;
    }
    if (sent == 0) {
      return std::unexpected(
          write_failed({IoErrorKind::write_zero, "daemon closed the connection mid-request", std::nullopt}));
    }
    const int code = errno;
    if (code == EAGAIN || code == EINTR) {
      continue;
    }
    if (code == EPIPE || code == ECONNRESET) {
      return std::unexpected(write_failed(os_error(IoErrorKind::broken_pipe, code)));
    }
    return std::unexpected(write_failed(errno_error(code)));
  }

  // Read phase.
  std::vector<char> buffer(kReadChunk);
  std::size_t scan_from = 0;
  for (;;) {
    const std::size_t newline = pending_.find('\n', scan_from);
    if (newline != std::string::npos) {
      if (newline > max_response_bytes_) {
        return std::unexpected(PipeRequestError{PipeRequestErrorKind::too_large, std::nullopt, newline, {}});
      }
      std::string response = pending_.substr(0, newline);
      pending_.erase(0, newline + 1);
      if (!unicode::is_valid_utf8(response)) {
        return std::unexpected(read_failed(invalid_utf8()));
      }
      return response;
    }
    scan_from = pending_.size();
    if (pending_.size() > max_response_bytes_) {
      return std::unexpected(PipeRequestError{PipeRequestErrorKind::too_large, std::nullopt, pending_.size(), {}});
    }
    const Nanos left = time_left(clock, deadline);
    if (left == Nanos::zero()) {
      return std::unexpected(PipeRequestError{PipeRequestErrorKind::timed_out, std::nullopt, pending_.size(), {}});
    }
    int error = 0;
    switch (wait_ready(socket, wake, POLLIN, std::min(left, slices_.read), error)) {
      case WaitOutcome::stopped: return std::unexpected(cancelled());
      case WaitOutcome::slice_over: continue;
      case WaitOutcome::failed: return std::unexpected(read_failed(errno_error(error)));
      case WaitOutcome::ready: break;
    }
    const ssize_t got = ::recv(socket, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (got > 0) {
      pending_.append(buffer.data(), static_cast<std::size_t>(got));
      continue;
    }
    const int code = got < 0 ? errno : 0;
    if (got < 0 && (code == EAGAIN || code == EINTR)) {
      continue;
    }
    if (got < 0 && code != ECONNRESET && code != EPIPE) {
      return std::unexpected(read_failed(errno_error(code)));
    }
    // End of stream.
    if (pending_.empty()) {
      return std::unexpected(PipeRequestError{PipeRequestErrorKind::closed, std::nullopt, 0, {}});
    }
    std::string partial = std::move(pending_);
    pending_.clear();
    if (!unicode::is_valid_utf8(partial)) {
      return std::unexpected(read_failed(invalid_utf8()));
    }
    // A daemon may write its answer and close without the line feed: a
    // complete JSON text is the response. Anything else was cut off.
    if (is_complete_json_text(partial, max_response_bytes_)) {
      return partial;
    }
    const std::uint64_t received = partial.size();
    return std::unexpected(
        PipeRequestError{PipeRequestErrorKind::unterminated, std::nullopt, received, std::move(partial)});
  }
}

// ---- Socket location ---------------------------------------------------------

std::string daemon_socket_folder(const home::PathRules& rules) {
  return home::join_path(rules.temp_folder, "zor-driver-pipes", home::PathStyle::posix);
}

std::expected<std::string, IoError> daemon_socket_path(std::string_view pipe_name, std::string_view socket_folder) {
  std::string_view name = pipe_name;
  if (name.starts_with(home::kPipeNamePrefix)) {
    name.remove_prefix(home::kPipeNamePrefix.size());
  }
  if (name.empty() || name == "." || name == ".." || name.find_first_of(std::string_view("/\\\0", 3)) !=
                                                          std::string_view::npos) {
    return std::unexpected(IoError{IoErrorKind::invalid_input, "daemon pipe name is not a plain name", std::nullopt});
  }
  return home::join_path(socket_folder, name, home::PathStyle::posix);
}

}  // namespace zor::driver::core::daemon
