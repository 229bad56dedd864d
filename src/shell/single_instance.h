#pragma once

// One running instance per person. An flock on "<identifier>.lock" decides
// who is first; the first listens on the Unix-domain socket
// "<identifier>.sock" beside it. A later start connects, sends its
// arguments and working folder as one JSON line ({"args": [...], "cwd":
// "..."}), waits for the first's acknowledgement and ends. The folder is
// $XDG_RUNTIME_DIR when that is an absolute path, else the data folder
// (made 0700); the lock file and the socket are 0600. A socket left by an
// instance that crashed is taken over: its lock went with it.

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "common/clock.h"

namespace zor::app::shell {

struct SecondStart {
  std::vector<std::string> args;
  std::string cwd;
  friend bool operator==(const SecondStart&, const SecondStart&) = default;
};

// The longest line a second start may send.
inline constexpr std::size_t kSecondStartLineLimit = 64 * 1024;

// The line's record; none for anything else (not JSON, not an object with
// exactly a list of texts "args" and a text "cwd", over the limit).
std::optional<SecondStart> parse_second_start(std::string_view line);
std::string second_start_line(const SecondStart& start);

// The folder: $XDG_RUNTIME_DIR when absolute, else `data_folder`.
std::filesystem::path single_instance_folder(const char* xdg_runtime_dir, const std::filesystem::path& data_folder);

class SingleInstance {
 public:
  // The first instance, listening once `listen` is called.
  struct First {
    std::unique_ptr<SingleInstance> instance;
  };
  // Another instance took the arguments.
  struct Handed {};

  // Takes the lock or hands `start` to the instance that holds it. A
  // second start that cannot reach the first within `patience` (it may be
  // between its lock and its socket) fails.
  static std::expected<std::variant<First, Handed>, std::string> acquire(
      const std::filesystem::path& folder, const std::string& identifier, const SecondStart& start, Clock& clock,
      std::chrono::milliseconds patience = std::chrono::milliseconds(5000));

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Accepts second starts on a thread of its own and hands each one to
  // `deliver` before acknowledging it. Lines that are not a second start
  // are dropped without an answer.
  void listen(std::function<void(SecondStart)> deliver);
  // Stops listening, removes the socket and lets go of the lock.
  void close();

  std::filesystem::path socket_path() const { return socket_path_; }

 private:
  SingleInstance() = default;
  void serve(std::function<void(SecondStart)> deliver);

  int lock_fd_ = -1;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::filesystem::path socket_path_;
  std::thread thread_;
  std::atomic<bool> closed_{false};
};

}  // namespace zor::app::shell
