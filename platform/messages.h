#pragma once

// Message queues: posting to a window, reading the calling thread's queue,
// the state of that queue, sharing input state between threads, and the
// active and focus windows of a thread. One operation per system call; each
// says how it fails.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/errors.h"
#include "platform/handles.h"

namespace zor::platform {

// One message as PeekMessageW hands it out (MSG without time and point).
// `window` is null for a message posted to the thread itself.
struct Message {
  WindowId window;
  std::uint32_t message = 0;
  std::uint64_t wparam = 0;
  std::int64_t lparam = 0;

  friend constexpr bool operator==(const Message&, const Message&) = default;
};

// Message ids the delivery code uses.
namespace window_message {
inline constexpr std::uint32_t null = 0x0000;
inline constexpr std::uint32_t destroy = 0x0002;  // WM_DESTROY
inline constexpr std::uint32_t quit = 0x0012;  // WM_QUIT
inline constexpr std::uint32_t timer = 0x0113;  // WM_TIMER: wParam the timer's id, lParam its callback (0 here)
inline constexpr std::uint32_t nc_hit_test = 0x0084;  // WM_NCHITTEST: lParam the screen point, 16 bits each
inline constexpr std::uint32_t nc_left_button_down = 0x00A1;  // WM_NCLBUTTONDOWN: wParam the hit-test code
inline constexpr std::uint32_t sys_command = 0x0112;  // WM_SYSCOMMAND: wParam an SC_ command, its low 4 bits the system's
inline constexpr std::uint32_t input = 0x00FF;  // WM_INPUT
inline constexpr std::uint32_t key_down = 0x0100;
inline constexpr std::uint32_t key_up = 0x0101;
inline constexpr std::uint32_t character = 0x0102;  // WM_CHAR
inline constexpr std::uint32_t sys_key_down = 0x0104;
inline constexpr std::uint32_t sys_key_up = 0x0105;
inline constexpr std::uint32_t key_last = 0x0109;
inline constexpr std::uint32_t hscroll = 0x0114;  // WM_HSCROLL: wParam a scroll-bar code, lParam 0 for the window's own bar
inline constexpr std::uint32_t vscroll = 0x0115;  // WM_VSCROLL
inline constexpr std::uint32_t mouse_first = 0x0200;  // WM_MOUSEMOVE
inline constexpr std::uint32_t mouse_move = 0x0200;
inline constexpr std::uint32_t left_button_down = 0x0201;
inline constexpr std::uint32_t left_button_up = 0x0202;
inline constexpr std::uint32_t left_button_double_click = 0x0203;
inline constexpr std::uint32_t right_button_down = 0x0204;
inline constexpr std::uint32_t right_button_up = 0x0205;
inline constexpr std::uint32_t right_button_double_click = 0x0206;
inline constexpr std::uint32_t middle_button_down = 0x0207;
inline constexpr std::uint32_t middle_button_up = 0x0208;
inline constexpr std::uint32_t middle_button_double_click = 0x0209;
inline constexpr std::uint32_t mouse_wheel = 0x020A;  // WM_MOUSEWHEEL: HIWORD(wParam) the signed delta, lParam the screen point
inline constexpr std::uint32_t mouse_horizontal_wheel = 0x020E;  // WM_MOUSEHWHEEL: the same, across
inline constexpr std::uint32_t mouse_last = 0x020E;
// Text of a window, and the combo box and edit messages of value writes.
// Messages whose lParam carries a text or a buffer point into the sender's
// memory for the length of the send.
inline constexpr std::uint32_t set_text = 0x000C;          // WM_SETTEXT: lParam the NUL-terminated text
inline constexpr std::uint32_t get_text = 0x000D;          // WM_GETTEXT: wParam the buffer's units, lParam the buffer
inline constexpr std::uint32_t get_text_length = 0x000E;   // WM_GETTEXTLENGTH
inline constexpr std::uint32_t command = 0x0111;           // WM_COMMAND: MAKEWPARAM(id, code), lParam the control
inline constexpr std::uint32_t edit_get_selection = 0x00B0;  // EM_GETSEL: the start in the low 16 bits, the end in the high 16
inline constexpr std::uint32_t edit_set_selection = 0x00B1;  // EM_SETSEL: wParam start, lParam end (-1: the end)
inline constexpr std::uint32_t edit_replace_selection = 0x00C2;  // EM_REPLACESEL: lParam the text
inline constexpr std::uint32_t combo_get_lb_text = 0x0148;        // CB_GETLBTEXT: wParam the index, lParam the buffer
inline constexpr std::uint32_t combo_get_lb_text_length = 0x0149;  // CB_GETLBTEXTLEN
inline constexpr std::uint32_t combo_get_count = 0x0146;           // CB_GETCOUNT
inline constexpr std::uint32_t combo_get_selection = 0x0147;       // CB_GETCURSEL
inline constexpr std::uint32_t combo_set_selection = 0x014E;       // CB_SETCURSEL
inline constexpr std::uint32_t combo_find_string_exact = 0x0158;   // CB_FINDSTRINGEXACT: wParam the start, lParam the text
}  // namespace window_message

// Scroll-bar codes (SB_…), the wParam of WM_VSCROLL and WM_HSCROLL: the
// vertical names stand for the horizontal ones too (SB_LINELEFT is
// SB_LINEUP).
namespace scroll_bar_code {
inline constexpr std::uint64_t line_up = 0;    // SB_LINEUP, SB_LINELEFT
inline constexpr std::uint64_t line_down = 1;  // SB_LINEDOWN, SB_LINERIGHT
inline constexpr std::uint64_t page_up = 2;    // SB_PAGEUP, SB_PAGELEFT
inline constexpr std::uint64_t page_down = 3;  // SB_PAGEDOWN, SB_PAGERIGHT
}  // namespace scroll_bar_code

// CB_ERR, and the combo box notifications of WM_COMMAND (CBN_…).
inline constexpr std::int64_t kComboError = -1;
namespace combo_notification {
inline constexpr std::uint16_t selection_change = 1;  // CBN_SELCHANGE
inline constexpr std::uint16_t edit_change = 5;       // CBN_EDITCHANGE
inline constexpr std::uint16_t edit_update = 6;       // CBN_EDITUPDATE
inline constexpr std::uint16_t selection_end_ok = 9;  // CBN_SELENDOK
}  // namespace combo_notification
// WM_NCHITTEST answers (HT…): the part of a window under a screen point.
namespace hit_test {
inline constexpr std::int64_t nowhere = 0;
inline constexpr std::int64_t client = 1;
inline constexpr std::int64_t caption = 2;
inline constexpr std::int64_t size = 4;  // the size box (HTGROWBOX)
inline constexpr std::int64_t left = 10;
inline constexpr std::int64_t right = 11;
inline constexpr std::int64_t top = 12;
inline constexpr std::int64_t top_left = 13;
inline constexpr std::int64_t top_right = 14;
inline constexpr std::int64_t bottom = 15;
inline constexpr std::int64_t bottom_left = 16;
inline constexpr std::int64_t bottom_right = 17;
}  // namespace hit_test

// WM_SYSCOMMAND commands (SC_…).
namespace sys_command {
inline constexpr std::uint64_t move = 0xF010;  // SC_MOVE; with hit_test::caption in the low bits, the mouse's move
}  // namespace sys_command

// GetQueueStatus flags (QS_…).
namespace queue_status {
inline constexpr std::uint32_t key = 0x0001;
inline constexpr std::uint32_t mouse_move = 0x0002;
inline constexpr std::uint32_t mouse_button = 0x0004;
inline constexpr std::uint32_t post_message = 0x0008;
inline constexpr std::uint32_t timer = 0x0010;
inline constexpr std::uint32_t paint = 0x0020;
inline constexpr std::uint32_t send_message = 0x0040;
inline constexpr std::uint32_t hotkey = 0x0080;
inline constexpr std::uint32_t all_post_message = 0x0100;
inline constexpr std::uint32_t raw_input = 0x0400;
inline constexpr std::uint32_t all_input = 0x1CFF;  // QS_ALLINPUT with touch and pointer input
}  // namespace queue_status

// GUITHREADINFO. Its size on 64-bit systems is 72 bytes.
struct GuiThreadInfo {
  std::uint32_t flags = 0;
  WindowId active;
  WindowId focus;
  WindowId capture;
  WindowId menu_owner;
  WindowId move_size;
  WindowId caret;
  Rect caret_rect;
};
inline constexpr std::uint32_t kGuiThreadInfoSize = 72;

// SendMessageTimeoutW flags (SMTO_…).
namespace send_message_flags {
inline constexpr std::uint32_t normal = 0x0000;
inline constexpr std::uint32_t block = 0x0001;
inline constexpr std::uint32_t abort_if_hung = 0x0002;
}  // namespace send_message_flags

// A WH_CALLWNDPROC hook: what the hook procedure is handed for one sent
// message (CWPSTRUCT), and the procedure itself. `code` is HC_ACTION (0)
// for a message about to reach its window; `from_current_thread` (the
// hook's wParam) is nonzero when the calling thread sent the message
// itself. `record` may be null. The procedure passes the call on with
// `Messages::call_next_hook` and answers what that answered.
struct CallWindowProcRecord {
  std::int64_t lparam = 0;
  std::uint64_t wparam = 0;
  std::uint32_t message = 0;
  WindowId window;
};
inline constexpr std::int32_t kHookAction = 0;  // HC_ACTION
using CallWindowProcHook =
    std::function<std::int64_t(std::int32_t code, std::uint64_t from_current_thread, const CallWindowProcRecord* record)>;

// A hook handle (HHOOK); 0 is none.
struct HookHandle {
  std::uint64_t value = 0;
  constexpr explicit operator bool() const { return value != 0; }
  friend constexpr bool operator==(HookHandle, HookHandle) = default;
};

// A window procedure (WNDPROC): window, message, wParam, lParam; its result.
using WindowProcedure = std::function<std::int64_t(WindowId, std::uint32_t, std::uint64_t, std::int64_t)>;

// WNDCLASSEXW as RegisterClassExW reads it; `size` is cbSize (80 on 64-bit
// systems). `style` takes `class_style` bits (platform/windows.h).
struct WindowClassEx {
  std::uint32_t size = 80;
  std::uint32_t style = 0;
  WindowProcedure procedure;
  std::uint64_t instance = 0;  // HINSTANCE, 0 when none
  std::u16string class_name;
};
inline constexpr std::uint32_t kWindowClassExSize = 80;

// CreateWindowExW's arguments (no menu, no creation parameter).
struct CreateWindowArgs {
  std::uint32_t ex_style = 0;  // window_ex_style bits
  std::u16string class_name;
  std::u16string title;
  std::uint32_t style = 0;  // window_style bits
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  WindowId parent;  // null: a top-level window
  std::uint64_t instance = 0;
};

class Messages {
 public:
  virtual ~Messages() = default;

  // PostMessageW: puts the message in the queue of the window's thread and
  // returns at once. A null window posts to the calling thread. A window
  // that is not live fails with os_error::invalid_window_handle; a queue
  // that already holds 10000 messages with os_error::not_enough_quota.
  virtual OsResult<void> post_message(WindowId window, std::uint32_t message, std::uint64_t wparam,
                                      std::int64_t lparam) = 0;

  // PeekMessageW for any window and message, with PM_REMOVE: the next
  // message of the calling thread's queue, removed from it; nothing when the
  // queue is empty. Input read so updates the calling thread's key state.
  virtual std::optional<Message> peek_message() = 0;

  // DispatchMessageW: hands the message to its window's procedure; the
  // procedure's result (0 for every window of this desktop).
  virtual std::int64_t dispatch_message(const Message& message) = 0;

  // GetQueueStatus: in the high word the kinds of message (`queue_status`)
  // in the calling thread's queue now, in the low word those added since the
  // last GetQueueStatus or PeekMessageW; both limited to `flags`.
  virtual std::uint32_t queue_status(std::uint32_t flags) = 0;

  // AttachThreadInput: joins the input state (keys, active and focus
  // windows, input queue) of thread `from` to that of `to`, or separates
  // them again. Fails with os_error::invalid_parameter for the same thread
  // twice, a thread that is unknown or ended, a thread without a message
  // queue, or a detach of threads that are not attached.
  virtual OsResult<void> attach_thread_input(ThreadId from, ThreadId to, bool attach) = 0;

  // GetGUIThreadInfo with a structure of `size` bytes: the thread's active
  // and focus windows (0 names the foreground thread). Fails with
  // os_error::invalid_parameter for a size other than kGuiThreadInfoSize or
  // a thread that is unknown, ended or has no message queue.
  virtual OsResult<GuiThreadInfo> gui_thread_info(ThreadId thread, std::uint32_t size) = 0;

  // SendMessageTimeoutW: hands the message to the window's thread and waits
  // (at most `timeout_ms` of the desktop's clock) until that thread has
  // read it; the window procedure's result. A window that is not live fails
  // with os_error::invalid_window_handle; a thread that does not read it in
  // time (a hung one, with SMTO_ABORTIFHUNG or not, costs the whole
  // timeout) with os_error::timeout.
  virtual OsResult<std::int64_t> send_message_timeout(WindowId window, std::uint32_t message, std::uint64_t wparam,
                                                      std::int64_t lparam, std::uint32_t flags,
                                                      std::uint32_t timeout_ms) = 0;

  // SetWindowsHookExW with WH_CALLWNDPROC, no module, for thread `thread`:
  // the hook sees every message sent to that thread's windows before the
  // window does. Without a module only the calling thread can be hooked
  // (os_error::hook_needs_hmod otherwise); an unknown thread fails with
  // os_error::invalid_parameter.
  virtual OsResult<HookHandle> set_call_window_proc_hook(CallWindowProcHook hook, ThreadId thread) = 0;
  // CallNextHookEx: passes the call on to the next hook of the chain; what
  // it answered (0 at the end of the chain).
  virtual std::int64_t call_next_hook(std::int32_t code, std::uint64_t from_current_thread,
                                      const CallWindowProcRecord* record) = 0;
  // UnhookWindowsHookEx, for every kind of hook (the low-level input hooks
  // of platform/input.h too). A handle that is not installed fails with
  // os_error::invalid_hook_handle.
  virtual OsResult<void> unhook(HookHandle hook) = 0;

  // GetMessageW for any window and message: waits until the calling
  // thread's queue holds a message, removes it and answers 1, or 0 when it
  // is WM_QUIT; -1 when the call fails (the thread's last error says why).
  // `message` is written only when the answer is 1 or 0.
  virtual std::int32_t get_message(Message& message) = 0;
  // PostThreadMessageW: puts the message in the thread's queue (its
  // `window` null) and returns at once. A thread that is unknown, ended or
  // has no message queue fails with os_error::invalid_thread_id; a full
  // queue with os_error::not_enough_quota.
  // SetTimer on a window, from any thread: (re)arms the window's timer
  // `id` to fire WM_TIMER every `elapse_ms`, answering the timer's id.
  // Fails with os_error::invalid_window_handle for a window that does not
  // exist.
  virtual OsResult<std::uint64_t> set_timer(WindowId window, std::uint64_t id, std::uint32_t elapse_ms) = 0;
  virtual OsResult<void> post_thread_message(ThreadId thread, std::uint32_t message, std::uint64_t wparam,
                                             std::int64_t lparam) = 0;

  // Windows of the calling thread's own, with a procedure of this process.
  // GetMessageW also hands out WM_TIMER for such a window's timers: when the
  // queue holds nothing else and a timer has fallen due on the desktop's
  // clock (an interval below USER_TIMER_MINIMUM, 10 ms, counts as 10), at
  // most one per timer and call; the timer's next turn is one interval
  // after the one handed out. DispatchMessageW hands a message for such a
  // window to its procedure and answers the procedure's result.

  // RegisterClassExW: the class's atom, or 0 (a `size` other than
  // kWindowClassExSize, a missing procedure or name:
  // os_error::invalid_parameter; a name already registered, compared
  // ignoring case: os_error::class_already_exists).
  virtual std::uint16_t register_class_ex(const WindowClassEx& window_class) = 0;
  // CreateWindowExW: a window of the registered class, on the calling
  // thread, on top of its band of the z-order (topmost with
  // window_ex_style::topmost), shown when `style` has window_style::visible;
  // null when the class is not registered (os_error::cannot_find_window_class)
  // or the parent is not live (os_error::invalid_window_handle).
  virtual WindowId create_window_ex(const CreateWindowArgs& args) = 0;
  // GetModuleHandleW(NULL): the executable's module handle, never 0 here.
  virtual std::uint64_t module_handle() = 0;
  // TranslateMessage: true when a key message made a character message
  // (none is made here: WM_CHAR is posted by the input stream itself).
  virtual bool translate_message(const Message& message) = 0;
  // PostQuitMessage: the calling thread's next GetMessageW, once nothing
  // else is queued, answers 0 with WM_QUIT (wParam the exit code).
  virtual void post_quit_message(std::int32_t exit_code) = 0;
  // DefWindowProcW: 0 for every message this desktop's windows take. A
  // press on the caption (WM_NCLBUTTONDOWN with hit_test::caption) and the
  // mouse's move command (WM_SYSCOMMAND with sys_command::move |
  // hit_test::caption) start the system's move loop: the window follows the
  // cursor's travel from where it is now until the left button's next
  // release.
  virtual std::int64_t def_window_proc(WindowId window, std::uint32_t message, std::uint64_t wparam,
                                       std::int64_t lparam) = 0;
};

}  // namespace zor::platform
