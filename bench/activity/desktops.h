#pragma once

// The simulated desktops the activity windows' benchmarks walk: a target
// window (id "target", 1200 x 800 at the origin) under `above` windows of
// seven other processes spread over a 1920 x 1080 screen.

#include <cstdlib>
#include <memory>
#include <string>

#include "common/json.h"
#include "platform/sim/desktop.h"

namespace zor::bench::activity {

inline std::unique_ptr<platform::sim::SimDesktop> desktop_with(int above) {
  Json windows = Json::array();
  for (int i = 0; i < above; ++i) {
    const int x = (i * 37) % 1700;
    const int y = (i * 23) % 900;
    windows.push_back({{"id", "w" + std::to_string(i)}, {"class", "W"}, {"title", "w"}, {"pid", 10 + i % 7},
                       {"rect", {x, y, x + 200, y + 150}}});
  }
  windows.push_back({{"id", "target"}, {"class", "W"}, {"title", "t"}, {"pid", 9}, {"rect", {0, 0, 1200, 800}}});
  const Json fixture = {{"desktop", {{"rect", {0, 0, 1920, 1080}}}}, {"windows", windows}};
  auto made = platform::sim::SimDesktop::from_json(fixture);
  if (!made) std::abort();
  return std::move(*made);
}

}  // namespace zor::bench::activity
