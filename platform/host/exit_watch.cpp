#include "platform/host/exit_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace zor::platform::host {

struct ExitWatch::State {
  std::mutex mutex;
  std::condition_variable changed;
  struct Entry {
    int pidfd = -1;
    std::function<void()> on_exit;
    bool cancelled = false;  // the thread closes its pidfd when it next looks
  };
  std::map<Token, Entry> entries;
  Token next = 1;
  // The callback running now (0: none), and the thread callbacks run on
  // (set once, before the watch is handed out).
  Token running = 0;
  std::thread::id runner;
  bool done = false;
  int wake[2] = {-1, -1};  // a byte written to wake[1] makes the thread look again
  std::thread thread;

  void poke() {
    const char byte = 1;
    while (::write(wake[1], &byte, 1) < 0 && errno == EINTR) {
    }
  }

  void run() {
    std::vector<pollfd> polled;
    std::vector<Token> tokens;
    for (;;) {
      polled.clear();
      tokens.clear();
      {
        std::lock_guard lock(mutex);
        if (done) return;
        polled.push_back(pollfd{wake[0], POLLIN, 0});
        for (auto it = entries.begin(); it != entries.end();) {
          if (it->second.cancelled) {
            ::close(it->second.pidfd);
            it = entries.erase(it);
            continue;
          }
          polled.push_back(pollfd{it->second.pidfd, POLLIN, 0});
          tokens.push_back(it->first);
          ++it;
        }
      }
      while (::poll(polled.data(), polled.size(), -1) < 0 && errno == EINTR) {
      }
      if ((polled[0].revents & POLLIN) != 0) {
        char drain[64];
        while (::read(wake[0], drain, sizeof drain) > 0) {
        }
      }
      for (std::size_t i = 1; i < polled.size(); ++i) {
        if (polled[i].revents == 0) continue;
        std::function<void()> on_exit;
        {
          std::lock_guard lock(mutex);
          const auto found = entries.find(tokens[i - 1]);
          if (found == entries.end() || found->second.cancelled) continue;
          ::close(found->second.pidfd);
          on_exit = std::move(found->second.on_exit);
          entries.erase(found);
          running = tokens[i - 1];
        }
        if (on_exit) on_exit();
        {
          std::lock_guard lock(mutex);
          running = 0;
        }
        changed.notify_all();
      }
    }
  }
};

ExitWatch::ExitWatch() : state_(std::make_shared<State>()) {
  if (::pipe2(state_->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    state_->wake[0] = state_->wake[1] = -1;
  }
  state_->thread = std::thread([state = state_.get()] { state->run(); });
  state_->runner = state_->thread.get_id();
}

ExitWatch::~ExitWatch() {
  {
    std::lock_guard lock(state_->mutex);
    state_->done = true;
  }
  state_->poke();
  state_->thread.join();
  for (auto& [token, entry] : state_->entries) ::close(entry.pidfd);
  for (const int fd : state_->wake) {
    if (fd >= 0) ::close(fd);
  }
}

ExitWatch& ExitWatch::shared() {
  static auto* watch = new ExitWatch();
  return *watch;
}

std::optional<ExitWatch::Token> ExitWatch::watch(pid_t pid, std::function<void()> on_exit) {
  if (pid <= 0 || state_->wake[1] < 0) return std::nullopt;
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return std::nullopt;
  ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
  Token token = 0;
  {
    std::lock_guard lock(state_->mutex);
    token = state_->next++;
    state_->entries.emplace(token, State::Entry{pidfd, std::move(on_exit)});
  }
  state_->poke();
  return token;
}

void ExitWatch::cancel(Token token) {
  std::unique_lock lock(state_->mutex);
  if (const auto found = state_->entries.find(token); found != state_->entries.end() && !found->second.cancelled) {
    found->second.cancelled = true;
    const std::function<void()> dropped = std::move(found->second.on_exit);
    lock.unlock();
    state_->poke();
    return;
  }
  if (std::this_thread::get_id() == state_->runner) return;
  state_->changed.wait(lock, [&] { return state_->running != token; });
}

}  // namespace zor::platform::host
