#pragma once

// The clipboard of the simulated desktop, its global memory blocks, the
// screen's device contexts and bitmaps, and the thread's anonymous token.
//
// What it models: the clipboard open for one thread at a time (or held by
// another application); formats in the order they were placed, followed by
// those the system derives — Unicode text brings CF_LOCALE, CF_TEXT and
// CF_OEMTEXT, a bitmap CF_DIB and CF_DIBV5 —, rendered when first asked
// for; registered format names (case-insensitive, ids from 0xC000); blocks
// whose size is rounded up to 16 bytes; bitmaps that keep their pixels.
// Counters let tests check that every open was closed and every block,
// device context and bitmap given back.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "platform/clipboard.h"
#include "platform/sim/world.h"

namespace zor::platform::sim {

// GlobalAlloc sizes are rounded up to this many bytes.
inline constexpr std::size_t kGlobalBlockGranularity = 16;
// The largest block the desktop allocates; larger requests fail with
// not_enough_memory.
inline constexpr std::size_t kMaxGlobalBlock = std::size_t{1} << 30;

class SimClipboard final : public Clipboard {
 public:
  explicit SimClipboard(World& world) : world_(world) {}

  OsResult<void> open() override;
  OsResult<void> close() override;
  OsResult<void> empty() override;
  OsResult<std::uint32_t> count_formats() override;
  OsResult<ClipboardFormat> enum_formats(ClipboardFormat previous) override;
  OsResult<std::u16string> format_name(ClipboardFormat format, std::size_t capacity) override;
  OsResult<ClipboardFormat> register_format(std::u16string_view name) override;
  bool is_format_available(ClipboardFormat format) override;
  OsResult<ClipboardData> get_data(ClipboardFormat format) override;
  OsResult<void> set_data(ClipboardFormat format, ClipboardData data) override;
  OsResult<GlobalMemory> global_alloc(std::size_t bytes) override;
  OsResult<std::span<std::byte>> global_lock(GlobalMemory block) override;
  OsResult<void> global_unlock(GlobalMemory block) override;
  OsResult<void> global_free(GlobalMemory block) override;
  OsResult<std::size_t> global_size(GlobalMemory block) override;
  DeviceContext screen_dc() override;
  bool release_dc(DeviceContext dc) override;
  OsResult<Bitmap> create_dib_bitmap(DeviceContext dc, std::span<const std::byte> header,
                                     std::span<const std::byte> bits) override;
  bool delete_bitmap(Bitmap bitmap) override;
  OsResult<void> impersonate_anonymous() override;
  OsResult<void> revert_to_self() override;

 private:
  World& world_;
};

// The desktop's side of the clipboard: what other applications do with it,
// and what tests read back. Every call is atomic.
class ClipboardSide {
 public:
  explicit ClipboardSide(World& world) : world_(world) {}

  // Another application opens the clipboard and keeps it open (true), or
  // closes it (false).
  void hold(bool held);
  // Another application empties the clipboard.
  void clear();
  // Another application places `bytes` under a memory format (replacing
  // what the format held); the block is rounded up as GlobalAlloc does.
  void put_data(ClipboardFormat format, std::span<const std::byte> bytes);
  // ... UTF-16 units under CF_UNICODETEXT, as given (no terminator added).
  void put_text_units(std::u16string_view units);
  // ... a bitmap of `width` × `height` pixels given as rows top down, 4
  // bytes a pixel in red, green, blue, alpha order. Fails when the pixels
  // do not match the size.
  std::expected<void, std::string> put_bitmap(std::uint32_t width, std::uint32_t height,
                                              std::span<const std::uint8_t> rgba);
  // Registers a name as another application would: its id.
  std::expected<ClipboardFormat, std::string> register_name(std::u16string_view name);
  // Makes RegisterClipboardFormatW grant no id for `name` (failing with
  // `code`) from now on.
  void refuse_name(std::u16string_view name, std::uint32_t code = os_error::not_enough_memory);

  // The formats on the clipboard in enumeration order, derived ones
  // included.
  std::vector<ClipboardFormat> formats() const;
  // The bytes of a memory format (a derived one rendered), the whole block;
  // nothing when the format is not there or holds a bitmap.
  std::optional<std::vector<std::byte>> data(ClipboardFormat format) const;
  // The bitmap placed under CF_BITMAP: width, height and pixels as rows top
  // down in red, green, blue, alpha order.
  struct Pixels {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
  };
  std::optional<Pixels> bitmap() const;
  ClipboardCounters counters() const;
  // Whether the calling thread wears the anonymous token now (a property of
  // the simulated system's thread, shared by every desktop).
  static bool thread_impersonating();

 private:
  World& world_;
};

// Fixture and desktop-side helpers; the caller holds the world's lock for
// writing (or has not shared it yet).

// The id of a registered name, registering it; fails when the name cannot be
// registered.
std::expected<std::uint32_t, std::string> register_clipboard_name(World& world, std::u16string_view name);
// Places a memory format's bytes as another application would (after its
// own open and before its close).
void put_clipboard_bytes(World& world, std::uint32_t format, std::span<const std::byte> bytes);

// The Unicode text an application pasting reads (OpenClipboard,
// GetClipboardData(CF_UNICODETEXT), CloseClipboard): the units up to the
// first NUL. Nothing when the clipboard is open for a thread or held by
// another application (the application's open fails), or holds no Unicode
// text.
std::optional<std::u16string> clipboard_text_for_paste(const World& world);
// What an application copying text does (OpenClipboard, EmptyClipboard,
// SetClipboardData(CF_UNICODETEXT) with a NUL after the units,
// CloseClipboard): false, changing nothing, when its open fails (the
// clipboard open for a thread or held by another application).
bool clipboard_copy_text(World& world, std::u16string_view units);
// Reads a fixture's "clipboard" section (platform/sim/README.md).
std::expected<void, std::string> read_clipboard_fixture(World& world, const Json& section);

}  // namespace zor::platform::sim
