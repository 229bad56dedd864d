#include "infra/device-agent/screen/front.h"

#include <pthread.h>

#include <cstdio>
#include <system_error>
#include <thread>
#include <utility>

#include "infra/device-agent/shared/agent_state.h"

namespace zor::infra::device_agent::screen {
namespace {

using shared::AgentState;
using shared::FrontWatch;
using shared::PersonContext;
using shared::UseState;

PersonContext gather_context(platform::DesktopPlatform& desktop) {
  PersonContext context;
  if (auto windows = desktop.list_windows()) {
    for (auto& window : *windows) {
      if (window.active) {
        context.window = std::move(window);
        break;
      }
    }
  }
  context.foreground_pid = desktop.foreground_app_pid();
  if (auto cursor = desktop.cursor_position()) context.cursor = *cursor;
  return context;
}

void restore_context(platform::DesktopPlatform& desktop, const PersonContext& context) {
  if (context.window) {
    if (!desktop.focus_window_by_id(context.window->id)) desktop.focus_process_window(context.window->pid);
  } else if (context.foreground_pid) {
    desktop.focus_process_window(*context.foreground_pid);
  }
  if (context.cursor) (void)desktop.mouse_move_to(context.cursor->x, context.cursor->y);
}

// One pass: true when the watchdog is done (the front is not the agent's
// any more, or it was just given back).
bool idle_pass(AgentState& agent) {
  if (shared::agent_use_state(agent) != UseState::agent) return true;
  const Clock::Steady now = agent.clock->now();
  bool idle = false;
  {
    std::lock_guard lock(agent.busy_mutex);
    idle = agent.busy_count == 0 && (!agent.last_busy_end || now - *agent.last_busy_end >= agent.idle_limit);
  }
  if (!idle) return false;
  release_front(agent, shared::kUseReleased);
  return true;
}

// The watchdog's passes; the thread was counted in among the running ones
// and counts itself out on every way out.
void watch_front(const std::weak_ptr<AgentState>& weak, const std::shared_ptr<FrontWatch>& watch,
                 const Clock* clock) {
  (void)pthread_setname_np(pthread_self(), "vorn-front-idle");
  while (true) {
    {
      std::unique_lock lock(watch->mutex);
      const std::stop_token stop = watch->stop.get_token();
      clock->wait_until(lock, watch->changed, clock->now() + kIdlePass, stop,
                        [&] { return stop.stop_requested(); });
      if (stop.stop_requested()) break;
      // Counted out while it holds the agent: when its reference is the
      // last, the agent ends on this thread and must not wait for it.
      --watch->running;
      watch->changed.notify_all();
    }
    bool done = true;
    if (std::shared_ptr<AgentState> agent = weak.lock()) done = idle_pass(*agent);
    std::lock_guard lock(watch->mutex);
    ++watch->passes;
    watch->changed.notify_all();
    if (done || watch->stop.stop_requested()) return;
    ++watch->running;
  }
  std::lock_guard lock(watch->mutex);
  --watch->running;
  watch->changed.notify_all();
}

void start_watchdog(AgentState& agent) {
  std::weak_ptr<AgentState> weak = agent.weak_from_this();
  if (weak.expired()) return;
  std::shared_ptr<FrontWatch> watch = agent.front_watch;
  const Clock* clock = agent.clock;
  {
    std::lock_guard lock(watch->mutex);
    if (watch->stop.stop_requested()) return;
    ++watch->running;
  }
  try {
    std::thread([weak = std::move(weak), watch, clock] { watch_front(weak, watch, clock); }).detach();
  } catch (const std::system_error&) {
    std::lock_guard lock(watch->mutex);
    --watch->running;
    watch->changed.notify_all();
  }
}

}  // namespace

void agent_take_front(AgentState& agent) {
  if (agent.unattended.load()) return;
  if (shared::agent_use_state(agent) != UseState::person) return;
  const std::shared_ptr<platform::DesktopPlatform> desktop = agent.platform;
  PersonContext context;
  if (desktop) context = gather_context(*desktop);
  {
    std::lock_guard lock(agent.use_mutex);
    // A take or a release that ran meanwhile decides.
    if (agent.use_state != UseState::person) return;
    agent.use_state = UseState::agent;
    // Sent under the lock, so the events come in the order of the changes.
    agent.use_sender.send(shared::kUseTaken);
  }
  std::optional<PersonContext> replaced_context;
  {
    std::lock_guard lock(agent.context_mutex);
    replaced_context = std::exchange(agent.person_context, std::move(context));
  }
  std::unique_ptr<platform::HoldHandle> hold;
  if (desktop) {
    hold = desktop->hold_input(
        [weak = agent.weak_from_this()] { on_front_hold_broken(weak); });
  }
  if (!hold) std::fprintf(stderr, "%s\n", kHoldRefusedLine);
  std::unique_ptr<platform::HoldHandle> replaced_hold;
  {
    std::lock_guard lock(agent.hold_mutex);
    replaced_hold = std::exchange(agent.hold, std::move(hold));
  }
  replaced_hold.reset();
  {
    const Clock::Steady now = agent.clock->now();
    std::lock_guard lock(agent.busy_mutex);
    agent.last_busy_end = now;
  }
  // A release that came while the hold was starting found no hold to end:
  // it ends here, so the person is never held while the front is theirs.
  if (shared::agent_use_state(agent) == UseState::person) {
    agent_settle_handback(agent);
    return;
  }
  start_watchdog(agent);
}

bool agent_release_to_person(AgentState& agent, std::uint8_t event) {
  if (agent.unattended.load()) return false;
  std::lock_guard lock(agent.use_mutex);
  if (agent.use_state == UseState::person) return false;
  agent.use_state = UseState::person;
  agent.use_sender.send(event);
  return true;
}

void agent_settle_handback(AgentState& agent) {
  if (shared::agent_use_state(agent) != UseState::person) return;
  std::unique_ptr<platform::HoldHandle> hold;
  {
    std::lock_guard lock(agent.hold_mutex);
    hold = std::move(agent.hold);
  }
  std::optional<PersonContext> context;
  {
    std::lock_guard lock(agent.context_mutex);
    context = std::exchange(agent.person_context, std::nullopt);
  }
  hold.reset();
  if (context && agent.platform) restore_context(*agent.platform, *context);
}

void release_front(AgentState& agent, std::uint8_t reason) {
  agent_release_to_person(agent, reason);
  agent_settle_handback(agent);
}

void on_front_hold_broken(const std::weak_ptr<AgentState>& weak) {
  std::shared_ptr<AgentState> agent = weak.lock();
  if (!agent) return;
  try {
    std::thread([agent = std::move(agent)]() mutable {
      release_front(*agent, shared::kUsePaused);
      agent.reset();
    }).detach();
  } catch (const std::system_error&) {
    // No thread, no release: the watchdog or the next request gives the
    // front back.
  }
}

void front_idle_watchdog(const std::weak_ptr<AgentState>& weak) {
  std::shared_ptr<FrontWatch> watch;
  const Clock* clock = nullptr;
  {
    std::shared_ptr<AgentState> agent = weak.lock();
    if (!agent) return;
    watch = agent->front_watch;
    clock = agent->clock;
    std::lock_guard lock(watch->mutex);
    if (watch->stop.stop_requested()) return;
    ++watch->running;
  }
  watch_front(weak, watch, clock);
}

std::size_t front_watchdogs_running(const AgentState& agent) {
  std::lock_guard lock(agent.front_watch->mutex);
  return agent.front_watch->running;
}

std::uint64_t front_watchdog_passes(const AgentState& agent) {
  std::lock_guard lock(agent.front_watch->mutex);
  return agent.front_watch->passes;
}

bool await_front_watchdog_passes(const AgentState& agent, std::uint64_t passes, std::chrono::milliseconds within) {
  FrontWatch& watch = *agent.front_watch;
  std::unique_lock lock(watch.mutex);
  return watch.changed.wait_for(lock, within, [&] { return watch.passes >= passes; });
}

}  // namespace zor::infra::device_agent::screen
