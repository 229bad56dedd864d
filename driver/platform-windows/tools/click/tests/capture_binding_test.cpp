#include "driver/platform-windows/tools/click/capture_binding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "driver/core/capture/capture_id.h"
#include "driver/platform-windows/capture/window_capture.h"
#include "driver/platform-windows/tools/click/click_facilities.h"
#include "platform/sim/desktop.h"

namespace zor::driver::platform_windows::tools::click {
namespace {

using platform::WindowId;
using platform::sim::SimDesktop;
namespace cc = core::capture;

constexpr WindowId kBindingApp{0x500};
constexpr WindowId kBindingOther{0x600};
constexpr WindowId kBindingMini{0x700};

constexpr const char* kBindingDesktop = R"({
  "processes": [{"pid": 100, "image": "C:\\Apps\\app.exe"}],
  "windows": [
    {"id": "app", "hwnd": 1280, "class": "App", "pid": 100, "rect": [100, 50, 300, 200],
     "content": {"fill": "#204060"}},
    {"id": "other", "hwnd": 1536, "class": "App", "pid": 100, "rect": [400, 50, 600, 200],
     "content": {"fill": "#604020"}},
    {"id": "mini", "hwnd": 1792, "class": "App", "pid": 100, "rect": [100, 300, 300, 400], "minimized": true}
  ]
})";

// The real captures, or a canned answer in their place; counts the captures.
class BindingFacilities final : public ClickFacilities {
 public:
  using ClickFacilities::ClickFacilities;

  capture::CaptureResult<capture::CapturedWindowImage> capture_window(WindowId window) override {
    ++captures;
    if (canned) return *canned;
    return ClickFacilities::capture_window(window);
  }
  std::expected<std::vector<std::uint8_t>, std::string> capture_desktop() override {
    ++captures;
    if (canned) {
      if (!*canned) return std::unexpected(canned->error().message());
      return canned->value().png;
    }
    return ClickFacilities::capture_desktop();
  }

  std::optional<capture::CaptureResult<capture::CapturedWindowImage>> canned;
  int captures = 0;
};

struct BindingWorld {
  BindingWorld() {
    auto loaded = SimDesktop::from_text(kBindingDesktop, clock);
    EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error());
    desktop = std::move(loaded).value();
    facilities = std::make_unique<BindingFacilities>(*desktop);
    auto created = cc::CaptureRegistry::create({}, clock);
    EXPECT_TRUE(created.has_value());
    registry = created.value();
  }

  // Registers the window's live image as the screenshot the agent saw,
  // mapping its pixels into action space by `scale`.
  std::string register_capture(WindowId window, double scale = 1.0, std::string_view session = "s") {
    auto image = capture::capture_window_image(*desktop, window);
    EXPECT_TRUE(image.has_value()) << (image ? "" : image.error().message());
    const auto& rect = image.value().screen_rect.value();
    const auto w = static_cast<std::uint32_t>(rect.width);
    const auto h = static_cast<std::uint32_t>(rect.height);
    auto id = registry->register_capture(Json{{"_session_id", session}}, image->png,
                                         cc::CaptureTarget::window(100, window.value),
                                         cc::CaptureGeometry{scale, scale, w, h, w, h});
    EXPECT_TRUE(id.has_value());
    return id.value_or("");
  }

  std::expected<std::optional<CapturePoint>, CaptureAdmissionError> admit(Json arguments, CaptureActionTarget target,
                                                                         CapturePoint point) {
    return admit_capture_point(*facilities, *registry, arguments, target, point);
  }

  ManualClock clock;
  std::unique_ptr<SimDesktop> desktop;
  std::unique_ptr<BindingFacilities> facilities;
  std::shared_ptr<cc::CaptureRegistry> registry;
};

Json binding_call(std::string_view id, std::string_view session = "s") {
  return Json{{"_session_id", session}, {"capture_id", id}};
}

TEST(CaptureBinding, AdmitsAndMapsOncePerCapture) {
  BindingWorld world;
  const std::string id = world.register_capture(kBindingApp, 2.0);
  auto admitted = world.admit(binding_call(id), CaptureActionTarget::of_window(100, kBindingApp), {10.5, 20});
  ASSERT_TRUE(admitted.has_value()) << admitted.error().display();
  ASSERT_TRUE(admitted->has_value());
  EXPECT_EQ((*admitted)->x, 21.0);
  EXPECT_EQ((*admitted)->y, 40.0);
  // The resolution consumed the binding.
  auto again = world.admit(binding_call(id), CaptureActionTarget::of_window(100, kBindingApp), {10, 20});
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().code(), "capture_not_found");
}

TEST(CaptureBinding, AnythingButAStringIdIsNoBinding) {
  for (const Json& id : {Json(7), Json(nullptr), Json::array({"capture_x"})}) {
    BindingWorld world;
    auto admitted = world.admit(Json{{"_session_id", "s"}, {"capture_id", id}},
                                CaptureActionTarget::of_window(100, kBindingApp), {1, 1});
    ASSERT_TRUE(admitted.has_value()) << id.dump();
    EXPECT_FALSE(admitted->has_value());
    EXPECT_EQ(world.facilities->captures, 0) << "nothing is captured";
  }
}

TEST(CaptureBinding, RefusalsCarryStableCodesAndTexts) {
  enum class Change { none, expire, resize, occlude };
  struct Row {
    const char* name;
    std::function<Json(const std::string& id)> arguments;
    CaptureActionTarget target;
    CapturePoint point;
    Change change;
    std::string code;
    std::string detail;
  };
  const auto with = [](std::string_view session) {
    return [session](const std::string& id) { return binding_call(id, session); };
  };
  const auto other_sequence = [](const std::string& id) {
    std::string changed = id;
    changed.back() = changed.back() == '0' ? '1' : '0';
    return binding_call(changed);
  };
  const CaptureActionTarget app = CaptureActionTarget::of_window(100, kBindingApp);
  const Row rows[] = {
      {"malformed id", [](const std::string&) { return binding_call("capture_0123"); }, app, {1, 1}, Change::none,
       "capture_id_invalid", "capture id has an invalid format"},
      {"unknown", other_sequence, app, {1, 1}, Change::none, "capture_not_found", "capture id is unknown"},
      {"expired", with("s"), app, {1, 1}, Change::expire, "capture_expired", "capture has expired"},
      {"other generation", with("someone-else"), app, {1, 1}, Change::none, "capture_generation_mismatch",
       "capture belongs to another runtime or session generation"},
      {"other target", with("s"), CaptureActionTarget::of_window(100, kBindingOther), {1, 1}, Change::none,
       "capture_target_mismatch", "capture belongs to another target"},
      {"point outside", with("s"), app, {198, 1}, Change::none, "capture_coordinate_invalid",
       "screenshot point must be finite and within the encoded capture"},
      {"point not finite", with("s"), app, {std::nan(""), 1}, Change::none, "capture_coordinate_invalid",
       "screenshot point must be finite and within the encoded capture"},
      {"resized window, point still inside", with("s"), app, {1, 1}, Change::resize, "capture_frame_mismatch",
       "capture native action frame no longer matches the live target"},
      {"closed window", with("s"), CaptureActionTarget::of_window(100, WindowId{0x9990}), {1, 1}, Change::none,
       "capture_action_refused", "native window was replaced"},
      {"reused handle", with("s"), CaptureActionTarget::of_window(101, kBindingApp), {1, 1}, Change::none,
       "capture_action_refused", "native window owner changed after capture"},
      {"occluded capture", with("s"), app, {1, 1}, Change::occlude, "capture_action_refused",
       "cannot capture occluded window 0x500"},
      {"no session", [](const std::string& id) { return Json{{"capture_id", id}}; }, app, {1, 1}, Change::none,
       "capture_action_refused", "capture binding is invalid"},
      {"blank session", with("  "), app, {1, 1}, Change::none, "capture_action_refused", "capture binding is invalid"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BindingWorld world;
    const std::string id = world.register_capture(kBindingApp);
    switch (row.change) {
      case Change::none: break;
      case Change::expire: world.clock.advance(std::chrono::seconds(61)); break;
      case Change::resize: world.desktop->set_rect(kBindingApp, platform::Rect{100, 50, 310, 200}); break;
      case Change::occlude: {
        auto image = capture::capture_window_image(*world.desktop, kBindingApp);
        ASSERT_TRUE(image.has_value());
        image->occluded = true;
        world.facilities->canned = std::move(*image);
        break;
      }
    }
    auto admitted = world.admit(row.arguments(id), row.target, row.point);
    ASSERT_FALSE(admitted.has_value());
    EXPECT_EQ(admitted.error().code(), row.code);
    EXPECT_EQ(admitted.error().display(), row.detail);
    const contract::ToolResult result = capture_refusal_result(admitted.error());
    EXPECT_TRUE(result.is_error.value_or(false));
    ASSERT_EQ(result.content.size(), 1u);
    EXPECT_EQ(std::get<contract::TextContent>(result.content[0]).text, "Capture-bound click refused: " + row.detail);
    ASSERT_TRUE(result.structured_content);
    // Key order is part of the format.
    EXPECT_EQ(result.structured_content->dump(),
              Json({{"code", row.code}, {"effect", "refused"}, {"detail", row.detail}}).dump());
  }
}

TEST(CaptureBinding, TheIdIsReadOnlyAfterTheLiveCapture) {
  BindingWorld world;
  // A minimised window: its capture fails, and that failure is the answer
  // even though the id would not parse either.
  auto admitted = world.admit(binding_call("not-an-id"), CaptureActionTarget::of_window(100, kBindingMini), {1, 1});
  ASSERT_FALSE(admitted.has_value());
  EXPECT_EQ(admitted.error().code(), "capture_action_refused");
  EXPECT_TRUE(admitted.error().display().starts_with("cannot capture minimized window 0x700"))
      << admitted.error().display();
}

TEST(CaptureBinding, LiveImageChecksInOrder) {
  const std::vector<std::uint8_t> signature{137, 80, 78, 71, 13, 10, 26, 10};
  const auto png_with = [&](const char* chunk, std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> bytes = signature;
    bytes.insert(bytes.end(), {0, 0, 0, 13});
    bytes.insert(bytes.end(), chunk, chunk + 4);
    for (std::uint32_t v : {width, height}) {
      bytes.insert(bytes.end(), {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)});
    }
    return bytes;
  };
  struct Row {
    const char* name;
    std::vector<std::uint8_t> png;
    const char* detail;
  };
  std::vector<std::uint8_t> short_png = png_with("IHDR", 4, 4);
  short_png.resize(23);
  std::vector<std::uint8_t> bad_signature = png_with("IHDR", 4, 4);
  bad_signature[0] = 0x88;
  const Row rows[] = {
      {"23 bytes", short_png, "PNG data too small"},
      {"signature", bad_signature, "not a PNG: signature mismatch"},
      {"first chunk", png_with("IDAT", 4, 4), "not a PNG: missing IHDR chunk"},
      {"zero width", png_with("IHDR", 0, 4), "capture dimensions must be positive"},
      {"zero height", png_with("IHDR", 4, 0), "capture dimensions must be positive"},
  };
  for (const Row& row : rows) {
    for (const bool desktop : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (desktop ? " (desktop)" : " (window)"));
      BindingWorld world;
      world.facilities->canned = capture::CapturedWindowImage{row.png, false, std::nullopt};
      const CaptureActionTarget target =
          desktop ? CaptureActionTarget::of_desktop() : CaptureActionTarget::of_window(100, kBindingApp);
      auto admitted = world.admit(binding_call("capture_0"), target, {1, 1});
      ASSERT_FALSE(admitted.has_value());
      EXPECT_EQ(admitted.error().code(), "capture_action_refused");
      EXPECT_EQ(admitted.error().display(), row.detail);
    }
  }
  // A failed desktop capture is its own text.
  BindingWorld world;
  world.facilities->canned = std::unexpected(capture::CaptureError("Could not get screen metrics"));
  auto admitted = world.admit(binding_call("capture_0"), CaptureActionTarget::of_desktop(), {1, 1});
  ASSERT_FALSE(admitted.has_value());
  EXPECT_EQ(admitted.error().display(), "Could not get screen metrics");
}

TEST(CaptureBinding, EveryRegistryKindHasItsCode) {
  using K = cc::CaptureResolveError;
  const struct {
    K kind;
    const char* code;
  } rows[] = {
      {K::not_found, "capture_not_found"},
      {K::expired, "capture_expired"},
      {K::generation_mismatch, "capture_generation_mismatch"},
      {K::target_mismatch, "capture_target_mismatch"},
      {K::invalid_screenshot_point, "capture_coordinate_invalid"},
      {K::invalid_mapped_point, "capture_coordinate_invalid"},
      {K::native_action_frame_mismatch, "capture_frame_mismatch"},
  };
  for (const auto& row : rows) {
    const auto error = CaptureAdmissionError::registry(row.kind);
    EXPECT_EQ(error.code(), row.code);
    EXPECT_EQ(error.display(), cc::capture_resolve_error_display(row.kind));
  }
  EXPECT_EQ(CaptureAdmissionError::registry(K::invalid_mapped_point).display(), "mapped action point is not finite");
  // The click's own messages go through the same refusal.
  const auto own = CaptureAdmissionError::message(
      "capture_id requires x, y, and an exact window_id; element and zoom coordinates are not capture-bound");
  EXPECT_EQ(own.code(), "capture_action_refused");
}

TEST(CaptureBinding, PointToWindowsPixels) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double x;
    double y;
    std::optional<platform::Point> expected;
  } rows[] = {
      {2147483647.4, 0, platform::Point{2147483647, 0}},
      {-2147483648.4, 0.5, platform::Point{-2147483647 - 1, 1}},
      {-0.5, 1.5, platform::Point{-1, 2}},  // halves away from zero
      {2147483647.5, 0, std::nullopt},
      {0, -2147483648.6, std::nullopt},
      {std::nan(""), 0, std::nullopt},
      {0, inf, std::nullopt},
      {-inf, 0, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.x) + ", " + std::to_string(row.y));
    auto got = capture_point_to_i32({row.x, row.y});
    if (row.expected) {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, *row.expected);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), "capture action coordinate is outside the Windows pixel range");
    }
  }
}

}  // namespace
}  // namespace zor::driver::platform_windows::tools::click
