#pragma once

// The covers step: tells the ring and card pages which parts of their
// windows other windows lie over ("covers" {seq, holes}), so that the pages
// cut those parts out of their drawing, and writes one line per step to the
// diagnostic log "aura.log" in the shell's log folder.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "src/activity/aura_state.h"
#include "src/activity/window_frame.h"
#include "src/shell/shell.h"

namespace zor::app::activity {

// What the activity windows' steps work with: the shell (windows, events,
// the log folder), the record and the lock that guards it, and the clock
// whose wall time stamps the log.
struct AuraHost {
  shell::Shell& shell;
  std::mutex& lock;
  AuraState& state;
  const Clock& clock = system_clock();
};

// "aura.log" is moved to "aura.1.log" before a write once it is larger.
inline constexpr std::uintmax_t kAuraLogLimit = 1'000'000;

// A part of an overlay page's window that another window covers: logical
// pixels of the page, from the window's top-left.
struct Hole {
  double x = 0, y = 0, w = 0, h = 0;
  friend bool operator==(const Hole&, const Hole&) = default;
};

// The holes of `placement`: every covering frame that overlaps it (strictly:
// frames that only touch do not), in list order, neither clipped nor merged.
std::vector<Hole> covers_holes(const WindowFrame& placement, const std::vector<WindowFrame>& covering);

// The next covers sequence number: 1 first, process-wide, atomic.
std::uint64_t take_covers_seq();

// "the screen", "window <handle> (<app>)", or "-" for no target.
std::string target_description(const AuraTarget& target);
// "covers #<seq> on <target>: ring <p> card <p> masked [<f>; <f>]".
std::string covers_log_line(std::uint64_t seq, std::string_view target, const std::optional<WindowFrame>& ring,
                            const std::optional<WindowFrame>& card, const std::vector<WindowFrame>& covering);
// Appends "<ms> <line>\n" to "aura.log" in `folder` (made when missing),
// first moving a log past the limit to "aura.1.log". Failures are dropped.
void append_aura_log(const std::filesystem::path& folder, std::uint64_t ms, std::string_view line);

// The covers step with the ring and card placements (either may be none)
// and the covering frames: takes a sequence number, reads the target under
// the lock, logs, and sends "covers" to `ring` and `card` for each given
// placement. Answers the sequence number.
std::uint64_t aura_covers(AuraHost& host, const std::optional<WindowFrame>& ring,
                          const std::optional<WindowFrame>& card, const std::vector<WindowFrame>& covering);

}  // namespace zor::app::activity
