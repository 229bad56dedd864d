// The screen of the simulated desktop: the painter, the monitors, GDI over
// them, and the input desktop.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "platform/sim/desktop.h"
#include "platform/sim/fixture.h"
#include "platform/sim/gdi.h"
#include "platform/sim/world.h"

namespace zor::platform::sim {
namespace {

constexpr ScreenPixel kBlack = 0xFF000000u;
constexpr ScreenPixel kBackground = 0xFF102030u;
constexpr ScreenPixel kBlue = 0xFF0000FFu;
constexpr ScreenPixel kGreen = 0xFF00FF00u;
constexpr ScreenPixel kMagenta = 0xFFFF00FFu;  // the green window's marker
constexpr ScreenPixel kYellow = 0xFFFFFF00u;

// Two monitors with a gap between them; in z-order, topmost first: a
// half-transparent red layered window, a green one with a marker, three
// white ones that must not show (cloaked, hidden, minimised), a blue one, a
// yellow one reaching from the secondary monitor across the gap, and one
// whose content shows black.
constexpr const char* kScreenFixture = R"({
  "desktop": {"background": "#102030"},
  "monitors": [{"rect": [0, 0, 100, 60], "primary": true, "work": [0, 0, 100, 56]},
               {"rect": [-80, 10, -20, 50]}],
  "windows": [
    {"id": "glass", "class": "G", "title": "glass", "pid": 10, "rect": [10, 10, 30, 30], "ex_style": ["layered"],
     "content": {"fill": "#FF0000", "alpha": 128}},
    {"id": "mid", "class": "M", "title": "mid", "pid": 10, "rect": [20, 20, 60, 40],
     "content": {"fill": "#00FF00", "marker": true}},
    {"id": "cloaked", "class": "W", "title": "c", "pid": 10, "rect": [0, 0, 100, 60], "cloaked": true,
     "content": {"fill": "#FFFFFF"}},
    {"id": "hidden", "class": "W", "title": "h", "pid": 10, "rect": [0, 0, 100, 60], "visible": false,
     "content": {"fill": "#FFFFFF"}},
    {"id": "small", "class": "W", "title": "s", "pid": 10, "rect": [0, 0, 100, 60], "minimized": true,
     "content": {"fill": "#FFFFFF"}},
    {"id": "low", "class": "L", "title": "low", "pid": 10, "rect": [0, 0, 50, 50], "content": {"fill": "#0000FF"}},
    {"id": "wide", "class": "Y", "title": "wide", "pid": 10, "rect": [-70, 20, -5, 30],
     "content": {"fill": "#FFFF00"}},
    {"id": "dark", "class": "D", "title": "dark", "pid": 10, "rect": [80, 45, 95, 55],
     "content": {"fill": "#FFFFFF", "render": "black"}},
    {"id": "gpu", "class": "P", "title": "gpu", "pid": 10, "rect": [60, 0, 70, 10],
     "content": {"fill": "#FFFFFF", "render": "gpu_only"}}
  ]})";

constexpr Rect kVirtualScreen{-80, 0, 100, 60};

std::unique_ptr<SimDesktop> screen_desktop(const std::string& fixture = kScreenFixture) {
  auto desktop = SimDesktop::from_text(fixture);
  EXPECT_TRUE(desktop.has_value()) << desktop.error();
  return desktop ? std::move(*desktop) : nullptr;
}

ScreenPixel pixel_at(const std::vector<ScreenPixel>& image, Rect area, std::int32_t x, std::int32_t y) {
  const auto width = static_cast<std::size_t>(area.right - area.left);
  return image.at(static_cast<std::size_t>(y - area.top) * width + static_cast<std::size_t>(x - area.left));
}

struct Probe {
  std::int32_t x;
  std::int32_t y;
  ScreenPixel expected;
  const char* what;
};

void expect_probes(const std::vector<ScreenPixel>& image, Rect area, std::initializer_list<Probe> probes) {
  for (const Probe& p : probes) {
    EXPECT_EQ(pixel_at(image, area, p.x, p.y), p.expected) << p.what << " at " << p.x << ", " << p.y;
  }
}

TEST(SimScreenPainter, ComposesWindowsBottomToTopOnTheMonitors) {
  auto desktop = screen_desktop();
  ASSERT_NE(desktop, nullptr);
  const auto image = desktop->screen_pixels(kVirtualScreen);
  ASSERT_EQ(image.size(), 180u * 60u);
  // Red at alpha 128 over blue: 128 red, 127 blue; over green: 128 red,
  // 127 green.
  expect_probes(image, kVirtualScreen,
                {{5, 5, kBlue, "the bottom window where nothing covers it"},
                 {12, 12, 0xFF80007Fu, "the layered window blended over blue"},
                 {25, 25, 0xFF807F00u, "the layered window blended over green"},
                 {40, 30, kGreen, "the middle window over the bottom one"},
                 {59, 30, kMagenta, "the marker's right edge"},
                 {40, 20, kMagenta, "the marker's top edge"},
                 {20, 35, kMagenta, "the marker's left edge"},
                 {55, 30, kGreen, "the middle window beyond the bottom one"},
                 {70, 50, kBackground, "the background where the skipped windows lie"},
                 {85, 50, kBlack, "a window showing black"},
                 {65, 5, 0xFF000000u | 0xFFFFFFu, "a gpu-only window shows on the screen"},
                 {-30, 25, kYellow, "a window on the secondary monitor"},
                 {-10, 25, kBlack, "the same window over the gap between the monitors"},
                 {-50, 40, kBackground, "the secondary monitor's background"},
                 {-50, 5, kBlack, "above the secondary monitor"}});
}

TEST(SimScreenPainter, LeavesOutLayeredAndExcludedWindowsOnRequest) {
  auto desktop = screen_desktop();
  ASSERT_NE(desktop, nullptr);
  const Rect area{0, 0, 100, 60};
  const auto without_layered = desktop->screen_pixels(area, ComposeOptions{.layered = false, .leave_out = {}});
  expect_probes(without_layered, area, {{12, 12, kBlue, "blue without the layered window"},
                                        {25, 25, kGreen, "green without the layered window"}});
  const WindowId mid[] = {desktop->window("mid")};
  const auto without_mid = desktop->screen_pixels(area, ComposeOptions{.layered = true, .leave_out = mid});
  expect_probes(without_mid, area, {{40, 30, kBlue, "what lies below an excluded window"},
                                    {55, 30, kBackground, "the background below an excluded window"}});
}

TEST(SimScreenPainter, KeepsToTheCallersRows) {
  World world(system_clock());
  ASSERT_TRUE(load_fixture(world, Json::parse(kScreenFixture)).has_value());
  // Rows of 4 pixels, 6 apart: the 2 after each row are left alone.
  std::vector<ScreenPixel> padded(6 + 4, 0x12345678u);
  world.compose_screen(Rect{3, 3, 7, 5}, padded, 6);
  const std::vector<ScreenPixel> expected{kBlue, kBlue, kBlue, kBlue, 0x12345678u, 0x12345678u,
                                          kBlue, kBlue, kBlue, kBlue};
  EXPECT_EQ(padded, expected);
  // A buffer too short, a stride shorter than a row, an empty area: nothing
  // is written.
  for (const auto& [area, size, stride] : {std::tuple{Rect{0, 0, 4, 2}, std::size_t{7}, std::size_t{4}},
                                           std::tuple{Rect{0, 0, 4, 2}, std::size_t{16}, std::size_t{3}},
                                           std::tuple{Rect{4, 0, 4, 2}, std::size_t{16}, std::size_t{4}},
                                           std::tuple{Rect{0, 2, 4, 0}, std::size_t{16}, std::size_t{4}}}) {
    std::vector<ScreenPixel> untouched(size, 0x12345678u);
    world.compose_screen(area, untouched, stride);
    EXPECT_EQ(untouched, std::vector<ScreenPixel>(size, 0x12345678u));
  }
}

TEST(SimScreenPainter, FollowsTheWindowModel) {
  auto desktop = screen_desktop();
  ASSERT_NE(desktop, nullptr);
  const Rect area{0, 0, 100, 60};
  ASSERT_TRUE(desktop->set_minimized(desktop->window("low"), true));
  expect_probes(desktop->screen_pixels(area), area, {{5, 5, kBackground, "a minimised window is skipped"}});
  ASSERT_TRUE(desktop->set_minimized(desktop->window("low"), false));
  ASSERT_TRUE(desktop->set_rect(desktop->window("mid"), Rect{0, 0, 10, 10}));
  expect_probes(desktop->screen_pixels(area), area,
                {{5, 5, kGreen, "a moved window"}, {0, 0, kMagenta, "its marker"}, {40, 30, kBlue, "where it was"}});
  ASSERT_TRUE(desktop->set_visible(desktop->window("hidden"), true));
  expect_probes(desktop->screen_pixels(area), area, {{70, 50, 0xFFFFFFFFu, "a window shown again"}});
  EXPECT_TRUE(desktop->screen_pixels(Rect{5, 5, 5, 9}).empty());
}

TEST(SimScreenPainter, RendersAWindowsOwnContentWhateverCoversIt) {
  World world(system_clock());
  ASSERT_TRUE(load_fixture(world, Json::parse(kScreenFixture)).has_value());
  const auto render = [&](const char* name, Rect area) {
    std::vector<ScreenPixel> out(static_cast<std::size_t>(area.right - area.left) *
                                 static_cast<std::size_t>(area.bottom - area.top));
    world.render_window(world.names.at(name), area, out, static_cast<std::size_t>(area.right - area.left));
    return out;
  };
  // The middle window lies below the layered one on the screen; by itself
  // it is green with its marker, and black beyond its rectangle.
  const Rect own{-2, -2, 42, 22};
  const auto mid = render("mid", own);
  expect_probes(mid, own, {{0, 0, kMagenta, "the marker's corner"},
                           {5, 5, kGreen, "under the layered window on the screen"},
                           {39, 19, kMagenta, "the far corner"},
                           {-1, 5, kBlack, "left of the window"},
                           {40, 21, kBlack, "beyond the window"}});
  // Graphics-only and black content come out black; a cloaked window's own
  // content is drawn all the same.
  for (const char* name : {"gpu", "dark"}) {
    const auto black = render(name, Rect{0, 0, 8, 8});
    EXPECT_EQ(black, std::vector<ScreenPixel>(64, kBlack)) << name;
  }
  expect_probes(render("cloaked", Rect{0, 0, 4, 4}), Rect{0, 0, 4, 4}, {{1, 1, 0xFFFFFFFFu, "a cloaked window"}});
  // A window without a fill or a marker is drawn from its model (the
  // window painter): without a caption, its client area fills it, white
  // unless the fixture gives its `client` colour.
  World plain(system_clock());
  ASSERT_TRUE(load_fixture(plain, Json::parse(R"({"windows": [
      {"id": "a", "class": "A", "pid": 1, "rect": [0, 0, 4, 4]},
      {"id": "b", "class": "B", "pid": 1, "rect": [0, 0, 4, 4], "content": {"client": "#336699"}}]})"))
                  .has_value());
  std::vector<ScreenPixel> a(16);
  std::vector<ScreenPixel> b(16);
  plain.render_window(plain.names.at("a"), Rect{0, 0, 4, 4}, a, 4);
  plain.render_window(plain.names.at("b"), Rect{0, 0, 4, 4}, b, 4);
  EXPECT_EQ(a, std::vector<ScreenPixel>(16, 0xFFFFFFFFu));
  EXPECT_EQ(b, std::vector<ScreenPixel>(16, 0xFF336699u));
}

TEST(SimDisplays, MonitorsMetricsAndTheMonitorOfAWindow) {
  auto desktop = screen_desktop();
  ASSERT_NE(desktop, nullptr);
  auto& displays = desktop->displays();
  const auto monitors = displays.enum_monitors();
  ASSERT_TRUE(monitors.has_value());
  ASSERT_EQ(monitors->size(), 2u);
  EXPECT_EQ(displays.monitor_info((*monitors)[0]),
            (MonitorInfo{Rect{0, 0, 100, 60}, Rect{0, 0, 100, 56}, true}));
  EXPECT_EQ(displays.monitor_info((*monitors)[1]),
            (MonitorInfo{Rect{-80, 10, -20, 50}, Rect{-80, 10, -20, 50}, false}));
  EXPECT_EQ(displays.monitor_info(MonitorId{0x4242}), std::unexpected(OsError{os_error::invalid_monitor_handle}));
  EXPECT_EQ(desktop->errors().last_error(), os_error::invalid_monitor_handle);

  // The primary screen is the desktop window; the virtual screen bounds both.
  auto& windows = desktop->windows();
  EXPECT_EQ(windows.window_rect(windows.desktop_window()), (Rect{0, 0, 100, 60}));
  struct Metric {
    std::int32_t index;
    std::int32_t value;
  };
  for (const Metric m : {Metric{system_metric::cx_screen, 100}, Metric{system_metric::cy_screen, 60},
                         Metric{system_metric::x_virtual_screen, -80}, Metric{system_metric::y_virtual_screen, 0},
                         Metric{system_metric::cx_virtual_screen, 180}, Metric{system_metric::cy_virtual_screen, 60},
                         Metric{system_metric::monitor_count, 2}}) {
    EXPECT_EQ(windows.system_metric(m.index), m.value) << m.index;
  }

  // Most overlap wins; a window on no monitor follows the fallback.
  const MonitorId primary = (*monitors)[0];
  const MonitorId left = (*monitors)[1];
  EXPECT_EQ(displays.monitor_from_window(desktop->window("wide"), monitor_default::to_null), left);
  EXPECT_EQ(displays.monitor_from_window(desktop->window("mid"), monitor_default::to_null), primary);
  ASSERT_TRUE(desktop->set_rect(desktop->window("wide"), Rect{-12, 20, -2, 30}));  // in the gap, nearer the primary
  EXPECT_EQ(displays.monitor_from_window(desktop->window("wide"), monitor_default::to_null), MonitorId{});
  EXPECT_EQ(displays.monitor_from_window(desktop->window("wide"), monitor_default::to_nearest), primary);
  ASSERT_TRUE(desktop->set_rect(desktop->window("wide"), Rect{-400, 0, -300, 5}));
  EXPECT_EQ(displays.monitor_from_window(desktop->window("wide"), monitor_default::to_nearest), left);
  EXPECT_EQ(displays.monitor_from_window(desktop->window("wide"), monitor_default::to_primary), primary);
  EXPECT_EQ(displays.monitor_from_window(WindowId{0x999}, monitor_default::to_nearest), MonitorId{});
  EXPECT_EQ(desktop->errors().last_error(), os_error::invalid_window_handle);
}

// MonitorFromPoint: the monitor holding the point (right and bottom edges
// outside it); off every monitor, each fallback as the system answers.
TEST(SimDisplays, TheMonitorOfAPointAndItsFallbacks) {
  auto desktop = screen_desktop();
  ASSERT_NE(desktop, nullptr);
  auto& displays = desktop->displays();
  const auto monitors = displays.enum_monitors();
  ASSERT_TRUE(monitors && monitors->size() == 2u);
  const MonitorId primary = (*monitors)[0];
  const MonitorId left = (*monitors)[1];
  struct Row {
    Point at;
    std::uint32_t fallback;
    MonitorId expected;
    const char* what;
  };
  const Row rows[] = {
      {{0, 0}, monitor_default::to_null, primary, "the primary's top left"},
      {{99, 59}, monitor_default::to_null, primary, "the primary's last pixel"},
      {{-80, 10}, monitor_default::to_null, left, "the left monitor's top left"},
      {{100, 30}, monitor_default::to_null, MonitorId{}, "the primary's right edge is outside it"},
      {{-21, 49}, monitor_default::to_null, left, "the left monitor's last pixel"},
      {{-20, 30}, monitor_default::to_null, MonitorId{}, "the left monitor's right edge, in the gap"},
      // Off every monitor: in the gap nearer the primary, and far to the left.
      {{-8, 30}, monitor_default::to_null, MonitorId{}, "the gap, no fallback"},
      {{-8, 30}, monitor_default::to_primary, primary, "the gap, the primary"},
      {{-8, 30}, monitor_default::to_nearest, primary, "the gap, nearest is the primary"},
      {{-15, 30}, monitor_default::to_nearest, left, "the gap, nearest is the left monitor"},
      {{-5000, -5000}, monitor_default::to_null, MonitorId{}, "far off, no fallback"},
      {{-5000, -5000}, monitor_default::to_primary, primary, "far off, the primary"},
      {{-5000, 30}, monitor_default::to_nearest, left, "far off, nearest"},
      {{2147483647, 2147483647}, monitor_default::to_nearest, primary, "the screen's far corner, nearest"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(displays.monitor_from_point(row.at, row.fallback), row.expected) << row.what;
  }
  desktop->faults().add(FaultRule{Call::monitor_from_point, std::nullopt, std::nullopt, FaultAction::fail(5)});
  EXPECT_EQ(displays.monitor_from_point(Point{1, 1}, monitor_default::to_primary), MonitorId{});
}

// GetClientRect and ClientToScreen: a simulated window's client area is its
// whole rectangle (what ScreenToClient and the applications' mouse messages
// count from), empty while it is minimised.
TEST(SimWindows, TheClientAreaIsTheWindowRectangle) {
  auto desktop = screen_desktop();
  ASSERT_NE(desktop, nullptr);
  auto& windows = desktop->windows();
  const WindowId mid = desktop->window("mid");
  EXPECT_EQ(windows.client_rect(mid), (Rect{0, 0, 40, 20}));
  EXPECT_EQ(windows.client_to_screen(mid, Point{0, 0}), (Point{20, 20}));
  EXPECT_EQ(windows.client_to_screen(mid, Point{5, -3}), (Point{25, 17}));
  const auto back = windows.screen_to_client(mid, Point{25, 17});
  EXPECT_EQ(back, (Point{5, -3}));
  EXPECT_EQ(windows.client_rect(desktop->window("small")), (Rect{}));
  EXPECT_EQ(windows.client_rect(WindowId{0x999}), std::unexpected(OsError{os_error::invalid_window_handle}));
  EXPECT_EQ(windows.client_to_screen(WindowId{0x999}, Point{}), std::unexpected(OsError{os_error::invalid_window_handle}));
  EXPECT_EQ(desktop->errors().last_error(), os_error::invalid_window_handle);
}

// A window is full screen when it covers its monitor without a caption and
// is not minimised.
TEST(SimDisplays, AFullScreenWindowCoversItsMonitorWithoutACaption) {
  auto desktop = screen_desktop(R"({
    "monitors": [{"rect": [0, 0, 100, 60], "primary": true, "work": [0, 0, 100, 56]},
                 {"rect": [-80, 10, -20, 50]}],
    "windows": [
      {"id": "plain", "class": "P", "title": "p", "pid": 10, "rect": [0, 0, 100, 60]},
      {"id": "captioned", "class": "C", "title": "c", "pid": 10, "rect": [-8, -8, 108, 68], "style": ["caption"]},
      {"id": "over", "class": "O", "title": "o", "pid": 10, "rect": [-90, 0, -10, 60]},
      {"id": "work", "class": "W", "title": "w", "pid": 10, "rect": [0, 0, 100, 56]},
      {"id": "small", "class": "S", "title": "s", "pid": 10, "rect": [0, 0, 100, 60], "minimized": true}
    ]})");
  ASSERT_NE(desktop, nullptr);
  struct Row {
    const char* window;
    bool full;
  };
  for (const Row& row : {Row{"plain", true}, Row{"captioned", false}, Row{"over", true}, Row{"work", false},
                         Row{"small", false}}) {
    EXPECT_EQ(is_full_screen(desktop->windows(), desktop->displays(), desktop->window(row.window)), row.full)
        << row.window;
  }
  EXPECT_FALSE(is_full_screen(desktop->windows(), desktop->displays(), WindowId{0x999}));
  desktop->faults().add(FaultRule{Call::get_monitor_info, std::nullopt, std::nullopt, FaultAction::fail(5)});
  EXPECT_FALSE(is_full_screen(desktop->windows(), desktop->displays(), desktop->window("plain")));
}

TEST(SimDisplays, WithoutMonitorsTheDesktopIsOnePrimaryMonitor) {
  auto desktop = screen_desktop(R"({"desktop": {"rect": [0, 0, 1280, 720]}})");
  ASSERT_NE(desktop, nullptr);
  const auto monitors = desktop->displays().enum_monitors();
  ASSERT_TRUE(monitors.has_value());
  ASSERT_EQ(monitors->size(), 1u);
  EXPECT_EQ(desktop->displays().monitor_info(monitors->front()),
            (MonitorInfo{Rect{0, 0, 1280, 720}, Rect{0, 0, 1280, 720}, true}));
  EXPECT_EQ(desktop->windows().system_metric(system_metric::cx_virtual_screen), 1280);
  EXPECT_EQ(desktop->windows().system_metric(system_metric::x_virtual_screen), 0);
}

TEST(SimDisplays, FixturesDescribeAPossibleMonitorLayout) {
  struct Row {
    const char* fixture;
    const char* error;
  };
  const Row rows[] = {
      {R"({"monitors": []})", "monitors: a desktop has at least one monitor"},
      {R"({"monitors": [{"rect": [0, 0, 10, 10]}]})", "monitors: exactly one monitor is `primary`"},
      {R"({"monitors": [{"rect": [0, 0, 10, 10], "primary": true}, {"rect": [10, 0, 20, 10], "primary": true}]})",
       "monitors[1].rect: the primary monitor's top-left is 0, 0"},
      {R"({"monitors": [{"rect": [5, 0, 10, 10], "primary": true}]})",
       "monitors[0].rect: the primary monitor's top-left is 0, 0"},
      {R"({"monitors": [{"rect": [0, 0, 10, 10], "primary": true}, {"rect": [9, 9, 20, 20]}]})",
       "monitors[1].rect: overlaps another monitor"},
      {R"({"monitors": [{"rect": [0, 0, 0, 10], "primary": true}]})",
       "monitors[0].rect: a monitor has a positive width and height"},
      {R"({"monitors": [{"rect": [0, 0, 10, 10], "primary": true, "work": [0, 0, 11, 10]}]})",
       "monitors[0].work: the work area lies inside the monitor"},
      {R"({"desktop": {"rect": [0, 0, 640, 480]}, "monitors": [{"rect": [0, 0, 10, 10], "primary": true}]})",
       "monitors: the primary monitor differs from `desktop.rect`"},
      {R"({"monitors": [{"rect": [0, 0, 10, 10], "primary": true, "dpi": 96}]})", "monitors[0]: unknown field"},
      {R"({"windows": [{"class": "A", "pid": 1, "content": {"fill": "red"}}]})",
       "windows[0].content.fill: expected a colour \"#RRGGBB\""},
      {R"({"windows": [{"class": "A", "pid": 1, "content": {"alpha": 256}}]})", "windows[0].content.alpha"},
      {R"({"windows": [{"class": "A", "pid": 1, "content": {"render": "fast"}}]})",
       "windows[0].content.render: expected \"normal\", \"gpu_only\", \"not_composed\" or \"black\""},
      {R"({"desktop": {"background": "#12345"}})", "desktop.background: expected a colour \"#RRGGBB\""},
      {R"({"windows": [{"class": "A", "pid": 1, "hwnd": 0}]})", "windows[0].hwnd: a window handle is not 0"},
  };
  for (const Row& row : rows) {
    auto desktop = SimDesktop::from_text(row.fixture);
    ASSERT_FALSE(desktop.has_value()) << row.fixture;
    EXPECT_TRUE(desktop.error().starts_with(row.error)) << desktop.error();
  }
}

// What a GDI copy of a composed pixel holds: its colour, the fourth byte 0
// (GDI writes colour only).
constexpr ScreenPixel gdi_colour(ScreenPixel composed) { return composed & 0x00FFFFFFu; }

std::vector<ScreenPixel> gdi_colours(std::vector<ScreenPixel> composed) {
  for (ScreenPixel& p : composed) p = gdi_colour(p);
  return composed;
}

// GDI: the capture sequence of a screen rectangle, as a capture makes it.
struct Captured {
  std::int32_t lines = 0;
  std::vector<ScreenPixel> pixels;
};

Captured capture_rect(Gdi& gdi, DeviceContext source, Rect area, std::uint32_t rop) {
  const std::int32_t width = area.right - area.left;
  const std::int32_t height = area.bottom - area.top;
  const DeviceContext memory = gdi.create_compatible_dc(source);
  EXPECT_TRUE(memory);
  const Bitmap bitmap = gdi.create_compatible_bitmap(source, width, height);
  EXPECT_TRUE(bitmap);
  const Bitmap previous = gdi.select_object(memory, bitmap);
  EXPECT_EQ(previous, kStockBitmap);
  EXPECT_TRUE(gdi.bit_blt(memory, 0, 0, width, height, source, area.left, area.top, rop));
  EXPECT_EQ(gdi.select_object(memory, previous), bitmap);
  Captured out;
  out.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  out.lines = gdi.get_di_bits(memory, bitmap, 0, static_cast<std::uint32_t>(height),
                              std::as_writable_bytes(std::span(out.pixels)), DibRequest{width, -height});
  EXPECT_TRUE(gdi.delete_object(bitmap));
  EXPECT_TRUE(gdi.delete_dc(memory));
  return out;
}

TEST(SimGdi, ScreenCopiesShowTheComposedScreen) {
  auto desktop = screen_desktop();
  ASSERT_NE(desktop, nullptr);
  auto& gdi = desktop->gdi();
  const DeviceContext screen = gdi.screen_dc();
  ASSERT_TRUE(screen);
  // With CAPTUREBLT the layered window is in; without, it is not. Negative
  // coordinates reach the monitor left of the primary.
  const Captured with = capture_rect(gdi, screen, kVirtualScreen, raster_op::src_copy | raster_op::capture_blt);
  EXPECT_EQ(with.lines, 60);
  EXPECT_EQ(with.pixels, gdi_colours(desktop->screen_pixels(kVirtualScreen)));
  const Captured without = capture_rect(gdi, screen, kVirtualScreen, raster_op::src_copy);
  EXPECT_EQ(without.pixels,
            gdi_colours(desktop->screen_pixels(kVirtualScreen, ComposeOptions{.layered = false, .leave_out = {}})));
  EXPECT_EQ(pixel_at(without.pixels, kVirtualScreen, 12, 12), gdi_colour(kBlue));
  // A window of ours that excludes itself from capture is not copied.
  const auto overlay = desktop->create_window(Json::parse(
      R"({"class": "Overlay", "pid": 7400, "rect": [90, 0, 100, 5], "content": {"fill": "#FFFFFF"}})"));
  ASSERT_TRUE(overlay.has_value()) << overlay.error();
  const Rect corner{90, 0, 100, 5};
  EXPECT_EQ(pixel_at(capture_rect(gdi, screen, corner, raster_op::src_copy).pixels, corner, 95, 2), 0x00FFFFFFu);
  ASSERT_TRUE(desktop->compositor().set_window_display_affinity(*overlay, display_affinity::exclude_from_capture));
  EXPECT_EQ(pixel_at(capture_rect(gdi, screen, corner, raster_op::src_copy).pixels, corner, 95, 2),
            gdi_colour(kBackground));
  EXPECT_TRUE(gdi.release_dc(WindowId{}, screen));
  EXPECT_FALSE(gdi.release_dc(WindowId{}, screen));
  EXPECT_EQ(desktop->gdi_counts(), GdiCounts{});
}

TEST(SimGdi, WindowCopiesShowTheWindowsOwnContent) {
  auto desktop = screen_desktop();
  ASSERT_NE(desktop, nullptr);
  auto& gdi = desktop->gdi();
  const WindowId mid = desktop->window("mid");
  const Rect own{0, 0, 40, 20};
  // A window-DC copy and PrintWindow: green under the layered window too.
  const DeviceContext window_dc = gdi.window_dc(mid);
  ASSERT_TRUE(window_dc);
  const Captured copied = capture_rect(gdi, window_dc, own, raster_op::src_copy);
  expect_probes(copied.pixels, own,
                {{5, 5, gdi_colour(kGreen), "covered on the screen"}, {0, 0, gdi_colour(kMagenta), "the marker"}});
  EXPECT_FALSE(gdi.release_dc(WindowId{}, window_dc));  // not the screen's
  EXPECT_TRUE(gdi.release_dc(mid, window_dc));

  const DeviceContext memory = gdi.create_compatible_dc(DeviceContext{});
  const Bitmap bitmap = gdi.create_compatible_bitmap(memory, 40, 20);
  const Bitmap stock = gdi.select_object(memory, bitmap);
  ASSERT_TRUE(gdi.print_window(mid, memory, print_window_flags::render_full_content));
  // The bitmap is still selected: its pixels cannot be read, nor can it go.
  std::vector<ScreenPixel> pixels(40 * 20);
  const auto bytes = std::as_writable_bytes(std::span(pixels));
  EXPECT_EQ(gdi.get_di_bits(memory, bitmap, 0, 20, bytes, DibRequest{40, -20}), 0);
  EXPECT_FALSE(gdi.delete_object(bitmap));
  EXPECT_EQ(gdi.select_object(memory, stock), bitmap);
  EXPECT_EQ(gdi.get_di_bits(memory, bitmap, 0, 20, bytes, DibRequest{40, -20}), 20);
  EXPECT_EQ(pixels, copied.pixels);
  // Bottom-up rows, a part of them, and the forms GDI does not hand out.
  std::vector<ScreenPixel> two(40 * 2);
  const auto two_bytes = std::as_writable_bytes(std::span(two));
  EXPECT_EQ(gdi.get_di_bits(memory, bitmap, 0, 2, two_bytes, DibRequest{40, 20}), 2);
  EXPECT_EQ(two[0], gdi_colour(kMagenta));  // the bottom row is the marker
  EXPECT_EQ(two[40 + 5], gdi_colour(kGreen));
  EXPECT_EQ(gdi.get_di_bits(memory, bitmap, 0, 3, two_bytes, DibRequest{40, -20}), 0);  // buffer too short
  EXPECT_EQ(gdi.get_di_bits(memory, bitmap, 0, 2, two_bytes, DibRequest{41, -20}), 0);
  EXPECT_EQ(gdi.get_di_bits(memory, bitmap, 0, 2, two_bytes, DibRequest{40, -20, 1, 24, 0}), 0);
  // A graphics-only window prints black.
  const Bitmap gpu_bitmap = gdi.create_compatible_bitmap(memory, 10, 10);
  ASSERT_EQ(gdi.select_object(memory, gpu_bitmap), stock);
  ASSERT_TRUE(gdi.print_window(desktop->window("gpu"), memory, print_window_flags::render_full_content));
  EXPECT_EQ(gdi.select_object(memory, stock), gpu_bitmap);
  std::vector<ScreenPixel> gpu(100);
  EXPECT_EQ(gdi.get_di_bits(memory, gpu_bitmap, 0, 10, std::as_writable_bytes(std::span(gpu)), DibRequest{10, -10}), 10);
  EXPECT_EQ(gpu, std::vector<ScreenPixel>(100, gdi_colour(kBlack)));
  EXPECT_FALSE(gdi.print_window(WindowId{0x999}, memory, 0));

  EXPECT_TRUE(gdi.delete_object(gpu_bitmap));
  EXPECT_TRUE(gdi.delete_object(bitmap));
  EXPECT_TRUE(gdi.delete_dc(memory));
  EXPECT_FALSE(gdi.delete_dc(memory));
  EXPECT_EQ(desktop->gdi_counts(), GdiCounts{});
}

TEST(SimGdi, RefusesWhatTheSystemRefuses) {
  auto desktop = screen_desktop();
  ASSERT_NE(desktop, nullptr);
  auto& gdi = desktop->gdi();
  const DeviceContext screen = gdi.screen_dc();
  EXPECT_FALSE(gdi.create_compatible_bitmap(screen, 0, 10));
  EXPECT_EQ(desktop->errors().last_error(), os_error::invalid_parameter);
  EXPECT_FALSE(gdi.create_compatible_bitmap(screen, 65536, 65536));
  EXPECT_EQ(desktop->errors().last_error(), os_error::not_enough_memory);
  EXPECT_FALSE(gdi.create_compatible_bitmap(DeviceContext{0x77}, 10, 10));
  EXPECT_FALSE(gdi.window_dc(WindowId{0x999}));
  EXPECT_EQ(desktop->errors().last_error(), os_error::invalid_window_handle);
  // A bitmap goes into one DC at a time; BitBlt writes into memory DCs only.
  const DeviceContext a = gdi.create_compatible_dc(screen);
  const DeviceContext b = gdi.create_compatible_dc(screen);
  const Bitmap bitmap = gdi.create_compatible_bitmap(screen, 4, 4);
  EXPECT_EQ(gdi.select_object(a, bitmap), kStockBitmap);
  EXPECT_FALSE(gdi.select_object(b, bitmap));
  EXPECT_FALSE(gdi.select_object(screen, bitmap));
  EXPECT_FALSE(gdi.bit_blt(screen, 0, 0, 4, 4, a, 0, 0, raster_op::src_copy));
  EXPECT_FALSE(gdi.bit_blt(a, 0, 0, 4, 4, screen, 0, 0, 0x00EE0086));  // SRCPAINT
  // A copy reaching past the bitmap keeps to it.
  EXPECT_TRUE(gdi.bit_blt(a, -2, 2, 100, 100, screen, 0, 0, raster_op::src_copy));
  // Deleting the DC lets its bitmap go.
  EXPECT_TRUE(gdi.delete_dc(a));
  std::vector<ScreenPixel> pixels(16);
  EXPECT_EQ(gdi.get_di_bits(b, bitmap, 0, 4, std::as_writable_bytes(std::span(pixels)), DibRequest{4, -4}), 4);
  EXPECT_EQ(pixels[2 * 4 + 0], gdi_colour(kBlue));  // screen (2, 0), placed at (0, 2)
  EXPECT_EQ(pixels[0], 0u);             // rows the copy did not reach: a new bitmap's zeros
  EXPECT_TRUE(gdi.delete_object(bitmap));
  EXPECT_TRUE(gdi.delete_dc(b));
  EXPECT_TRUE(gdi.release_dc(WindowId{}, screen));
  EXPECT_EQ(desktop->gdi_counts(), GdiCounts{});
}

TEST(SimGdi, FaultsAndTheLineLimit) {
  auto desktop = screen_desktop();
  ASSERT_NE(desktop, nullptr);
  auto& gdi = desktop->gdi();
  auto& faults = desktop->faults();
  const RuleId null_dc = faults.add(FaultRule{Call::get_dc, std::nullopt, 1, FaultAction::null_result()});
  const RuleId bad_dc = faults.add(FaultRule{Call::get_dc, std::nullopt, 2, FaultAction::fail(os_error::access_denied)});
  EXPECT_EQ(gdi.screen_dc(), DeviceContext{});
  EXPECT_EQ(gdi.screen_dc(), kInvalidDeviceContext);
  EXPECT_EQ(desktop->errors().last_error(), os_error::access_denied);
  EXPECT_EQ(faults.hits(null_dc) + faults.hits(bad_dc), 2u);
  EXPECT_EQ(desktop->gdi_counts(), GdiCounts{});

  desktop->set_dib_line_limit(7);
  const DeviceContext screen = gdi.screen_dc();
  const Captured cut = capture_rect(gdi, screen, Rect{0, 0, 10, 10}, raster_op::src_copy);
  EXPECT_EQ(cut.lines, 7);
  desktop->set_dib_line_limit(std::nullopt);
  faults.add(FaultRule{Call::bit_blt, std::nullopt, std::nullopt, FaultAction::fail(os_error::invalid_handle)});
  const DeviceContext memory = gdi.create_compatible_dc(screen);
  const Bitmap bitmap = gdi.create_compatible_bitmap(screen, 4, 4);
  ASSERT_EQ(gdi.select_object(memory, bitmap), kStockBitmap);
  EXPECT_FALSE(gdi.bit_blt(memory, 0, 0, 4, 4, screen, 0, 0, raster_op::src_copy));
  EXPECT_EQ(desktop->errors().last_error(), os_error::invalid_handle);
  EXPECT_EQ(desktop->gdi_counts(), (GdiCounts{2, 1}));
  EXPECT_EQ(gdi.select_object(memory, kStockBitmap), bitmap);
  EXPECT_TRUE(gdi.delete_object(bitmap));
  EXPECT_TRUE(gdi.delete_dc(memory));
  EXPECT_TRUE(gdi.release_dc(WindowId{}, screen));
  EXPECT_EQ(desktop->gdi_counts(), GdiCounts{});
}

TEST(SimStation, TheInputDesktop) {
  struct Row {
    const char* self;
    std::optional<std::u16string> name;  // nothing: opening fails
  };
  const Row rows[] = {
      {"{}", u"Default"},
      {R"({"input_desktop": "Winlogon"})", u"Winlogon"},
      {R"({"input_desktop": "Screen\u0000saver"})", u"Screen"},
      {R"({"input_desktop": {"error": 5}})", std::nullopt},
  };
  for (const Row& row : rows) {
    auto desktop = screen_desktop(std::string(R"({"self": )") + row.self + "}");
    ASSERT_NE(desktop, nullptr);
    auto& station = desktop->station();
    const auto opened = station.open_input_desktop(0, false, kDesktopReadObjects);
    if (!row.name) {
      EXPECT_EQ(opened, std::unexpected(OsError{5})) << row.self;
      continue;
    }
    ASSERT_TRUE(opened.has_value()) << row.self;
    EXPECT_EQ(station.user_object_name(*opened), *row.name);
    EXPECT_TRUE(station.close_desktop(*opened).has_value());
    EXPECT_EQ(station.close_desktop(*opened), std::unexpected(OsError{os_error::invalid_handle}));
    EXPECT_EQ(station.user_object_name(*opened), std::unexpected(OsError{os_error::invalid_handle}));
  }
  auto desktop = screen_desktop();
  ASSERT_NE(desktop, nullptr);
  desktop->faults().add(FaultRule{Call::user_object_name, std::nullopt, std::nullopt, FaultAction::fail(6)});
  const auto opened = desktop->station().open_input_desktop(0, false, kDesktopReadObjects);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(desktop->station().user_object_name(*opened), std::unexpected(OsError{6}));
}

}  // namespace
}  // namespace zor::platform::sim
