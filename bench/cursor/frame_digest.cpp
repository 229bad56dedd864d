// The agent cursor's frames as digests: the frame benchmark's sequences
// (at rest and gliding) and a few more (lean, half opacity, a badge pushed
// against the buffer's edge, a badge of its own over the body's glow, the
// same cursor painted straight and again from what the renderer keeps),
// every frame's pixels folded into one 64-bit FNV-1a digest printed a line a
// sequence. A change meant to make the renderer faster must print the same
// lines as the build before it:
//
//   build/bench/bench/cursor_frame_digest > before.txt   (old build)
//   build/bench/bench/cursor_frame_digest | diff before.txt -

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <string>
#include <thread>
#include <utility>

#include "bench/cursor/cursor_sample.h"
#include "driver/cursor/render/renderer.h"

namespace zc = zor::driver::cursor;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

struct Digest {
  std::uint64_t h = 1469598103934665603ULL;
  // FNV-1a over 64-bit words.
  void add(const std::uint32_t* data, std::size_t words) {
    for (std::size_t i = 0; i + 1 < words; i += 2) {
      h ^= data[i] | static_cast<std::uint64_t>(data[i + 1]) << 32;
      h *= 1099511628211ULL;
    }
  }
};

using zor::bench::cursor::cursor_at;

// The whole buffer cleared, one frame painted, the whole buffer digested.
void frame_into(Digest& d, zc::OwnedCursorFrame& frame, const zc::CursorRenderState& state) {
  frame.clear();
  zc::render_cursor_frame(frame.view(), state, 0, 0);
  d.add(frame.data(), static_cast<std::size_t>(kWidth) * kHeight);
}

void print(const char* name, const Digest& d, int frames) {
  std::printf("%-28s %4d frames %016llx\n", name, frames, static_cast<unsigned long long>(d.h));
}

void resting(const char* name, zc::CursorRenderState state, int frames, double step) {
  zc::OwnedCursorFrame frame(kWidth, kHeight);
  Digest d;
  for (int i = 0; i < frames; ++i) {
    state.float_clock += step;
    frame_into(d, frame, state);
  }
  print(name, d, frames);
}

void gliding(const char* name, zc::MotionStyle style, zc::CursorRenderState state, std::pair<zc::MotionPoint, zc::MotionPoint> ends,
             std::uint8_t rotate, int frames) {
  zc::MotionTuning tuning;
  tuning.style = style;
  zc::MotionRequest request;
  request.start = ends.first;
  request.end = ends.second;
  request.seed_text = "bench|1";
  const zc::MotionPlan plan = zc::plan_cursor_path(tuning, request);
  state.plan = &plan;
  state.own_options.rotate = rotate;
  zc::OwnedCursorFrame frame(kWidth, kHeight);
  Digest d;
  double t = 0;
  for (int i = 0; i < frames; ++i) {
    t = std::fmod(t + 0.008, plan.arrival + 0.2);
    state.elapsed = t;
    const zc::MotionSample pose = zc::sample_motion_plan(plan.samples, t);
    state.position = {pose.x + 16, pose.y};
    state.heading = 0;
    state.float_clock += 0.008;
    frame_into(d, frame, state);
  }
  print(name, d, frames);
}

}  // namespace

int main() {
  const auto run_all = [] {
    resting("rest", cursor_at(960, 540), 600, 0.008);
    resting("rest, fractional", cursor_at(960.37, 540.81), 300, 0.011);
    {
      zc::CursorRenderState s = cursor_at(960.5, 540.25);
      s.opacity = 0.5;
      resting("rest, half opacity", s, 200, 0.013);
    }
    resting("rest, right edge", cursor_at(1915.3, 1070.6), 200, 0.009);
    resting("rest, left edge", cursor_at(3.7, 20.2), 200, 0.009);
    {
      zc::CursorRenderState s = cursor_at(700.2, 400.9);
      s.badge_mode = 0;
      s.hovered = true;
      s.label_opacity = 1;
      resting("rest, minimal", s, 200, 0.017);
    }
    gliding("glide comet", zc::MotionStyle::comet_swoop, cursor_at(300, 300), {{300, 300}, {1500, 800}},
            zc::kRotateHeading, 600);
    gliding("glide comet lean", zc::MotionStyle::comet_swoop, cursor_at(300, 300), {{1700, 900}, {200.5, 100.25}},
            zc::kRotateLean, 400);
    gliding("glide signature", zc::MotionStyle::signature_arc, cursor_at(300, 300), {{100, 1000}, {1900, 50}},
            zc::kRotateHeading, 400);
    {
      zc::CursorRenderState s = cursor_at(300, 300);
      s.opacity = 0.6;
      s.badge_mode = 2;
      gliding("glide no badge", zc::MotionStyle::comet_swoop, s, {{400, 300}, {410, 900}}, zc::kRotateOff, 300);
    }
  };
  run_all();
  // Again on a thread of its own: nothing kept from the first pass.
  std::thread(run_all).join();
  return 0;
}
