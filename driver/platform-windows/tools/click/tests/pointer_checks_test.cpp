#include "driver/platform-windows/tools/click/pointer_checks.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "driver/core/recording/click_source_slot.h"
#include "driver/core/session/registry.h"
#include "driver/platform-windows/capture/gdi.h"
#include "driver/platform-windows/tools/click/click_facilities.h"
#include "platform/sim/desktop.h"

namespace zor::driver::platform_windows::tools::click {
namespace {

using platform::Point;
using platform::WindowId;
using platform::sim::SimDesktop;

constexpr WindowId kPointerApp{0x500};
constexpr WindowId kPointerMini{0x700};
constexpr WindowId kPointerParked{0x800};
constexpr WindowId kPointerHidden{0x900};

constexpr const char* kPointerDesktop = R"({
  "monitors": [{"rect": [0, 0, 1000, 800], "primary": true}],
  "processes": [{"pid": 100, "image": "C:\\Apps\\app.exe"}],
  "windows": [
    {"id": "app", "hwnd": 1280, "class": "App", "pid": 100, "rect": [100, 50, 300, 200],
     "content": {"fill": "#204060"}},
    {"id": "mini", "hwnd": 1792, "class": "App", "pid": 100, "rect": [100, 300, 300, 400], "minimized": true},
    {"id": "parked", "hwnd": 2048, "class": "App", "pid": 100, "rect": [-32000, -32000, -31840, -31972]},
    {"id": "hidden", "hwnd": 2304, "class": "App", "pid": 100, "rect": [10, 10, 50, 50], "visible": false}
  ]
})";

// Canned answers for the element's own reports and the captures; counts the
// scrolls and captures asked for.
class PointerFacilities final : public ClickFacilities {
 public:
  using ClickFacilities::ClickFacilities;

  std::optional<bool> element_is_offscreen(const platform::ElementRef&) override { return offscreen; }
  std::optional<Point> element_visible_point(WindowId, const platform::ElementRef&) override {
    ++scrolls;
    return scrolled;
  }
  capture::CaptureResult<capture::CapturedWindowImage> capture_window(WindowId window) override {
    ++captures;
    if (canned) return *canned;
    return ClickFacilities::capture_window(window);
  }

  std::optional<bool> offscreen;
  std::optional<Point> scrolled;
  std::optional<capture::CaptureResult<capture::CapturedWindowImage>> canned;
  int scrolls = 0;
  int captures = 0;
};

std::unique_ptr<SimDesktop> pointer_desktop(ManualClock& clock) {
  auto loaded = SimDesktop::from_text(kPointerDesktop, clock);
  EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error());
  return loaded ? std::move(*loaded) : nullptr;
}

enum class Kind { uia, msaa, uncached };

ResolvedElement pointer_element(Kind kind, bool read_while_minimized = false) {
  core::snapshot::SnapshotRow row;
  if (kind == Kind::uia) row = core::snapshot::SnapshotRow({platform::ElementRef{}, std::nullopt});
  if (kind == Kind::msaa) row = core::snapshot::SnapshotRow({platform::AccessibleRef{}, std::nullopt});
  ResolvedElement element = resolved_element_from_row("s00000001:7", 7, row);
  element.read_while_minimized = read_while_minimized;
  return element;
}

std::string pointer_text(const contract::ToolResult& result) {
  return result.content.empty() ? std::string() : std::get<contract::TextContent>(result.content[0]).text;
}

std::string message_b(Point p) {
  return "Element [7] resolves to (" + std::to_string(p.x) + "," + std::to_string(p.y) +
         ") but is not visibly actionable — tried UIA ScrollIntoView but it is still off-screen, so clicking would "
         "land on whatever covers that point. Make the window taller or scroll the region into view, then retry.";
}

TEST(PointerChecks, AMinimisedWindowIsRefusedFirstWhateverThePoint) {
  ManualClock clock;
  auto desktop = pointer_desktop(clock);
  ASSERT_TRUE(desktop);
  PointerFacilities facilities(*desktop);
  const std::string message =
      "Element [7] resolves to (-31990,-31990), which is the Win32 iconic sentinel rather than a location on any "
      "display — window 0x700 is minimized, so clicking would be posted off-screen and silently do nothing. Call "
      "bring_to_front with this window_id to restore it, then re-snapshot with get_window_state before retrying.";
  for (const Point point : {Point{-31990, -31990}, Point{150, 350}, Point{5000, 5000}}) {
    for (const Kind kind : {Kind::uia, Kind::msaa, Kind::uncached}) {
      facilities.offscreen = true;
      auto got = check_element_visible(facilities, pointer_element(kind), kPointerMini, 7, point, "clicking");
      ASSERT_FALSE(got.has_value());
      ASSERT_TRUE(got.error().structured_content);
      EXPECT_EQ((*got.error().structured_content)["code"], "window_minimized");
    }
  }
  EXPECT_EQ(facilities.scrolls, 0);
  auto refused = refuse_if_window_minimized(*desktop, kPointerMini, 7, Point{-31990, -31990}, "clicking");
  ASSERT_TRUE(refused);
  EXPECT_TRUE(refused->is_error.value_or(false));
  EXPECT_EQ(pointer_text(*refused), "refused (window_minimized): " + message);
  EXPECT_EQ(refused->structured_content->dump(),
            Json({{"status", "refused"},
                  {"code", "window_minimized"},
                  {"effect", "refused"},
                  {"refusal", {{"code", "window_minimized"}, {"message", message}}}})
                .dump());
  EXPECT_FALSE(refuse_if_window_minimized(*desktop, WindowId{}, 7, Point{1, 1}, "clicking"));
  EXPECT_FALSE(refuse_if_window_minimized(*desktop, kPointerApp, 7, Point{1, 1}, "clicking"));
}

TEST(PointerChecks, VisibilityAndScrollIntoView) {
  enum class Want { point, a, b };
  struct Row {
    const char* name;
    WindowId window;
    Kind kind;
    bool read_while_minimized;
    std::optional<bool> offscreen;
    std::optional<Point> scrolled;
    Point point;
    Want want;
    Point expected;  // for Want::point
    int scrolls;
  };
  const Point inside{150, 100};
  const Point outside{350, 100};
  const Row rows[] = {
      {"parked window, point inside: off the desktop", kPointerParked, Kind::uia, false, false, std::nullopt,
       Point{-31990, -31990}, Want::a, {}, 0},
      {"parked window, point outside: scrolled", kPointerParked, Kind::uia, false, false, Point{-31950, -31990},
       Point{150, 100}, Want::point, Point{-31950, -31990}, 1},
      {"outside, UIA scrolled in", kPointerApp, Kind::uia, false, false, Point{120, 60}, outside, Want::point,
       Point{120, 60}, 1},
      {"outside, UIA scroll gives nothing", kPointerApp, Kind::uia, false, false, std::nullopt, outside, Want::b, {},
       1},
      {"outside, UIA scrolled still outside", kPointerApp, Kind::uia, false, false, Point{300, 60}, outside, Want::b,
       {}, 1},
      {"outside, MSAA", kPointerApp, Kind::msaa, false, false, Point{120, 60}, outside, Want::b, {}, 0},
      {"outside, not in the cache", kPointerApp, Kind::uncached, false, false, Point{120, 60}, outside, Want::b, {}, 0},
      {"inside, off-screen UIA scrolled", kPointerApp, Kind::uia, false, true, Point{130, 70}, inside, Want::point,
       Point{130, 70}, 1},
      {"inside, on-screen UIA kept", kPointerApp, Kind::uia, false, false, Point{130, 70}, inside, Want::point, inside,
       0},
      {"inside, unreadable off-screen counts as on-screen", kPointerApp, Kind::uia, false, std::nullopt, Point{130, 70},
       inside, Want::point, inside, 0},
      {"inside, UIA read while minimised scrolled", kPointerApp, Kind::uia, true, false, Point{130, 70}, inside,
       Want::point, Point{130, 70}, 1},
      {"inside, MSAA read while minimised", kPointerApp, Kind::msaa, true, false, std::nullopt, inside, Want::b, {}, 0},
      {"inside, MSAA kept", kPointerApp, Kind::msaa, false, true, std::nullopt, inside, Want::point, inside, 0},
      {"inside, not in the cache kept", kPointerApp, Kind::uncached, true, true, std::nullopt, inside, Want::point,
       inside, 0},
      {"no window: only the desktop test", WindowId{}, Kind::uia, false, false, std::nullopt, Point{-5, 10}, Want::a,
       {}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ManualClock clock;
    auto desktop = pointer_desktop(clock);
    ASSERT_TRUE(desktop);
    PointerFacilities facilities(*desktop);
    facilities.offscreen = row.offscreen;
    facilities.scrolled = row.scrolled;
    auto got = check_element_visible(facilities, pointer_element(row.kind, row.read_while_minimized), row.window, 7,
                                     row.point, "clicking");
    EXPECT_EQ(facilities.scrolls, row.scrolls);
    if (row.want == Want::point) {
      ASSERT_TRUE(got.has_value()) << pointer_text(got.error());
      EXPECT_EQ(*got, row.expected);
      continue;
    }
    ASSERT_FALSE(got.has_value());
    const std::string message =
        row.want == Want::b
            ? message_b(row.point)
            : "Element [7] resolves to (" + std::to_string(row.point.x) + "," + std::to_string(row.point.y) +
                  ") inside window 0x" + (row.window ? std::string("800") : std::string("0")) +
                  ", but that point is outside the live Windows virtual desktop. The bounds may be a stale iconic "
                  "position, so clicking was refused before input dispatch. Restore or move the window onto a "
                  "display, then re-snapshot with get_window_state before retrying.";
    EXPECT_EQ(pointer_text(got.error()), message);
    EXPECT_EQ(got.error().structured_content->dump(),
              Json({{"status", "refused"},
                    {"code", "element_not_visible"},
                    {"effect", "refused"},
                    {"refusal", {{"code", "element_not_visible"}, {"message", message}}}})
                  .dump());
  }
}

TEST(PointerChecks, RereadScrollsOnlyUiaElements) {
  ManualClock clock;
  auto desktop = pointer_desktop(clock);
  ASSERT_TRUE(desktop);
  PointerFacilities facilities(*desktop);
  facilities.scrolled = Point{140, 90};
  EXPECT_FALSE(reread_element_click_point(facilities, pointer_element(Kind::msaa), kPointerApp));
  EXPECT_FALSE(reread_element_click_point(facilities, pointer_element(Kind::uncached), kPointerApp));
  EXPECT_EQ(facilities.scrolls, 0);
  EXPECT_EQ(reread_element_click_point(facilities, pointer_element(Kind::uia), kPointerApp), (Point{140, 90}));
  facilities.scrolled.reset();
  EXPECT_FALSE(reread_element_click_point(facilities, pointer_element(Kind::uia), kPointerApp));
}

class PointerScaleTest : public ::testing::Test {
 protected:
  // A read of the window with a screenshot at `scale` screenshot pixels per
  // window pixel; its frame.
  core::snapshot::ScreenshotFrameAnswer read(std::uint64_t window, std::optional<std::string> session, double scale) {
    auto recorded =
        store->record_window_snapshot(100, window, {}, session, core::snapshot::FrameInput{true, scale, 200, 150});
    EXPECT_TRUE(recorded.has_value());
    auto frame = store->resolve_screenshot_frame(100, window, session);
    EXPECT_TRUE(frame.has_value());
    return frame.value_or(core::snapshot::ScreenshotFrameAnswer{});
  }
  void zoom(std::uint64_t window, std::optional<std::string> session, double origin_x, double origin_y, double s) {
    const auto frame = read(window, session, 0.5);
    auto set = store->set_zoom_context(100, window, session,
                                       core::snapshot::ZoomContext{window, frame.frame_id, frame.scale,
                                                                   frame.snapshot_number, origin_x, origin_y, s});
    EXPECT_TRUE(set.has_value());
  }
  static std::string code_of(const contract::ToolResult& result) {
    return result.structured_content ? result.structured_content->value("code", std::string()) : std::string();
  }

  ManualClock clock;
  core::session::SessionRegistry sessions{clock};
  std::shared_ptr<core::snapshot::SnapshotStore> store =
      std::make_shared<core::snapshot::SnapshotStore>("pointer-scale-test", sessions, [](std::string_view) {});
};

TEST_F(PointerScaleTest, NativePixelsNeedNoSnapshotAndSessionsMustMatch) {
  // Nothing recorded: only the native promise answers.
  auto native = action_coordinate_scale(*store, Json{{"_native_window_pixels", true}}, 100, kPointerApp);
  ASSERT_TRUE(native.has_value());
  EXPECT_EQ(*native, 1.0);
  auto none = action_coordinate_scale(*store, Json{{"_native_window_pixels", "true"}}, 100, kPointerApp);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(code_of(none.error()), "screenshot_context_missing");

  // A screenshot at half size: a screenshot pixel is two window pixels.
  read(kPointerApp.value, std::nullopt, 0.5);
  auto sessionless = action_coordinate_scale(*store, Json::object(), 100, kPointerApp);
  ASSERT_TRUE(sessionless.has_value());
  EXPECT_EQ(*sessionless, 2.0);
  auto other = action_coordinate_scale(*store, Json{{"_session_id", "s"}}, 100, kPointerApp);
  ASSERT_FALSE(other.has_value()) << "a session-less snapshot matches only a session-less call";
  EXPECT_EQ(code_of(other.error()), "screenshot_context_missing");

  read(kPointerApp.value, "s", 0.25);
  auto own = action_coordinate_scale(*store, Json{{"_session_id", "s"}}, 100, kPointerApp);
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ(*own, 4.0);
}

TEST_F(PointerScaleTest, ZoomNeedsExactlyOneMatchingContext) {
  auto missing = zoom_point_mapping(*store, Json::object(), 100, kPointerApp);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(code_of(missing.error()), "zoom_context_missing");

  zoom(kPointerApp.value, std::nullopt, 120, 40, 1.12);
  auto mapping = zoom_point_mapping(*store, Json::object(), 100, kPointerApp);
  ASSERT_TRUE(mapping.has_value());
  EXPECT_EQ(mapping->scale, 1.12);
  EXPECT_EQ(mapping->origin_x, 120);
  EXPECT_EQ(mapping->origin_y, 40);
  auto other_session = zoom_point_mapping(*store, Json{{"_session_id", "s"}}, 100, kPointerApp);
  ASSERT_FALSE(other_session.has_value());
  EXPECT_EQ(code_of(other_session.error()), "zoom_context_missing");
  // Another window's context does not answer for this one.
  auto other_window = zoom_point_mapping(*store, Json::object(), 100, kPointerMini);
  ASSERT_FALSE(other_window.has_value());
  // A newer read without a zoom replaces the context.
  read(kPointerApp.value, std::nullopt, 0.5);
  EXPECT_FALSE(zoom_point_mapping(*store, Json::object(), 100, kPointerApp).has_value());
}

std::vector<std::uint8_t> pointer_png(std::uint32_t width, std::uint32_t height) {
  capture::CapturedPixels pixels{std::vector<std::uint8_t>(std::size_t{width} * height * 4, 0x80), width, height, {}};
  auto png = capture::encode_bgra_to_png(pixels);
  EXPECT_TRUE(png.has_value());
  return png.value_or(std::vector<std::uint8_t>{});
}

TEST(PointerCapture, OnlyTheFirstPointerActionOfARecordedCall) {
  ManualClock clock;
  auto desktop = pointer_desktop(clock);
  ASSERT_TRUE(desktop);
  PointerFacilities facilities(*desktop);
  core::tool::CallContext context;
  // Outside a recording scope nothing is captured.
  capture_window_for_pointer_action(facilities, context, kPointerApp, 100, Point{150, 100});
  // A scope that names another window, or another pid.
  for (const auto& [window, pid] : {std::pair{kPointerMini, 100u}, std::pair{kPointerApp, 101u}}) {
    context.pointer_capture = std::make_shared<core::recording::ClickSourceSlot>(window.value, pid);
    capture_window_for_pointer_action(facilities, context, kPointerApp, 100, Point{150, 100});
    std::lock_guard lock(context.pointer_capture->mutex());
    EXPECT_FALSE(context.pointer_capture->filled());
  }
  EXPECT_EQ(facilities.captures, 0);

  context.pointer_capture = std::make_shared<core::recording::ClickSourceSlot>(kPointerApp.value, 100);
  capture_window_for_pointer_action(facilities, context, kPointerApp, 100, Point{150, 100});
  capture_window_for_pointer_action(facilities, context, kPointerApp, 100, Point{120, 60});
  EXPECT_EQ(facilities.captures, 1);
  std::lock_guard lock(context.pointer_capture->mutex());
  const auto* image = context.pointer_capture->image();
  ASSERT_NE(image, nullptr);
  // The visible rectangle starts one pixel inside the window's.
  EXPECT_EQ(image->x, 49);
  EXPECT_EQ(image->y, 49);
  EXPECT_FALSE(image->png.empty());
}

TEST(PointerCapture, FailuresLeaveTheirCodes) {
  using Slot = core::recording::ClickSourceSlot;
  struct Row {
    const char* name;
    capture::CaptureResult<capture::CapturedWindowImage> answer;
    Point point;
    std::string_view code;
  };
  const capture::ScreenRect rect{100, 50, 8, 8};
  const Row rows[] = {
      {"failed capture", std::unexpected(capture::CaptureError("boom")), Point{101, 51}, Slot::kCaptureFailed},
      {"occluded", capture::CapturedWindowImage{pointer_png(8, 8), true, rect}, Point{101, 51}, Slot::kCaptureFailed},
      {"no rectangle", capture::CapturedWindowImage{pointer_png(8, 8), false, std::nullopt}, Point{101, 51},
       Slot::kCaptureFailed},
      {"left of the rectangle", capture::CapturedWindowImage{pointer_png(8, 8), false, rect}, Point{99, 51},
       Slot::kCaptureFailed},
      {"below the rectangle", capture::CapturedWindowImage{pointer_png(8, 8), false, rect}, Point{101, 58},
       Slot::kCaptureFailed},
      {"outside the decoded image", capture::CapturedWindowImage{pointer_png(4, 4), false, rect}, Point{106, 51},
       Slot::kInvalidCapture},
      {"not an image", capture::CapturedWindowImage{std::vector<std::uint8_t>(40, 1), false, rect}, Point{101, 51},
       Slot::kInvalidCapture},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ManualClock clock;
    auto desktop = pointer_desktop(clock);
    ASSERT_TRUE(desktop);
    PointerFacilities facilities(*desktop);
    facilities.canned = row.answer;
    core::tool::CallContext context;
    context.pointer_capture = std::make_shared<Slot>(kPointerApp.value, 100);
    capture_window_for_pointer_action(facilities, context, kPointerApp, 100, row.point);
    std::lock_guard lock(context.pointer_capture->mutex());
    ASSERT_NE(context.pointer_capture->error(), nullptr);
    EXPECT_EQ(*context.pointer_capture->error(), row.code);
  }
}

TEST(PointerChecks, WindowGoneOrHidden) {
  ManualClock clock;
  auto desktop = pointer_desktop(clock);
  ASSERT_TRUE(desktop);
  EXPECT_FALSE(window_gone_or_hidden(*desktop, kPointerApp));
  EXPECT_TRUE(window_gone_or_hidden(*desktop, kPointerHidden));
  EXPECT_TRUE(window_gone_or_hidden(*desktop, WindowId{0x9990}));
}

}  // namespace
}  // namespace zor::driver::platform_windows::tools::click
