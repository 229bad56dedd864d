// Writes the PNGs the recording hooks produce on a simulated desktop into
// the folder given as the only argument, for the PIL peer test, with
// "manifest.tsv" in the image dump's form (file, format, width, height,
// channels, raw): the primary screen captured without a target, a window's
// capture, and the crosshair drawn over each. Raw files hold the RGBA pixels
// our own decoder reads, so the peer checks it decodes the same pixels.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "common/clock.h"
#include "lib/image/png_decode.h"
#include "driver/platform-windows/state/recording_hooks.h"
#include "platform/sim/desktop.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace state = zor::driver::platform_windows::state;
namespace image = zor::image;

constexpr const char* kFixture = R"({
  "monitors": [{"rect": [0, 0, 320, 200], "primary": true}],
  "desktop": {"background": "#336699"},
  "processes": [{"pid": 100, "image": "C:\\app.exe"}],
  "windows": [
    {"id": "app", "hwnd": 1280, "class": "App", "title": "App", "pid": 100, "rect": [40, 30, 240, 150],
     "content": {"fill": "#C08040", "marker": true}}
  ]})";

std::string folder;
std::ofstream manifest;

void write_file(const std::string& name, const Bytes& bytes) {
  std::ofstream out(folder + "/" + name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "recording_hooks_dump: cannot write %s\n", name.c_str());
    std::exit(1);
  }
}

// The PNG, the pixels our decoder reads from it, and its manifest line.
void emit(const std::string& name, const Bytes& png) {
  const auto decoded = image::decode_png(png, image::DecodeChannels::rgba);
  if (!decoded) {
    std::fprintf(stderr, "recording_hooks_dump: %s: %s\n", name.c_str(), decoded.error().text.c_str());
    std::exit(1);
  }
  write_file(name, png);
  write_file(name + ".rgba", Bytes(decoded->pixels.get(), decoded->pixels.get() + decoded->size()));
  manifest << name << "\tPNG\t" << decoded->width << '\t' << decoded->height << "\t4\t" << name << ".rgba\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: recording_hooks_dump <folder>\n");
    return 2;
  }
  folder = argv[1];
  manifest.open(folder + "/manifest.tsv");
  zor::ManualClock clock;
  auto desktop = zor::platform::sim::SimDesktop::from_text(kFixture, clock);
  if (!desktop) {
    std::fprintf(stderr, "recording_hooks_dump: %s\n", desktop.error().c_str());
    return 1;
  }
  const state::RecordingHooks hooks = state::make_recording_hooks(**desktop);
  const auto screen = (*hooks.capture)(std::nullopt, std::nullopt);
  const auto window = (*hooks.capture)(1280, 100);
  if (!screen || !window) {
    std::fprintf(stderr, "recording_hooks_dump: a capture was refused\n");
    return 1;
  }
  const auto screen_cross = (*hooks.crosshair)(*screen, 160.5, 100.5);
  const auto window_cross = (*hooks.crosshair)(*window, 0, 0);
  if (!screen_cross || !window_cross) {
    std::fprintf(stderr, "recording_hooks_dump: a crosshair was not drawn\n");
    return 1;
  }
  emit("screen.png", *screen);
  emit("window.png", *window);
  emit("screen_crosshair.png", *screen_cross);
  emit("window_crosshair_corner.png", *window_cross);
  manifest.close();
  return manifest ? 0 : 1;
}
