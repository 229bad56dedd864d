#pragma once

// The windows facility of the simulated desktop.

#include "platform/sim/world.h"
#include "platform/windows.h"

namespace zor::platform::sim {

class SimWindows final : public Windows {
 public:
  explicit SimWindows(World& world) : world_(world) {}

  OsResult<EnumEnd> enum_top_level(WindowVisitor visit) override;
  OsResult<EnumEnd> enum_children(WindowId parent, WindowVisitor visit) override;
  WindowId desktop_window() override;
  bool is_window(WindowId window) override;
  bool is_visible(WindowId window) override;
  bool is_minimized(WindowId window) override;
  bool is_enabled(WindowId window) override;
  OsResult<ThreadProcess> thread_process(WindowId window) override;
  OsResult<std::size_t> text_length(WindowId window) override;
  OsResult<std::u16string> text(WindowId window, std::size_t capacity) override;
  OsResult<std::u16string> class_name(WindowId window, std::size_t capacity) override;
  OsResult<Rect> window_rect(WindowId window) override;
  HrResult<Rect> frame_bounds(WindowId window) override;
  OsResult<std::int64_t> window_long(WindowId window, WindowLong which) override;
  OsResult<WindowId> owner(WindowId window) override;
  WindowId ancestor(WindowId window, Ancestor which) override;
  WindowId foreground_window() override;
  OsResult<WindowInfo> window_info(WindowId window) override;
  bool enable_window(WindowId window, bool enable) override;
  WindowId parent(WindowId window) override;
  bool is_child(WindowId parent, WindowId window) override;
  bool set_foreground_window(WindowId window) override;
  OsResult<void> bring_window_to_top(WindowId window) override;
  bool show_window(WindowId window, std::int32_t command) override;
  OsResult<void> lock_set_foreground_window(std::uint32_t code) override;
  OsResult<void> allow_set_foreground_window(ProcessId pid) override;
  // The window's `cloaked` fixture field.
  HrResult<std::uint32_t> cloaked(WindowId window) override;
  // The screen's size: the fixture's `desktop.screen`, else the desktop
  // window's rectangle.
  std::int32_t system_metric(std::int32_t index) override;

 private:
  World& world_;
};

}  // namespace zor::platform::sim
