#pragma once

// Windows a real thread of this process makes for itself: their classes,
// their procedures and the WM_TIMER their GetMessageW hands out. Internal
// to the simulated backend.

#include <optional>

#include "platform/messages.h"
#include "platform/sim/world.h"

namespace zor::platform::sim {

// USER_TIMER_MINIMUM: a shorter interval counts as this many ms.
inline constexpr std::uint32_t kTimerMinimumMs = 10;

// The interval a timer of `elapse_ms` runs at.
std::chrono::milliseconds effective_timer_interval(std::uint32_t elapse_ms);

// The WM_TIMER of the thread's windows whose turn came first, if one has
// come by `now`; its next turn is set one interval on (from `now` when the
// thread fell more than an interval behind). Otherwise none, with `next`
// the earliest turn still to come (none without timers). The caller holds
// the world's mutex.
std::optional<platform::Message> take_due_timer(World& world, ThreadId thread, Clock::Steady now,
                                                std::optional<Clock::Steady>& next);

}  // namespace zor::platform::sim
