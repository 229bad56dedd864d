#pragma once

// Taking the computer for foreground work and handing it back to the
// person.
//
// Taking the front saves what the person had (the window in front, the
// application in front, the pointer), marks the front as the agent's
// (use event 2), holds the person's mouse and keyboard through the
// platform (Escape breaks the hold), stamps the last activity and starts
// an idle watchdog, "vorn-front-idle". The front goes back to the person
// when the agent was idle for the idle limit (use event 0), when the person
// broke the hold (event 1), on /use/release (event 0) or the pause command
// (event 1): the hold ends and the saved context is put back.
//
// Locks, in order, each let go before the next is taken: the use state,
// the saved context, the hold, the activity fields. No platform call runs
// under any of them; the old hold handle is dropped outside them. A use
// event is sent under the use lock, so the events come in the order of the
// changes they report.

#include <chrono>
#include <cstdint>
#include <memory>

namespace zor::infra::device_agent::shared {
struct AgentState;
}

namespace zor::infra::device_agent::screen {

// The line written to the error output when the person's input could not be
// held; the front still counts as taken.
inline constexpr const char* kHoldRefusedLine = "vorn-agent: the person's input couldn't be held for the foreground";

// How often an idle watchdog looks, on the agent's clock.
inline constexpr std::chrono::milliseconds kIdlePass{100};

// Takes the front while it is the person's: gathers the person's context
// (no lock held), then, when the front is still the person's, takes it (use
// event 2), keeps the context, holds the input, stamps the last activity
// and starts one watchdog. Does nothing while the agent has the front or
// runs unattended. Never fails: a refused hold is logged; a watchdog that
// cannot start is skipped. An agent that no shared handle owns gets no
// watchdog and no Escape callback.
void agent_take_front(shared::AgentState& agent);

// Hands the front back with the use event `event`: false when the agent
// runs unattended or the front is already the person's; otherwise the use
// state becomes the person's, the event is sent, and true.
bool agent_release_to_person(shared::AgentState& agent, std::uint8_t event);

// While the front is the person's: drops what the agent still holds of it
// (the hold ends) and puts the saved context back: the saved window by id,
// or when it is gone the first application window of its process; without
// a saved window the first application window of the saved foreground
// process; then the pointer. Every error is dropped. Does nothing while the
// agent has the front.
void agent_settle_handback(shared::AgentState& agent);

// `agent_release_to_person(reason)` then `agent_settle_handback`: reason 0
// after idleness or /use/release, 1 when the person took the front back
// (Escape, the pause command).
void release_front(shared::AgentState& agent, std::uint8_t reason);

// The platform's hold ended on the person's side: unless the agent is gone,
// a new thread runs `release_front(1)` (never the calling thread, which is
// the hook thread).
void on_front_hold_broken(const std::weak_ptr<shared::AgentState>& agent);

// The body of a "vorn-front-idle" thread: every `kIdlePass` of the agent's
// clock, while the agent lives and has the front, it releases the front
// (reason 0) once no request is in flight and the idle limit has passed
// since the last activity, and ends then. Between passes it holds no
// reference to the agent.
void front_idle_watchdog(const std::weak_ptr<shared::AgentState>& agent);

// For tests: watchdogs of the agent that have not ended, the passes they
// made, and a wait (at most `within` of real time) until `passes` have been
// made.
std::size_t front_watchdogs_running(const shared::AgentState& agent);
std::uint64_t front_watchdog_passes(const shared::AgentState& agent);
bool await_front_watchdog_passes(const shared::AgentState& agent, std::uint64_t passes,
                                 std::chrono::milliseconds within);

}  // namespace zor::infra::device_agent::screen
