#include "bench/image/frames.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace zor::bench::image {
namespace {

const char* const kWords[] = {"window",  "element", "button", "settings", "display", "network", "folder",
                              "project", "report",  "invoice", "meeting", "update",  "release", "select",
                              "options", "search",  "history", "account", "calendar", "message"};

struct Random {
  std::uint32_t state;
  std::uint32_t next() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  }
  double unit() { return (next() & 0xFFFF) / 65535.0; }
};

void rounded_rect(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

void text_lines(cairo_t* cr, Random& random, double x, double y, double w, double h, double size, bool mono) {
  cairo_select_font_face(cr, mono ? "DejaVu Sans Mono" : "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                         CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
  for (double line = y + size * 1.4; line < y + h - 4; line += size * 1.5) {
    std::string text;
    const int indent = mono ? static_cast<int>(random.next() % 4) * 2 : 0;
    text.append(static_cast<std::size_t>(indent), ' ');
    while (text.size() < w / (size * 0.62)) {
      text += kWords[random.next() % (sizeof kWords / sizeof kWords[0])];
      text += random.next() % 5 == 0 ? ", " : " ";
    }
    const bool accent = mono && random.next() % 3 == 0;
    cairo_set_source_rgb(cr, accent ? 0.1 : 0.12, accent ? 0.35 : 0.12, accent ? 0.6 : 0.14);
    cairo_save(cr);
    cairo_rectangle(cr, x, y, w - 8, h);
    cairo_clip(cr);
    cairo_move_to(cr, x + 8, line);
    cairo_show_text(cr, text.c_str());
    cairo_restore(cr);
  }
}

// A picture-like region: smooth shapes with grain.
void photo(cairo_surface_t* surface, int x0, int y0, int w, int h) {
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  Random random{99};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double u = static_cast<double>(x) / w;
      const double v = static_cast<double>(y) / h;
      const double sky = v < 0.55 ? 1.0 : 0.0;
      double r = sky * (120 + 100 * v) + (1 - sky) * (70 + 60 * std::sin(u * 9 + v * 4));
      double g = sky * (160 + 70 * v) + (1 - sky) * (110 + 50 * std::sin(u * 5 - v * 7));
      double b = sky * (230 - 40 * v) + (1 - sky) * (50 + 30 * std::cos(u * 13));
      const double grain = (random.unit() - 0.5) * 24;
      const auto clamp = [](double c) { return static_cast<unsigned char>(c < 0 ? 0 : c > 255 ? 255 : c); };
      auto* p = reinterpret_cast<std::uint32_t*>(data + (y0 + y) * stride + (x0 + x) * 4);
      *p = 0xFF000000u | (std::uint32_t{clamp(r + grain)} << 16) | (std::uint32_t{clamp(g + grain)} << 8) |
           clamp(b + grain);
    }
  }
  cairo_surface_mark_dirty(surface);
}

Frame render(const std::string& name, int width, int height, double scale, bool with_photo) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(surface);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
  cairo_set_font_options(cr, options);
  cairo_font_options_destroy(options);
  cairo_scale(cr, scale, scale);
  const double w = width / scale;
  const double h = height / scale;

  cairo_pattern_t* gradient = cairo_pattern_create_linear(0, 0, w, h);
  cairo_pattern_add_color_stop_rgb(gradient, 0, 0.10, 0.24, 0.45);
  cairo_pattern_add_color_stop_rgb(gradient, 0.6, 0.35, 0.22, 0.52);
  cairo_pattern_add_color_stop_rgb(gradient, 1, 0.85, 0.45, 0.35);
  cairo_set_source(cr, gradient);
  cairo_paint(cr);
  cairo_pattern_destroy(gradient);

  Random random{static_cast<std::uint32_t>(width)};
  // Desktop icons.
  for (int i = 0; i < 6; ++i) {
    const double y = 30 + i * 90;
    cairo_set_source_rgb(cr, 0.9, 0.8 - i * 0.1, 0.3 + i * 0.1);
    rounded_rect(cr, 30, y, 48, 48, 8);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 12);
    cairo_move_to(cr, 24, y + 66);
    cairo_show_text(cr, kWords[i]);
  }
  // Windows, back to front.
  struct Window {
    double x, y, w, h;
    bool mono;
  };
  const int columns = width > 2000 ? 2 : 1;
  std::vector<Window> windows;
  for (int c = 0; c < columns; ++c) {
    const double dx = c * w / columns;
    windows.push_back({dx + 140, 60, w / columns * 0.55, h * 0.55, false});
    windows.push_back({dx + w / columns * 0.42, 140, w / columns * 0.5, h * 0.62, true});
    windows.push_back({dx + 260, h * 0.45, w / columns * 0.45, h * 0.42, false});
  }
  for (std::size_t i = 0; i < windows.size(); ++i) {
    const Window& win = windows[i];
    cairo_set_source_rgba(cr, 0, 0, 0, 0.25);
    rounded_rect(cr, win.x + 4, win.y + 6, win.w, win.h, 8);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0.97, 0.97, 0.98);
    rounded_rect(cr, win.x, win.y, win.w, win.h, 8);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0.88, 0.89, 0.92);
    cairo_rectangle(cr, win.x, win.y + 8, win.w, 26);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0.2, 0.2, 0.22);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, 13);
    cairo_move_to(cr, win.x + 12, win.y + 26);
    cairo_show_text(cr, (std::string(kWords[i % 20]) + " - " + kWords[(i * 7) % 20]).c_str());
    for (int b = 0; b < 3; ++b) {
      cairo_set_source_rgb(cr, b == 2 ? 0.9 : 0.6, 0.3 + b * 0.2, 0.3);
      cairo_arc(cr, win.x + win.w - 20 - b * 22, win.y + 21, 6, 0, 2 * M_PI);
      cairo_fill(cr);
    }
    // A toolbar of buttons, a sidebar, then text.
    for (int b = 0; b < 6; ++b) {
      cairo_set_source_rgb(cr, 0.92, 0.93, 0.96);
      rounded_rect(cr, win.x + 10 + b * 74, win.y + 42, 66, 24, 4);
      cairo_fill_preserve(cr);
      cairo_set_source_rgb(cr, 0.7, 0.72, 0.78);
      cairo_set_line_width(cr, 1);
      cairo_stroke(cr);
      cairo_set_source_rgb(cr, 0.15, 0.15, 0.2);
      cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
      cairo_set_font_size(cr, 11);
      cairo_move_to(cr, win.x + 18 + b * 74, win.y + 58);
      cairo_show_text(cr, kWords[(b + i) % 20]);
    }
    cairo_set_source_rgb(cr, 0.93, 0.94, 0.96);
    cairo_rectangle(cr, win.x, win.y + 74, 150, win.h - 82);
    cairo_fill(cr);
    text_lines(cr, random, win.x, win.y + 74, 150, win.h - 82, 12, false);
    text_lines(cr, random, win.x + 156, win.y + 74, win.w - 160, win.h - 82, win.mono ? 13 : 14, win.mono);
  }
  // Taskbar.
  cairo_set_source_rgba(cr, 0.08, 0.09, 0.12, 0.92);
  cairo_rectangle(cr, 0, h - 44, w, 44);
  cairo_fill(cr);
  for (int i = 0; i < 10; ++i) {
    cairo_set_source_rgb(cr, 0.3 + i * 0.05, 0.5, 0.8 - i * 0.04);
    rounded_rect(cr, 16 + i * 52, h - 38, 32, 32, 6);
    cairo_fill(cr);
  }
  cairo_set_source_rgb(cr, 0.95, 0.95, 0.95);
  cairo_set_font_size(cr, 13);
  cairo_move_to(cr, w - 90, h - 16);
  cairo_show_text(cr, "10:42 AM");
  cairo_destroy(cr);

  if (with_photo) {
    const Window& win = windows[2];
    photo(surface, static_cast<int>((win.x + 170) * scale), static_cast<int>((win.y + 90) * scale),
          static_cast<int>(std::min(640.0, win.w - 190) * scale), static_cast<int>((win.h - 110) * scale));
  }

  cairo_surface_flush(surface);
  Frame frame{name, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), {}};
  frame.rgba.resize(std::size_t{frame.width} * frame.height * 4);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
    std::uint8_t* out = &frame.rgba[std::size_t(y) * width * 4];
    for (int x = 0; x < width; ++x) {
      const std::uint32_t p = row[x];
      out[x * 4] = static_cast<std::uint8_t>(p >> 16);
      out[x * 4 + 1] = static_cast<std::uint8_t>(p >> 8);
      out[x * 4 + 2] = static_cast<std::uint8_t>(p);
      out[x * 4 + 3] = 255;
    }
  }
  cairo_surface_destroy(surface);
  return frame;
}

}  // namespace

Frame desktop_frame() { return render("desktop_1080p", 1920, 1080, 1.0, false); }
Frame desktop_photo_frame() { return render("desktop_photo_1080p", 1920, 1080, 1.0, true); }
Frame desktop_4k_frame() { return render("desktop_2160p", 3840, 2160, 1.5, false); }

}  // namespace zor::bench::image
