#include "infra/device-agent/audio/audio_platform.h"

#include <cmath>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "infra/device-agent/audio/internal/soundless_audio.h"
#include "infra/device-agent/shared/agent_state.h"

namespace zor::infra::device_agent::audio {

CaptureStream::CaptureStream(QueueReceiver<AudioChunk> chunks, std::shared_ptr<std::atomic<bool>> stop)
    : chunks_(std::move(chunks)), stop_(std::move(stop)) {}

CaptureStream::~CaptureStream() {
  if (stop_) {
    stop_->store(true);
  }
  chunks_.close();
}

CaptureNext CaptureStream::next_chunk(std::chrono::nanoseconds timeout) {
  CaptureNext next;
  switch (chunks_.receive_for(timeout, next.bytes)) {
    case QueueWait::value:
      next.kind = CaptureNext::Kind::chunk;
      break;
    case QueueWait::timed_out:
      next.kind = CaptureNext::Kind::timed_out;
      break;
    case QueueWait::ended:
      next.kind = CaptureNext::Kind::ended;
      break;
  }
  return next;
}

VoiceSink::VoiceSink(QueueSender<VoiceMessage> queue, std::chrono::nanoseconds latency, std::string went_away,
                     std::shared_ptr<VoiceProgress> progress, std::uint64_t rate)
    : queue_(std::move(queue)),
      latency_(latency),
      went_away_(std::move(went_away)),
      progress_(std::move(progress)),
      rate_(rate) {}

std::expected<void, AgentError> VoiceSink::write(std::span<const std::uint8_t> bytes) {
  AudioChunk samples;
  samples.reserve(bytes.size() + 1);
  if (held_byte_) {
    samples.push_back(*held_byte_);
    held_byte_.reset();
  }
  samples.insert(samples.end(), bytes.begin(), bytes.end());
  if (samples.size() % 2 != 0) {
    held_byte_ = samples.back();
    samples.pop_back();
  }
  if (samples.empty()) {
    return {};
  }
  const std::uint64_t count = samples.size() / 2;
  if (!queue_.send(VoicePcm{std::move(samples)})) {
    return std::unexpected(AgentError::py("OSError", went_away_));
  }
  samples_sent_ += count;
  return {};
}

std::uint64_t VoiceSink::unplayed() const {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const double frames = static_cast<double>(progress_->unplayed_frames.load());
  const double in_device = std::ceil(frames * 16'000.0 / static_cast<double>(rate_));
  std::uint64_t total = 0;
  if (std::isnan(in_device) || in_device <= 0) {
    total = 0;
  } else if (in_device >= 18446744073709551616.0) {
    total = kMax;
  } else {
    total = static_cast<std::uint64_t>(in_device);
  }
  const std::uint64_t received = progress_->samples_received.load();
  if (samples_sent_ >= received) {
    const std::uint64_t queued = samples_sent_ - received;
    total = queued > kMax - total ? kMax : total + queued;
  }
  return total;
}

std::chrono::nanoseconds VoiceSink::latency() const { return latency_; }

void VoiceSink::play_now() { progress_->play_now.store(true); }

std::expected<void, AgentError> VoiceSink::cut() {
  held_byte_.reset();
  progress_->cut_generation.fetch_add(1);
  if (!queue_.send(VoiceRestart{})) {
    return std::unexpected(AgentError::py("OSError", went_away_));
  }
  return {};
}

std::shared_ptr<AudioPlatform> agent_audio(const shared::AgentState& agent) {
  {
    std::shared_lock lock(agent.audio_mutex);
    if (agent.audio) {
      return agent.audio;
    }
  }
  return soundless_audio();
}

void set_agent_audio(shared::AgentState& agent, std::shared_ptr<AudioPlatform> audio) {
  std::shared_ptr<AudioPlatform> old;
  {
    std::unique_lock lock(agent.audio_mutex);
    old = std::exchange(agent.audio, std::move(audio));
  }
}

}  // namespace zor::infra::device_agent::audio
