#include "infra/device-agent/audio/devices.h"

#include <utility>

#include "infra/device-agent/audio/internal/listen.h"
#include "infra/device-agent/audio/voice.h"
#include "infra/device-agent/audio/windows.h"
#include "infra/device-agent/shared/py.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace zor::infra::device_agent::audio {

namespace seam = zor::platform;

namespace {

constexpr std::uint32_t kStgmRead = 0;

std::size_t role_slot(seam::AudioRole role) { return static_cast<std::size_t>(role); }

// The code of a call that failed, or that succeeded without an object.
template <class T>
seam::HResult failed_code(const seam::HrResult<T>& result) {
  return result ? seam::HResult{} : result.error();
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

const AudioEndpoint* find_by_id(const std::vector<AudioEndpoint>& endpoints, std::string_view id) {
  for (const auto& endpoint : endpoints) {
    if (endpoint.id == id) return &endpoint;
  }
  return nullptr;
}

const AudioEndpoint* first_real(const std::vector<AudioEndpoint>& endpoints) {
  for (const auto& endpoint : endpoints) {
    if (classify_device_name(endpoint.name, false) == DeviceNameKind::other) return &endpoint;
  }
  return nullptr;
}

const AudioEndpoint* real_with_id(const std::vector<AudioEndpoint>& endpoints, const std::optional<std::string>& id) {
  if (!id) return nullptr;
  const AudioEndpoint* endpoint = find_by_id(endpoints, *id);
  if (endpoint != nullptr && classify_device_name(endpoint->name, false) == DeviceNameKind::other) return endpoint;
  return nullptr;
}

}  // namespace

std::string cable_missing_text(std::string_view vendor_url) {
  return "Speaking on Windows needs a virtual audio cable installed: VB-CABLE, the free one from VB-Audio (" +
         std::string(vendor_url) + "), works.";
}

std::optional<AudioEndpoint> endpoint_info(seam::Platform& platform, seam::AudioEndpoint& device) {
  auto id_block = device.get_id();
  if (!id_block || !*id_block) return std::nullopt;
  std::string id = take_co_wide_string(platform, *id_block);
  if (id.empty()) return std::nullopt;
  std::string name;
  if (auto store = device.open_property_store(kStgmRead); store && *store) {
    if (auto value = (*store)->friendly_name();
        value && value->vartype == seam::audio_vartype::lpwstr && value->text) {
      name = seam::utf16_to_utf8(*value->text);
    }
  }
  if (name.empty()) name = id;
  return AudioEndpoint{std::move(id), std::move(name)};
}

std::expected<std::vector<AudioEndpoint>, AgentError> list_endpoints(seam::Platform& platform,
                                                                     seam::AudioDeviceEnumerator& enumerator,
                                                                     seam::AudioFlow flow) {
  auto collection = enumerator.enum_audio_endpoints(flow, seam::device_state::active);
  if (!collection || !*collection) {
    return std::unexpected(py_os_error_after(platform, "the audio devices", failed_code(collection)));
  }
  auto count = (*collection)->get_count();
  if (!count) return std::unexpected(py_os_error_after(platform, "the audio devices", count.error()));
  std::vector<AudioEndpoint> endpoints;
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto device = (*collection)->item(i);
    if (!device || !*device) continue;
    if (auto info = endpoint_info(platform, **device)) endpoints.push_back(std::move(*info));
  }
  return endpoints;
}

DeviceNameKind classify_device_name(std::string_view name, bool is_render) {
  const std::string text = lower_ascii(shared::unicode_strip(name));
  if (text.empty()) return DeviceNameKind::other;
  if (text == "vorn" || (text.size() >= 6 && text.starts_with("vorn ("))) return DeviceNameKind::own;
  if (is_render ? text.starts_with("cable input") : text.starts_with("cable output")) return DeviceNameKind::cable;
  return DeviceNameKind::other;
}

std::expected<std::optional<VirtualCable>, AgentError> find_virtual_cable(seam::Platform& platform,
                                                                          seam::AudioDeviceEnumerator& enumerator) {
  auto render = list_endpoints(platform, enumerator, seam::AudioFlow::render);
  if (!render) return std::unexpected(std::move(render.error()));
  auto capture = list_endpoints(platform, enumerator, seam::AudioFlow::capture);
  if (!capture) return std::unexpected(std::move(capture.error()));
  const auto first = [](const std::vector<AudioEndpoint>& list, DeviceNameKind kind, bool is_render) {
    for (const auto& endpoint : list) {
      if (classify_device_name(endpoint.name, is_render) == kind) return &endpoint;
    }
    return static_cast<const AudioEndpoint*>(nullptr);
  };
  for (const DeviceNameKind kind : {DeviceNameKind::own, DeviceNameKind::cable}) {
    const AudioEndpoint* play = first(*render, kind, true);
    const AudioEndpoint* record = first(*capture, kind, false);
    if (play != nullptr && record != nullptr) return VirtualCable{*play, *record};
  }
  return std::nullopt;
}

std::optional<std::string> default_input_id(seam::Platform& platform, seam::AudioDeviceEnumerator& enumerator,
                                            seam::AudioRole role) {
  auto device = enumerator.get_default_audio_endpoint(seam::AudioFlow::capture, role);
  if (!device || !*device) return std::nullopt;
  auto id_block = (*device)->get_id();
  if (!id_block || !*id_block) return std::nullopt;
  std::string id = take_co_wide_string(platform, *id_block);
  if (id.empty()) return std::nullopt;
  return id;
}

std::expected<void, AgentError> set_default_input(seam::Platform& platform, seam::AudioPolicyConfig& policy,
                                                  std::string_view id, seam::AudioRole role) {
  const seam::HResult result = policy.set_default_endpoint(wide_id(id), role);
  if (result.failed()) return std::unexpected(py_os_error_after(platform, "setting the default input", result));
  return {};
}

std::expected<std::optional<AudioEndpoint>, AgentError> pick_microphone(seam::Platform& platform,
                                                                        seam::AudioDeviceEnumerator& enumerator,
                                                                        SavedInputs& saved) {
  auto endpoints = list_endpoints(platform, enumerator, seam::AudioFlow::capture);
  if (!endpoints) return std::unexpected(std::move(endpoints.error()));
  const auto current = default_input_id(platform, enumerator, seam::AudioRole::console);
  std::optional<std::string> slot;
  {
    std::lock_guard lock(saved.mutex);
    slot = saved.slots[role_slot(seam::AudioRole::console)];
  }
  for (const AudioEndpoint* choice : {real_with_id(*endpoints, current), real_with_id(*endpoints, slot),
                                      first_real(*endpoints)}) {
    if (choice != nullptr) return *choice;
  }
  return std::nullopt;
}

std::expected<std::vector<PlayingApp>, ComCallFailure> list_playing_apps(seam::Platform& platform,
                                                                         DisplayNameCache& names) {
  ensure_com_initialized(platform);
  const std::uint32_t own = platform.processes().current_process_id();
  const auto failure = [&](seam::HResult code) {
    return std::unexpected(ComCallFailure{code, platform.accessibility().take_error_object()});
  };
  auto enumerator = platform.audio().create_device_enumerator();
  if (!enumerator || !*enumerator) return failure(failed_code(enumerator));
  auto device = (*enumerator)->get_default_audio_endpoint(seam::AudioFlow::render, seam::AudioRole::console);
  if (!device || !*device) return failure(failed_code(device));
  auto manager = (*device)->activate_session_manager();
  if (!manager || !*manager) return failure(failed_code(manager));
  auto sessions = (*manager)->get_session_enumerator();
  if (!sessions || !*sessions) return failure(failed_code(sessions));
  auto count = (*sessions)->get_count();
  if (!count) return failure(count.error());

  std::vector<PlayingApp> playing;
  std::vector<std::string> ids;
  for (std::int32_t i = 0; i < *count; ++i) {
    auto control = (*sessions)->get_session(i);
    if (!control || !*control) continue;
    auto state = (*control)->get_state();
    if (!state || *state != seam::audio_session_state::active) continue;
    auto control2 = (*control)->query_control2();
    if (!control2 || !*control2) continue;
    if ((*control2)->is_system_sounds_session().value == seam::hresult::ok) continue;
    auto pid = (*control2)->get_process_id();
    if (!pid || *pid == 0 || *pid == own) continue;
    if (ids_contain_number(ids, *pid)) continue;
    std::string title;
    if (auto name = (*control2)->get_display_name(); name) title = take_co_wide_string(platform, *name);
    if (title.starts_with("@")) title.clear();
    std::string app = process_display_name(platform, names, *pid);
    if (app.empty()) app = title;
    if (title == app) title.clear();
    ids.push_back(std::to_string(*pid));
    playing.push_back(PlayingApp{ids.back(), std::move(app), std::move(title)});
  }
  return playing;
}

WindowsAudio::WindowsAudio(seam::Platform& platform, DisplayNameCache& names, Settings settings)
    : platform_(platform), names_(names), settings_(std::move(settings)) {}

std::expected<seam::AudioDeviceEnumeratorRef, AgentError> WindowsAudio::enumerator() {
  ensure_com_initialized(platform_);
  auto made = platform_.audio().create_device_enumerator();
  if (!made || !*made) return std::unexpected(py_os_error_after(platform_, "the audio devices", failed_code(made)));
  return std::move(*made);
}

std::expected<AudioSources, AgentError> WindowsAudio::list_sources() {
  auto playing = list_playing_apps(platform_, names_);
  if (!playing) {
    return std::unexpected(
        py_os_error_from_windows(platform_.errors(), "the audio sessions", playing.error().code, playing.error().object));
  }
  auto devices = enumerator();
  if (!devices) return std::unexpected(std::move(devices.error()));
  AudioSources sources;
  sources.playing = std::move(*playing);
  auto microphone = pick_microphone(platform_, **devices, saved_);
  if (!microphone) return std::unexpected(std::move(microphone.error()));
  if (*microphone) sources.room = (*microphone)->name;
  auto cable = find_virtual_cable(platform_, **devices);
  if (!cable) return std::unexpected(std::move(cable.error()));
  sources.speak = cable->has_value();
  if (auto speakers = (*devices)->get_default_audio_endpoint(seam::AudioFlow::render, seam::AudioRole::console);
      speakers && *speakers) {
    if (auto info = endpoint_info(platform_, **speakers)) {
      sources.speakers = classify_device_name(info->name, true) == DeviceNameKind::other;
    }
  }
  if (!sources.speak) sources.why = cable_missing_text(settings_.cable_vendor_url);
  return sources;
}

std::expected<void, AgentError> WindowsAudio::take_mic() {
  auto devices = enumerator();
  if (!devices) return std::unexpected(std::move(devices.error()));
  auto cable = find_virtual_cable(platform_, **devices);
  if (!cable) return std::unexpected(std::move(cable.error()));
  if (!*cable) return std::unexpected(AgentError::bad_request(cable_missing_text(settings_.cable_vendor_url)));
  auto policy = platform_.audio().create_policy_config();
  if (!policy || !*policy) {
    return std::unexpected(py_os_error_after(platform_, "Windows' default device setting", failed_code(policy)));
  }
  const std::string& cable_id = (*cable)->capture.id;
  std::lock_guard lock(saved_.mutex);
  for (const seam::AudioRole role : seam::kAudioRoles) {
    auto current = default_input_id(platform_, **devices, role);
    if (current != cable_id) saved_.slots[role_slot(role)] = std::move(current);
    if (auto set = set_default_input(platform_, **policy, cable_id, role); !set) return set;
  }
  return {};
}

std::expected<void, AgentError> WindowsAudio::give_mic_back() {
  auto devices = enumerator();
  if (!devices) return std::unexpected(std::move(devices.error()));
  auto endpoints = list_endpoints(platform_, **devices, seam::AudioFlow::capture);
  if (!endpoints) return std::unexpected(std::move(endpoints.error()));
  std::array<std::optional<std::string>, 3> taken;
  {
    std::lock_guard lock(saved_.mutex);
    taken = std::exchange(saved_.slots, {});
  }
  seam::AudioPolicyConfigRef policy;
  for (const seam::AudioRole role : seam::kAudioRoles) {
    const auto current = default_input_id(platform_, **devices, role);
    if (!current) continue;
    const AudioEndpoint* now = find_by_id(*endpoints, *current);
    if (now == nullptr || classify_device_name(now->name, false) == DeviceNameKind::other) continue;
    const AudioEndpoint* target = real_with_id(*endpoints, taken[role_slot(role)]);
    if (target == nullptr) target = first_real(*endpoints);
    if (target == nullptr) continue;
    if (!policy) {
      auto made = platform_.audio().create_policy_config();
      if (!made || !*made) {
        return std::unexpected(py_os_error_after(platform_, "Windows' default device setting", failed_code(made)));
      }
      policy = std::move(*made);
    }
    if (auto set = set_default_input(platform_, *policy, target->id, role); !set) return set;
  }
  return {};
}

std::expected<std::unique_ptr<CaptureStream>, AgentError> WindowsAudio::listen(const std::optional<std::string>& from) {
  auto source = choose_capture_source(platform_, names_, saved_, from);
  if (!source) return std::unexpected(std::move(source.error()));
  return start_listening(platform_, *source);
}

std::expected<std::unique_ptr<VoiceSink>, AgentError> WindowsAudio::speak_mic() {
  auto devices = enumerator();
  if (!devices) return std::unexpected(std::move(devices.error()));
  auto cable = find_virtual_cable(platform_, **devices);
  if (!cable) return std::unexpected(std::move(cable.error()));
  if (!*cable) return std::unexpected(AgentError::bad_request(cable_missing_text(settings_.cable_vendor_url)));
  const std::string id = (*cable)->render.id;
  return start_voice(platform_, id, false);
}

std::expected<std::unique_ptr<VoiceSink>, AgentError> WindowsAudio::speak_speakers() {
  auto devices = enumerator();
  if (!devices) return std::unexpected(std::move(devices.error()));
  std::optional<AudioEndpoint> speakers;
  if (auto device = (*devices)->get_default_audio_endpoint(seam::AudioFlow::render, seam::AudioRole::console);
      device && *device) {
    speakers = endpoint_info(platform_, **device);
  }
  if (!speakers || classify_device_name(speakers->name, true) != DeviceNameKind::other) {
    return std::unexpected(AgentError::bad_request("This PC has no speakers to play on."));
  }
  return start_voice(platform_, speakers->id, true);
}

}  // namespace zor::infra::device_agent::audio
