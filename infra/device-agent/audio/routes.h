#pragma once

// The agent's audio routes: "/audio/sources" (what the agent can hear and
// speak through now) and "/audio/mic" (take the computer's microphone for
// the agent's voice, or give it back). They run on the dispatcher's
// blocking worker; the audio object guards its own state.

#include <expected>

#include "common/json.h"
#include "infra/device-agent/shared/error.h"

namespace zor::infra::device_agent::shared {
struct AgentState;
}

namespace zor::infra::device_agent::audio {

// {"playing": [{"id", "app", "title"}], "room", "speak", "speakers"} and,
// only when "speak" is false, "why". Untitled playing applications take the
// title of the first titled window of the same application (the windows
// are listed once, and a failed listing leaves the titles empty).
std::expected<Json, shared::AgentError> audio_sources(shared::AgentState& agent);

// "take" true takes the mic, false gives it back: {"ok": true}.
std::expected<Json, shared::AgentError> audio_take_mic(shared::AgentState& agent, const Json& body);

}  // namespace zor::infra::device_agent::audio
