#include "src/shell/shortcut.h"

#include <algorithm>

namespace zor::app::shell {

Answer<void> GlobalShortcuts::install(Handler handler) {
  std::lock_guard lock(mutex_);
  if (handler_) return std::unexpected("a shortcut handler is installed already");
  handler_ = std::move(handler);
  return {};
}

Answer<void> GlobalShortcuts::register_shortcut(const Shortcut& shortcut) {
  std::lock_guard lock(mutex_);
  if (!handler_) return std::unexpected("no shortcut handler is installed");
  if (std::find(registered_.begin(), registered_.end(), shortcut) != registered_.end()) {
    return std::unexpected(shortcut.key + " is registered already");
  }
  registered_.push_back(shortcut);
  return {};
}

Answer<void> GlobalShortcuts::unregister(const Shortcut& shortcut) {
  std::lock_guard lock(mutex_);
  const auto found = std::find(registered_.begin(), registered_.end(), shortcut);
  if (found == registered_.end()) return std::unexpected(shortcut.key + " is not registered");
  registered_.erase(found);
  return {};
}

bool GlobalShortcuts::is_registered(const Shortcut& shortcut) const {
  std::lock_guard lock(mutex_);
  return std::find(registered_.begin(), registered_.end(), shortcut) != registered_.end();
}

bool GlobalShortcuts::deliver(const Shortcut& pressed, KeyState state) {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    if (!handler_ || std::find(registered_.begin(), registered_.end(), pressed) == registered_.end()) return false;
    handler = handler_;
  }
  return shell_.run_on_main_thread([this, handler, pressed, state] { handler(shell_, pressed, state); });
}

}  // namespace zor::app::shell
