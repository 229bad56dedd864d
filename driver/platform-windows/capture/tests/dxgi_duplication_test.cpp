#include "driver/platform-windows/capture/dxgi_duplication.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "platform/sim/desktop.h"
#include "platform/sim/dxgi.h"

namespace zor::driver::platform_windows::capture {
namespace {

using platform::HResult;
using platform::Rect;
using platform::WindowId;
using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::SimDesktop;

// Two monitors side by side sharing the edge x = 64: a maximised window
// covers the left one, the driver's overlay (its process is 7400) sits on
// top of it, a window on the right one.
constexpr std::uint32_t kDupFill = 0x112233;
constexpr std::uint32_t kDupOverlayFill = 0xFF0000;
constexpr Rect kDupOverlayRect{10, 10, 20, 20};
constexpr Rect kDupLeftMonitor{0, 0, 64, 48};
constexpr Rect kDupRightMonitor{64, 0, 128, 48};

Json dup_fixture() {
  return Json::parse(R"({
    "desktop": {"rect": [0, 0, 64, 48]},
    "monitors": [{"rect": [0, 0, 64, 48], "primary": true}, {"rect": [64, 0, 128, 48]}],
    "processes": [{"pid": 100, "image": "C:\\Apps\\app.exe"}, {"pid": 7400, "image": "C:\\zor\\zor.exe"}],
    "windows": [
      {"id": "overlay", "class": "Overlay", "pid": 7400, "rect": [10, 10, 20, 20], "ex_style": ["topmost"],
       "content": {"fill": "#FF0000"}},
      {"id": "full", "class": "App", "pid": 100, "rect": [0, 0, 64, 48],
       "content": {"fill": "#112233", "marker": true}},
      {"id": "right", "class": "Other", "pid": 100, "rect": [64, 0, 128, 48], "content": {"fill": "#445566"}}
    ]
  })");
}

std::unique_ptr<SimDesktop> dup_desktop(ManualClock& clock, const Json& extra = Json::object()) {
  Json fixture = dup_fixture();
  for (const auto& [key, value] : extra.items()) fixture[key] = value;
  auto desktop = SimDesktop::from_json(fixture, clock);
  EXPECT_TRUE(desktop.has_value()) << (desktop ? "" : desktop.error());
  return std::move(desktop).value();
}

// A fixture's "adapters" with one output over the left monitor, with
// `fields` added to it.
Json dup_one_output(Json fields) {
  fields["monitor"] = 0;
  return Json{{"adapters", Json::array({Json{{"outputs", Json::array({std::move(fields)})}}})}};
}

// The pixel (x, y) of a packed BGRA image as 0xRRGGBB, with its alpha.
std::uint32_t dup_rgb(const DuplicatedOutput& out, std::uint32_t x, std::uint32_t y) {
  const std::size_t at = (static_cast<std::size_t>(y) * out.width + x) * 4;
  return std::uint32_t{out.pixels[at + 2]} << 16 | std::uint32_t{out.pixels[at + 1]} << 8 | out.pixels[at];
}

bool dup_inside(const Rect& r, std::int32_t x, std::int32_t y) {
  return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

// The left monitor as composed: the window's fill with its one-pixel
// marker, under the overlay unless it is excluded.
std::vector<std::uint8_t> dup_expected_left(bool with_overlay) {
  std::vector<std::uint8_t> out;
  for (std::int32_t y = 0; y < 48; ++y) {
    for (std::int32_t x = 0; x < 64; ++x) {
      std::uint32_t rgb = (x == 0 || y == 0 || x == 63 || y == 47) ? (~kDupFill & 0xFFFFFFu) : kDupFill;
      if (with_overlay && dup_inside(kDupOverlayRect, x, y)) rgb = kDupOverlayFill;
      out.push_back(static_cast<std::uint8_t>(rgb));
      out.push_back(static_cast<std::uint8_t>(rgb >> 8));
      out.push_back(static_cast<std::uint8_t>(rgb >> 16));
      out.push_back(0xFF);
    }
  }
  return out;
}

// What every path must leave behind: each acquired frame released exactly
// once, and no DXGI object alive.
void expect_dup_clean(SimDesktop& desktop, const std::string& what) {
  auto& side = desktop.capture_side();
  EXPECT_EQ(side.release_frame_calls(), side.frames_acquired()) << what;
  EXPECT_EQ(side.frames_held(), 0) << what;
  EXPECT_EQ(side.live_objects(), 0) << what;
}

TEST(DxgiDuplicationTest, CopiesTheComposedMonitorRowByRow) {
  ManualClock clock;
  auto desktop = dup_desktop(clock);

  auto out = dxgi_duplicate_region(*desktop, kDupLeftMonitor);
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(out->output_rect, kDupLeftMonitor);
  EXPECT_EQ(out->width, 64u);
  EXPECT_EQ(out->height, 48u);
  EXPECT_EQ(out->pixels, dup_expected_left(true));
  EXPECT_EQ(desktop->capture_side().frames_acquired(), 1u);
  expect_dup_clean(*desktop, "success");

  // A rectangle larger than the monitor that touches nothing else.
  auto right = dxgi_duplicate_region(*desktop, Rect{60, -10, 140, 60});
  ASSERT_FALSE(right.has_value());  // it also reaches into the left monitor
  auto right_only = dxgi_duplicate_region(*desktop, Rect{64, -10, 140, 60});
  ASSERT_TRUE(right_only.has_value()) << right_only.error().message();
  EXPECT_EQ(right_only->output_rect, kDupRightMonitor);
  EXPECT_EQ(dup_rgb(*right_only, 5, 5), 0x445566u);
  expect_dup_clean(*desktop, "right monitor");
}

TEST(DxgiDuplicationTest, AnExcludedWindowIsAbsentUntilItsAffinityIsRestored) {
  ManualClock clock;
  auto desktop = dup_desktop(clock);
  const WindowId overlay = desktop->window("overlay");

  ASSERT_TRUE(set_window_display_affinity(*desktop, overlay, true).has_value());
  auto hidden = dxgi_duplicate_region(*desktop, kDupLeftMonitor);
  ASSERT_TRUE(hidden.has_value()) << hidden.error().message();
  EXPECT_EQ(hidden->pixels, dup_expected_left(false));

  restore_window_display_affinity(*desktop, overlay);
  auto shown = dxgi_duplicate_region(*desktop, kDupLeftMonitor);
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(shown->pixels, dup_expected_left(true));
  expect_dup_clean(*desktop, "exclusion");
}

TEST(DxgiDuplicationTest, TheRectangleMustCoverExactlyOneAttachedMonitor) {
  const std::string refused = "DXGI duplication: the window rectangle does not cover exactly one monitor";
  struct Case {
    const char* name;
    Rect rect;
    const char* adapters;  // JSON, or null for one output per monitor
  };
  const std::vector<Case> cases = {
      {"one pixel into the neighbour", {0, 0, 65, 48}, nullptr},
      {"smaller than the monitor", {1, 1, 63, 47}, nullptr},
      {"both monitors", {0, 0, 128, 48}, nullptr},
      {"no monitor at all", {500, 500, 600, 600}, nullptr},
      {"an output not attached", {64, 0, 128, 48},
       R"([{"outputs": [{"monitor": 0}, {"monitor": 1, "attached": false}]}])"},
      {"no adapter", {0, 0, 64, 48}, "[]"},
      {"an adapter without outputs", {0, 0, 64, 48}, R"([{"outputs": []}])"},
  };
  for (const Case& c : cases) {
    ManualClock clock;
    Json extra = Json::object();
    if (c.adapters != nullptr) extra["adapters"] = Json::parse(c.adapters);
    auto desktop = dup_desktop(clock, extra);
    auto out = dxgi_duplicate_region(*desktop, c.rect);
    ASSERT_FALSE(out.has_value()) << c.name;
    EXPECT_EQ(out.error().message(), refused) << c.name;
    EXPECT_FALSE(out.error().hresult().has_value()) << c.name;
    expect_dup_clean(*desktop, c.name);
  }

  // An unattached output does not hide an attached one on a second adapter.
  ManualClock clock;
  auto split = dup_desktop(clock, Json{{"adapters", Json::parse(R"([{"outputs": [{"monitor": 1, "attached": false}]},
                                                                     {"outputs": [{"monitor": 1}]}])")}});
  auto out = dxgi_duplicate_region(*split, kDupRightMonitor);
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(out->output_rect, kDupRightMonitor);
  expect_dup_clean(*split, "second adapter");
}

TEST(DxgiDuplicationTest, OnlyTheIdentityRotationIsDuplicated) {
  for (int rotation : {0, 2, 3, 4}) {
    ManualClock clock;
    auto desktop = dup_desktop(clock, dup_one_output(Json{{"rotation", rotation}}));
    auto out = dxgi_duplicate_region(*desktop, kDupLeftMonitor);
    ASSERT_FALSE(out.has_value()) << rotation;
    EXPECT_EQ(out.error().message(), "DXGI duplication: rotated outputs are not supported") << rotation;
    EXPECT_EQ(desktop->capture_side().frames_acquired(), 0u);
    EXPECT_TRUE(desktop->capture_side().acquire_timeouts().empty()) << "no frame is waited for";
    expect_dup_clean(*desktop, "rotation");
  }
}

TEST(DxgiDuplicationTest, PointerOnlyFramesDoNotCountAndTheWaitEndsAfterOneSecond) {
  for (const char* presentation : {"pointer_only", "none"}) {
    ManualClock clock;
    auto desktop = dup_desktop(clock, dup_one_output(Json{{"presentation", presentation}}));
    const auto start = clock.now();
    auto out = dxgi_duplicate_region(*desktop, kDupLeftMonitor);
    ASSERT_FALSE(out.has_value()) << presentation;
    EXPECT_EQ(out.error().message(), "DXGI duplication: no presented desktop frame within 1000 ms") << presentation;
    // Four waits of 250 ms reach the deadline exactly: no fifth wait of 0.
    EXPECT_EQ(desktop->capture_side().acquire_timeouts(), (std::vector<std::uint32_t>{250, 250, 250, 250}))
        << presentation;
    EXPECT_EQ(clock.now() - start, std::chrono::milliseconds(1000)) << presentation;
    EXPECT_EQ(desktop->capture_side().frames_acquired(), std::string(presentation) == "none" ? 0u : 4u);
    expect_dup_clean(*desktop, presentation);
  }
}

TEST(DxgiDuplicationTest, UnderAMillisecondLeftStillWaitsOne) {
  ManualClock clock;
  auto desktop = dup_desktop(clock, dup_one_output(Json{{"presentation", "none"}}));
  // The first wait takes 250 ms more than asked: 0.5 ms are left after it.
  desktop->faults().add({Call::acquire_next_frame, std::nullopt, 1,
                         FaultAction::delay(std::chrono::microseconds(749'500))});
  auto out = dxgi_duplicate_region(*desktop, kDupLeftMonitor);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().message(), "DXGI duplication: no presented desktop frame within 1000 ms");
  EXPECT_EQ(desktop->capture_side().acquire_timeouts(), (std::vector<std::uint32_t>{250, 1}));
}

TEST(DxgiDuplicationTest, EveryFailureHasItsMessageAndCauseAndLeavesNothingBehind) {
  const HResult e_fail{platform::hresult::fail};
  const HResult e_pointer{platform::hresult::invalid_pointer};
  const HResult no_interface{platform::hresult::no_interface};
  const HResult unavailable{platform::dxgi_error::not_currently_available};
  struct Case {
    const char* fixture;  // members added to the fixture: "faults", "adapters"
    Rect rect;
    std::string message;
    std::optional<HResult> cause;
  };
  const std::string p = "DXGI duplication: ";
  const std::vector<Case> cases = {
      {"{}", {10, 10, 10, 48}, p + "window rectangle is empty", std::nullopt},
      {"{}", {0, 48, 64, 0}, p + "window rectangle is empty", std::nullopt},
      {R"({"faults": [{"call": "create_dxgi_factory", "fail": "0x80004005"}]})", kDupLeftMonitor,
       p + "CreateDXGIFactory1 failed", e_fail},
      {R"({"faults": [{"call": "create_dxgi_factory", "null": true}]})", kDupLeftMonitor,
       p + "CreateDXGIFactory1 failed", e_pointer},
      {R"({"faults": [{"call": "output_get_desc", "nth": 2, "fail": "0x80004005"}]})", kDupLeftMonitor,
       p + "IDXGIOutput::GetDesc failed", e_fail},
      {R"({"adapters": []})", kDupLeftMonitor, p + "the window rectangle does not cover exactly one monitor",
       std::nullopt},
      {R"({"faults": [{"call": "create_device_on_adapter", "fail": "0x887A0004"}]})", kDupLeftMonitor,
       p + "D3D11CreateDevice failed", HResult{platform::dxgi_error::unsupported}},
      {R"({"faults": [{"call": "create_device_on_adapter", "null": true}]})", kDupLeftMonitor,
       p + "D3D11CreateDevice returned no device", std::nullopt},
      {R"({"faults": [{"call": "create_device_context", "null": true}]})", kDupLeftMonitor,
       p + "D3D11CreateDevice returned no context", std::nullopt},
      {R"({"faults": [{"call": "query_output1", "fail": "0x80004002"}]})", kDupLeftMonitor,
       p + "output does not support IDXGIOutput1", no_interface},
      {R"({"faults": [{"call": "query_output1", "null": true}]})", kDupLeftMonitor,
       p + "output does not support IDXGIOutput1", e_pointer},
      {R"({"faults": [{"call": "duplicate_output", "fail": "0x80070005"}]})", kDupLeftMonitor,
       p + "DuplicateOutput failed (output already duplicated, protected content, or a remote session)",
       HResult{platform::hresult::access_denied}},
      {R"({"adapters": [{"outputs": [{"monitor": 0, "rotation": 0}]}]})", kDupLeftMonitor,
       p + "rotated outputs are not supported", std::nullopt},
      {R"({"adapters": [{"outputs": [{"monitor": 0, "presentation": "none"}]}]})", kDupLeftMonitor,
       p + "no presented desktop frame within 1000 ms", std::nullopt},
      {R"({"faults": [{"call": "acquire_next_frame", "fail": "0x887A0026"}]})", kDupLeftMonitor,
       p + "AcquireNextFrame failed: The desktop duplication interface is invalid. The desktop duplication interface "
           "typically becomes invalid when a different type of image is displayed on the desktop. (0x887A0026)",
       std::nullopt},
      {R"({"adapters": [{"outputs": [{"monitor": 0, "protected_content": true}]}]})", kDupLeftMonitor,
       p + "protected content is masked out of the frame", std::nullopt},
      {R"({"faults": [{"call": "acquire_next_frame", "null": true}]})", kDupLeftMonitor,
       p + "AcquireNextFrame returned no desktop resource", std::nullopt},
      {R"({"faults": [{"call": "query_texture2d", "fail": "0x80004002"}]})", kDupLeftMonitor,
       p + "desktop resource is not a 2D texture", no_interface},
      {R"({"faults": [{"call": "query_texture2d", "null": true}]})", kDupLeftMonitor,
       p + "desktop resource is not a 2D texture", std::nullopt},
      {R"({"faults": [{"call": "texture_get_desc", "null": true}]})", kDupLeftMonitor,
       p + "acquired an empty desktop texture", std::nullopt},
      {R"({"adapters": [{"outputs": [{"monitor": 0, "format": 28}]}]})", kDupLeftMonitor,
       p + "unexpected desktop pixel format DXGI_FORMAT(28)", std::nullopt},
      {R"({"faults": [{"call": "create_texture2d", "fail": "0x8007000E"}]})", kDupLeftMonitor,
       p + "CreateTexture2D(staging) failed", HResult{platform::hresult::out_of_memory}},
      {R"({"faults": [{"call": "create_texture2d", "null": true}]})", kDupLeftMonitor,
       p + "CreateTexture2D returned no texture", std::nullopt},
      {R"({"faults": [{"call": "map_subresource", "fail": "0x887A0005"}]})", kDupLeftMonitor,
       p + "ID3D11DeviceContext::Map(staging) failed", HResult{static_cast<std::int32_t>(0x887A0005u)}},
  };
  for (const Case& c : cases) {
    ManualClock clock;
    auto desktop = dup_desktop(clock, Json::parse(c.fixture));
    auto out = dxgi_duplicate_region(*desktop, c.rect);
    ASSERT_FALSE(out.has_value()) << c.message;
    EXPECT_EQ(out.error().message(), c.message);
    EXPECT_EQ(out.error().hresult(), c.cause) << c.message;
    expect_dup_clean(*desktop, c.message);
  }

  // An output duplicated elsewhere at the moment cannot be duplicated.
  ManualClock clock;
  auto desktop = dup_desktop(clock);
  {
    auto& dxgi = desktop->dxgi();
    auto factory = dxgi.create_factory1();
    ASSERT_TRUE(factory && *factory);
    auto adapter = (*factory)->enum_adapters1(0);
    ASSERT_TRUE(adapter && *adapter);
    auto output = (*adapter)->enum_outputs(0);
    ASSERT_TRUE(output && *output);
    auto output1 = (*output)->query_output1();
    ASSERT_TRUE(output1 && *output1);
    static constexpr std::uint32_t kLevel[] = {platform::d3d_feature_level::level_11_0};
    auto device = dxgi.create_d3d11_device(*adapter, platform::d3d_driver_type::unknown,
                                           platform::d3d11_create_flag::bgra_support, kLevel,
                                           platform::kD3d11SdkVersion, true, false);
    ASSERT_TRUE(device && device->device);
    auto elsewhere = (*output1)->duplicate_output(device->device);
    ASSERT_TRUE(elsewhere && *elsewhere);

    auto out = dxgi_duplicate_region(*desktop, kDupLeftMonitor);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().message(),
              p + "DuplicateOutput failed (output already duplicated, protected content, or a remote session)");
    EXPECT_EQ(out.error().hresult(), unavailable);
  }
  // Once the other duplication ends, the output is free again.
  auto again = dxgi_duplicate_region(*desktop, kDupLeftMonitor);
  EXPECT_TRUE(again.has_value());
  expect_dup_clean(*desktop, "duplicated elsewhere");
}

}  // namespace
}  // namespace zor::driver::platform_windows::capture
