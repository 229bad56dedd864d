// The zoom tool's results on a simulated desktop, for the peer tests:
//   zoom_dump --images <folder>  one JSON line per zoom: {"name", "jpeg" (the
//                                file written into the folder, where it
//                                stays), "width", "height" (as the result
//                                reports them), "base64" (the image item's
//                                text), "points": [{"x", "y", "rgb"}]} with
//                                the colours the simulated compositor put
//                                there;
//   zoom_dump --wire             {"results": [{"label", "wire"}, ...]}: every
//                                result, refusals included, as the
//                                tools/call text, for the MCP SDK.
//
// The window draws nothing of its own and has no graphics-capture frame, so
// its capture is the screen under it: its fill (#C08040) with a green
// window (#00FF00) over its middle, which covers one of the five probe
// points and so leaves the copy usable.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "driver/contract/tool_result.h"
#include "driver/core/session/registry.h"
#include "driver/core/snapshot/snapshot_store.h"
#include "driver/platform-windows/tools/zoom/zoom_tool.h"
#include "platform/sim/desktop.h"

namespace {

using namespace zor::driver::platform_windows::tools::zoom;
using zor::Json;
using zor::driver::contract::ToolResult;

constexpr std::uint64_t kApp = 0xA10;
constexpr const char* kFill = "#C08040";
constexpr const char* kGreen = "#00FF00";

// The app's capture shows the screen from (101, 101): 800 × 600 pixels,
// the green window at capture pixels 349 .. 449 across and 249 .. 349 down.
constexpr std::string_view kDesktop = R"({
  "monitors": [{"rect": [0, 0, 1920, 1080], "primary": true}],
  "processes": [{"pid": 100, "image": "C:\\Apps\\app.exe"}],
  "windows": [
    {"id": "cover", "hwnd": "0xB01", "class": "Cover", "pid": 100, "rect": [450, 350, 550, 450],
     "content": {"fill": "#00FF00"}},
    {"id": "app", "hwnd": "0xA10", "class": "App", "title": "App", "pid": 100, "rect": [100, 100, 902, 702],
     "content": {"fill": "#C08040", "render": "gpu_only"}, "wgc": {"first_frame_after": "never"}}
  ]})";

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "zoom_dump: %s\n", what.c_str());
  std::exit(1);
}

// The image item's bytes (standard alphabet, padded).
std::vector<std::uint8_t> from_base64(const std::string& text) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<std::uint8_t> bytes;
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    if (c == '=') break;
    const auto at = kAlphabet.find(c);
    if (at == std::string_view::npos) die("not base64");
    bits = (bits << 6) | static_cast<std::uint32_t>(at);
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes.push_back(static_cast<std::uint8_t>(bits >> count));
    }
  }
  return bytes;
}

struct Point {
  int x;
  int y;
  const char* rgb;
};

struct Case {
  const char* name;
  double scale;  // screenshot pixels per window pixel of the read
  double x1, y1, x2, y2;
  std::vector<Point> points;
};

struct Zoomer {
  zor::ManualClock clock;
  std::unique_ptr<zor::platform::sim::SimDesktop> desktop;
  zor::driver::core::session::SessionRegistry sessions{clock};
  std::shared_ptr<zor::driver::core::snapshot::SnapshotStore> store =
      std::make_shared<zor::driver::core::snapshot::SnapshotStore>("zoom-dump", sessions, [](std::string_view) {});
  ZoomEnv env;

  Zoomer() {
    auto loaded = zor::platform::sim::SimDesktop::from_text(kDesktop, clock);
    if (!loaded) die("desktop: " + loaded.error());
    desktop = std::move(*loaded);
    auto state = std::make_shared<zor::driver::platform_windows::state::WindowsDriverState>();
    state->snapshot_store = store;
    env.platform = desktop.get();
    env.state = state;
  }

  ToolResult zoom(double scale, Json arguments) {
    store->record_window_snapshot(100, kApp, {}, std::string("dump"),
                                  zor::driver::core::snapshot::FrameInput{true, scale, 800, 600});
    arguments["_session_id"] = "dump";
    return zoom_tool_run(env, {}, arguments);
  }
};

Json region(double x1, double y1, double x2, double y2) {
  return Json{{"pid", 100}, {"window_id", kApp}, {"x1", x1}, {"y1", y1}, {"x2", x2}, {"y2", y2}};
}

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      // 300 .. 500 × 200 .. 400 padded to 260 .. 540 × 160 .. 440: 280 × 280
      // as cut, the green window at 89 .. 189 both ways.
      {"native", 1, 300, 200, 500, 400, {{20, 20, kFill}, {139, 139, kGreen}, {260, 260, kFill}}},
      // At half size 100 .. 300 × 100 .. 200 is 200 .. 600 × 200 .. 400,
      // padded to 120 .. 680 × 160 .. 440 (560 × 280) and shown at 500 ×
      // 250: the green window at 204 .. 294 across and 79 .. 169 down.
      {"downsized", 0.5, 100, 100, 300, 200, {{30, 30, kFill}, {249, 124, kGreen}, {470, 220, kFill}}},
      // Past the right and bottom edges: 682 .. 800 × 482 .. 600.
      {"edge", 1, 700, 500, 790, 590, {{59, 59, kFill}, {110, 110, kFill}}},
      // Tall and narrow: 10 × 400 at half size is 20 × 800 padded by 4 and
      // 160: 56 .. 84 × 0 .. 600.
      {"tall", 0.5, 30, 50, 40, 450, {{14, 300, kFill}}},
  };
  return all;
}

int images(const std::string& folder) {
  Zoomer zoomer;
  for (const Case& c : cases()) {
    const ToolResult result = zoomer.zoom(c.scale, region(c.x1, c.y1, c.x2, c.y2));
    if (result.is_error.value_or(false) || result.content.size() != 2) die(std::string(c.name) + ": not zoomed");
    const auto* image = std::get_if<zor::driver::contract::ImageContent>(&result.content[0]);
    if (image == nullptr) die(std::string(c.name) + ": no image item");
    const std::vector<std::uint8_t> bytes = from_base64(image->data);
    const std::string path = folder + "/zoom_" + c.name + ".jpg";
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) die("cannot write " + path);
    Json points = Json::array();
    for (const Point& p : c.points) points.push_back(Json{{"x", p.x}, {"y", p.y}, {"rgb", p.rgb}});
    const Json& structured = *result.structured_content;
    std::printf("%s\n", zor::compact(Json{{"name", c.name},
                                          {"jpeg", path},
                                          {"width", structured.at("width")},
                                          {"height", structured.at("height")},
                                          {"mime_type", image->mime_type},
                                          {"base64", image->data},
                                          {"points", points}})
                            .c_str());
  }
  return 0;
}

int wire() {
  Zoomer zoomer;
  Json results = Json::array();
  const auto add = [&](const char* label, const ToolResult& result) {
    results.push_back(Json{{"label", label}, {"wire", zor::driver::contract::tool_result_to_mcp_text(result)}});
  };
  add("zoomed", zoomer.zoom(0.5, region(100, 100, 300, 200)));
  add("too_wide", zoomer.zoom(1, region(0, 0, 500.5, 10)));
  add("not_an_object", zoom_tool_run(zoomer.env, {}, Json::array()));
  add("never_read", zoom_tool_run(zoomer.env, {}, Json{{"window_id", 7}, {"x1", 0}, {"y1", 0}, {"x2", 1}, {"y2", 1}}));
  add("outside_the_image", zoomer.zoom(1, region(900, 0, 950, 10)));
  std::printf("%s\n", zor::compact(Json{{"results", results}}).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--images") == 0) return images(argv[2]);
  if (argc == 2 && std::strcmp(argv[1], "--wire") == 0) return wire();
  die("usage: zoom_dump --images <folder> | --wire");
}
