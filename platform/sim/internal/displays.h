#pragma once

// The monitors of the simulated desktop (the fixture's `monitors`; one
// primary monitor over the desktop window's rectangle when there is none),
// and the fixture readers of what the screen shows.

#include <expected>
#include <string>

#include "common/json.h"
#include "platform/displays.h"
#include "platform/sim/world.h"

namespace zor::platform::sim {

class SimDisplays final : public Displays {
 public:
  explicit SimDisplays(World& world) : world_(world) {}

  OsResult<std::vector<MonitorId>> enum_monitors() override;
  MonitorId monitor_from_window(WindowId window, std::uint32_t fallback) override;
  // Fault-plan call "monitor_from_point" (`fail` and `null` answer no
  // monitor).
  MonitorId monitor_from_point(Point point, std::uint32_t fallback) override;
  OsResult<MonitorInfo> monitor_info(MonitorId monitor) override;

 private:
  World& world_;
};

// The fixture's `monitors`: [{"rect": [l, t, r, b], "primary": true,
// "work": [l, t, r, b]}, …]. Exactly one primary, at 0, 0; no two monitors
// overlap; the desktop window takes the primary's rectangle.
std::expected<void, std::string> read_monitors_fixture(World& world, const Json& section);

// A colour written "#RRGGBB", as 0xRRGGBB.
std::expected<std::uint32_t, std::string> read_colour(const Json& value, const std::string& path);

// A window's `content`: {"fill": "#RRGGBB", "marker": true, "alpha": 0 to
// 255 (a layered window's opacity), "render": "normal", "gpu_only",
// "not_composed" or "black"}, every member optional.
std::expected<void, std::string> read_window_content(WindowState& window, const Json& value, const std::string& path);

}  // namespace zor::platform::sim
