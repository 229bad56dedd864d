// Runs window captures on a set of simulated desktops and writes each
// image, for the PIL and ImageMagick peer test:
//
//   capture_dump <out folder>
//
// For every case the out folder gets <name>.png, and standard output one
// JSON line: the case's name, the window ("0x…"), the file, the
// `screen_rect` as [x, y, width, height], `occluded`, the colours the
// simulated compositor put at given image points ("#RRGGBB", from the
// fixture: the window's fill, its marker frame, a covering window) and
// colours that must not appear at all (the overlay's in a duplication).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "driver/platform-windows/capture/window_capture.h"
#include "driver/platform-windows/overlay/senders.h"
#include "platform/sim/desktop.h"

namespace {

namespace capture = zor::driver::platform_windows::capture;
using zor::Json;
using zor::platform::WindowId;
using zor::platform::sim::SimDesktop;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "capture_dump: %s\n", what.c_str());
  std::exit(1);
}

constexpr std::uint64_t kApp = 0x500;
constexpr std::uint64_t kOverlay = 0x7A0;

Json window(const char* id, std::uint64_t hwnd, Json rect, const char* fill) {
  return Json{{"id", id},
              {"hwnd", hwnd},
              {"class", "App"},
              {"pid", 100},
              {"rect", std::move(rect)},
              {"content", {{"fill", fill}, {"marker", true}}}};
}

// Two monitors with a gap; `windows` topmost first.
Json desktop_fixture(Json windows) {
  return Json{{"monitors",
               Json::array({Json{{"rect", {0, 0, 400, 300}}, {"primary", true}}, Json{{"rect", {420, 0, 820, 300}}}})},
              {"processes", Json::array({Json{{"pid", 100}, {"image", "C:\\Apps\\app.exe"}},
                                         Json{{"pid", 7400}, {"image", "C:\\zor\\zor.exe"}}})},
              {"windows", std::move(windows)}};
}

struct Point {
  std::int32_t x;
  std::int32_t y;
  const char* rgb;
};

struct Case {
  const char* name;
  Json fixture;
  bool publish_overlay = false;
  std::vector<Point> points;
  std::vector<const char*> absent;
};

std::vector<Case> cases() {
  // The fill #204060's marker is its complement, #DFBF9F.
  Json marked = window("app", kApp, {100, 50, 300, 200}, "#204060");
  marked["frame_error"] = static_cast<std::int32_t>(0x80004005u);  // no frame: the whole window shows

  Json maximised = window("app", kApp, {-8, -8, 408, 308}, "#204060");
  maximised["frame"] = {0, 0, 400, 300};
  Json overlay = window("overlay", kOverlay, {10, 10, 30, 30}, "#FF0000");
  overlay["pid"] = 7400;
  overlay["class"] = "Overlay";
  overlay["ex_style"] = {"topmost", "layered", "transparent"};
  overlay["content"] = Json{{"fill", "#FF0000"}, {"alpha", 255}};

  Json xaml = window("app", kApp, {100, 50, 300, 200}, "#204060");
  xaml["class"] = "ApplicationFrameWindow";
  Json xaml_no_frame = xaml;
  xaml_no_frame["wgc"] = Json{{"first_frame_after", "never"}};
  const Json top_right = window("tr", 0x601, {280, 40, 320, 60}, "#00FF00");
  const Json bottom_left = window("bl", 0x602, {90, 190, 110, 210}, "#00FF00");

  Json gpu = window("app", kApp, {100, 50, 300, 200}, "#204060");
  gpu["content"]["render"] = "gpu_only";
  Json layered = window("app", kApp, {100, 50, 300, 200}, "#204060");
  layered["ex_style"] = {"layered"};

  std::vector<Case> out;
  out.push_back({"window_dc_marker",
                 desktop_fixture(Json::array({marked})),
                 false,
                 {{0, 0, "#DFBF9F"}, {199, 149, "#DFBF9F"}, {1, 1, "#204060"}, {100, 75, "#204060"}},
                 {}});
  out.push_back({"duplication_without_overlay",
                 desktop_fixture(Json::array({overlay, maximised})),
                 true,
                 {{0, 0, "#204060"}, {14, 14, "#204060"}, {397, 297, "#204060"}},
                 {"#FF0000", "#DFBF9F"}});
  out.push_back({"graphics_capture_xaml",
                 desktop_fixture(Json::array({top_right, xaml})),
                 false,
                 {{0, 0, "#204060"}, {197, 0, "#204060"}, {100, 70, "#204060"}},
                 {"#00FF00"}});
  out.push_back({"screen_region_covered",
                 desktop_fixture(Json::array({top_right, bottom_left, xaml_no_frame})),
                 false,
                 {{197, 0, "#00FF00"}, {0, 147, "#00FF00"}, {100, 70, "#204060"}},
                 {}});
  out.push_back({"graphics_capture_after_black_window_dc",
                 desktop_fixture(Json::array({gpu})),
                 false,
                 {{0, 0, "#204060"}, {197, 147, "#204060"}},
                 {"#000000"}});
  out.push_back({"layered_graphics_capture", desktop_fixture(Json::array({layered})), false, {{5, 5, "#204060"}}, {}});
  return out;
}

std::string hex(std::uint64_t value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(value));
  return buffer;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) fail("usage: capture_dump <out folder>");
  const std::string folder = argv[1];
  for (const Case& c : cases()) {
    zor::ManualClock clock;
    auto desktop = SimDesktop::from_json(c.fixture, clock);
    if (!desktop) fail(std::string(c.name) + ": " + desktop.error());
    zor::driver::platform_windows::overlay::published_overlay_window().store(c.publish_overlay ? kOverlay : 0);
    auto got = capture::capture_window_image(**desktop, WindowId{kApp});
    zor::driver::platform_windows::overlay::published_overlay_window().store(0);
    if (!got) fail(std::string(c.name) + ": " + got.error().message());
    if (!got->screen_rect) fail(std::string(c.name) + ": no screen rectangle");

    const std::string file = folder + "/" + c.name + ".png";
    std::ofstream png(file, std::ios::binary);
    png.write(reinterpret_cast<const char*>(got->png.data()), static_cast<std::streamsize>(got->png.size()));
    png.close();
    if (!png) fail("cannot write " + file);

    Json points = Json::array();
    for (const Point& p : c.points) points.push_back(Json{{"x", p.x}, {"y", p.y}, {"rgb", p.rgb}});
    const capture::ScreenRect& r = *got->screen_rect;
    const Json line{{"name", c.name},
                    {"window", hex(kApp)},
                    {"png", file},
                    {"screen_rect", {r.x, r.y, r.width, r.height}},
                    {"occluded", got->occluded},
                    {"points", points},
                    {"absent", c.absent}};
    std::printf("%s\n", line.dump().c_str());
  }
  return 0;
}
