#pragma once

// Learns of a host process's end as it happens. One thread for the whole
// program waits on the process file descriptors (pidfd) of every watched
// process and runs each one's callback once, when its process has ended
// (a zombie counts as ended). A callback runs on that thread with no lock
// of the watch held, so it may cancel, or start, other watches.
//
// A pid names a process only until the process is reaped: watch a child
// before anything can reap it (right after its creation), and any other
// process only when its identity was checked after the pidfd was opened.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace zor::platform::host {

class ExitWatch {
 public:
  using Token = std::uint64_t;

  ExitWatch();
  ~ExitWatch();
  ExitWatch(const ExitWatch&) = delete;
  ExitWatch& operator=(const ExitWatch&) = delete;

  // The program's watch (never destroyed).
  static ExitWatch& shared();

  // Watches `pid`: `on_exit` runs once it has ended. Nothing when no
  // process has that pid (pidfd_open fails): the callback never runs.
  std::optional<Token> watch(pid_t pid, std::function<void()> on_exit);
  // Stops a watch. Once it returns the callback is not running and will not
  // run (called from the callback itself, it returns at once). A token
  // that ran or was cancelled already changes nothing.
  void cancel(Token token);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace zor::platform::host
