#include "platform/sim/clipboard.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "platform/path.h"
#include "platform/text.h"

namespace zor::platform::sim {
namespace clipboard_internal {

using Kind = FaultOutcome::Kind;

// The simulated system's threads: a number for each, for the clipboard's
// owner, and whether it wears the anonymous token.
std::atomic<std::uint64_t> g_next_thread_token{1};
thread_local std::uint64_t t_thread_token = 0;
thread_local bool t_impersonating = false;

std::uint64_t this_thread_token() {
  if (t_thread_token == 0) t_thread_token = g_next_thread_token.fetch_add(1);
  return t_thread_token;
}

std::u16string upper(std::u16string_view name) {
  std::u16string out(name);
  for (auto& unit : out) unit = upcase_unit(unit);
  return out;
}

void put_u16(std::vector<std::byte>& out, std::size_t at, std::uint16_t v) {
  out[at] = std::byte(v & 0xFF);
  out[at + 1] = std::byte(v >> 8);
}
void put_u32(std::vector<std::byte>& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + static_cast<std::size_t>(i)] = std::byte((v >> (8 * i)) & 0xFF);
}
std::uint32_t get_u32(std::span<const std::byte> in, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | std::to_integer<std::uint32_t>(in[at + static_cast<std::size_t>(i)]);
  return v;
}
std::uint16_t get_u16(std::span<const std::byte> in, std::size_t at) {
  return static_cast<std::uint16_t>(std::to_integer<unsigned>(in[at]) | (std::to_integer<unsigned>(in[at + 1]) << 8));
}

std::size_t rounded_block_size(std::size_t bytes) {
  return (bytes + kGlobalBlockGranularity - 1) / kGlobalBlockGranularity * kGlobalBlockGranularity;
}

std::uint64_t new_block(World& world, std::span<const std::byte> bytes, std::size_t size, bool owned) {
  GlobalBlockState block;
  block.size = rounded_block_size(size);
  block.bytes = std::make_unique<std::byte[]>(block.size);  // zero-filled
  if (!bytes.empty()) std::memcpy(block.bytes.get(), bytes.data(), std::min(bytes.size(), block.size));
  block.clipboard_owned = owned;
  const std::uint64_t handle = world.clipboard.next_handle++;
  world.clipboard.blocks.emplace(handle, std::move(block));
  return handle;
}

void free_block(World& world, std::uint64_t handle) {
  auto it = world.clipboard.blocks.find(handle);
  if (it == world.clipboard.blocks.end()) return;
  if (it->second.locks > 0) world.clipboard.retired.push_back(std::move(it->second.bytes));
  world.clipboard.blocks.erase(it);
}

// Frees what the clipboard holds under an item (a block or a bitmap).
void free_item_data(World& world, ClipboardItem& item) {
  if (item.data == 0) return;
  if (world.clipboard.bitmaps.erase(item.data) == 0) free_block(world, item.data);
  item.data = 0;
}

// The formats the system derives from one placed by an application, in the
// order it enumerates them.
std::span<const std::uint32_t> derived_from(std::uint32_t format) {
  static constexpr std::uint32_t kFromText[] = {clipboard_format::locale, clipboard_format::text,
                                                clipboard_format::oem_text};
  static constexpr std::uint32_t kFromBitmap[] = {clipboard_format::dib, clipboard_format::dibv5};
  if (format == clipboard_format::unicode_text) return kFromText;
  if (format == clipboard_format::bitmap) return kFromBitmap;
  return {};
}

std::uint32_t derived_base(std::uint32_t format) {
  switch (format) {
    case clipboard_format::locale:
    case clipboard_format::text:
    case clipboard_format::oem_text: return clipboard_format::unicode_text;
    case clipboard_format::dib:
    case clipboard_format::dibv5: return clipboard_format::bitmap;
    default: return 0;
  }
}

ClipboardItem* find_item(World& world, std::uint32_t format) {
  auto& items = world.clipboard.items;
  auto it = std::find_if(items.begin(), items.end(), [&](const ClipboardItem& i) { return i.format == format; });
  return it == items.end() ? nullptr : &*it;
}

void clear_items(World& world) {
  for (auto& item : world.clipboard.items) free_item_data(world, item);
  world.clipboard.items.clear();
}

// Places `data` (already marked as the clipboard's) under `format`: in the
// format's place when it is there, else at the end followed by the formats
// the system derives from it. What was derived from the format before is
// rendered anew when asked for.
void place(World& world, std::uint32_t format, std::uint64_t data) {
  if (ClipboardItem* item = find_item(world, format)) {
    free_item_data(world, *item);
    item->data = data;
    item->derived = false;
  } else {
    world.clipboard.items.push_back({format, data, false});
    for (std::uint32_t derived : derived_from(format)) {
      if (find_item(world, derived) == nullptr) world.clipboard.items.push_back({derived, 0, true});
    }
  }
  for (auto& item : world.clipboard.items) {
    if (item.derived && derived_base(item.format) == format) free_item_data(world, item);
  }
}

// The bytes of a block, the whole block.
std::span<const std::byte> block_bytes(const World& world, std::uint64_t handle) {
  auto it = world.clipboard.blocks.find(handle);
  if (it == world.clipboard.blocks.end()) return {};
  return {it->second.bytes.get(), it->second.size};
}

// A device-independent bitmap of 32 bits a pixel, rows bottom up, after an
// info header of `header_size` bytes (40: BITMAPINFOHEADER with BI_RGB; 124:
// BITMAPV5HEADER with bit fields and an alpha mask).
std::vector<std::byte> render_dib(const BitmapState& bitmap, std::uint32_t header_size) {
  const std::size_t row = std::size_t{bitmap.width} * 4;
  const std::size_t image = row * bitmap.height;
  std::vector<std::byte> out(header_size + image);
  put_u32(out, 0, header_size);
  put_u32(out, 4, bitmap.width);
  put_u32(out, 8, bitmap.height);
  put_u16(out, 12, 1);
  put_u16(out, 14, 32);
  put_u32(out, 20, static_cast<std::uint32_t>(image));
  if (header_size >= 124) {
    put_u32(out, 16, 3);  // BI_BITFIELDS
    put_u32(out, 40, 0x00FF0000u);
    put_u32(out, 44, 0x0000FF00u);
    put_u32(out, 48, 0x000000FFu);
    put_u32(out, 52, 0xFF000000u);
    put_u32(out, 56, 0x73524742u);  // LCS_sRGB
    put_u32(out, 108, 4);           // LCS_GM_IMAGES
  }
  for (std::uint32_t y = 0; y < bitmap.height; ++y) {
    const std::byte* from = bitmap.pixels.data() + std::size_t{y} * row;
    std::memcpy(out.data() + header_size + std::size_t{bitmap.height - 1 - y} * row, from, row);
  }
  return out;
}

// Text of the Unicode text's units up to the first NUL, with a terminator:
// what the ANSI and OEM text formats hold (units beyond ASCII become '?').
std::vector<std::byte> render_narrow_text(std::span<const std::byte> unicode) {
  std::vector<std::byte> out;
  for (std::size_t i = 0; i + 1 < unicode.size(); i += 2) {
    const auto unit = get_u16(unicode, i);
    if (unit == 0) break;
    out.push_back(std::byte(unit < 0x80 ? unit : '?'));
  }
  out.push_back(std::byte{0});
  return out;
}

// The data of a derived format, rendered from what it derives from.
std::vector<std::byte> render(const World& world, std::uint32_t format, std::uint64_t base_data) {
  if (format == clipboard_format::locale) {
    std::vector<std::byte> out(4);
    put_u32(out, 0, 0x0409);
    return out;
  }
  if (format == clipboard_format::text || format == clipboard_format::oem_text) {
    return render_narrow_text(block_bytes(world, base_data));
  }
  auto it = world.clipboard.bitmaps.find(base_data);
  if (it == world.clipboard.bitmaps.end()) return {};
  return render_dib(it->second, format == clipboard_format::dibv5 ? 124 : 40);
}

// The data handle of a format, a derived one rendered on first request; 0
// when the format is not there.
std::uint64_t data_of(World& world, std::uint32_t format) {
  ClipboardItem* item = find_item(world, format);
  if (item == nullptr) return 0;
  if (item->data == 0 && item->derived) {
    const ClipboardItem* base = find_item(world, derived_base(format));
    const std::vector<std::byte> bytes = render(world, format, base == nullptr ? 0 : base->data);
    item = find_item(world, format);
    item->data = new_block(world, bytes, bytes.size(), true);
  }
  return item->data;
}

// Reads the pixels of a device-independent bitmap: 24 or 32 bits a pixel,
// BI_RGB or (32 bits, a header with masks) BI_BITFIELDS with 8-bit masks.
std::optional<BitmapState> read_dib(std::span<const std::byte> header, std::span<const std::byte> bits) {
  if (header.size() < 40) return std::nullopt;
  const std::uint32_t size = get_u32(header, 0);
  if (size < 40 || size > header.size()) return std::nullopt;
  const auto width = static_cast<std::int32_t>(get_u32(header, 4));
  const auto height = static_cast<std::int32_t>(get_u32(header, 8));
  const std::uint16_t planes = get_u16(header, 12);
  const std::uint16_t depth = get_u16(header, 14);
  const std::uint32_t compression = get_u32(header, 16);
  if (width <= 0 || height == 0 || height == INT32_MIN || planes != 1 || (depth != 24 && depth != 32)) {
    return std::nullopt;
  }
  std::uint32_t masks[4] = {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0};
  if (compression == 3) {
    if (depth != 32 || size < 52) return std::nullopt;
    for (int i = 0; i < 3; ++i) masks[i] = get_u32(header, 40 + 4 * static_cast<std::size_t>(i));
    masks[3] = size >= 56 ? get_u32(header, 52) : 0;
  } else if (compression != 0) {
    return std::nullopt;
  }
  int shifts[4] = {0, 0, 0, 0};
  for (int i = 0; i < 4; ++i) {
    if (masks[i] == 0) continue;
    const int shift = std::countr_zero(masks[i]);
    if ((masks[i] >> shift) != 0xFFu) return std::nullopt;
    shifts[i] = shift;
  }
  const std::uint64_t w = static_cast<std::uint32_t>(width);
  const std::uint64_t h = height < 0 ? static_cast<std::uint64_t>(-static_cast<std::int64_t>(height))
                                     : static_cast<std::uint64_t>(height);
  const std::uint64_t stride = (w * depth + 31) / 32 * 4;
  if (stride * h > bits.size()) return std::nullopt;
  BitmapState bitmap;
  bitmap.width = static_cast<std::uint32_t>(w);
  bitmap.height = static_cast<std::uint32_t>(h);
  bitmap.pixels.resize(w * h * 4);
  for (std::uint64_t y = 0; y < h; ++y) {
    const std::uint64_t source_row = height < 0 ? y : h - 1 - y;
    const std::byte* row = bits.data() + source_row * stride;
    std::byte* out = bitmap.pixels.data() + y * w * 4;
    for (std::uint64_t x = 0; x < w; ++x) {
      if (depth == 24) {
        std::memcpy(out + x * 4, row + x * 3, 3);
        out[x * 4 + 3] = std::byte{0xFF};
        continue;
      }
      std::uint32_t pixel = 0;
      for (int i = 3; i >= 0; --i) pixel = (pixel << 8) | std::to_integer<std::uint32_t>(row[x * 4 + static_cast<std::uint64_t>(i)]);
      const auto channel = [&](int i) -> std::byte {
        return masks[i] == 0 ? std::byte{0} : std::byte((pixel >> shifts[i]) & 0xFFu);
      };
      out[x * 4 + 0] = channel(2);
      out[x * 4 + 1] = channel(1);
      out[x * 4 + 2] = channel(0);
      // BI_RGB keeps the fourth byte as stored; bit fields without an alpha
      // mask have none.
      out[x * 4 + 3] = compression == 0 ? row[x * 4 + 3] : (masks[3] == 0 ? std::byte{0xFF} : channel(3));
    }
  }
  return bitmap;
}

}  // namespace clipboard_internal

using namespace clipboard_internal;

OsResult<void> SimClipboard::open() {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::open_clipboard, std::nullopt);
  {
    std::unique_lock lock(world_.mutex);
    ++world_.clipboard.counters.open_attempts;
  }
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return {};
  std::unique_lock lock(world_.mutex);
  auto& board = world_.clipboard;
  const std::uint64_t me = this_thread_token();
  if (board.held_elsewhere || (board.owner_thread != 0 && board.owner_thread != me)) {
    return fail_os(os_error::access_denied);
  }
  board.owner_thread = me;
  ++board.counters.opens;
  return {};
}

OsResult<void> SimClipboard::close() {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::close_clipboard, std::nullopt);
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return {};
  std::unique_lock lock(world_.mutex);
  auto& board = world_.clipboard;
  if (board.owner_thread == 0 || board.owner_thread != this_thread_token()) {
    return fail_os(os_error::clipboard_not_open);
  }
  board.owner_thread = 0;
  ++board.counters.closes;
  if (t_impersonating) ++board.counters.anonymous_closes;
  return {};
}

OsResult<void> SimClipboard::empty() {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::empty_clipboard, std::nullopt);
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return {};
  std::unique_lock lock(world_.mutex);
  if (world_.clipboard.owner_thread != this_thread_token()) return fail_os(os_error::clipboard_not_open);
  clear_items(world_);
  return {};
}

OsResult<std::uint32_t> SimClipboard::count_formats() {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::count_clipboard_formats, std::nullopt);
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return 0u;
  std::shared_lock lock(world_.mutex);
  return static_cast<std::uint32_t>(world_.clipboard.items.size());
}

OsResult<ClipboardFormat> SimClipboard::enum_formats(ClipboardFormat previous) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::enum_clipboard_formats, std::nullopt);
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return ClipboardFormat{0};
  std::shared_lock lock(world_.mutex);
  const auto& items = world_.clipboard.items;
  if (world_.clipboard.owner_thread != this_thread_token()) return fail_os(os_error::clipboard_not_open);
  std::size_t next = 0;
  if (previous != 0) {
    auto it = std::find_if(items.begin(), items.end(), [&](const ClipboardItem& i) { return i.format == previous; });
    next = it == items.end() ? items.size() : static_cast<std::size_t>(it - items.begin()) + 1;
  }
  if (next >= items.size()) {
    set_thread_last_error(os_error::success);
    return ClipboardFormat{0};
  }
  return items[next].format;
}

OsResult<std::u16string> SimClipboard::format_name(ClipboardFormat format, std::size_t capacity) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::get_clipboard_format_name, std::nullopt);
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return std::u16string{};
  std::shared_lock lock(world_.mutex);
  auto it = world_.clipboard.names.find(format);
  if (capacity == 0 || it == world_.clipboard.names.end()) return fail_os(os_error::invalid_parameter);
  return it->second.substr(0, capacity - 1);
}

OsResult<ClipboardFormat> SimClipboard::register_format(std::u16string_view name) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::register_clipboard_format, std::nullopt);
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return ClipboardFormat{0};
  std::unique_lock lock(world_.mutex);
  auto& board = world_.clipboard;
  if (name.empty() || name.size() > 255) return fail_os(os_error::invalid_parameter);
  const std::u16string key = upper(name);
  if (auto refused = board.refused.find(key); refused != board.refused.end()) return fail_os(refused->second);
  if (auto known = board.ids.find(key); known != board.ids.end()) return known->second;
  if (board.next_format > 0xFFFF) return fail_os(os_error::not_enough_memory);
  const ClipboardFormat id = board.next_format++;
  board.ids.emplace(key, id);
  board.names.emplace(id, std::u16string(name));
  return id;
}

bool SimClipboard::is_format_available(ClipboardFormat format) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::is_clipboard_format_available, std::nullopt);
  if (gate.kind == Kind::fail) {
    set_thread_last_error(gate.code);
    return false;
  }
  if (gate.kind == Kind::null_result) return false;
  std::unique_lock lock(world_.mutex);
  return find_item(world_, format) != nullptr;
}

OsResult<ClipboardData> SimClipboard::get_data(ClipboardFormat format) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::get_clipboard_data, std::nullopt);
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return ClipboardData{};
  std::unique_lock lock(world_.mutex);
  if (world_.clipboard.owner_thread != this_thread_token()) return fail_os(os_error::clipboard_not_open);
  const std::uint64_t data = data_of(world_, format);
  if (data == 0) return fail_os(os_error::not_found);
  return ClipboardData{data};
}

OsResult<void> SimClipboard::set_data(ClipboardFormat format, ClipboardData data) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::set_clipboard_data, std::nullopt);
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return {};
  std::unique_lock lock(world_.mutex);
  auto& board = world_.clipboard;
  if (board.owner_thread != this_thread_token()) return fail_os(os_error::clipboard_not_open);
  if (format == 0) return fail_os(os_error::invalid_parameter);
  if (format == clipboard_format::bitmap) {
    auto it = board.bitmaps.find(data.value);
    if (it == board.bitmaps.end() || it->second.clipboard_owned) return fail_os(os_error::invalid_handle);
    it->second.clipboard_owned = true;
  } else {
    auto it = board.blocks.find(data.value);
    if (it == board.blocks.end() || it->second.clipboard_owned) return fail_os(os_error::invalid_handle);
    it->second.clipboard_owned = true;
  }
  place(world_, format, data.value);
  return {};
}

OsResult<GlobalMemory> SimClipboard::global_alloc(std::size_t bytes) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::global_alloc, std::nullopt);
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return GlobalMemory{};
  if (bytes > kMaxGlobalBlock) return fail_os(os_error::not_enough_memory);
  std::unique_lock lock(world_.mutex);
  return GlobalMemory{new_block(world_, {}, bytes, false)};
}

OsResult<std::span<std::byte>> SimClipboard::global_lock(GlobalMemory block) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::global_lock, std::nullopt);
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return std::span<std::byte>{};
  std::unique_lock lock(world_.mutex);
  auto it = world_.clipboard.blocks.find(block.value);
  if (it == world_.clipboard.blocks.end()) return fail_os(os_error::invalid_handle);
  ++it->second.locks;
  return std::span<std::byte>(it->second.bytes.get(), it->second.size);
}

OsResult<void> SimClipboard::global_unlock(GlobalMemory block) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::global_unlock, std::nullopt);
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return {};
  std::unique_lock lock(world_.mutex);
  auto it = world_.clipboard.blocks.find(block.value);
  if (it == world_.clipboard.blocks.end()) return fail_os(os_error::invalid_handle);
  if (it->second.locks == 0) return fail_os(os_error::not_locked);
  --it->second.locks;
  return {};
}

OsResult<void> SimClipboard::global_free(GlobalMemory block) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::global_free, std::nullopt);
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return {};
  std::unique_lock lock(world_.mutex);
  auto it = world_.clipboard.blocks.find(block.value);
  if (it == world_.clipboard.blocks.end() || it->second.clipboard_owned) return fail_os(os_error::invalid_handle);
  free_block(world_, block.value);
  return {};
}

OsResult<std::size_t> SimClipboard::global_size(GlobalMemory block) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::global_size, std::nullopt);
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return std::size_t{0};
  std::shared_lock lock(world_.mutex);
  auto it = world_.clipboard.blocks.find(block.value);
  if (it == world_.clipboard.blocks.end()) return fail_os(os_error::invalid_handle);
  return it->second.size;
}

DeviceContext SimClipboard::screen_dc() {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::get_dc, std::nullopt);
  if (gate.kind != Kind::proceed) return DeviceContext{};
  std::unique_lock lock(world_.mutex);
  const std::uint64_t handle = world_.clipboard.next_handle++;
  world_.clipboard.device_contexts.emplace(handle, 1);
  return DeviceContext{handle};
}

bool SimClipboard::release_dc(DeviceContext dc) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::release_dc, std::nullopt);
  if (gate.kind != Kind::proceed) return false;
  std::unique_lock lock(world_.mutex);
  return world_.clipboard.device_contexts.erase(dc.value) != 0;
}

OsResult<Bitmap> SimClipboard::create_dib_bitmap(DeviceContext dc, std::span<const std::byte> header,
                                                 std::span<const std::byte> bits) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::create_dib_bitmap, std::nullopt);
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return Bitmap{};
  {
    std::shared_lock lock(world_.mutex);
    if (!world_.clipboard.device_contexts.contains(dc.value)) return fail_os(os_error::invalid_parameter);
  }
  // Read outside the lock: the pixels belong to the call.
  auto bitmap = read_dib(header, bits);
  if (!bitmap) return fail_os(os_error::invalid_parameter);
  std::unique_lock lock(world_.mutex);
  const std::uint64_t handle = world_.clipboard.next_handle++;
  world_.clipboard.bitmaps.emplace(handle, std::move(*bitmap));
  return Bitmap{handle};
}

bool SimClipboard::delete_bitmap(Bitmap bitmap) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::delete_object, std::nullopt);
  if (gate.kind != Kind::proceed) return false;
  std::unique_lock lock(world_.mutex);
  auto it = world_.clipboard.bitmaps.find(bitmap.value);
  if (it == world_.clipboard.bitmaps.end() || it->second.clipboard_owned) return false;
  world_.clipboard.bitmaps.erase(it);
  return true;
}

OsResult<void> SimClipboard::impersonate_anonymous() {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::impersonate_anonymous_token, std::nullopt);
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return {};
  t_impersonating = true;
  return {};
}

OsResult<void> SimClipboard::revert_to_self() {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::revert_to_self, std::nullopt);
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return {};
  t_impersonating = false;
  return {};
}

// The desktop's side.

std::expected<std::uint32_t, std::string> register_clipboard_name(World& world, std::u16string_view name) {
  auto& board = world.clipboard;
  if (name.empty() || name.size() > 255) return std::unexpected("a format name has 1 to 255 UTF-16 units");
  const std::u16string key = upper(name);
  if (auto known = board.ids.find(key); known != board.ids.end()) return known->second;
  if (board.next_format > 0xFFFF) return std::unexpected("no format id left");
  const std::uint32_t id = board.next_format++;
  board.ids.emplace(key, id);
  board.names.emplace(id, std::u16string(name));
  return id;
}

void put_clipboard_bytes(World& world, std::uint32_t format, std::span<const std::byte> bytes) {
  place(world, format, new_block(world, bytes, bytes.size(), true));
}

void ClipboardSide::hold(bool held) {
  std::unique_lock lock(world_.mutex);
  world_.clipboard.held_elsewhere = held;
}

void ClipboardSide::clear() {
  std::unique_lock lock(world_.mutex);
  clear_items(world_);
}

void ClipboardSide::put_data(ClipboardFormat format, std::span<const std::byte> bytes) {
  std::unique_lock lock(world_.mutex);
  put_clipboard_bytes(world_, format, bytes);
}

void ClipboardSide::put_text_units(std::u16string_view units) {
  std::vector<std::byte> bytes(units.size() * 2);
  for (std::size_t i = 0; i < units.size(); ++i) put_u16(bytes, i * 2, units[i]);
  put_data(clipboard_format::unicode_text, bytes);
}

std::expected<void, std::string> ClipboardSide::put_bitmap(std::uint32_t width, std::uint32_t height,
                                                           std::span<const std::uint8_t> rgba) {
  if (width == 0 || height == 0 || std::uint64_t{width} * height * 4 != rgba.size()) {
    return std::unexpected("a bitmap needs width × height × 4 bytes of pixels");
  }
  BitmapState bitmap;
  bitmap.width = width;
  bitmap.height = height;
  bitmap.pixels.resize(rgba.size());
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    bitmap.pixels[i] = std::byte(rgba[i + 2]);
    bitmap.pixels[i + 1] = std::byte(rgba[i + 1]);
    bitmap.pixels[i + 2] = std::byte(rgba[i]);
    bitmap.pixels[i + 3] = std::byte(rgba[i + 3]);
  }
  bitmap.clipboard_owned = true;
  std::unique_lock lock(world_.mutex);
  const std::uint64_t handle = world_.clipboard.next_handle++;
  world_.clipboard.bitmaps.emplace(handle, std::move(bitmap));
  place(world_, clipboard_format::bitmap, handle);
  return {};
}

std::expected<ClipboardFormat, std::string> ClipboardSide::register_name(std::u16string_view name) {
  std::unique_lock lock(world_.mutex);
  return register_clipboard_name(world_, name);
}

void ClipboardSide::refuse_name(std::u16string_view name, std::uint32_t code) {
  std::unique_lock lock(world_.mutex);
  world_.clipboard.refused[upper(name)] = code;
}

std::vector<ClipboardFormat> ClipboardSide::formats() const {
  std::shared_lock lock(world_.mutex);
  std::vector<ClipboardFormat> out;
  for (const auto& item : world_.clipboard.items) out.push_back(item.format);
  return out;
}

std::optional<std::u16string> clipboard_text_for_paste(const World& world) {
  if (world.clipboard.held_elsewhere || world.clipboard.owner_thread != 0) return std::nullopt;
  const auto item = std::find_if(world.clipboard.items.begin(), world.clipboard.items.end(),
                                 [](const ClipboardItem& i) { return i.format == clipboard_format::unicode_text; });
  if (item == world.clipboard.items.end() || !world.clipboard.blocks.contains(item->data)) return std::nullopt;
  const auto bytes = block_bytes(world, item->data);
  std::u16string text;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto unit = static_cast<char16_t>(std::to_integer<unsigned>(bytes[i]) |
                                            (std::to_integer<unsigned>(bytes[i + 1]) << 8));
    if (unit == u'\0') break;
    text.push_back(unit);
  }
  return text;
}

bool clipboard_copy_text(World& world, std::u16string_view units) {
  if (world.clipboard.held_elsewhere || world.clipboard.owner_thread != 0) return false;
  clear_items(world);
  std::vector<std::byte> bytes((units.size() + 1) * 2);
  for (std::size_t i = 0; i < units.size(); ++i) put_u16(bytes, i * 2, units[i]);
  put_clipboard_bytes(world, clipboard_format::unicode_text, bytes);
  return true;
}

std::optional<std::vector<std::byte>> ClipboardSide::data(ClipboardFormat format) const {
  std::unique_lock lock(world_.mutex);
  if (format == clipboard_format::bitmap) return std::nullopt;
  const std::uint64_t handle = data_of(world_, format);
  if (handle == 0 || !world_.clipboard.blocks.contains(handle)) return std::nullopt;
  auto bytes = block_bytes(world_, handle);
  return std::vector<std::byte>(bytes.begin(), bytes.end());
}

std::optional<ClipboardSide::Pixels> ClipboardSide::bitmap() const {
  std::shared_lock lock(world_.mutex);
  const ClipboardItem* item = find_item(world_, clipboard_format::bitmap);
  if (item == nullptr) return std::nullopt;
  auto it = world_.clipboard.bitmaps.find(item->data);
  if (it == world_.clipboard.bitmaps.end()) return std::nullopt;
  Pixels out{it->second.width, it->second.height, {}};
  out.rgba.resize(it->second.pixels.size());
  for (std::size_t i = 0; i < out.rgba.size(); i += 4) {
    out.rgba[i] = std::to_integer<std::uint8_t>(it->second.pixels[i + 2]);
    out.rgba[i + 1] = std::to_integer<std::uint8_t>(it->second.pixels[i + 1]);
    out.rgba[i + 2] = std::to_integer<std::uint8_t>(it->second.pixels[i]);
    out.rgba[i + 3] = std::to_integer<std::uint8_t>(it->second.pixels[i + 3]);
  }
  return out;
}

ClipboardCounters ClipboardSide::counters() const {
  std::shared_lock lock(world_.mutex);
  ClipboardCounters out = world_.clipboard.counters;
  out.live_blocks = static_cast<std::uint64_t>(std::count_if(
      world_.clipboard.blocks.begin(), world_.clipboard.blocks.end(), [](const auto& b) { return !b.second.clipboard_owned; }));
  out.live_bitmaps = static_cast<std::uint64_t>(std::count_if(world_.clipboard.bitmaps.begin(),
                                                              world_.clipboard.bitmaps.end(),
                                                              [](const auto& b) { return !b.second.clipboard_owned; }));
  out.device_contexts = world_.clipboard.device_contexts.size();
  return out;
}

bool ClipboardSide::thread_impersonating() { return t_impersonating; }

}  // namespace zor::platform::sim
