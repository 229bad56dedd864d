#include "platform/sim/file_dialog.h"

#include <chrono>
#include <memory>

namespace zor::platform::sim {

SimFileDialog::~SimFileDialog() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void SimFileDialog::open_file(OpenFileDialog dialog, DialogReply reply) {
  std::lock_guard lock(mutex_);
  opened_.push_back(std::move(dialog));
  ++waiting_;
  changed_.notify_all();
  auto held = std::make_shared<DialogReply>(std::move(reply));
  threads_.emplace_back([this, held] {
    std::unique_lock waiting(mutex_);
    changed_.wait(waiting, [&] { return closing_ || !script_.empty(); });
    --waiting_;
    if (script_.empty()) return;  // closing: the reply is dropped
    SimDialogAnswer answer = std::move(script_.front());
    script_.pop_front();
    waiting.unlock();
    switch (answer.kind) {
      case SimDialogAnswer::Kind::cancel: held->send(DialogAnswer{}); break;
      case SimDialogAnswer::Kind::path:
        held->send(DialogAnswer{DialogAnswer::Kind::path, std::move(answer.path), {}, {}});
        break;
      case SimDialogAnswer::Kind::url:
        held->send(DialogAnswer{DialogAnswer::Kind::url, {}, std::move(answer.url), {}});
        break;
      case SimDialogAnswer::Kind::paths:
        held->send(DialogAnswer{DialogAnswer::Kind::paths, {}, {}, std::move(answer.paths)});
        break;
      case SimDialogAnswer::Kind::dropped: break;
    }
    // Unsent, the reply closes its channel as it goes, on this thread.
    auto last = std::move(*held);
  });
}

void SimFileDialog::script(SimDialogAnswer answer) {
  {
    std::lock_guard lock(mutex_);
    script_.push_back(std::move(answer));
  }
  changed_.notify_all();
}

void SimFileDialog::close_next(SimDialogAnswer answer) { script(std::move(answer)); }

std::vector<OpenFileDialog> SimFileDialog::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

std::size_t SimFileDialog::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

bool SimFileDialog::await_opened(std::size_t count) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return opened_.size() >= count; });
}

}  // namespace zor::platform::sim
