#include "driver/platform-windows/capture/window_capture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "lib/image/png_decode.h"
#include "driver/platform-windows/capture/gdi.h"
#include "driver/platform-windows/capture/wgc.h"
#include "driver/platform-windows/overlay/senders.h"
#include "platform/compositor.h"
#include "platform/sim/desktop.h"
#include "platform/sim/dxgi.h"
#include "platform/sim/graphics_capture.h"

namespace zor::driver::platform_windows::capture {
namespace {

using platform::Rect;
using platform::WindowId;
using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::FaultTarget;
using platform::sim::SimDesktop;

constexpr WindowId kWcapApp{0x500};
constexpr WindowId kWcapOverlay{0x7A0};
constexpr std::uint32_t kWcapFill = 0x204060;
constexpr std::uint32_t kWcapCoverFill = 0x00FF00;
constexpr std::uint32_t kWcapOverlayFill = 0xFF0000;
constexpr std::chrono::seconds kWcapBlockWait{20};

// The app's visible rectangle at its ordinary place [100, 50, 300, 200].
constexpr ScreenRect kWcapVisible{101, 51, 198, 148};
// Maximised on the left monitor: the window reaches 8 pixels past every
// edge of it, the frame is the monitor.
constexpr Rect kWcapMaxRect{-8, -8, 408, 308};
constexpr Rect kWcapMaxFrame{0, 0, 400, 300};
constexpr ScreenRect kWcapMaxVisible{1, 1, 398, 298};

Json wcap_rect(const Rect& r) { return Json::array({r.left, r.top, r.right, r.bottom}); }

Json wcap_window(const char* id, std::uint64_t hwnd, const Rect& r, const char* fill) {
  return Json{{"id", id},   {"hwnd", hwnd},         {"class", "Other"},
              {"pid", 100}, {"rect", wcap_rect(r)}, {"content", {{"fill", fill}}}};
}

// The agent-cursor overlay's stand-in: a window of the driver's own process
// (7400), topmost, layered and letting the mouse through, over the
// maximised window's top-left corner.
Json wcap_overlay() {
  Json overlay = wcap_window("overlay", kWcapOverlay.value, Rect{10, 10, 30, 30}, "#FF0000");
  overlay["pid"] = 7400;
  overlay["class"] = "Overlay";
  overlay["ex_style"] = Json::array({"topmost", "layered", "transparent"});
  overlay["content"]["alpha"] = 255;
  return overlay;
}

// Two monitors with a gap between them, so that a maximised window's
// borders reach no other monitor; the app at [100, 50, 300, 200] under
// `above` (topmost first).
Json wcap_fixture(const Json& above = Json::array()) {
  Json app = wcap_window("app", kWcapApp.value, Rect{100, 50, 300, 200}, "#204060");
  app["class"] = "App";
  app["content"]["marker"] = true;
  Json windows = above;
  windows.push_back(app);
  return Json{{"monitors",
               Json::array({Json{{"rect", {0, 0, 400, 300}}, {"primary", true}}, Json{{"rect", {420, 0, 820, 300}}}})},
              {"processes", Json::array({Json{{"pid", 100}, {"image", "C:\\Apps\\app.exe"}},
                                         Json{{"pid", 7400}, {"image", "C:\\zor\\zor.exe"}}})},
              {"windows", windows}};
}

Json& wcap_app(Json& fixture) { return fixture["windows"].back(); }

void wcap_maximise(Json& fixture) {
  wcap_app(fixture)["rect"] = wcap_rect(kWcapMaxRect);
  wcap_app(fixture)["frame"] = wcap_rect(kWcapMaxFrame);
}

// A XAML window: its content comes from a frame host.
void wcap_xaml(Json& fixture) { wcap_app(fixture)["class"] = "ApplicationFrameWindow"; }

std::unique_ptr<SimDesktop> wcap_desktop(ManualClock& clock, const Json& fixture) {
  auto desktop = SimDesktop::from_json(fixture, clock);
  EXPECT_TRUE(desktop.has_value()) << (desktop ? "" : desktop.error());
  return desktop ? std::move(*desktop) : nullptr;
}

// Which methods a capture ran: duplication frames, PrintWindow calls (the
// window DC), graphics-capture sessions (two per failed attempt: hardware
// and WARP) and screen DCs (the screen region).
struct WcapTrace {
  std::uint64_t frames = 0;
  std::size_t prints = 0;
  std::uint64_t wgc_sessions = 0;
  std::size_t screen_dcs = 0;
  friend bool operator==(const WcapTrace&, const WcapTrace&) = default;
};

std::string wcap_trace_text(const WcapTrace& t) {
  return "{frames " + std::to_string(t.frames) + ", prints " + std::to_string(t.prints) + ", wgc sessions " +
         std::to_string(t.wgc_sessions) + ", screen DCs " + std::to_string(t.screen_dcs) + "}";
}

// Counts the calls that tell the methods apart; added after every fault
// rule of a test, so those still decide.
class WcapCounter {
 public:
  explicit WcapCounter(SimDesktop& desktop)
      : desktop_(desktop),
        prints_(desktop.faults().add({.call = Call::print_window, .action = FaultAction::delay({})})),
        screen_dcs_(desktop.faults().add({.call = Call::get_dc, .action = FaultAction::delay({})})) {}

  WcapTrace trace() const {
    const auto& wgc = static_cast<const platform::sim::SimGraphicsCapture&>(desktop_.graphics_capture());
    return WcapTrace{desktop_.capture_side().frames_acquired(), desktop_.faults().hits(prints_),
                     wgc.counts().sessions_started.load(), desktop_.faults().hits(screen_dcs_)};
  }

 private:
  SimDesktop& desktop_;
  platform::sim::RuleId prints_;
  platform::sim::RuleId screen_dcs_;
};

// The decoded image's pixel as 0xRRGGBB; its size through `width`/`height`.
struct WcapImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
  std::uint32_t rgb(std::uint32_t x, std::uint32_t y) const {
    const std::size_t at = (std::size_t{y} * width + x) * 4;
    return std::uint32_t{rgba[at]} << 16 | std::uint32_t{rgba[at + 1]} << 8 | rgba[at + 2];
  }
  bool shows(std::uint32_t colour) const {
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) {
        if (rgb(x, y) == colour) return true;
      }
    }
    return false;
  }
};

WcapImage wcap_decode(const std::vector<std::uint8_t>& png) {
  auto image = image::decode_png(png, image::DecodeChannels::rgba);
  EXPECT_TRUE(image.has_value());
  if (!image) return {};
  return WcapImage{image->width, image->height,
                   std::vector<std::uint8_t>(image->pixels.get(), image->pixels.get() + image->size())};
}

// Publishes a window as the overlay for the scope.
struct WcapPublishedOverlay {
  explicit WcapPublishedOverlay(WindowId overlay) { overlay::published_overlay_window().store(overlay.value); }
  ~WcapPublishedOverlay() { overlay::published_overlay_window().store(0); }
  WcapPublishedOverlay(const WcapPublishedOverlay&) = delete;
  WcapPublishedOverlay& operator=(const WcapPublishedOverlay&) = delete;
};

// The combined text of a fallback chain that failed, from what each
// fallback answers on its own now.
std::string wcap_combined_text(SimDesktop& desktop) {
  auto wgc = wgc_capture_window(desktop, kWcapApp);
  auto region = capture_screen_region(desktop, kWcapApp);
  EXPECT_FALSE(wgc.has_value());
  EXPECT_FALSE(region.has_value());
  if (wgc || region) return {};
  return "Windows.Graphics.Capture fallback failed: " + wgc.error().message() +
         "; desktop-region fallback failed: " + region.error().message();
}

const std::string kWcapMinimizedText =
    "cannot capture minimized window 0x500: it has no rendered content. Call bring_to_front with this window_id to "
    "restore it first. The PrintWindow GDI path and the screen-region BitBlt fallback both return an all-black "
    "bitmap for iconic windows.";

// Every branch and fall-through of window capture, told apart by the
// methods it ran, with its image (rectangle, occlusion, a pixel) or error.
TEST(WindowCaptureImage, EveryBranchAndFallThrough) {
  const Json never = Json{{"first_frame_after", "never"}};
  const Json gpu = Json{{"fill", "#204060"}, {"marker", true}, {"render", "gpu_only"}};
  // Two corners of the app at its ordinary place covered: two of five
  // probe points.
  const Json top_right = wcap_window("tr", 0x601, Rect{280, 40, 320, 60}, "#00FF00");
  const Json bottom_left = wcap_window("bl", 0x602, Rect{90, 190, 110, 210}, "#00FF00");
  enum class Cause { none, primary };
  struct Row {
    const char* what;
    std::function<void(Json&)> shape;
    WcapTrace trace;
    // An image ...
    std::optional<ScreenRect> rect;
    bool occluded = false;
    std::uint32_t pixel_at_5_5 = kWcapFill;
    // ... or an error: the minimised text, or the combined one.
    std::string error = {};
    Cause cause = Cause::none;
  };
  // A row that ends in an error, with no image to describe.
  const auto fails = [](const char* what, std::function<void(Json&)> shape, WcapTrace trace, std::string error,
                        Cause cause = Cause::none) {
    return Row{what, std::move(shape), trace, std::nullopt, false, 0, std::move(error), cause};
  };
  const auto off_screen = [](Json& f) { wcap_app(f)["rect"] = {700, 50, 900, 150}; };
  const Row rows[] = {
      {"ordinary window: window DC", [](Json&) {}, {0, 1, 0, 0}, kWcapVisible},
      {"maximised: duplicated, the visible rectangle", wcap_maximise, {1, 0, 0, 0}, kWcapMaxVisible},
      {"maximised one pixel into the next monitor",
       [](Json& f) {
         wcap_maximise(f);
         wcap_app(f)["rect"] = {-8, -8, 421, 308};
       },
       {0, 1, 0, 0},
       kWcapMaxVisible},
      {"maximised, covered at the first walk",
       [](Json& f) {
         wcap_maximise(f);
         f["windows"].insert(f["windows"].begin(), wcap_window("cover", 0x600, Rect{380, 280, 500, 400}, "#00FF00"));
       },
       {0, 1, 0, 0},
       kWcapMaxVisible},
      {"maximised under a window that only touches its edge",
       [](Json& f) {
         wcap_maximise(f);
         f["windows"].insert(f["windows"].begin(), wcap_window("cover", 0x600, Rect{399, 0, 420, 300}, "#00FF00"));
       },
       {1, 0, 0, 0},
       kWcapMaxVisible},
      {"maximised with a window region",
       [](Json& f) {
         wcap_maximise(f);
         wcap_app(f)["region"] = {0, 0, 100, 100};
       },
       {0, 1, 0, 0},
       kWcapMaxVisible},
      {"layered, maximised: straight to graphics capture",
       [](Json& f) {
         wcap_maximise(f);
         wcap_app(f)["ex_style"] = {"layered"};
       },
       {0, 0, 1, 0},
       kWcapMaxVisible},
      fails("layered, minimised: the combined error alone",
            [](Json& f) {
              wcap_app(f)["ex_style"] = {"layered"};
              wcap_app(f)["minimized"] = true;
            },
            {0, 0, 0, 0}, "combined"),
      fails("minimised", [](Json& f) { wcap_app(f)["minimized"] = true; }, {0, 0, 0, 0}, kWcapMinimizedText),
      fails("minimised XAML window",
            [](Json& f) {
              wcap_xaml(f);
              wcap_app(f)["minimized"] = true;
            },
            {0, 0, 0, 0}, kWcapMinimizedText),
      fails("minimised and maximised",
            [](Json& f) {
              wcap_maximise(f);
              wcap_app(f)["minimized"] = true;
            },
            {0, 0, 0, 0}, kWcapMinimizedText),
      {"XAML: graphics capture", wcap_xaml, {0, 0, 1, 0}, kWcapVisible},
      {"XAML without a frame, two corners covered: the screen, occluded",
       [&](Json& f) {
         wcap_xaml(f);
         wcap_app(f)["wgc"] = never;
         f["windows"].insert(f["windows"].begin(), {top_right, bottom_left});
       },
       {0, 0, 2, 1},
       kWcapVisible,
       true},
      {"XAML without a frame, one corner covered: the screen, not occluded",
       [&](Json& f) {
         wcap_xaml(f);
         wcap_app(f)["wgc"] = never;
         f["windows"].insert(f["windows"].begin(), top_right);
       },
       {0, 0, 2, 1},
       kWcapVisible,
       false},
      {"XAML without a frame, partly off-screen: on to the window DC",
       [&](Json& f) {
         wcap_xaml(f);
         wcap_app(f)["wgc"] = never;
         off_screen(f);
       },
       {0, 1, 2, 0},
       ScreenRect{701, 51, 198, 98}},
      {"mostly black window DC: graphics capture",
       [&](Json& f) { wcap_app(f)["content"] = gpu; },
       {0, 1, 1, 0},
       kWcapVisible},
      {"mostly black window DC without a frame: the screen, occluded",
       [&](Json& f) {
         wcap_app(f)["content"] = gpu;
         wcap_app(f)["wgc"] = never;
         f["windows"].insert(f["windows"].begin(), {top_right, bottom_left});
       },
       {0, 1, 2, 1},
       kWcapVisible,
       true},
      fails("every method fails: the combined error, the primary as its cause",
            [&](Json& f) {
              wcap_app(f)["content"] = gpu;
              wcap_app(f)["wgc"] = never;
              off_screen(f);
            },
            {0, 1, 4, 0}, "combined", Cause::primary),
      fails("layered, both fallbacks fail: the combined error alone",
            [&](Json& f) {
              wcap_app(f)["ex_style"] = {"layered"};
              wcap_app(f)["wgc"] = never;
              off_screen(f);
            },
            {0, 0, 2, 0}, "combined"),
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ManualClock clock;
    Json fixture = wcap_fixture();
    row.shape(fixture);
    auto desktop = wcap_desktop(clock, fixture);
    ASSERT_TRUE(desktop);
    WcapCounter counter(*desktop);
    auto got = capture_window_image(*desktop, kWcapApp);
    const WcapTrace trace = counter.trace();
    EXPECT_EQ(trace, row.trace) << wcap_trace_text(trace);
    if (row.rect) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(got->screen_rect, row.rect);
      EXPECT_EQ(got->occluded, row.occluded);
      const WcapImage image = wcap_decode(got->png);
      EXPECT_EQ(image.width, static_cast<std::uint32_t>(row.rect->width));
      EXPECT_EQ(image.height, static_cast<std::uint32_t>(row.rect->height));
      if (image.width > 5) {
        EXPECT_EQ(image.rgb(5, 5), row.pixel_at_5_5);
      }
    } else {
      ASSERT_FALSE(got.has_value());
      if (row.error == "combined") {
        std::optional<CaptureError> primary;
        if (row.cause == Cause::primary) {
          auto dc = capture_window_dc(*desktop, kWcapApp);
          ASSERT_FALSE(dc.has_value());
          primary = dc.error();
        }
        EXPECT_EQ(got.error().message(), wcap_combined_text(*desktop));
        if (primary) {
          ASSERT_NE(got.error().inner(), nullptr);
          EXPECT_EQ(got.error().inner()->message(), primary->message());
        } else {
          EXPECT_EQ(got.error().inner(), nullptr);
        }
      } else {
        EXPECT_EQ(got.error().message(), row.error);
        EXPECT_EQ(got.error().inner(), nullptr);
      }
    }
    EXPECT_EQ(desktop->capture_side().live_objects(), 0);
    EXPECT_EQ(desktop->gdi_counts(), platform::sim::GdiCounts{});
  }
}

// The duplication shows the screen as composed, cropped to the visible
// rectangle: the marker frame lies one pixel outside it, a window above
// that only touches the edge is not in it.
TEST(WindowCaptureImage, DuplicationCropsTheComposedMonitor) {
  ManualClock clock;
  Json fixture = wcap_fixture();
  wcap_maximise(fixture);
  auto desktop = wcap_desktop(clock, fixture);
  ASSERT_TRUE(desktop);
  auto got = capture_window_image(*desktop, kWcapApp);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  ASSERT_EQ(got->screen_rect, kWcapMaxVisible);
  const WcapImage image = wcap_decode(got->png);
  const auto screen = desktop->screen_pixels(Rect{1, 1, 399, 299});
  ASSERT_EQ(screen.size(), std::size_t{398} * 298);
  ASSERT_EQ(image.rgba.size(), screen.size() * 4);
  for (std::size_t i = 0; i < screen.size(); ++i) {
    ASSERT_EQ(image.rgb(static_cast<std::uint32_t>(i % 398), static_cast<std::uint32_t>(i / 398)),
              screen[i] & 0xFFFFFFu)
        << "pixel " << i;
  }
  EXPECT_FALSE(image.shows(~kWcapFill & 0xFFFFFFu)) << "the marker frame is outside the visible rectangle";
}

// A duplicated output that does not hold together, or a rectangle not
// inside it, gives no crop; a good one gives the rectangle's rows.
TEST(WindowCaptureCrop, ValidatesTheOutputAndTheRectangle) {
  // A 6 × 4 output at (10, 20) whose pixel (x, y) has B = x, G = y.
  DuplicatedOutput good;
  good.output_rect = Rect{10, 20, 16, 24};
  good.width = 6;
  good.height = 4;
  for (std::uint8_t y = 0; y < 4; ++y) {
    for (std::uint8_t x = 0; x < 6; ++x) good.pixels.insert(good.pixels.end(), {x, y, 0x77, 0xFF});
  }
  auto cropped = crop_duplicated_output(good, ScreenRect{12, 21, 3, 2});
  ASSERT_TRUE(cropped.has_value());
  EXPECT_EQ(cropped->width, 3u);
  EXPECT_EQ(cropped->height, 2u);
  EXPECT_EQ(cropped->screen_rect, (ScreenRect{12, 21, 3, 2}));
  const std::vector<std::uint8_t> rows = {2, 1, 0x77, 0xFF, 3, 1, 0x77, 0xFF, 4, 1, 0x77, 0xFF,
                                          2, 2, 0x77, 0xFF, 3, 2, 0x77, 0xFF, 4, 2, 0x77, 0xFF};
  EXPECT_EQ(cropped->pixels, rows);
  EXPECT_TRUE(crop_duplicated_output(good, ScreenRect{10, 20, 6, 4}).has_value()) << "the whole output";

  struct Row {
    const char* what;
    std::function<void(DuplicatedOutput&)> spoil;
    ScreenRect rect;
  };
  const Row rows_refused[] = {
      {"rectangle wider than its pixels", [](DuplicatedOutput& o) { o.output_rect.right = 17; }, {12, 21, 3, 2}},
      {"rectangle shorter than its pixels", [](DuplicatedOutput& o) { o.output_rect.bottom = 23; }, {12, 21, 3, 2}},
      {"a byte short", [](DuplicatedOutput& o) { o.pixels.pop_back(); }, {12, 21, 3, 2}},
      {"a pixel too many", [](DuplicatedOutput& o) { o.pixels.insert(o.pixels.end(), 4, 0); }, {12, 21, 3, 2}},
      {"a size whose byte count wraps",
       [](DuplicatedOutput& o) {
         o.width = 0x80000000u;
         o.height = 0x80000000u;
         o.output_rect = Rect{-0x40000000, -0x40000000, 0x40000000, 0x40000000};
       },
       {0, 0, 1, 1}},
      {"left of the output", [](DuplicatedOutput&) {}, {9, 21, 3, 2}},
      {"above the output", [](DuplicatedOutput&) {}, {12, 19, 3, 2}},
      {"past its right edge", [](DuplicatedOutput&) {}, {14, 21, 3, 2}},
      {"past its bottom edge", [](DuplicatedOutput&) {}, {12, 23, 3, 2}},
      {"empty", [](DuplicatedOutput&) {}, {12, 21, 0, 2}},
  };
  for (const Row& row : rows_refused) {
    DuplicatedOutput spoilt = good;
    row.spoil(spoilt);
    EXPECT_FALSE(crop_duplicated_output(spoilt, row.rect).has_value()) << row.what;
  }
}

// The in-place conversion swaps bytes 0 and 2 of whole pixels only, and
// both encodings give the same file.
TEST(WindowCaptureCrop, RedAndBlueSwapInPlace) {
  std::vector<std::uint8_t> bytes = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  swap_red_and_blue(bytes);
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{3, 2, 1, 4, 7, 6, 5, 8, 9, 10, 11}));
  CapturedPixels pixels{{0x10, 0x20, 0x30, 0xFF, 0x40, 0x50, 0x60, 0x80}, 2, 1, ScreenRect{0, 0, 2, 1}};
  auto kept = encode_bgra_to_png(std::as_const(pixels));
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(pixels.pixels[0], 0x10) << "the caller's buffer is left alone";
  auto handed = encode_bgra_to_png(std::move(pixels));
  ASSERT_TRUE(handed.has_value());
  EXPECT_EQ(*kept, *handed);
  const WcapImage image = wcap_decode(*handed);
  EXPECT_EQ(image.rgba, (std::vector<std::uint8_t>{0x30, 0x20, 0x10, 0xFF, 0x60, 0x50, 0x40, 0x80}));
}

// The overlay is excluded only while the capture lock is held, and its
// affinity is restored before the lock goes, whatever the duplication did.
TEST(WindowCaptureOverlay, ExcludedUnderTheLockAndRestoredBeforeItsRelease) {
  {
    SCOPED_TRACE("no overlay: no affinity change, no flush");
    ManualClock clock;
    Json fixture = wcap_fixture();
    wcap_maximise(fixture);
    auto desktop = wcap_desktop(clock, fixture);
    ASSERT_TRUE(desktop);
    const auto affinity =
        desktop->faults().add({.call = Call::set_window_display_affinity, .action = FaultAction::delay({})});
    auto got = capture_window_image(*desktop, kWcapApp);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(desktop->capture_side().frames_acquired(), 1u);
    EXPECT_EQ(desktop->faults().hits(affinity), 0u);
    EXPECT_EQ(desktop->capture_side().dwm_flushes(), 0u);
  }
  {
    SCOPED_TRACE("the overlay is above the window and its exclusion succeeds");
    ManualClock clock;
    Json fixture = wcap_fixture(Json::array({wcap_overlay()}));
    wcap_maximise(fixture);
    auto desktop = wcap_desktop(clock, fixture);
    ASSERT_TRUE(desktop);
    WcapPublishedOverlay published(kWcapOverlay);
    const auto frame = desktop->faults().add({.call = Call::acquire_next_frame, .action = FaultAction::block()});
    std::optional<CaptureResult<CapturedWindowImage>> got;
    std::thread capture([&] { got = capture_window_image(*desktop, kWcapApp); });
    ASSERT_TRUE(desktop->faults().wait_until_blocked(frame, 1, kWcapBlockWait));
    EXPECT_EQ(desktop->capture_side().display_affinity(kWcapOverlay), platform::display_affinity::exclude_from_capture);
    EXPECT_FALSE(capture_lock().try_lock()) << "the exclusion happens under the lock";
    desktop->faults().release(frame);
    capture.join();
    ASSERT_TRUE(got && got->has_value()) << (got ? (*got).error().message() : "");
    EXPECT_EQ(desktop->capture_side().display_affinity(kWcapOverlay), platform::display_affinity::none);
    EXPECT_EQ(desktop->capture_side().dwm_flushes(), 2u);
    EXPECT_EQ(desktop->capture_side().frames_acquired(), 1u);
    const WcapImage image = wcap_decode((*got)->png);
    EXPECT_FALSE(image.shows(kWcapOverlayFill)) << "the overlay is not in a duplicated image";
    EXPECT_EQ(image.rgb(15, 15), kWcapFill) << "the window shows where the overlay is";
    ASSERT_TRUE(capture_lock().try_lock());
    capture_lock().unlock();
  }
  for (const bool duplication_fails : {false, true}) {
    SCOPED_TRACE(duplication_fails ? "the restore under the lock after a failed duplication"
                                   : "the restore under the lock after a duplication");
    ManualClock clock;
    Json fixture = wcap_fixture(Json::array({wcap_overlay()}));
    wcap_maximise(fixture);
    auto desktop = wcap_desktop(clock, fixture);
    ASSERT_TRUE(desktop);
    WcapPublishedOverlay published(kWcapOverlay);
    if (duplication_fails) {
      desktop->faults().add({.call = Call::acquire_next_frame,
                             .action = FaultAction::fail_hresult(static_cast<std::int32_t>(0x887A0026u))});
    }
    const auto restore = desktop->faults().add({.call = Call::set_window_display_affinity,
                                                .target = FaultTarget::window(kWcapOverlay),
                                                .nth = 2,
                                                .action = FaultAction::block()});
    std::optional<CaptureResult<CapturedWindowImage>> got;
    std::thread capture([&] { got = capture_window_image(*desktop, kWcapApp); });
    ASSERT_TRUE(desktop->faults().wait_until_blocked(restore, 1, kWcapBlockWait));
    EXPECT_FALSE(capture_lock().try_lock()) << "the lock is still held during the restore";
    desktop->faults().release(restore);
    capture.join();
    ASSERT_TRUE(got && got->has_value()) << (got ? (*got).error().message() : "");
    EXPECT_EQ(desktop->capture_side().display_affinity(kWcapOverlay), platform::display_affinity::none);
    EXPECT_EQ(desktop->faults().hits(restore), 1u);
    ASSERT_TRUE(capture_lock().try_lock());
    capture_lock().unlock();
    EXPECT_EQ(desktop->capture_side().live_objects(), 0);
  }
  {
    SCOPED_TRACE("the exclusion is refused: the overlay covers the window, which falls through");
    ManualClock clock;
    Json fixture = wcap_fixture(Json::array({wcap_overlay()}));
    fixture["compositor"] = Json{{"exclude_from_capture", false}};
    wcap_maximise(fixture);
    auto desktop = wcap_desktop(clock, fixture);
    ASSERT_TRUE(desktop);
    WcapPublishedOverlay published(kWcapOverlay);
    WcapCounter counter(*desktop);
    auto got = capture_window_image(*desktop, kWcapApp);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(counter.trace(), (WcapTrace{0, 1, 0, 0})) << wcap_trace_text(counter.trace());
    EXPECT_EQ(desktop->capture_side().dwm_flushes(), 0u);
    EXPECT_EQ(desktop->capture_side().display_affinity(kWcapOverlay), platform::display_affinity::none);
  }
}

// A window that moves (or goes) while its monitor is copied: the copy is
// dropped ("during the capture") and capture goes on with the window DC.
TEST(WindowCaptureImage, AWindowMovedDuringTheDuplicationFallsThrough) {
  const Rect moved{40, 30, 240, 180};
  for (const bool whole : {false, true}) {
    SCOPED_TRACE(whole ? "capture_window_image" : "capture_unobstructed_monitor");
    ManualClock clock;
    Json fixture = wcap_fixture();
    wcap_maximise(fixture);
    wcap_app(fixture).erase("frame");
    wcap_app(fixture)["rect"] = wcap_rect(kWcapMaxFrame);
    auto desktop = wcap_desktop(clock, fixture);
    ASSERT_TRUE(desktop);
    WcapCounter counter(*desktop);
    const auto frame = desktop->faults().add({.call = Call::acquire_next_frame, .action = FaultAction::block()});
    std::optional<CaptureResult<CapturedWindowImage>> image;
    std::optional<CaptureResult<DuplicatedOutput>> output;
    std::thread capture([&] {
      if (whole) {
        image = capture_window_image(*desktop, kWcapApp);
      } else {
        output = capture_unobstructed_monitor(*desktop, kWcapApp, kWcapMaxVisible, kWcapMaxFrame, std::nullopt);
      }
    });
    ASSERT_TRUE(desktop->faults().wait_until_blocked(frame, 1, kWcapBlockWait));
    ASSERT_TRUE(desktop->set_rect(kWcapApp, moved));
    desktop->faults().release(frame);
    capture.join();
    if (whole) {
      ASSERT_TRUE(image && image->has_value()) << (image ? (*image).error().message() : "");
      EXPECT_EQ((*image)->screen_rect, (ScreenRect{41, 31, 198, 148}));
      EXPECT_EQ(counter.trace(), (WcapTrace{1, 1, 0, 0})) << wcap_trace_text(counter.trace());
    } else {
      ASSERT_TRUE(output && !output->has_value());
      EXPECT_EQ(output->error().message(), "the window was hidden, moved or covered during the capture");
    }
    EXPECT_EQ(desktop->capture_side().frames_held(), 0);
    EXPECT_EQ(desktop->capture_side().live_objects(), 0);
  }
  ManualClock clock;
  Json fixture = wcap_fixture(Json::array({wcap_window("cover", 0x600, Rect{0, 0, 50, 50}, "#00FF00")}));
  wcap_app(fixture)["rect"] = wcap_rect(kWcapMaxFrame);
  auto desktop = wcap_desktop(clock, fixture);
  ASSERT_TRUE(desktop);
  auto covered = capture_unobstructed_monitor(*desktop, kWcapApp, kWcapMaxVisible, kWcapMaxFrame, std::nullopt);
  ASSERT_FALSE(covered.has_value());
  EXPECT_EQ(covered.error().message(), "the window is hidden, moved or covered");
  EXPECT_EQ(desktop->capture_side().frames_acquired(), 0u) << "nothing is copied";
}

// An encoding failure ends the primary path; the minimised pass-through
// applies to its text; in the fallback chain it is the result.
TEST(WindowCaptureImage, EncodingFailures) {
  struct Row {
    const char* what;
    std::function<void(Json&)> shape;
    int failing_encodes;  // the first n encodes fail; -1: every one
    std::string failure;
    WcapTrace trace;
    std::string error;  // empty: the capture succeeds
  };
  const std::string plain = "PNG encoding: out of memory";
  const std::string minimised = "PNG encoding of a minimized window failed";
  const Row rows[] = {
      {"duplication crop: primary ends, the fallback succeeds", wcap_maximise, 1, plain, {1, 0, 1, 0}, ""},
      {"XAML frame: primary ends, the fallback succeeds", wcap_xaml, 1, plain, {0, 0, 2, 0}, ""},
      {"a primary failure naming a minimized window is returned", wcap_maximise, 1, minimised, {1, 0, 0, 0}, minimised},
      {"every encode fails: the fallback's failure is the result", wcap_maximise, -1, plain, {1, 0, 1, 0}, plain},
      {"layered: the fallback's failure is the result",
       [](Json& f) { wcap_app(f)["ex_style"] = {"layered"}; },
       -1,
       minimised,
       {0, 0, 1, 0},
       minimised},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ManualClock clock;
    Json fixture = wcap_fixture();
    row.shape(fixture);
    auto desktop = wcap_desktop(clock, fixture);
    ASSERT_TRUE(desktop);
    WcapCounter counter(*desktop);
    int encodes = 0;
    const auto encode = [&](CapturedPixels&& pixels) -> CaptureResult<std::vector<std::uint8_t>> {
      ++encodes;
      if (row.failing_encodes < 0 || encodes <= row.failing_encodes) return std::unexpected(CaptureError(row.failure));
      return encode_bgra_to_png(std::move(pixels));
    };
    auto got = capture_window_image(*desktop, kWcapApp, encode);
    EXPECT_EQ(counter.trace(), row.trace) << wcap_trace_text(counter.trace());
    if (row.error.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_FALSE(got->occluded);
      EXPECT_EQ(wcap_decode(got->png).rgb(5, 5), kWcapFill);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), row.error);
    }
  }
}

// Each test of the unobstructed check, alone: the first that fails
// answers false.
TEST(WindowRegionUnobstructed, EachTestAlone) {
  const ScreenRect expected = kWcapVisible;
  struct Row {
    const char* what;
    std::function<void(Json&)> shape;
    std::function<void(SimDesktop&)> change;
    bool unobstructed;
  };
  const auto above = [](Json cover) { return [cover](Json& f) { f["windows"].insert(f["windows"].begin(), cover); }; };
  const auto none = [](SimDesktop&) {};
  Json hidden_cover = wcap_window("cover", 0x600, Rect{120, 60, 140, 80}, "#00FF00");
  hidden_cover["visible"] = false;
  Json minimised_cover = wcap_window("cover", 0x600, Rect{120, 60, 140, 80}, "#00FF00");
  minimised_cover["minimized"] = true;
  Json cloaked_cover = wcap_window("cover", 0x600, Rect{120, 60, 140, 80}, "#00FF00");
  cloaked_cover["cloaked"] = 2;
  const Row rows[] = {
      {"alone on the screen", [](Json&) {}, none, true},
      {"hidden", [](Json& f) { wcap_app(f)["visible"] = false; }, none, false},
      {"minimised", [](Json& f) { wcap_app(f)["minimized"] = true; }, none, false},
      {"cloaked", [](Json& f) { wcap_app(f)["cloaked"] = 1; }, none, false},
      {"the cloak query fails", [](Json&) {},
       [](SimDesktop& d) {
         d.faults().add({.call = Call::cloaked,
                         .target = FaultTarget::window(kWcapApp),
                         .action = FaultAction::fail_hresult(static_cast<std::int32_t>(0x80004005u))});
       },
       false},
      {"layered", [](Json& f) { wcap_app(f)["ex_style"] = {"layered"}; }, none, false},
      {"no redirection bitmap", [](Json&) {},
       [](SimDesktop& d) {
         ASSERT_TRUE(d.windows().set_window_long(kWcapApp, platform::WindowLong::ex_style, 0x00200000).has_value());
       },
       false},
      {"another extended style",
       [](Json& f) {
         wcap_app(f)["ex_style"] = {"tool_window", "app_window"};
       },
       none, true},
      {"a window region",
       [](Json& f) {
         wcap_app(f)["region"] = {0, 0, 50, 50};
       },
       none, false},
      {"another visible rectangle",
       [](Json& f) {
         wcap_app(f)["rect"] = {100, 50, 301, 200};
       },
       none, false},
      {"its frame bounds fail: the window rectangle is not the expected one",
       [](Json& f) { wcap_app(f)["frame_error"] = static_cast<std::int32_t>(0x80004005u); }, none, false},
      {"a window above overlaps it", above(wcap_window("cover", 0x600, Rect{120, 60, 140, 80}, "#00FF00")), none,
       false},
      {"a window above ends at its left edge", above(wcap_window("cover", 0x600, Rect{0, 0, 101, 300}, "#00FF00")),
       none, true},
      {"a window above starts at its right edge (x + width)",
       above(wcap_window("cover", 0x600, Rect{299, 0, 400, 300}, "#00FF00")), none, true},
      {"a window above overlaps its last column", above(wcap_window("cover", 0x600, Rect{298, 0, 400, 300}, "#00FF00")),
       none, false},
      {"a window above starts at its bottom edge",
       above(wcap_window("cover", 0x600, Rect{0, 199, 400, 300}, "#00FF00")), none, true},
      {"a hidden window above", above(hidden_cover), none, true},
      {"a minimised window above", above(minimised_cover), none, true},
      {"a cloaked window above", above(cloaked_cover), none, true},
      {"a window above whose cloak query fails", above(wcap_window("cover", 0x600, Rect{120, 60, 140, 80}, "#00FF00")),
       [](SimDesktop& d) {
         d.faults().add({.call = Call::cloaked,
                         .target = FaultTarget::window(WindowId{0x600}),
                         .action = FaultAction::fail_hresult(static_cast<std::int32_t>(0x80004005u))});
       },
       true},
      {"a window above whose rectangle cannot be read",
       above(wcap_window("cover", 0x600, Rect{500, 0, 600, 50}, "#00FF00")),
       [](SimDesktop& d) {
         d.faults().add({.call = Call::window_rect,
                         .target = FaultTarget::window(WindowId{0x600}),
                         .action = FaultAction::fail(5)});
       },
       false},
      {"a window below overlaps it",
       [](Json& f) {
         f["windows"].push_back(wcap_window("below", 0x601, Rect{0, 0, 400, 300}, "#00FF00"));
       },
       none, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ManualClock clock;
    Json fixture = wcap_fixture();
    row.shape(fixture);
    auto desktop = wcap_desktop(clock, fixture);
    ASSERT_TRUE(desktop);
    row.change(*desktop);
    EXPECT_EQ(window_region_unobstructed(*desktop, kWcapApp, expected, std::nullopt), row.unobstructed);
  }

  ManualClock clock;
  Json fixture = wcap_fixture(Json::array({wcap_overlay()}));
  fixture["windows"][0]["rect"] = {120, 60, 140, 80};
  fixture["windows"].back()["children"] =
      Json::array({Json{{"id", "child"}, {"hwnd", 0x510}, {"class", "Child"}, {"rect", {110, 60, 200, 100}}}});
  auto desktop = wcap_desktop(clock, fixture);
  ASSERT_TRUE(desktop);
  EXPECT_FALSE(window_region_unobstructed(*desktop, kWcapApp, expected, std::nullopt)) << "the overlay covers it";
  EXPECT_TRUE(window_region_unobstructed(*desktop, kWcapApp, expected, kWcapOverlay)) << "the overlay ignored";
  EXPECT_FALSE(window_region_unobstructed(*desktop, WindowId{0x510}, ScreenRect{110, 60, 90, 40}, kWcapOverlay))
      << "a child window is not its own root";
  EXPECT_FALSE(window_region_unobstructed(*desktop, WindowId{0x9999}, expected, std::nullopt)) << "no window";
}

// Two maximised windows captured at once take turns on the capture lock;
// an ordinary window's capture meanwhile needs no lock and does not wait.
TEST(WindowCaptureConcurrency, DuplicationsSerialiseOrdinaryCapturesDoNot) {
  constexpr WindowId kRight{0x520};
  constexpr WindowId kOrdinary{0x530};
  ManualClock clock;
  Json fixture = wcap_fixture();
  wcap_maximise(fixture);
  Json right = wcap_window("right", kRight.value, Rect{412, -8, 828, 308}, "#445566");
  right["frame"] = {420, 0, 820, 300};
  fixture["windows"].insert(fixture["windows"].begin(), right);
  // At the bottom of the z-order, under the left maximised window: its
  // window DC shows it all the same.
  fixture["windows"].push_back(wcap_window("ordinary", kOrdinary.value, Rect{150, 100, 250, 150}, "#665544"));
  auto desktop = wcap_desktop(clock, fixture);
  ASSERT_TRUE(desktop);

  const auto first_frame =
      desktop->faults().add({.call = Call::acquire_next_frame, .nth = 1, .action = FaultAction::block()});
  // The first call the right window's capture makes under the lock.
  const auto right_walk = desktop->faults().add(
      {.call = Call::ancestor, .target = FaultTarget::window(kRight), .action = FaultAction::delay({})});
  std::optional<CaptureResult<CapturedWindowImage>> left_got;
  std::optional<CaptureResult<CapturedWindowImage>> right_got;
  std::optional<CaptureResult<CapturedWindowImage>> ordinary_got;
  std::thread left([&] { left_got = capture_window_image(*desktop, kWcapApp); });
  ASSERT_TRUE(desktop->faults().wait_until_blocked(first_frame, 1, kWcapBlockWait));
  std::thread right_thread([&] { right_got = capture_window_image(*desktop, kRight); });
  std::thread ordinary([&] { ordinary_got = capture_window_image(*desktop, kOrdinary); });
  ordinary.join();
  ASSERT_TRUE(ordinary_got && ordinary_got->has_value()) << (ordinary_got ? (*ordinary_got).error().message() : "");
  EXPECT_EQ((*ordinary_got)->screen_rect, (ScreenRect{151, 101, 98, 48}));
  EXPECT_EQ(wcap_decode((*ordinary_got)->png).rgb(5, 5), 0x665544u);
  EXPECT_EQ(desktop->faults().hits(right_walk), 0u) << "the second duplication waits for the lock";
  EXPECT_EQ(desktop->capture_side().frames_acquired(), 0u);

  desktop->faults().release(first_frame);
  left.join();
  right_thread.join();
  ASSERT_TRUE(left_got && left_got->has_value()) << (left_got ? (*left_got).error().message() : "");
  ASSERT_TRUE(right_got && right_got->has_value()) << (right_got ? (*right_got).error().message() : "");
  EXPECT_EQ((*left_got)->screen_rect, kWcapMaxVisible);
  EXPECT_EQ((*right_got)->screen_rect, (ScreenRect{421, 1, 398, 298}));
  EXPECT_EQ(wcap_decode((*right_got)->png).rgb(5, 5), 0x445566u);
  EXPECT_EQ(desktop->capture_side().frames_acquired(), 2u) << "both were duplicated";
  EXPECT_EQ(desktop->capture_side().live_objects(), 0);
}

}  // namespace
}  // namespace zor::driver::platform_windows::capture
