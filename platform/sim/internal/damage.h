#pragma once

// Damage on the simulated desktop's screen: what the painter's picture of an
// area depends on, top-level window by window (`ScreenScene`), and where the
// pictures of two such scenes may differ (`screen_damage`), so a capture
// recomposes only there and hands out those rectangles as what changed.
//
// A window the painter draws from the model (its frame, title and
// accessibility tree, which many calls change) or one showing per-pixel
// alpha content is `live`: its look is not read here, so its rectangle is
// damaged in every scene; a flat window (fill and marker) is damaged only
// when its rectangle, look or place in the z-order changes. Internal to the
// simulated backend.

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/sim/world.h"

namespace zor::platform::sim {

struct ScreenScene {
  // Everything a flat window's painting reads beside its rectangle.
  struct Look {
    std::optional<std::uint32_t> fill;
    bool marker = false;
    std::optional<std::uint32_t> client;
    std::uint8_t alpha = 255;
    RenderProfile render = RenderProfile::normal;
    bool layered = false;
    std::optional<Rect> frame;
    friend bool operator==(const Look&, const Look&) = default;
  };
  struct Window {
    WindowId id;
    Rect rect;  // screen pixels
    Look look;
    bool live = false;
  };
  Rect area;
  std::vector<Rect> monitors;
  std::uint32_t background = 0;
  bool layered = true;        // the compose options' `layered`
  std::vector<Window> windows;  // the composed top-level windows, bottom of the z-order first
  Point cursor;               // drawn by no capture; a move alone is a pointer update
};

// The scene of `area` as `compose_screen(area, ..., options)` would paint it
// now. The caller holds the world's lock (shared is enough).
ScreenScene screen_scene(const World& world, Rect area, const ComposeOptions& options);

// Where the pictures of `before` and `after` may differ: disjoint
// rectangles in the area's own coordinates (0, 0 its top-left), clipped to
// it; overlapping damage is merged into one rectangle. The whole area when
// the scenes differ in area, monitors, background or options; none when
// nothing a picture shows can differ.
std::vector<Rect> screen_damage(const ScreenScene& before, const ScreenScene& after);

}  // namespace zor::platform::sim
