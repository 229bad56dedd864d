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
  // The window's `last_active_popup` while that window is live and owned by
  // it (directly or further up its owner chain).
  WindowId last_active_popup(WindowId window) override;
  OsResult<ThreadProcess> thread_process(WindowId window) override;
  OsResult<std::size_t> text_length(WindowId window) override;
  OsResult<std::u16string> text(WindowId window, std::size_t capacity) override;
  OsResult<std::u16string> class_name(WindowId window, std::size_t capacity) override;
  OsResult<std::u16string> real_class_name(WindowId window, std::size_t capacity) override;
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
  bool show_window_async(WindowId window, std::int32_t command) override;
  bool is_zoomed(WindowId window) override;
  OsResult<void> lock_set_foreground_window(std::uint32_t code) override;
  OsResult<void> allow_set_foreground_window(ProcessId pid) override;
  // The window's `cloaked` fixture field.
  HrResult<std::uint32_t> cloaked(WindowId window) override;
  // The screen's size: the fixture's `desktop.screen`, else the desktop
  // window's rectangle.
  std::int32_t system_metric(std::int32_t index) override;
  // The z-order, styles and hit-testing of window-targeted delivery.
  OsResult<void> set_window_pos(WindowId window, WindowId insert_after, std::int32_t x, std::int32_t y,
                                std::int32_t width, std::int32_t height, std::uint32_t flags) override;
  OsResult<std::int64_t> set_window_long(WindowId window, WindowLong which, std::int64_t value) override;
  WindowId top_window(WindowId parent) override;
  WindowId z_order_sibling(WindowId window, ZOrderStep step) override;
  WindowId find_window_ex(WindowId parent, WindowId child_after, std::optional<std::u16string_view> class_name,
                          std::optional<std::u16string_view> title) override;
  WindowId window_from_point(Point point) override;
  // Client coordinates are window coordinates here: a simulated window has
  // no frame (platform/sim/synthetic_pointer.cpp).
  WindowId child_window_from_point(WindowId parent, Point client_point, std::uint32_t flags) override;
  OsResult<Point> screen_to_client(WindowId window, Point point) override;
  // Fault-plan calls "client_to_screen" and "get_client_rect": the client
  // area is the whole window rectangle (empty while minimised).
  OsResult<Point> client_to_screen(WindowId window, Point point) override;
  OsResult<Rect> client_rect(WindowId window) override;
  OsResult<std::uint64_t> class_style(WindowId window) override;
  OsResult<std::int32_t> control_id(WindowId window) override;

 private:
  World& world_;
};

// Gives the window a new rectangle; frame bounds that differ from it keep
// their inset from each edge (a window's invisible resize borders move and
// resize with it); its child windows and the elements of the trees go
// with it, laid out in the new rectangle. The caller holds the world's lock
// for writing.
void place_window_rect(World& world, WindowState& w, Rect rect);

// Raises the window's top-level window, with the windows it owns, to the
// top of its band of the z-order (topmost windows stay above the rest), as
// an activation does. The caller holds the world's lock for writing.
void raise_top_level(World& world, WindowId window);

// ShowWindow's command on the window's state as the system places it: a
// maximised top-level window's frame fills its monitor's work area, a
// restore from maximised puts it back. The caller holds the world's lock
// for writing.
void show_window_placing(World& world, WindowState& w, std::int32_t command);

}  // namespace zor::platform::sim
