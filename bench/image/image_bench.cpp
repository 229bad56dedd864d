// Screenshot images: our PNG writer against libpng (defaults; level 1 with
// the Up filter), libspng (defaults) and our filtering with libdeflate at
// level 1, on cairo-rendered frames; JPEG at quality 80; the click crosshair
// against a plain decode and encode; the Lanczos resize of a 2160p frame to
// the 1568-pixel long edge; the window read's screenshot job on a 2160p
// capture (header checks, the downscale to 1568, the encode, base64); the
// zoom of a 500-pixel region of a 3840 x 2160 window beside capturing that
// window, with the split of its pixel work. Every
// encoder's output is decoded back and compared with the frame before
// anything is timed.
//
//   image_bench [benchmark flags]
//   image_bench --write-frames DIR   the frames as the shipped encoder's PNG
//                                    files and their RGBA pixels (.rgba), for
//                                    the ImageMagick comparison
//                                    (magick_lanczos.sh) and decode_check.sh
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <png.h>
#include <spng.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/image/frames.h"
#include "common/clock.h"
#include "common/json.h"
#include "lib/image/png_decode.h"
#include "lib/image/png_writer.h"
#include "lib/image/resize.h"
#include "lib/image/screenshot_image.h"
#include "driver/platform-windows/capture/gdi.h"
#include "driver/platform-windows/capture/window_capture.h"
#include "driver/platform-windows/tools/window_state/screenshot_job.h"
#include "driver/platform-windows/tools/zoom/crop_window_region.h"
#include "platform/sim/desktop.h"

namespace {

using namespace zor::image;
using zor::bench::image::Frame;
using Bytes = std::vector<std::uint8_t>;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "image_bench: %s\n", what.c_str());
  std::abort();
}

PixelView view_of(const Frame& frame) { return {frame.rgba.data(), frame.width, frame.height, 4}; }

void append_to(png_structp png, png_bytep data, std::size_t size) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + size);
}

// libpng's writer; `fast`: level 1 and the Up filter instead of its defaults
// (level 6, a heuristic choice among all five filters).
void libpng_write(const Frame& frame, bool fast, Bytes& out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    fail("libpng failed");
  }
  png_set_write_fn(png, &out, append_to, nullptr);
  png_set_IHDR(png, info, frame.width, frame.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);

  if (fast) {
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
  }
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < frame.height; ++y) {
    png_write_row(png, frame.rgba.data() + std::size_t{y} * frame.width * 4);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
}

Bytes libpng_encode(const Frame& frame, bool fast) {
  Bytes out;
  out.reserve(frame.rgba.size() / 4);
  libpng_write(frame, fast, out);
  return out;
}

Bytes spng_encode(const Frame& frame) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{frame.width, frame.height, 8, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 0, 0, 0};
  spng_set_ihdr(ctx, &ihdr);
  if (spng_encode_image(ctx, frame.rgba.data(), frame.rgba.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) != 0) {
    fail("libspng failed");
  }
  std::size_t size = 0;
  int error = 0;
  auto* buffer = static_cast<std::uint8_t*>(spng_get_png_buffer(ctx, &size, &error));
  Bytes out(buffer, buffer + size);
  std::free(buffer);
  spng_ctx_free(ctx);
  return out;
}

Bytes libdeflate_up_encode(const Frame& frame) {
  const PixelView view = view_of(frame);
  Bytes filtered(filtered_size(view));
  filter_image(view, RowFilters::up, filtered.data());
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(1);
  Bytes zlib(libdeflate_zlib_compress_bound(compressor, filtered.size()));
  const std::size_t size =
      libdeflate_zlib_compress(compressor, filtered.data(), filtered.size(), zlib.data(), zlib.size());
  libdeflate_free_compressor(compressor);
  if (size == 0) {
    fail("libdeflate failed");
  }
  zlib.resize(size);
  return png_around_zlib_stream(view, zlib);
}

Bytes shipped_encode(const Frame& frame) {
  auto out = encode_screenshot_image(RgbaSource{frame.rgba, frame.width, frame.height}, 0, false, 80);
  if (!out) {
    fail(out.error());
  }
  return std::move(out->bytes);
}

struct Encoder {
  const char* name;
  std::function<Bytes(const Frame&)> encode;
};

const std::vector<Encoder>& encoders() {
  static const std::vector<Encoder> list{
      {"libpng_default", [](const Frame& f) { return libpng_encode(f, false); }},
      {"libpng_level1_up", [](const Frame& f) { return libpng_encode(f, true); }},
      {"libspng_default", spng_encode},
      {"ours_libdeflate1_up", libdeflate_up_encode},
      {"ours_igzip1_up", [](const Frame& f) { return *write_png(view_of(f), RowFilters::up); }},
      {"shipped", shipped_encode},
  };
  return list;
}

Image decode_or_fail(const Bytes& png) {
  auto image = decode_png(png, DecodeChannels::rgba);
  if (!image) {
    fail(image.error().text);
  }
  return std::move(*image);
}

// libpng's own reading, as RGBA (its simplified interface).
Bytes libpng_decode_rgba(const Bytes& png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, png.data(), png.size()) == 0) {
    fail(std::string("libpng could not read a PNG: ") + image.message);
  }
  image.format = PNG_FORMAT_RGBA;
  Bytes pixels(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0) {
    fail(std::string("libpng could not decode a PNG: ") + image.message);
  }
  return pixels;
}

void check_round_trip(const Frame& frame, const char* encoder, const Bytes& png) {
  const Image back = decode_or_fail(png);
  if (back.width != frame.width || back.height != frame.height ||
      std::memcmp(back.pixels.get(), frame.rgba.data(), frame.rgba.size()) != 0) {
    fail(std::string(encoder) + " did not give back the pixels of " + frame.name);
  }
  if (libpng_decode_rgba(png) != frame.rgba) {
    fail(std::string(encoder) + ": libpng did not read back the pixels of " + frame.name);
  }
}

void add_encoder_benchmarks(const Frame& frame) {
  double reference = 0;
  for (const Encoder& encoder : encoders()) {
    const Bytes png = encoder.encode(frame);
    check_round_trip(frame, encoder.name, png);
    if (reference == 0) {
      reference = static_cast<double>(png.size());  // libpng's defaults come first
    }
    const double size = static_cast<double>(png.size());
    const double megapixels = frame.width * static_cast<double>(frame.height) / 1e6;
    benchmark::RegisterBenchmark(("encode/" + frame.name + "/" + encoder.name).c_str(),
                                 [&frame, &encoder, size, reference, megapixels](benchmark::State& state) {
                                   for (auto _ : state) {
                                     Bytes out = encoder.encode(frame);
                                     benchmark::DoNotOptimize(out.data());
                                   }
                                   state.counters["Mpx/s"] = benchmark::Counter(
                                       megapixels, benchmark::Counter::kIsIterationInvariantRate);
                                   state.counters["bytes"] = size;
                                   state.counters["x_libpng"] = size / reference;
                                 })
        ->Unit(benchmark::kMillisecond);
  }
}

void add_other_benchmarks(const Frame& hd, const Frame& uhd) {
  static const Bytes hd_png = shipped_encode(hd);
  benchmark::RegisterBenchmark(("jpeg_q80/" + hd.name).c_str(), [&hd](benchmark::State& state) {
    for (auto _ : state) {
      auto out = encode_screenshot_image(RgbaSource{hd.rgba, hd.width, hd.height}, 0, true, 80);
      benchmark::DoNotOptimize(out->bytes.data());
      state.counters["bytes"] = static_cast<double>(out->bytes.size());
    }
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(("decode/" + hd.name).c_str(), [](benchmark::State& state) {
    for (auto _ : state) {
      Image image = decode_or_fail(hd_png);
      benchmark::DoNotOptimize(image.pixels.get());
    }
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(("decode_then_encode/" + hd.name).c_str(), [](benchmark::State& state) {
    for (auto _ : state) {
      Image image = decode_or_fail(hd_png);
      auto out = write_png(image.view());
      benchmark::DoNotOptimize(out->data());
    }
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(("crosshair/" + hd.name).c_str(), [](benchmark::State& state) {
    for (auto _ : state) {
      auto out = draw_click_crosshair(hd_png, 960.5, 540.5);
      benchmark::DoNotOptimize(out->data());
    }
  })->Unit(benchmark::kMillisecond);
  const ImageSize size = size_within_long_edge(uhd.width, uhd.height, 1568);
  benchmark::RegisterBenchmark(("lanczos/" + uhd.name + "_to_1568").c_str(), [&uhd, size](benchmark::State& state) {
    for (auto _ : state) {
      Image out = resize_lanczos3(view_of(uhd), size.width, size.height);
      benchmark::DoNotOptimize(out.pixels.get());
    }
  })->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
  benchmark::RegisterBenchmark(("lanczos/" + uhd.name + "_to_1568_one_thread").c_str(),
                               [&uhd, size](benchmark::State& state) {
                                 for (auto _ : state) {
                                   Image out = resize_lanczos3(view_of(uhd), size.width, size.height, 1);
                                   benchmark::DoNotOptimize(out.pixels.get());
                                 }
                               })
      ->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
}

// The screenshot job's whole path after the capture: the captured PNG's
// header, the Lanczos downscale of the 2160p frame to the 1568-pixel long
// edge, our PNG encoder, the returned header, base64.
void add_screenshot_job_benchmark(const Frame& uhd) {
  namespace ws = zor::driver::platform_windows::tools::window_state;
  namespace capture = zor::driver::platform_windows::capture;
  static const Bytes captured = shipped_encode(uhd);
  benchmark::RegisterBenchmark(("screenshot_job/" + uhd.name + "_to_1568_base64").c_str(), [](benchmark::State& state) {
    zor::platform::sim::SimDesktop desktop;
    const auto capture_frame = [](zor::platform::WindowId) -> capture::CaptureResult<capture::CapturedWindowImage> {
      return capture::CapturedWindowImage{captured, false, std::nullopt};
    };
    const ws::ScreenshotJobRequest request{std::nullopt, zor::platform::WindowId{1}, 1568, true};
    for (auto _ : state) {
      auto outcome = ws::capture_window_screenshot_job(desktop, request, capture_frame);
      if (!outcome || !outcome->base64_image) fail("the screenshot job gave no image");
      benchmark::DoNotOptimize(outcome->base64_image->data());
      state.counters["base64_bytes"] = static_cast<double>(outcome->base64_image->size());
    }
  })->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
}

// The zoom of a 500-pixel region (at scale 1: 700 pixels with its padding,
// brought down to 500) of a 3840 x 2160 window, beside capturing the window
// alone. On the simulated desktop both run the whole capture (a maximised
// window, duplicated): the capture ends in the PNG encode, the zoom crops the
// pixels before any encoding. The split on the cairo frame: the PNG encode
// the capture ends with, the decode a PNG route would add, the crop with
// its resize and JPEG from the unencoded pixels, and the whole PNG route.
void add_zoom_benchmarks(const Frame& uhd) {
  namespace capture = zor::driver::platform_windows::capture;
  namespace zoom = zor::driver::platform_windows::tools::zoom;
  static const zoom::NativeRegion region{1000, 800, 1500, 1100};
  static zor::ManualClock clock;
  static const std::unique_ptr<zor::platform::sim::SimDesktop> desktop = [] {
    const zor::Json fixture{
        {"monitors", zor::Json::array({zor::Json{{"rect", {0, 0, 3840, 2160}}, {"primary", true}}})},
        {"processes", zor::Json::array({zor::Json{{"pid", 100}, {"image", "C:\\Apps\\app.exe"}}})},
        {"windows", zor::Json::array({zor::Json{{"hwnd", 0xA10},
                                                {"class", "App"},
                                                {"title", "App"},
                                                {"pid", 100},
                                                {"rect", {-8, -8, 3848, 2168}},
                                                {"frame", {0, 0, 3840, 2160}},
                                                {"content", {{"fill", "#C08040"}, {"marker", true}}}}})}};
    auto loaded = zor::platform::sim::SimDesktop::from_json(fixture, clock);
    if (!loaded) fail("zoom desktop refused");
    return std::move(*loaded);
  }();
  static constexpr zor::platform::WindowId kWindow{0xA10};
  benchmark::RegisterBenchmark("zoom/sim_capture_window_2160p", [](benchmark::State& state) {
    for (auto _ : state) {
      auto image = capture::capture_window_image(*desktop, kWindow);
      if (!image) fail("capture: " + image.error().message());
      benchmark::DoNotOptimize(image->png.data());
    }
  })->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
  benchmark::RegisterBenchmark("zoom/sim_zoom_500px_of_2160p", [](benchmark::State& state) {
    for (auto _ : state) {
      auto crop = zoom::crop_window_region(*desktop, kWindow, region);
      if (!crop || crop->width != 500) fail("zoom failed");
      benchmark::DoNotOptimize(crop->jpeg.data());
    }
  })->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

  // The frame as a capture hands it over: BGRA rows.
  static const capture::CapturedPixels bgra = [&uhd] {
    capture::CapturedPixels pixels{uhd.rgba, uhd.width, uhd.height, {}};
    capture::swap_red_and_blue(pixels.pixels);
    return pixels;
  }();
  static const Bytes png = [] {
    auto encoded = capture::encode_bgra_to_png(capture::CapturedPixels(bgra));
    if (!encoded) fail("encode");
    return std::move(*encoded);
  }();
  benchmark::RegisterBenchmark(("zoom/split_encode_png_" + uhd.name).c_str(), [](benchmark::State& state) {
    for (auto _ : state) {
      state.PauseTiming();
      capture::CapturedPixels pixels = bgra;
      state.ResumeTiming();
      auto encoded = capture::encode_bgra_to_png(std::move(pixels));
      benchmark::DoNotOptimize(encoded->data());
    }
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(("zoom/split_decode_png_" + uhd.name).c_str(), [](benchmark::State& state) {
    for (auto _ : state) {
      auto decoded = decode_png(png, DecodeChannels::as_stored);
      if (!decoded) fail("decode");
      benchmark::DoNotOptimize(decoded->pixels.get());
    }
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(("zoom/split_crop_resize_jpeg_" + uhd.name).c_str(), [](benchmark::State& state) {
    for (auto _ : state) {
      auto crop = zoom::crop_zoom_captured_pixels(bgra, region);
      if (!crop || crop->width != 500) fail("crop");
      benchmark::DoNotOptimize(crop->jpeg.data());
    }
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(("zoom/png_route_decode_crop_" + uhd.name).c_str(), [](benchmark::State& state) {
    const auto handed = [](zor::platform::WindowId) -> capture::CaptureResult<capture::CapturedWindowImage> {
      return capture::CapturedWindowImage{png, false, std::nullopt};
    };
    for (auto _ : state) {
      auto crop = zoom::crop_window_region(kWindow, region, handed);
      if (!crop || crop->width != 500) fail("png route");
      benchmark::DoNotOptimize(crop->jpeg.data());
    }
  })->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
  static const std::vector<Frame> frames{zor::bench::image::desktop_frame(), zor::bench::image::desktop_photo_frame(),
                                         zor::bench::image::desktop_4k_frame()};
  if (argc == 3 && std::string(argv[1]) == "--write-frames") {
    for (const Frame& frame : frames) {
      const Bytes png = shipped_encode(frame);
      check_round_trip(frame, "shipped", png);
      std::ofstream(std::string(argv[2]) + "/" + frame.name + ".png", std::ios::binary)
          .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
      std::ofstream(std::string(argv[2]) + "/" + frame.name + ".rgba", std::ios::binary)
          .write(reinterpret_cast<const char*>(frame.rgba.data()), static_cast<std::streamsize>(frame.rgba.size()));
    }
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  for (const Frame& frame : frames) {
    add_encoder_benchmarks(frame);
  }
  add_other_benchmarks(frames[0], frames[2]);
  add_screenshot_job_benchmark(frames[2]);
  add_zoom_benchmarks(frames[2]);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
