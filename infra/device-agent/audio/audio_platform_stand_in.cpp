#include "infra/device-agent/audio/internal/audio_platform_stand_in.h"

namespace zor::infra::device_agent::audio {
namespace {

std::unexpected<AgentError> not_built() { return std::unexpected(AgentError::py("OSError", std::string(kAudioNotBuilt))); }

}  // namespace

std::expected<AudioSources, AgentError> AudioPlatformStandIn::list_sources() { return not_built(); }
std::expected<std::unique_ptr<CaptureStream>, AgentError> AudioPlatformStandIn::listen(const std::optional<std::string>&) {
  return not_built();
}
std::expected<void, AgentError> AudioPlatformStandIn::take_mic() { return not_built(); }
std::expected<void, AgentError> AudioPlatformStandIn::give_mic_back() { return not_built(); }
std::expected<std::unique_ptr<VoiceSink>, AgentError> AudioPlatformStandIn::speak_mic() { return not_built(); }
std::expected<std::unique_ptr<VoiceSink>, AgentError> AudioPlatformStandIn::speak_speakers() { return not_built(); }

std::shared_ptr<AudioPlatform> audio_platform_stand_in() {
  static const auto instance = std::make_shared<AudioPlatformStandIn>();
  return instance;
}

}  // namespace zor::infra::device_agent::audio
