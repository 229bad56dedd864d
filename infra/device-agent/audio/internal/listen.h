#pragma once

// Which sound the agent listens to, from the "from" parameter of the
// capture websocket: nothing is everything the computer plays, "room" the
// microphone, an unsigned 32-bit decimal number (an optional "+", leading
// zeros allowed) the application with that process id, if it is playing.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "infra/device-agent/audio/audio_platform.h"
#include "infra/device-agent/audio/process_names.h"

namespace zor::platform {
class Platform;
}

namespace zor::infra::device_agent::audio {

struct SavedInputs;

// Everything the computer plays except the agent's own process and its
// children; one application (a process id); or a recording endpoint.
struct CaptureOutput {
  friend bool operator==(const CaptureOutput&, const CaptureOutput&) = default;
};
struct CaptureApp {
  std::uint32_t pid = 0;
  friend bool operator==(const CaptureApp&, const CaptureApp&) = default;
};
struct CaptureDevice {
  std::string id;
  friend bool operator==(const CaptureDevice&, const CaptureDevice&) = default;
};
using CaptureSource = std::variant<CaptureOutput, CaptureApp, CaptureDevice>;

// An optional "+", then at least one ASCII digit and nothing else, within
// 32 bits.
std::optional<std::uint32_t> parse_app_id(std::string_view text);

// The source of `from`: 400 "no app playing has the id " + the text for
// anything but "room" or a number, 404 "nothing is playing with the id N
// now" for a number no playing application has, 404 "this computer has no
// microphone to hear the room with" for "room" without a real microphone.
std::expected<CaptureSource, AgentError> choose_capture_source(zor::platform::Platform& platform,
                                                               DisplayNameCache& names, SavedInputs& saved,
                                                               const std::optional<std::string>& from);

// Starts a capture thread on the source (plain, never joined) and waits up
// to 10 s of the platform's clock for its start report: the stream of its
// chunks, its error, or TimeoutExpired "Windows didn't start listening
// within 10 s" (the stop flag then set and the queue closed).
std::expected<std::unique_ptr<CaptureStream>, AgentError> start_listening(zor::platform::Platform& platform,
                                                                          const CaptureSource& source);

}  // namespace zor::infra::device_agent::audio
