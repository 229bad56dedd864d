#pragma once

// Synthetic input and keyboard layouts: SendInput and keybd_event, the
// calling thread's key state, and the layout tables that turn characters
// into keys and keys into scan codes. One operation per system call; each
// says how it fails.

#include <cstdint>
#include <functional>
#include <span>

#include "platform/errors.h"
#include "platform/handles.h"
#include "platform/messages.h"

namespace zor::platform {

// INPUT.type.
enum class InputType : std::uint32_t { mouse = 0, keyboard = 1, hardware = 2 };

// KEYBDINPUT.
struct KeyboardInput {
  std::uint16_t vk = 0;
  std::uint16_t scan = 0;
  std::uint32_t flags = 0;  // keyboard_flags
  std::uint32_t time = 0;
  std::uint64_t extra_info = 0;

  friend constexpr bool operator==(const KeyboardInput&, const KeyboardInput&) = default;
};

// MOUSEINPUT.
struct MouseInput {
  std::int32_t dx = 0;
  std::int32_t dy = 0;
  std::uint32_t mouse_data = 0;
  std::uint32_t flags = 0;
  std::uint32_t time = 0;
  std::uint64_t extra_info = 0;

  friend constexpr bool operator==(const MouseInput&, const MouseInput&) = default;
};

// One INPUT record: the part named by `type` is the one that counts.
struct InputRecord {
  InputType type = InputType::keyboard;
  KeyboardInput keyboard;
  MouseInput mouse;

  static constexpr InputRecord key(KeyboardInput k) { return {InputType::keyboard, k, {}}; }
  static constexpr InputRecord mouse_input(MouseInput m) { return {InputType::mouse, {}, m}; }
  friend constexpr bool operator==(const InputRecord&, const InputRecord&) = default;
};

// The size of INPUT on 64-bit systems, the record size SendInput expects.
inline constexpr std::int32_t kInputRecordSize = 40;

// KEYEVENTF_….
namespace keyboard_flags {
inline constexpr std::uint32_t extended_key = 0x0001;
inline constexpr std::uint32_t key_up = 0x0002;
inline constexpr std::uint32_t unicode = 0x0004;
inline constexpr std::uint32_t scan_code = 0x0008;
}  // namespace keyboard_flags

// MOUSEEVENTF_…. An absolute move gives the position as 0 to 65535 across
// the primary screen, or across the virtual desktop (all screens) with
// `virtual_desk`; a move without `absolute` is relative, in pixels.
namespace mouse_flags {
inline constexpr std::uint32_t move = 0x0001;
inline constexpr std::uint32_t left_down = 0x0002;
inline constexpr std::uint32_t left_up = 0x0004;
inline constexpr std::uint32_t right_down = 0x0008;
inline constexpr std::uint32_t right_up = 0x0010;
inline constexpr std::uint32_t middle_down = 0x0020;
inline constexpr std::uint32_t middle_up = 0x0040;
// A wheel turn: `mouse_data` is the signed delta (WHEEL_DELTA per notch),
// forward (away from the person) positive; `horizontal_wheel` turns across,
// right positive.
inline constexpr std::uint32_t wheel = 0x0800;             // MOUSEEVENTF_WHEEL
inline constexpr std::uint32_t horizontal_wheel = 0x1000;  // MOUSEEVENTF_HWHEEL
inline constexpr std::uint32_t virtual_desk = 0x4000;
inline constexpr std::uint32_t absolute = 0x8000;
}  // namespace mouse_flags

// WHEEL_DELTA: one notch of the wheel.
inline constexpr std::int32_t kWheelDelta = 120;

// MapVirtualKey translations (MAPVK_…).
namespace map_virtual_key_type {
inline constexpr std::uint32_t vk_to_vsc = 0;
inline constexpr std::uint32_t vsc_to_vk = 1;
inline constexpr std::uint32_t vk_to_char = 2;
inline constexpr std::uint32_t vsc_to_vk_ex = 3;
inline constexpr std::uint32_t vk_to_vsc_ex = 4;
}  // namespace map_virtual_key_type

// A keyboard layout handle (HKL); 0 is none.
using KeyboardLayout = std::uint64_t;

// The low-level input hooks (WH_KEYBOARD_LL, WH_MOUSE_LL): every keyboard
// and mouse event, the person's and inserted ones alike, passes the
// installed hooks, newest first, before it reaches a window. A hook
// answering non-zero swallows the event; one that lets it go on answers
// what `Input::call_next_hook` answered. `code` is HC_ACTION (0), or
// negative when the hook must only pass the event on.

// KBDLLHOOKSTRUCT. `message` is WM_KEYDOWN, WM_KEYUP, WM_SYSKEYDOWN or
// WM_SYSKEYUP.
struct LowLevelKeyboardRecord {
  std::uint32_t vk = 0;
  std::uint32_t scan = 0;
  std::uint32_t flags = 0;  // low_level_flags
  std::uint32_t time = 0;
  std::uint64_t extra_info = 0;
};

// MSLLHOOKSTRUCT. `message` is WM_MOUSEMOVE, a button's down or up, or
// WM_MOUSEWHEEL / WM_MOUSEHWHEEL.
struct LowLevelMouseRecord {
  Point point;  // where the cursor is, in screen pixels
  std::uint32_t mouse_data = 0;
  std::uint32_t flags = 0;  // low_level_flags
  std::uint32_t time = 0;
  std::uint64_t extra_info = 0;
};

// LLKHF_… and LLMHF_….
namespace low_level_flags {
inline constexpr std::uint32_t key_extended = 0x01;  // LLKHF_EXTENDED
inline constexpr std::uint32_t key_injected = 0x10;  // LLKHF_INJECTED
inline constexpr std::uint32_t key_up = 0x80;        // LLKHF_UP
inline constexpr std::uint32_t mouse_injected = 0x01;  // LLMHF_INJECTED
}  // namespace low_level_flags

using LowLevelKeyboardHook =
    std::function<std::int64_t(std::int32_t code, std::uint64_t message, const LowLevelKeyboardRecord& record)>;
using LowLevelMouseHook =
    std::function<std::int64_t(std::int32_t code, std::uint64_t message, const LowLevelMouseRecord& record)>;

class Input {
 public:
  virtual ~Input() = default;

  // SendInput: inserts the records, in order, into the input stream, which
  // hands keyboard records to the foreground thread. A mouse record moves
  // the cursor (kept on the virtual desktop); a button down goes to the
  // window under the cursor (by `Windows::window_from_point`'s rules) and
  // activates its top-level window unless that one has
  // window_ex_style::no_activate; the button up goes to the same window; a wheel
  // record (mouse_flags::wheel or horizontal_wheel) goes to the window under the cursor as
  // WM_MOUSEWHEEL or WM_MOUSEHWHEEL. `record_size` is the caller's
  // sizeof(INPUT); any other value than kInputRecordSize inserts nothing
  // and leaves os_error::invalid_parameter. Answers the number inserted:
  // fewer than given when input is blocked (a locked input desktop inserts
  // none and leaves os_error::access_denied).
  virtual std::uint32_t send_input(std::span<const InputRecord> records, std::int32_t record_size) = 0;

  // keybd_event: one keyboard record, as SendInput would insert it; reports
  // nothing.
  virtual void keybd_event(std::uint8_t vk, std::uint8_t scan, std::uint32_t flags, std::uint64_t extra_info) = 0;

  // GetKeyState: the key's state in the calling thread's input state as of
  // the input read so far: negative while it is down, the low bit its
  // toggle. Keys outside 0..255 read 0.
  virtual std::int16_t key_state(std::int32_t vk) = 0;

  // GetAsyncKeyState: whether the key is down on the keyboard now, whoever
  // pressed it (the person, or input inserted before): the high bit (the
  // value negative) while it is down. Keys outside 0..255 read 0.
  virtual std::int16_t async_key_state(std::int32_t vk) = 0;

  // GetKeyboardLayout: the layout of the thread (0: the calling thread); 0
  // for a thread that is unknown or ended.
  virtual KeyboardLayout keyboard_layout(ThreadId thread) = 0;

  // VkKeyScanExW: the key that types `character` in the layout, in the low
  // byte, and the shift state it needs (1 Shift, 2 Ctrl, 4 Alt) in the high
  // byte; -1 when the layout has no key for it (or the layout is unknown).
  virtual std::int16_t vk_key_scan_ex(char16_t character, KeyboardLayout layout) = 0;
  // VkKeyScanW: the same in the calling thread's layout.
  virtual std::int16_t vk_key_scan(char16_t character) = 0;

  // MapVirtualKeyExW: a virtual key to its scan code, a scan code to its key
  // (map_virtual_key_type), or a key to its unshifted character; 0 when
  // there is no translation (or the layout is unknown).
  virtual std::uint32_t map_virtual_key_ex(std::uint32_t code, std::uint32_t type, KeyboardLayout layout) = 0;
  // MapVirtualKeyW: the same in the calling thread's layout.
  virtual std::uint32_t map_virtual_key(std::uint32_t code, std::uint32_t type) = 0;

  // GetCursorPos: the cursor's position in screen pixels. Fails with the
  // system's error (access denied while the input desktop is locked).
  virtual OsResult<Point> cursor_pos() = 0;
  // GetPhysicalCursorPos: the cursor's position in physical pixels of the
  // virtual screen (negative left of or above the primary monitor), whatever
  // the calling thread's DPI awareness. Fails with the system's error.
  virtual OsResult<Point> physical_cursor_pos() = 0;
  // SetCursorPos: moves the cursor there, clipped to the virtual desktop.
  // Fails with the system's error (access denied while the input desktop is
  // locked).
  virtual OsResult<void> set_cursor_pos(std::int32_t x, std::int32_t y) = 0;

  // SetWindowsHookExW with WH_KEYBOARD_LL or WH_MOUSE_LL, no module, all
  // threads: the hook is the calling thread's and goes when it ends or is
  // removed (Messages::unhook). Fails with the system's error.
  virtual OsResult<HookHandle> set_low_level_keyboard_hook(LowLevelKeyboardHook hook) = 0;
  virtual OsResult<HookHandle> set_low_level_mouse_hook(LowLevelMouseHook hook) = 0;
  // CallNextHookEx from a low-level hook: passes the event on to the next
  // hook of the chain; what it answered (0 at the end of the chain).
  virtual std::int64_t call_next_hook(std::int32_t code, std::uint64_t message,
                                      const LowLevelKeyboardRecord& record) = 0;
  virtual std::int64_t call_next_hook(std::int32_t code, std::uint64_t message,
                                      const LowLevelMouseRecord& record) = 0;
};

}  // namespace zor::platform
