// Renders a fixed table of agent cursors into PNG files (straight RGBA, our
// PNG writer) in the folder given as the first argument, and prints one
// JSON line per picture: its name, file, size, whether it must be empty,
// and probe points with the colour expected there (straight RGBA). The
// expected colours are worked out here from the cursor's design (where the
// body's artwork lands, what the layers over a point composite to), not
// read back from the buffer; the Python peer compares them with the files.

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/image/png_writer.h"
#include "driver/cursor/render/accent.h"
#include "driver/cursor/render/renderer.h"
#include "driver/cursor/render/tests/fixtures.h"

namespace zc = zor::driver::cursor;

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr double kPi = std::numbers::pi;

struct Probe {
  double x;  // a pixel's top-left corner
  double y;
  std::array<double, 4> rgba;
  std::string what;
};

struct Straight {
  double r = 0, g = 0, b = 0, a = 0;  // 0..255 channels, alpha 0..1
};

// Source-over of straight colours.
Straight over(Straight below, Straight top) {
  const double a = top.a + below.a * (1 - top.a);
  if (a <= 0) return {};
  const auto mix = [&](double t, double b) { return (t * top.a + b * below.a * (1 - top.a)) / a; };
  return {mix(top.r, below.r), mix(top.g, below.g), mix(top.b, below.b), a};
}

double a_round(double a) { return std::round(std::clamp(a, 0.0, 1.0) * 255) / 255; }
double a_trunc255(double v) { return std::trunc(std::clamp(v, 0.0, 255.0)) / 255; }

std::array<double, 4> rgba_of(Straight s) { return {std::round(s.r), std::round(s.g), std::round(s.b), std::round(s.a * 255)}; }

zc::CursorRenderState at_rest(double x, double y, std::string_view label) {
  zc::CursorRenderState state;
  state.visible = true;
  state.placed = true;
  state.position = {x, y};
  state.heading = kPi / 2;
  state.label = label;
  state.rest_time = 5;
  state.own_options = {1, 1, zc::kRotateHeading};
  return state;
}

// Where a canvas point of the body lands, by the body's own formula.
std::pair<double, double> body_point(const zc::CursorDrawState& d, const zc::CursorTheme& theme, double cx, double cy) {
  const double s = 42 * d.size / 128;
  const double px = s * (cx - theme.hotspot.x);
  const double py = s * (cy - theme.hotspot.y);
  const double c = std::cos(d.turn);
  const double n = std::sin(d.turn);
  return {d.tip_x + d.size * d.sway + px * c - py * n, d.tip_y + d.size * d.bob + px * n + py * c};
}

// Inside the built-in arrow, away from its outline and its shine.
constexpr std::array<std::pair<double, double>, 2> kArrowInside{{{62, 74}, {72, 64}}};

void body_probes(std::vector<Probe>& probes, const zc::CursorDrawState& d, zc::Rgba accent) {
  const zc::CursorTheme& theme = zc::builtin_cursor_theme();
  for (const auto& [cx, cy] : kArrowInside) {
    const auto [x, y] = body_point(d, theme, cx, cy);
    probes.push_back({std::floor(x), std::floor(y), {double(accent.r), double(accent.g), double(accent.b), 255},
                      "the arrow's body in the accent"});
  }
}

void corner_probe(std::vector<Probe>& probes) { probes.push_back({2, 2, {0, 0, 0, 0}, "nothing far away"}); }

// The pill's colour left of its text, composed from its layers by their
// formulas: eight shadow layers, eight glow layers, the gradient.
Straight pill_colour_at(const zc::BadgeLayout& layout, zc::Rgba accent, double opacity, double px, double py) {
  const double a = std::clamp(layout.alpha * opacity, 0.0, 1.0);
  Straight colour;
  for (const auto& [shade, strength, drop] :
       {std::tuple{zc::Rgba{0, 0, 0, 255}, 8 * a, 2.0}, std::tuple{accent, 10 * a, 0.0}}) {
    for (int n = 8; n >= 1; --n) {
      const double o = 8 - n;
      const double alpha = std::round(std::clamp((0.085 * o + 0.35) * strength, 0.0, 255.0)) / 255;
      colour = over(colour, {double(shade.r), double(shade.g), double(shade.b), alpha});
    }
    (void)drop;
  }
  const zc::BadgeRect& p = layout.pill;
  const double dx = p.x1 - p.x0;
  const double dy = p.y1 - p.y0;
  const double t = std::clamp(((px + 0.5 - p.x0) * dx + (py + 0.5 - p.y0) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  struct Stop {
    double at, r, g, b, alpha;
  };
  const auto ch = [](double v) { return std::clamp(std::round(v), 0.0, 255.0); };
  const std::array<Stop, 3> stops{{
      {0, ch(0.66 * accent.r + 31.96), ch(0.66 * accent.g + 51.34), ch(0.66 * accent.b + 60.52), a_trunc255(236 * a)},
      {0.46, ch(0.52 * accent.r + 20.64), ch(0.52 * accent.g + 44.16), ch(0.52 * accent.b + 57.12), a_trunc255(239 * a)},
      {1, ch(0.26 * accent.r + 9.62), ch(0.26 * accent.g + 19.98), ch(0.26 * accent.b + 28.12), a_trunc255(245 * a)},
  }};
  const Stop& s0 = t <= 0.46 ? stops[0] : stops[1];
  const Stop& s1 = t <= 0.46 ? stops[1] : stops[2];
  const double f = (t - s0.at) / (s1.at - s0.at);
  // Gradients interpolate premultiplied colour.
  const double alpha = s0.alpha + (s1.alpha - s0.alpha) * f;
  const auto pm = [&](double c0, double c1) { return (c0 * s0.alpha + (c1 * s1.alpha - c0 * s0.alpha) * f) / alpha; };
  return over(colour, {pm(s0.r, s1.r), pm(s0.g, s1.g), pm(s0.b, s1.b), alpha});
}

// A straight glide along x starting with its pivot at (x, y).
zc::MotionPlan plan_from(double x, double y, double speed, double duration, std::array<bool, 5> effects,
                         zc::MotionStyle style = zc::MotionStyle::signature_arc) {
  zc::MotionPlan plan = zc::render_test::straight_plan(speed, duration, effects, style);
  for (zc::MotionSample& sample : plan.samples) {
    sample.x += x - 16;
    sample.y += y;
  }
  plan.target_rect.x += x - 16;
  plan.target_rect.y += y;
  return plan;
}

zc::CursorRenderState gliding(const zc::MotionPlan& plan, double t) {
  zc::CursorRenderState s = zc::render_test::state_on(&plan, t);
  s.heading = 0;
  return s;
}

struct Picture {
  std::string name;
  zc::CursorRenderState state;
  bool empty = false;
  std::vector<Probe> extra;
  bool body = true;  // probe the built-in arrow
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: cursor_picture_dump OUTPUT_FOLDER\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);

  const zc::MotionPlan right = plan_from(-60, 100, 400, 1, {});
  const zc::MotionPlan comet =
      plan_from(-300, 120, 900, 0.6, {true, false, false, false, false}, zc::MotionStyle::comet_swoop);
  zc::MotionPlan magnet = plan_from(-100, 80, 300, 1, {false, false, true, false, false}, zc::MotionStyle::magnetic);
  magnet.lock_time = 0.4;
  magnet.explicit_target = true;
  magnet.target_rect = {200, 60, 80, 40};

  std::vector<Picture> pictures;
  pictures.push_back({"rest", at_rest(140, 80, "default")});
  {
    zc::CursorRenderState s = gliding(right, 0.5);
    s.own_options = {0, 1, zc::kRotateHeading};
    s.label = "agent-2";
    pictures.push_back({"moving_heading", s});
    s.own_options.rotate = zc::kRotateLean;
    pictures.push_back({"moving_lean", s});
  }
  {
    zc::CursorRenderState s = at_rest(140, 80, "agent-3");
    s.float_clock = 0;
    pictures.push_back({"float_phase_0", s});
    s.float_clock = 2;
    pictures.push_back({"float_phase_pi", s});
  }
  {
    zc::CursorRenderState s = gliding(magnet, 0.6);
    s.own_options = {0, 1, zc::kRotateOff};
    const double g = 1 - (0.6 - 0.4) / 0.7;
    const zc::Rgba light = zc::light_accent_of(zc::kDefaultCursorAccent);
    Straight layered;
    for (const double w : {0.1, 0.22, 0.9}) layered = over(layered, {double(light.r), double(light.g), double(light.b), a_round(w * g)});
    Picture p{"magnetic_lock", s};
    // The outer edge of the grown rectangle: its top side, far from corners.
    p.extra.push_back({magnet.target_rect.x + 40, 60 - 6 - 1, rgba_of(layered), "the target glow's three strokes"});
    pictures.push_back(p);
  }
  {
    zc::CursorRenderState s = gliding(comet, 0.5);
    s.own_options = {0, 1, zc::kRotateOff};
    pictures.push_back({"comet_trail", s});
  }
  {
    zc::CursorRenderState s = at_rest(140, 80, "default");
    s.plan = &right;
    s.elapsed = 5;
    s.style = static_cast<std::uint8_t>(zc::MotionStyle::magnetic);
    s.click = zc::CursorClickState{0.1, {140, 120}};
    Picture p{"ripple", s};
    const double b = 1 - 0.1 / 0.52;
    const double radius = 8 + 44 * (1 - b * b * b);
    const zc::Rgba light = zc::light_accent_of(zc::kDefaultCursorAccent);
    p.extra.push_back({std::floor(140 + radius), 120, {double(light.r), double(light.g), double(light.b),
                                                       std::round(a_round(0.75 * b) * 255)},
                       "the ripple's ring"});
    p.body = false;  // the squish is off for magnetic, but keep the probe to the ring
    pictures.push_back(p);
  }
  {
    zc::CursorRenderState s = at_rest(140, 80, "default");
    s.plan = &right;
    s.elapsed = 5;
    s.style = static_cast<std::uint8_t>(zc::MotionStyle::spring_settle);
    s.click = zc::CursorClickState{0.06, {140, 80}};
    pictures.push_back({"squish", s});
  }
  for (const auto& [name, mode] : {std::pair{"badge_minimal", 0}, std::pair{"badge_verbose", 1}, std::pair{"badge_off", 2}}) {
    zc::CursorRenderState s = at_rest(140, 80, "agent-4");
    s.badge_mode = static_cast<std::uint8_t>(mode);
    s.label_opacity = 1;
    pictures.push_back({name, s});
  }
  {
    zc::CursorRenderState s = at_rest(140, 80, "agent-5");
    s.badge_mode = 1;
    s.notice = "Clicked Save";
    s.notice_age = 0.4;
    pictures.push_back({"notice", s});
  }
  {
    zc::CursorRenderState s = at_rest(140, 80, "agent-6");
    s.badge_mode = 1;
    s.chips = {0, 1};
    pictures.push_back({"two_chips", s});
  }
  {
    zc::CursorRenderState s = at_rest(140, 80, "agent-with-a-rather-long-name");
    s.badge_mode = 1;
    pictures.push_back({"long_label", s});
  }
  {
    zc::CursorRenderState s = at_rest(312, 150, "agent-8");
    s.badge_mode = 1;
    pictures.push_back({"label_at_edge", s});
  }
  static zc::CursorTheme installed;
  {
    installed.id = "acme.pointer";
    installed.hotspot = {0, 0};
    zc::VectorCommand body;
    body.shapes.push_back(zc::VectorPath{{{0, 0}, {0, 100}, {70, 70}}, {}, {}, true});
    body.fill = zc::Rgba{0x5E, 0xC0, 0xE8, 255};  // not recoloured: an installed theme
    body.stroke = zc::StrokeStyle{{20, 20, 20, 255}, 6, 2, 2};
    installed.animations["idle"].frames.push_back({body});
    zc::CursorRenderState s = at_rest(140, 80, "agent-1");
    s.theme = &installed;
    Picture p{"installed_theme", s};
    p.body = false;
    const auto d = zc::cursor_draw_state(s, 0, 0, kWidth, kHeight);
    const auto [x, y] = body_point(d, installed, 15, 45);
    p.extra.push_back({std::floor(x), std::floor(y), {0x5E, 0xC0, 0xE8, 255}, "its own colour, not the accent"});
    pictures.push_back(p);
  }
  for (const auto& [name, change] :
       {std::pair<const char*, void (*)(zc::CursorRenderState&)>{"gate_opacity_0_0039",
                                                                 [](zc::CursorRenderState& s) { s.opacity = 0.0039; }},
        {"gate_hidden", [](zc::CursorRenderState& s) { s.visible = false; }},
        {"gate_suspended", [](zc::CursorRenderState& s) { s.suspended = true; }}}) {
    zc::CursorRenderState s = at_rest(140, 80, "agent-9");
    s.badge_mode = 1;
    change(s);
    Picture p{name, s};
    p.empty = true;
    p.body = false;
    pictures.push_back(p);
  }

  for (Picture& picture : pictures) {
    zc::OwnedCursorFrame frame(kWidth, kHeight);
    zc::render_cursor_frame(frame.view(), picture.state, 0, 0);
    const zc::CursorDrawState draw = zc::cursor_draw_state(picture.state, 0, 0, kWidth, kHeight);
    std::vector<Probe> probes = picture.extra;
    if (!picture.empty) {
      corner_probe(probes);
      if (picture.body) body_probes(probes, draw, draw.accent);
      if (draw.badge) {
        const zc::BadgeLayout& b = *draw.badge;
        const double px = std::floor(b.pill.x0 + 7);
        const double py = std::floor((b.pill.y0 + b.pill.y1) / 2);
        probes.push_back(
            {px, py, rgba_of(pill_colour_at(b, draw.accent, picture.state.opacity, px, py)), "the pill left of its text"});
      }
    }
    const std::vector<std::uint8_t> rgba = zc::frame_straight_rgba(frame.view());
    const auto png = zor::image::write_png({rgba.data(), kWidth, kHeight, 4});
    if (!png) {
      std::fprintf(stderr, "%s: %s\n", picture.name.c_str(), png.error().c_str());
      return 1;
    }
    const std::string file = picture.name + ".png";
    std::ofstream(folder / file, std::ios::binary).write(reinterpret_cast<const char*>(png->data()),
                                                        static_cast<std::streamsize>(png->size()));
    nlohmann::json line{{"name", picture.name}, {"file", file}, {"width", kWidth}, {"height", kHeight},
                        {"empty", picture.empty}, {"probes", nlohmann::json::array()}};
    for (const Probe& p : probes) {
      line["probes"].push_back({{"x", static_cast<int>(p.x)}, {"y", static_cast<int>(p.y)}, {"rgba", p.rgba}, {"what", p.what}});
    }
    std::printf("%s\n", line.dump().c_str());
  }
  return 0;
}
