#pragma once

// STAND-IN for the sound of an agent that was given none: `agent_audio`
// answers it until `set_agent_audio` puts the Windows audio module
// (`WindowsAudio`, audio/devices.h, with listen.h, capture.h and voice.h)
// in the agent, as the program's loopback agent does. Every operation fails
// with OSError "audio is not built yet", so no route or websocket answers as
// if it had heard or spoken.

#include <memory>

#include "infra/device-agent/audio/audio_platform.h"

namespace zor::infra::device_agent::audio {

inline constexpr std::string_view kAudioNotBuilt = "audio is not built yet";

class AudioPlatformStandIn final : public AudioPlatform {
 public:
  std::expected<AudioSources, AgentError> list_sources() override;
  std::expected<std::unique_ptr<CaptureStream>, AgentError> listen(const std::optional<std::string>& from) override;
  std::expected<void, AgentError> take_mic() override;
  std::expected<void, AgentError> give_mic_back() override;
  std::expected<std::unique_ptr<VoiceSink>, AgentError> speak_mic() override;
  std::expected<std::unique_ptr<VoiceSink>, AgentError> speak_speakers() override;
};

// One shared instance.
std::shared_ptr<AudioPlatform> audio_platform_stand_in();

}  // namespace zor::infra::device_agent::audio
