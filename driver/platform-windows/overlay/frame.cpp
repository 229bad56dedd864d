#include "driver/platform-windows/overlay/frame.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/zeroed_array.h"
#include "driver/cursor/appearance.h"
#include "driver/cursor/render/frame_buffer.h"
#include "driver/cursor/render/renderer.h"
#include "driver/platform-windows/overlay/render_view.h"
#include "platform/gdi.h"
#include "platform/platform.h"
#include "platform/system.h"
#include "platform/windows.h"

namespace zor::driver::platform_windows::overlay {
namespace pf = ::zor::platform;
namespace zc = ::zor::driver::cursor;

namespace {

constexpr std::uint64_t kUnixEpochFiletime = 116444736000000000ull;

struct DrawContext {
  bool valid = false;
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double scale = 1.0;
  std::optional<Clock::Steady> last_check;
};

struct PixelSurface {
  ZeroedArray<std::uint32_t> buffer;  // the renderer's premultiplied words
  pf::DeviceContext dc;
  pf::Bitmap dib;
  pf::Bitmap previous;  // what the DC held before the DIB
  std::span<std::byte> bits;
  std::int32_t width = 1;
  std::int32_t height = 1;
  std::int32_t origin_x = 0;
  std::int32_t origin_y = 0;
  std::optional<SurfaceBox> previous_area;
  // What the renderer may have written last frame, a box a cursor: the
  // buffer is zero everywhere else.
  std::vector<SurfaceBox> previous_painted;
};

struct FrameLocals {
  std::optional<DrawContext> context;
  std::optional<PixelSurface> surface;
  bool full_redraw = true;
};

thread_local FrameLocals t_frame;

void destroy_surface(pf::Platform* platform, PixelSurface& surface) {
  if (platform != nullptr) {
    pf::Gdi& gdi = platform->gdi();
    if (surface.dc) {
      if (surface.previous) (void)gdi.select_object(surface.dc, surface.previous);
      (void)gdi.delete_dc(surface.dc);
    }
    if (surface.dib) (void)gdi.delete_object(surface.dib);
  }
  surface = PixelSurface{};
}

// The surface for `width` × `height` at the origin: the one there is when
// it fits, else a new one (the old one released, the full redraw due).
PixelSurface* surface_for(pf::Platform& platform, std::int32_t origin_x, std::int32_t origin_y, std::int64_t width,
                          std::int64_t height) {
  if (t_frame.surface && t_frame.surface->width == width && t_frame.surface->height == height &&
      t_frame.surface->origin_x == origin_x && t_frame.surface->origin_y == origin_y) {
    return &*t_frame.surface;
  }
  if (t_frame.surface) {
    destroy_surface(&platform, *t_frame.surface);
    t_frame.surface.reset();
  }
  t_frame.full_redraw = true;
  if (width > kMaxSurfaceWidth || width < 1 || height < 1 || height > INT32_MAX) return nullptr;
  PixelSurface made;
  made.width = static_cast<std::int32_t>(width);
  made.height = static_cast<std::int32_t>(height);
  made.origin_x = origin_x;
  made.origin_y = origin_y;
  try {
    made.buffer = ZeroedArray<std::uint32_t>(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  pf::Gdi& gdi = platform.gdi();
  const pf::DeviceContext screen = gdi.screen_dc();
  if (!screen || screen == pf::kInvalidDeviceContext) return nullptr;
  made.dc = gdi.create_compatible_dc(screen);
  pf::BitmapInfoHeader header;
  header.size = pf::kBitmapInfoHeaderSize;
  header.width = made.width;
  header.height = -made.height;
  header.planes = 1;
  header.bit_count = 32;
  header.compression = 0;
  const pf::DibSection section = made.dc ? gdi.create_dib_section(screen, header, pf::kDibRgbColors)
                                         : pf::DibSection{};
  (void)gdi.release_dc(pf::WindowId{}, screen);
  made.dib = section.bitmap;
  made.bits = section.bits;
  if (!made.dc || !made.dib || made.bits.size() < made.buffer.size() * 4) {
    destroy_surface(&platform, made);
    return nullptr;
  }
  made.previous = gdi.select_object(made.dc, made.dib);
  if (!made.previous) {
    destroy_surface(&platform, made);
    return nullptr;
  }
  t_frame.surface.emplace(std::move(made));
  return &*t_frame.surface;
}

std::optional<SurfaceBox> clip_box(double x0, double y0, double x1, double y1, std::int32_t width,
                                   std::int32_t height) {
  if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) {
    return SurfaceBox{0, 0, width, height};
  }
  const auto clamp_to = [](double v, std::int32_t limit) {
    return static_cast<std::int32_t>(std::clamp(v, 0.0, static_cast<double>(limit)));
  };
  SurfaceBox box{clamp_to(std::floor(x0), width), clamp_to(std::floor(y0), height), clamp_to(std::ceil(x1), width),
                 clamp_to(std::ceil(y1), height)};
  if (box.empty()) return std::nullopt;
  return box;
}

bool drawable(const OverlayCursor& cursor) {
  return cursor.enabled && cursor.shown && cursor.opacity >= kDrawnOpacity;
}

bool builtin_theme(const OverlayCursor& cursor) {
  return cursor.theme == nullptr || cursor.theme->id == zc::kBuiltInCursorThemeId;
}

// One cursor as this frame draws it: its render view and its draw state
// for the surface, made once for the update box, the painted box and the
// painting.
struct CursorPaint {
  zc::CursorRenderState view;
  zc::CursorDrawState draw;
};

// The part of the surface the cursor's change dirties this frame, which the
// layered window is told about.
std::optional<SurfaceBox> cursor_update_box(const OverlayCursor& cursor, const CursorPaint& paint,
                                            const PixelSurface& surface) {
  if (!drawable(cursor)) return std::nullopt;
  if (!builtin_theme(cursor)) return SurfaceBox{0, 0, surface.width, surface.height};
  const double px = std::round(cursor.position.x) - surface.origin_x;
  const double py = std::round(cursor.position.y) - surface.origin_y;
  double x0 = px - kCursorBoxSide / 2;
  double y0 = py - kCursorBoxSide / 2;
  double x1 = px + kCursorBoxSide / 2;
  double y1 = py + kCursorBoxSide / 2;
  if (const auto bounds = zc::cursor_draw_bounds(paint.draw)) {
    // The effects' glow reaches past its box.
    x0 = std::min(x0, bounds->x0 - 14);
    y0 = std::min(y0, bounds->y0 - 14);
    x1 = std::max(x1, bounds->x1 + 14);
    y1 = std::max(y1, bounds->y1 + 14);
  }
  return clip_box(x0 - 1, y0 - 1, x1 + 1, y1 + 1, surface.width, surface.height);
}

// The part of the surface the renderer may write for the cursor: none when
// it draws nothing, the whole surface when it may reach anywhere.
std::optional<SurfaceBox> cursor_painted_box(const CursorPaint& paint, const PixelSurface& surface) {
  const auto area = zc::cursor_paint_area(paint.view, paint.draw);
  if (!area) return SurfaceBox{0, 0, surface.width, surface.height};
  return clip_box(area->x0, area->y0, area->x1, area->y1, surface.width, surface.height);
}

// Calls `visit(row, left, right)` once for every row any of `boxes` covers
// and every run of columns the boxes cover in that row, overlapping boxes
// merged, so no pixel is visited twice. Rows between two consecutive box
// edges share their runs: they are worked out once per such band.
template <class Visit>
void for_each_covered_run(const std::vector<SurfaceBox>& boxes, Visit&& visit) {
  std::vector<std::int32_t> edges;
  edges.reserve(boxes.size() * 2);
  for (const SurfaceBox& box : boxes) {
    if (box.empty()) continue;
    edges.push_back(box.top);
    edges.push_back(box.bottom);
  }
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  std::vector<std::pair<std::int32_t, std::int32_t>> runs;
  for (std::size_t band = 0; band + 1 < edges.size(); ++band) {
    const std::int32_t top = edges[band];
    const std::int32_t bottom = edges[band + 1];
    runs.clear();
    for (const SurfaceBox& box : boxes) {
      if (!box.empty() && box.top <= top && box.bottom >= bottom) runs.emplace_back(box.left, box.right);
    }
    if (runs.empty()) continue;
    std::sort(runs.begin(), runs.end());
    std::size_t kept = 0;
    for (std::size_t i = 1; i < runs.size(); ++i) {
      if (runs[i].first <= runs[kept].second) {
        runs[kept].second = std::max(runs[kept].second, runs[i].second);
      } else {
        runs[++kept] = runs[i];
      }
    }
    runs.resize(kept + 1);
    for (std::int32_t row = top; row < bottom; ++row) {
      for (const auto& [left, right] : runs) visit(row, left, right);
    }
  }
}

// Clears the parts of the buffer the boxes cover.
void clear_boxes(PixelSurface& surface, const std::vector<SurfaceBox>& boxes) {
  std::uint32_t* words = surface.buffer.data();
  const auto stride = static_cast<std::size_t>(surface.width);
  for_each_covered_run(boxes, [&](std::int32_t row, std::int32_t left, std::int32_t right) {
    std::memset(words + static_cast<std::size_t>(row) * stride + static_cast<std::size_t>(left), 0,
                static_cast<std::size_t>(right - left) * 4);
  });
}

// Copies the parts of the buffer the boxes cover into the DIB. The
// renderer's words are the DIB's premultiplied BGRA bytes already
// (frame_buffer.h): the copy takes them as they are.
void copy_boxes(PixelSurface& surface, const std::vector<SurfaceBox>& boxes) {
  auto* out = reinterpret_cast<std::uint32_t*>(surface.bits.data());
  const std::uint32_t* in = surface.buffer.data();
  const auto stride = static_cast<std::size_t>(surface.width);
  for_each_covered_run(boxes, [&](std::int32_t row, std::int32_t left, std::int32_t right) {
    const std::size_t at = static_cast<std::size_t>(row) * stride + static_cast<std::size_t>(left);
    std::memcpy(out + at, in + at, static_cast<std::size_t>(right - left) * 4);
  });
}

std::uint8_t process_hover_mode(const OverlayHost& host) {
  const auto* appearance = host.services().appearance;
  return appearance != nullptr ? static_cast<std::uint8_t>(appearance->badge_mode()) : 0;
}

bool process_float_on(const OverlayHost& host) {
  const auto* appearance = host.services().appearance;
  return (appearance != nullptr ? appearance->display_options() : zc::CursorDisplayOptions{}).float_enabled == 1;
}

bool cursor_animates(const OverlayHost& host, const OverlayCursor& c, std::uint8_t process_hover) {
  if (c.glide || c.ripple_active || c.pulse_active) return true;
  if (!drawable(c)) return false;
  // 1.
  if (c.action != cursor_action::idle) return true;
  // 2.
  const std::uint8_t hover = c.hover_reveal == kHoverFollowProcess ? process_hover : c.hover_reveal;
  if (hover == 1) {
    if (c.key_combo || c.shown_visual_state != kNoVisual || (c.badge_label && c.show_badge && c.badge_age < 2.4)) {
      return true;
    }
  } else if (hover != kHoverNever) {
    const float target = !c.badge_label ? 0.0f : (c.show_badge && c.badge_pinned ? 1.0f : 0.0f);
    if (c.badge_opacity != target) return true;
  }
  const double idle_hide = c.motion.idle_hide_ms;
  // 3.
  if (idle_hide > 0 && c.reduced_motion != 1) {
    const bool float_on = c.float_setting == 2 ? process_float_on(host) : (c.float_setting & 1U) != 0;
    if (builtin_theme(c)) {
      if (float_on) return true;
    } else {
      const zc::CursorTheme& theme = *c.theme;
      const auto idle = theme.animations.find("idle");
      if (idle != theme.animations.end() && idle->second.frames.size() > 1) return true;
    }
  }
  // 4.
  if (idle_hide > 0 && c.idle_time >= idle_hide / 1000) return true;
  return false;
}

bool hover_test_pending(const OverlayCursor& c, std::uint8_t process_hover) {
  const std::uint8_t hover = c.hover_reveal == kHoverFollowProcess ? process_hover : c.hover_reveal;
  return hover != kHoverNever && c.badge_label && c.show_badge && drawable(c);
}

// The window the overlay sits above: of the cursors' action windows, the
// highest in the z-order, else the first of them.
std::optional<pf::WindowId> pin_target(pf::Platform& platform, const OverlayState& state) {
  std::vector<std::uint64_t> windows;
  for (std::size_t i = 0; i < state.cursors.size(); ++i) {
    const OverlayCursor& c = state.cursors.at(i);
    if (!c.enabled || c.opacity < kDrawnOpacity || !c.action_window) continue;
    if (std::find(windows.begin(), windows.end(), *c.action_window) == windows.end()) windows.push_back(*c.action_window);
  }
  if (windows.empty()) return std::nullopt;
  pf::Windows& desktop = platform.windows();
  pf::WindowId at = desktop.top_window(pf::WindowId{});
  // Bounded: a z-order that changes under the walk cannot keep it going.
  for (int step = 0; at && step < 1 << 16; ++step) {
    if (std::find(windows.begin(), windows.end(), at.value) != windows.end()) return at;
    at = desktop.z_order_sibling(at, pf::ZOrderStep::next);
  }
  return pf::WindowId{windows.front()};
}

void write_fps_report(OverlayHost& host, std::uint64_t now_ms) {
  const auto& path = host.fps_file();
  if (!path) return;
  const std::uint64_t frames_before = host.fps_frame_counter().fetch_add(1);
  const std::uint64_t reported = host.fps_report_time().load();
  if (reported == 0) {
    host.fps_report_time().store(now_ms);
    return;
  }
  if (now_ms < reported || now_ms - reported < 1000) return;
  const double frames = static_cast<double>(frames_before + 1);
  const double seconds = static_cast<double>(now_ms - reported) / 1000.0;
  const double fps = frames / std::max(seconds, 0.001);
  const double average = seconds * 1000.0 / frames;
  const std::size_t cursors =
      host.with_state([](const std::optional<OverlayState>& state) { return state ? state->cursors.size() : 0; });
  if (std::FILE* file = std::fopen(path->c_str(), "ab")) {
    const std::string line = overlay_fps_line(fps, average, cursors);
    (void)std::fwrite(line.data(), 1, line.size(), file);
    (void)std::fclose(file);
  }
  host.fps_frame_counter().store(0);
  host.fps_report_time().store(now_ms);
}

constexpr std::uint32_t kPinFlags =
    pf::set_window_pos_flags::no_owner_z_order | pf::set_window_pos_flags::no_activate |
    pf::set_window_pos_flags::no_move | pf::set_window_pos_flags::no_size;

void pin_overlay(OverlayHost& host, pf::Platform& platform, std::uint64_t now_ms, bool drew,
                 std::optional<pf::WindowId> target) {
  const std::uint64_t overlay_value = host.pinning_window().load();
  if (overlay_value == 0) return;
  const pf::WindowId overlay{overlay_value};
  const std::uint64_t new_target = target ? target->value : 0;
  const std::uint64_t old_target = host.last_pinned_target().exchange(new_target);
  const std::uint64_t last = host.last_pin_time().load();
  const bool due = now_ms >= last && now_ms - last >= kRepinPeriodMs;
  const bool repin =
      new_target != old_target || (due && (drew || !overlay_window_is_pinned(platform, overlay, target)));
  if (!repin) return;
  host.last_pin_time().store(now_ms);
  pf::Windows& windows = platform.windows();
  if (target && windows.is_window(*target)) {
    (void)windows.set_window_pos(overlay, pf::kInsertNoTopmost, 0, 0, 0, 0, kPinFlags);
    const pf::WindowId above = windows.z_order_sibling(*target, pf::ZOrderStep::previous);
    (void)windows.set_window_pos(overlay, above ? above : pf::kInsertTop, 0, 0, 0, 0,
                                 kPinFlags | pf::set_window_pos_flags::show_window);
  } else {
    (void)windows.set_window_pos(overlay, pf::kInsertTopmost, 0, 0, 0, 0,
                                 kPinFlags | pf::set_window_pos_flags::show_window);
    (void)windows.set_window_pos(overlay, pf::kInsertNoTopmost, 0, 0, 0, 0,
                                 kPinFlags | pf::set_window_pos_flags::show_window);
  }
}

}  // namespace

SurfaceBox union_boxes(const std::optional<SurfaceBox>& a, const std::optional<SurfaceBox>& b) {
  if (!a) return b.value_or(SurfaceBox{});
  if (!b) return *a;
  return {std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
          std::max(a->bottom, b->bottom)};
}

std::string overlay_fps_line(double fps, double average_ms, std::size_t cursors) {
  char line[128];
  const int length = std::snprintf(line, sizeof line, "overlay fps=%.1f avg_dt_ms=%.1f cursors=%zu\n", fps,
                                   average_ms, cursors);
  return std::string(line, length > 0 ? std::min<std::size_t>(static_cast<std::size_t>(length), sizeof line - 1) : 0);
}

std::uint64_t unix_ms_of_filetime(std::uint64_t filetime) {
  return filetime < kUnixEpochFiletime ? 0 : (filetime - kUnixEpochFiletime) / 10000;
}

bool overlay_surface_exists() { return t_frame.surface.has_value(); }

std::uint64_t overlay_surface_bytes() {
  if (!t_frame.surface) return 0;
  return t_frame.surface->buffer.size() * 4 + t_frame.surface->bits.size();
}

void release_overlay_surface(OverlayHost& host) {
  if (t_frame.surface) {
    destroy_surface(host.platform(), *t_frame.surface);
    t_frame.surface.reset();
  }
  t_frame.full_redraw = true;
}

void reset_overlay_frame_context(OverlayHost& host) {
  release_overlay_surface(host);
  t_frame.context.reset();
}

void init_overlay_draw_context(const OverlayScreen& screen) {
  if (t_frame.context) return;
  DrawContext context;
  context.valid = screen.width >= 1 && screen.height >= 1;
  context.x = screen.x;
  context.y = screen.y;
  context.width = screen.width;
  context.height = screen.height;
  t_frame.context = context;
}

bool overlay_window_is_pinned(pf::Platform& platform, pf::WindowId overlay, std::optional<pf::WindowId> target) {
  pf::Windows& windows = platform.windows();
  if (!target || !windows.is_window(*target)) return true;
  const auto is_topmost = [&](pf::WindowId window) {
    const auto style = windows.window_long(window, pf::WindowLong::ex_style);
    return style && (static_cast<std::uint64_t>(*style) & pf::window_ex_style::topmost) != 0;
  };
  if (is_topmost(*target)) return true;
  if (is_topmost(overlay)) return false;
  return windows.z_order_sibling(*target, pf::ZOrderStep::previous) == overlay;
}

OverlayFrameReport run_overlay_frame(OverlayHost& host, pf::WindowId window) {
  OverlayFrameReport report;
  pf::Platform* platform = host.platform();
  if (platform == nullptr) return report;

  // 1.
  const std::uint64_t now_ms = unix_ms_of_filetime(platform->system().system_time_precise_as_file_time());
  // 2.
  write_fps_report(host, now_ms);
  // 3.
  const std::uint32_t interval_at_start = host.timer_interval().load(std::memory_order_acquire);

  if (!t_frame.context) t_frame.context = DrawContext{};
  DrawContext& context = *t_frame.context;
  bool animating = false;
  bool hover_pending = false;
  bool drew = false;
  std::optional<pf::WindowId> target;
  std::vector<std::string> replies;
  std::vector<std::string> released;
  SurfaceBox handed{};

  // 4. to 13., under the state mutex.
  host.with_state([&](std::optional<OverlayState>& slot) {
    if (!slot) return;
    OverlayState& state = *slot;
    // 5.
    bool changed = host.drain(state, released);
    // 6.
    const Clock::Steady steady_now = host.clock().now();
    if (!context.last_check || steady_now - *context.last_check >= kGeometryCheckPeriod) {
      pf::Windows& windows = platform->windows();
      const std::int32_t x = windows.system_metric(pf::system_metric::x_virtual_screen);
      const std::int32_t y = windows.system_metric(pf::system_metric::y_virtual_screen);
      const std::int32_t w = windows.system_metric(pf::system_metric::cx_virtual_screen);
      const std::int32_t h = windows.system_metric(pf::system_metric::cy_virtual_screen);
      context.last_check = steady_now;
      if (w > 0 && h > 0 &&
          (!context.valid || context.x != x || context.y != y || context.width != w || context.height != h ||
           context.scale != 1.0)) {
        context.valid = true;
        context.x = x;
        context.y = y;
        context.width = w;
        context.height = h;
        context.scale = 1.0;
        state.virtual_screen = OverlayScreen{x, y, w, h};
        changed = true;
      }
    }
    // 7.
    const OverlayHost::TickOutcome tick = host.tick(state);
    replies = tick.replies;
    // 8. and 9.
    const std::uint8_t process_hover = process_hover_mode(host);
    for (std::size_t i = 0; i < state.cursors.size(); ++i) {
      const OverlayCursor& c = state.cursors.at(i);
      animating = animating || cursor_animates(host, c, process_hover);
      hover_pending = hover_pending || hover_test_pending(c, process_hover);
    }
    // 10.
    target = pin_target(*platform, state);
    // 11.
    if (interval_at_start != kFastIntervalMs && !animating && !changed && !tick.hover_changed) return;
    // 12.1
    const OverlayScreen& screen = state.virtual_screen;
    PixelSurface* surface = surface_for(*platform, screen.x, screen.y, std::max<std::int64_t>(screen.width, 1),
                                        std::max<std::int64_t>(screen.height, 1));
    if (surface == nullptr) return;
    // 12.2: the update box of each cursor, and their union: what the
    // window is told changed. Inside it only what the renderer wrote last
    // frame or writes now can differ from the DIB: the buffer is zero
    // outside what was written (each cursor is painted within its painted
    // box), and the DIB matches the buffer everywhere after each frame. So
    // clearing and copying the painted boxes, old and new, leaves the
    // buffer, the DIB and the window with the same pixels as doing so over
    // the whole union.
    std::vector<CursorPaint> paints;
    paints.reserve(state.cursors.size());
    std::optional<SurfaceBox> area;
    std::vector<SurfaceBox> painted;
    for (std::size_t i = 0; i < state.cursors.size(); ++i) {
      CursorPaint& paint = paints.emplace_back();
      paint.view = overlay_cursor_render_state(state.cursors.at(i));
      paint.draw = zc::cursor_draw_state(paint.view, surface->origin_x, surface->origin_y, surface->width,
                                         surface->height);
      if (const auto box = cursor_update_box(state.cursors.at(i), paint, *surface)) area = union_boxes(area, box);
      if (const auto box = cursor_painted_box(paint, *surface)) painted.push_back(*box);
    }
    std::vector<SurfaceBox> touched = std::move(surface->previous_painted);
    touched.insert(touched.end(), painted.begin(), painted.end());
    surface->previous_painted = std::move(painted);
    // 12.3
    clear_boxes(*surface, touched);
    // 12.4
    const zc::CursorFrameBuffer buffer{surface->buffer.data(), surface->width, surface->height, surface->width * 4};
    for (const CursorPaint& paint : paints) {
      zc::render_cursor_frame(buffer, paint.view, paint.draw, surface->origin_x, surface->origin_y);
    }
    // 12.5
    copy_boxes(*surface, touched);
    if (!area && !surface->previous_area) return;
    handed = union_boxes(surface->previous_area, area);
    surface->previous_area = area;
    drew = true;
  });
  host.release_replies(released);

  // 14.
  if (drew && t_frame.surface) {
    PixelSurface& surface = *t_frame.surface;
    pf::Gdi& gdi = platform->gdi();
    const pf::DeviceContext screen = gdi.screen_dc();
    pf::UpdateLayeredWindowInfo info;
    info.size = pf::kUpdateLayeredWindowInfoSize;
    info.destination = screen;
    info.destination_point = pf::Point{surface.origin_x, surface.origin_y};
    info.window_size = std::pair{surface.width, surface.height};
    info.source = surface.dc;
    info.source_point = pf::Point{0, 0};
    info.colour_key = 0;
    info.blend = pf::BlendFunction{pf::kAcSrcOver, 0, 255, pf::kAcSrcAlpha};
    info.flags = pf::kUlwAlpha;
    const SurfaceBox dirty = t_frame.full_redraw ? SurfaceBox{0, 0, surface.width, surface.height} : handed;
    info.dirty = pf::Rect{dirty.left, dirty.top, dirty.right, dirty.bottom};
    if (gdi.update_layered_window_indirect(window, info)) {
      t_frame.full_redraw = false;
      report.handed_over = true;
      report.area = dirty;
    }
    if (screen && screen != pf::kInvalidDeviceContext) (void)gdi.release_dc(pf::WindowId{}, screen);
  }

  // 15.
  pin_overlay(host, *platform, now_ms, drew, target);

  // 16.
  for (const std::string& label : replies) host.send_reply(label);

  // 17.
  host.set_high_resolution_timer(animating);
  const std::uint32_t next = animating ? kFastIntervalMs : hover_pending ? kHoverIntervalMs : kRestIntervalMs;
  const std::uint32_t old = host.timer_interval().exchange(next, std::memory_order_acq_rel);
  if (old != next) (void)platform->messages().set_timer(window, kOverlayTimerId, next);
  if (!animating && !hover_pending) release_overlay_surface(host);

  report.drew = drew;
  report.animating = animating;
  report.hover_pending = hover_pending;
  report.next_interval = next;
  return report;
}

}  // namespace zor::driver::platform_windows::overlay
