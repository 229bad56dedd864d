#pragma once

// The agent's desktop on Windows: every operation reaches the desktop only
// through the platform seam (`zor::platform::Platform`). Its one lock is
// that of the keysym modifiers held down (platform/windows/pointer.h); the
// display-name cache locks itself for each lookup.
//
// Where the slots live: the input hold in platform/windows/hold.h; clicks,
// the wheel, single button events and keysyms in platform/windows/
// pointer.h; the clipboard in platform/windows/clipboard.h; key
// combinations, typing, moves and the drag in platform/windows/input.h;
// the captures and lists in their own files; the accessibility backend in
// platform/windows/uia/.

#include <memory>
#include <string_view>

#include "infra/device-agent/audio/process_names.h"
#include "infra/device-agent/platform/desktop_platform.h"
#include "infra/device-agent/platform/listed_windows.h"
#include "infra/device-agent/platform/windows/pointer.h"

namespace zor::platform {
class Platform;
}

namespace zor::infra::device_agent::platform {

class WindowsPlatform final : public DesktopPlatform {
 public:
  // The seam must outlive the object.
  explicit WindowsPlatform(zor::platform::Platform& desktop);
  ~WindowsPlatform() override;

  std::unique_ptr<HoldHandle> hold_input(std::function<void()> on_escape) override;
  Json health_status() override;
  std::expected<void, shared::AgentError> secure_desktop_refusal() override;
  std::vector<std::pair<std::string, std::string>> child_environment() override;
  std::expected<ScreenPicture, shared::AgentError> capture_screen() override;
  std::expected<ScreenSize, shared::AgentError> screen_size() override;
  AccessibilityBackend& accessibility() override;
  std::expected<ScreenPoint, shared::AgentError> cursor_position() override;
  std::expected<void, shared::AgentError> mouse_move_to(std::int64_t x, std::int64_t y) override;
  std::expected<void, shared::AgentError> click_at(std::int64_t x, std::int64_t y, std::uint8_t button,
                                                   std::optional<std::uint32_t> count,
                                                   std::optional<std::uint32_t> interval_ms) override;
  std::expected<void, shared::AgentError> drag_left_button(std::int64_t x1, std::int64_t y1, std::int64_t x2,
                                                           std::int64_t y2) override;
  std::expected<void, shared::AgentError> scroll_at(std::int64_t x, std::int64_t y, double dx, double dy) override;
  std::expected<void, shared::AgentError> key_combos_press(const std::vector<std::string>& combos) override;
  std::expected<void, shared::AgentError> key_combo_press(std::string_view combo) override;
  std::expected<void, shared::AgentError> type_text(std::string_view text, const std::stop_token& stop) override;
  std::expected<void, shared::AgentError> pointer_move_to(std::int64_t x, std::int64_t y) override;
  std::expected<void, shared::AgentError> pointer_button(std::int64_t x, std::int64_t y, std::uint8_t button,
                                                         bool down) override;
  std::expected<void, shared::AgentError> wheel_notch(std::int64_t x, std::int64_t y, std::uint8_t direction) override;
  std::expected<void, shared::AgentError> keysym_event(std::uint32_t keysym, bool down) override;
  std::expected<std::unique_ptr<ScreenDuplication>, shared::AgentError> start_screen_duplication() override;
  std::string select_all_keys() override;
  std::expected<LaunchedCommand, shared::AgentError> launch_command(std::string_view command,
                                                                    const LaunchOptions& options) override;
  Json windows_summary() override;
  std::expected<void, shared::AgentError> focus_window_by_id(std::string_view id) override;
  std::optional<WindowAtPoint> window_at_point(std::int64_t x, std::int64_t y) override;
  std::expected<std::vector<WindowRecord>, shared::AgentError> list_windows() override;
  WindowOwnerMap window_owner_map(const std::vector<WindowRecord>& windows) override;
  std::expected<ScreenPicture, shared::AgentError> capture_window(const WindowRecord& window) override;
  std::vector<DisplayRecord> list_displays() override;
  std::expected<ScreenPicture, shared::AgentError> capture_display_windows(
      const DisplayRecord& display, const std::optional<std::vector<std::string>>& paint) override;
  std::expected<void, shared::AgentError> focus_app_window(const WindowRecord& window) override;
  std::optional<std::uint32_t> foreground_app_pid() override;
  std::uint32_t platform_kind_code() override;
  void focus_process_window(std::uint32_t pid) override;
  std::expected<ClipboardContent, shared::AgentError> clipboard_read() override;
  std::expected<void, shared::AgentError> clipboard_write(const ClipboardContent& content) override;
  std::expected<std::vector<std::string>, shared::AgentError> desktop_theme_unsupported(
      const DesktopTheme& theme, std::string_view home, const shared::TurnAccess& turns) override;
  std::expected<void, shared::AgentError> ready_unsupported() override;
  std::expected<void, shared::AgentError> restore_unsupported(std::int64_t epoch_ms, std::string_view seed) override;

  // The listed windows with their places, topmost first (what
  // windows_summary shows; the accessibility backend's top-level windows).
  std::vector<ListedWindow> enum_listed_windows();

  // The display names worked out so far (one cache for the agent's run).
  audio::DisplayNameCache& display_names() { return names_; }
  // The modifiers keysym_event holds down now.
  std::vector<std::uint16_t> held_modifiers() const { return held_modifiers_.snapshot(); }

 private:
  zor::platform::Platform& desktop_;
  audio::DisplayNameCache names_;
  HeldModifiers held_modifiers_;
  std::unique_ptr<AccessibilityBackend> accessibility_;
};

}  // namespace zor::infra::device_agent::platform
