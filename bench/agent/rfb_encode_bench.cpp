// The screen stream's update encoder on one core: a full 1920 × 1080
// FramebufferUpdate in Tight (fills and JPEG at quality level 5) of the
// simulated desktop's composed screen and of a picture that is noise
// everywhere (no fills, every tile row one JPEG), an incremental update of
// one changed tile (the tile comparison over the whole frame included),
// and the frame thread left 10 s with nothing changing: its CPU time over
// those 10 s (it should sleep in the grabber and the channel).
#include <benchmark/benchmark.h>

#include <pthread.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "infra/device-agent/platform/windows_platform.h"
#include "infra/device-agent/screen/grabber.h"
#include "infra/device-agent/screen/rfb/encoder.h"
#include "infra/device-agent/shared/agent_state.h"
#include "platform/sim/desktop.h"

namespace {

namespace rfb = zor::infra::device_agent::screen::rfb;
namespace agent = zor::infra::device_agent;
using zor::Json;
using zor::platform::sim::SimDesktop;

// A 1920 × 1080 desktop with 15 overlapping windows of 400 × 300, each a
// fill with a marker frame.
std::unique_ptr<SimDesktop> bench_desktop(const char* presentation = "changes") {
  Json windows = Json::array();
  for (int i = 0; i < 15; ++i) {
    const int x = 40 + i * 100;
    const int y = 30 + (i % 5) * 150;
    char fill[8];
    std::snprintf(fill, sizeof fill, "#%02X%02X%02X", 20 + i * 15, 200 - i * 10, 90 + i * 7);
    windows.push_back(Json{{"id", "w" + std::to_string(i)},
                           {"class", "App"},
                           {"title", "Window " + std::to_string(i)},
                           {"pid", 100},
                           {"rect", {x, y, x + 400, y + 300}},
                           {"content", {{"fill", fill}, {"marker", true}}}});
  }
  const Json fixture{
      {"desktop", {{"rect", {0, 0, 1920, 1080}}}},
      {"monitors", Json::array({Json{{"rect", {0, 0, 1920, 1080}}, {"primary", true}}})},
      {"processes", Json::array({Json{{"pid", 100}, {"image", "C:\\Apps\\app.exe"}}})},
      {"windows", windows},
      {"adapters", Json::array({Json{{"outputs", Json::array({Json{{"monitor", 0}, {"presentation", presentation}}})}}})}};
  auto desktop = SimDesktop::from_json(fixture);
  if (!desktop) std::abort();
  return std::move(*desktop);
}

agent::platform::ScreenPicture composed_screen() {
  auto desktop = bench_desktop();
  agent::platform::ScreenPicture picture{{}, 1920, 1080};
  for (const auto pixel : desktop->screen_pixels(zor::platform::Rect{0, 0, 1920, 1080},
                                                 zor::platform::sim::ComposeOptions{.layered = true})) {
    picture.rgb.push_back(static_cast<std::uint8_t>(pixel >> 16));
    picture.rgb.push_back(static_cast<std::uint8_t>(pixel >> 8));
    picture.rgb.push_back(static_cast<std::uint8_t>(pixel));
  }
  return picture;
}

agent::platform::ScreenPicture noise_screen() {
  agent::platform::ScreenPicture picture{std::vector<std::uint8_t>(std::size_t{1920} * 1080 * 3), 1920, 1080};
  std::uint32_t state = 12345;
  for (auto& byte : picture.rgb) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  return picture;
}

rfb::EncoderSettings tight_quality_5() {
  rfb::EncoderSettings settings;
  rfb::rfb_apply_settings(settings, rfb::SetEncodings{{7, -27, -223}});
  return settings;
}

void full_update(benchmark::State& state, const agent::platform::ScreenPicture& picture) {
  const auto tiles = rfb::rfb_tiles(picture.width, picture.height);
  rfb::EncoderSettings settings = tight_quality_5();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string update = rfb::rfb_build_update(picture, tiles, settings, false);
    bytes = update.size();
    benchmark::DoNotOptimize(update.data());
  }
  state.counters["update_bytes"] = static_cast<double>(bytes);
}

void BM_FullUpdate1080pDesktop(benchmark::State& state) { full_update(state, composed_screen()); }
BENCHMARK(BM_FullUpdate1080pDesktop)->Unit(benchmark::kMillisecond);

void BM_FullUpdate1080pNoise(benchmark::State& state) { full_update(state, noise_screen()); }
BENCHMARK(BM_FullUpdate1080pNoise)->Unit(benchmark::kMillisecond);

// One tile of the noise picture changed: compare every tile, encode one.
void BM_IncrementalOneTile1080p(benchmark::State& state) {
  const agent::platform::ScreenPicture previous = noise_screen();
  agent::platform::ScreenPicture current = previous;
  current.rgb[(std::size_t{600} * 1920 + 1000) * 3] ^= 0xFF;
  rfb::EncoderSettings settings = tight_quality_5();
  for (auto _ : state) {
    const auto tiles = rfb::rfb_changed_tiles(current, previous);
    std::string update = rfb::rfb_build_update(current, tiles, settings, false);
    benchmark::DoNotOptimize(update.data());
  }
}
BENCHMARK(BM_IncrementalOneTile1080p)->Unit(benchmark::kMicrosecond);

// The same with the source's word on where the picture changed (a
// duplication's dirty rectangle around the changed pixel): one tile compared.
void BM_IncrementalOneTile1080pDirtyRect(benchmark::State& state) {
  const agent::platform::ScreenPicture previous = noise_screen();
  agent::platform::ScreenPicture current = previous;
  current.rgb[(std::size_t{600} * 1920 + 1000) * 3] ^= 0xFF;
  const std::vector<agent::platform::PictureRect> dirty{{1000, 600, 1, 1}};
  rfb::EncoderSettings settings = tight_quality_5();
  for (auto _ : state) {
    const auto tiles = rfb::rfb_changed_tiles(current, previous, &dirty);
    std::string update = rfb::rfb_build_update(current, tiles, settings, false);
    benchmark::DoNotOptimize(update.data());
  }
}
BENCHMARK(BM_IncrementalOneTile1080pDirtyRect)->Unit(benchmark::kMicrosecond);

// The comparison alone: every tile of two 1920 × 1080 frames.
void BM_ChangedTiles1080p(benchmark::State& state) {
  const agent::platform::ScreenPicture previous = noise_screen();
  agent::platform::ScreenPicture current = previous;
  current.rgb[(std::size_t{600} * 1920 + 1000) * 3] ^= 0xFF;
  for (auto _ : state) {
    auto tiles = rfb::rfb_changed_tiles(current, previous);
    benchmark::DoNotOptimize(tiles.data());
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t{1920} * 1080 * 3 * 2);
}
BENCHMARK(BM_ChangedTiles1080p)->Unit(benchmark::kMicrosecond);

// What the memory gives at that moment: one plain memcmp of the same two
// frames (they are equal here, so it reads every byte of both).
void BM_PlainMemcmp1080p(benchmark::State& state) {
  const agent::platform::ScreenPicture previous = noise_screen();
  const agent::platform::ScreenPicture current = previous;
  for (auto _ : state) {
    int result = std::memcmp(current.rgb.data(), previous.rgb.data(), current.rgb.size());
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t{1920} * 1080 * 3 * 2);
}
BENCHMARK(BM_PlainMemcmp1080p)->Unit(benchmark::kMicrosecond);

double thread_cpu_seconds(std::thread& thread) {
  clockid_t clock_id;
  if (pthread_getcpuclockid(thread.native_handle(), &clock_id) != 0) return -1;
  timespec spent{};
  clock_gettime(clock_id, &spent);
  return static_cast<double>(spent.tv_sec) + static_cast<double>(spent.tv_nsec) / 1e9;
}

// One frame of the stream's duplication over the simulated desktop's
// "changes" output after one 400 × 300 window moved 8 pixels: what the
// desktop recomposes, the staging copy, the conversion to RGB and the
// picture handed out (the capture cost of one change; before damage
// tracking it composed and compared the whole monitor on every acquire).
void BM_DuplicationFrameAfterAMove1080p(benchmark::State& state) {
  auto desktop = bench_desktop("changes");
  agent::platform::WindowsPlatform platform(*desktop);
  auto duplication = platform.start_screen_duplication();
  if (!duplication || !*duplication) {
    state.SkipWithError("no duplication");
    return;
  }
  (void)(*duplication)->acquire_frame(std::chrono::milliseconds(50));
  const auto window = desktop->window("w7");
  std::int32_t x = 740;
  std::int32_t dx = 8;
  for (auto _ : state) {
    x += dx;
    if (x > 800 || x < 700) dx = -dx;
    desktop->set_rect(window, zor::platform::Rect{x, 330, x + 400, 630});
    auto frame = (*duplication)->acquire_frame(std::chrono::milliseconds(50));
    if (!frame || !*frame) {
      state.SkipWithError("no frame after a move");
      return;
    }
    benchmark::DoNotOptimize((*frame)->rgb.data());
  }
}
BENCHMARK(BM_DuplicationFrameAfterAMove1080p)->Unit(benchmark::kMillisecond);

// The frame thread with the real grabber over the simulated desktop's
// duplication, an incremental request pending and nothing changing, for
// 10 s of real time. Argument 0: the duplication presents nothing and waits
// out each timeout (as a real one does on an unchanging desktop); 1: it
// composes the whole monitor on every call to find out whether anything
// changed (the simulated desktop's own cost, counted on the frame thread).
void BM_IdleFrameThread10s(benchmark::State& state) {
  auto desktop = bench_desktop(state.range(0) == 0 ? "none" : "changes");
  auto shared = std::make_shared<agent::shared::AgentState>();
  shared->platform = std::make_shared<agent::platform::WindowsPlatform>(*desktop);
  auto duplication = shared->platform->start_screen_duplication();
  if (!duplication) {
    state.SkipWithError("no duplication");
    return;
  }
  auto grabber = std::make_shared<agent::screen::ScreenGrabber>(shared->platform, shared, std::move(*duplication));
  auto first = grabber->next_frame(50'000'000);
  std::optional<agent::platform::ScreenPicture> picture;
  if (first && *first) picture = std::move(**first);
  if (!picture) {
    auto screen = shared->platform->capture_screen();
    if (!screen) {
      state.SkipWithError("no first frame");
      return;
    }
    picture = std::move(*screen);
  }
  for (auto _ : state) {
    auto [requests, receiver] = rfb::FrameChannel::make();
    auto [viewer, viewer_receiver] = rfb::make_viewer_channel();
    std::thread frame_thread(rfb::rfb_encode_loop, std::move(receiver),
                             rfb::FrameGrab([grabber](std::uint32_t timeout) { return grabber->next_frame(timeout); }),
                             rfb::make_screen_frame(*picture), std::move(viewer), std::cref(zor::system_clock()));
    requests.send(rfb::SetEncodings{{7, -27}});
    requests.send(rfb::UpdateRequest{false});
    (void)viewer_receiver.receive_for(std::chrono::seconds(30));
    requests.send(rfb::UpdateRequest{true});
    const double before = thread_cpu_seconds(frame_thread);
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const double after = thread_cpu_seconds(frame_thread);
    const bool quiet = !viewer_receiver.try_receive().has_value();
    requests.reset();
    frame_thread.join();
    state.counters["frame_thread_cpu_ms"] = (after - before) * 1000;
    state.counters["updates_sent"] = quiet ? 0 : 1;
  }
}
BENCHMARK(BM_IdleFrameThread10s)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
