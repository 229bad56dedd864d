#pragma once

// The input thread of a remote-framebuffer session: the viewer's pointer,
// keys and clipboard text applied to the desktop. Positions are relative to
// the display the stream shows, or to the fresh target window (brought to
// the front on a fresh press when it is not there), else to the screen.
// The thread keeps what it pressed, and releases it when the session ends
// and while the person has paused the agent: within 100 ms of the pause
// (it waits on its channel at most that long at a time), and again when a
// message arrives during the pause (the message is dropped).

#include <cstdint>
#include <memory>
#include <unordered_set>

#include "infra/device-agent/screen/rfb/records.h"
#include "infra/device-agent/shared/agent_state.h"

namespace zor::infra::device_agent::screen::rfb {

struct InputLoopState {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::uint8_t buttons = 0;
  std::unordered_set<std::uint32_t> held_keys;
};

// The input thread's body; ends when the input channel is closed (after
// releasing what it holds). Instants and waits go through the agent's clock.
void viewer_input_loop(InputChannel::Receiver inputs, std::shared_ptr<shared::AgentState> agent);

// Releases the held buttons at the last position, then the held keys;
// failures are dropped. Empties the held keys and the mask.
void release_held_input(platform::DesktopPlatform& platform, InputLoopState& state);

// Applies one message (the agent not paused): stamps `last_viewer_input`
// and acts by kind.
void apply_viewer_input(shared::AgentState& agent, InputLoopState& state, const ViewerInput& input);

// Text from the protocol's clipboard bytes: valid UTF-8 as it is, anything
// else read as ISO 8859-1.
std::string cut_text_utf8(const std::string& bytes);

}  // namespace zor::infra::device_agent::screen::rfb
