#pragma once

// The driver's record of the agent cursors: one entry per cursor id (a
// session's public label; "default" for calls that name no session) with
// the theme it wears, whether it is shown when idle, its reduced-motion
// preference and the last point it was placed at. The desktop tools write
// it when they move a cursor or change its settings and read it when they
// report cursor state; a session's end removes its cursor. The overlay keeps
// its own drawing state; this is the record the tools consult.
//
// One mutex guards the whole map; every operation holds it only for its own
// lookup and change and never calls out under it, and answers copies. So a
// reader never sees half an entry: x and y change together. Callers that
// combine operations (list, then remove each match) must bear entries that
// changed in between.
//
// The entry "default" always exists: it is made with the registry and
// removing it is refused. Listing gives "default" first, then the other
// entries in the order they were made (an entry removed and made again
// goes last).

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/contract/cursor/records.h"

namespace zor::driver::cursor {

using contract::cursor::CursorReducedMotion;

inline constexpr std::string_view kDefaultCursorId = "default";
inline constexpr std::string_view kDefaultCursorThemeId = "zor.default";

struct CursorPosition {
  double x = 0;
  double y = 0;
  bool operator==(const CursorPosition&) const = default;
};

struct CursorEntry {
  std::string id;
  // The session label the cursor stands for: its id.
  std::string label;
  std::string theme_id;
  // The last point the cursor was placed at; both coordinates or none.
  std::optional<CursorPosition> position;
  bool enabled = true;
  CursorReducedMotion reduced_motion = CursorReducedMotion::auto_;
  bool operator==(const CursorEntry&) const = default;
};

// The values of a new entry for `id`: the built-in theme, enabled, reduced
// motion auto, no position. With no id, those of "default".
CursorEntry default_cursor_entry(std::string_view id = kDefaultCursorId);

// A theme selection's reduced-motion text: "on" and "off" (exact) give
// those, anything else or nothing auto.
CursorReducedMotion reduced_motion_from_text(std::optional<std::string_view> text);

class CursorRegistry {
 public:
  // Holds "default" alone.
  CursorRegistry();
  CursorRegistry(const CursorRegistry&) = delete;
  CursorRegistry& operator=(const CursorRegistry&) = delete;

  std::optional<CursorEntry> get(std::string_view id) const;
  // Copies of every entry under one lock: "default" first, then in the
  // order the entries were made.
  std::vector<CursorEntry> list() const;
  // "" and "default" are ignored without taking the lock; an unknown id is
  // no error.
  void remove(std::string_view id);
  // Each makes the entry with the defaults when it is missing, then changes
  // only its own fields.
  void set_position(std::string_view id, double x, double y);
  void set_enabled(std::string_view id, bool enabled);
  void set_theme(std::string_view id, std::string_view theme_id, CursorReducedMotion reduced_motion);

 private:
  struct Slot {
    std::uint64_t made = 0;
    CursorEntry entry;
  };
  Slot& slot_locked(std::string_view id);

  mutable std::mutex mutex_;
  std::map<std::string, Slot, std::less<>> entries_;
  std::uint64_t next_made_ = 0;
};

// A new registry holding only "default", shared among the tools.
std::shared_ptr<CursorRegistry> cursor_registry_new();

}  // namespace zor::driver::cursor
