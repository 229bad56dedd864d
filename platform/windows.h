#pragma once

// Windows of the desktop: enumeration, identity, text, geometry, styles and
// relations. One operation per system call the tools rely on; each says which
// call it stands for and how it fails. Every operation may be called from any
// thread; each answers from one consistent state of the desktop, but the
// desktop can change between two calls (a window read in one call may be gone
// in the next).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/errors.h"
#include "platform/function_ref.h"
#include "platform/handles.h"

namespace zor::platform {

// How an enumeration ended: it visited every window, or the visitor asked it
// to stop.
enum class EnumEnd { completed, stopped };

// Called once per window; answers true to go on.
using WindowVisitor = FunctionRef<bool(WindowId)>;

// GetWindowThreadProcessId: the thread that created the window and its
// process. A failed read is the error; a zero value is possible without one.
struct ThreadProcess {
  ThreadId thread = 0;
  ProcessId process = 0;
};

// The values GetWindowLongPtrW reads.
enum class WindowLong { style, ex_style };

// The relations GetAncestor follows.
enum class Ancestor {
  parent,      // the parent; the desktop window for a top-level window
  root,        // the top-level window the window belongs to (itself when top-level)
  root_owner,  // the root, then its owner chain to the end
};

// Window style bits (WindowLong::style). The visible, minimised, disabled and
// child bits always follow the window's state.
namespace window_style {
inline constexpr std::uint32_t popup = 0x80000000u;
inline constexpr std::uint32_t child = 0x40000000u;
inline constexpr std::uint32_t minimize = 0x20000000u;
inline constexpr std::uint32_t visible = 0x10000000u;
inline constexpr std::uint32_t disabled = 0x08000000u;
inline constexpr std::uint32_t caption = 0x00C00000u;
inline constexpr std::uint32_t vscroll = 0x00200000u;
inline constexpr std::uint32_t hscroll = 0x00100000u;
inline constexpr std::uint32_t thick_frame = 0x00040000u;  // WS_SIZEBOX: resize borders
}  // namespace window_style

// Extended window style bits (WindowLong::ex_style).
namespace window_ex_style {
inline constexpr std::uint32_t topmost = 0x00000008u;
inline constexpr std::uint32_t transparent = 0x00000020u;
inline constexpr std::uint32_t tool_window = 0x00000080u;
inline constexpr std::uint32_t app_window = 0x00040000u;
inline constexpr std::uint32_t layered = 0x00080000u;
inline constexpr std::uint32_t no_activate = 0x08000000u;
}  // namespace window_ex_style

// GetWindowInfo: what the tools read of WINDOWINFO.
struct WindowInfo {
  std::uint32_t window_status = 0;  // dwWindowStatus: window_status_flags
};
namespace window_status_flags {
inline constexpr std::uint32_t active_caption = 0x0001u;  // WS_ACTIVECAPTION
}  // namespace window_status_flags

// ShowWindow commands (SW_…).
namespace show_window_command {
inline constexpr std::int32_t hide = 0;
inline constexpr std::int32_t show_normal = 1;
inline constexpr std::int32_t show_minimized = 2;
inline constexpr std::int32_t show_maximized = 3;  // SW_MAXIMIZE
inline constexpr std::int32_t show_no_activate = 4;  // restores a minimised window, never activates
inline constexpr std::int32_t show = 5;
inline constexpr std::int32_t minimize = 6;
inline constexpr std::int32_t show_min_no_active = 7;  // SW_SHOWMINNOACTIVE: minimised, never activates
inline constexpr std::int32_t restore = 9;
}  // namespace show_window_command

// LockSetForegroundWindow codes (LSFW_…).
namespace lock_set_foreground {
inline constexpr std::uint32_t lock = 1;
inline constexpr std::uint32_t unlock = 2;
}  // namespace lock_set_foreground

// AllowSetForegroundWindow's ASFW_ANY.
inline constexpr ProcessId kAllowAnyProcess = 0xFFFFFFFFu;

// Why the compositor hides a window (DWM_CLOAKED_…).
namespace cloak_flags {
inline constexpr std::uint32_t app = 0x1;
inline constexpr std::uint32_t shell = 0x2;
inline constexpr std::uint32_t inherited = 0x4;
}  // namespace cloak_flags

// GetSystemMetrics indexes (SM_…).
namespace system_metric {
inline constexpr std::int32_t cx_screen = 0;
inline constexpr std::int32_t cy_screen = 1;
// The virtual desktop: the rectangle that bounds every screen, whose
// origin may be negative.
inline constexpr std::int32_t x_virtual_screen = 76;
inline constexpr std::int32_t y_virtual_screen = 77;
inline constexpr std::int32_t cx_virtual_screen = 78;
inline constexpr std::int32_t cy_virtual_screen = 79;
// The number of monitors (SM_CMONITORS).
inline constexpr std::int32_t monitor_count = 80;
}  // namespace system_metric

// SetWindowPos's special places in the z-order (HWND_TOP, HWND_BOTTOM,
// HWND_TOPMOST, HWND_NOTOPMOST); any other value names the window to go
// after.
inline constexpr WindowId kInsertTop{0};
inline constexpr WindowId kInsertBottom{1};
inline constexpr WindowId kInsertTopmost{0xFFFFFFFFFFFFFFFFull};
inline constexpr WindowId kInsertNoTopmost{0xFFFFFFFFFFFFFFFEull};

// SetWindowPos flags (SWP_…).
namespace set_window_pos_flags {
inline constexpr std::uint32_t no_size = 0x0001;
inline constexpr std::uint32_t no_move = 0x0002;
inline constexpr std::uint32_t no_z_order = 0x0004;
inline constexpr std::uint32_t no_activate = 0x0010;
inline constexpr std::uint32_t show_window = 0x0040;
inline constexpr std::uint32_t hide_window = 0x0080;
inline constexpr std::uint32_t no_owner_z_order = 0x0200;
}  // namespace set_window_pos_flags

// ChildWindowFromPointEx flags (CWP_…): the children it passes over.
namespace child_from_point_flags {
inline constexpr std::uint32_t skip_invisible = 0x0001;
inline constexpr std::uint32_t skip_disabled = 0x0002;
inline constexpr std::uint32_t skip_transparent = 0x0004;
}  // namespace child_from_point_flags

// Window class style bits (GetClassLongPtrW with GCL_STYLE).
namespace class_style {
inline constexpr std::uint32_t vertical_redraw = 0x0001;    // CS_VREDRAW
inline constexpr std::uint32_t horizontal_redraw = 0x0002;  // CS_HREDRAW
inline constexpr std::uint32_t double_clicks = 0x0008;  // CS_DBLCLKS
}  // namespace class_style

// GetWindow's GW_HWNDNEXT and GW_HWNDPREV: the sibling below or above in
// the z-order.
enum class ZOrderStep { next, previous };

class Windows {
 public:
  virtual ~Windows() = default;

  // EnumWindows: the top-level windows in z-order, topmost first. The list is
  // taken when the call starts; windows created during the walk are not
  // visited and windows destroyed during it still are (their ids then name
  // nothing). The visitor may call back into the desktop.
  virtual OsResult<EnumEnd> enum_top_level(WindowVisitor visit) = 0;

  // EnumChildWindows: every descendant of `parent`, depth first (a child,
  // then its own descendants, then the next child), children in their order.
  // A null `parent` walks the top-level windows as `enum_top_level` does. An
  // invalid parent fails with os_error::invalid_window_handle.
  virtual OsResult<EnumEnd> enum_children(WindowId parent, WindowVisitor visit) = 0;

  // GetDesktopWindow: the root of the window tree, parent of every top-level
  // window. Never null.
  virtual WindowId desktop_window() = 0;

  // IsWindow: the id names a live window.
  virtual bool is_window(WindowId window) = 0;
  // IsWindowVisible: the window and every ancestor have the visible style.
  virtual bool is_visible(WindowId window) = 0;
  // IsIconic: the window is minimised.
  virtual bool is_minimized(WindowId window) = 0;
  // IsWindowEnabled.
  virtual bool is_enabled(WindowId window) = 0;
  // GetLastActivePopup: the pop-up window the window owns that was active
  // most recently; the window itself when it owns none, was the last active
  // itself, or that pop-up is gone. Null for a window that is not live.
  virtual WindowId last_active_popup(WindowId window) = 0;

  // GetWindowThreadProcessId. An invalid window fails with
  // os_error::invalid_window_handle.
  virtual OsResult<ThreadProcess> thread_process(WindowId window) = 0;

  // GetWindowTextLengthW: the length of the window text in UTF-16 units
  // (units after an embedded NUL included).
  virtual OsResult<std::size_t> text_length(WindowId window) = 0;

  // GetWindowTextW with a buffer of `capacity` UTF-16 units: the text, cut to
  // `capacity` - 1 units (the terminator takes one); empty for a capacity of 0.
  // The text may hold NULs and unpaired surrogates.
  virtual OsResult<std::u16string> text(WindowId window, std::size_t capacity) = 0;

  // GetClassNameW with a buffer of `capacity` UTF-16 units: the class name,
  // cut to `capacity` - 1 units. A capacity of 0 fails with
  // os_error::insufficient_buffer.
  virtual OsResult<std::u16string> class_name(WindowId window, std::size_t capacity) = 0;

  // RealGetWindowClassW with a buffer of `capacity` UTF-16 units: the class
  // the window's class was made from (a superclassed control answers its
  // base class, such as "Edit"), cut to `capacity` - 1 units; 0 units on
  // failure (the last error set).
  virtual OsResult<std::u16string> real_class_name(WindowId window, std::size_t capacity) = 0;

  // GetWindowRect: the window's rectangle in screen pixels. A minimised
  // top-level window reports its minimised position.
  virtual OsResult<Rect> window_rect(WindowId window) = 0;

  // DwmGetWindowAttribute with the extended frame bounds attribute: the frame
  // as the compositor draws it. Fails with an HRESULT (for example when the
  // window is not composed, or is not a window).
  virtual HrResult<Rect> frame_bounds(WindowId window) = 0;

  // GetWindowLongPtrW for the style or extended style: the 32-bit bits,
  // sign-extended as the system returns them.
  virtual OsResult<std::int64_t> window_long(WindowId window, WindowLong which) = 0;

  // GetWindow with GW_OWNER: the owner window, null for an unowned window.
  virtual OsResult<WindowId> owner(WindowId window) = 0;

  // GetAncestor: null when the window is invalid or has no such ancestor
  // (the desktop window has no parent).
  virtual WindowId ancestor(WindowId window, Ancestor which) = 0;

  // GetParent: the parent of a child window, the owner of a top-level
  // window with the popup style, else null; null also for a window that is
  // not live (leaving os_error::invalid_window_handle).
  virtual WindowId parent(WindowId window) = 0;
  // IsChild: `window` is a descendant of `parent` through child windows
  // (owners do not count).
  virtual bool is_child(WindowId parent, WindowId window) = 0;

  // SetForegroundWindow: brings the window's top-level window to the
  // foreground; its thread activates it when it next reads its queue. The
  // desktop refuses (false) unless the calling thread owns the foreground
  // or shares its input state, there is no foreground window, or input
  // arrived since the foreground last changed; a window that is not live is
  // refused too.
  virtual bool set_foreground_window(WindowId window) = 0;

  // GetForegroundWindow: the window the person works with; null when none
  // is (the desktop between two activations).
  virtual WindowId foreground_window() = 0;

  // GetWindowInfo: the window's status; WS_ACTIVECAPTION while it is the
  // active window of its thread's input state. An invalid window fails with
  // os_error::invalid_window_handle.
  virtual OsResult<WindowInfo> window_info(WindowId window) = 0;

  // EnableWindow: enables or disables the window; answers true when it was
  // disabled before the call, false when it was enabled (or is not a live
  // window, leaving os_error::invalid_window_handle as the last error).
  virtual bool enable_window(WindowId window, bool enable) = 0;

  // BringWindowToTop: puts the window's top-level window on top of the
  // z-order (it activates nothing). An invalid window fails with
  // os_error::invalid_window_handle.
  virtual OsResult<void> bring_window_to_top(WindowId window) = 0;

  // ShowWindow with a show_window_command: answers whether the window was
  // visible before the call (false also for a window that is not live,
  // leaving os_error::invalid_window_handle). Restoring un-minimises and
  // shows the window.
  virtual bool show_window(WindowId window, std::int32_t command) = 0;

  // ShowWindowAsync: hands the show command to the window's thread and
  // answers at once whether it was handed over (false for a window that is
  // not live, leaving os_error::invalid_window_handle). The thread may carry
  // it out later: a restore can leave the window minimised for a while, so
  // callers poll IsIconic.
  virtual bool show_window_async(WindowId window, std::int32_t command) = 0;

  // IsZoomed: whether the window is maximised; false for a window that is
  // not live.
  virtual bool is_zoomed(WindowId window) = 0;

  // LockSetForegroundWindow with lock_set_foreground::lock or ::unlock; any
  // other code fails with os_error::invalid_parameter.
  virtual OsResult<void> lock_set_foreground_window(std::uint32_t code) = 0;

  // AllowSetForegroundWindow: lets the process (kAllowAnyProcess: every
  // process) take the foreground. A process that does not exist fails with
  // os_error::invalid_parameter.
  virtual OsResult<void> allow_set_foreground_window(ProcessId pid) = 0;

  // DwmGetWindowAttribute with DWMWA_CLOAKED: 0 for a window the compositor
  // shows, else the cloak_flags of why it hides it. Fails with an HRESULT
  // (a window that is not live, a compositor that does not answer).
  virtual HrResult<std::uint32_t> cloaked(WindowId window) = 0;

  // GetSystemMetrics: the value of a system_metric (the primary screen's
  // size in pixels, the virtual desktop's origin and size); 0 for an index
  // the desktop does not know or when there is no screen. Never fails.
  virtual std::int32_t system_metric(std::int32_t index) = 0;

  // SetWindowPos: moves, sizes, shows or hides the window and places it in
  // the z-order of its siblings (set_window_pos_flags; `insert_after` one of
  // the kInsert… places or a sibling to go after). The top-level z-order
  // keeps topmost windows (window_ex_style::topmost) above all others:
  // kInsertTopmost makes the window topmost and puts it on top;
  // kInsertNoTopmost makes a topmost window non-topmost, on top of the
  // others (a non-topmost window stays where it is); kInsertTop puts it on
  // top of its band; kInsertBottom at the bottom, no longer topmost; after
  // a sibling it takes that sibling's band. Unless no_owner_z_order, the
  // top-level windows it owns move with it, just above it. Without
  // no_activate a top-level window is also made the foreground window, as
  // SetForegroundWindow would allow. An invalid window (or `insert_after`
  // sibling) fails with os_error::invalid_window_handle.
  virtual OsResult<void> set_window_pos(WindowId window, WindowId insert_after, std::int32_t x, std::int32_t y,
                                        std::int32_t width, std::int32_t height, std::uint32_t flags) = 0;

  // SetWindowLongPtrW for the extended style: sets the bits and answers the
  // previous ones (sign-extended). The topmost bit is the z-order's and is
  // left as it is (SetWindowPos changes it). The plain style fails with
  // os_error::invalid_parameter here; an invalid window with
  // os_error::invalid_window_handle.
  virtual OsResult<std::int64_t> set_window_long(WindowId window, WindowLong which, std::int64_t value) = 0;

  // GetTopWindow: the child of `parent` on top of its z-order (a null parent:
  // the top-level window on top); null when there is none or the parent is
  // not live.
  virtual WindowId top_window(WindowId parent) = 0;
  // GetWindow with GW_HWNDNEXT or GW_HWNDPREV: the sibling below or above
  // in the z-order; null at either end or for a window that is not live.
  virtual WindowId z_order_sibling(WindowId window, ZOrderStep step) = 0;

  // FindWindowExW: the first child of `parent` (a null parent: the
  // top-level windows, in z-order, topmost first) after `child_after` (null:
  // from the first) whose class name equals `class_name` (ignoring case) and
  // whose text equals `title`; an absent class or title matches every
  // window. Null when none is left (leaving os_error::file_not_found), when
  // `parent` is not live, or when `child_after` is not one of its children
  // (leaving os_error::invalid_window_handle). Unlike EnumWindows it sees
  // every window in the z-order.
  virtual WindowId find_window_ex(WindowId parent, WindowId child_after, std::optional<std::u16string_view> class_name,
                                  std::optional<std::u16string_view> title) = 0;

  // WindowFromPoint: the deepest window under the screen point: the first
  // top-level window in z-order whose rectangle holds it, skipping hidden
  // and minimised windows and layered windows that let the mouse through
  // (layered and transparent), then its children the same way, as deep as
  // they go; a disabled child answers its parent. Null when no window is
  // there.
  virtual WindowId window_from_point(Point point) = 0;

  // ChildWindowFromPointEx: of the window's direct children (in z-order,
  // topmost first), the first whose rectangle holds the point given in the
  // parent's client coordinates, passing over those the
  // child_from_point_flags name; the parent itself when the point is inside
  // it but in no such child; null when the point is outside the parent or
  // the parent is not live.
  virtual WindowId child_window_from_point(WindowId parent, Point client_point, std::uint32_t flags) = 0;
  // ScreenToClient: the screen point in the window's client coordinates.
  // An invalid window fails with os_error::invalid_window_handle.
  virtual OsResult<Point> screen_to_client(WindowId window, Point point) = 0;
  // ClientToScreen: the point of the window's client coordinates on the
  // screen (the inverse of ScreenToClient). An invalid window fails with
  // os_error::invalid_window_handle.
  virtual OsResult<Point> client_to_screen(WindowId window, Point point) = 0;
  // GetClientRect: the client area in its own coordinates (left and top 0,
  // right and bottom its width and height; all 0 while the window is
  // minimised). An invalid window fails with
  // os_error::invalid_window_handle.
  virtual OsResult<Rect> client_rect(WindowId window) = 0;
  // GetClassLongPtrW with GCL_STYLE: the window class's `class_style` bits.
  // An invalid window fails with os_error::invalid_window_handle.
  virtual OsResult<std::uint64_t> class_style(WindowId window) = 0;

  // GetDlgCtrlID: the child window's control id (0 when it has none). A
  // window that is not live fails with os_error::invalid_window_handle.
  virtual OsResult<std::int32_t> control_id(WindowId window) = 0;
};

}  // namespace zor::platform
