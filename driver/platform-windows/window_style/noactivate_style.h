#pragma once

// The no-activate style for a moment: a click or invoke sent to a window
// that must not take the foreground marks its top-level window
// WS_EX_NOACTIVATE first and removes the mark afterwards, when it was the
// one that set it. A window on another virtual desktop is left alone: the
// mark would stay behind there if anything went wrong, out of the person's
// sight.

#include "platform/platform.h"

namespace zor::driver::platform_windows::window_style {

struct NoActivateStyle {
  platform::WindowId root;  // the top-level window the style is about
  bool applied = false;     // this call set the style; the caller removes it again
};

// Works on the window's root (the window itself when it has none). Changes
// nothing when the root already has WS_EX_NOACTIVATE, when the virtual
// desktop manager says the root is not on the current virtual desktop, or
// when the root's extended style cannot be read (writing a style built
// from an unread one would wipe the window's other bits); otherwise adds
// the style, also when the manager cannot be created or asked, and reads it
// back: `applied` says the style is now there. Never fails.
NoActivateStyle apply_noactivate_style(platform::Platform& platform, platform::WindowId window);

// When `applied` (the flag apply_noactivate_style answered), removes
// WS_EX_NOACTIVATE from the root's extended style again (read, then
// written; failures are ignored); otherwise leaves the style as the
// application has it.
void clear_noactivate_style(platform::Platform& platform, platform::WindowId root, bool applied);

// The no-activate style for the length of a call (a click, a key press's
// focusing click, a typing call): applied to the window's root when asked,
// and removed again on every exit when this call added it, so a call that
// is stopped or dropped leaves no style behind. Moves, never copies.
class NoActivateBracket {
 public:
  NoActivateBracket() = default;
  // `apply_noactivate_style` on the window.
  static NoActivateBracket open(platform::Platform& platform, platform::WindowId window);
  NoActivateBracket(NoActivateBracket&& other) noexcept;
  NoActivateBracket& operator=(NoActivateBracket&& other) noexcept;
  NoActivateBracket(const NoActivateBracket&) = delete;
  NoActivateBracket& operator=(const NoActivateBracket&) = delete;
  ~NoActivateBracket() { close(); }

  // Removes the style when this call added it; later calls do nothing.
  void close();

  platform::WindowId root() const { return root_; }
  bool applied() const { return applied_; }

 private:
  platform::Platform* platform_ = nullptr;
  platform::WindowId root_;
  bool applied_ = false;
};

}  // namespace zor::driver::platform_windows::window_style
