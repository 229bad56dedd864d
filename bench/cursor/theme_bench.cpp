// Cursor themes: the first decoding of the built-in theme (what the first
// overlay frame pays), and decoding plus validating the largest valid
// theme (a payload just under the 24 MiB limit).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "driver/cursor/theme/artifact.h"
#include "driver/cursor/theme/payload.h"

namespace zor::driver::cursor {
namespace {

void BM_BuiltInThemeFirstDecoding(benchmark::State& state) {
  const auto artifact = embedded_default_cursor_theme_artifact();
  std::size_t payload = 0;
  for (auto _ : state) {
    // What the first caller of the built-in theme waits for.
    auto theme = decode_cursor_theme_artifact(artifact);
    if (!theme) state.SkipWithError(theme.error().detailed().c_str());
    payload = artifact[10] | (artifact[11] << 8) | (artifact[12] << 16) | (static_cast<std::size_t>(artifact[13]) << 24);
    benchmark::DoNotOptimize(theme);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload));
  state.counters["artifact_bytes"] = static_cast<double>(artifact.size());
  state.counters["payload_bytes"] = static_cast<double>(payload);
}
BENCHMARK(BM_BuiltInThemeFirstDecoding)->Unit(benchmark::kMillisecond);

// 1000 frames of 128 commands, each one path of as many points as fit.
CursorTheme largest_theme(std::size_t points) {
  CursorTheme theme;
  theme.id = "bench.largest";
  theme.name = theme.version = theme.author = theme.license = "x";
  theme.profile = "development";
  VectorCommand command;
  VectorPath path;
  for (std::size_t i = 0; i < points; ++i) {
    path.points.push_back({static_cast<float>(i % 128), static_cast<float>((i * 7) % 128)});
    path.in_handles.push_back({0.5f, -0.5f});
    path.out_handles.push_back({-0.5f, 0.5f});
  }
  path.closed = true;
  command.shapes.push_back(path);
  command.origin = command.translate = {64, 64};
  command.fill = Rgba{0x5E, 0xC0, 0xE8, 255};
  command.stroke = StrokeStyle{Rgba{255, 255, 255, 255}, 2, 2, 2};
  const CursorFrame frame(128, command);
  const char* keys[] = {"a0", "a1", "a2", "a3", "a4", "a5", "a6", "a7", "click", "idle"};
  for (std::size_t k = 0; k < 10; ++k) theme.animations[keys[k]].frames.assign(k < 8 ? 120 : k == 8 ? 39 : 1, frame);
  return theme;
}

void BM_LargestThemeDecodeAndValidate(benchmark::State& state) {
  std::string payload;
  CursorTheme theme;
  for (std::size_t points = 16;; --points) {
    theme = largest_theme(points);
    payload = encode_cursor_theme_payload(theme);
    if (payload.size() <= kCursorThemeMaxDecodedBytes) break;
  }
  const std::string artifact = make_cursor_theme_artifact(payload, theme.source_hash, 3);
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(artifact.data()), artifact.size());
  for (auto _ : state) {
    auto decoded = decode_cursor_theme_artifact(bytes);
    if (!decoded) state.SkipWithError(decoded.error().detailed().c_str());
    benchmark::DoNotOptimize(decoded);
    // Letting the theme go is not part of decoding it.
    state.PauseTiming();
    decoded = std::unexpected(CursorThemeError{});
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
  state.counters["payload_bytes"] = static_cast<double>(payload.size());
}
BENCHMARK(BM_LargestThemeDecodeAndValidate)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zor::driver::cursor
