#include "driver/platform-windows/capture/gdi.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "lib/image/png_decode.h"
#include "platform/sim/desktop.h"
#include "platform/sim/dxgi.h"

namespace zor::driver::platform_windows::capture {
namespace {

using platform::Rect;
using platform::WindowId;
using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::SimDesktop;

constexpr WindowId kGdiApp{0x500};
// The app's visible rectangle: its rectangle less one pixel (the desktop's
// frame bounds of a window without its own are its rectangle).
constexpr ScreenRect kGdiVisible{101, 51, 198, 148};

Json gdi_window(const char* id, std::uint64_t hwnd, Rect r, const char* fill) {
  return Json{{"id", id}, {"hwnd", hwnd}, {"class", "App"}, {"pid", 100},
              {"rect", {r.left, r.top, r.right, r.bottom}}, {"content", {{"fill", fill}}}};
}

// Two monitors side by side; the app at [100, 50, 300, 200] with the given
// content and graphics-capture behaviour; `above` lies over it.
Json gdi_fixture(const Json& content, const Json& wgc = Json::object(), const Json& above = Json::array(),
                 const Json& monitors = Json::array({Json{{"rect", {0, 0, 400, 300}}, {"primary", true}},
                                                     Json{{"rect", {400, 0, 800, 300}}}})) {
  Json windows = above;
  Json app = gdi_window("app", kGdiApp.value, Rect{100, 50, 300, 200}, "#204060");
  app["content"] = content;
  app["wgc"] = wgc;
  windows.push_back(app);
  return Json{{"monitors", monitors},
              {"processes", Json::array({Json{{"pid", 100}, {"image", "C:\\Apps\\app.exe"}}})},
              {"windows", windows}};
}

std::unique_ptr<SimDesktop> gdi_desktop(ManualClock& clock, const Json& fixture) {
  auto desktop = SimDesktop::from_json(fixture, clock);
  EXPECT_TRUE(desktop.has_value()) << (desktop ? "" : desktop.error());
  return desktop ? std::move(*desktop) : nullptr;
}

// Nothing handed out is left alive: DCs, bitmaps, capture objects.
void gdi_expect_released(SimDesktop& desktop, const std::string& what) {
  EXPECT_EQ(desktop.gdi_counts(), platform::sim::GdiCounts{}) << what;
  EXPECT_EQ(desktop.capture_side().live_objects(), 0) << what;
}

// The decoded image's pixel as 0xRRGGBB.
std::uint32_t gdi_png_rgb(const std::vector<std::uint8_t>& png, std::uint32_t x, std::uint32_t y) {
  auto image = image::decode_png(png, image::DecodeChannels::rgba);
  if (!image) return 0xFFFFFFFFu;
  const std::size_t at = (std::size_t{y} * image->width + x) * 4;
  return std::uint32_t{image->pixels[at]} << 16 | std::uint32_t{image->pixels[at + 1]} << 8 | image->pixels[at + 2];
}

std::vector<std::uint8_t> gdi_pixels(std::size_t count, std::size_t coloured_from, std::size_t coloured_count) {
  std::vector<std::uint8_t> out(count * 4, 0);
  for (std::size_t i = 0; i < count; ++i) out[i * 4 + 3] = 0xFF;  // opaque: alpha never counts
  for (std::size_t i = coloured_from; i < coloured_from + coloured_count; ++i) out[i * 4 + 1] = 1;
  return out;
}

TEST(GdiMostlyBlack, SamplesAndThreshold) {
  // Under 16 bytes counts as black whatever it shows.
  EXPECT_TRUE(pixels_mostly_black(std::vector<std::uint8_t>(12, 0xFF)));
  // 1000 pixels, all sampled: 995 black is mostly black, 994 is not.
  EXPECT_TRUE(pixels_mostly_black(gdi_pixels(1000, 0, 5)));
  EXPECT_FALSE(pixels_mostly_black(gdi_pixels(1000, 0, 6)));
  // Only B, G and R decide.
  std::vector<std::uint8_t> red_only = gdi_pixels(1000, 0, 0);
  for (std::size_t i = 0; i < 6; ++i) red_only[i * 4 + 2] = 9;
  EXPECT_FALSE(pixels_mostly_black(red_only));

  // 3840 × 2160: every 8100th pixel, 1024 samples. Colour off the samples
  // does not count; 5 coloured samples are under 0.5%, 6 are not.
  constexpr std::size_t k4k = 3840 * 2160;
  std::vector<std::uint8_t> off_samples = gdi_pixels(k4k, 0, 0);
  for (std::size_t i = 1; i < k4k; i += 8100) off_samples[i * 4] = 0xFF;
  EXPECT_TRUE(pixels_mostly_black(off_samples));
  std::vector<std::uint8_t> sampled = gdi_pixels(k4k, 0, 0);
  for (std::size_t k = 0; k < 5; ++k) sampled[k * 8100 * 4] = 1;
  EXPECT_TRUE(pixels_mostly_black(sampled));
  sampled[5 * 8100 * 4] = 1;
  EXPECT_FALSE(pixels_mostly_black(sampled));
  sampled[5 * 8100 * 4] = 0;
  sampled[1023 * 8100 * 4 + 2] = 1;  // the last sample
  EXPECT_FALSE(pixels_mostly_black(sampled));
}

TEST(GdiCoverage, ExactGrid) {
  const Rect left{0, 0, 400, 300};
  const Rect right{400, 0, 800, 300};
  const Rect short_right{400, 0, 800, 200};
  const Rect top_right{400, 0, 800, 150};
  const Rect bottom_right{400, 150, 800, 300};
  const struct {
    const char* what;
    ScreenRect rect;
    std::vector<Rect> monitors;
    bool covered;
  } cases[] = {
      {"inside one", {10, 10, 50, 50}, {left}, true},
      {"straddling two", {300, 50, 200, 100}, {left, right}, true},
      {"past the edge", {700, 50, 200, 100}, {left, right}, false},
      {"into the gap beside a shorter monitor", {300, 150, 200, 100}, {left, short_right}, false},
      {"two halves of one side", {300, 50, 200, 200}, {left, top_right, bottom_right}, true},
      // Overlapping monitors whose areas add up to the rectangle's while a
      // corner is bare.
      {"areas add up, corner bare", {0, 0, 10, 10}, {Rect{0, 0, 10, 5}, Rect{0, 0, 5, 10}, Rect{0, 0, 10, 5}}, false},
      {"empty", {10, 10, 0, 5}, {left}, false},
      {"no monitors", {10, 10, 5, 5}, {}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(monitors_cover(c.rect, c.monitors), c.covered) << c.what;
}

TEST(GdiScreenRegion, CopiesTheComposedScreenWithoutLayeredWindows) {
  ManualClock clock;
  // The app straddles both monitors; a layered window (the overlay's kind)
  // and an ordinary window lie over it.
  Json overlay = gdi_window("overlay", 0x700, Rect{360, 60, 380, 80}, "#FF0000");
  overlay["ex_style"] = Json::array({"topmost", "layered"});
  Json fixture = gdi_fixture(Json{{"fill", "#204060"}}, Json::object(),
                             Json::array({overlay, gdi_window("other", 0x600, Rect{320, 100, 340, 120}, "#00FF00")}));
  fixture["windows"][2]["rect"] = {300, 50, 500, 200};
  auto desktop = gdi_desktop(clock, fixture);
  ASSERT_TRUE(desktop);
  auto got = capture_screen_region(*desktop, kGdiApp);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->screen_rect, (ScreenRect{301, 51, 198, 148}));
  const Rect area{301, 51, 499, 199};
  const auto screen = desktop->screen_pixels(area, platform::sim::ComposeOptions{.layered = false});
  ASSERT_EQ(got->pixels.size(), screen.size() * 4);
  EXPECT_EQ(std::memcmp(got->pixels.data(), screen.data(), got->pixels.size()), 0);
  // The other window shows; the overlay does not.
  const auto at = [&](std::int32_t x, std::int32_t y) {
    const std::size_t i = (static_cast<std::size_t>(y - 51) * 198 + static_cast<std::size_t>(x - 301)) * 4;
    return std::uint32_t{got->pixels[i + 2]} << 16 | std::uint32_t{got->pixels[i + 1]} << 8 | got->pixels[i];
  };
  EXPECT_EQ(at(330, 110), 0x00FF00u);
  EXPECT_EQ(at(370, 70), 0x204060u);
  gdi_expect_released(*desktop, "straddle");
}

TEST(GdiScreenRegion, RefusesOffScreenAndReportsEachHandleFailure) {
  const std::string prefix = "screen-region fallback: ";
  const std::string off = prefix + "window is partly off-screen; bring it fully on-screen first";
  {
    ManualClock clock;
    Json past = gdi_fixture(Json{{"fill", "#204060"}});
    past["windows"][0]["rect"] = {700, 50, 900, 150};
    auto desktop = gdi_desktop(clock, past);
    ASSERT_TRUE(desktop);
    auto got = capture_screen_region(*desktop, kGdiApp);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), off);
  }
  {
    ManualClock clock;
    Json gap = gdi_fixture(Json{{"fill", "#204060"}}, Json::object(), Json::array(),
                           Json::array({Json{{"rect", {0, 0, 400, 300}}, {"primary", true}},
                                        Json{{"rect", {400, 0, 800, 200}}}}));
    gap["windows"][0]["rect"] = {300, 150, 500, 250};
    auto desktop = gdi_desktop(clock, gap);
    ASSERT_TRUE(desktop);
    auto got = capture_screen_region(*desktop, kGdiApp);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), off);
  }
  const struct {
    const char* what;
    Call call;
    FaultAction action;
    std::string error;
  } failures[] = {
      {"GetDC null", Call::get_dc, FaultAction::null_result(),
       prefix + "GetDC(NULL) returned an invalid desktop DC"},
      {"GetDC -1", Call::get_dc, FaultAction::fail(5), prefix + "GetDC(NULL) returned an invalid desktop DC"},
      {"memory DC", Call::create_compatible_dc, FaultAction::null_result(),
       prefix + "CreateCompatibleDC returned an invalid memory DC"},
      {"bitmap", Call::create_compatible_bitmap, FaultAction::null_result(),
       prefix + "CreateCompatibleBitmap returned an invalid bitmap"},
      {"select", Call::select_object, FaultAction::null_result(),
       prefix + "SelectObject failed to select the capture bitmap"},
      {"BitBlt", Call::bit_blt, FaultAction::fail(5), ""},
  };
  for (const auto& f : failures) {
    ManualClock clock;
    auto desktop = gdi_desktop(clock, gdi_fixture(Json{{"fill", "#204060"}}));
    ASSERT_TRUE(desktop);
    desktop->faults().add({.call = f.call, .action = f.action});
    auto got = capture_screen_region(*desktop, kGdiApp);
    ASSERT_FALSE(got.has_value()) << f.what;
    std::string expected = f.error;
    if (expected.empty()) {
      expected = prefix + "BitBlt failed: " + system_error_text(desktop->errors(), platform::HResult{
                                                                                        static_cast<std::int32_t>(0x80070005u)});
      EXPECT_EQ(got.error().hresult(), platform::HResult{static_cast<std::int32_t>(0x80070005u)});
    }
    EXPECT_EQ(got.error().message(), expected) << f.what;
    gdi_expect_released(*desktop, f.what);
  }
  {
    ManualClock clock;
    auto desktop = gdi_desktop(clock, gdi_fixture(Json{{"fill", "#204060"}}));
    ASSERT_TRUE(desktop);
    desktop->set_dib_line_limit(7);
    auto got = capture_screen_region(*desktop, kGdiApp);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), prefix + "GetDIBits copied 7 of 148 scanlines");
    gdi_expect_released(*desktop, "short read");
  }
  {
    ManualClock clock;
    auto desktop = gdi_desktop(clock, gdi_fixture(Json{{"fill", "#204060"}}));
    ASSERT_TRUE(desktop);
    auto got = capture_screen_region(*desktop, WindowId{0x9999});
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message().rfind(prefix, 0), 0u) << got.error().message();
    ASSERT_NE(got.error().inner(), nullptr);
  }
}

TEST(GdiWindowLooksCovered, CountsProbePointsOfOtherWindows) {
  const Json top_right = gdi_window("tr", 0x601, Rect{280, 40, 320, 60}, "#00FF00");
  const Json bottom_left = gdi_window("bl", 0x602, Rect{90, 190, 110, 210}, "#00FF00");
  const Json whole = gdi_window("whole", 0x603, Rect{0, 0, 400, 300}, "#00FF00");
  const struct {
    const char* what;
    Json above;
    Json rect;
    bool visible;
    bool covered;
  } cases[] = {
      {"nothing over it", Json::array(), {100, 50, 300, 200}, true, false},
      {"one corner", Json::array({top_right}), {100, 50, 300, 200}, true, false},
      {"two corners", Json::array({top_right, bottom_left}), {100, 50, 300, 200}, true, true},
      {"4 pixels wide, under a window", Json::array({whole}), {100, 50, 104, 150}, true, false},
      {"5 pixels wide, under a window", Json::array({whole}), {100, 50, 105, 150}, true, true},
      // Hidden: its own points find no window, which does not count.
      {"points without a window", Json::array({top_right}), {100, 50, 300, 200}, false, false},
      {"hidden, two corners", Json::array({top_right, bottom_left}), {100, 50, 300, 200}, false, true},
  };
  for (const auto& c : cases) {
    ManualClock clock;
    Json fixture = gdi_fixture(Json{{"fill", "#204060"}}, Json::object(), c.above);
    fixture["windows"].back()["rect"] = c.rect;
    fixture["windows"].back()["visible"] = c.visible;
    auto desktop = gdi_desktop(clock, fixture);
    ASSERT_TRUE(desktop) << c.what;
    EXPECT_EQ(window_looks_covered(*desktop, kGdiApp), c.covered) << c.what;
  }
  ManualClock clock;
  auto desktop = gdi_desktop(clock, gdi_fixture(Json{{"fill", "#204060"}}));
  ASSERT_TRUE(desktop);
  EXPECT_FALSE(window_looks_covered(*desktop, WindowId{}));
  EXPECT_FALSE(window_looks_covered(*desktop, WindowId{0x9999}));
}

TEST(GdiWindowDc, PaintsTheWindowItself) {
  // PrintWindow, or BitBlt from the window DC when it fails: the window's
  // own fill even under another window, cropped to the visible rectangle.
  for (const bool print_fails : {false, true}) {
    ManualClock clock;
    auto desktop = gdi_desktop(clock, gdi_fixture(Json{{"fill", "#204060"}}, Json::object(),
                                                  Json::array({gdi_window("o", 0x601, Rect{0, 0, 400, 300}, "#00FF00")})));
    ASSERT_TRUE(desktop);
    if (print_fails) desktop->faults().add({.call = Call::print_window, .action = FaultAction::fail(5)});
    auto got = capture_window_dc(*desktop, kGdiApp);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_FALSE(got->occluded);
    EXPECT_EQ(got->screen_rect, kGdiVisible);
    EXPECT_EQ(gdi_png_rgb(got->png, 0, 0), 0x204060u);
    EXPECT_EQ(gdi_png_rgb(got->png, 197, 147), 0x204060u);
    gdi_expect_released(*desktop, print_fails ? "BitBlt" : "PrintWindow");
  }
}

TEST(GdiWindowDc, FailuresReleaseEverything) {
  {
    ManualClock clock;
    auto desktop = gdi_desktop(clock, gdi_fixture(Json{{"fill", "#204060"}}));
    ASSERT_TRUE(desktop);
    desktop->faults().add({.call = Call::print_window, .action = FaultAction::fail(5)});
    desktop->faults().add({.call = Call::bit_blt, .action = FaultAction::fail(8)});
    auto got = capture_window_dc(*desktop, kGdiApp);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().hresult(), platform::HResult{static_cast<std::int32_t>(0x80070008u)});
    gdi_expect_released(*desktop, "both draws fail");
  }
  {
    ManualClock clock;
    auto desktop = gdi_desktop(clock, gdi_fixture(Json{{"fill", "#204060"}}));
    ASSERT_TRUE(desktop);
    desktop->set_dib_line_limit(10);
    auto got = capture_window_dc(*desktop, kGdiApp);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), "window capture: GetDIBits copied 10 of 150 scanlines");
    gdi_expect_released(*desktop, "short read");
  }
  {
    ManualClock clock;
    Json empty = gdi_fixture(Json{{"fill", "#204060"}});
    empty["windows"][0]["rect"] = {100, 50, 100, 200};
    auto desktop = gdi_desktop(clock, empty);
    ASSERT_TRUE(desktop);
    auto got = capture_window_dc(*desktop, kGdiApp);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), "Window has invalid bounds");
  }
  {
    // A window larger than any bitmap the system gives: the read fails
    // without a buffer of its size being asked for.
    ManualClock clock;
    Json huge = gdi_fixture(Json{{"fill", "#204060"}});
    huge["windows"][0]["rect"] = {0, 0, 100000, 100000};
    auto desktop = gdi_desktop(clock, huge);
    ASSERT_TRUE(desktop);
    auto got = capture_window_dc(*desktop, kGdiApp);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), "window capture: GetDIBits copied 0 of 100000 scanlines");
    gdi_expect_released(*desktop, "huge window");
  }
  // A creation that fails is not checked: it shows as a failed draw or
  // read (or, when the bitmap was never selected, as a black image that
  // graphics capture replaces), and what was made is still given back.
  const struct {
    Call call;
    bool replaced;
  } creations[] = {{Call::get_window_dc, false},
                   {Call::create_compatible_dc, false},
                   {Call::create_compatible_bitmap, false},
                   {Call::select_object, true}};
  for (const auto& c : creations) {
    const std::string what(platform::sim::call_name(c.call));
    ManualClock clock;
    auto desktop = gdi_desktop(clock, gdi_fixture(Json{{"fill", "#204060"}}));
    ASSERT_TRUE(desktop);
    desktop->faults().add({.call = c.call, .action = FaultAction::null_result()});
    auto got = capture_window_dc(*desktop, kGdiApp);
    EXPECT_EQ(got.has_value(), c.replaced) << what << ": " << (got ? "" : got.error().message());
    if (got) {
      EXPECT_EQ(gdi_png_rgb(got->png, 0, 0), 0x204060u) << what;
    }
    gdi_expect_released(*desktop, what);
  }
}

// Content the window does not paint itself comes out black: graphics
// capture, then the screen region (with the occlusion answer) replace it.
TEST(GdiWindowDc, MostlyBlackImageFallsBack) {
  const Json gpu = Json{{"fill", "#204060"}, {"render", "gpu_only"}};
  const Json never = Json{{"first_frame_after", "never"}};
  const Json tr = gdi_window("tr", 0x601, Rect{280, 40, 320, 60}, "#00FF00");
  const Json bl = gdi_window("bl", 0x602, Rect{90, 190, 110, 210}, "#00FF00");
  {
    ManualClock clock;
    auto desktop = gdi_desktop(clock, gdi_fixture(gpu, Json::object(), Json::array({tr, bl})));
    ASSERT_TRUE(desktop);
    auto got = capture_window_dc(*desktop, kGdiApp);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_FALSE(got->occluded) << "graphics capture shows the window itself";
    EXPECT_EQ(got->screen_rect, kGdiVisible);
    EXPECT_EQ(gdi_png_rgb(got->png, 197, 0), 0x204060u) << "under the top-right cover";
    gdi_expect_released(*desktop, "graphics capture");
  }
  for (const bool two_covers : {false, true}) {
    ManualClock clock;
    auto desktop = gdi_desktop(clock, gdi_fixture(gpu, never, two_covers ? Json::array({tr, bl}) : Json::array({tr})));
    ASSERT_TRUE(desktop);
    auto got = capture_window_dc(*desktop, kGdiApp);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->occluded, two_covers);
    EXPECT_EQ(got->screen_rect, kGdiVisible);
    EXPECT_EQ(gdi_png_rgb(got->png, 197, 0), 0x00FF00u) << "the screen shows the cover";
    EXPECT_EQ(gdi_png_rgb(got->png, 100, 70), 0x204060u);
    gdi_expect_released(*desktop, "screen region");
  }
  {
    ManualClock clock;
    Json off = gdi_fixture(gpu, never);
    off["windows"][0]["rect"] = {700, 50, 900, 150};
    auto desktop = gdi_desktop(clock, off);
    ASSERT_TRUE(desktop);
    auto got = capture_window_dc(*desktop, kGdiApp);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(),
              "PrintWindow returned a mostly-black bitmap and no usable WGC frame was available; screen-region "
              "fallback failed: screen-region fallback: window is partly off-screen; bring it fully on-screen first");
    gdi_expect_released(*desktop, "all fail");
  }
}

// GDI leaves the fourth byte of its pixels 0: every GDI image is made
// opaque, in the same pass as the red/blue swap. Trailing bytes of a
// partial pixel stay as they are.
TEST(GdiOpaque, SwapAndAlphaInOnePass) {
  const std::vector<std::uint8_t> bgra = {0x10, 0x20, 0x30, 0x00, 0x40, 0x50, 0x60, 0x7F, 0x70, 0x80, 0x90};
  const struct {
    const char* what;
    void (*convert)(std::span<std::uint8_t>);
    std::vector<std::uint8_t> expected;
  } rows[] = {
      {"swap, alpha kept", &swap_red_and_blue, {0x30, 0x20, 0x10, 0x00, 0x60, 0x50, 0x40, 0x7F, 0x70, 0x80, 0x90}},
      {"swap, opaque", &swap_red_and_blue_opaque, {0x30, 0x20, 0x10, 0xFF, 0x60, 0x50, 0x40, 0xFF, 0x70, 0x80, 0x90}},
      {"opaque only", &make_pixels_opaque, {0x10, 0x20, 0x30, 0xFF, 0x40, 0x50, 0x60, 0xFF, 0x70, 0x80, 0x90}},
  };
  for (const auto& row : rows) {
    std::vector<std::uint8_t> bytes = bgra;
    row.convert(bytes);
    EXPECT_EQ(bytes, row.expected) << row.what;
  }
  // Whole buffers, whatever their length, as the vectorised loop sees them.
  std::vector<std::uint8_t> long_run(4 * 1031 + 3);
  for (std::size_t i = 0; i < long_run.size(); ++i) long_run[i] = static_cast<std::uint8_t>(i * 7);
  std::vector<std::uint8_t> expected = long_run;
  swap_red_and_blue(expected);
  make_pixels_opaque(expected);
  swap_red_and_blue_opaque(long_run);
  EXPECT_EQ(long_run, expected);

  CapturedPixels pixels{{0x10, 0x20, 0x30, 0x00, 0x40, 0x50, 0x60, 0x00}, 2, 1, ScreenRect{0, 0, 2, 1}};
  auto png = encode_gdi_bgra_to_png(std::move(pixels));
  ASSERT_TRUE(png.has_value());
  auto image = image::decode_png(*png, image::DecodeChannels::rgba);
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(std::vector<std::uint8_t>(image->pixels.get(), image->pixels.get() + image->size()),
            (std::vector<std::uint8_t>{0x30, 0x20, 0x10, 0xFF, 0x60, 0x50, 0x40, 0xFF}));
}

// Every alpha byte of a decoded PNG is 255 (and the image is `width` wide).
void gdi_expect_opaque_png(const std::vector<std::uint8_t>& png, std::uint32_t width, const std::string& what) {
  auto image = image::decode_png(png, image::DecodeChannels::rgba);
  ASSERT_TRUE(image.has_value()) << what;
  EXPECT_EQ(image->width, width) << what;
  std::size_t transparent = 0;
  for (std::size_t i = 3; i < image->size(); i += 4) transparent += image->pixels[i] != 0xFF;
  EXPECT_EQ(transparent, 0u) << what << ": pixels not opaque";
}

// The bitmap GDI fills holds 0 in every fourth byte, as on the real
// system; the window DC capture (PrintWindow, BitBlt, the screen region
// after a black print) and the screen region still give opaque images.
TEST(GdiOpaque, CapturesAreOpaqueWhereTheBitmapHeldZero) {
  {
    ManualClock clock;
    auto desktop = gdi_desktop(clock, gdi_fixture(Json{{"fill", "#204060"}}));
    ASSERT_TRUE(desktop);
    auto& gdi = desktop->gdi();
    const platform::DeviceContext memory = gdi.create_compatible_dc(platform::DeviceContext{});
    const platform::Bitmap bitmap = gdi.create_compatible_bitmap(memory, 200, 150);
    const platform::Bitmap stock = gdi.select_object(memory, bitmap);
    ASSERT_TRUE(gdi.print_window(kGdiApp, memory, platform::print_window_flags::render_full_content));
    ASSERT_EQ(gdi.select_object(memory, stock), bitmap);
    std::vector<std::uint8_t> raw(200 * 150 * 4, 0xAA);
    ASSERT_EQ(gdi.get_di_bits(memory, bitmap, 0, 150, std::as_writable_bytes(std::span(raw)),
                              platform::DibRequest{200, -150}),
              150);
    EXPECT_EQ((std::vector<std::uint8_t>{raw[0], raw[1], raw[2], raw[3]}),
              (std::vector<std::uint8_t>{0x60, 0x40, 0x20, 0x00}))
        << "GDI wrote the colour and a zero fourth byte";
    EXPECT_TRUE(gdi.delete_object(bitmap));
    EXPECT_TRUE(gdi.delete_dc(memory));
  }
  for (const bool print_fails : {false, true}) {
    ManualClock clock;
    auto desktop = gdi_desktop(clock, gdi_fixture(Json{{"fill", "#204060"}}));
    ASSERT_TRUE(desktop);
    if (print_fails) desktop->faults().add({.call = Call::print_window, .action = FaultAction::fail(5)});
    auto got = capture_window_dc(*desktop, kGdiApp);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(gdi_png_rgb(got->png, 100, 70), 0x204060u);
    gdi_expect_opaque_png(got->png, 198, print_fails ? "BitBlt" : "PrintWindow");
  }
  {
    ManualClock clock;
    const Json gpu = Json{{"fill", "#204060"}, {"render", "gpu_only"}};
    auto desktop = gdi_desktop(clock, gdi_fixture(gpu, Json{{"first_frame_after", "never"}}));
    ASSERT_TRUE(desktop);
    auto got = capture_window_dc(*desktop, kGdiApp);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(gdi_png_rgb(got->png, 100, 70), 0x204060u);
    gdi_expect_opaque_png(got->png, 198, "screen region after a black print");
  }
  {
    ManualClock clock;
    auto desktop = gdi_desktop(clock, gdi_fixture(Json{{"fill", "#204060"}}));
    ASSERT_TRUE(desktop);
    auto region = capture_screen_region(*desktop, kGdiApp);
    ASSERT_TRUE(region.has_value()) << region.error().message();
    // Opaque already as handed out: window capture encodes it with the
    // plain encoder, which keeps alpha as it comes.
    auto png = encode_bgra_to_png(std::move(*region));
    ASSERT_TRUE(png.has_value());
    EXPECT_EQ(gdi_png_rgb(*png, 100, 70), 0x204060u);
    gdi_expect_opaque_png(*png, 198, "screen region");
    gdi_expect_released(*desktop, "screen region");
  }
}

}  // namespace
}  // namespace zor::driver::platform_windows::capture
