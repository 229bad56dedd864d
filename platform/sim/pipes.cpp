#include "platform/sim/pipes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>

namespace zor::platform::sim {

namespace {

constexpr std::u16string_view kPipePrefix = u"\\\\.\\pipe\\";
constexpr std::size_t kMaxNameUnits = 256;
constexpr std::size_t kClientChunk = 4096;  // PIPE_BUF: fits once the pipe polls writable

std::u16string name_key(std::u16string_view name) {
  std::u16string key(name);
  for (auto& unit : key) {
    if (unit >= u'a' && unit <= u'z') unit = static_cast<char16_t>(unit - u'a' + u'A');
  }
  return key;
}

bool valid_name(std::u16string_view name) {
  if (name.size() <= kPipePrefix.size() || name.size() > kMaxNameUnits) return false;
  if (name_key(name.substr(0, kPipePrefix.size())) != name_key(kPipePrefix)) return false;
  return name.substr(kPipePrefix.size()).find(u'\0') == std::u16string_view::npos;
}

std::uint32_t code_of_errno(int error) {
  switch (error) {
    case EPIPE:
      return os_error::no_data;
    case EBADF:
      return os_error::invalid_handle;
    case ENOMEM:
      return os_error::not_enough_memory;
    default:
      return os_error::gen_failure;
  }
}

}  // namespace

struct SimNamedPipes::Pipe {
  std::u16string key;
  std::u16string name;
  bool inbound = true;  // the server reads
  std::mutex mutex;
  std::condition_variable_any changed;
  enum class Client { none, open, gone } client = Client::none;
  bool server_open = true;
  int client_fd = -1;  // until a client end takes it
  ~Pipe() {
    if (client_fd >= 0) ::close(client_fd);
  }
};

struct SimNamedPipes::End {
  std::shared_ptr<Pipe> pipe;
  bool server = true;
  bool reads = true;
  bool inheritable = false;
  int fd = -1;
  int wake = -1;
  std::atomic<bool> closed{false};
  ~End() {
    if (fd >= 0) ::close(fd);
    if (wake >= 0) ::close(wake);
  }
};

SimNamedPipes::SimNamedPipes(FaultPlan& faults, Errors* errors) : faults_(faults), errors_(errors) {}

SimNamedPipes::SimNamedPipes(Clock& clock)
    : own_faults_(std::make_unique<FaultPlan>(clock)), faults_(*own_faults_), errors_(nullptr) {}

SimNamedPipes::~SimNamedPipes() {
  faults_.shut_down();
  std::map<std::uint64_t, std::shared_ptr<End>> handles;
  {
    std::lock_guard lock(mutex_);
    handles.swap(handles_);
    names_.clear();
  }
  for (auto& [value, end] : handles) {
    end->closed = true;
    const std::uint64_t one = 1;
    (void)!::write(end->wake, &one, sizeof one);
  }
}

OsResult<void> SimNamedPipes::fail(std::uint32_t code) {
  if (errors_ != nullptr) errors_->set_last_error(code);
  return std::unexpected(OsError{code});
}

std::shared_ptr<SimNamedPipes::End> SimNamedPipes::find(PipeHandle handle) const {
  std::lock_guard lock(mutex_);
  auto found = handles_.find(handle.value);
  return found == handles_.end() ? nullptr : found->second;
}

OsResult<PipeHandle> SimNamedPipes::create_named_pipe(const NamedPipeCreation& creation) {
  {
    std::lock_guard lock(mutex_);
    creations_.push_back(creation);
  }
  const auto outcome = faults_.enter(Call::create_named_pipe, FaultTarget::path(creation.name));
  if (outcome.kind == FaultOutcome::Kind::fail) return std::unexpected(fail(outcome.code).error());
  if (outcome.kind == FaultOutcome::Kind::null_result) return PipeHandle{};
  if (!valid_name(creation.name)) return std::unexpected(fail(os_error::invalid_name).error());
  const std::uint32_t access = creation.open_mode & 3u;
  const std::uint32_t known_open = 3u | pipe_flags::first_pipe_instance | pipe_flags::overlapped;
  const std::uint32_t known_pipe = pipe_flags::reject_remote_clients;
  if ((access != pipe_flags::access_inbound && access != pipe_flags::access_outbound) ||
      (creation.open_mode & ~known_open) != 0 || (creation.pipe_mode & ~known_pipe) != 0 ||
      creation.max_instances != 1 || (creation.security && creation.security->length != 24)) {
    return std::unexpected(fail(os_error::invalid_parameter).error());
  }
  const std::u16string key = name_key(creation.name);
  int fds[2];
  {
    std::lock_guard lock(mutex_);
    if (names_.contains(key)) {
      return std::unexpected(
          fail((creation.open_mode & pipe_flags::first_pipe_instance) != 0 ? os_error::access_denied
                                                                           : os_error::pipe_busy)
              .error());
    }
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(fail(code_of_errno(errno)).error());
  }
  const bool inbound = access == pipe_flags::access_inbound;
  auto pipe = std::make_shared<Pipe>();
  pipe->key = key;
  pipe->name = creation.name;
  pipe->inbound = inbound;
  auto end = std::make_shared<End>();
  end->pipe = pipe;
  end->server = true;
  end->reads = inbound;
  end->fd = inbound ? fds[0] : fds[1];
  pipe->client_fd = inbound ? fds[1] : fds[0];
  ::fcntl(end->fd, F_SETFL, ::fcntl(end->fd, F_GETFL) | O_NONBLOCK);
  const std::uint32_t size = inbound ? creation.in_buffer_size : creation.out_buffer_size;
  if (size > 0) ::fcntl(end->fd, F_SETPIPE_SZ, static_cast<int>(std::min<std::uint32_t>(size, 1u << 20)));
  end->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  std::lock_guard lock(mutex_);
  if (names_.contains(key)) return std::unexpected(fail(os_error::access_denied).error());
  names_.emplace(key, pipe);
  const PipeHandle handle{next_++};
  handles_.emplace(handle.value, std::move(end));
  return handle;
}

OsResult<PipeHandle> SimNamedPipes::open_pipe_client(const PipeClientOpen& open) {
  {
    std::lock_guard lock(mutex_);
    opens_.push_back(open);
  }
  const auto outcome = faults_.enter(Call::open_pipe_client, FaultTarget::path(open.name));
  if (outcome.kind == FaultOutcome::Kind::fail) return std::unexpected(fail(outcome.code).error());
  if (outcome.kind == FaultOutcome::Kind::null_result) return PipeHandle{};
  if (open.creation_disposition != pipe_flags::open_existing) {
    return std::unexpected(fail(os_error::invalid_parameter).error());
  }
  std::shared_ptr<Pipe> pipe;
  {
    std::lock_guard lock(mutex_);
    auto found = names_.find(name_key(open.name));
    if (found == names_.end()) return std::unexpected(fail(os_error::file_not_found).error());
    pipe = found->second;
  }
  const std::uint32_t wanted = pipe->inbound ? pipe_flags::generic_write : pipe_flags::generic_read;
  if ((open.desired_access & (pipe_flags::generic_read | pipe_flags::generic_write)) != wanted) {
    return std::unexpected(fail(os_error::access_denied).error());
  }
  auto end = std::make_shared<End>();
  {
    std::lock_guard pipe_lock(pipe->mutex);
    if (pipe->client != Pipe::Client::none || pipe->client_fd < 0) {
      return std::unexpected(fail(os_error::pipe_busy).error());
    }
    pipe->client = Pipe::Client::open;
    end->fd = pipe->client_fd;
    pipe->client_fd = -1;
  }
  pipe->changed.notify_all();
  end->pipe = pipe;
  end->server = false;
  end->reads = !pipe->inbound;
  end->inheritable = open.security && open.security->inherit_handle;
  end->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  std::lock_guard lock(mutex_);
  const PipeHandle handle{next_++};
  handles_.emplace(handle.value, std::move(end));
  return handle;
}

OsResult<void> SimNamedPipes::connect_named_pipe(PipeHandle server) {
  auto end = find(server);
  const auto outcome = faults_.enter(Call::connect_named_pipe, end ? std::optional(FaultTarget::path(end->pipe->name))
                                                                    : std::nullopt);
  if (outcome.kind == FaultOutcome::Kind::fail) return fail(outcome.code);
  if (outcome.kind == FaultOutcome::Kind::null_result) return {};
  if (!end || !end->server) return fail(os_error::invalid_handle);
  std::lock_guard lock(end->pipe->mutex);
  switch (end->pipe->client) {
    case Pipe::Client::open:
      return fail(os_error::pipe_connected);
    case Pipe::Client::gone:
      return fail(os_error::no_data);
    case Pipe::Client::none:
      break;
  }
  return fail(os_error::io_pending);
}

OsResult<void> SimNamedPipes::await_connection(PipeHandle server, std::stop_token stop) {
  auto end = find(server);
  const auto outcome = faults_.enter(Call::await_pipe_connection,
                                     end ? std::optional(FaultTarget::path(end->pipe->name)) : std::nullopt);
  if (outcome.kind == FaultOutcome::Kind::fail) return fail(outcome.code);
  if (outcome.kind == FaultOutcome::Kind::null_result) return {};
  if (!end || !end->server) return fail(os_error::invalid_handle);
  std::unique_lock lock(end->pipe->mutex);
  end->pipe->changed.wait(lock, stop, [&] { return end->pipe->client != Pipe::Client::none || end->closed; });
  if (end->closed || end->pipe->client == Pipe::Client::none) return fail(os_error::operation_aborted);
  return {};
}

OsResult<std::size_t> SimNamedPipes::read_file(PipeHandle handle, std::span<std::byte> into) {
  auto end = find(handle);
  const auto outcome =
      faults_.enter(Call::read_pipe, end ? std::optional(FaultTarget::path(end->pipe->name)) : std::nullopt);
  if (outcome.kind == FaultOutcome::Kind::fail) return std::unexpected(fail(outcome.code).error());
  if (outcome.kind == FaultOutcome::Kind::null_result) return std::size_t{0};
  if (!end) return std::unexpected(fail(os_error::invalid_handle).error());
  if (!end->reads) return std::unexpected(fail(os_error::access_denied).error());
  if (into.empty()) return std::size_t{0};
  while (true) {
    pollfd fds[2] = {{end->fd, POLLIN, 0}, {end->wake, POLLIN, 0}};
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(fail(code_of_errno(errno)).error());
    }
    if (end->closed || (fds[1].revents & POLLIN) != 0) {
      return std::unexpected(fail(os_error::operation_aborted).error());
    }
    const ssize_t got = ::read(end->fd, into.data(), into.size());
    if (got > 0) return static_cast<std::size_t>(got);
    if (got == 0) return std::unexpected(fail(os_error::broken_pipe).error());
    if (errno == EINTR || errno == EAGAIN) continue;
    return std::unexpected(fail(code_of_errno(errno)).error());
  }
}

OsResult<std::size_t> SimNamedPipes::write_file(PipeHandle handle, std::span<const std::byte> bytes) {
  auto end = find(handle);
  const auto outcome =
      faults_.enter(Call::write_pipe, end ? std::optional(FaultTarget::path(end->pipe->name)) : std::nullopt);
  if (outcome.kind == FaultOutcome::Kind::fail) return std::unexpected(fail(outcome.code).error());
  if (outcome.kind == FaultOutcome::Kind::null_result) return std::size_t{0};
  if (!end) return std::unexpected(fail(os_error::invalid_handle).error());
  if (end->reads) return std::unexpected(fail(os_error::access_denied).error());
  // A reader that is gone is an error, not a signal: SIGPIPE is blocked on
  // this thread for the write and a pending one consumed.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  sigset_t previous;
  ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
  std::size_t done = 0;
  std::uint32_t code = 0;
  while (done < bytes.size()) {
    pollfd fds[2] = {{end->fd, POLLOUT, 0}, {end->wake, POLLIN, 0}};
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      code = code_of_errno(errno);
      break;
    }
    if (end->closed || (fds[1].revents & POLLIN) != 0) {
      code = os_error::operation_aborted;
      break;
    }
    const std::size_t chunk = end->server ? bytes.size() - done : std::min(bytes.size() - done, kClientChunk);
    const ssize_t sent = ::write(end->fd, bytes.data() + done, chunk);
    if (sent < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      code = code_of_errno(errno);
      if (errno == EPIPE && sigismember(&previous, SIGPIPE) != 1) {
        const timespec zero{0, 0};
        while (::sigtimedwait(&pipe_signal, nullptr, &zero) == SIGPIPE) {
        }
      }
      break;
    }
    done += static_cast<std::size_t>(sent);
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (code != 0) return std::unexpected(fail(code).error());
  return done;
}

OsResult<void> SimNamedPipes::close_handle(PipeHandle handle) {
  auto end = find(handle);
  const auto outcome = faults_.enter(Call::close_pipe, end ? std::optional(FaultTarget::path(end->pipe->name))
                                                            : std::nullopt);
  if (outcome.kind == FaultOutcome::Kind::fail) return fail(outcome.code);
  std::shared_ptr<End> taken;
  {
    std::lock_guard lock(mutex_);
    auto found = handles_.find(handle.value);
    if (found == handles_.end()) return fail(os_error::invalid_handle);
    taken = std::move(found->second);
    handles_.erase(found);
    if (taken->server) {
      auto name = names_.find(taken->pipe->key);
      if (name != names_.end() && name->second == taken->pipe) names_.erase(name);
    }
  }
  taken->closed = true;
  const std::uint64_t one = 1;
  (void)!::write(taken->wake, &one, sizeof one);
  {
    std::lock_guard pipe_lock(taken->pipe->mutex);
    if (taken->server) {
      taken->pipe->server_open = false;
    } else {
      taken->pipe->client = Pipe::Client::gone;
    }
  }
  taken->pipe->changed.notify_all();
  // The descriptor closes when the last call still inside on it leaves.
  return {};
}

OsResult<InheritedHandle> SimNamedPipes::inheritable_handle(PipeHandle handle) {
  auto end = find(handle);
  if (!end || end->server || !end->inheritable) return std::unexpected(fail(os_error::invalid_handle).error());
  return InheritedHandle{end->fd};
}

std::vector<NamedPipeCreation> SimNamedPipes::creations() const {
  std::lock_guard lock(mutex_);
  return creations_;
}

std::vector<PipeClientOpen> SimNamedPipes::client_opens() const {
  std::lock_guard lock(mutex_);
  return opens_;
}

bool SimNamedPipes::registered(std::u16string_view name) const {
  std::lock_guard lock(mutex_);
  return names_.contains(name_key(name));
}

std::size_t SimNamedPipes::open_handles() const {
  std::lock_guard lock(mutex_);
  return handles_.size();
}

}  // namespace zor::platform::sim
