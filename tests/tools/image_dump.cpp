// Writes every kind of image the image module produces into the folder given
// as the only argument, for the ImageMagick and PIL peer tests, with
// "manifest.tsv": one line per image of
//   file  format  width  height  channels  raw
// where raw names a file of the pixels the image must decode to (RGB or RGBA
// bytes, rows packed) for the lossless ones, and is "-" otherwise. Lines
// starting with "lanczos" instead name a source PNG, our resized PNG and the
// size: the peer resizes the source with its own Lanczos filter and compares.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "lib/image/png_writer.h"
#include "lib/image/screenshot_image.h"

namespace {

using namespace zor::image;
using Bytes = std::vector<std::uint8_t>;

std::string folder;
std::ofstream manifest;

void write_file(const std::string& name, const Bytes& bytes) {
  std::ofstream out(folder + "/" + name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "image_dump: cannot write %s\n", name.c_str());
    std::exit(1);
  }
}

template <typename T>
T must(std::expected<T, std::string> value, const char* what) {
  if (!value) {
    std::fprintf(stderr, "image_dump: %s: %s\n", what, value.error().c_str());
    std::exit(1);
  }
  return std::move(*value);
}

void entry(const std::string& name, const char* format, std::uint32_t w, std::uint32_t h, int channels,
           const std::string& raw) {
  manifest << name << '\t' << format << '\t' << w << '\t' << h << '\t' << channels << '\t' << raw << '\n';
}

// Opaque unless `alpha`: gradients, hard-edged shapes, thin lines, and a
// grainy region, so every filter and the resize's ringing are exercised.
Bytes picture(std::uint32_t w, std::uint32_t h, std::uint32_t channels, bool alpha) {
  Bytes pixels(std::size_t{w} * h * channels);
  std::uint32_t state = w * 31 + h;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      state = state * 1664525u + 1013904223u;
      const double u = static_cast<double>(x) / w;
      const double v = static_cast<double>(y) / h;
      double r = 40 + 180 * u;
      double g = 60 + 150 * v;
      double b = 128 + 100 * std::sin(6 * u + 3 * v);
      if ((x / 40 + y / 30) % 5 == 0) {
        r = 250, g = 250, b = 245;  // flat panels
      }
      if (y % 23 < 2 && x % 200 < 150) {
        r = g = b = 20;  // text-like strokes
      }
      if (u > 0.6 && v > 0.5) {
        const double grain = static_cast<double>((state >> 24) % 33) - 16;
        r += grain, g += grain, b += grain;
      }
      std::uint8_t* p = &pixels[(std::size_t{y} * w + x) * channels];
      p[0] = static_cast<std::uint8_t>(std::clamp(r, 0.0, 255.0));
      p[1] = static_cast<std::uint8_t>(std::clamp(g, 0.0, 255.0));
      p[2] = static_cast<std::uint8_t>(std::clamp(b, 0.0, 255.0));
      if (channels == 4) {
        p[3] = alpha ? static_cast<std::uint8_t>((x * 7 + y * 3) & 0xFF) : 255;
      }
    }
  }
  return pixels;
}

void lossless_png(const std::string& name, const Bytes& png, std::uint32_t w, std::uint32_t h, int channels,
                  const Bytes& pixels) {
  write_file(name + ".png", png);
  write_file(name + ".raw", pixels);
  entry(name + ".png", "PNG", w, h, channels, name + ".raw");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: image_dump <folder>\n", stderr);
    return 2;
  }
  folder = argv[1];
  manifest.open(folder + "/manifest.tsv");

  // Raw RGBA pixels written as PNG as they are, small to large; noise makes
  // the stream span several IDAT chunks.
  for (auto [w, h] : {std::pair{1u, 1u}, {17u, 5u}, {640u, 480u}}) {
    const Bytes pixels = picture(w, h, 4, true);
    const auto out = must(encode_screenshot_image(RgbaSource{pixels, w, h}, 0, false, 80), "rgba png");
    lossless_png("rgba_" + std::to_string(w) + "x" + std::to_string(h), out.bytes, w, h, 4, pixels);
  }
  {
    Bytes noise(700u * 300u * 4u);
    std::uint32_t state = 5;
    for (auto& b : noise) {
      state = state * 1103515245u + 12345u;
      b = static_cast<std::uint8_t>(state >> 23);
    }
    const auto out = must(encode_screenshot_image(RgbaSource{noise, 700, 300}, 0, false, 80), "noise png");
    lossless_png("noise_700x300", out.bytes, 700, 300, 4, noise);
  }
  // RGB through our writer (what a resized RGB screenshot becomes).
  const Bytes rgb = picture(3000, 1000, 3, false);
  const Bytes rgb_png = must(write_png({rgb.data(), 3000, 1000, 3}), "rgb png");
  lossless_png("rgb_3000x1000", rgb_png, 3000, 1000, 3, rgb);

  // Resized: a PNG source over the limit, and raw pixels over the limit.
  const auto resized = must(encode_screenshot_image(PngSource{rgb_png}, 1500, false, 80), "resized png");
  write_file("resized_rgb_1500x500.png", resized.bytes);
  entry("resized_rgb_1500x500.png", "PNG", resized.width, resized.height, 3, "-");
  const Bytes rgba = picture(1000, 3000, 4, true);
  const auto tall = must(encode_screenshot_image(RgbaSource{rgba, 1000, 3000}, 1568, false, 80), "resized rgba");
  write_file("resized_rgba_523x1568.png", tall.bytes);
  entry("resized_rgba_523x1568.png", "PNG", tall.width, tall.height, 4, "-");

  // JPEG from raw pixels, from a PNG, after a resize, at the ends of quality.
  const Bytes opaque = picture(640, 480, 4, false);
  const struct {
    const char* name;
    ScreenshotSource source;
    std::uint32_t limit;
    std::uint8_t quality;
  } jpegs[] = {
      {"jpeg_raw_q80.jpg", RgbaSource{opaque, 640, 480}, 0, 80},
      {"jpeg_raw_q1.jpg", RgbaSource{opaque, 640, 480}, 0, 1},
      {"jpeg_raw_q100.jpg", RgbaSource{rgba, 1000, 3000}, 0, 100},
      {"jpeg_png_q80.jpg", PngSource{rgb_png}, 0, 80},
      {"jpeg_resized_q80.jpg", PngSource{rgb_png}, 1500, 80},
  };
  for (const auto& j : jpegs) {
    const auto out = must(encode_screenshot_image(j.source, j.limit, true, j.quality), j.name);
    write_file(j.name, out.bytes);
    entry(j.name, "JPEG", out.width, out.height, 3, "-");
  }

  // The crosshair on an RGB screenshot, and clipped in a corner of an RGBA one.
  const Bytes hd = picture(1920, 1080, 3, false);
  const Bytes hd_png = must(write_png({hd.data(), 1920, 1080, 3}), "hd png");
  write_file("crosshair_1920x1080.png", must(draw_click_crosshair(hd_png, 960.5, 540.5), "crosshair"));
  entry("crosshair_1920x1080.png", "PNG", 1920, 1080, 4, "-");
  const Bytes small = picture(300, 200, 4, true);
  const Bytes small_png = must(write_png({small.data(), 300, 200, 4}), "small png");
  write_file("crosshair_corner.png", must(draw_click_crosshair(small_png, 0, 0), "crosshair corner"));
  entry("crosshair_corner.png", "PNG", 300, 200, 4, "-");

  // The resize against the peer's Lanczos, on opaque sources.
  for (auto [w, h, limit] : {std::tuple{1200u, 800u, 500u}, {1920u, 1080u, 1568u}}) {
    const Bytes source = picture(w, h, 4, false);
    const std::string stem = "lanczos_" + std::to_string(w) + "x" + std::to_string(h);
    write_file(stem + "_source.png", must(write_png({source.data(), w, h, 4}), "lanczos source"));
    const auto out = must(encode_screenshot_image(RgbaSource{source, w, h}, limit, false, 80), "lanczos");
    write_file(stem + "_ours.png", out.bytes);
    manifest << "lanczos\t" << stem << "_source.png\t" << stem << "_ours.png\t" << out.width << '\t' << out.height
             << '\n';
  }
  manifest.close();
  return manifest ? 0 : 1;
}
