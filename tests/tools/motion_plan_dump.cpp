// Writes the agent cursor's motion plans of a fixed table as JSON, with the
// per-move random numbers and Fitts durations behind them, for the motion
// peer (tests/peers/check_motion_plans.py) to recompute and draw.

#include <cmath>
#include <iostream>
#include <numbers>

#include "common/json.h"
#include "driver/cursor/motion/plan.h"

using namespace zor::driver::cursor;

int main() {
  zor::Json out = zor::Json::object();
  zor::Json seeds = zor::Json::array();
  for (const char* seed : {"default|1", "default|3", "default|4", "", "s\xc3\xa9|\xf0\x9f\x98\x80", "agent-7|12"}) {
    seeds.push_back({{"seed", seed}, {"random", motion_seed_random(seed)}});
  }
  out["seeds"] = std::move(seeds);
  zor::Json fitts = zor::Json::array();
  const double cases[][8] = {
      {150, 120, 300, 1000, 1.1, 500, 24, 24}, {50, 150, 180, 1400, 1, 40, 10, 10},
      {400, 120, 450, 1300, 1, 3000, 40, 20},  {150, 120, 300, 1000, 1.35, 0, 2, 2},
      {50, 150, 180, 1400, 1.2, 900, 30, NAN},
  };
  for (const auto& c : cases) {
    fitts.push_back({{"a", c[0]}, {"b", c[1]}, {"min", c[2]}, {"max", c[3]}, {"scale", c[4]}, {"distance", c[5]},
                     {"width", c[6]}, {"height", std::isnan(c[7]) ? zor::Json(nullptr) : zor::Json(c[7])},
                     {"ms", motion_fitts_ms(c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7])}});
  }
  out["fitts"] = std::move(fitts);
  zor::Json plans = zor::Json::array();
  for (std::size_t style = 0; style < kMotionStyleNames.size(); ++style) {
    for (MotionTiming timing : {MotionTiming::steady, MotionTiming::native, MotionTiming::fitts}) {
      MotionTuning tuning;
      tuning.style = static_cast<MotionStyle>(style);
      tuning.timing = timing;
      MotionRequest request;
      request.start = {120, 520};
      request.end = {1100, 180};
      request.start_heading = std::numbers::pi / 4;
      request.end_heading = std::numbers::pi / 4;
      request.seed_text = "default|3";
      const MotionPlan plan = plan_cursor_path(tuning, request);
      zor::Json samples = zor::Json::array();
      for (const MotionSample& s : plan.samples) samples.push_back({s.t, s.x, s.y, s.heading});
      plans.push_back({{"style", kMotionStyleNames[style]},
                       {"timing", kMotionTimingNames[static_cast<std::size_t>(timing)]},
                       {"start", {request.start.x, request.start.y}},
                       {"end", {request.end.x, request.end.y}},
                       {"arrival", plan.arrival},
                       {"lock_time", plan.lock_time ? zor::Json(*plan.lock_time) : zor::Json(nullptr)},
                       {"samples", std::move(samples)}});
    }
  }
  out["plans"] = std::move(plans);
  std::cout << out.dump() << "\n";
  return 0;
}
