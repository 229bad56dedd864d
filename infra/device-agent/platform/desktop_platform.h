#pragma once

// The device agent's desktop: the one object through which the agent's
// request work reaches the person's windows. The agent keeps a shared handle
// to it in its state; requests call it from many threads at once.
//
// Only the operations the request task needs so far are declared here (the
// window list and bringing a listed window forward). The Windows
// implementation over the platform seam, and the rest of the interface, join
// them in this folder; tests use a fake.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "infra/device-agent/shared/error.h"

namespace zor::infra::device_agent::platform {

// One listed application window, as the taskbar would show it.
struct WindowRecord {
  // The window handle as a signed decimal number: how the agent names it.
  std::string id;
  // The display name of the window's application; empty when none is known.
  std::string app;
  // The window title; empty when it has none.
  std::string name;
  std::uint32_t pid = 0;
  // The frame bounds on the screen.
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  // The foreground window, or the root owner of it.
  bool active = false;
  // Minimised.
  bool hidden = false;

  friend bool operator==(const WindowRecord&, const WindowRecord&) = default;
};

class DesktopPlatform {
 public:
  virtual ~DesktopPlatform() = default;

  // The application windows, topmost first.
  virtual std::expected<std::vector<WindowRecord>, shared::AgentError> list_windows() = 0;

  // Brings a listed window to the front and checks that it got there:
  // NotFound "{app}'s window {name} has closed" when it is gone, NeedsFront
  // "Windows wouldn't bring {app}'s window {name} to the front; the person
  // may be using another window" when the desktop refused.
  virtual std::expected<void, shared::AgentError> focus_app_window(const WindowRecord& window) = 0;
};

}  // namespace zor::infra::device_agent::platform
