#pragma once

// Stand-ins for the activity windows' controller, until its modules
// replace them: a refresh that only counts what it posts, and no timer
// task, notices or aim relay. (The window reads are real:
// src/activity/window_frames.h.)

#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "src/activity/aura_state.h"
#include "src/shell/shell.h"

namespace zor::app::activity {

// Posts one (empty) render to the main thread and counts it; a post the
// loop refuses (it is ending) is dropped.
void aura_refresh(shell::Shell& shell);
std::uint64_t aura_refresh_posts();

// Not started: the timer task (the ring's place, the holes), the hand-back
// notices and the aim relay are not built yet.
void aura_timer_task(shell::Shell& shell);
void aim_relay_task(shell::Shell& shell);

}  // namespace zor::app::activity
