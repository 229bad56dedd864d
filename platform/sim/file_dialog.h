#pragma once

// The simulated desktop's open-file dialog. Each dialog runs on a thread of
// its own and closes with the next scripted answer: a cancel, a path, a
// URL, or the channel dropped without an answer. With nothing scripted it
// stays open until the test closes it (`close_next`), so a test can look at
// what runs meanwhile. Destroying the dialog facility drops the replies of
// dialogs still open and joins their threads.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/file_dialog.h"

namespace zor::platform::sim {

struct SimDialogAnswer {
  enum class Kind { cancel, path, url, dropped, paths };
  Kind kind = Kind::cancel;
  std::u16string path;
  std::string url;
  std::vector<std::u16string> paths;

  static SimDialogAnswer cancel() { return {}; }
  static SimDialogAnswer with_path(std::u16string path) { return {Kind::path, std::move(path), {}}; }
  static SimDialogAnswer with_url(std::string url) { return {Kind::url, {}, std::move(url)}; }
  static SimDialogAnswer dropped() { return {Kind::dropped, {}, {}}; }
  static SimDialogAnswer with_paths(std::vector<std::u16string> paths) {
    return {Kind::paths, {}, {}, std::move(paths)};
  }
};

class SimFileDialog final : public FileDialog {
 public:
  SimFileDialog() = default;
  SimFileDialog(const SimFileDialog&) = delete;
  SimFileDialog& operator=(const SimFileDialog&) = delete;
  ~SimFileDialog() override;

  void open_file(OpenFileDialog dialog, DialogReply reply) override;

  // The answer of the next dialog to close.
  void script(SimDialogAnswer answer);
  // Closes a waiting dialog with `answer` (the next to open, when none
  // waits yet).
  void close_next(SimDialogAnswer answer);

  // Every dialog opened so far, in order.
  std::vector<OpenFileDialog> opened() const;
  // Dialogs open and waiting for an answer.
  std::size_t waiting() const;
  // Blocks until `count` dialogs have been opened (a 30 s real-time guard;
  // false when it passed).
  bool await_opened(std::size_t count) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::deque<SimDialogAnswer> script_;
  std::vector<OpenFileDialog> opened_;
  std::size_t waiting_ = 0;
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace zor::platform::sim
