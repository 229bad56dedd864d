#pragma once

// Synthetic input and keyboard layouts: SendInput and keybd_event, the
// calling thread's key state, and the layout tables that turn characters
// into keys and keys into scan codes. One operation per system call; each
// says how it fails.

#include <cstdint>
#include <span>

#include "platform/handles.h"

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

class Input {
 public:
  virtual ~Input() = default;

  // SendInput: inserts the records, in order, into the input stream, which
  // hands them to the foreground thread. `record_size` is the caller's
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
};

}  // namespace zor::platform
