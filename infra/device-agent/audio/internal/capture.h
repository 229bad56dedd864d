#pragma once

// The capture thread: one sound source turned into chunks of the agent's
// format (16-bit little-endian, one channel, 16 000 samples a second) on
// the listening queue. The source is everything the computer plays but
// this program (a process loopback excluding its own process tree), one
// application with its children (a process loopback including that tree),
// or a recording endpoint (the agent's format through the system's
// converter, else the endpoint's mix format mixed down and resampled here).

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string_view>

#include "infra/device-agent/audio/audio_platform.h"
#include "infra/device-agent/audio/internal/listen.h"
#include "platform/audio.h"

namespace zor::platform {
class Platform;
}

namespace zor::infra::device_agent::audio {

// Whose sound a process loopback takes: the process tree, or everything
// but it.
enum class LoopbackMode : std::uint32_t { include = 0, exclude = 1 };

// A process-loopback audio client initialised for the agent's format,
// activated asynchronously and waited for up to 5 s of the platform's
// clock. `what` names the source in the error of a failed Initialize;
// the activation's errors name "the app's sound" whoever asked.
std::expected<zor::platform::AudioClientRef, AgentError> audio_app_capture(zor::platform::Platform& platform,
                                                                           std::uint32_t pid, LoopbackMode mode,
                                                                           std::string_view what);

// The one start report of a capture thread.
using CaptureStartReport = std::function<void(std::expected<void, AgentError>)>;

// The whole body of a capture thread: opens the source, reports once, then
// sends one chunk per captured packet until the stop flag is set (looked at
// once a pass, about every 20 ms), the watched application has exited
// (looked at once a second), the queue's reader has gone, or the device
// fails. Everything is released and the queue's sending end dropped at the
// end; nothing is reported after the start.
void audio_capture_input(zor::platform::Platform& platform, CaptureSource source, QueueSender<AudioChunk> queue,
                         std::shared_ptr<std::atomic<bool>> stop, CaptureStartReport report);

}  // namespace zor::infra::device_agent::audio
