#include "platform/audio.h"

#include "platform/platform.h"

namespace zor::platform {
namespace {

class NoAudio final : public Audio {
 public:
  HrResult<AudioDeviceEnumeratorRef> create_device_enumerator() override {
    return std::unexpected(HResult{audio_hresult::class_not_registered});
  }
  HrResult<AudioPolicyConfigRef> create_policy_config() override {
    return std::unexpected(HResult{audio_hresult::class_not_registered});
  }
  std::optional<std::u16string> co_wide_string(CoTaskMem) override { return std::nullopt; }
  std::optional<WaveFormat> wave_format(CoTaskMem) override { return std::nullopt; }
  CoTaskMem wave_format_block(const WaveFormat&) override { return {}; }
  void co_task_mem_free(CoTaskMem) override {}
  OsResult<EventHandle> create_event() override { return std::unexpected(OsError{os_error::call_not_implemented}); }
  void close_event(EventHandle) override {}
  HrResult<AudioActivateOperationRef> activate_audio_interface_async(std::u16string_view, const AudioActivationVariant&,
                                                                     AudioActivationHandlerRef) override {
    return std::unexpected(HResult{audio_hresult::class_not_registered});
  }
};

}  // namespace

std::uint32_t Audio::wait_for_event(EventHandle, std::uint32_t) { return wait_result::timeout; }

Audio& no_audio() {
  static NoAudio audio;
  return audio;
}

Audio& Platform::audio() { return no_audio(); }

}  // namespace zor::platform
