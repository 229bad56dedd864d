#pragma once

// The sound of an agent that was given none: what `agent_audio` answers
// while no audio object is set (`set_agent_audio`), as for an agent made
// without the desktop's audio. The program's loopback agent is always given
// the Windows audio module (`WindowsAudio`, audio/devices.h). Every
// operation fails with OSError "this agent was given no audio", so no
// route or websocket answers as if it had heard or spoken.

#include <memory>
#include <string_view>

#include "infra/device-agent/audio/audio_platform.h"

namespace zor::infra::device_agent::audio {

inline constexpr std::string_view kNoAudio = "this agent was given no audio";

class SoundlessAudio final : public AudioPlatform {
 public:
  std::expected<AudioSources, AgentError> list_sources() override;
  std::expected<std::unique_ptr<CaptureStream>, AgentError> listen(const std::optional<std::string>& from) override;
  std::expected<void, AgentError> take_mic() override;
  std::expected<void, AgentError> give_mic_back() override;
  std::expected<std::unique_ptr<VoiceSink>, AgentError> speak_mic() override;
  std::expected<std::unique_ptr<VoiceSink>, AgentError> speak_speakers() override;
};

// One shared instance.
std::shared_ptr<AudioPlatform> soundless_audio();

}  // namespace zor::infra::device_agent::audio
