#include "src/shell/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/json.h"

namespace zor::app::shell {

namespace {

constexpr char kAck[] = "ok\n";
// How long the first waits for a connection's line.
constexpr int kReadTimeoutMs = 2000;

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

bool fill_address(sockaddr_un& address, const std::filesystem::path& path) {
  const std::string text = path.string();
  if (text.size() >= sizeof(address.sun_path)) return false;
  std::memset(&address, 0, sizeof(address));
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return true;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// One line (without its newline) read within `timeout_ms`; none on a
// timeout, an early end or a line over `limit`.
std::optional<std::string> read_line(int fd, std::size_t limit, int timeout_ms) {
  std::string line;
  char buffer[4096];
  while (true) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    const std::string_view got(buffer, static_cast<std::size_t>(n));
    const std::size_t newline = got.find('\n');
    line.append(got.substr(0, newline));
    if (line.size() > limit) return std::nullopt;
    if (newline != std::string_view::npos) return line;
  }
}

}  // namespace

std::optional<SecondStart> parse_second_start(std::string_view line) {
  if (line.size() > kSecondStartLineLimit) return std::nullopt;
  const Json value = Json::parse(line, nullptr, false);
  if (!value.is_object() || value.size() != 2) return std::nullopt;
  const auto args = value.find("args");
  const auto cwd = value.find("cwd");
  if (args == value.end() || cwd == value.end() || !args->is_array() || !cwd->is_string()) return std::nullopt;
  SecondStart start;
  for (const Json& arg : *args) {
    if (!arg.is_string()) return std::nullopt;
    start.args.push_back(arg.get<std::string>());
  }
  start.cwd = cwd->get<std::string>();
  return start;
}

std::string second_start_line(const SecondStart& start) {
  const Json value{{"args", start.args}, {"cwd", start.cwd}};
  return value.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::filesystem::path single_instance_folder(const char* xdg_runtime_dir, const std::filesystem::path& data_folder) {
  if (xdg_runtime_dir != nullptr && xdg_runtime_dir[0] == '/') return xdg_runtime_dir;
  return data_folder;
}

std::expected<std::variant<SingleInstance::First, SingleInstance::Handed>, std::string> SingleInstance::acquire(
    const std::filesystem::path& folder, const std::string& identifier, const SecondStart& start, Clock& clock,
    std::chrono::milliseconds patience) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected("couldn't make " + folder.string() + ": " + ec.message());
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return std::unexpected(errno_text(folder.c_str()));
  // Someone else's folder is not ours to trust; our own is for us alone.
  if (info.st_uid != ::getuid()) return std::unexpected(folder.string() + " belongs to someone else");
  if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
    return std::unexpected(errno_text(folder.c_str()));
  }
  const std::filesystem::path lock_path = folder / (identifier + ".lock");
  const std::filesystem::path socket_path = folder / (identifier + ".sock");
  sockaddr_un address{};
  if (!fill_address(address, socket_path)) return std::unexpected("the socket path is too long: " + socket_path.string());

  const int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return std::unexpected(errno_text(lock_path.c_str()));
  (void)::fchmod(lock_fd, 0600);
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
    std::unique_ptr<SingleInstance> self(new SingleInstance());
    self->lock_fd_ = lock_fd;
    self->socket_path_ = socket_path;
    // A socket left behind by a crashed instance: its lock is free, so it
    // is gone.
    (void)::unlink(socket_path.c_str());
    self->listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (self->listen_fd_ < 0) return std::unexpected(errno_text("socket"));
    const mode_t old = ::umask(0177);
    const int bound = ::bind(self->listen_fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    ::umask(old);
    if (bound != 0) return std::unexpected(errno_text(socket_path.c_str()));
    if (::listen(self->listen_fd_, 16) != 0) return std::unexpected(errno_text("listen"));
    return First{std::move(self)};
  }
  const int lock_errno = errno;
  ::close(lock_fd);
  if (lock_errno != EWOULDBLOCK) {
    errno = lock_errno;
    return std::unexpected(errno_text(lock_path.c_str()));
  }

  // Another instance holds the lock: hand it our arguments.
  const auto deadline = clock.now() + patience;
  const std::string line = second_start_line(start);
  while (true) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(errno_text("socket"));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
      const bool sent = write_all(fd, line);
      const auto ack = sent ? read_line(fd, 16, static_cast<int>(patience.count())) : std::nullopt;
      ::close(fd);
      if (ack && *ack + "\n" == kAck) return Handed{};
      return std::unexpected("the running instance did not take the arguments");
    }
    const int connect_errno = errno;
    ::close(fd);
    if ((connect_errno != ENOENT && connect_errno != ECONNREFUSED) || clock.now() >= deadline) {
      errno = connect_errno;
      return std::unexpected(errno_text("couldn't reach the running instance"));
    }
    // The first holds the lock but has not bound its socket yet.
    clock.sleep_for(std::chrono::milliseconds(20));
  }
}

SingleInstance::~SingleInstance() { close(); }

void SingleInstance::listen(std::function<void(SecondStart)> deliver) {
  if (thread_.joinable() || listen_fd_ < 0) return;
  if (::pipe2(wake_, O_CLOEXEC) != 0) return;
  thread_ = std::thread([this, deliver = std::move(deliver)]() mutable { serve(std::move(deliver)); });
}

void SingleInstance::serve(std::function<void(SecondStart)> deliver) {
  while (!closed_.load()) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (fds[1].revents & POLLIN) != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ucred peer{};
    socklen_t size = sizeof(peer);
    const bool same_user = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
    if (same_user) {
      if (const auto line = read_line(fd, kSecondStartLineLimit, kReadTimeoutMs)) {
        if (auto start = parse_second_start(*line)) {
          deliver(std::move(*start));
          (void)write_all(fd, kAck);
        }
      }
    }
    ::close(fd);
  }
}

void SingleInstance::close() {
  if (closed_.exchange(true)) return;
  if (wake_[1] >= 0) (void)::write(wake_[1], "x", 1);
  if (thread_.joinable()) thread_.join();
  for (int* fd : {&wake_[0], &wake_[1], &listen_fd_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  if (!socket_path_.empty()) (void)::unlink(socket_path_.c_str());
  if (lock_fd_ >= 0) {
    ::close(lock_fd_);
    lock_fd_ = -1;
  }
}

}  // namespace zor::app::shell
