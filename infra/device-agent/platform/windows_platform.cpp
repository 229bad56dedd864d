#include "infra/device-agent/platform/windows_platform.h"

#include "infra/device-agent/platform/app_windows.h"
#include "infra/device-agent/platform/listed_windows.h"
#include "infra/device-agent/platform/windows/clipboard.h"
#include "infra/device-agent/platform/windows/duplication.h"
#include "infra/device-agent/platform/windows/hold.h"
#include "infra/device-agent/platform/windows/input.h"
#include "infra/device-agent/platform/windows/pointer.h"
#include "infra/device-agent/platform/windows/screen_capture.h"
#include "infra/device-agent/platform/windows/uia/uia_backend.h"
#include "infra/device-agent/platform/windows/window_capture.h"
#include "infra/device-agent/shared/shell.h"
#include "platform/platform.h"

namespace zor::infra::device_agent::platform {
namespace {

using shared::AgentError;


}  // namespace

AgentError not_on_this_computer(std::string_view feature) {
  return AgentError::bad_request("not on this computer: " + std::string(feature) +
                                 " is for Vorn's cloud computer, not a Windows PC");
}

WindowsPlatform::WindowsPlatform(zor::platform::Platform& desktop)
    : desktop_(desktop), accessibility_(std::make_unique<uia::UiaBackend>(desktop, names_, desktop.clock())) {}

WindowsPlatform::~WindowsPlatform() = default;

std::unique_ptr<HoldHandle> WindowsPlatform::hold_input(std::function<void()> on_escape) {
  return platform::hold_input(desktop_, std::move(on_escape));
}

Json WindowsPlatform::health_status() {
  Json answer = Json::object();
  answer["ok"] = true;
  answer["system"] = "windows";
  return answer;
}

std::expected<void, AgentError> WindowsPlatform::secure_desktop_refusal() { return input_desktop_refusal(desktop_); }

std::vector<std::pair<std::string, std::string>> WindowsPlatform::child_environment() { return {}; }

std::expected<ScreenPicture, AgentError> WindowsPlatform::capture_screen() {
  auto& windows = desktop_.windows();
  const std::int32_t width = windows.system_metric(zor::platform::system_metric::cx_screen);
  const std::int32_t height = windows.system_metric(zor::platform::system_metric::cy_screen);
  if (width <= 0 || height <= 0) return std::unexpected(AgentError::py("OSError", "no screen"));
  return agent_capture_screen_gdi(desktop_, 0, 0, width, height);
}

std::expected<ScreenSize, AgentError> WindowsPlatform::screen_size() {
  auto& windows = desktop_.windows();
  const std::int32_t width = windows.system_metric(zor::platform::system_metric::cx_screen);
  const std::int32_t height = windows.system_metric(zor::platform::system_metric::cy_screen);
  if (width > 0 && height > 0) {
    return ScreenSize{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
  }
  return std::unexpected(AgentError::py("OSError", "no screen"));
}

AccessibilityBackend& WindowsPlatform::accessibility() { return *accessibility_; }

std::expected<ScreenPoint, AgentError> WindowsPlatform::cursor_position() {
  return platform::cursor_position(desktop_);
}

std::expected<void, AgentError> WindowsPlatform::mouse_move_to(std::int64_t x, std::int64_t y) {
  return platform::mouse_move_to(desktop_, x, y);
}

std::expected<void, AgentError> WindowsPlatform::click_at(std::int64_t x, std::int64_t y, std::uint8_t button,
                                                          std::optional<std::uint32_t> count,
                                                          std::optional<std::uint32_t> interval_ms) {
  return platform::click_at(desktop_, x, y, button, count, interval_ms);
}

std::expected<void, AgentError> WindowsPlatform::drag_left_button(std::int64_t x1, std::int64_t y1, std::int64_t x2,
                                                                  std::int64_t y2) {
  return platform::drag_left_button(desktop_, x1, y1, x2, y2);
}

std::expected<void, AgentError> WindowsPlatform::scroll_at(std::int64_t x, std::int64_t y, double dx, double dy) {
  return platform::scroll_at(desktop_, x, y, dx, dy);
}

// A combination without modifiers types its character; that one character
// is not stopped part-way, so these take no stop token.
std::expected<void, AgentError> WindowsPlatform::key_combos_press(const std::vector<std::string>& combos) {
  return platform::key_combos_send(desktop_, combos, std::stop_token());
}

std::expected<void, AgentError> WindowsPlatform::key_combo_press(std::string_view combo) {
  return platform::key_combo_send(desktop_, combo, std::stop_token());
}

std::expected<void, AgentError> WindowsPlatform::type_text(std::string_view text, const std::stop_token& stop) {
  return platform::type_text(desktop_, text, stop);
}

std::expected<void, AgentError> WindowsPlatform::pointer_move_to(std::int64_t x, std::int64_t y) {
  return mouse_move_to(x, y);
}

std::expected<void, AgentError> WindowsPlatform::pointer_button(std::int64_t x, std::int64_t y, std::uint8_t button,
                                                                bool down) {
  return platform::pointer_button(desktop_, x, y, button, down);
}

// The viewer's wheel acts where the pointer is.
std::expected<void, AgentError> WindowsPlatform::wheel_notch(std::int64_t, std::int64_t, std::uint8_t direction) {
  return platform::wheel_notch(desktop_, direction);
}

std::expected<void, AgentError> WindowsPlatform::keysym_event(std::uint32_t keysym, bool down) {
  return platform::keysym_event(desktop_, held_modifiers_, keysym, down);
}

std::expected<std::unique_ptr<ScreenDuplication>, AgentError> WindowsPlatform::start_screen_duplication() {
  // Never an error: without a duplication the stream captures with GDI.
  return platform::start_screen_duplication(desktop_);
}

std::string WindowsPlatform::select_all_keys() { return "ctrl+a"; }

std::expected<LaunchedCommand, AgentError> WindowsPlatform::launch_command(std::string_view command,
                                                                           const LaunchOptions& options) {
  return shared::launch_in_background(desktop_, options.paths != nullptr ? *options.paths : shared::host_paths(),
                                      command, options);
}

Json WindowsPlatform::windows_summary() { return listed_windows_summary(desktop_, names_); }

std::vector<ListedWindow> WindowsPlatform::enum_listed_windows() {
  return platform::enum_listed_windows(desktop_, names_);
}

std::expected<void, AgentError> WindowsPlatform::focus_window_by_id(std::string_view id) {
  return platform::focus_window_by_id(desktop_, id);
}

// The first listed window, front to back, that is not minimised and holds
// the point: left and top edges in, right and bottom edges out.
std::optional<WindowAtPoint> WindowsPlatform::window_at_point(std::int64_t x, std::int64_t y) {
  const auto windows = list_windows();
  if (!windows) return std::nullopt;
  // The distance from a corner, taken in unsigned arithmetic: exact for any
  // two signed 64-bit coordinates once the point is past the corner.
  const auto inside = [](std::int64_t point, std::int64_t start, std::int64_t length) {
    return point >= start && length > 0 &&
           static_cast<std::uint64_t>(point) - static_cast<std::uint64_t>(start) < static_cast<std::uint64_t>(length);
  };
  for (const WindowRecord& window : *windows) {
    if (!window.hidden && inside(x, window.x, window.width) && inside(y, window.y, window.height)) {
      return WindowAtPoint{window.app, window.pid, window.name};
    }
  }
  return std::nullopt;
}

std::expected<std::vector<WindowRecord>, AgentError> WindowsPlatform::list_windows() {
  return platform::list_windows(desktop_, names_);
}

WindowOwnerMap WindowsPlatform::window_owner_map(const std::vector<WindowRecord>& windows) {
  return platform::window_owner_map(desktop_, windows);
}

std::expected<ScreenPicture, AgentError> WindowsPlatform::capture_window(const WindowRecord& window) {
  return platform::capture_window(desktop_, window);
}

std::vector<DisplayRecord> WindowsPlatform::list_displays() { return list_display_records(desktop_); }

std::expected<ScreenPicture, AgentError> WindowsPlatform::capture_display_windows(
    const DisplayRecord& display, const std::optional<std::vector<std::string>>& paint) {
  return platform::capture_display_windows(desktop_, display, paint);
}

std::expected<void, AgentError> WindowsPlatform::focus_app_window(const WindowRecord& window) {
  return platform::focus_app_window(desktop_, window);
}

std::optional<std::uint32_t> WindowsPlatform::foreground_app_pid() { return foreground_app_process(desktop_, names_); }

std::uint32_t WindowsPlatform::platform_kind_code() { return 2; }

void WindowsPlatform::focus_process_window(std::uint32_t pid) { platform::focus_process_window(desktop_, names_, pid); }

std::expected<ClipboardContent, AgentError> WindowsPlatform::clipboard_read() {
  return platform::clipboard_read(desktop_);
}

std::expected<void, AgentError> WindowsPlatform::clipboard_write(const ClipboardContent& content) {
  return platform::clipboard_write(desktop_, content);
}

// The theme belongs to the service's cloud computer: refused whatever it
// holds, and nothing on the desktop is touched.
std::expected<std::vector<std::string>, AgentError> WindowsPlatform::desktop_theme_unsupported(
    const DesktopTheme&, std::string_view, const shared::TurnAccess&) {
  return std::unexpected(not_on_this_computer("the desktop's theme"));
}

std::expected<void, AgentError> WindowsPlatform::ready_unsupported() {
  return std::unexpected(not_on_this_computer("/ready"));
}

std::expected<void, AgentError> WindowsPlatform::restore_unsupported(std::int64_t, std::string_view) {
  return std::unexpected(not_on_this_computer("/restored"));
}

}  // namespace zor::infra::device_agent::platform
