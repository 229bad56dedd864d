#pragma once

// The voice thread's sound handling: the agent's 16 kHz voice brought to the
// device rate by linear interpolation (state carried from chunk to chunk),
// and mono samples written out as the device's interleaved frames.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "infra/device-agent/audio/audio_platform.h"
#include "infra/device-agent/audio/windows.h"

namespace zor::platform {
class Platform;
}

namespace zor::infra::device_agent::audio {

// Carried from chunk to chunk of one voice stream.
struct VoiceResampler {
  explicit VoiceResampler(std::uint32_t device_rate)
      : step(16'000.0 / static_cast<double>(device_rate < 1 ? 1 : device_rate)) {}
  double step;              // input samples per output sample
  double position = 0;      // where the next output falls after `previous`
  float previous = 0.0f;    // the last input sample
};

// Float samples at 16 000 Hz to the device rate: for each input sample h,
// while the position is below one, the output position × (h − previous) +
// previous, the position moving by the step; then the position drops by one
// and h becomes the previous sample.
std::vector<float> resample_voice_linear(VoiceResampler& state, std::span<const float> samples);
// The same, appended to `out`.
void resample_voice_linear_into(VoiceResampler& state, std::span<const float> samples, std::vector<float>& out);

// One device frame per sample, every channel the same value: floats clamped
// to [−1, 1], 16-bit integers x × 32767 rounded half away from zero and
// clamped; little-endian.
std::vector<std::uint8_t> write_device_samples(std::span<const float> samples, const DeviceSampleFormat& format);
// The same, written into `out` (the frames that fit; the rest of `out` is
// left as it was).
void write_device_samples_into(std::span<const float> samples, const DeviceSampleFormat& format,
                               std::span<std::uint8_t> out);

// The one start report of a voice thread.
using VoiceStartReport = std::function<void(std::expected<VoiceStarted, AgentError>)>;

// The whole body of a voice thread: opens the endpoint with this id in
// shared mode with an event-driven 100 ms buffer, reports once whether it
// started ("the speakers" or "the virtual cable" in its errors), then keeps
// the device about 40 ms ahead from the queue (60 ms of pre-buffer before
// an utterance starts, reading paused at 120 ms queued unless a cut is
// pending) until the queue is closed and played out or the device fails.
// Waits and the final pause are on the platform's clock.
void audio_voice_output(zor::platform::Platform& platform, const std::string& device_id, bool to_speakers,
                        QueueReceiver<VoiceMessage> queue, std::shared_ptr<VoiceProgress> progress,
                        VoiceStartReport report);

// Starts a voice thread on the endpoint (plain, never joined) and waits up
// to 10 s of the platform's clock for its start report: a `VoiceSink` into
// its queue, its error, or TimeoutExpired "Windows didn't open the speakers
// within 10 s" (or the virtual cable); the queue is closed on a failure.
std::expected<std::unique_ptr<VoiceSink>, AgentError> start_voice(zor::platform::Platform& platform,
                                                                  const std::string& device_id, bool to_speakers);

}  // namespace zor::infra::device_agent::audio
