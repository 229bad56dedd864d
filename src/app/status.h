#pragma once

// The status record every page reads: built fresh on each request by the
// snapshot, which also applies the device link's removed-computer note and
// prunes the relayed-traffic log.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "src/app/app.h"

namespace zor::app::shell {
class Shell;
}

namespace zor::app {

// In the order of its JSON members.
struct AppStatus {
  std::string noun = "PC";
  bool asks = false;
  std::optional<std::string> shop;
  bool screen = true;  // "permissions" → "screen"
  bool input = true;   // "permissions" → "input"
  bool running = false;    // "agent" → "running": a device agent runs
  bool connected = false;  // "agent" → "connected": the tunnel is up
  bool paused = false;
  AppSettings settings;
  std::optional<std::string> doing;
  std::optional<std::string> update;
  std::optional<bool> mic;  // nothing to install here: always none
  // "internet" → "carried": (period start, bytes), oldest first.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> carried;
};

// Steps 1 to 8, with the nesting: the removed-computer note, then the
// settings (a note equal to `computer_id` clears it and `shop` and saves;
// a failed save is ignored); `updates`, then the slot's lock and the
// carried log (pairs whose start + 93,600 is below the wall clock's second
// are pruned).
AppStatus app_status_snapshot(App& app);

// The record as the pages read it, members in order at every level.
Json app_status_json(const AppStatus& status);

}  // namespace zor::app
