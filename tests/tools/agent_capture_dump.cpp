// Runs the device agent's screen captures on simulated desktops and writes
// each picture, for the PIL peer test:
//
//   agent_capture_dump <out folder>
//
// For every case the out folder gets <name>.png (the picture, through our
// PNG writer) and <name>.rgb (the pixels the simulated desktop's painter
// shows for the same area, packed RGB rows), and standard output one JSON
// line: the case's name, both files, width and height.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "lib/image/png_writer.h"
#include "infra/device-agent/platform/app_windows.h"
#include "infra/device-agent/platform/windows/duplication.h"
#include "infra/device-agent/platform/windows/window_capture.h"
#include "platform/sim/desktop.h"

namespace {

namespace agent = zor::infra::device_agent::platform;
using zor::Json;
using zor::platform::Rect;
using zor::platform::sim::SimDesktop;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "agent_capture_dump: %s\n", what.c_str());
  std::exit(1);
}

// A 320 × 200 primary monitor and one on its left; "app" draws its fill with
// a marker frame, its visible frame one pixel inside; "cover" lies over its
// lower right corner; "gpu" draws black by itself.
std::unique_ptr<SimDesktop> dump_desktop(zor::Clock& clock) {
  auto desktop = SimDesktop::from_text(R"({
    "desktop": {"rect": [0, 0, 320, 200]},
    "monitors": [{"rect": [0, 0, 320, 200], "primary": true}, {"rect": [-160, 0, 0, 200]}],
    "processes": [{"pid": 100, "image": "C:\\Apps\\app.exe"}],
    "windows": [
      {"id": "cover", "class": "Cover", "title": "Cover", "pid": 100, "rect": [200, 120, 300, 190],
       "content": {"fill": "#10E070"}},
      {"id": "gpu", "class": "Gpu", "title": "Gpu", "pid": 100, "rect": [-150, 20, -20, 120],
       "content": {"fill": "#8040C0", "render": "gpu_only"}},
      {"id": "app", "class": "App", "title": "App", "pid": 100, "rect": [40, 30, 260, 170],
       "frame": [41, 30, 259, 169], "content": {"fill": "#204060", "marker": true}}],
    "adapters": [{"outputs": [{"monitor": 0, "presentation": "changes"}]}]})",
                                       clock);
  if (!desktop) fail(desktop.error());
  return std::move(*desktop);
}

std::vector<std::uint8_t> painter(const SimDesktop& desktop, Rect area) {
  std::vector<std::uint8_t> out;
  for (const auto pixel : desktop.screen_pixels(area, zor::platform::sim::ComposeOptions{.layered = true})) {
    out.push_back(static_cast<std::uint8_t>(pixel >> 16));
    out.push_back(static_cast<std::uint8_t>(pixel >> 8));
    out.push_back(static_cast<std::uint8_t>(pixel));
  }
  return out;
}

void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) fail("cannot write " + path);
}

void emit(const std::string& folder, const std::string& name, const agent::ScreenPicture& picture,
          const std::vector<std::uint8_t>& expected) {
  const zor::image::PixelView view{picture.rgb.data(), picture.width, picture.height, 3};
  auto png = zor::image::write_png(view);
  if (!png) fail(name + ": " + png.error());
  const std::string png_path = folder + "/" + name + ".png";
  const std::string raw_path = folder + "/" + name + ".rgb";
  write_file(png_path, *png);
  write_file(raw_path, expected);
  std::printf("%s\n", Json{{"name", name},
                           {"png", png_path},
                           {"painter", raw_path},
                           {"width", picture.width},
                           {"height", picture.height}}
                          .dump()
                          .c_str());
}

template <class T>
const agent::ScreenPicture& must(const T& result, const std::string& name) {
  if (!result) fail(name + ": " + zor::infra::device_agent::shared::agent_error_text(result.error()));
  return *result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) fail("usage: agent_capture_dump <out folder>");
  const std::string folder = argv[1];
  zor::ManualClock clock;
  auto desktop = dump_desktop(clock);
  const Rect primary{0, 0, 320, 200};

  {
    auto duplication = agent::start_screen_duplication(*desktop);
    if (!duplication) fail("no duplication");
    auto first = duplication->acquire_frame(std::chrono::nanoseconds(0));
    if (!first || !*first) fail("duplication: no first frame");
    emit(folder, "duplication_first", **first, painter(*desktop, primary));
    desktop->set_rect(desktop->window("cover"), Rect{10, 10, 110, 80});
    auto moved = duplication->acquire_frame(std::chrono::nanoseconds(0));
    if (!moved || !*moved) fail("duplication: no frame after the move");
    emit(folder, "duplication_moved", **moved, painter(*desktop, primary));
    desktop->change_display_mode(0, 256, 160);
    (void)duplication->acquire_frame(std::chrono::nanoseconds(0));  // access lost
    auto resized = duplication->acquire_frame(std::chrono::nanoseconds(0));
    if (!resized || !*resized) fail("duplication: no frame after the mode change");
    emit(folder, "duplication_resized", **resized, painter(*desktop, Rect{0, 0, 256, 160}));
  }

  // The window alone on top, drawn by itself and cut to its frame.
  auto alone = dump_desktop(clock);
  const auto app = alone->window("app");
  const agent::WindowRecord app_record{agent::window_id_text(app), "App", "App", 100, 40, 30, 220, 140, false, false};
  const Rect frame{41, 30, 259, 169};
  alone->set_rect(alone->window("cover"), Rect{280, 180, 300, 190});
  emit(folder, "print_window", must(agent::capture_window(*alone, app_record), "print_window"),
       painter(*alone, frame));

  // A window that draws black: the record's rectangle cut from the screen.
  auto fresh = dump_desktop(clock);
  const auto gpu = fresh->window("gpu");
  const agent::WindowRecord gpu_record{agent::window_id_text(gpu), "App", "Gpu", 100, 30, 100, 120, 90, false,
                                       false};
  emit(folder, "screen_cut", must(agent::capture_window(*fresh, gpu_record), "screen_cut"),
       painter(*fresh, Rect{30, 100, 150, 190}));

  // Displays: the left one as shown, and one that the held window covers.
  emit(folder, "display_left",
       must(agent::capture_display_windows(*fresh, agent::DisplayRecord{-160, 0, 160, 200, 2}, std::nullopt),
            "display_left"),
       painter(*fresh, Rect{-160, 0, 0, 200}));
  const std::vector<std::string> held{agent::window_id_text(fresh->window("app"))};
  emit(folder, "display_composed",
       must(agent::capture_display_windows(*fresh, agent::DisplayRecord{60, 40, 120, 70, 3}, held),
            "display_composed"),
       painter(*fresh, Rect{60, 40, 180, 110}));
  return 0;
}
