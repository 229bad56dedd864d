#pragma once

// GDI as screen capture uses it: device contexts of the screen and of a
// window, memory device contexts with bitmaps selected into them, PrintWindow
// and BitBlt to copy pixels into such a bitmap, and GetDIBits to read them
// back as 32-bit rows.
//
// What each source shows: a screen DC shows the screen as it is composed
// (layered windows only with raster_op::capture_blt); a window DC and
// PrintWindow show the window's own content whatever covers it (black for
// content only the graphics card draws). Every call may fail on its own; a
// failed call answers the null value of its result and leaves the system's
// code as the last error.
//
// Objects handed out must be given back: a DC from `screen_dc` or
// `window_dc` with `release_dc`, a memory DC with `delete_dc`, a bitmap
// with `delete_object` once it is no longer selected into a DC.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "platform/clipboard.h"
#include "platform/handles.h"

namespace zor::platform {

// BitBlt raster operations.
namespace raster_op {
inline constexpr std::uint32_t src_copy = 0x00CC0020;  // SRCCOPY
inline constexpr std::uint32_t capture_blt = 0x40000000;  // CAPTUREBLT: layered windows included
}  // namespace raster_op

// PrintWindow flags (PW_…).
namespace print_window_flags {
inline constexpr std::uint32_t client_only = 0x1;
inline constexpr std::uint32_t render_full_content = 0x2;
}  // namespace print_window_flags

// GetDIBits' request: the BITMAPINFOHEADER fields that matter. A negative
// height asks for rows top down. The desktop hands out 32-bit BI_RGB rows
// (blue, green, red and a fourth byte, per pixel) and nothing else here.
struct DibRequest {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::uint16_t planes = 1;
  std::uint16_t bit_count = 32;
  std::uint32_t compression = 0;  // BI_RGB
};

// CreateDIBSection's BITMAPINFOHEADER: `size` is biSize (40). The desktop
// makes 32-bit BI_RGB sections with rows top down (a negative height) and
// nothing else.
struct BitmapInfoHeader {
  std::uint32_t size = 40;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::uint16_t planes = 1;
  std::uint16_t bit_count = 32;
  std::uint32_t compression = 0;  // BI_RGB
};
inline constexpr std::uint32_t kBitmapInfoHeaderSize = 40;
inline constexpr std::uint32_t kDibRgbColors = 0;  // DIB_RGB_COLORS

// A DIB section: the bitmap and its pixel bits (width × |height| × 4 bytes,
// rows top down, blue, green, red, alpha), writable by the caller for as
// long as the bitmap lives.
struct DibSection {
  Bitmap bitmap;
  std::span<std::byte> bits;
};

// BLENDFUNCTION and the UpdateLayeredWindowIndirect flags.
struct BlendFunction {
  std::uint8_t op = 0;  // AC_SRC_OVER
  std::uint8_t flags = 0;
  std::uint8_t constant_alpha = 255;
  std::uint8_t alpha_format = 1;  // AC_SRC_ALPHA: the source carries premultiplied alpha
};
inline constexpr std::uint8_t kAcSrcOver = 0;
inline constexpr std::uint8_t kAcSrcAlpha = 1;
inline constexpr std::uint32_t kUlwAlpha = 0x2;  // ULW_ALPHA
inline constexpr std::uint32_t kUpdateLayeredWindowInfoSize = 80;

// UPDATELAYEREDWINDOWINFO: `size` is cbSize (80 on 64-bit systems). Absent
// points and sizes are the null pointers the structure allows.
struct UpdateLayeredWindowInfo {
  std::uint32_t size = kUpdateLayeredWindowInfoSize;
  DeviceContext destination;  // hdcDst: the screen's DC
  std::optional<Point> destination_point;
  std::optional<std::pair<std::int32_t, std::int32_t>> window_size;  // psize: width, height
  DeviceContext source;  // hdcSrc: a memory DC with the content's bitmap selected
  std::optional<Point> source_point;
  std::uint32_t colour_key = 0;
  std::optional<BlendFunction> blend;
  std::uint32_t flags = 0;
  std::optional<Rect> dirty;  // prcDirty, in the window's own pixels
};

// The handle value GetDC can answer besides null when it has no DC to give.
inline constexpr DeviceContext kInvalidDeviceContext{~std::uint64_t{0}};

class Gdi {
 public:
  virtual ~Gdi() = default;

  // GetDC(NULL): the screen's DC, whose 0, 0 is the virtual screen's
  // origin (the primary monitor's top-left). A null DC, or
  // kInvalidDeviceContext, when the system has none to give.
  virtual DeviceContext screen_dc() = 0;
  // GetWindowDC: a DC over the whole window, 0, 0 at its rectangle's
  // top-left. Null for a window that is not live
  // (os_error::invalid_window_handle).
  virtual DeviceContext window_dc(WindowId window) = 0;
  // ReleaseDC: gives back a DC of `screen_dc` (window null) or of
  // `window_dc` (that window). False for a DC that is not out so.
  virtual bool release_dc(WindowId window, DeviceContext dc) = 0;

  // CreateCompatibleDC: a memory DC (a null `dc`: compatible with the
  // screen) holding the system's 1 × 1 stock bitmap. Null when `dc` is
  // neither null nor live.
  virtual DeviceContext create_compatible_dc(DeviceContext dc) = 0;
  // DeleteDC of a memory DC; a bitmap selected into it is let go. False
  // for a DC that is not a live memory DC.
  virtual bool delete_dc(DeviceContext dc) = 0;
  // CreateCompatibleBitmap: a black bitmap of width × height pixels. Null
  // for a DC that is not live, a size that is not positive
  // (os_error::invalid_parameter), or more pixels than the system can give
  // (os_error::not_enough_memory).
  virtual Bitmap create_compatible_bitmap(DeviceContext dc, std::int32_t width, std::int32_t height) = 0;
  // SelectObject of a bitmap into a memory DC: the bitmap selected before
  // (the stock bitmap at first). Null for a DC that is not a live memory
  // DC, a bitmap that is not live, or one selected into another DC.
  virtual Bitmap select_object(DeviceContext dc, Bitmap bitmap) = 0;
  // DeleteObject of a bitmap. False for a bitmap that is not live or is
  // selected into a DC; the stock bitmap is never deleted (true, nothing
  // happens).
  virtual bool delete_object(Bitmap bitmap) = 0;

  // PrintWindow: draws the window's own content into the bitmap selected
  // into the memory DC `dc`, its top-left at 0, 0. False for a window that
  // is not live or a DC that is not a memory DC.
  virtual bool print_window(WindowId window, DeviceContext dc, std::uint32_t flags) = 0;
  // BitBlt: copies width × height pixels from `source` at (sx, sy) into
  // the bitmap of the memory DC `target` at (x, y); what falls outside the
  // target bitmap is dropped. `rop` is raster_op::src_copy, optionally
  // with raster_op::capture_blt. False for DCs that are not live, a target
  // that is not a memory DC, or another raster operation.
  virtual bool bit_blt(DeviceContext target, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                       DeviceContext source, std::int32_t sx, std::int32_t sy, std::uint32_t rop) = 0;
  // GetDIBits with DIB_RGB_COLORS: copies `lines` rows starting at
  // `first_line` of a bitmap that is not selected into any DC into `bits`,
  // as `request` asks (its width and height those of the bitmap, 32 bits
  // a pixel, BI_RGB; rows top down when the height is negative). Answers
  // the rows copied, which may be fewer than asked; 0 and a failure for a
  // DC or bitmap that is not live, a selected bitmap, a request of another
  // form, or `bits` shorter than lines × width × 4 bytes.
  virtual std::int32_t get_di_bits(DeviceContext dc, Bitmap bitmap, std::uint32_t first_line, std::uint32_t lines,
                                   std::span<std::byte> bits, const DibRequest& request) = 0;

  // CreateDIBSection with `usage` kDibRgbColors and no file mapping: a
  // zero-filled section the size the header asks. Null bitmap (and no
  // bits) for a header of another form (os_error::invalid_parameter), a
  // `dc` that is neither null nor live, or more bytes than the system can
  // give (os_error::not_enough_memory).
  virtual DibSection create_dib_section(DeviceContext dc, const BitmapInfoHeader& header, std::uint32_t usage) = 0;
  // UpdateLayeredWindowIndirect with ULW_ALPHA: the source bitmap's pixels
  // at the source point, `window_size` of them, become the layered
  // window's per-pixel-alpha content (premultiplied), which the screen
  // blends over what lies below. With a dirty rectangle only that part is
  // taken from the source (the whole content when the size changed); the
  // window moves to the destination point and takes the size. False
  // (os_error::invalid_parameter) for a `size` other than 80, a window that
  // is not layered, a source that is not a memory DC holding a bitmap large
  // enough, flags other than ULW_ALPHA or a blend without AC_SRC_ALPHA; a
  // window that is not live fails with os_error::invalid_window_handle.
  virtual bool update_layered_window_indirect(WindowId window, const UpdateLayeredWindowInfo& info) = 0;
};

}  // namespace zor::platform
