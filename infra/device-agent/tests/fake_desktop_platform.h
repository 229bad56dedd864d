#pragma once

// A desktop for the agent's tests: a list of windows it answers (or a
// failure), and a log of the windows it was asked to bring forward.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

#include "infra/device-agent/platform/desktop_platform.h"
#include "infra/device-agent/tests/fake_accessibility_backend.h"

namespace zor::infra::device_agent::testing_support {

class FakeDesktopPlatform final : public platform::DesktopPlatform {
 public:
  void set_windows(std::vector<platform::WindowRecord> windows) {
    std::lock_guard lock(mutex_);
    windows_ = std::move(windows);
  }
  void fail_listing(std::optional<shared::AgentError> error) {
    std::lock_guard lock(mutex_);
    list_error_ = std::move(error);
  }
  void fail_focus(std::optional<shared::AgentError> error) {
    std::lock_guard lock(mutex_);
    focus_error_ = std::move(error);
  }
  // The refusal of the screen-usable check (none: the screen is usable).
  void lock_screen(std::optional<shared::AgentError> refusal) {
    std::lock_guard lock(mutex_);
    lock_refusal_ = std::move(refusal);
  }
  // Runs, outside the fake's own lock, at the start of the screen check, the
  // window list and the window summary: tests look at the caller's locks
  // from there.
  void set_probe(std::function<void()> probe) {
    std::lock_guard lock(mutex_);
    probe_ = std::move(probe);
  }
  void set_windows_summary(Json summary) {
    std::lock_guard lock(mutex_);
    summary_ = std::move(summary);
  }
  void set_theme_answer(std::optional<std::expected<std::vector<std::string>, shared::AgentError>> answer) {
    std::lock_guard lock(mutex_);
    theme_answer_ = std::move(answer);
  }
  std::vector<platform::DesktopTheme> themes() const {
    std::lock_guard lock(mutex_);
    return themes_;
  }
  void set_displays(std::vector<platform::DisplayRecord> displays) {
    std::lock_guard lock(mutex_);
    displays_ = std::move(displays);
  }
  void set_owner_map(platform::WindowOwnerMap owners) {
    std::lock_guard lock(mutex_);
    owners_ = std::move(owners);
  }
  void set_screen_size(std::optional<platform::ScreenSize> size) {
    std::lock_guard lock(mutex_);
    screen_size_ = size;
  }
  // From now on the screen, window and display captures answer white
  // pictures (the screen 8 × 6, a window or display its own size) and are
  // logged: "screen", "window {id} at {x},{y}", "display {n} as is",
  // "display {n} painting [{id},…]". `error`: they fail with it instead.
  void answer_captures(std::optional<shared::AgentError> error = std::nullopt) {
    std::lock_guard lock(mutex_);
    captures_on_ = true;
    capture_error_ = std::move(error);
  }
  std::vector<std::string> captures() const {
    std::lock_guard lock(mutex_);
    return captures_;
  }
  void clear_captures() {
    std::lock_guard lock(mutex_);
    captures_.clear();
  }
  std::vector<std::string> focused_ids() const {
    std::lock_guard lock(mutex_);
    return focused_;
  }
  // The whole-screen capture's picture (none: white 8 × 6).
  void set_screen_picture(std::optional<platform::ScreenPicture> picture) {
    std::lock_guard lock(mutex_);
    screen_picture_ = std::move(picture);
  }
  // What starting the screen duplication answers (none: no duplication).
  void set_duplication(std::function<std::expected<std::unique_ptr<platform::ScreenDuplication>, shared::AgentError>()>
                           start) {
    std::lock_guard lock(mutex_);
    duplication_start_ = std::move(start);
  }
  // From now on the stream's pointer, button, wheel, keysym and clipboard
  // operations succeed and are logged: "move {x},{y}", "button {n}
  // {down|up} at {x},{y}", "wheel {d} at {x},{y}", "key {keysym}
  // {down|up}", "clipboard {text}". `clipboard_error`: the clipboard
  // fails with it instead (still logged).
  void record_input(std::optional<shared::AgentError> clipboard_error = std::nullopt) {
    std::lock_guard lock(mutex_);
    input_on_ = true;
    clipboard_error_ = std::move(clipboard_error);
  }
  std::vector<std::string> input_log() const {
    std::lock_guard lock(mutex_);
    return input_log_;
  }
  void clear_input_log() {
    std::lock_guard lock(mutex_);
    input_log_.clear();
  }
  std::size_t list_calls() const {
    std::lock_guard lock(mutex_);
    return list_calls_;
  }

  std::expected<std::vector<platform::WindowRecord>, shared::AgentError> list_windows() override {
    run_probe();
    std::lock_guard lock(mutex_);
    ++list_calls_;
    if (list_error_) {
      return std::unexpected(*list_error_);
    }
    return windows_;
  }

  std::expected<void, shared::AgentError> focus_app_window(const platform::WindowRecord& window) override {
    std::lock_guard lock(mutex_);
    focused_.push_back(window.id);
    if (focus_error_) {
      return std::unexpected(*focus_error_);
    }
    return {};
  }

  // Everything else answers as a desktop that offers nothing.
  // The person's input is "held" by a handle that holds nothing, so taking
  // the front logs no refusal.
  std::unique_ptr<platform::HoldHandle> hold_input(std::function<void()>) override {
    struct NoHold final : platform::HoldHandle {
      std::uint32_t thread_id() const override { return 0; }
    };
    return std::make_unique<NoHold>();
  }
  Json health_status() override { return Json::object(); }
  std::expected<void, shared::AgentError> secure_desktop_refusal() override {
    run_probe();
    std::lock_guard lock(mutex_);
    if (lock_refusal_) {
      return std::unexpected(*lock_refusal_);
    }
    return {};
  }
  std::vector<std::pair<std::string, std::string>> child_environment() override { return {}; }
  std::expected<platform::ScreenPicture, shared::AgentError> capture_screen() override {
    std::optional<platform::ScreenPicture> picture;
    {
      std::lock_guard lock(mutex_);
      picture = screen_picture_;
    }
    auto captured_picture = captured("screen", picture ? picture->width : 8, picture ? picture->height : 6);
    if (captured_picture && picture) {
      return *picture;
    }
    return captured_picture;
  }
  std::expected<platform::ScreenSize, shared::AgentError> screen_size() override {
    std::lock_guard lock(mutex_);
    if (screen_size_) {
      return *screen_size_;
    }
    return refused();
  }
  platform::AccessibilityBackend& accessibility() override {
    return accessibility_override_ != nullptr ? *accessibility_override_ : accessibility_;
  }
  // A backend of the test's own in place of the empty one.
  void set_accessibility(platform::AccessibilityBackend* backend) { accessibility_override_ = backend; }
  std::expected<platform::ScreenPoint, shared::AgentError> cursor_position() override { return refused(); }
  std::expected<void, shared::AgentError> mouse_move_to(std::int64_t, std::int64_t) override { return refused(); }
  std::expected<void, shared::AgentError> click_at(std::int64_t, std::int64_t, std::uint8_t,
                                                   std::optional<std::uint32_t>,
                                                   std::optional<std::uint32_t>) override {
    return refused();
  }
  std::expected<void, shared::AgentError> drag_left_button(std::int64_t, std::int64_t, std::int64_t,
                                                           std::int64_t) override {
    return refused();
  }
  std::expected<void, shared::AgentError> scroll_at(std::int64_t, std::int64_t, double, double) override {
    return refused();
  }
  std::expected<void, shared::AgentError> key_combos_press(const std::vector<std::string>&) override {
    return refused();
  }
  std::expected<void, shared::AgentError> key_combo_press(std::string_view) override { return refused(); }
  std::expected<void, shared::AgentError> type_text(std::string_view, const std::stop_token&) override {
    return refused();
  }
  std::expected<void, shared::AgentError> pointer_move_to(std::int64_t x, std::int64_t y) override {
    return logged_input("move " + std::to_string(x) + "," + std::to_string(y));
  }
  std::expected<void, shared::AgentError> pointer_button(std::int64_t x, std::int64_t y, std::uint8_t button,
                                                         bool down) override {
    return logged_input("button " + std::to_string(button) + (down ? " down" : " up") + " at " + std::to_string(x) +
                        "," + std::to_string(y));
  }
  std::expected<void, shared::AgentError> wheel_notch(std::int64_t x, std::int64_t y, std::uint8_t direction) override {
    return logged_input("wheel " + std::to_string(direction) + " at " + std::to_string(x) + "," + std::to_string(y));
  }
  std::expected<void, shared::AgentError> keysym_event(std::uint32_t keysym, bool down) override {
    return logged_input("key " + std::to_string(keysym) + (down ? " down" : " up"));
  }
  std::expected<std::unique_ptr<platform::ScreenDuplication>, shared::AgentError> start_screen_duplication() override {
    std::function<std::expected<std::unique_ptr<platform::ScreenDuplication>, shared::AgentError>()> start;
    {
      std::lock_guard lock(mutex_);
      start = duplication_start_;
    }
    if (start) {
      return start();
    }
    return std::unique_ptr<platform::ScreenDuplication>();
  }
  std::string select_all_keys() override {
    std::lock_guard lock(mutex_);
    return select_all_;
  }
  void set_select_all_keys(std::string keys) {
    std::lock_guard lock(mutex_);
    select_all_ = std::move(keys);
  }
  // What `watch_focus` does (none: the interface's default), and how many
  // times it was called.
  using FocusWatch = std::function<std::expected<void, shared::AgentError>(
      const std::function<bool(std::optional<std::string>)>&)>;
  void set_watch_focus(FocusWatch watch) {
    std::lock_guard lock(mutex_);
    watch_focus_ = std::move(watch);
  }
  std::size_t focus_watches() const {
    std::lock_guard lock(mutex_);
    return focus_watches_;
  }
  std::expected<void, shared::AgentError> watch_focus(
      const std::function<bool(std::optional<std::string>)>& report) override {
    FocusWatch watch;
    {
      std::lock_guard lock(mutex_);
      ++focus_watches_;
      watch = watch_focus_;
    }
    return watch ? watch(report) : platform::DesktopPlatform::watch_focus(report);
  }
  std::expected<platform::LaunchedCommand, shared::AgentError> launch_command(std::string_view,
                                                                              const platform::LaunchOptions&) override {
    return refused();
  }
  Json windows_summary() override {
    run_probe();
    std::lock_guard lock(mutex_);
    return summary_;
  }
  std::expected<void, shared::AgentError> focus_window_by_id(std::string_view) override { return {}; }
  std::optional<platform::WindowAtPoint> window_at_point(std::int64_t, std::int64_t) override { return std::nullopt; }
  platform::WindowOwnerMap window_owner_map(const std::vector<platform::WindowRecord>&) override {
    std::lock_guard lock(mutex_);
    return owners_;
  }
  std::expected<platform::ScreenPicture, shared::AgentError> capture_window(
      const platform::WindowRecord& window) override {
    return captured("window " + window.id + " at " + std::to_string(window.x) + "," + std::to_string(window.y),
                    window.width, window.height);
  }
  std::vector<platform::DisplayRecord> list_displays() override {
    std::lock_guard lock(mutex_);
    return displays_;
  }
  std::expected<platform::ScreenPicture, shared::AgentError> capture_display_windows(
      const platform::DisplayRecord& display, const std::optional<std::vector<std::string>>& paint) override {
    std::string entry = "display " + std::to_string(display.number);
    if (!paint) {
      entry += " as is";
    } else {
      entry += " painting [";
      for (std::size_t i = 0; i < paint->size(); ++i) {
        entry += (i ? "," : "") + (*paint)[i];
      }
      entry += "]";
    }
    return captured(std::move(entry), display.width, display.height);
  }
  std::optional<std::uint32_t> foreground_app_pid() override { return std::nullopt; }
  std::uint32_t platform_kind_code() override { return 2; }
  void focus_process_window(std::uint32_t) override {}
  std::expected<platform::ClipboardContent, shared::AgentError> clipboard_read() override { return refused(); }
  std::expected<void, shared::AgentError> clipboard_write(const platform::ClipboardContent& content) override {
    auto done = logged_input("clipboard " + content.data);
    std::lock_guard lock(mutex_);
    if (done && clipboard_error_) {
      return std::unexpected(*clipboard_error_);
    }
    return done;
  }
  // Refuses unless told what to answer; the themes it was given are kept.
  std::expected<std::vector<std::string>, shared::AgentError> desktop_theme_unsupported(
      const platform::DesktopTheme& theme, std::string_view, const shared::TurnAccess&) override {
    std::lock_guard lock(mutex_);
    themes_.push_back(theme);
    if (theme_answer_) {
      return *theme_answer_;
    }
    return refused();
  }
  std::expected<void, shared::AgentError> ready_unsupported() override { return refused(); }
  std::expected<void, shared::AgentError> restore_unsupported(std::int64_t, std::string_view) override {
    return refused();
  }

 private:
  std::expected<void, shared::AgentError> logged_input(std::string entry) {
    std::lock_guard lock(mutex_);
    if (!input_on_) {
      return refused();
    }
    input_log_.push_back(std::move(entry));
    return {};
  }

  void run_probe() {
    std::function<void()> probe;
    {
      std::lock_guard lock(mutex_);
      probe = probe_;
    }
    if (probe) {
      probe();
    }
  }

  std::expected<platform::ScreenPicture, shared::AgentError> captured(std::string entry, std::int64_t width,
                                                                      std::int64_t height) {
    std::lock_guard lock(mutex_);
    if (!captures_on_) {
      return refused();
    }
    captures_.push_back(std::move(entry));
    if (capture_error_) {
      return std::unexpected(*capture_error_);
    }
    platform::ScreenPicture picture;
    picture.width = static_cast<std::uint32_t>(std::clamp<std::int64_t>(width, 0, 4096));
    picture.height = static_cast<std::uint32_t>(std::clamp<std::int64_t>(height, 0, 4096));
    picture.rgb.assign(std::size_t{picture.width} * picture.height * 3, 0xFF);
    return picture;
  }

  static std::unexpected<shared::AgentError> refused() {
    return std::unexpected(shared::AgentError::py("RuntimeError", "the fake desktop does not do that"));
  }

  mutable std::mutex mutex_;
  std::string select_all_ = "ctrl+a";
  FocusWatch watch_focus_;
  std::size_t focus_watches_ = 0;
  EmptyAccessibilityBackend accessibility_;
  platform::AccessibilityBackend* accessibility_override_ = nullptr;
  std::vector<platform::WindowRecord> windows_;
  std::optional<shared::AgentError> list_error_;
  std::optional<shared::AgentError> focus_error_;
  std::optional<shared::AgentError> lock_refusal_;
  Json summary_ = Json::object();
  std::function<void()> probe_;
  std::vector<std::string> focused_;
  std::optional<std::expected<std::vector<std::string>, shared::AgentError>> theme_answer_;
  std::vector<platform::DesktopTheme> themes_;
  std::size_t list_calls_ = 0;
  std::vector<platform::DisplayRecord> displays_;
  platform::WindowOwnerMap owners_;
  std::optional<platform::ScreenSize> screen_size_;
  bool captures_on_ = false;
  std::optional<shared::AgentError> capture_error_;
  std::vector<std::string> captures_;
  std::optional<platform::ScreenPicture> screen_picture_;
  std::function<std::expected<std::unique_ptr<platform::ScreenDuplication>, shared::AgentError>()> duplication_start_;
  bool input_on_ = false;
  std::optional<shared::AgentError> clipboard_error_;
  std::vector<std::string> input_log_;
};

}  // namespace zor::infra::device_agent::testing_support
