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

 private:
  World& world_;
};

}  // namespace zor::platform::sim
