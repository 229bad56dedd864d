#pragma once

// Windows of the desktop: enumeration, identity, text, geometry, styles and
// relations. One operation per system call the tools rely on; each says which
// call it stands for and how it fails. Every operation may be called from any
// thread; each answers from one consistent state of the desktop, but the
// desktop can change between two calls (a window read in one call may be gone
// in the next).

#include <cstddef>
#include <cstdint>
#include <string>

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
};

}  // namespace zor::platform
