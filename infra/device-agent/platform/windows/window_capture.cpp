#include "infra/device-agent/platform/windows/window_capture.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <unordered_set>
#include <utility>

#include "infra/device-agent/platform/app_windows.h"
#include "infra/device-agent/platform/windows/screen_capture.h"
#include "platform/gdi.h"
#include "platform/platform.h"
#include "platform/windows.h"

namespace zor::infra::device_agent::platform {
namespace {

namespace seam = zor::platform;

shared::AgentError capture_os_error(std::string message) { return shared::AgentError::py("OSError", std::move(message)); }

constexpr std::uint32_t kPrintWindowFullContent = 2;  // PW_RENDERFULLCONTENT
// SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE
constexpr std::uint32_t kBelowWithoutActivation = seam::set_window_pos_flags::no_size |
                                                  seam::set_window_pos_flags::no_move |
                                                  seam::set_window_pos_flags::no_activate;

// One axis of a crop: [start, end) within 0 .. size.
struct Span {
  std::int64_t start = 0;
  std::int64_t end = 0;
};

Span clamp_axis(std::int64_t crop_start, std::int64_t crop_end, std::int64_t window_start, std::int64_t size) {
  const std::int64_t start = std::clamp<std::int64_t>(crop_start - window_start, 0, size);
  const std::int64_t end = std::clamp<std::int64_t>(crop_end - window_start, start, size);
  return {start, end};
}

// Copies `picture`'s rows and columns [left, right) × [top, bottom) into a
// new picture.
ScreenPicture cut(const ScreenPicture& picture, std::uint32_t left, std::uint32_t top, std::uint32_t right,
                  std::uint32_t bottom) {
  ScreenPicture out;
  out.width = right - left;
  out.height = bottom - top;
  out.rgb.resize(std::size_t{out.width} * out.height * 3);
  const std::size_t row_bytes = std::size_t{out.width} * 3;
  for (std::uint32_t y = 0; y < out.height && row_bytes > 0; ++y) {
    std::memcpy(out.rgb.data() + y * row_bytes,
                picture.rgb.data() + (std::size_t{top + y} * picture.width + left) * 3, row_bytes);
  }
  return out;
}

}  // namespace

std::string quoted_text(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\0': out += "\\0"; break;
      default:
        if (u < 0x20 || u == 0x7F) {
          out += "\\u{";
          if (u >= 0x10) out += kHex[u >> 4];
          out += kHex[u & 0xF];
          out += '}';
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::expected<ScreenPicture, shared::AgentError> print_window_capture(seam::Platform& platform, seam::WindowId window,
                                                                      seam::Rect crop) {
  const auto rect = platform.windows().window_rect(window);
  if (!rect) {
    return std::unexpected(py_os_error_from_windows(platform.errors(), "GetWindowRect",
                                                    seam::hresult_from_os_error(rect.error().code)));
  }
  const std::int64_t width64 = std::int64_t{rect->right} - rect->left;
  const std::int64_t height64 = std::int64_t{rect->bottom} - rect->top;
  if (width64 <= 0 || height64 <= 0) return std::unexpected(capture_os_error("the window has no size"));
  // A window rectangle is 32-bit on the desktop; a larger extent cannot be
  // drawn into one bitmap.
  if (width64 > INT32_MAX || height64 > INT32_MAX) {
    return std::unexpected(capture_os_error("Windows wouldn't draw the window"));
  }
  const auto width = static_cast<std::int32_t>(width64);
  const auto height = static_cast<std::int32_t>(height64);

  auto& gdi = platform.gdi();
  const seam::DeviceContext screen = gdi.screen_dc();
  if (!screen || screen == seam::kInvalidDeviceContext) {
    return std::unexpected(capture_os_error("the screen gave no picture"));
  }
  const seam::DeviceContext memory = gdi.create_compatible_dc(screen);
  const seam::Bitmap bitmap = gdi.create_compatible_bitmap(screen, width, height);
  const seam::Bitmap previous = gdi.select_object(memory, bitmap);
  // Drawn only when the bitmap is in the DC: otherwise the drawing would
  // land in the DC's stock bitmap and read back as black.
  const bool selected = memory && bitmap && previous;
  const bool printed = selected && gdi.print_window(window, memory, kPrintWindowFullContent);
  (void)gdi.select_object(memory, previous);
  const std::uint64_t bytes = std::uint64_t{static_cast<std::uint32_t>(width)} * static_cast<std::uint32_t>(height) * 4;
  std::vector<std::byte> pixels;
  std::int32_t lines = 0;
  if (printed && bytes <= kMaxGdiCaptureBytes) {
    pixels.resize(static_cast<std::size_t>(bytes));
    lines = gdi.get_di_bits(memory, bitmap, 0, static_cast<std::uint32_t>(height), pixels,
                            seam::DibRequest{width, -height});
  }
  // Reverse order; a bitmap still selected (its previous object did not go
  // back) cannot be deleted before its DC, so it goes after it.
  const bool bitmap_deleted = gdi.delete_object(bitmap);
  (void)gdi.delete_dc(memory);
  if (!bitmap_deleted && bitmap) (void)gdi.delete_object(bitmap);
  (void)gdi.release_dc(seam::WindowId{}, screen);
  if (!printed || lines < height) return std::unexpected(capture_os_error("Windows wouldn't draw the window"));

  bool drawn = false;
  for (std::size_t i = 0; i < pixels.size() && !drawn; i += 4) {
    drawn = pixels[i] != std::byte{0} || pixels[i + 1] != std::byte{0} || pixels[i + 2] != std::byte{0};
  }
  if (!drawn) return std::unexpected(capture_os_error("the window drew as black"));

  Span xs = clamp_axis(crop.left, crop.right, rect->left, width64);
  Span ys = clamp_axis(crop.top, crop.bottom, rect->top, height64);
  if (xs.start == xs.end || ys.start == ys.end) {
    xs = {0, width64};
    ys = {0, height64};
  }
  const std::size_t stride = std::size_t{static_cast<std::uint32_t>(width)} * 4;
  const std::size_t offset = static_cast<std::size_t>(ys.start) * stride + static_cast<std::size_t>(xs.start) * 4;
  const auto kept_width = static_cast<std::uint32_t>(xs.end - xs.start);
  const auto kept_height = static_cast<std::uint32_t>(ys.end - ys.start);
  return ScreenPicture{bgra_rows_to_rgb(std::span<const std::byte>(pixels).subspan(offset), kept_width, kept_height,
                                        stride),
                       kept_width, kept_height};
}

std::expected<ScreenPicture, shared::AgentError> capture_window(seam::Platform& platform, const WindowRecord& record) {
  const auto window = parse_window_id(platform, record.id);
  if (!window) {
    return std::unexpected(
        shared::AgentError::not_found(record.app + "'s window " + quoted_text(record.name) + " has closed"));
  }
  auto& windows = platform.windows();
  if (windows.is_minimized(*window)) {
    const seam::WindowId front = windows.foreground_window();
    if (front && front != *window) {
      (void)windows.set_window_pos(*window, front, 0, 0, 0, 0, kBelowWithoutActivation);
    }
    (void)windows.show_window(*window, seam::show_window_command::show_no_activate);
    platform.threads().sleep(kRestoreDrawMs);
  }
  const seam::Rect frame = window_bounds(platform, *window);
  if (auto drawn = print_window_capture(platform, *window, frame)) return drawn;

  const std::int32_t screen_width = windows.system_metric(seam::system_metric::cx_screen);
  const std::int32_t screen_height = windows.system_metric(seam::system_metric::cy_screen);
  if (screen_width < 1 || screen_height < 1) return std::unexpected(capture_os_error("no screen"));
  auto screen = agent_capture_screen_gdi(platform, 0, 0, screen_width, screen_height);
  if (!screen) return std::unexpected(screen.error());
  const auto clamp_to = [](std::int64_t value, std::int64_t limit) {
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(value, 0, limit));
  };
  // Saturating sums: a record's extent comes from the listing and is never
  // near the limits, but its arithmetic must not wrap.
  const auto far_edge = [](std::int64_t start, std::int64_t extent) {
    if (extent > 0 && start > INT64_MAX - extent) return INT64_MAX;
    if (extent < 0 && start < INT64_MIN - extent) return INT64_MIN;
    return start + extent;
  };
  const std::uint32_t left = clamp_to(record.x, screen_width);
  const std::uint32_t top = clamp_to(record.y, screen_height);
  const std::uint32_t right = std::max(left, clamp_to(far_edge(record.x, record.width), screen_width));
  const std::uint32_t bottom = std::max(top, clamp_to(far_edge(record.y, record.height), screen_height));
  return cut(*screen, left, top, right, bottom);
}

std::optional<ShownWindow> next_shown_window(seam::Platform& platform, const std::vector<seam::WindowId>& z_order,
                                             std::size_t& remaining, const std::unordered_set<std::string>& paint,
                                             seam::ProcessId self) {
  auto& windows = platform.windows();
  while (remaining > 0) {
    const seam::WindowId window = z_order[--remaining];
    if (!windows.is_visible(window) || windows.is_minimized(window)) continue;
    if (const auto cloak = windows.cloaked(window); cloak && *cloak != 0) continue;
    bool shown = paint.contains(window_id_text(window));
    if (!shown) {
      const seam::WindowId owner = windows.ancestor(window, seam::Ancestor::root_owner);
      shown = owner && paint.contains(window_id_text(owner));
    }
    if (!shown) {
      const auto thread = windows.thread_process(window);
      shown = thread && thread->process == self;
    }
    if (shown) return ShownWindow{window, window_bounds(platform, window)};
  }
  return std::nullopt;
}

std::expected<ScreenPicture, shared::AgentError> capture_display_windows(
    seam::Platform& platform, const DisplayRecord& display, const std::optional<std::vector<std::string>>& paint) {
  // The geometry as 32-bit values, as the desktop's rectangles are.
  const auto x = static_cast<std::int32_t>(display.x);
  const auto y = static_cast<std::int32_t>(display.y);
  const auto width = static_cast<std::int32_t>(display.width);
  const auto height = static_cast<std::int32_t>(display.height);
  if (!paint) return agent_capture_screen_gdi(platform, x, y, width, height);

  auto& windows = platform.windows();
  const seam::ProcessId self = platform.processes().current_process_id();
  const std::unordered_set<std::string> listed(paint->begin(), paint->end());
  std::vector<seam::WindowId> z_order;
  // A failed walk still gives what it visited.
  (void)windows.enum_top_level([&](seam::WindowId window) {
    z_order.push_back(window);
    return true;
  });

  ScreenPicture canvas;
  canvas.width = static_cast<std::uint32_t>(std::max(width, 1));
  canvas.height = static_cast<std::uint32_t>(std::max(height, 1));
  canvas.rgb.assign(std::size_t{canvas.width} * canvas.height * 3, 0);
  // Bottom of the z-order first, so that later windows cover earlier ones.
  std::size_t remaining = z_order.size();
  while (const auto shown = next_shown_window(platform, z_order, remaining, listed, self)) {
    const seam::WindowId window = shown->window;
    const seam::Rect frame = shown->frame;
    const auto picture = print_window_capture(platform, window, frame);
    if (!picture) continue;
    // The picture's top-left on the canvas, clipped to it.
    const std::int64_t at_x = std::int64_t{frame.left} - x;
    const std::int64_t at_y = std::int64_t{frame.top} - y;
    const std::int64_t from_x = std::max<std::int64_t>(0, -at_x);
    const std::int64_t to_x = std::min<std::int64_t>(picture->width, std::int64_t{canvas.width} - at_x);
    if (from_x >= to_x) continue;
    const std::size_t row_bytes = static_cast<std::size_t>(to_x - from_x) * 3;
    for (std::int64_t row = std::max<std::int64_t>(0, -at_y);
         row < picture->height && at_y + row < std::int64_t{canvas.height}; ++row) {
      std::memcpy(canvas.rgb.data() + (static_cast<std::size_t>(at_y + row) * canvas.width +
                                       static_cast<std::size_t>(at_x + from_x)) * 3,
                  picture->rgb.data() + (static_cast<std::size_t>(row) * picture->width +
                                         static_cast<std::size_t>(from_x)) * 3,
                  row_bytes);
    }
  }
  return canvas;
}

void focus_process_window(seam::Platform& platform, audio::DisplayNameCache& names, std::uint32_t pid) {
  std::vector<seam::WindowId> z_order;
  (void)platform.windows().enum_top_level([&](seam::WindowId window) {
    z_order.push_back(window);
    return true;
  });
  std::optional<seam::WindowId> first;
  std::optional<seam::WindowId> first_shown;
  for (const seam::WindowId window : z_order) {
    if (!is_app_window(platform, names, window) || window_process_id(platform, window) != pid) continue;
    if (!first) first = window;
    if (!platform.windows().is_minimized(window)) {
      first_shown = window;
      break;
    }
  }
  const auto chosen = first_shown ? first_shown : first;
  if (chosen) (void)bring_window_to_front(platform, *chosen);
}

}  // namespace zor::infra::device_agent::platform
