#pragma once

// The device agent's desktop: the one object through which the agent's
// request work reaches the person's computer. The agent builds one at start
// and keeps a shared handle to it in its state; requests, the screen
// stream's input loop and the take-hold logic call it from many threads at
// once.
//
// The operations are listed in their fixed slot order (0 to 41). Slots 8
// and 16 do the same thing, and so do 21 and 29. Operations that can fail
// answer the agent's error value.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "infra/device-agent/platform/accessibility_backend.h"
#include "infra/device-agent/shared/error.h"

namespace zor::infra::device_agent::shared {
class PathHost;
struct TurnAccess;
}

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

// Window id → the id of its listed root owner.
using WindowOwnerMap = std::map<std::string, std::string>;

// A picture of the screen or of a window: 8-bit RGB, three bytes a pixel,
// rows top to bottom without padding.
// A rectangle of a picture's pixels.
struct PictureRect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  friend bool operator==(const PictureRect&, const PictureRect&) = default;
};

struct ScreenPicture {
  std::vector<std::uint8_t> rgb;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Where this picture may differ from the one its source handed out just
  // before it (a desktop duplication's dirty and moved rectangles); no pixel
  // outside them does. None: it may differ anywhere.
  std::optional<std::vector<PictureRect>> changed;
};

// What the clipboard holds or is given: UTF-8 text when the media type is
// absent, else a PNG file ("image/png").
struct ClipboardContent {
  std::optional<std::string> media_type;
  std::string data;

  friend bool operator==(const ClipboardContent&, const ClipboardContent&) = default;
};

struct ScreenSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const ScreenSize&, const ScreenSize&) = default;
};

struct ScreenPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const ScreenPoint&, const ScreenPoint&) = default;
};

// One monitor, numbered from 1 in the listing's order.
struct DisplayRecord {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::uint32_t number = 0;
};

// The window under a point: its application, process and title.
struct WindowAtPoint {
  std::string app;
  std::uint32_t pid = 0;
  std::string name;
};

// A web font of a desktop theme: its family and its stylesheet's link.
struct ThemeFont {
  std::string family;
  std::string url;

  friend bool operator==(const ThemeFont&, const ThemeFont&) = default;
};

// A desktop theme as /desktop/theme checked it: five colours (the texts as
// given), dark or light, and an optional web font.
struct DesktopTheme {
  std::string background;
  std::string accent;
  std::string surface;
  std::string foreground;
  std::string accent_foreground;
  bool dark = false;
  std::optional<ThemeFont> font;

  friend bool operator==(const DesktopTheme&, const DesktopTheme&) = default;
};

// A command started in the background, and the file collecting its output.
struct LaunchedCommand {
  std::uint32_t pid = 0;
  std::string log;
};

// What the background start of a command gets besides its text.
struct LaunchOptions {
  std::string home;  // the working folder
  std::vector<std::pair<std::string, std::string>> environment;  // added for the child
  // The agent's file access, where the log folder is read and the log made;
  // none: this host's own (`shared::host_paths()`).
  const shared::PathHost* paths = nullptr;
};

// A hold of the person's mouse and keyboard; dropping it ends the hold.
class HoldHandle {
 public:
  virtual ~HoldHandle() = default;
  // The hook thread's id.
  virtual std::uint32_t thread_id() const = 0;
};

// The screen stream's capture of the primary monitor: a long-lived object
// that hands out a picture only when the desktop image changed. Used by one
// thread at a time; dropping it releases everything it holds.
class ScreenDuplication {
 public:
  virtual ~ScreenDuplication() = default;
  // Waits at most `wait` (in whole milliseconds) for a new desktop image:
  // the picture, nothing when none came (or the capture is being made
  // again), or an OSError. After an error the object stays usable.
  virtual std::expected<std::optional<ScreenPicture>, shared::AgentError> acquire_frame(
      std::chrono::nanoseconds wait) = 0;
};

// The refusal of a feature that only the service's cloud computer offers.
shared::AgentError not_on_this_computer(std::string_view feature);

class DesktopPlatform {
 public:
  virtual ~DesktopPlatform() = default;

  // 0: blocks the person's mouse and keyboard until the handle goes; the
  // Escape key runs `on_escape`. Null when the hold could not start.
  virtual std::unique_ptr<HoldHandle> hold_input(std::function<void()> on_escape) = 0;
  // 1: the /health answer.
  virtual Json health_status() = 0;
  // 2: nothing while the screen is usable; Locked while the computer is
  // locked or on the secure desktop.
  virtual std::expected<void, shared::AgentError> secure_desktop_refusal() = 0;
  // 3: extra environment variables for child processes.
  virtual std::vector<std::pair<std::string, std::string>> child_environment() = 0;
  // 4: the whole primary screen.
  virtual std::expected<ScreenPicture, shared::AgentError> capture_screen() = 0;
  // 5: the primary screen's size; OSError "no screen" without one.
  virtual std::expected<ScreenSize, shared::AgentError> screen_size() = 0;
  // 6: the embedded accessibility backend (accessibility_backend.h).
  virtual AccessibilityBackend& accessibility() = 0;
  // 7: where the pointer is.
  virtual std::expected<ScreenPoint, shared::AgentError> cursor_position() = 0;
  // 8: moves the pointer to a screen pixel.
  virtual std::expected<void, shared::AgentError> mouse_move_to(std::int64_t x, std::int64_t y) = 0;
  // 9: clicks `count` times (`interval_ms` apart) with a button.
  virtual std::expected<void, shared::AgentError> click_at(std::int64_t x, std::int64_t y, std::uint8_t button,
                                                           std::optional<std::uint32_t> count,
                                                           std::optional<std::uint32_t> interval_ms) = 0;
  // 10: a left-button drag.
  virtual std::expected<void, shared::AgentError> drag_left_button(std::int64_t x1, std::int64_t y1, std::int64_t x2,
                                                                   std::int64_t y2) = 0;
  // 11: wheel events at a point.
  virtual std::expected<void, shared::AgentError> scroll_at(std::int64_t x, std::int64_t y, double dx, double dy) = 0;
  // 12: key combinations one after another; the first error ends them.
  virtual std::expected<void, shared::AgentError> key_combos_press(const std::vector<std::string>& combos) = 0;
  // 13: one key combination ("ctrl+shift+t").
  virtual std::expected<void, shared::AgentError> key_combo_press(std::string_view combo) = 0;
  // 14: types UTF-8 text; ends with a "Stopped" error once `stop` is
  // requested (the caller's request went away), what was typed staying.
  virtual std::expected<void, shared::AgentError> type_text(std::string_view text, const std::stop_token& stop) = 0;
  // 15: a query this desktop answers with the interface's default, false.
  virtual bool reserved_query() { return false; }
  // 16: the screen stream's pointer move: the same as mouse_move_to.
  virtual std::expected<void, shared::AgentError> pointer_move_to(std::int64_t x, std::int64_t y) = 0;
  // 17: one button press or release at a point.
  virtual std::expected<void, shared::AgentError> pointer_button(std::int64_t x, std::int64_t y, std::uint8_t button,
                                                                 bool down) = 0;
  // 18: one wheel notch (0 up, 1 down, 2 left, 3 right).
  virtual std::expected<void, shared::AgentError> wheel_notch(std::int64_t x, std::int64_t y,
                                                              std::uint8_t direction) = 0;
  // 19: an X11 keysym pressed or released.
  virtual std::expected<void, shared::AgentError> keysym_event(std::uint32_t keysym, bool down) = 0;
  // 20: the screen stream's capture of the primary monitor (null: none).
  virtual std::expected<std::unique_ptr<ScreenDuplication>, shared::AgentError> start_screen_duplication() = 0;
  // 21: an action this desktop leaves at the interface's default: nothing.
  virtual void reserved_action() {}
  // 22: the select-all key combination.
  virtual std::string select_all_keys() = 0;
  // 23: starts a command in the background.
  virtual std::expected<LaunchedCommand, shared::AgentError> launch_command(std::string_view command,
                                                                            const LaunchOptions& options) = 0;
  // 24: the listed windows with their places, as JSON.
  virtual Json windows_summary() = 0;
  // 25: brings the window with that id forward (whether it got there is not
  // reported); BadRequest "no window {id}" when the id names no window.
  virtual std::expected<void, shared::AgentError> focus_window_by_id(std::string_view id) = 0;
  // 26: the first listed, not minimised window holding the point.
  virtual std::optional<WindowAtPoint> window_at_point(std::int64_t x, std::int64_t y) = 0;
  // 27: the application windows, topmost first.
  virtual std::expected<std::vector<WindowRecord>, shared::AgentError> list_windows() = 0;
  // 28: each listed window's listed root owner.
  virtual WindowOwnerMap window_owner_map(const std::vector<WindowRecord>& windows) = 0;
  // 29: the same default action as slot 21.
  virtual void reserved_action_again() { reserved_action(); }
  // 30: a picture of one window.
  virtual std::expected<ScreenPicture, shared::AgentError> capture_window(const WindowRecord& window) = 0;
  // 31: the monitors.
  virtual std::vector<DisplayRecord> list_displays() = 0;
  // 32: a display's picture, or with a paint list only those windows on
  // black.
  virtual std::expected<ScreenPicture, shared::AgentError> capture_display_windows(
      const DisplayRecord& display, const std::optional<std::vector<std::string>>& paint) = 0;
  // 33: brings a listed window to the front and checks that it got there:
  // NotFound "{app}'s window {name} has closed" when it is gone, NeedsFront
  // "Windows wouldn't bring {app}'s window {name} to the front; the person
  // may be using another window" when the desktop refused.
  virtual std::expected<void, shared::AgentError> focus_app_window(const WindowRecord& window) = 0;
  // 34: the process of the application window in front.
  virtual std::optional<std::uint32_t> foreground_app_pid() = 0;
  // 35: which kind of desktop this is.
  virtual std::uint32_t platform_kind_code() = 0;
  // 36: brings a process's main window forward; never fails.
  virtual void focus_process_window(std::uint32_t pid) = 0;
  // 37: what the clipboard holds.
  virtual std::expected<ClipboardContent, shared::AgentError> clipboard_read() = 0;
  // 38: puts text (no media type) or a PNG picture on the clipboard.
  virtual std::expected<void, shared::AgentError> clipboard_write(const ClipboardContent& content) = 0;
  // 39: applies a desktop theme for the home folder, taking its turns on
  // the desktop through `turns`; answers what it changed.
  virtual std::expected<std::vector<std::string>, shared::AgentError> desktop_theme_unsupported(
      const DesktopTheme& theme, std::string_view home, const shared::TurnAccess& turns) = 0;
  // 40: the /ready answer.
  virtual std::expected<void, shared::AgentError> ready_unsupported() = 0;
  // 41: the /restored step, given the service's time and a seed.
  virtual std::expected<void, shared::AgentError> restore_unsupported(std::int64_t epoch_ms, std::string_view seed) = 0;
  // 42: reports the desktop's focus values (none: nothing that takes text
  // is focused) through `report` each time the focus changes, blocking,
  // until `report` answers false or the watch fails. The default, which
  // the Windows desktop keeps, has nothing to watch: success at once, no
  // report.
  virtual std::expected<void, shared::AgentError> watch_focus(
      const std::function<bool(std::optional<std::string>)>& report) {
    (void)report;
    return {};
  }
};

}  // namespace zor::infra::device_agent::platform
