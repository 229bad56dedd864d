#pragma once

// The simulated desktop's window painter: a window drawn from the model it
// already has. Its frame and title bar (title, caption buttons), its client
// area in the fixture's colour, and every element of its accessibility tree
// at its rectangle by control type: buttons with their names, edits and
// documents with their text (caret and selection when focused), check boxes
// and radio buttons with their state, list and tree items, expanded menus,
// tab items, text, image placeholders, scroll bars from the Scroll
// pattern's values. Disabled elements are greyed, the focused one shows
// focus; hidden and off-screen elements, and the trees of hidden child
// windows, are not drawn. Internal to the simulated backend.
//
// Deterministic (the same model gives the same bytes) and bounded: every
// rectangle is clipped in 64-bit device pixels before cairo sees it, text is
// shaped only as far as its box can show, and trees are walked without
// recursion.

#include <cairo.h>

#include <cstdint>
#include <vector>

#include "platform/sim/world.h"

namespace zor::platform::sim::painter {

// A box in device pixels (the cairo surface's), 64-bit so nothing overflows.
struct DeviceBox {
  std::int64_t left = 0;
  std::int64_t top = 0;
  std::int64_t right = 0;
  std::int64_t bottom = 0;
  bool empty() const { return right <= left || bottom <= top; }
  bool holds(std::int64_t x, std::int64_t y) const { return x >= left && x < right && y >= top && y < bottom; }
};

// What one painting drew where: each element's visible box, in the order
// drawn (later ones over earlier ones). Tests read it to know which
// element a pixel belongs to.
struct PaintLog {
  struct Entry {
    const ElementNode* node = nullptr;
    DeviceBox box;
  };
  std::vector<Entry> entries;
  // The element drawn last over the pixel, or null.
  const ElementNode* owner_at(std::int64_t x, std::int64_t y) const;
};

// Paints window `w` (a top-level window; the caller holds the world's lock)
// onto `cr`, whose surface shows `surface` (device pixels, the surface's own
// bounds): a screen point (x, y) lands at device (x + dx, y + dy). The
// caller has cleared or composed what lies below.
void paint_window(const World& world, const WindowState& w, cairo_t* cr, DeviceBox surface, std::int64_t dx,
                  std::int64_t dy, PaintLog* log = nullptr);

// Whether the painter draws the window, or the flat test pattern its
// fixture asked for (a `fill` or a `marker`) shows instead.
inline bool painted_window(const WindowContent& content) { return !content.fill && !content.marker; }

}  // namespace zor::platform::sim::painter
