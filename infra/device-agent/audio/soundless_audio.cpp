#include "infra/device-agent/audio/internal/soundless_audio.h"

namespace zor::infra::device_agent::audio {
namespace {

std::unexpected<AgentError> no_audio() { return std::unexpected(AgentError::py("OSError", std::string(kNoAudio))); }

}  // namespace

std::expected<AudioSources, AgentError> SoundlessAudio::list_sources() { return no_audio(); }
std::expected<std::unique_ptr<CaptureStream>, AgentError> SoundlessAudio::listen(const std::optional<std::string>&) {
  return no_audio();
}
std::expected<void, AgentError> SoundlessAudio::take_mic() { return no_audio(); }
std::expected<void, AgentError> SoundlessAudio::give_mic_back() { return no_audio(); }
std::expected<std::unique_ptr<VoiceSink>, AgentError> SoundlessAudio::speak_mic() { return no_audio(); }
std::expected<std::unique_ptr<VoiceSink>, AgentError> SoundlessAudio::speak_speakers() { return no_audio(); }

std::shared_ptr<AudioPlatform> soundless_audio() {
  static const auto instance = std::make_shared<SoundlessAudio>();
  return instance;
}

}  // namespace zor::infra::device_agent::audio
