#pragma once

// The desktop's clipboard, as the clipboard tools use it: opening and closing
// it with no owner window, emptying it, its formats (count, enumeration,
// names, registration, availability), reading and placing data; the movable
// global memory blocks data travels in; the screen's device context and
// device-independent bitmaps for the bitmap format; and the anonymous token
// a thread wears while it closes the clipboard.
//
// The clipboard is shared by every application of the desktop: another one
// may hold it open (then opening fails with access_denied) or replace its
// contents between any two calls. Once `set_data` has accepted a block or a
// bitmap, the clipboard owns it and the caller must not free or delete it.
//
// Every operation may be called from any thread; the clipboard is open for
// the thread that opened it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/errors.h"

namespace zor::platform {

// A clipboard format id: a standard format (1 to 17 and the display and
// private ranges) or one registered by name (0xC000 to 0xFFFF).
using ClipboardFormat = std::uint32_t;

namespace clipboard_format {
inline constexpr ClipboardFormat text = 1;        // CF_TEXT
inline constexpr ClipboardFormat bitmap = 2;      // CF_BITMAP
inline constexpr ClipboardFormat oem_text = 7;    // CF_OEMTEXT
inline constexpr ClipboardFormat dib = 8;         // CF_DIB
inline constexpr ClipboardFormat unicode_text = 13;  // CF_UNICODETEXT
inline constexpr ClipboardFormat hdrop = 15;      // CF_HDROP
inline constexpr ClipboardFormat locale = 16;     // CF_LOCALE
inline constexpr ClipboardFormat dibv5 = 17;      // CF_DIBV5
// The first id RegisterClipboardFormatW hands out.
inline constexpr ClipboardFormat first_registered = 0xC000;
}  // namespace clipboard_format

// A global memory block (HGLOBAL of GlobalAlloc with GMEM_MOVEABLE).
struct GlobalMemory {
  std::uint64_t value = 0;

  constexpr explicit operator bool() const { return value != 0; }
  friend constexpr bool operator==(GlobalMemory, GlobalMemory) = default;
};

// A device context (HDC).
struct DeviceContext {
  std::uint64_t value = 0;

  constexpr explicit operator bool() const { return value != 0; }
  friend constexpr bool operator==(DeviceContext, DeviceContext) = default;
};

// A GDI bitmap (HBITMAP).
struct Bitmap {
  std::uint64_t value = 0;

  constexpr explicit operator bool() const { return value != 0; }
  friend constexpr bool operator==(Bitmap, Bitmap) = default;
};

// The handle of clipboard data (HANDLE): a global memory block for memory
// formats, a bitmap for CF_BITMAP.
struct ClipboardData {
  std::uint64_t value = 0;

  static constexpr ClipboardData of(GlobalMemory block) { return {block.value}; }
  static constexpr ClipboardData of(Bitmap bitmap) { return {bitmap.value}; }
  constexpr GlobalMemory memory() const { return {value}; }
  constexpr Bitmap bitmap() const { return {value}; }
  constexpr explicit operator bool() const { return value != 0; }
  friend constexpr bool operator==(ClipboardData, ClipboardData) = default;
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;

  // The clipboard itself.

  // OpenClipboard(NULL): opens the clipboard for the calling thread (again
  // when it already has it open). Fails with access_denied while another
  // application or thread has it open.
  virtual OsResult<void> open() = 0;
  // CloseClipboard. Fails with clipboard_not_open when the thread does not
  // have it open.
  virtual OsResult<void> close() = 0;
  // EmptyClipboard: frees every format on the clipboard. Fails with
  // clipboard_not_open.
  virtual OsResult<void> empty() = 0;
  // CountClipboardFormats: the formats on the clipboard, those the system
  // derives included (the clipboard need not be open).
  virtual OsResult<std::uint32_t> count_formats() = 0;
  // EnumClipboardFormats: the format after `previous` (0: the first), or 0
  // after the last one, leaving the last error at success. Fails with
  // clipboard_not_open.
  virtual OsResult<ClipboardFormat> enum_formats(ClipboardFormat previous) = 0;
  // GetClipboardFormatNameW with a buffer of `capacity` UTF-16 units: the
  // registered name, cut to capacity - 1 units. Standard formats and ids
  // nobody registered have no name and fail with invalid_parameter, as does
  // a capacity of 0.
  virtual OsResult<std::u16string> format_name(ClipboardFormat format, std::size_t capacity) = 0;
  // RegisterClipboardFormatW: the id of the name (compared without regard
  // to case), registering it on first use. 0 and a failure when the system
  // grants none: an empty name or one longer than 255 units
  // (invalid_parameter), no id left (not_enough_memory), or a name the
  // desktop refuses.
  virtual OsResult<ClipboardFormat> register_format(std::u16string_view name) = 0;
  // IsClipboardFormatAvailable (the clipboard need not be open).
  virtual bool is_format_available(ClipboardFormat format) = 0;
  // GetClipboardData: the data of a format; derived formats are rendered
  // on first request. Fails with clipboard_not_open, or with not_found when
  // the format is not there.
  virtual OsResult<ClipboardData> get_data(ClipboardFormat format) = 0;
  // SetClipboardData: places a block (memory formats) or a bitmap
  // (CF_BITMAP) under the format, replacing what the format held; the
  // clipboard then owns it. Fails with clipboard_not_open, or with
  // invalid_handle for a handle that is not a live block (a live bitmap for
  // CF_BITMAP) or is already the clipboard's.
  virtual OsResult<void> set_data(ClipboardFormat format, ClipboardData data) = 0;

  // Global memory.

  // GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes): a zero-filled block
  // of at least `bytes` (the system may round the size up). Fails with
  // not_enough_memory.
  virtual OsResult<GlobalMemory> global_alloc(std::size_t bytes) = 0;
  // GlobalLock: the block's bytes, valid until the matching unlock (the
  // lock count goes up by one). Fails with invalid_handle for a block that
  // is not live.
  virtual OsResult<std::span<std::byte>> global_lock(GlobalMemory block) = 0;
  // GlobalUnlock. Fails with not_locked when the lock count is 0 (the count
  // stays 0) and with invalid_handle for a block that is not live.
  virtual OsResult<void> global_unlock(GlobalMemory block) = 0;
  // GlobalFree. Fails with invalid_handle for a block that is not live.
  virtual OsResult<void> global_free(GlobalMemory block) = 0;
  // GlobalSize: the block's size in bytes, which may exceed what was asked
  // for. Fails with invalid_handle.
  virtual OsResult<std::size_t> global_size(GlobalMemory block) = 0;

  // The screen and bitmaps.

  // GetDC(NULL): the screen's device context, or a null one when the system
  // has none to give.
  virtual DeviceContext screen_dc() = 0;
  // ReleaseDC(NULL, dc): false for a context that is not out.
  virtual bool release_dc(DeviceContext dc) = 0;
  // CreateDIBitmap(dc, header, CBM_INIT, bits, header as the bitmap info,
  // DIB_RGB_COLORS): a bitmap holding the pixels of a device-independent
  // bitmap. `header` is its info header (BITMAPINFOHEADER or a later
  // version: 32-bit size at 0, width at 4, height at 8 — negative for rows
  // top down —, planes at 12, bits per pixel at 14, compression at 16);
  // `bits` its rows. A null bitmap and a failure (invalid_parameter) for a
  // context that is not out, a header the system does not take, or bits
  // too short for it.
  virtual OsResult<Bitmap> create_dib_bitmap(DeviceContext dc, std::span<const std::byte> header,
                                             std::span<const std::byte> bits) = 0;
  // DeleteObject: false for a bitmap that is not live or that the clipboard
  // owns.
  virtual bool delete_bitmap(Bitmap bitmap) = 0;

  // The thread's token.

  // ImpersonateAnonymousToken(GetCurrentThread()).
  virtual OsResult<void> impersonate_anonymous() = 0;
  // RevertToSelf.
  virtual OsResult<void> revert_to_self() = 0;
};

}  // namespace zor::platform
