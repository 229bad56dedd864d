#include "platform/child_processes.h"

#include "platform/command_line.h"
#include "platform/sim/world.h"
#include "platform/text.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <variant>

extern char** environ;

namespace zor::platform {

ChildError child_error_from_errno(int error) {
  return ChildError{static_cast<std::uint32_t>(error),
                    std::string(std::strerror(error)) + " (error " + std::to_string(error) + ")"};
}

namespace {

constexpr std::uint32_t kStillActiveCode = 259;
constexpr std::uint32_t kSignalCodeBase = 0xC0000000u;

int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// A child and what the driver knows of it. Shared by its process and thread
// handles and the jobs it belongs to; the last of them to go hands a child
// still running to a reaper.
struct ChildState {
  pid_t pid = -1;
  int pidfd = -1;
  std::mutex mutex;
  int gate = -1;  // write end of the suspension gate, while closed
  int exec_report = -1;  // read end of the pipe a failed exec reports through
  bool reaped = false;
  int status = 0;
  std::optional<std::uint32_t> forced_code;

  ~ChildState() {
    if (gate >= 0) ::close(gate);
    if (exec_report >= 0) ::close(exec_report);
    if (!reaped && pid > 0) {
      // Nobody follows it any more: reap it when it ends.
      std::thread([pid = pid, pidfd = pidfd] {
        pollfd pfd{pidfd, POLLIN, 0};
        while (::poll(&pfd, 1, -1) < 0 && errno == EINTR) {
        }
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        ::close(pidfd);
      }).detach();
      return;
    }
    if (pidfd >= 0) ::close(pidfd);
  }

  // True when the child has ended (reaping it); under `mutex`.
  bool ended_locked(int timeout_ms) {
    if (reaped) return true;
    pollfd pfd{pidfd, POLLIN, 0};
    int ready;
    while ((ready = ::poll(&pfd, 1, timeout_ms)) < 0 && errno == EINTR) {
    }
    if (ready <= 0) return false;
    int st = 0;
    pid_t got;
    while ((got = ::waitpid(pid, &st, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (got != pid) return false;
    reaped = true;
    status = st;
    return true;
  }

  std::uint32_t code_locked() const {
    if (forced_code && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return *forced_code;
    if (WIFEXITED(status)) return static_cast<std::uint32_t>(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return kSignalCodeBase | static_cast<std::uint32_t>(WTERMSIG(status));
    return kSignalCodeBase;
  }

  // Kills the child's group unless it has ended; false when it had.
  bool kill_locked(std::uint32_t code) {
    if (ended_locked(0)) return false;
    if (!forced_code) forced_code = code;
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    return true;
  }
};

struct ProcessObject {
  std::shared_ptr<ChildState> child;
};
struct ThreadObject {
  std::shared_ptr<ChildState> child;
};
struct JobObject {
  std::vector<std::shared_ptr<ChildState>> members;
  std::optional<JobExtendedLimits> limits;
};
struct PipeObject {
  int fd = -1;
};
using Object = std::variant<ProcessObject, ThreadObject, JobObject, PipeObject>;

// The argument list a C runtime program reads from a command line
// (platform/command_line.h): the program's name, then its arguments.
std::vector<std::string> split_command_line(std::string_view line) {
  std::string first;
  const std::size_t rest = command_line_program(line, &first);
  std::vector<std::string> args{std::move(first)};
  for (auto& argument : command_line_arguments(line.substr(rest))) args.push_back(std::move(argument));
  return args;
}

// The variables of an environment block, UTF-8.
std::vector<std::string> environment_entries(std::u16string_view block) {
  std::vector<std::string> entries;
  std::size_t start = 0;
  while (start < block.size()) {
    const auto end = block.find(u'\0', start);
    if (end == std::u16string_view::npos || end == start) break;
    entries.push_back(utf16_to_utf8(block.substr(start, end - start)));
    start = end + 1;
  }
  return entries;
}

// The desktop code of an errno from a failed start.
std::uint32_t desktop_code_of_errno(int error) {
  switch (error) {
    case ENOENT:
      return 2;
    case EACCES:
    case EPERM:
      return 5;
    case ENOEXEC:
      return 193;
    case ENOMEM:
      return 8;
    default:
      return 31;
  }
}

// Forks on one thread that lives as long as the backend, so the children's
// parent-death signal (which follows the forking thread) fires only when the
// backend, or the whole process, goes.
class Spawner {
 public:
  Spawner() : thread_([this] { run(); }) {}
  ~Spawner() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  template <class F>
  auto run_on(F f) -> decltype(f()) {
    std::packaged_task<decltype(f())()> task(std::move(f));
    auto result = task.get_future();
    {
      std::lock_guard lock(mutex_);
      queue_.emplace_back([&task] { task(); });
    }
    changed_.notify_all();
    return result.get();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    while (true) {
      changed_.wait(lock, [this] { return done_ || !queue_.empty(); });
      if (queue_.empty()) return;
      auto job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> queue_;
  bool done_ = false;
  std::thread thread_;
};

// The program's path: a name with a "/" as is, else the first executable
// regular file of that name along `search` (absolute entries only).
ChildResult<std::string> resolve_program(const std::string& name, const std::string& search) {
  if (name.empty()) return std::unexpected(child_error_from_errno(ENOENT));
  auto usable = [](const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
  };
  if (name.find('/') != std::string::npos) {
    struct stat st{};
    if (::stat(name.c_str(), &st) != 0) return std::unexpected(child_error_from_errno(errno));
    if (!S_ISREG(st.st_mode) || ::access(name.c_str(), X_OK) != 0) return std::unexpected(child_error_from_errno(EACCES));
    return name;
  }
  std::size_t start = 0;
  while (start <= search.size()) {
    std::size_t end = search.find(':', start);
    if (end == std::string::npos) end = search.size();
    std::string folder = search.substr(start, end - start);
    if (!folder.empty() && folder.front() == '/') {
      std::string candidate = folder + (folder.back() == '/' ? "" : "/") + name;
      if (usable(candidate)) return candidate;
    }
    start = end + 1;
  }
  return std::unexpected(child_error_from_errno(ENOENT));
}

class HostChildProcesses final : public ChildProcesses {
 public:
  explicit HostChildProcesses(ChildFaults faults) : faults_(std::move(faults)) {}
  ~HostChildProcesses() override {
    std::map<std::uint64_t, Object> objects;
    {
      std::lock_guard lock(mutex_);
      objects.swap(objects_);
    }
    for (auto& [value, object] : objects) release(object);
  }

  ChildResult<CreatedChild> create(const ChildCreation& creation) override {
    if (auto fault = fail(ChildStep::create)) return std::unexpected(*fault);
    const char* path_variable = std::getenv("PATH");
    const std::string search = faults_.search_path ? *faults_.search_path : (path_variable ? path_variable : "");
    auto program = resolve_program(creation.executable, search);
    if (!program) return std::unexpected(program.error());

    // Pipes: [driver end, child end]; the child's ends become 0, 1, 2, 3.
    std::vector<int> to_close;
    auto cleanup = [&] {
      for (int fd : to_close) ::close(fd);
    };
    auto make_pipe = [&](bool child_reads, int& driver_end, int& child_end) -> bool {
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC) != 0) return false;
      driver_end = child_reads ? fds[1] : fds[0];
      child_end = child_reads ? fds[0] : fds[1];
      to_close.push_back(fds[0]);
      to_close.push_back(fds[1]);
      return true;
    };
    int child_fd[5] = {-1, -1, -1, -1, -1};
    int driver_fd[5] = {-1, -1, -1, -1, -1};
    int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd < 0) return std::unexpected(child_error_from_errno(errno));
    to_close.push_back(null_fd);
    bool ok = true;
    if (creation.standard_input == ChildInput::pipe) ok = ok && make_pipe(true, driver_fd[0], child_fd[0]);
    if (creation.standard_output == ChildOutput::pipe) ok = ok && make_pipe(false, driver_fd[1], child_fd[1]);
    if (creation.standard_error == ChildOutput::pipe) ok = ok && make_pipe(false, driver_fd[2], child_fd[2]);
    if (creation.extra_input_pipe) ok = ok && make_pipe(true, driver_fd[3], child_fd[3]);
    if (creation.extra_output_pipe) ok = ok && make_pipe(false, driver_fd[4], child_fd[4]);
    int gate[2] = {-1, -1};
    ok = ok && ::pipe2(gate, O_CLOEXEC) == 0;
    if (gate[0] >= 0) {
      to_close.push_back(gate[0]);
    }
    if (!ok) {
      const int error = errno;
      if (gate[1] >= 0) ::close(gate[1]);
      cleanup();
      return std::unexpected(child_error_from_errno(error));
    }
    const std::optional<InheritedHandle>* given[3] = {&creation.standard_input_handle,
                                                      &creation.standard_output_handle,
                                                      &creation.standard_error_handle};
    for (int i = 0; i < 3; ++i) {
      if (!given[i]->has_value()) continue;
      if (child_fd[i] >= 0 || (*given[i])->descriptor < 0) {
        if (gate[1] >= 0) ::close(gate[1]);
        cleanup();
        return std::unexpected(child_error_from_errno(EINVAL));
      }
      child_fd[i] = (*given[i])->descriptor;
    }
    for (int i = 0; i < 3; ++i) {
      if (child_fd[i] < 0) child_fd[i] = null_fd;
    }

    // Everything the child touches is made before the fork.
    std::vector<std::string> argv_text;
    argv_text.push_back(creation.executable);
    argv_text.insert(argv_text.end(), creation.arguments.begin(), creation.arguments.end());
    std::vector<char*> argv;
    for (auto& text : argv_text) argv.push_back(text.data());
    argv.push_back(nullptr);
    const std::string& image = *program;
    const pid_t parent = ::getpid();
    // The driver's environment with the creation's variables set over it.
    std::vector<std::string> env_text;
    std::vector<char*> envp;
    if (!creation.environment.empty()) {
      for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::string_view name = text.substr(0, text.find('='));
        const bool replaced = std::any_of(creation.environment.begin(), creation.environment.end(),
                                          [&](const auto& variable) { return variable.first == name; });
        if (!replaced) env_text.emplace_back(text);
      }
      for (std::size_t i = 0; i < creation.environment.size(); ++i) {
        const auto& [name, value] = creation.environment[i];
        // A name given again later is that one's.
        const bool later = std::any_of(creation.environment.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                       creation.environment.end(),
                                       [&](const auto& variable) { return variable.first == name; });
        if (name.empty() || name.find('=') != std::string::npos || name.find('\0') != std::string::npos ||
            value.find('\0') != std::string::npos) {
          if (gate[1] >= 0) ::close(gate[1]);
          cleanup();
          return std::unexpected(child_error_from_errno(EINVAL));
        }
        if (!later) env_text.push_back(name + "=" + value);
      }
      for (auto& text : env_text) envp.push_back(text.data());
      envp.push_back(nullptr);
    }
    char** const env = creation.environment.empty() ? environ : envp.data();

    struct Forked {
      pid_t pid;
      int error;
    };
    const Forked forked = spawner_.run_on([&]() -> Forked {
      const pid_t pid = ::fork();
      if (pid == 0) {
        // The child: async-signal-safe calls only. Its descriptors 0 to 4
        // are the creation's; the gate waits on 5 until the program runs.
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        int high[6];
        for (int i = 0; i < 5; ++i) high[i] = child_fd[i] >= 0 ? ::fcntl(child_fd[i], F_DUPFD_CLOEXEC, 64) : -1;
        high[5] = ::fcntl(gate[0], F_DUPFD_CLOEXEC, 64);
        for (int i = 0; i < 5; ++i) {
          if (high[i] >= 0) ::dup2(high[i], i);
        }
        ::dup2(high[5], 5);
        ::syscall(SYS_close_range, 6u, ~0u, 0u);
        if (high[3] < 0) ::close(3);
        if (high[4] < 0) ::close(4);
        char go = 0;
        ssize_t got;
        while ((got = ::read(5, &go, 1)) < 0 && errno == EINTR) {
        }
        if (got != 1) ::_exit(127);
        ::close(5);
        ::execve(image.c_str(), argv.data(), env);
        ::_exit(127);
      }
      return Forked{pid, pid < 0 ? errno : 0};
    });
    if (forked.pid < 0) {
      ::close(gate[1]);
      cleanup();
      return std::unexpected(child_error_from_errno(forked.error));
    }
    ::setpgid(forked.pid, forked.pid);

    auto state = std::make_shared<ChildState>();
    state->pid = forked.pid;
    state->pidfd = open_pidfd(forked.pid);
    state->gate = gate[1];
    // Keep the driver's ends; close the rest.
    std::vector<int> keep;
    for (int fd : driver_fd) {
      if (fd >= 0) keep.push_back(fd);
    }
    for (int fd : to_close) {
      if (std::find(keep.begin(), keep.end(), fd) == keep.end()) ::close(fd);
    }
    if (!creation.suspended) open_gate(*state);

    CreatedChild created;
    created.pid = static_cast<std::uint32_t>(forked.pid);
    created.process = add(ProcessObject{state});
    created.thread = add(ThreadObject{state});
    if (driver_fd[0] >= 0) created.standard_input = add(PipeObject{driver_fd[0]});
    if (driver_fd[1] >= 0) created.standard_output = add(PipeObject{driver_fd[1]});
    if (driver_fd[2] >= 0) created.standard_error = add(PipeObject{driver_fd[2]});
    if (driver_fd[3] >= 0) created.extra_input = add(PipeObject{driver_fd[3]});
    if (driver_fd[4] >= 0) created.extra_output = add(PipeObject{driver_fd[4]});
    return created;
  }

  ChildResult<ChildHandle> create_kill_on_close_job() override {
    if (auto fault = fail(ChildStep::create_job)) return std::unexpected(*fault);
    return add(JobObject{});
  }

  ChildResult<void> assign_to_job(ChildHandle job, ChildHandle process) override {
    if (auto fault = fail(ChildStep::assign)) return std::unexpected(*fault);
    std::lock_guard lock(mutex_);
    auto j = objects_.find(job.value);
    auto p = objects_.find(process.value);
    if (j == objects_.end() || p == objects_.end() || !std::holds_alternative<JobObject>(j->second) ||
        !std::holds_alternative<ProcessObject>(p->second)) {
      return std::unexpected(child_error_from_errno(EBADF));
    }
    auto& job_object = std::get<JobObject>(j->second);
    const auto& child = std::get<ProcessObject>(p->second).child;
    if (job_object.limits) apply_limits(*job_object.limits, child->pid);
    job_object.members.push_back(child);
    return {};
  }

  ChildResult<std::optional<std::uint32_t>> first_thread_of(std::uint32_t pid) override {
    if (auto fault = fail(ChildStep::thread_snapshot)) return std::unexpected(*fault);
    if (faults_.hide_threads) return std::optional<std::uint32_t>{};
    std::lock_guard lock(mutex_);
    for (auto& [value, object] : objects_) {
      if (auto* p = std::get_if<ProcessObject>(&object); p != nullptr && p->child->pid == static_cast<pid_t>(pid)) {
        std::lock_guard child_lock(p->child->mutex);
        if (!p->child->reaped) return std::optional<std::uint32_t>{pid};
      }
    }
    return std::optional<std::uint32_t>{};
  }

  ChildResult<ChildHandle> open_thread(std::uint32_t thread_id) override {
    if (auto fault = fail(ChildStep::open_thread)) return std::unexpected(*fault);
    std::shared_ptr<ChildState> found;
    {
      std::lock_guard lock(mutex_);
      for (auto& [value, object] : objects_) {
        if (auto* p = std::get_if<ProcessObject>(&object); p != nullptr && p->child->pid == static_cast<pid_t>(thread_id)) {
          found = p->child;
          break;
        }
      }
    }
    if (!found) return std::unexpected(child_error_from_errno(ESRCH));
    return add(ThreadObject{found});
  }

  ChildResult<void> resume_thread(ChildHandle thread) override {
    if (auto fault = fail(ChildStep::resume)) return std::unexpected(*fault);
    auto child = child_of<ThreadObject>(thread);
    if (!child) return std::unexpected(child_error_from_errno(EBADF));
    if (const int failed = open_gate_reporting(*child); failed != 0) return std::unexpected(child_error_from_errno(failed));
    return {};
  }

  ChildResult<ChildWait> wait(ChildHandle process, std::optional<std::chrono::milliseconds> timeout) override {
    if (auto fault = fail(ChildStep::wait)) return std::unexpected(*fault);
    auto child = child_of<ProcessObject>(process);
    if (!child) return std::unexpected(child_error_from_errno(EBADF));
    const int timeout_ms = timeout ? static_cast<int>(std::min<std::int64_t>(timeout->count(), 1 << 30)) : -1;
    // The blocking poll runs without the child's lock, so a terminate from
    // another thread is not held up.
    if (timeout_ms != 0) {
      pollfd pfd{child->pidfd, POLLIN, 0};
      while (::poll(&pfd, 1, timeout_ms) < 0 && errno == EINTR) {
      }
    }
    std::lock_guard lock(child->mutex);
    return child->ended_locked(0) ? ChildWait::signaled : ChildWait::timed_out;
  }

  ChildResult<std::uint32_t> exit_code(ChildHandle process) override {
    if (auto fault = fail(ChildStep::exit_code)) return std::unexpected(*fault);
    auto child = child_of<ProcessObject>(process);
    if (!child) return std::unexpected(child_error_from_errno(EBADF));
    std::lock_guard lock(child->mutex);
    if (!child->ended_locked(0)) return kStillActiveCode;
    if (faults_.exit_code_override) return *faults_.exit_code_override;
    return child->code_locked();
  }

  ChildResult<std::uint32_t> process_id(ChildHandle process) override {
    auto child = child_of<ProcessObject>(process);
    if (!child) return std::unexpected(child_error_from_errno(EBADF));
    return static_cast<std::uint32_t>(child->pid);
  }

  ChildResult<void> terminate(ChildHandle process, std::uint32_t code) override {
    if (auto fault = fail(ChildStep::terminate)) return std::unexpected(*fault);
    auto child = child_of<ProcessObject>(process);
    if (!child) return std::unexpected(child_error_from_errno(EBADF));
    std::lock_guard lock(child->mutex);
    if (!child->kill_locked(code)) return std::unexpected(child_error_from_errno(EACCES));
    return {};
  }

  ChildResult<void> terminate_job(ChildHandle job, std::uint32_t code) override {
    if (auto fault = fail(ChildStep::terminate_job)) return std::unexpected(*fault);
    std::vector<std::shared_ptr<ChildState>> members;
    {
      std::lock_guard lock(mutex_);
      auto j = objects_.find(job.value);
      if (j == objects_.end() || !std::holds_alternative<JobObject>(j->second)) {
        return std::unexpected(child_error_from_errno(EBADF));
      }
      members = std::get<JobObject>(j->second).members;
    }
    kill_all(members, code);
    return {};
  }

  ChildResult<std::size_t> read(ChildHandle pipe, std::span<std::byte> into) override {
    if (auto fault = fail(ChildStep::read)) return std::unexpected(*fault);
    const int fd = pipe_fd(pipe);
    if (fd < 0) return std::unexpected(child_error_from_errno(EBADF));
    ssize_t got;
    while ((got = ::read(fd, into.data(), into.size())) < 0 && errno == EINTR) {
    }
    if (got < 0) return std::unexpected(child_error_from_errno(errno));
    return static_cast<std::size_t>(got);
  }

  ChildResult<std::size_t> write(ChildHandle pipe, std::span<const std::byte> bytes) override {
    if (auto fault = fail(ChildStep::write)) return std::unexpected(*fault);
    const int fd = pipe_fd(pipe);
    if (fd < 0) return std::unexpected(child_error_from_errno(EBADF));
    // A reader that is gone is an error, not a signal: SIGPIPE is blocked
    // on this thread for the write and a pending one consumed.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    sigset_t previous;
    ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
    std::size_t done = 0;
    int error = 0;
    while (done < bytes.size()) {
      const ssize_t sent = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (sent < 0) {
        if (errno == EINTR) continue;
        error = errno;
        break;
      }
      done += static_cast<std::size_t>(sent);
    }
    if (error == EPIPE && sigismember(&previous, SIGPIPE) != 1) {
      const timespec zero{0, 0};
      while (::sigtimedwait(&pipe_signal, nullptr, &zero) == SIGPIPE) {
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (error != 0) return std::unexpected(child_error_from_errno(error));
    return done;
  }

  ChildResult<void> close(ChildHandle handle) override {
    std::optional<Object> object;
    {
      std::lock_guard lock(mutex_);
      auto found = objects_.find(handle.value);
      if (found == objects_.end()) return std::unexpected(child_error_from_errno(EBADF));
      object = std::move(found->second);
      objects_.erase(found);
    }
    release(*object);
    return {};
  }

  std::size_t attribute_list_size(std::uint32_t count) override {
    if (auto fault = os_fail(ChildStep::attribute_list_size)) {
      return 0;
    }
    // The system's list: a header and 24 bytes per attribute.
    sim::set_thread_last_error(122);
    return 48 + 24 * static_cast<std::size_t>(count);
  }

  OsResult<AttributeList> initialize_attribute_list(std::uint32_t count, std::size_t size) override {
    if (auto fault = os_fail(ChildStep::initialize_attribute_list)) return std::unexpected(*fault);
    if (size < 48 + 24 * static_cast<std::size_t>(count)) return desktop_failure(122);
    std::lock_guard lock(mutex_);
    const AttributeList list{next_++};
    AttributeListRecord record;
    record.count = count;
    attribute_lists_.emplace(list.value, record);
    return list;
  }

  OsResult<void> set_handle_list(AttributeList list, std::span<const InheritedHandle> handles) override {
    if (auto fault = os_fail(ChildStep::set_handle_list)) return std::unexpected(*fault);
    std::lock_guard lock(mutex_);
    auto found = attribute_lists_.find(list.value);
    if (found == attribute_lists_.end() || found->second.deleted) return desktop_failure(87);
    found->second.handle_list = std::vector<InheritedHandle>(handles.begin(), handles.end());
    return {};
  }

  OsResult<void> set_security_capabilities(AttributeList list, Sid app_container) override {
    if (auto fault = os_fail(ChildStep::set_security_capabilities)) return std::unexpected(*fault);
    std::lock_guard lock(mutex_);
    auto found = attribute_lists_.find(list.value);
    if (found == attribute_lists_.end() || found->second.deleted) return desktop_failure(87);
    found->second.app_container = app_container;
    found->second.capability_count = 0;
    return {};
  }

  void delete_attribute_list(AttributeList list) override {
    std::lock_guard lock(mutex_);
    auto found = attribute_lists_.find(list.value);
    if (found != attribute_lists_.end()) found->second.deleted = true;
  }

  OsResult<CreatedChild> create_process(const ProcessCreationW& creation) override {
    ProcessCreationRecord record;
    record.creation = creation;
    std::optional<AttributeListRecord> attributes;
    {
      std::lock_guard lock(mutex_);
      auto found = attribute_lists_.find(creation.startup.attribute_list.value);
      if (found != attribute_lists_.end() && !found->second.deleted) attributes = found->second;
      record.attributes = attributes;
    }
    auto refuse = [&](std::uint32_t code) -> OsResult<CreatedChild> {
      {
        std::lock_guard lock(mutex_);
        creations_.push_back(record);
      }
      sim::set_thread_last_error(code);
      return std::unexpected(OsError{code});
    };
    if (auto fault = os_fail(ChildStep::create_process)) return refuse(fault->code);
    const bool extended = (creation.creation_flags & process_flags::extended_startupinfo_present) != 0;
    if (extended && (!attributes || creation.startup.size != process_flags::startupinfoex_size)) return refuse(87);
    // Only the listed handles reach the child, as its standard handles.
    std::array<int, 3> child_fd{-1, -1, -1};
    if ((creation.startup.flags & process_flags::startf_usestdhandles) != 0) {
      if (!creation.inherit_handles || !attributes || !attributes->handle_list) return refuse(87);
      for (int i = 0; i < 3; ++i) {
        const auto& given = creation.startup.standard_handles[static_cast<std::size_t>(i)];
        const auto& listed = *attributes->handle_list;
        if (given.descriptor < 0 || std::find(listed.begin(), listed.end(), given) == listed.end()) return refuse(87);
        child_fd[static_cast<std::size_t>(i)] = given.descriptor;
      }
    }
    if (!creation.environment.empty() && (creation.creation_flags & process_flags::create_unicode_environment) == 0) {
      return refuse(87);
    }
    if (!faults_.programs) return refuse(2);
    auto program = faults_.programs(creation.application_name);
    if (!program) return refuse(program.error().code);

    std::vector<std::string> argv_text = split_command_line(utf16_to_utf8(creation.command_line));
    std::vector<std::string> env_text = environment_entries(creation.environment);
    std::vector<char*> argv;
    for (auto& text : argv_text) argv.push_back(text.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& text : env_text) envp.push_back(text.data());
    envp.push_back(nullptr);
    char** env = creation.environment.empty() ? environ : envp.data();
    int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd < 0) return refuse(desktop_code_of_errno(errno));
    for (auto& fd : child_fd) {
      if (fd < 0) fd = null_fd;
    }
    int gate[2] = {-1, -1};
    // The exec's failure travels back through a close-on-exec pipe.
    int report[2] = {-1, -1};
    if (::pipe2(gate, O_CLOEXEC) != 0 || ::pipe2(report, O_CLOEXEC) != 0) {
      const int error = errno;
      for (int fd : {gate[0], gate[1], report[0], report[1], null_fd}) {
        if (fd >= 0) ::close(fd);
      }
      return refuse(desktop_code_of_errno(error));
    }
    const std::string image = *program;
    const pid_t parent = ::getpid();
    struct Forked {
      pid_t pid;
      int error;
    };
    const Forked forked = spawner_.run_on([&]() -> Forked {
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        int high[5];
        for (int i = 0; i < 3; ++i) high[i] = ::fcntl(child_fd[static_cast<std::size_t>(i)], F_DUPFD_CLOEXEC, 64);
        high[3] = ::fcntl(gate[0], F_DUPFD_CLOEXEC, 64);
        high[4] = ::fcntl(report[1], F_DUPFD_CLOEXEC, 64);
        for (int i = 0; i < 3; ++i) ::dup2(high[i], i);
        ::dup2(high[3], 3);
        ::dup2(high[4], 4);
        ::fcntl(4, F_SETFD, FD_CLOEXEC);
        ::syscall(SYS_close_range, 5u, ~0u, 0u);
        char go = 0;
        ssize_t got;
        while ((got = ::read(3, &go, 1)) < 0 && errno == EINTR) {
        }
        if (got != 1) ::_exit(127);
        ::close(3);
        ::execve(image.c_str(), argv.data(), env);
        const int error = errno;
        ssize_t sent;
        while ((sent = ::write(4, &error, sizeof error)) < 0 && errno == EINTR) {
        }
        ::_exit(127);
      }
      return Forked{pid, pid < 0 ? errno : 0};
    });
    ::close(gate[0]);
    ::close(report[1]);
    ::close(null_fd);
    if (forked.pid < 0) {
      ::close(gate[1]);
      ::close(report[0]);
      return refuse(desktop_code_of_errno(forked.error));
    }
    ::setpgid(forked.pid, forked.pid);
    auto state = std::make_shared<ChildState>();
    state->pid = forked.pid;
    state->pidfd = open_pidfd(forked.pid);
    state->gate = gate[1];
    state->exec_report = report[0];
    if ((creation.creation_flags & process_flags::create_suspended) == 0) {
      if (auto failed = open_gate_reporting(*state); failed != 0) {
        {
          std::lock_guard child_lock(state->mutex);
          state->kill_locked(1);
        }
        return refuse(desktop_code_of_errno(failed));
      }
    }
    record.succeeded = true;
    record.pid = static_cast<std::uint32_t>(forked.pid);
    {
      std::lock_guard lock(mutex_);
      creations_.push_back(record);
    }
    CreatedChild created;
    created.pid = static_cast<std::uint32_t>(forked.pid);
    created.process = add(ProcessObject{state});
    created.thread = add(ThreadObject{state});
    return created;
  }

  OsResult<ChildHandle> create_job_object(const KernelSecurityAttributes& security) override {
    if (auto fault = os_fail(ChildStep::create_job_object)) return std::unexpected(*fault);
    const ChildHandle handle = add(JobObject{});
    std::lock_guard lock(mutex_);
    jobs_.push_back(JobRecord{handle, security, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
    return handle;
  }

  OsResult<void> set_job_limits(ChildHandle job, std::uint32_t information_class, const JobExtendedLimits& limits,
                                std::uint32_t size) override {
    if (auto fault = os_fail(ChildStep::set_job_limits)) return std::unexpected(*fault);
    std::lock_guard lock(mutex_);
    auto found = objects_.find(job.value);
    if (found == objects_.end() || !std::holds_alternative<JobObject>(found->second)) return desktop_failure(6);
    if (information_class != process_flags::job_extended_limit_information ||
        size != process_flags::job_extended_limit_size) {
      return desktop_failure(24);  // ERROR_BAD_LENGTH
    }
    std::get<JobObject>(found->second).limits = limits;
    for (auto& record : jobs_) {
      if (record.handle == job) {
        record.limits_class = information_class;
        record.limits_size = size;
        record.limits = limits;
      }
    }
    return {};
  }

  OsResult<void> set_job_ui_restrictions(ChildHandle job, std::uint32_t restrictions) override {
    if (auto fault = os_fail(ChildStep::set_job_ui_restrictions)) return std::unexpected(*fault);
    std::lock_guard lock(mutex_);
    auto found = objects_.find(job.value);
    if (found == objects_.end() || !std::holds_alternative<JobObject>(found->second)) return desktop_failure(6);
    for (auto& record : jobs_) {
      if (record.handle == job) record.ui_restrictions = restrictions;
    }
    return {};
  }

  OsResult<ChildHandle> duplicate_process_handle(ChildHandle process) override {
    if (auto fault = os_fail(ChildStep::duplicate_handle)) return std::unexpected(*fault);
    auto child = child_of<ProcessObject>(process);
    if (!child) return desktop_failure(6);
    return add(ProcessObject{child});
  }

  OsResult<NullDevice> open_null_device(const KernelSecurityAttributes& security) override {
    if (auto fault = os_fail(ChildStep::open_null_device)) return std::unexpected(*fault);
    (void)security;
    const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (fd < 0) return desktop_failure(desktop_code_of_errno(errno));
    return NullDevice{add(PipeObject{fd}), InheritedHandle{fd}};
  }

  std::vector<ProcessCreationRecord> process_creations() const override {
    std::lock_guard lock(mutex_);
    std::vector<ProcessCreationRecord> records = creations_;
    for (auto& record : records) {
      if (!record.attributes) continue;
      auto found = attribute_lists_.find(record.creation.startup.attribute_list.value);
      if (found != attribute_lists_.end()) record.attributes->deleted = found->second.deleted;
    }
    return records;
  }

  std::vector<JobRecord> job_records() const override {
    std::lock_guard lock(mutex_);
    return jobs_;
  }

 private:
  std::optional<OsError> os_fail(ChildStep step) const {
    if (faults_.before_step) faults_.before_step(step);
    auto found = faults_.os_failing.find(step);
    if (found == faults_.os_failing.end()) return std::nullopt;
    sim::set_thread_last_error(found->second);
    return OsError{found->second};
  }
  static std::unexpected<OsError> desktop_failure(std::uint32_t code) {
    sim::set_thread_last_error(code);
    return std::unexpected(OsError{code});
  }

  // Opens a suspended child's gate and waits for its exec: the errno of a
  // failed exec, 0 once the program runs.
  static int open_gate_reporting(ChildState& child) {
    if (!open_gate(child)) return ESRCH;
    int report = -1;
    {
      std::lock_guard lock(child.mutex);
      report = std::exchange(child.exec_report, -1);
    }
    if (report < 0) return 0;
    int error = 0;
    ssize_t got;
    while ((got = ::read(report, &error, sizeof error)) < 0 && errno == EINTR) {
    }
    ::close(report);
    return got == static_cast<ssize_t>(sizeof error) ? error : 0;
  }

  // The job's limits on a process assigned to it.
  static void apply_limits(const JobExtendedLimits& limits, pid_t pid) {
    if ((limits.limit_flags & process_flags::job_limit_process_time) != 0) {
      const auto seconds = static_cast<rlim_t>(limits.per_process_user_time_limit / 10000000);
      const rlimit cpu{seconds, seconds};
      ::prlimit(pid, RLIMIT_CPU, &cpu, nullptr);
    }
    if ((limits.limit_flags & process_flags::job_limit_job_memory) != 0) {
      const rlimit as{static_cast<rlim_t>(limits.job_memory_limit), static_cast<rlim_t>(limits.job_memory_limit)};
      ::prlimit(pid, RLIMIT_AS, &as, nullptr);
    }
  }

  std::optional<ChildError> fail(ChildStep step) const {
    if (faults_.before_step) faults_.before_step(step);
    if (faults_.failing.contains(step)) return faults_.error;
    return std::nullopt;
  }

  ChildHandle add(Object object) {
    std::lock_guard lock(mutex_);
    const ChildHandle handle{next_++};
    objects_.emplace(handle.value, std::move(object));
    return handle;
  }

  template <class Kind>
  std::shared_ptr<ChildState> child_of(ChildHandle handle) {
    std::lock_guard lock(mutex_);
    auto found = objects_.find(handle.value);
    if (found == objects_.end()) return nullptr;
    if (auto* object = std::get_if<Kind>(&found->second)) return object->child;
    return nullptr;
  }

  int pipe_fd(ChildHandle handle) {
    std::lock_guard lock(mutex_);
    auto found = objects_.find(handle.value);
    if (found == objects_.end()) return -1;
    if (auto* pipe = std::get_if<PipeObject>(&found->second)) return pipe->fd;
    return -1;
  }

  static bool open_gate(ChildState& child) {
    std::lock_guard lock(child.mutex);
    if (child.gate < 0) return !child.reaped;
    const char go = 1;
    ssize_t sent;
    while ((sent = ::write(child.gate, &go, 1)) < 0 && errno == EINTR) {
    }
    ::close(child.gate);
    child.gate = -1;
    return sent == 1;
  }

  static void kill_all(const std::vector<std::shared_ptr<ChildState>>& members, std::uint32_t code) {
    for (const auto& member : members) {
      std::lock_guard lock(member->mutex);
      member->kill_locked(code);
    }
  }

  static void release(Object& object) {
    if (auto* pipe = std::get_if<PipeObject>(&object)) {
      ::close(pipe->fd);
    } else if (auto* job = std::get_if<JobObject>(&object)) {
      kill_all(job->members, 1);  // kill on close
    }
  }

  const ChildFaults faults_;
  Spawner spawner_;
  mutable std::mutex mutex_;
  std::map<std::uint64_t, Object> objects_;
  std::map<std::uint64_t, AttributeListRecord> attribute_lists_;
  std::vector<ProcessCreationRecord> creations_;
  std::vector<JobRecord> jobs_;
  std::uint64_t next_ = 1;
};

}  // namespace

ChildProcesses& host_child_processes() {
  static auto* backend = new HostChildProcesses(ChildFaults{});
  return *backend;
}

std::unique_ptr<ChildProcesses> make_host_child_processes(ChildFaults faults) {
  return std::make_unique<HostChildProcesses>(std::move(faults));
}

}  // namespace zor::platform
