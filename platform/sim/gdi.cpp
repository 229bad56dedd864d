#include "platform/sim/gdi.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "platform/compositor.h"
#include "platform/sim/world.h"
#include "platform/windows.h"

namespace zor::platform::sim {
namespace {

using Kind = FaultOutcome::Kind;
using DcKind = GdiDcState::Kind;

// Runs the fault plan for a call; false when a rule stopped it (its code,
// for a failure, is the last error).
bool gdi_gate(World& world, Call call, std::optional<FaultTarget> target = std::nullopt) {
  const auto gate = world.faults.enter(call, target);
  if (gate.kind == Kind::fail) set_thread_last_error(gate.code);
  return gate.kind == Kind::proceed;
}

std::uint64_t next_gdi_handle(GdiState& gdi) {
  const std::uint64_t handle = gdi.next_handle;
  gdi.next_handle += 4;
  return handle;
}

GdiBitmapState* selected_bitmap(GdiState& gdi, const GdiDcState& dc) {
  if (dc.kind != DcKind::memory) return nullptr;
  auto it = gdi.bitmaps.find(dc.bitmap);
  return it == gdi.bitmaps.end() ? nullptr : &it->second;
}

// GDI draws colour only: what BitBlt and PrintWindow put into a 32-bit
// bitmap has its fourth byte 0 for ordinary windows, whatever the painter
// composed. `width` pixels of `height` rows, `stride` apart.
void gdi_clear_alpha(std::span<ScreenPixel> pixels, std::size_t stride, std::size_t width, std::size_t height) {
  for (std::size_t row = 0; row < height; ++row) {
    ScreenPixel* line = pixels.data() + row * stride;
    for (std::size_t col = 0; col < width; ++col) line[col] &= 0x00FFFFFFu;
  }
}

}  // namespace

DeviceContext SimGdi::screen_dc() {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::get_dc, std::nullopt);
  if (gate.kind == Kind::fail) {
    set_thread_last_error(gate.code);
    return kInvalidDeviceContext;
  }
  if (gate.kind == Kind::null_result) return {};
  std::unique_lock lock(world_.mutex);
  const std::uint64_t handle = next_gdi_handle(world_.gdi);
  world_.gdi.dcs.emplace(handle, GdiDcState{DcKind::screen, {}, 0});
  return DeviceContext{handle};
}

DeviceContext SimGdi::window_dc(WindowId window) {
  CallScope scope(world_);
  if (!gdi_gate(world_, Call::get_window_dc, FaultTarget::window(window))) return {};
  std::unique_lock lock(world_.mutex);
  if (world_.find(window) == nullptr) {
    lock.unlock();
    set_thread_last_error(os_error::invalid_window_handle);
    return {};
  }
  const std::uint64_t handle = next_gdi_handle(world_.gdi);
  world_.gdi.dcs.emplace(handle, GdiDcState{DcKind::window, window, 0});
  return DeviceContext{handle};
}

bool SimGdi::release_dc(WindowId window, DeviceContext dc) {
  CallScope scope(world_);
  if (!gdi_gate(world_, Call::release_dc)) return false;
  std::unique_lock lock(world_.mutex);
  auto it = world_.gdi.dcs.find(dc.value);
  if (it == world_.gdi.dcs.end() || it->second.kind == DcKind::memory || it->second.window != window) return false;
  world_.gdi.dcs.erase(it);
  return true;
}

DeviceContext SimGdi::create_compatible_dc(DeviceContext dc) {
  CallScope scope(world_);
  if (!gdi_gate(world_, Call::create_compatible_dc)) return {};
  std::unique_lock lock(world_.mutex);
  if (dc && !world_.gdi.dcs.contains(dc.value)) return {};
  const std::uint64_t handle = next_gdi_handle(world_.gdi);
  world_.gdi.dcs.emplace(handle, GdiDcState{DcKind::memory, {}, kStockBitmap.value});
  return DeviceContext{handle};
}

bool SimGdi::delete_dc(DeviceContext dc) {
  CallScope scope(world_);
  if (!gdi_gate(world_, Call::delete_dc)) return false;
  std::unique_lock lock(world_.mutex);
  auto it = world_.gdi.dcs.find(dc.value);
  if (it == world_.gdi.dcs.end() || it->second.kind != DcKind::memory) return false;
  if (GdiBitmapState* bitmap = selected_bitmap(world_.gdi, it->second)) bitmap->selected_into = 0;
  world_.gdi.dcs.erase(it);
  return true;
}

Bitmap SimGdi::create_compatible_bitmap(DeviceContext dc, std::int32_t width, std::int32_t height) {
  CallScope scope(world_);
  if (!gdi_gate(world_, Call::create_compatible_bitmap)) return {};
  if (width <= 0 || height <= 0) {
    set_thread_last_error(os_error::invalid_parameter);
    return {};
  }
  if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > kMaxBitmapPixels) {
    set_thread_last_error(os_error::not_enough_memory);
    return {};
  }
  {
    std::shared_lock lock(world_.mutex);
    if (!world_.gdi.dcs.contains(dc.value)) {
      lock.unlock();
      set_thread_last_error(os_error::invalid_handle);
      return {};
    }
  }
  // The pixels are made outside the lock: they may be many.
  GdiBitmapState state{width, height,
                       ZeroedArray<ScreenPixel>(static_cast<std::size_t>(width) * static_cast<std::size_t>(height)), 0};
  std::unique_lock lock(world_.mutex);
  const std::uint64_t handle = next_gdi_handle(world_.gdi);
  world_.gdi.bitmaps.emplace(handle, std::move(state));
  return Bitmap{handle};
}

Bitmap SimGdi::select_object(DeviceContext dc, Bitmap bitmap) {
  CallScope scope(world_);
  if (!gdi_gate(world_, Call::select_object)) return {};
  std::unique_lock lock(world_.mutex);
  auto& gdi = world_.gdi;
  auto dc_it = gdi.dcs.find(dc.value);
  if (dc_it == gdi.dcs.end() || dc_it->second.kind != DcKind::memory) return {};
  GdiDcState& state = dc_it->second;
  if (bitmap == kStockBitmap) {
    if (GdiBitmapState* old = selected_bitmap(gdi, state)) old->selected_into = 0;
    const Bitmap previous{state.bitmap};
    state.bitmap = kStockBitmap.value;
    return previous;
  }
  auto bitmap_it = gdi.bitmaps.find(bitmap.value);
  if (bitmap_it == gdi.bitmaps.end()) return {};
  if (bitmap_it->second.selected_into != 0 && bitmap_it->second.selected_into != dc.value) return {};
  if (GdiBitmapState* old = selected_bitmap(gdi, state)) old->selected_into = 0;
  const Bitmap previous{state.bitmap};
  state.bitmap = bitmap.value;
  bitmap_it->second.selected_into = dc.value;
  return previous;
}

bool SimGdi::delete_object(Bitmap bitmap) {
  CallScope scope(world_);
  if (!gdi_gate(world_, Call::delete_object)) return false;
  if (bitmap == kStockBitmap) return true;
  std::unique_lock lock(world_.mutex);
  auto it = world_.gdi.bitmaps.find(bitmap.value);
  if (it == world_.gdi.bitmaps.end() || it->second.selected_into != 0) return false;
  world_.gdi.bitmaps.erase(it);
  return true;
}

bool SimGdi::print_window(WindowId window, DeviceContext dc, std::uint32_t) {
  CallScope scope(world_);
  if (!gdi_gate(world_, Call::print_window, FaultTarget::window(window))) return false;
  std::unique_lock lock(world_.mutex);
  auto it = world_.gdi.dcs.find(dc.value);
  if (it == world_.gdi.dcs.end() || world_.find(window) == nullptr) {
    lock.unlock();
    set_thread_last_error(os_error::invalid_window_handle);
    return false;
  }
  GdiBitmapState* bitmap = selected_bitmap(world_.gdi, it->second);
  if (bitmap == nullptr) return it->second.kind == DcKind::memory;  // the stock bitmap takes nothing visible
  world_.render_window(window, Rect{0, 0, bitmap->width, bitmap->height}, bitmap->pixels,
                       static_cast<std::size_t>(bitmap->width));
  gdi_clear_alpha(bitmap->pixels, static_cast<std::size_t>(bitmap->width), static_cast<std::size_t>(bitmap->width),
                  static_cast<std::size_t>(bitmap->height));
  return true;
}

bool SimGdi::bit_blt(DeviceContext target, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                     DeviceContext source, std::int32_t sx, std::int32_t sy, std::uint32_t rop) {
  CallScope scope(world_);
  if (!gdi_gate(world_, Call::bit_blt)) return false;
  const bool capture_blt = (rop & raster_op::capture_blt) != 0;
  if ((rop & ~raster_op::capture_blt) != raster_op::src_copy) {
    set_thread_last_error(os_error::invalid_parameter);
    return false;
  }
  std::unique_lock lock(world_.mutex);
  auto& gdi = world_.gdi;
  auto target_it = gdi.dcs.find(target.value);
  auto source_it = gdi.dcs.find(source.value);
  if (target_it == gdi.dcs.end() || source_it == gdi.dcs.end() || target_it->second.kind != DcKind::memory) {
    lock.unlock();
    set_thread_last_error(os_error::invalid_handle);
    return false;
  }
  if (source_it->second.kind == DcKind::screen && !world_.self_session.desktop_drawn()) {
    // The locked computer's secure desktop, or a disconnected session's
    // desktop that nothing draws: the copy is refused.
    lock.unlock();
    set_thread_last_error(os_error::access_denied);
    return false;
  }
  GdiBitmapState* out = selected_bitmap(gdi, target_it->second);
  if (out == nullptr || width <= 0 || height <= 0) return true;  // nothing lands anywhere
  // The part of the target rectangle inside the target bitmap, and where
  // it comes from.
  const std::int64_t left = std::max<std::int64_t>(x, 0);
  const std::int64_t top = std::max<std::int64_t>(y, 0);
  const std::int64_t right = std::min<std::int64_t>(std::int64_t{x} + width, out->width);
  const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{y} + height, out->height);
  if (right <= left || bottom <= top) return true;
  const std::int64_t from_x = std::int64_t{sx} + (left - x);
  const std::int64_t from_y = std::int64_t{sy} + (top - y);
  const auto clamp32 = [](std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
  };
  // Source rectangles reaching past 32 bits are cut there; the painter
  // leaves the rest black.
  const Rect area{clamp32(from_x), clamp32(from_y), clamp32(from_x + (right - left)), clamp32(from_y + (bottom - top))};
  const auto stride = static_cast<std::size_t>(out->width);
  const std::span<ScreenPixel> into(out->pixels.data() + static_cast<std::size_t>(top) * stride +
                                        static_cast<std::size_t>(left),
                                    out->pixels.size() - static_cast<std::size_t>(top) * stride -
                                        static_cast<std::size_t>(left));
  const auto landed_width = static_cast<std::size_t>(right - left);
  const auto landed_height = static_cast<std::size_t>(bottom - top);
  const GdiDcState& from = source_it->second;
  switch (from.kind) {
    case DcKind::screen: {
      // Windows whose display affinity keeps them out of captures.
      std::vector<WindowId> excluded;
      for (const auto& [id, w] : world_.windows) {
        if (w.display_affinity == display_affinity::exclude_from_capture) excluded.push_back(id);
      }
      world_.compose_screen(area, into, stride, ComposeOptions{.layered = capture_blt, .leave_out = excluded});
      gdi_clear_alpha(into, stride, landed_width, landed_height);
      return true;
    }
    case DcKind::window:
      world_.render_window(from.window, area, into, stride);
      gdi_clear_alpha(into, stride, landed_width, landed_height);
      return true;
    case DcKind::memory: {
      // Copied through a buffer: source and target may be one bitmap.
      const auto w = static_cast<std::size_t>(right - left);
      const auto h = static_cast<std::size_t>(bottom - top);
      std::vector<ScreenPixel> copy(w * h, 0xFF000000u);
      if (const GdiBitmapState* in = selected_bitmap(gdi, from)) {
        for (std::size_t row = 0; row < h; ++row) {
          const std::int64_t sy_row = from_y + static_cast<std::int64_t>(row);
          if (sy_row < 0 || sy_row >= in->height) continue;
          for (std::size_t col = 0; col < w; ++col) {
            const std::int64_t sx_col = from_x + static_cast<std::int64_t>(col);
            if (sx_col < 0 || sx_col >= in->width) continue;
            copy[row * w + col] = in->pixels[static_cast<std::size_t>(sy_row) * static_cast<std::size_t>(in->width) +
                                             static_cast<std::size_t>(sx_col)];
          }
        }
      }
      for (std::size_t row = 0; row < h; ++row) {
        std::copy_n(copy.data() + row * w, w, into.data() + row * stride);
      }
      return true;
    }
  }
  return true;
}

std::int32_t SimGdi::get_di_bits(DeviceContext dc, Bitmap bitmap, std::uint32_t first_line, std::uint32_t lines,
                                 std::span<std::byte> bits, const DibRequest& request) {
  CallScope scope(world_);
  if (!gdi_gate(world_, Call::get_di_bits)) return 0;
  std::shared_lock lock(world_.mutex);
  const auto& gdi = world_.gdi;
  const auto bitmap_it = gdi.bitmaps.find(bitmap.value);
  const bool usable = gdi.dcs.contains(dc.value) && bitmap_it != gdi.bitmaps.end() &&
                      bitmap_it->second.selected_into == 0;
  if (!usable) {
    lock.unlock();
    set_thread_last_error(os_error::invalid_handle);
    return 0;
  }
  const GdiBitmapState& in = bitmap_it->second;
  const std::int64_t rows = request.height < 0 ? -std::int64_t{request.height} : request.height;
  const auto width = static_cast<std::size_t>(in.width);
  const bool fits = request.width == in.width && rows == in.height && request.planes == 1 &&
                    request.bit_count == 32 && request.compression == 0 && first_line <= static_cast<std::uint32_t>(in.height);
  std::uint64_t count = fits ? std::min<std::uint64_t>(lines, static_cast<std::uint64_t>(in.height) - first_line) : 0;
  if (!fits || bits.size() / 4 / width < count) {
    lock.unlock();
    set_thread_last_error(os_error::invalid_parameter);
    return 0;
  }
  if (gdi.dib_line_limit) count = std::min<std::uint64_t>(count, *gdi.dib_line_limit);
  const bool top_down = request.height < 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    // Bottom-up rows count their lines from the bottom of the bitmap.
    const std::uint64_t line = first_line + i;
    const std::uint64_t source_row = top_down ? line : static_cast<std::uint64_t>(in.height) - 1 - line;
    std::memcpy(bits.data() + i * width * 4, in.pixels.data() + source_row * width, width * 4);
  }
  return static_cast<std::int32_t>(count);
}

DibSection SimGdi::create_dib_section(DeviceContext dc, const BitmapInfoHeader& header, std::uint32_t usage) {
  CallScope scope(world_);
  if (!gdi_gate(world_, Call::create_dib_section)) return {};
  if (header.size != kBitmapInfoHeaderSize || header.planes != 1 || header.bit_count != 32 ||
      header.compression != 0 || usage != kDibRgbColors || header.width <= 0 || header.height >= 0 ||
      header.height == INT32_MIN) {
    set_thread_last_error(os_error::invalid_parameter);
    return {};
  }
  const std::int32_t height = -header.height;
  if (static_cast<std::uint64_t>(header.width) * static_cast<std::uint64_t>(height) > kMaxBitmapPixels) {
    set_thread_last_error(os_error::not_enough_memory);
    return {};
  }
  if (dc) {
    std::shared_lock lock(world_.mutex);
    if (!world_.gdi.dcs.contains(dc.value)) {
      lock.unlock();
      set_thread_last_error(os_error::invalid_handle);
      return {};
    }
  }
  GdiBitmapState state{header.width, height,
                       ZeroedArray<ScreenPixel>(static_cast<std::size_t>(header.width) * static_cast<std::size_t>(height)),
                       0};
  // The vector's storage stays where it is for the bitmap's life.
  const std::span<std::byte> bits(reinterpret_cast<std::byte*>(state.pixels.data()), state.pixels.size() * 4);
  std::unique_lock lock(world_.mutex);
  const std::uint64_t handle = next_gdi_handle(world_.gdi);
  world_.gdi.bitmaps.emplace(handle, std::move(state));
  return DibSection{Bitmap{handle}, bits};
}

bool SimGdi::update_layered_window_indirect(WindowId window, const UpdateLayeredWindowInfo& info) {
  CallScope scope(world_);
  if (!gdi_gate(world_, Call::update_layered_window, FaultTarget::window(window))) return false;
  const auto refuse = [](std::uint32_t code) {
    set_thread_last_error(code);
    return false;
  };
  if (info.size != kUpdateLayeredWindowInfoSize || info.flags != kUlwAlpha || !info.blend ||
      info.blend->op != kAcSrcOver || info.blend->alpha_format != kAcSrcAlpha) {
    return refuse(os_error::invalid_parameter);
  }
  std::unique_lock lock(world_.mutex);
  WindowState* w = world_.find(window);
  if (w == nullptr) {
    lock.unlock();
    return refuse(os_error::invalid_window_handle);
  }
  if ((w->ex_style & window_ex_style::layered) == 0) {
    lock.unlock();
    return refuse(os_error::invalid_parameter);
  }
  auto& gdi = world_.gdi;
  const auto source_it = gdi.dcs.find(info.source.value);
  const GdiBitmapState* source = source_it == gdi.dcs.end() ? nullptr : selected_bitmap(gdi, source_it->second);
  const std::int32_t width = info.window_size ? info.window_size->first : w->layered_width;
  const std::int32_t height = info.window_size ? info.window_size->second : w->layered_height;
  const Point from = info.source_point.value_or(Point{0, 0});
  const bool fits = source != nullptr && width > 0 && height > 0 && from.x >= 0 && from.y >= 0 &&
                    std::int64_t{from.x} + width <= source->width && std::int64_t{from.y} + height <= source->height;
  if (!fits) {
    lock.unlock();
    return refuse(os_error::invalid_parameter);
  }
  const bool resized = width != w->layered_width || height != w->layered_height || w->layered_pixels.empty();
  if (resized) {
    w->layered_pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0u);
    w->layered_width = width;
    w->layered_height = height;
  }
  Rect area{0, 0, width, height};
  if (info.dirty && !resized) {
    area = Rect{std::clamp(info.dirty->left, 0, width), std::clamp(info.dirty->top, 0, height),
                std::clamp(info.dirty->right, 0, width), std::clamp(info.dirty->bottom, 0, height)};
  }
  std::uint64_t bytes = 0;
  if (area.right > area.left && area.bottom > area.top) {
    const auto row_pixels = static_cast<std::size_t>(area.right - area.left);
    for (std::int32_t row = area.top; row < area.bottom; ++row) {
      const ScreenPixel* in = source->pixels.data() +
                              static_cast<std::size_t>(from.y + row) * static_cast<std::size_t>(source->width) +
                              static_cast<std::size_t>(from.x + area.left);
      std::copy_n(in, row_pixels,
                  w->layered_pixels.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(area.left));
    }
    bytes = static_cast<std::uint64_t>(row_pixels) * static_cast<std::uint64_t>(area.bottom - area.top) * 4;
  }
  w->layered_constant_alpha = info.blend->constant_alpha;
  const Point at = info.destination_point.value_or(Point{w->rect.left, w->rect.top});
  w->rect = Rect{at.x, at.y, static_cast<std::int32_t>(std::int64_t{at.x} + width),
                 static_cast<std::int32_t>(std::int64_t{at.y} + height)};
  world_.layered_updates.push_back(LayeredUpdate{window, area, bytes});
  while (world_.layered_updates.size() > World::kLayeredUpdateLimit) world_.layered_updates.pop_front();
  return true;
}

GdiCounts SimGdi::counts() const {
  std::shared_lock lock(world_.mutex);
  return GdiCounts{world_.gdi.dcs.size(), world_.gdi.bitmaps.size()};
}

void SimGdi::set_dib_line_limit(std::optional<std::uint32_t> limit) {
  std::unique_lock lock(world_.mutex);
  world_.gdi.dib_line_limit = limit;
}

}  // namespace zor::platform::sim
