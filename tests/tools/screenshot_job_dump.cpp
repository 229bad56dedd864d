// Writes what the window read's screenshot job returns and writes into the
// folder given as the only argument, for the PIL, ImageMagick and Python
// base64 peer tests:
//   manifest.tsv  one line per PNG, as image_dump writes it:
//                 file  format  width  height  channels  raw
//                 with the sizes the job reported (raw names the exact
//                 pixels for an image the job returned unchanged from a
//                 known picture, "-" otherwise);
//   base64.tsv    png-file  base64-file: the job's base64 text and the
//                 image it stands for;
//   random.tsv    hex  base64: 1,000 random byte strings of 0 to 300 bytes
//                 and the shared encoder's text for each.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "common/base64.h"
#include "common/clock.h"
#include "common/json.h"
#include "lib/image/png_writer.h"
#include "driver/platform-windows/tools/window_state/screenshot_job.h"
#include "platform/sim/desktop.h"
#include "platform/text.h"

namespace {

using namespace zor::driver::platform_windows::tools::window_state;
using zor::driver::platform_windows::capture::CaptureResult;
using zor::driver::platform_windows::capture::CapturedWindowImage;
using zor::platform::WindowId;
using Bytes = std::vector<std::uint8_t>;

std::string folder;
std::ofstream manifest;
std::ofstream base64_lines;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "screenshot_job_dump: %s\n", what.c_str());
  std::exit(1);
}

void write_file(const std::string& name, const void* data, std::size_t size) {
  std::ofstream out(folder + "/" + name, std::ios::binary);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out) die("cannot write " + name);
}

// 3 for an RGB PNG, 4 for RGBA (the IHDR colour type at byte 25).
int channels_of(const Bytes& png) {
  if (png.size() < 26) die("a PNG without a header");
  return png[25] == 6 ? 4 : png[25] == 2 ? 3 : 0;
}

void record(const std::string& name, const ScreenshotJobOutcome& outcome, const Bytes& png, const std::string& raw) {
  write_file(name, png.data(), png.size());
  manifest << name << "\tPNG\t" << outcome.returned_width << '\t' << outcome.returned_height << '\t'
           << channels_of(png) << '\t' << raw << '\n';
  if (outcome.base64_image) {
    const std::string text_name = name + ".b64";
    write_file(text_name, outcome.base64_image->data(), outcome.base64_image->size());
    base64_lines << name << '\t' << text_name << '\n';
  }
}

ScreenshotJobOutcome must(std::expected<ScreenshotJobOutcome, std::string> got, const char* what) {
  if (!got) die(std::string(what) + ": " + got.error());
  if (!got->image) die(std::string(what) + ": no image: " + got->unavailable.value_or(""));
  return std::move(*got);
}

Bytes picture(std::uint32_t width, std::uint32_t height, std::uint32_t channels) {
  Bytes pixels(std::size_t{width} * height * channels);
  std::uint32_t state = width * 131 + height;
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    pixels[i] = static_cast<std::uint8_t>((i % (width * channels)) * 255 / (width * channels) ^ (state >> 28));
  }
  return pixels;
}

Bytes png_of(const Bytes& pixels, std::uint32_t width, std::uint32_t height, std::uint32_t channels) {
  auto png = zor::image::write_png({pixels.data(), width, height, channels});
  if (!png) die(png.error());
  return std::move(*png);
}

constexpr const char* kFixture = R"({
  "monitors": [{"rect": [0, 0, 800, 600], "primary": true}],
  "processes": [{"pid": 100, "image": "C:\\Apps\\app.exe"}],
  "windows": [
    {"id": "app", "hwnd": 6699, "class": "App", "pid": 100, "rect": [40, 30, 640, 430],
     "content": {"fill": "#204060", "marker": true}}
  ],
  "volume": {"drives": [{"letter": "C"}], "entries": [{"path": "C:\\Shots", "kind": "directory"}]}
})";

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) die("usage: screenshot_job_dump <folder>");
  folder = argv[1];
  manifest.open(folder + "/manifest.tsv");
  base64_lines.open(folder + "/base64.tsv");

  zor::ManualClock clock;
  auto desktop = zor::platform::sim::SimDesktop::from_text(kFixture, clock);
  if (!desktop) die(desktop.error());
  const WindowId app{6699};

  // The desktop's own capture: as captured, brought down to 200 pixels, and
  // written to a file on the desktop's volume, at the path the call's
  // confirmation settled.
  const auto native = must(capture_window_screenshot_job(**desktop, {std::nullopt, app, 0, true}), "native");
  record("native.png", native, *native.image, "-");
  const auto small = must(capture_window_screenshot_job(**desktop, {std::nullopt, app, 200, true}), "small");
  record("small.png", small, *small.image, "-");
  const auto filed =
      must(capture_window_screenshot_job(
          **desktop, {std::string("C:\\Shots\\shot.png"), app, 333, true, std::string("\\\\?\\C:\\Shots\\shot.png")}),
      "file");
  const auto stored = (*desktop)->file_content(u"C:\\Shots\\shot.png");
  if (!stored) die("the out file was not written");
  record("filed.png", filed, Bytes(stored->begin(), stored->end()), "-");

  // Known pictures through the job: a 3000 × 2000 capture within 1000, and
  // an RGBA one within the limit, returned unchanged.
  const Bytes large = png_of(picture(3000, 2000, 3), 3000, 2000, 3);
  const auto capture_large = [&](WindowId) -> CaptureResult<CapturedWindowImage> {
    return CapturedWindowImage{large, false, std::nullopt};
  };
  const auto scaled = must(capture_window_screenshot_job(**desktop, {std::nullopt, app, 1000, true}, capture_large),
                           "3000 x 2000");
  record("scaled.png", scaled, *scaled.image, "-");
  const Bytes rgba = picture(640, 480, 4);
  write_file("kept.rgba", rgba.data(), rgba.size());
  const Bytes rgba_png = png_of(rgba, 640, 480, 4);
  const auto capture_rgba = [&](WindowId) -> CaptureResult<CapturedWindowImage> {
    return CapturedWindowImage{rgba_png, false, std::nullopt};
  };
  const auto kept =
      must(capture_window_screenshot_job(**desktop, {std::nullopt, app, 1568, true}, capture_rgba), "kept");
  record("kept.png", kept, *kept.image, "kept.rgba");

  // Random byte strings for the encoder alone.
  std::ofstream random(folder + "/random.tsv");
  std::mt19937_64 generator(20261218);
  for (int i = 0; i < 1000; ++i) {
    const std::size_t length = generator() % 301;
    Bytes bytes(length);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(generator());
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (std::uint8_t b : bytes) {
      hex.push_back(kHex[b >> 4]);
      hex.push_back(kHex[b & 0xF]);
    }
    random << (hex.empty() ? "-" : hex) << '\t' << zor::base64_encode(std::span<const std::uint8_t>(bytes)) << '\n';
  }
  manifest.close();
  base64_lines.close();
  random.close();
  if (!manifest || !base64_lines || !random) die("cannot write the lists");
  return 0;
}
