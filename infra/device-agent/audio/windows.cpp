#include "infra/device-agent/audio/windows.h"

#include <string>

#include "platform/platform.h"
#include "platform/text.h"

namespace zor::infra::device_agent::audio {

namespace seam = zor::platform;

namespace {

constexpr std::uint32_t kFacilityNtBit = 0x10000000u;

std::u16string_view cut_trailing_space(std::u16string_view text) {
  while (!text.empty()) {
    const char16_t c = text.back();
    if (c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r' || c == u' ') {
      text.remove_suffix(1);
    } else {
      break;
    }
  }
  return text;
}

}  // namespace

shared::AgentError py_os_error_from_windows(const seam::Errors& errors, std::string_view what, seam::HResult code,
                                            const std::optional<seam::ErrorObject>& object) {
  std::u16string text;
  if (object) {
    if (object->restricted) {
      text = !object->restricted_description.empty() ? object->restricted_description : object->details_description;
    }
    if (text.empty() && object->description) text = *object->description;
  } else {
    const std::uint32_t bits = code.bits();
    const auto message = (bits & kFacilityNtBit) != 0 ? errors.nt_status_message(bits & ~kFacilityNtBit)
                                                        : errors.system_message(bits);
    if (message) text = *message;
  }
  std::string message(what);
  message += ": ";
  message += seam::utf16_to_utf8(cut_trailing_space(text));
  return shared::AgentError::py("OSError", std::move(message));
}

shared::AgentError py_os_error_after(seam::Platform& platform, std::string_view what, seam::HResult code) {
  const auto object = platform.accessibility().take_error_object();
  return py_os_error_from_windows(platform.errors(), what, code, object);
}

void ensure_com_initialized(seam::Platform& platform) {
  thread_local bool joined = false;
  if (joined) return;
  (void)platform.accessibility().initialize_com(seam::Apartment::multithreaded);
  joined = true;
}

std::u16string wide_id(std::string_view id) { return seam::utf8_to_utf16(id); }

std::expected<seam::AudioClientRef, shared::AgentError> open_endpoint_client(seam::Platform& platform,
                                                                              std::string_view device_id,
                                                                              std::string_view what) {
  ensure_com_initialized(platform);
  auto enumerator = platform.audio().create_device_enumerator();
  if (!enumerator || !*enumerator) {
    return std::unexpected(py_os_error_after(platform, "the audio devices", enumerator ? seam::HResult{} : enumerator.error()));
  }
  auto device = (*enumerator)->get_device(wide_id(device_id));
  if (!device || !*device) {
    return std::unexpected(py_os_error_after(platform, std::string(what) + " isn't there now",
                                             device ? seam::HResult{} : device.error()));
  }
  auto client = (*device)->activate_audio_client();
  if (!client || !*client) {
    return std::unexpected(py_os_error_after(platform, what, client ? seam::HResult{} : client.error()));
  }
  return std::move(*client);
}

std::expected<DeviceSampleFormat, shared::AgentError> check_mix_format(seam::Platform& platform, seam::CoTaskMem format) {
  const auto read = platform.audio().wave_format(format);
  platform.audio().co_task_mem_free(format);
  const seam::WaveFormat mix = read.value_or(seam::WaveFormat{});
  const bool is_float = mix.format_tag == seam::wave_format_tag::ieee_float ||
                        (mix.format_tag == seam::wave_format_tag::extensible && mix.cb_size >= 22 &&
                         mix.sub_format == seam::wave_format_tag::ieee_float);
  if ((is_float && mix.bits_per_sample == 32) || (!is_float && mix.bits_per_sample == 16)) {
    return DeviceSampleFormat{is_float, mix.bits_per_sample, mix.samples_per_sec,
                              mix.channels == 0 ? std::uint16_t{1} : mix.channels};
  }
  return std::unexpected(shared::AgentError::py(
      "OSError", "the device's mix is " + std::to_string(mix.bits_per_sample) + "-bit, which Vorn can't use"));
}

std::expected<seam::EventHandle, seam::HResult> create_stream_event(seam::Platform& platform) {
  auto event = platform.audio().create_event();
  if (event && *event) return *event;
  if (event) return std::unexpected(seam::HResult{});
  return std::unexpected(event.error().code == 0 ? seam::HResult{} : seam::hresult_from_os_error(event.error().code));
}

std::string take_co_wide_string(seam::Platform& platform, seam::CoTaskMem text) {
  if (!text) return {};
  const auto units = platform.audio().co_wide_string(text);
  platform.audio().co_task_mem_free(text);
  if (!units || seam::has_unpaired_surrogate(*units)) return {};
  return seam::utf16_to_utf8(*units);
}

bool ids_contain_number(const std::vector<std::string>& ids, std::uint32_t number) {
  const std::string decimal = std::to_string(number);
  for (const auto& id : ids) {
    if (id == decimal) return true;
  }
  return false;
}

}  // namespace zor::infra::device_agent::audio
