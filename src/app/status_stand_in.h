#pragma once

// Stand-in for the application status, until the status module replaces
// it: the snapshot's effects the device link relies on and the parts of the
// status they show.

#include <cstdint>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "src/app/app.h"

namespace zor::app {

struct AppStatus {
  bool connected = false;  // "agent" → "connected": the tunnel is up
  bool running = false;    // "agent" → "running": a device agent runs
  // "internet" → "carried": (bucket start, bytes), oldest first.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> carried;
};

// Takes the link's pending unpaired id; when it is the settings' computer
// id, removes that id and "shop" and saves the settings (a failed save is
// ignored). Prunes the carried log of entries whose bucket start + 93,600
// is below the wall-clock second of the share's clock, and copies the rest.
AppStatus app_status_snapshot(App& app);

}  // namespace zor::app
