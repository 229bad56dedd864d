#include "src/activity/aura_stand_in.h"

namespace zor::app::activity {

namespace {
std::atomic<std::uint64_t> refresh_posts{0};
}

void aura_refresh(shell::Shell& shell) {
  if (shell.run_on_main_thread([] {})) refresh_posts.fetch_add(1);
}

std::uint64_t aura_refresh_posts() { return refresh_posts.load(); }

void aura_timer_task(shell::Shell&) {}

void aim_relay_task(shell::Shell&) {}

}  // namespace zor::app::activity
