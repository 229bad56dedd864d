#include "driver/platform-windows/tools/zoom/zoom_tool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "common/clock.h"
#include "common/tests/bounded_wait.h"
#include "driver/core/session/registry.h"
#include "driver/core/snapshot/snapshot_store.h"
#include "platform/sim/desktop.h"

namespace zor::driver::platform_windows::tools::zoom {
namespace {

using namespace std::chrono_literals;
using contract::ToolResult;
using platform::WindowId;
using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::FaultTarget;
using platform::sim::SimDesktop;
using testing_support::BoundedLatch;
using testing_support::take_signal;

// The app's window captures as 800 × 600 pixels (its frame less one pixel
// on every side); the second window is minimised; the third draws nothing
// of its own, has no graphics-capture frame and is covered at two corners,
// so only a screen copy showing the covering windows is had of it.
constexpr WindowId kApp{0xA10};
constexpr WindowId kMinimised{0xA20};
constexpr WindowId kCovered{0xA30};
constexpr std::int32_t kPid = 100;
constexpr std::string_view kSession = "agent-1";

Json fixture() {
  const auto window = [](const char* id, WindowId hwnd, Json rect, const char* fill) {
    return Json{{"id", id},     {"hwnd", hwnd.value}, {"class", "App"},
                {"pid", kPid},  {"rect", rect},       {"content", {{"fill", fill}}}};
  };
  Json minimised = window("minimised", kMinimised, {1000, 100, 1300, 400}, "#405060");
  minimised["minimized"] = true;
  Json covered = window("covered", kCovered, {1000, 500, 1300, 800}, "#204060");
  covered["content"]["render"] = "gpu_only";
  covered["wgc"] = Json{{"first_frame_after", "never"}};
  return Json{{"monitors", Json::array({Json{{"rect", {0, 0, 1920, 1080}}, {"primary", true}}})},
              {"processes", Json::array({Json{{"pid", kPid}, {"image", "C:\\Apps\\app.exe"}}})},
              {"windows", Json::array({window("tr", WindowId{0xB01}, {1280, 490, 1320, 520}, "#00FF00"),
                                       window("bl", WindowId{0xB02}, {990, 780, 1020, 810}, "#00FF00"),
                                       window("app", kApp, {100, 100, 902, 702}, "#C08040"), minimised,
                                       covered})}};
}

std::string text_of(const ToolResult& result) {
  for (const auto& item : result.content) {
    if (const auto* text = std::get_if<contract::TextContent>(&item)) return text->text;
  }
  return {};
}

std::string structured_of(const ToolResult& result) {
  return result.structured_content ? compact(*result.structured_content) : std::string("none");
}

// The width and height a baseline JPEG's start-of-frame gives.
std::optional<std::pair<std::uint32_t, std::uint32_t>> jpeg_size(const std::string& base64_data) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<std::uint8_t> bytes;
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : base64_data) {
    const auto at = kAlphabet.find(c);
    if (at == std::string_view::npos) continue;
    bits = (bits << 6) | static_cast<std::uint32_t>(at);
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes.push_back(static_cast<std::uint8_t>(bits >> count));
    }
  }
  if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) return std::nullopt;
  for (std::size_t i = 2; i + 9 < bytes.size();) {
    if (bytes[i] != 0xFF) return std::nullopt;
    const std::uint8_t marker = bytes[i + 1];
    const std::size_t length = (std::size_t{bytes[i + 2]} << 8) | bytes[i + 3];
    if (marker == 0xC0) {
      return std::pair<std::uint32_t, std::uint32_t>{(std::uint32_t{bytes[i + 7]} << 8) | bytes[i + 8],
                                                     (std::uint32_t{bytes[i + 5]} << 8) | bytes[i + 6]};
    }
    i += 2 + length;
  }
  return std::nullopt;
}

class ZoomToolTest : public ::testing::Test {
 protected:
  ZoomToolTest() {
    auto loaded = SimDesktop::from_json(fixture(), clock);
    if (!loaded) std::abort();
    desktop = std::move(*loaded);
    auto state = std::make_shared<state::WindowsDriverState>();
    state->snapshot_store = store;
    env.platform = desktop.get();
    env.state = state;
  }

  // A read of `window` whose screenshot came back at `scale` screenshot
  // pixels per window pixel; its snapshot number.
  std::uint32_t read(WindowId window, double scale, std::int32_t pid = kPid,
                     std::optional<std::string> session = std::string(kSession)) {
    auto recorded = store->record_window_snapshot(pid, window.value, {}, std::move(session),
                                                  core::snapshot::FrameInput{true, scale, 800, 600});
    EXPECT_TRUE(recorded.has_value());
    return recorded ? recorded->snapshot_number : 0;
  }

  static Json region(double x1, double y1, double x2, double y2, std::optional<std::int32_t> pid = kPid,
                     WindowId window = kApp) {
    Json arguments{{"window_id", window.value}, {"x1", x1}, {"y1", y1}, {"x2", x2}, {"y2", y2},
                   {"_session_id", kSession}};
    if (pid) arguments["pid"] = *pid;
    return arguments;
  }

  ToolResult run(const Json& arguments, const core::tool::CallContext& context = {}) {
    return zoom_tool_run(env, context, arguments);
  }

  std::optional<core::snapshot::ZoomContext> context_of(WindowId window = kApp, std::int32_t pid = kPid) const {
    auto record = store->find_window_snapshot(pid, window.value, kSession);
    return record ? record->zoom : std::nullopt;
  }

  ManualClock clock;
  std::unique_ptr<SimDesktop> desktop;
  core::session::SessionRegistry sessions{clock};
  std::shared_ptr<core::snapshot::SnapshotStore> store =
      std::make_shared<core::snapshot::SnapshotStore>("zoom-test", sessions, [](std::string_view) {});
  ZoomEnv env;
};

TEST(ZoomDefinition, IsPublishedAsGiven) {
  const core::tool::ToolDefinition& definition = zoom_definition();
  EXPECT_EQ(definition.name, "zoom");
  EXPECT_TRUE(definition.description.starts_with(
      "Zoom into a rectangular region of a window screenshot at full (native) resolution. Use this when "));
  EXPECT_TRUE(definition.description.ends_with(
      "otherwise the driver resolves the unique current snapshot owned by this session and window."));
  EXPECT_EQ(std::ranges::count(definition.description, '\n'), 8);
  const Json& schema = definition.input_schema;
  EXPECT_EQ(compact(schema.at("required")), R"(["window_id","x1","y1","x2","y2"])");
  std::vector<std::string> names;
  for (const auto& [name, property] : schema.at("properties").items()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"session", "pid", "window_id", "x1", "y1", "x2", "y2"}));
  EXPECT_EQ(compact(schema.at("properties").at("x1")),
            R"({"type":"number","description":"Left edge of the region (resized-image pixels)."})");
  EXPECT_EQ(schema.at("additionalProperties"), false);
  EXPECT_TRUE(definition.annotations.read_only_hint);
  EXPECT_FALSE(definition.annotations.destructive_hint);
  EXPECT_FALSE(definition.annotations.idempotent_hint);
  EXPECT_FALSE(definition.annotations.open_world_hint);
}

// Every argument is judged before anything is looked up or captured; the
// rows that pass the checks meet an empty store.
TEST_F(ZoomToolTest, ArgumentsAreJudgedBeforeAnythingIsCaptured) {
  std::atomic<int> crops{0};
  env.crop = [&](platform::Platform&, WindowId, const NativeRegion&) -> std::expected<ZoomCrop, std::string> {
    ++crops;
    return std::unexpected("not reached");
  };
  const std::string window_text = "Missing required integer field window_id.";
  const std::string pid_text = "pid must be a 32-bit integer";
  const std::string corners_text = "Missing required region coordinates (x1, y1, x2, y2).";
  const std::string region_text = "Invalid region: x2 must be > x1 and y2 must be > y1.";
  const auto with = [](Json arguments, const char* key, Json value) {
    if (value.is_discarded()) {
      arguments.erase(key);
    } else {
      arguments[key] = std::move(value);
    }
    return arguments;
  };
  const Json base = region(0, 0, 100, 100);
  const Json removed = Json(Json::value_t::discarded);
  const std::string never_read_700 =
      R"({"code":"screenshot_context_missing","reason":"window_never_read","pid":100,"window_id":2576})";
  const struct {
    const char* name;
    Json arguments;
    std::string text;  // empty: only the structured content is compared
    std::string structured;
  } rows[] = {
      {"not an object", Json::array({1, 2}), window_text, "none"},
      {"window_id -1", with(base, "window_id", -1), window_text, "none"},
      {"window_id 12.5", with(base, "window_id", 12.5), window_text, "none"},
      {"window_id as text", with(base, "window_id", "2576"), window_text, "none"},
      {"window_id missing", with(base, "window_id", removed), window_text, "none"},
      {"a float pid", with(base, "pid", 100.0), pid_text, "none"},
      {"pid 2147483648", with(base, "pid", 2147483648LL), pid_text, "none"},
      {"pid -2147483649", with(base, "pid", -2147483649LL), pid_text, "none"},
      {"a null pid", with(base, "pid", nullptr), pid_text, "none"},
      {"the pid before the window", with(with(base, "pid", "100"), "window_id", -1), pid_text, "none"},
      {"a corner missing", with(base, "y2", removed), corners_text, "none"},
      {"a corner as text", with(base, "x1", "0"), corners_text, "none"},
      {"every corner read before the region", with(with(base, "x2", 0), "y2", removed), corners_text, "none"},
      {"x1 = x2", with(base, "x2", 0), region_text, "none"},
      {"y1 > y2", with(base, "y1", 101), region_text, "none"},
      {"500.5 wide", with(base, "x2", 500.5),
       "Zoom region too wide: 500 px > 500 px max. Use a narrower region (max 500 px in scaled-image coordinates).",
       "none"},
      {"wider than 64 bits", with(base, "x2", 1e300),
       "Zoom region too wide: 9223372036854775807 px > 500 px max. Use a narrower region (max 500 px in "
       "scaled-image coordinates).",
       "none"},
      {"exactly 500 wide passes", with(base, "x2", 500), "", never_read_700},
      {"10 wide and 900 tall passes", region(0, 0, 10, 900), "", never_read_700},
      {"a negative pid passes", with(base, "pid", -5), "",
       R"({"code":"screenshot_context_missing","reason":"window_never_read","pid":-5,"window_id":2576})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const ToolResult result = run(row.arguments);
    EXPECT_EQ(result.is_error, true);
    if (!row.text.empty()) {
      EXPECT_EQ(text_of(result), row.text);
    }
    EXPECT_EQ(structured_of(result), row.structured);
    EXPECT_EQ(result.content.size(), 1u);
  }
  EXPECT_EQ(crops.load(), 0);
}

// A screenshot at half size (two window pixels a screenshot pixel): x 100
// to 300 is window 200 to 600, padded by 80 to 120 .. 680, 560 pixels
// brought down to 500 (zoom scale 1.12); y 50 to 150 is 100 to 300, padded
// by 40 to 60 .. 340, 280 rows brought to 250.
TEST_F(ZoomToolTest, TheRegionIsMappedThroughTheFramesScaleAndLeavesItsContext) {
  const std::uint32_t number = read(kApp, 0.5);
  const ToolResult result = run(region(100, 50, 300, 150));
  ASSERT_FALSE(result.is_error.value_or(false)) << text_of(result);
  ASSERT_EQ(result.content.size(), 2u);
  const auto* image = std::get_if<contract::ImageContent>(&result.content[0]);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->mime_type, "image/jpeg");
  EXPECT_EQ(jpeg_size(image->data), (std::pair<std::uint32_t, std::uint32_t>{500, 250}));
  EXPECT_EQ(image->data.size() % 4, 0u);
  EXPECT_EQ(text_of(result),
            "✅ Zoomed region captured at native resolution. To click a target in this image, use `click(pid, x, y, "
            "from_zoom=true)` where x,y are pixel coordinates in THIS zoomed image — the driver maps them back "
            "automatically.");
  EXPECT_EQ(structured_of(result), R"({"width":500,"height":250,"format":"jpeg","mime_type":"image/jpeg"})");

  const auto zoom = context_of();
  ASSERT_TRUE(zoom);
  EXPECT_EQ(zoom->window_id, kApp.value);
  EXPECT_EQ(zoom->snapshot_number, number);
  EXPECT_EQ(zoom->frame_id, store->find_window_snapshot(kPid, kApp.value, kSession)->frame->frame_id);
  EXPECT_EQ(zoom->scale, 0.5);
  EXPECT_EQ(zoom->origin_x, 120);
  EXPECT_EQ(zoom->origin_y, 60);
  EXPECT_DOUBLE_EQ(zoom->zoom_scale, 1.12);
  // Zoomed pixel 250 is window pixel 120 + 250 × 1.12 = 400.
  EXPECT_DOUBLE_EQ(zoom->origin_x + 250 * zoom->zoom_scale, 400);
}

// A padded region past the right and bottom edges is cut there: at scale
// 1, 700 .. 790 pads by 18 to 682 .. 800 (118 pixels, no resize). A region
// wholly past the edge has nothing to crop and is refused before encoding.
TEST_F(ZoomToolTest, TheCropStopsAtTheEdgesAndAnEmptyOneIsRefused) {
  read(kApp, 1);
  const ToolResult edge = run(region(700, 500, 790, 590));
  ASSERT_FALSE(edge.is_error.value_or(false)) << text_of(edge);
  EXPECT_EQ(structured_of(edge), R"({"width":118,"height":118,"format":"jpeg","mime_type":"image/jpeg"})");
  auto zoom = context_of();
  ASSERT_TRUE(zoom);
  EXPECT_EQ(zoom->origin_x, 682);
  EXPECT_EQ(zoom->origin_y, 482);
  EXPECT_EQ(zoom->zoom_scale, 1);

  // A failed zoom leaves the earlier context as it was.
  const ToolResult beyond = run(region(900, 100, 950, 200));
  EXPECT_EQ(beyond.is_error, true);
  EXPECT_EQ(text_of(beyond), "Zoom failed: zoom region lies outside the captured window image (800x600 px)");
  EXPECT_EQ(structured_of(beyond), "none");
  EXPECT_EQ(beyond.content.size(), 1u);
  zoom = context_of();
  ASSERT_TRUE(zoom);
  EXPECT_EQ(zoom->origin_x, 682);

  // A second zoom replaces it.
  ASSERT_FALSE(run(region(10, 10, 20, 20)).is_error.value_or(false));
  zoom = context_of();
  ASSERT_TRUE(zoom);
  EXPECT_EQ(zoom->origin_x, 8);
  EXPECT_EQ(zoom->origin_y, 8);
}

// Without a pid the one process holding the session's framed snapshot of
// the window answers; with two, neither does.
TEST_F(ZoomToolTest, WithoutAPidTheSessionsOneSnapshotOfTheWindowIsUsed) {
  read(kApp, 1, 101, "other-session");
  read(kApp, 1);
  const ToolResult zoomed = run(region(10, 10, 20, 20, std::nullopt));
  ASSERT_FALSE(zoomed.is_error.value_or(false)) << text_of(zoomed);
  EXPECT_TRUE(context_of());

  read(kApp, 1, 102);
  const ToolResult refused = run(region(10, 10, 20, 20, std::nullopt));
  EXPECT_EQ(refused.is_error, true);
  EXPECT_EQ(structured_of(refused),
            R"({"code":"screenshot_context_missing","reason":"window_never_read","pid":null,"window_id":2576})");
  EXPECT_EQ(text_of(refused),
            "No screenshot of window 2576 in this session: it has not been read yet. Call get_window_state(pid, "
            "window_id:2576) and take x,y from that window's own screenshot; pixels read off another window's "
            "screenshot do not apply to it.");
}

// The capture's own refusals come back after "Zoom failed: ", and leave no
// context.
TEST_F(ZoomToolTest, MinimisedAndCoveredWindowsAreNotZoomed) {
  read(kMinimised, 1);
  read(kCovered, 1);
  const struct {
    WindowId window;
    std::string text;
  } rows[] = {
      {kMinimised,
       "Zoom failed: cannot capture minimized window 0xa20: it has no rendered content. Call bring_to_front with "
       "this window_id to restore it first. The PrintWindow GDI path and the screen-region BitBlt fallback both "
       "return an all-black bitmap for iconic windows."},
      {kCovered,
       "Zoom failed: cannot capture occluded window 0xa30: screen-region fallback contains covering-window pixels. "
       "Call bring_to_front with this window_id and take a fresh snapshot, or use get_desktop_state."},
  };
  for (const auto& row : rows) {
    const ToolResult result = run(region(10, 10, 20, 20, kPid, row.window));
    EXPECT_EQ(result.is_error, true);
    EXPECT_EQ(text_of(result), row.text);
    EXPECT_EQ(result.content.size(), 1u);
    EXPECT_FALSE(context_of(row.window));
  }
}

// A read of the window for the session while the capture is held replaces
// the snapshot the region was named in: no image, and the new snapshot
// starts without a context.
TEST_F(ZoomToolTest, ASnapshotReplacedDuringTheCropGetsNoContext) {
  read(kApp, 0.5);
  const auto rule = desktop->faults().add({Call::print_window, FaultTarget::window(kApp), std::nullopt,
                                           FaultAction::block()});
  auto zoomed = std::async(std::launch::async, [&] { return run(region(100, 50, 300, 150)); });
  ASSERT_TRUE(desktop->faults().wait_until_blocked(rule, 1, 20s));
  const std::uint32_t newer = read(kApp, 0.5);
  desktop->faults().release(rule);
  const ToolResult result = take_signal(std::move(zoomed));
  EXPECT_EQ(result.is_error, true);
  EXPECT_EQ(result.content.size(), 1u);
  EXPECT_EQ(text_of(result),
            "The zoom coordinate context is missing or was replaced by a newer snapshot. Call get_window_state and "
            "zoom again on the same connection before using from_zoom coordinates.");
  ASSERT_TRUE(result.structured_content);
  EXPECT_EQ(result.structured_content->at("code"), "zoom_context_missing");
  EXPECT_EQ(result.structured_content->at("pid"), kPid);
  EXPECT_EQ(result.structured_content->at("window_id"), kApp.value);
  const auto record = store->find_window_snapshot(kPid, kApp.value, kSession);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->snapshot_number, newer);
  EXPECT_FALSE(record->zoom);
}

// A crop that throws is a task error; a call stopped while its crop runs
// returns at once, the crop finishes on its own thread, and nothing is
// recorded.
TEST_F(ZoomToolTest, ATaskFailureOrADroppedCallRecordsNothing) {
  read(kApp, 1);
  env.crop = [](platform::Platform&, WindowId, const NativeRegion&) -> std::expected<ZoomCrop, std::string> {
    throw std::runtime_error("boom");
  };
  const ToolResult failed = run(region(10, 10, 20, 20));
  EXPECT_EQ(failed.is_error, true);
  EXPECT_EQ(text_of(failed), "Task error: boom");
  EXPECT_FALSE(context_of());

  BoundedLatch started(1);
  BoundedLatch release(1);
  auto finished = std::make_shared<std::promise<void>>();
  auto crop_done = finished->get_future();
  env.crop = [&started, &release, finished](platform::Platform& platform, WindowId window,
                                            const NativeRegion& native) {
    started.count_down();
    release.wait();
    auto crop = crop_window_region(platform, window, native);
    finished->set_value();
    return crop;
  };
  std::stop_source stop;
  core::tool::CallContext context;
  context.stop = stop.get_token();
  auto dropped = std::async(std::launch::async, [&] { return run(region(10, 10, 20, 20), context); });
  started.wait();
  stop.request_stop();
  const ToolResult result = take_signal(std::move(dropped));
  EXPECT_EQ(result.is_error, true);
  EXPECT_EQ(text_of(result), "Task error: task was cancelled");
  release.count_down();
  testing_support::await_signal(crop_done);
  EXPECT_FALSE(context_of());
}

// The crop's arithmetic on a 800 × 600 image, in the order of its rules.
TEST(ZoomCropRect, PadsClampsAndKeepsAtLeastOnePixelInside) {
  constexpr double kHuge = std::numeric_limits<double>::max();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* name;
    NativeRegion region;
    ZoomCropRect rect;
  } rows[] = {
      {"padded by a fifth of each side", {200, 100, 600, 300}, {120, 60, 560, 280}},
      {"cut at the right and bottom edges", {700, 500, 790, 590}, {682, 482, 118, 118}},
      {"cut at the left and top edges", {-50, -50, 10, 10}, {0, 0, 22, 22}},
      {"a sub-pixel region pads by 0.2", {10, 10, 10.5, 10.25}, {9, 9, 1, 1}},
      {"wholly left of the image: one pixel at the edge", {-100, -100, -50, -50}, {0, 0, 1, 1}},
      {"wholly right of and below the image: empty", {900, 700, 950, 750}, {800, 600, 0, 0}},
      {"beyond 32 bits", {kHuge / 2, 0, kHuge, 10}, {800, 0, 0, 12}},
      {"NaN counts as 0", {nan, 10, nan, 20}, {0, 8, 1, 14}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(zoom_crop_rect(row.region, 800, 600), row.rect);
  }
}

TEST(ZoomOutputSize, OnlyWideCropsAreBroughtDown) {
  const struct {
    std::uint32_t width, height, out_width, out_height;
  } rows[] = {
      {500, 900, 500, 900}, {10, 900, 10, 900}, {560, 280, 500, 250}, {1000, 3, 500, 2},
      {1000, 1, 500, 1},    {4000, 1, 500, 1},  {501, 1, 500, 1},
  };
  for (const auto& row : rows) {
    const ZoomOutputSize size = zoom_output_size(row.width, row.height);
    EXPECT_EQ(size.width, row.out_width) << row.width << "x" << row.height;
    EXPECT_EQ(size.height, row.out_height) << row.width << "x" << row.height;
  }
}

}  // namespace
}  // namespace zor::driver::platform_windows::tools::zoom
