// The simulated compositor and DXGI duplication: fixtures, the calls'
// refusals, and objects that outlive their desktop. What duplication copies
// is checked through the driver's duplication (driver/platform-windows/
// capture/tests).

#include "platform/sim/dxgi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <tuple>
#include <vector>
#include <cstring>
#include <memory>
#include <string>

#include "common/clock.h"
#include "platform/sim/internal/damage.h"
#include "platform/sim/desktop.h"

namespace zor::platform::sim {
namespace {

constexpr const char* kSimCaptureDesktop = R"({
  "desktop": {"rect": [0, 0, 40, 30]},
  "monitors": [{"rect": [0, 0, 40, 30], "primary": true}, {"rect": [-20, 0, 0, 30]}],
  "processes": [{"pid": 7400, "image": "C:\\zor\\zor.exe"}, {"pid": 100, "image": "C:\\Apps\\app.exe"}],
  "windows": [
    {"id": "own", "class": "Overlay", "pid": 7400, "rect": [0, 0, 10, 10],
     "children": [{"id": "own_child", "class": "Child", "rect": [0, 0, 5, 5]}]},
    {"id": "shaped", "class": "Shaped", "pid": 100, "rect": [5, 5, 35, 25], "region": [2, 3, 20, 15]},
    {"id": "hollow", "class": "Hollow", "pid": 100, "rect": [5, 5, 35, 25], "region": [4, 4, 4, 9]}
  ],
  "adapters": [{"outputs": [{"monitor": 0}]}, {"outputs": [{"monitor": 1}, {"monitor": 0, "attached": false}]}]
})";

std::unique_ptr<SimDesktop> sim_capture_desktop(ManualClock& clock) {
  auto desktop = SimDesktop::from_text(kSimCaptureDesktop, clock);
  EXPECT_TRUE(desktop.has_value()) << (desktop ? "" : desktop.error());
  return std::move(desktop).value();
}

constexpr std::array<std::uint32_t, 1> kSimLevels{d3d_feature_level::level_11_0};

D3d11DeviceRef sim_device(Dxgi& dxgi, const DxgiAdapterRef& adapter) {
  auto created = dxgi.create_d3d11_device(adapter, d3d_driver_type::unknown, d3d11_create_flag::bgra_support,
                                          kSimLevels, kD3d11SdkVersion, true, true);
  EXPECT_TRUE(created.has_value());
  return created ? created->device : D3d11DeviceRef{};
}

TEST(SimCaptureTest, FixturesRefuseWhatTheyCannotRead) {
  struct Case {
    const char* fixture;
    const char* error;
  };
  const Case cases[] = {
      {R"({"adapters": [{"outputs": [{"monitor": 1}]}]})",
       "adapters[0].outputs[0].monitor: integer 1 out of range"},
      {R"({"adapters": [{"outputs": [{}]}]})", "adapters[0].outputs[0]: missing field `monitor`"},
      {R"({"adapters": [{"outputs": [{"monitor": 0, "presentation": "often"}]}]})",
       "adapters[0].outputs[0].presentation: expected one of `frames`, `pointer_only`, `none`, `changes`"},
      {R"({"adapters": [{"outputs": [{"monitor": 0, "rotation": 5}]}]})",
       "adapters[0].outputs[0].rotation: integer 5 out of range"},
      {R"({"adapters": [{"screens": []}]})", "adapters[0]: unknown field `screens`"},
      {R"({"adapters": {}})", "adapters: expected an array"},
      {R"({"compositor": {"exclude_from_capture": 1}})", "compositor.exclude_from_capture"},
      {R"({"processes": [{"pid": 1, "image": "C:\\a.exe"}],
           "windows": [{"class": "A", "pid": 1, "region": [0, 0, 1]}]})", "windows[0].region"},
  };
  for (const Case& c : cases) {
    auto desktop = SimDesktop::from_text(c.fixture);
    ASSERT_FALSE(desktop.has_value()) << c.fixture;
    EXPECT_NE(desktop.error().find(c.error), std::string::npos) << desktop.error();
  }
  // More adapters than a machine has are a mistake.
  std::string many = R"({"adapters": [)";
  for (int i = 0; i < 17; ++i) many += (i ? ", " : "") + std::string(R"({"outputs": []})");
  EXPECT_FALSE(SimDesktop::from_text(many + "]}").has_value());
}

TEST(SimCaptureTest, WindowRegionsAndDisplayAffinity) {
  ManualClock clock;
  auto desktop = sim_capture_desktop(clock);
  auto& compositor = desktop->compositor();

  EXPECT_EQ(compositor.window_region_box(desktop->window("own")).kind, region_kind::error);
  const RegionBox shaped = compositor.window_region_box(desktop->window("shaped"));
  EXPECT_EQ(shaped.kind, region_kind::simple);
  EXPECT_EQ(shaped.box, (Rect{2, 3, 20, 15}));
  EXPECT_EQ(compositor.window_region_box(desktop->window("hollow")).kind, region_kind::null_region);
  EXPECT_EQ(compositor.window_region_box(WindowId{0x999}).kind, region_kind::error);

  const WindowId own = desktop->window("own");
  struct Case {
    WindowId window;
    std::uint32_t affinity;
    std::uint32_t error;
  };
  const Case refusals[] = {
      {WindowId{0x999}, display_affinity::none, os_error::invalid_window_handle},
      {desktop->window("own_child"), display_affinity::none, os_error::invalid_window_handle},
      {desktop->window("shaped"), display_affinity::none, os_error::access_denied},
      {own, 0x05, os_error::invalid_parameter},
  };
  for (const Case& c : refusals) {
    auto set = compositor.set_window_display_affinity(c.window, c.affinity);
    ASSERT_FALSE(set.has_value());
    EXPECT_EQ(set.error().code, c.error);
    EXPECT_EQ(desktop->errors().last_error(), c.error);
  }
  ASSERT_TRUE(compositor.set_window_display_affinity(own, display_affinity::monitor).has_value());
  EXPECT_EQ(desktop->capture_side().display_affinity(own), display_affinity::monitor);
  EXPECT_FALSE(desktop->capture_side().display_affinity(WindowId{0x999}).has_value());
  EXPECT_FALSE(compositor.flush().failed());
  EXPECT_EQ(desktop->capture_side().dwm_flushes(), 1u);
}

TEST(SimCaptureTest, OutputsDescribeTheirMonitors) {
  ManualClock clock;
  auto desktop = sim_capture_desktop(clock);
  auto factory = desktop->dxgi().create_factory1();
  ASSERT_TRUE(factory && *factory);
  auto second = (*factory)->enum_adapters1(1);
  ASSERT_TRUE(second && *second);
  EXPECT_EQ((*factory)->enum_adapters1(2).error().value, dxgi_error::not_found);

  auto left = (*second)->enum_outputs(0);
  ASSERT_TRUE(left && *left);
  auto desc = (*left)->get_desc();
  ASSERT_TRUE(desc.has_value());
  EXPECT_EQ(desc->desktop_coordinates, (Rect{-20, 0, 0, 30}));
  EXPECT_TRUE(desc->attached_to_desktop);
  EXPECT_NE(desc->monitor, 0u);
  EXPECT_EQ(desc->device_name, u"\\\\.\\DISPLAY2");
  EXPECT_EQ(desc->rotation, dxgi_rotation::identity);

  auto detached = (*second)->enum_outputs(1);
  ASSERT_TRUE(detached && *detached);
  EXPECT_FALSE((*detached)->get_desc()->attached_to_desktop);
  EXPECT_EQ((*second)->enum_outputs(2).error().value, dxgi_error::not_found);
}

TEST(SimCaptureTest, CallsRefuseWhatTheSystemRefuses) {
  ManualClock clock;
  auto desktop = sim_capture_desktop(clock);
  auto& dxgi = desktop->dxgi();
  {
    auto factory = dxgi.create_factory1();
    auto first = (*factory)->enum_adapters1(0);
    auto second = (*factory)->enum_adapters1(1);

    // A driver type goes with no adapter, the unknown type with one.
    EXPECT_EQ(dxgi.create_d3d11_device(*first, d3d_driver_type::hardware, 0, kSimLevels, kD3d11SdkVersion, true, true)
                  .error()
                  .value,
              hresult::invalid_arg);
    EXPECT_EQ(dxgi.create_d3d11_device({}, d3d_driver_type::unknown, 0, kSimLevels, kD3d11SdkVersion, true, true)
                  .error()
                  .value,
              hresult::invalid_arg);
    EXPECT_EQ(dxgi.create_d3d11_device(*first, d3d_driver_type::unknown, 0, kSimLevels, 6, true, true).error().value,
              hresult::invalid_arg);

    // DuplicateOutput wants a device of the output's own adapter.
    auto output1 = (*(*first)->enum_outputs(0))->query_output1();
    ASSERT_TRUE(output1 && *output1);
    EXPECT_EQ((*output1)->duplicate_output(sim_device(dxgi, *second)).error().value, hresult::invalid_arg);
    EXPECT_EQ((*output1)->duplicate_output({}).error().value, hresult::invalid_arg);

    const D3d11DeviceRef device = sim_device(dxgi, *first);
    auto duplication = (*output1)->duplicate_output(device);
    ASSERT_TRUE(duplication && *duplication);
    EXPECT_EQ((*duplication)->get_desc().width, 40u);
    EXPECT_EQ((*duplication)->release_frame().value, dxgi_error::invalid_call);
    auto frame = (*duplication)->acquire_next_frame(100);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ((*duplication)->acquire_next_frame(100).error().value, dxgi_error::invalid_call);

    // The desktop texture is not for the processor; a staging copy is.
    auto texture = frame->resource->query_texture2d();
    ASSERT_TRUE(texture && *texture);
    const Texture2dDesc acquired = (*texture)->get_desc();
    auto context = dxgi.create_d3d11_device(*first, d3d_driver_type::unknown, 0, kSimLevels, kD3d11SdkVersion, false,
                                            true)
                       ->context;
    ASSERT_TRUE(context);
    EXPECT_EQ(context->map(*texture, 0, d3d11_map::read, 0).error().value, hresult::invalid_arg);
    Texture2dDesc staging = acquired;
    staging.usage = d3d11_usage::staging;
    staging.cpu_access_flags = d3d11_cpu_access::read;
    EXPECT_EQ(device->create_texture2d(staging).error().value, hresult::invalid_arg) << "bind flags on staging";
    staging.bind_flags = 0;
    auto copy = device->create_texture2d(staging);
    ASSERT_TRUE(copy && *copy);
    auto mapped = context->map(*copy, 0, d3d11_map::read, 0);
    ASSERT_TRUE(mapped.has_value());
    EXPECT_GT(mapped->row_pitch, acquired.width * 4);
    EXPECT_EQ(context->map(*copy, 0, d3d11_map::read, 0).error().value, hresult::invalid_arg) << "mapped twice";
    context->unmap(*copy, 0);
    EXPECT_EQ((*duplication)->release_frame().value, hresult::ok);
    EXPECT_EQ(desktop->capture_side().frames_held(), 0);
  }
  EXPECT_EQ(desktop->capture_side().live_objects(), 0);
}

TEST(SimCaptureTest, ObjectsOutliveTheirDesktop) {
  ManualClock clock;
  auto desktop = sim_capture_desktop(clock);
  auto factory = desktop->dxgi().create_factory1();
  auto adapter = (*factory)->enum_adapters1(0);
  auto output1 = (*(*adapter)->enum_outputs(0))->query_output1();
  auto duplication = (*output1)->duplicate_output(sim_device(desktop->dxgi(), *adapter));
  ASSERT_TRUE(duplication && *duplication);
  ASSERT_TRUE((*duplication)->acquire_next_frame(0).has_value());
  desktop.reset();

  EXPECT_EQ((*factory)->enum_adapters1(0).error().value, hresult::fail);
  EXPECT_EQ((*duplication)->acquire_next_frame(0).error().value, dxgi_error::access_lost);
  EXPECT_EQ((*duplication)->release_frame().value, hresult::ok);
  // Releasing everything now touches no desktop.
}

// A "changes" duplication keeps one desktop image and a staging copy of it
// takes only what changed since that copy: after each copy the staging
// texture holds the screen as painted again, whether it copied every frame,
// missed more frames than the image remembers, or another texture copied
// in between.
TEST(SimCaptureTest, AStagingCopyHoldsTheScreenWhateverFramesItMissed) {
  ManualClock clock;
  auto made = SimDesktop::from_text(R"({
    "desktop": {"rect": [0, 0, 64, 48]},
    "processes": [{"pid": 100, "image": "C:\\Apps\\app.exe"}],
    "windows": [{"id": "app", "class": "App", "pid": 100, "rect": [4, 4, 30, 20],
                 "content": {"fill": "#336699", "marker": true}},
                {"id": "under", "class": "App", "pid": 100, "rect": [20, 10, 60, 44], "content": {"fill": "#884400"}}],
    "adapters": [{"outputs": [{"monitor": 0, "presentation": "changes"}]}]})",
                                    clock);
  ASSERT_TRUE(made.has_value()) << made.error();
  auto& desktop = **made;
  {
    auto factory = desktop.dxgi().create_factory1();
    auto adapter = (*factory)->enum_adapters1(0);
    auto created = desktop.dxgi().create_d3d11_device(*adapter, d3d_driver_type::unknown, 0, kSimLevels,
                                                      kD3d11SdkVersion, true, true);
    ASSERT_TRUE(created.has_value());
    auto output1 = (*(*adapter)->enum_outputs(0))->query_output1();
    auto duplication = (*output1)->duplicate_output(created->device);
    ASSERT_TRUE(duplication && *duplication);
    const Texture2dDesc staging{.width = 64, .height = 48, .mip_levels = 1, .array_size = 1,
                                .format = dxgi_format::b8g8r8a8_unorm, .sample_count = 1, .sample_quality = 0,
                                .usage = d3d11_usage::staging, .bind_flags = 0,
                                .cpu_access_flags = d3d11_cpu_access::read, .misc_flags = 0};
    auto first = created->device->create_texture2d(staging);
    auto second = created->device->create_texture2d(staging);
    ASSERT_TRUE(first && *first && second && *second);

    // Acquires the next frame (copying it into `into` unless null) and
    // releases it; false when none came.
    const auto next = [&](const D3d11TextureRef* into) {
      auto frame = (*duplication)->acquire_next_frame(0);
      if (!frame) return false;
      if (into != nullptr) created->context->copy_resource(*into, *frame->resource->query_texture2d());
      EXPECT_EQ((*duplication)->release_frame().value, hresult::ok);
      return true;
    };
    const auto holds_the_screen = [&](const D3d11TextureRef& texture) {
      auto mapped = created->context->map(texture, 0, d3d11_map::read, 0);
      EXPECT_TRUE(mapped.has_value());
      if (!mapped) return false;
      const auto screen = desktop.screen_pixels(Rect{0, 0, 64, 48}, ComposeOptions{.layered = true});
      bool same = true;
      for (std::size_t y = 0; y < 48; ++y) {
        same = same && std::memcmp(mapped->data + y * mapped->row_pitch, screen.data() + y * 64, 64 * 4) == 0;
      }
      created->context->unmap(texture, 0);
      return same;
    };
    const WindowId app = desktop.window("app");
    ASSERT_TRUE(next(&*first));
    EXPECT_TRUE(holds_the_screen(*first)) << "the first copy";

    ASSERT_TRUE(desktop.set_rect(app, Rect{8, 6, 34, 22}));
    ASSERT_TRUE(next(&*first));
    EXPECT_TRUE(holds_the_screen(*first)) << "a copy of every frame";

    for (std::int32_t i = 0; i < 24; ++i) {
      ASSERT_TRUE(desktop.set_rect(app, Rect{10 + i, 8 + i / 2, 36 + i, 24 + i / 2}));
      ASSERT_TRUE(next(nullptr)) << i;
    }
    ASSERT_TRUE(desktop.set_rect(app, Rect{2, 30, 28, 46}));
    ASSERT_TRUE(next(&*first));
    EXPECT_TRUE(holds_the_screen(*first)) << "after more frames than the image remembers";

    ASSERT_TRUE(desktop.set_rect(app, Rect{0, 0, 26, 16}));
    ASSERT_TRUE(next(&*second));
    ASSERT_TRUE(desktop.set_rect(desktop.window("under"), Rect{24, 12, 64, 48}));
    ASSERT_TRUE(next(&*first));
    EXPECT_TRUE(holds_the_screen(*first)) << "after a frame only the other texture copied";
    EXPECT_FALSE(next(&*first)) << "nothing changed";
  }
  EXPECT_EQ(desktop.capture_side().live_objects(), 0);
}

// The damage between two scenes on their own: nothing for equal scenes, the
// whole area for another background or monitor, a live window every time,
// many windows as one bounding box, all clipped to the area.
TEST(SimCaptureTest, DamageBetweenScenes) {
  const auto window = [](std::uint64_t id, Rect rect, bool live = false) {
    return ScreenScene::Window{WindowId{id}, rect, ScreenScene::Look{.fill = 0x336699u}, live};
  };
  ScreenScene base;
  base.area = Rect{100, 0, 300, 100};
  base.monitors = {base.area};
  base.windows = {window(1, Rect{110, 10, 150, 50}), window(2, Rect{250, 50, 400, 200})};
  const auto with = [&](const std::function<void(ScreenScene&)>& change) {
    ScreenScene s = base;
    change(s);
    return s;
  };
  struct Row {
    const char* label;
    ScreenScene after;
    std::vector<Rect> damage;
  };
  std::vector<ScreenScene::Window> many;
  for (std::uint64_t i = 0; i < 100; ++i) {
    many.push_back(window(10 + i, Rect{100 + static_cast<std::int32_t>(i), 0, 102 + static_cast<std::int32_t>(i), 2}));
  }
  const Row rows[] = {
      {"the same scene", base, {}},
      {"another background", with([](ScreenScene& s) { s.background = 1; }), {{0, 0, 200, 100}}},
      {"another monitor", with([](ScreenScene& s) { s.monitors.push_back(Rect{300, 0, 400, 100}); }),
       {{0, 0, 200, 100}}},
      {"a live window", with([&](ScreenScene& s) { s.windows[0].live = true; }), {{10, 10, 50, 50}}},
      {"a new fill, clipped to the area", with([](ScreenScene& s) { s.windows[1].look.fill = 1; }),
       {{150, 50, 200, 100}}},
      {"a move far", with([](ScreenScene& s) { s.windows[0].rect = Rect{160, 10, 200, 50}; }),
       {{10, 10, 50, 50}, {60, 10, 100, 50}}},
      {"the order changed", with([](ScreenScene& s) { std::swap(s.windows[0], s.windows[1]); }),
       {{10, 10, 50, 50}, {150, 50, 200, 100}}},
      {"gone", with([](ScreenScene& s) { s.windows.pop_back(); }), {{150, 50, 200, 100}}},
      {"many new ones: their bounding box", with([&](ScreenScene& s) { s.windows.insert(s.windows.end(), many.begin(), many.end()); }),
       {{0, 0, 101, 2}}},
  };
  for (const Row& row : rows) {
    auto damage = screen_damage(base, row.after);
    const auto order = [](const Rect& a, const Rect& b) {
      return std::tie(a.left, a.top, a.right, a.bottom) < std::tie(b.left, b.top, b.right, b.bottom);
    };
    std::ranges::sort(damage, order);
    EXPECT_EQ(damage, row.damage) << row.label;
  }
}

}  // namespace
}  // namespace zor::platform::sim
