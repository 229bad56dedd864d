#include "platform/host/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zor::platform::host {

namespace {

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

std::string errno_text(const char* step, int error) {
  return std::string(step) + ": " + std::strerror(error);
}

}  // namespace

std::string describe_wait_status(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    int signal = WTERMSIG(status);
    const char* name = ::sigabbrev_np(signal);
    std::string text = "signal " + std::to_string(signal);
    if (name != nullptr) text += std::string(" (SIG") + name + ")";
    return text;
  }
  return "wait status " + std::to_string(status);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : pid_(other.pid_), pidfd_(other.pidfd_) {
  other.pid_ = -1;
  other.pidfd_ = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    if (running()) kill_and_reap();
    if (pidfd_ >= 0) ::close(pidfd_);
    pid_ = other.pid_;
    pidfd_ = other.pidfd_;
    other.pid_ = -1;
    other.pidfd_ = -1;
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  if (running()) kill_and_reap();
  if (pidfd_ >= 0) ::close(pidfd_);
}

void ChildProcess::kill_group() {
  if (!running()) return;
  // The group is the child's own (its id is the child's), so this reaches
  // only what it started; while unreaped, the id cannot be reused.
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
}

std::optional<std::string> ChildProcess::wait_for(std::chrono::milliseconds bound) {
  if (!running()) return std::nullopt;
  auto until = std::chrono::steady_clock::now() + bound;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      if (pidfd_ >= 0) {
        ::close(pidfd_);
        pidfd_ = -1;
      }
      return describe_wait_status(status);
    }
    if (r < 0 && errno != EINTR) {
      // Reaped elsewhere (or never ours): nothing is left to wait for.
      pid_ = -1;
      return "unknown end";
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    if (pidfd_ >= 0) {
      pollfd pfd{pidfd_, POLLIN, 0};
      ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    } else {
      ::usleep(1000);
    }
  }
}

std::string ChildProcess::kill_and_reap() {
  kill_group();
  // SIGKILL cannot be ignored; the bound only guards against a child stuck
  // in the kernel.
  auto how = wait_for(std::chrono::seconds(10));
  return how.value_or("still running after SIGKILL");
}

std::expected<ChildProcess, std::string> spawn_child(const ChildSpec& spec) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (int e = posix_spawn_file_actions_init(&actions)) return std::unexpected(errno_text("file actions", e));
  if (int e = posix_spawnattr_init(&attributes)) {
    posix_spawn_file_actions_destroy(&actions);
    return std::unexpected(errno_text("spawn attributes", e));
  }
  struct Cleanup {
    posix_spawn_file_actions_t* actions;
    posix_spawnattr_t* attributes;
    int extra = -1;
    ~Cleanup() {
      posix_spawn_file_actions_destroy(actions);
      posix_spawnattr_destroy(attributes);
      if (extra >= 0) ::close(extra);
    }
  } cleanup{&actions, &attributes};

  int extra = spec.extra_fd;
  if (extra >= 0 && extra <= 3) {
    // Moved above 3 first, so that its duplicate onto 3 is a real one.
    extra = ::fcntl(extra, F_DUPFD_CLOEXEC, 4);
    if (extra < 0) return std::unexpected(errno_text("dup", errno));
    cleanup.extra = extra;
  }
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  if (extra >= 0) {
    posix_spawn_file_actions_adddup2(&actions, extra, 3);
    posix_spawn_file_actions_addclosefrom_np(&actions, 4);
  } else {
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  }
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigfillset(&defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::string program = spec.program.string();
  std::vector<char*> argv;
  argv.push_back(program.data());
  std::vector<std::string> arguments = spec.arguments;
  for (auto& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = spec.environment;
  std::vector<char*> envp;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  if (int e = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data())) {
    return std::unexpected(errno_text(("cannot run " + program).c_str(), e));
  }
  ChildProcess child;
  child.pid_ = pid;
  child.pidfd_ = open_pidfd(pid);
  if (child.pidfd_ >= 0) ::fcntl(child.pidfd_, F_SETFD, FD_CLOEXEC);
  return child;
}

}  // namespace zor::platform::host
