#pragma once

// Synthetic pointer devices: a pen or touch device of this process whose
// frames the system routes like real pen or touch input, to whatever
// window is under the frame's point. Frame points are in pixels from the
// virtual desktop's origin (not screen coordinates: the origin may be
// negative). The real cursor does not move.

#include <cstdint>
#include <span>

#include "platform/errors.h"
#include "platform/handles.h"

namespace zor::platform {

// POINTER_INPUT_TYPE.
enum class PointerType : std::uint32_t { touch = 2, pen = 3 };

// A synthetic pointer device (HSYNTHETICPOINTERDEVICE); 0 is none.
struct SyntheticPointerDevice {
  std::uint64_t value = 0;
  constexpr explicit operator bool() const { return value != 0; }
  friend constexpr bool operator==(SyntheticPointerDevice, SyntheticPointerDevice) = default;
};

// POINTER_FEEDBACK_DEFAULT.
inline constexpr std::uint32_t kPointerFeedbackDefault = 1;

// POINTER_FLAG_… bits of a frame.
namespace pointer_flags {
inline constexpr std::uint32_t in_range = 0x00000002;
inline constexpr std::uint32_t in_contact = 0x00000004;
inline constexpr std::uint32_t down = 0x00010000;
inline constexpr std::uint32_t update = 0x00020000;  // a contact that moves (or stays) between down and up
inline constexpr std::uint32_t up = 0x00040000;
}  // namespace pointer_flags

// PEN_FLAG_… and PEN_MASK_….
namespace pen_flags {
inline constexpr std::uint32_t none = 0x0;
inline constexpr std::uint32_t barrel = 0x1;  // the barrel button: a right click
}  // namespace pen_flags
inline constexpr std::uint32_t kPenMaskNone = 0;

// One POINTER_TYPE_INFO: the POINTER_INFO part every frame has, the pen
// part (ignored for touch) and the touch part (ignored for pen). Times,
// history and the other locations are 0.
struct PointerFrame {
  PointerType type = PointerType::pen;
  std::uint32_t pointer_id = 0;
  std::uint32_t frame_id = 0;
  std::uint32_t flags = 0;   // pointer_flags
  std::uint64_t source_device = 0;
  WindowId target_window;    // null: the system picks the window under the point
  Point pixel_location;      // from the virtual desktop's origin
  std::uint32_t pen_flags = pen_flags::none;
  std::uint32_t pen_mask = kPenMaskNone;
  std::uint32_t pressure = 0;
  std::uint32_t rotation = 0;
  std::int32_t tilt_x = 0;
  std::int32_t tilt_y = 0;
  // POINTER_TOUCH_INFO: touchFlags, touchMask, the contact area as the
  // digitizer reports it and as raw data (pixels from the virtual
  // desktop's origin), the orientation in degrees. `pressure` serves both.
  std::uint32_t touch_flags = 0;
  std::uint32_t touch_mask = 0;
  Rect contact;
  Rect contact_raw;
  std::uint32_t orientation = 0;
};

class SyntheticPointer {
 public:
  virtual ~SyntheticPointer() = default;

  // CreateSyntheticPointerDevice: a device of the type with at most
  // `max_contacts` contacts and the feedback mode. May fail (for example
  // os_error::access_denied on a desktop without pen support).
  virtual OsResult<SyntheticPointerDevice> create_device(PointerType type, std::uint32_t max_contacts,
                                                         std::uint32_t feedback) = 0;
  // InjectSyntheticPointerInput: one frame per contact, all of the device's
  // type. Each call may fail on its own (os_error::invalid_parameter for a
  // frame the device cannot take, among others).
  virtual OsResult<void> inject(SyntheticPointerDevice device, std::span<const PointerFrame> frames) = 0;
  // DestroySyntheticPointerDevice. Never fails.
  virtual void destroy_device(SyntheticPointerDevice device) = 0;
};

}  // namespace zor::platform
