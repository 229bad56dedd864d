#pragma once

// The device side of the agent's sound on Windows: the active endpoints,
// which one is the microphone, whether a virtual audio cable is installed
// (Vorn's own audio driver, else VB-CABLE), the applications playing sound,
// and switching Windows' default recording device to the cable and back.
// Every operation makes its own device enumerator and releases every COM
// object before it returns; nothing is cached between calls.

#include <array>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "infra/device-agent/audio/audio_platform.h"
#include "infra/device-agent/audio/process_names.h"
#include "platform/audio.h"

namespace zor::platform {
class Platform;
}

namespace zor::infra::device_agent::audio {

// An endpoint: its device id, and its friendly name (the id when it has
// none).
struct AudioEndpoint {
  std::string id;
  std::string name;
  friend bool operator==(const AudioEndpoint&, const AudioEndpoint&) = default;
};

// What an endpoint's name says: Vorn's audio driver, the VB-CABLE end of
// the direction asked about, or a real device.
enum class DeviceNameKind : std::uint8_t { own, cable, other };

struct VirtualCable {
  AudioEndpoint render;   // what the agent plays into
  AudioEndpoint capture;  // what other programs record from
  friend bool operator==(const VirtualCable&, const VirtualCable&) = default;
};

// The default recording endpoint of each role (console, multimedia,
// communications) before `take_mic` switched it to the cable. The lock is
// held through `take_mic`'s role loop, to take the slots out in
// `give_mic_back` and to copy the console slot; nothing else is locked
// while it is held.
struct SavedInputs {
  std::mutex mutex;
  std::array<std::optional<std::string>, 3> slots;
};

// The text that says a cable is missing, with the cable vendor's address.
std::string cable_missing_text(std::string_view vendor_url);

std::optional<AudioEndpoint> endpoint_info(zor::platform::Platform& platform, zor::platform::AudioEndpoint& device);
std::expected<std::vector<AudioEndpoint>, AgentError> list_endpoints(zor::platform::Platform& platform,
                                                                     zor::platform::AudioDeviceEnumerator& enumerator,
                                                                     zor::platform::AudioFlow flow);
DeviceNameKind classify_device_name(std::string_view name, bool is_render);
std::expected<std::optional<VirtualCable>, AgentError> find_virtual_cable(
    zor::platform::Platform& platform, zor::platform::AudioDeviceEnumerator& enumerator);
std::optional<std::string> default_input_id(zor::platform::Platform& platform,
                                            zor::platform::AudioDeviceEnumerator& enumerator,
                                            zor::platform::AudioRole role);
std::expected<void, AgentError> set_default_input(zor::platform::Platform& platform,
                                                  zor::platform::AudioPolicyConfig& policy, std::string_view id,
                                                  zor::platform::AudioRole role);
std::expected<std::optional<AudioEndpoint>, AgentError> pick_microphone(
    zor::platform::Platform& platform, zor::platform::AudioDeviceEnumerator& enumerator, SavedInputs& saved);

// Why the playing applications couldn't be listed: the failed call's code
// and error object.
struct ComCallFailure {
  zor::platform::HResult code;
  std::optional<zor::platform::ErrorObject> object;
};
std::expected<std::vector<PlayingApp>, ComCallFailure> list_playing_apps(zor::platform::Platform& platform,
                                                                         DisplayNameCache& names);

// The agent's sound over the platform seam: the devices and the mic's
// switch here, listening in listen.h and capture.h, speaking in voice.h.
class WindowsAudio : public AudioPlatform {
 public:
  struct Settings {
    // Where the cable-missing text sends the person for VB-CABLE.
    std::string cable_vendor_url = "https://vb-audio.com/Cable/";
  };
  WindowsAudio(zor::platform::Platform& platform, DisplayNameCache& names, Settings settings);
  WindowsAudio(zor::platform::Platform& platform, DisplayNameCache& names)
      : WindowsAudio(platform, names, Settings{}) {}

  std::expected<AudioSources, AgentError> list_sources() override;
  std::expected<std::unique_ptr<CaptureStream>, AgentError> listen(const std::optional<std::string>& from) override;
  std::expected<void, AgentError> take_mic() override;
  std::expected<void, AgentError> give_mic_back() override;
  std::expected<std::unique_ptr<VoiceSink>, AgentError> speak_mic() override;
  std::expected<std::unique_ptr<VoiceSink>, AgentError> speak_speakers() override;

  SavedInputs& saved_inputs() { return saved_; }
  const Settings& settings() const { return settings_; }
  zor::platform::Platform& platform() { return platform_; }
  DisplayNameCache& names() { return names_; }

 protected:
  // The device enumerator, or OSError "the audio devices".
  std::expected<zor::platform::AudioDeviceEnumeratorRef, AgentError> enumerator();

 private:
  zor::platform::Platform& platform_;
  DisplayNameCache& names_;
  Settings settings_;
  SavedInputs saved_;
};

}  // namespace zor::infra::device_agent::audio
