#include "src/activity/aura_stand_in.h"

namespace zor::app::activity {

void aura_timer_task(shell::Shell&) {}

void aim_relay_task(shell::Shell&) {}

}  // namespace zor::app::activity
