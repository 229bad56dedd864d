#pragma once

// The global shortcut: one handler, installed at start, and the keys
// registered for it, each a key with modifiers. The handler runs on the
// main thread for every key down and up of a registered shortcut. The
// desktop's key events reach it through `deliver` (tests deliver synthetic
// ones).

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "src/shell/shell.h"

namespace zor::app::shell {

namespace modifier {
inline constexpr std::uint32_t shift = 1;
inline constexpr std::uint32_t control = 2;
inline constexpr std::uint32_t alt = 4;
inline constexpr std::uint32_t super = 8;
}  // namespace modifier

struct Shortcut {
  std::uint32_t modifiers = 0;
  std::string key;  // "Escape", "KeyK"
  friend bool operator==(const Shortcut&, const Shortcut&) = default;
};

enum class KeyState { down, up };

class GlobalShortcuts {
 public:
  using Handler = std::function<void(Shell&, const Shortcut&, KeyState)>;
  explicit GlobalShortcuts(Shell& shell) : shell_(shell) {}

  // The one handler; a second install is refused.
  Answer<void> install(Handler handler);
  // Errors: "no shortcut handler is installed", "{key} is registered already".
  Answer<void> register_shortcut(const Shortcut& shortcut);
  // Errors: "{key} is not registered".
  Answer<void> unregister(const Shortcut& shortcut);
  bool is_registered(const Shortcut& shortcut) const;
  // A key event from the desktop; true when it went to the handler.
  bool deliver(const Shortcut& pressed, KeyState state);

 private:
  Shell& shell_;
  mutable std::mutex mutex_;
  Handler handler_;
  std::vector<Shortcut> registered_;
};

}  // namespace zor::app::shell
