#pragma once

// Stand-ins for the activity windows' tasks, until their modules replace
// them: no timer task, notices or aim relay. (The render and the refresh
// are real: src/activity/render.h.)

#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "src/activity/aura_state.h"
#include "src/shell/shell.h"

namespace zor::app::activity {

// Not started: the timer task (the ring's place, the holes), the hand-back
// notices and the aim relay are not built yet.
void aura_timer_task(shell::Shell& shell);
void aim_relay_task(shell::Shell& shell);

}  // namespace zor::app::activity
