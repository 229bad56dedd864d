// The screen stream over the simulated desktop's damage: a change
// recomposes only the rectangles it touched (read from the capture side),
// the duplication names only where pixels changed, the encoder compares and
// sends only the tiles meeting them, and every picture equals the whole
// screen painted again.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "infra/device-agent/platform/windows/duplication.h"
#include "infra/device-agent/screen/rfb/encoder.h"
#include "platform/sim/desktop.h"
#include "platform/sim/dxgi.h"

namespace zor::infra::device_agent::platform {
namespace {

namespace sim = zor::platform::sim;
namespace rfb = zor::infra::device_agent::screen::rfb;
using std::chrono::nanoseconds;
using zor::platform::Rect;
using zor::platform::sim::SimDesktop;

constexpr std::uint32_t kWidth = 480;
constexpr std::uint32_t kHeight = 256;

// Three flat windows and one the window painter draws (title and frame),
// on a 480 × 256 screen whose outputs present only changes.
std::unique_ptr<SimDesktop> damage_desktop(ManualClock& clock) {
  auto desktop = SimDesktop::from_json(Json::parse(R"({
    "desktop": {"rect": [0, 0, 480, 256]},
    "processes": [{"pid": 100, "image": "C:\\Apps\\app.exe"}],
    "windows": [
      {"id": "app", "class": "App", "pid": 100, "rect": [10, 10, 90, 70], "content": {"fill": "#336699", "marker": true}},
      {"id": "other", "class": "App", "pid": 100, "rect": [60, 40, 150, 120], "content": {"fill": "#aa5500"}},
      {"id": "far", "class": "App", "pid": 100, "rect": [200, 150, 300, 240], "content": {"fill": "#22aa22", "marker": true}},
      {"id": "doc", "class": "Doc", "pid": 100, "title": "Notes", "style": ["caption", "thick_frame"],
       "rect": [170, 8, 470, 120]}
    ],
    "adapters": [{"outputs": [{"monitor": 0, "presentation": "changes"}]}]})"),
                                       clock);
  EXPECT_TRUE(desktop.has_value()) << (desktop ? "" : desktop.error());
  return desktop ? std::move(*desktop) : nullptr;
}

// The whole screen as the painter composes it now, as RGB rows.
std::vector<std::uint8_t> full_repaint(const SimDesktop& desktop) {
  std::vector<std::uint8_t> out;
  for (const auto pixel : desktop.screen_pixels(Rect{0, 0, kWidth, kHeight}, sim::ComposeOptions{.layered = true})) {
    out.push_back(static_cast<std::uint8_t>(pixel >> 16));
    out.push_back(static_cast<std::uint8_t>(pixel >> 8));
    out.push_back(static_cast<std::uint8_t>(pixel));
  }
  return out;
}

bool inside(const Rect& outer, const Rect& inner) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

bool meets(const rfb::UpdateRect& tile, const Rect& r) {
  return std::int64_t{tile.x} < r.right && r.left < std::int64_t{tile.x} + tile.width && std::int64_t{tile.y} < r.bottom &&
         r.top < std::int64_t{tile.y} + tile.height;
}

// The tiles in which any pixel differs, over the whole picture.
std::vector<rfb::UpdateRect> every_changed_tile(const ScreenPicture& now, const ScreenPicture& before) {
  return rfb::rfb_changed_tiles(now, before);
}

struct Stream {
  ManualClock clock;
  std::unique_ptr<SimDesktop> desktop = damage_desktop(clock);
  std::unique_ptr<ScreenDuplication> duplication = desktop ? start_screen_duplication(*desktop) : nullptr;
  ScreenPicture last;

  // The next picture, checked against a full repaint; nothing when none came.
  std::optional<ScreenPicture> grab() {
    auto got = duplication->acquire_frame(nanoseconds(0));
    EXPECT_TRUE(got.has_value());
    if (!got || !*got) return std::nullopt;
    EXPECT_EQ((*got)->rgb, full_repaint(*desktop)) << "the picture differs from the screen painted again";
    return std::move(**got);
  }
};

// A window moved far, one whose title changed, one raised over another,
// hidden, shown, minimised, restored: each recomposes only what the change
// touched, names only rectangles inside it, and the encoder's tiles are
// exactly the tiles that differ, all inside those rectangles.
TEST(StreamDamageTest, EachChangeRepaintsAndSendsOnlyWhatItTouched) {
  Stream s;
  ASSERT_NE(s.duplication, nullptr);
  auto first = s.grab();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(s.desktop->capture_side().repainted(), (std::vector<Rect>{{0, 0, kWidth, kHeight}}));
  ScreenPicture before = std::move(*first);

  // Idle: the painted window is drawn again (its model is not read for
  // changes), nothing differs, no frame, no tiles.
  EXPECT_FALSE(s.grab().has_value());
  EXPECT_EQ(s.desktop->capture_side().repainted(), (std::vector<Rect>{{170, 8, 470, 120}}));

  auto& d = *s.desktop;
  const auto app = d.window("app");
  const auto other = d.window("other");
  const auto doc = d.window("doc");
  const Rect doc_rect{170, 8, 470, 120};
  struct Row {
    const char* label;
    std::function<bool()> change;
    std::vector<Rect> repainted;  // exactly, in any order
  };
  const Row rows[] = {
      // Both the old and the new place; the painted window as always.
      {"a window moves far", [&] { return d.set_rect(app, Rect{20, 150, 100, 210}); },
       {{10, 10, 90, 70}, {20, 150, 100, 210}, doc_rect}},
      // Overlapping places are one rectangle.
      {"a window moves a little", [&] { return d.set_rect(app, Rect{28, 150, 108, 210}); },
       {{20, 150, 108, 210}, doc_rect}},
      {"a drawn window's title", [&] { return d.set_title(doc, u"Notes, changed"); }, {doc_rect}},
      {"a window raised over another",
       [&] { return d.windows().bring_window_to_top(other).has_value() && d.set_rect(app, Rect{40, 30, 120, 90}); },
       {{28, 150, 108, 210}, {40, 30, 150, 120}, doc_rect}},
      {"hidden", [&] { return d.set_visible(other, false); }, {{60, 40, 150, 120}, doc_rect}},
      {"shown", [&] { return d.set_visible(other, true); }, {{60, 40, 150, 120}, doc_rect}},
      {"minimised", [&] { return d.set_minimized(app, true); }, {{40, 30, 120, 90}, doc_rect}},
  };
  for (const Row& row : rows) {
    ASSERT_TRUE(row.change()) << row.label;
    auto now = s.grab();
    ASSERT_TRUE(now.has_value()) << row.label;
    auto repainted = d.capture_side().repainted();
    auto expected = row.repainted;
    const auto order = [](const Rect& a, const Rect& b) {
      return std::tie(a.left, a.top, a.right, a.bottom) < std::tie(b.left, b.top, b.right, b.bottom);
    };
    std::ranges::sort(repainted, order);
    std::ranges::sort(expected, order);
    EXPECT_EQ(repainted, expected) << row.label;

    ASSERT_TRUE(now->changed.has_value()) << row.label;
    for (const auto& c : *now->changed) {
      const Rect r{static_cast<std::int32_t>(c.x), static_cast<std::int32_t>(c.y),
                   static_cast<std::int32_t>(c.x + c.width), static_cast<std::int32_t>(c.y + c.height)};
      EXPECT_TRUE(std::ranges::any_of(expected, [&](const Rect& e) { return inside(e, r); }))
          << row.label << ": a changed rectangle outside what was repainted";
    }
    // The encoder's tiles from the duplication's word are exactly the tiles
    // that differ, and each meets what was repainted.
    const auto tiles = rfb::rfb_changed_tiles(*now, before, &*now->changed);
    EXPECT_EQ(tiles, every_changed_tile(*now, before)) << row.label;
    EXPECT_FALSE(tiles.empty()) << row.label;
    for (const auto& tile : tiles) {
      EXPECT_TRUE(std::ranges::any_of(expected, [&](const Rect& e) { return meets(tile, e); }))
          << row.label << ": tile " << tile.x << "," << tile.y;
    }
    before = std::move(*now);
  }
}

// The title of the drawn window changes: only the title bar's pixels are
// named, so only its tiles go out (not the whole window's).
TEST(StreamDamageTest, ATitleChangeSendsOnlyTheTitleBarsTiles) {
  Stream s;
  ASSERT_NE(s.duplication, nullptr);
  auto first = s.grab();
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(s.desktop->set_title(s.desktop->window("doc"), u"Another title"));
  auto now = s.grab();
  ASSERT_TRUE(now.has_value());
  ASSERT_TRUE(now->changed.has_value());
  ASSERT_EQ(now->changed->size(), 1u);
  const auto& c = now->changed->front();
  EXPECT_GE(c.x, 170u);
  EXPECT_GE(c.y, 8u);
  EXPECT_LE(c.y + c.height, 8u + 56u) << "the change reaches below the title bar";
  const auto tiles = rfb::rfb_changed_tiles(*now, *first, &*now->changed);
  EXPECT_EQ(tiles, every_changed_tile(*now, *first));
  for (const auto& tile : tiles) EXPECT_EQ(tile.y, 0u);
}

// The cursor moving alone recomposes nothing and hands out no picture (the
// viewer draws the cursor it was sent): the frame is a pointer update, the
// call does not wait, and no tile goes out. A window change after it is
// seen as before.
TEST(StreamDamageTest, TheCursorMovingAloneSendsNoPixels) {
  Stream s;
  ASSERT_NE(s.duplication, nullptr);
  // Flat windows only: nothing is drawn again while nothing changes.
  ASSERT_TRUE(s.desktop->destroy_window(s.desktop->window("doc")));
  auto first = s.grab();
  ASSERT_TRUE(first.has_value());
  const auto pixels = s.desktop->capture_side().pixels_repainted();
  const auto frames = s.desktop->capture_side().frames_acquired();

  ASSERT_TRUE(s.desktop->input().set_cursor_pos(150, 100).has_value());
  const auto at = s.clock.now();
  auto got = s.duplication->acquire_frame(nanoseconds(40'000'000));
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(got->has_value());
  EXPECT_EQ(s.clock.now(), at) << "a pointer update comes at once";
  EXPECT_EQ(s.desktop->capture_side().frames_acquired(), frames + 1);
  EXPECT_EQ(s.desktop->capture_side().pixels_repainted(), pixels);
  EXPECT_TRUE(s.desktop->capture_side().repainted().empty());

  // Still nothing new: the whole wait passes.
  auto idle = s.duplication->acquire_frame(nanoseconds(40'000'000));
  ASSERT_TRUE(idle.has_value());
  EXPECT_FALSE(idle->has_value());
  EXPECT_EQ(s.clock.now() - at, std::chrono::milliseconds(40));

  ASSERT_TRUE(s.desktop->set_rect(s.desktop->window("far"), Rect{210, 150, 310, 240}));
  auto moved = s.grab();
  ASSERT_TRUE(moved.has_value());
  const auto tiles = rfb::rfb_changed_tiles(*moved, *first, &*moved->changed);
  EXPECT_EQ(tiles, every_changed_tile(*moved, *first));
  for (const auto& tile : tiles) EXPECT_TRUE(meets(tile, Rect{200, 150, 310, 240}));
}

}  // namespace
}  // namespace zor::infra::device_agent::platform
