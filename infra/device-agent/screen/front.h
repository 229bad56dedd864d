#pragma once

// Taking the computer for foreground work and handing it back to the person.
//
// Stand-ins until holding the foreground is built: they move the use state
// and send the use events, and nothing more. The person's input is not held,
// and nothing of the person's desktop is saved or put back.

#include <cstdint>

namespace zor::infra::device_agent::shared {
struct AgentState;
}

namespace zor::infra::device_agent::screen {

// Takes the computer when it is the person's (sends the taken event); does
// nothing when the agent runs unattended or already has it.
void agent_take_front(shared::AgentState& agent);

// Hands the computer back with the use event `event`: false when the agent
// runs unattended or the computer is already the person's; otherwise the use
// state becomes the person's, the event is sent, and true.
bool agent_release_to_person(shared::AgentState& agent, std::uint8_t event);

// After a hand-back, ends what the agent still held of the foreground.
void agent_settle_handback(shared::AgentState& agent);

}  // namespace zor::infra::device_agent::screen
