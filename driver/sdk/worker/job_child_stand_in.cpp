#include "driver/sdk/worker/job_child_stand_in.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

extern char** environ;

namespace zor::driver::sdk::worker {

std::expected<JobChild, std::string> JobChild::start(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::unexpected(std::string("no program to start"));
  int in[2];
  int out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
  if (::pipe2(out, O_CLOEXEC) != 0) {
    const int code = errno;
    ::close(in[0]);
    ::close(in[1]);
    return std::unexpected(std::string(std::strerror(code)));
  }
  OwnedFd in_read(in[0]);
  OwnedFd in_write(in[1]);
  OwnedFd out_read(out[0]);
  OwnedFd out_write(out[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_read.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return std::unexpected(std::string(std::strerror(spawned)));

  JobChild child;
  child.pid_ = pid;
  child.stdin_ = std::move(in_write);
  child.stdout_ = std::move(out_read);
  return child;
}

JobChild::JobChild(JobChild&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      reaped_(std::exchange(other.reaped_, true)),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)) {}

JobChild::~JobChild() {
  if (pid_ <= 0 || reaped_) return;
  auto exited = try_exited();
  if (!exited || !*exited) {
    terminate();
    wait();
  }
}

std::expected<bool, std::string> JobChild::try_exited() {
  if (reaped_) return true;
  int status = 0;
  const pid_t got = ::waitpid(pid_, &status, WNOHANG);
  if (got == pid_) {
    reaped_ = true;
    return true;
  }
  if (got == 0) return false;
  return std::unexpected(std::string(std::strerror(errno)));
}

void JobChild::terminate() {
  if (pid_ <= 0 || reaped_) return;
  ::killpg(pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
}

void JobChild::wait() {
  stdin_.reset();
  if (pid_ <= 0 || reaped_) return;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
}

}  // namespace zor::driver::sdk::worker
