#include "infra/device-agent/audio/listen.h"

#include "infra/device-agent/audio/devices.h"
#include "infra/device-agent/audio/windows.h"
#include "platform/platform.h"

namespace zor::infra::device_agent::audio {

namespace seam = zor::platform;

std::optional<std::uint32_t> parse_app_id(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::expected<CaptureSource, AgentError> choose_capture_source(seam::Platform& platform, DisplayNameCache& names,
                                                               SavedInputs& saved,
                                                               const std::optional<std::string>& from) {
  if (!from) return CaptureOutput{};
  if (*from == "room") {
    ensure_com_initialized(platform);
    auto enumerator = platform.audio().create_device_enumerator();
    if (!enumerator || !*enumerator) {
      return std::unexpected(
          py_os_error_after(platform, "the audio devices", enumerator ? seam::HResult{} : enumerator.error()));
    }
    auto microphone = pick_microphone(platform, **enumerator, saved);
    if (!microphone) return std::unexpected(std::move(microphone.error()));
    if (!*microphone) return std::unexpected(AgentError::not_found("this computer has no microphone to hear the room with"));
    return CaptureDevice{(*microphone)->id};
  }
  const auto pid = parse_app_id(*from);
  if (!pid) return std::unexpected(AgentError::bad_request("no app playing has the id " + *from));
  auto playing = list_playing_apps(platform, names);
  if (!playing) {
    return std::unexpected(
        py_os_error_from_windows(platform.errors(), "the audio sessions", playing.error().code, playing.error().object));
  }
  std::vector<std::string> ids;
  for (const auto& app : *playing) ids.push_back(app.id);
  if (!ids_contain_number(ids, *pid)) {
    return std::unexpected(AgentError::not_found("nothing is playing with the id " + std::to_string(*pid) + " now"));
  }
  return CaptureApp{*pid};
}

}  // namespace zor::infra::device_agent::audio
