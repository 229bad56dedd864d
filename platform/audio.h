#pragma once

// Windows Core Audio as the device agent uses it: the device enumerator
// (CoCreateInstance of MMDeviceEnumerator) with its endpoint collections,
// the endpoints (IMMDevice) with their ids, property stores and activated
// interfaces (IAudioSessionManager2, IAudioClient), the audio sessions of an
// endpoint, the undocumented IPolicyConfig that sets a default endpoint,
// COM task-memory blocks (strings and mix formats the calls hand out, freed
// with CoTaskMemFree) and the stream event (CreateEventW).
//
// Objects come as `Ref<T>` handles (platform/accessibility.h) over
// `AudioObject`s. Every call answers its own HRESULT; a call that succeeds
// without an object answers a null handle. Texts are UTF-16 as the system
// hands them out. The thread's error object after a failed call is read
// with `Accessibility::take_error_object`.
//
// A native backend calls IPolicyConfig::SetDefaultEndpoint through the
// fourteenth entry of the interface's table (IUnknown's three counted).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/accessibility.h"
#include "platform/errors.h"

namespace zor::platform {

// EDataFlow.
enum class AudioFlow : std::int32_t { render = 0, capture = 1 };
// ERole, in the order the agent walks them.
enum class AudioRole : std::int32_t { console = 0, multimedia = 1, communications = 2 };
inline constexpr AudioRole kAudioRoles[] = {AudioRole::console, AudioRole::multimedia, AudioRole::communications};

// DEVICE_STATE_* bits.
namespace device_state {
inline constexpr std::uint32_t active = 0x1;
inline constexpr std::uint32_t disabled = 0x2;
inline constexpr std::uint32_t not_present = 0x4;
inline constexpr std::uint32_t unplugged = 0x8;
}  // namespace device_state

// AudioSessionState.
namespace audio_session_state {
inline constexpr std::int32_t inactive = 0;
inline constexpr std::int32_t active = 1;
inline constexpr std::int32_t expired = 2;
}  // namespace audio_session_state

// Codes of the audio calls.
namespace audio_hresult {
// E_NOTFOUND (HRESULT_FROM_WIN32(ERROR_NOT_FOUND)): no such endpoint, or no
// default for the flow and role.
inline constexpr std::int32_t not_found = static_cast<std::int32_t>(0x80070490u);
// REGDB_E_CLASSNOTREG: the class is not registered.
inline constexpr std::int32_t class_not_registered = static_cast<std::int32_t>(0x80040154u);
// AUDCLNT_E_DEVICE_INVALIDATED: the endpoint went away.
inline constexpr std::int32_t device_invalidated = static_cast<std::int32_t>(0x88890004u);
}  // namespace audio_hresult

// VT_* types of a property value.
namespace audio_vartype {
inline constexpr std::uint16_t empty = 0;
inline constexpr std::uint16_t lpwstr = 31;
}  // namespace audio_vartype

// WAVE_FORMAT_* tags.
namespace wave_format_tag {
inline constexpr std::uint16_t pcm = 1;
inline constexpr std::uint16_t ieee_float = 3;
inline constexpr std::uint16_t extensible = 0xFFFE;
}  // namespace wave_format_tag

// A block of COM task memory (CoTaskMemAlloc) a call handed out; the caller
// frees it with `Audio::co_task_mem_free`. Zero is the null pointer.
struct CoTaskMem {
  std::uint64_t value = 0;
  explicit operator bool() const { return value != 0; }
  friend bool operator==(CoTaskMem, CoTaskMem) = default;
};

// The fields of a WAVEFORMATEX (and of WAVEFORMATEXTENSIBLE's SubFormat's
// first 32 bits when cbSize is at least 22).
struct WaveFormat {
  std::uint16_t format_tag = 0;
  std::uint16_t channels = 0;
  std::uint32_t samples_per_sec = 0;
  std::uint16_t bits_per_sample = 0;
  std::uint16_t cb_size = 0;
  std::uint32_t sub_format = 0;
  friend bool operator==(const WaveFormat&, const WaveFormat&) = default;
};

// A property value (PROPVARIANT) as the agent reads it: its type, and for
// VT_LPWSTR its string (none for a null pointer).
struct AudioPropertyValue {
  std::uint16_t vartype = audio_vartype::empty;
  std::optional<std::u16string> text;
};

// What every audio object shares with IUnknown: its reference count.
class AudioObject {
 public:
  virtual void add_ref() noexcept = 0;
  virtual void release() noexcept = 0;

 protected:
  virtual ~AudioObject() = default;
};

class AudioEndpoint;
class AudioEndpointCollection;
class AudioDeviceEnumerator;
class AudioPropertyStore;
class AudioSessionManager;
class AudioSessionEnumerator;
class AudioSessionControl;
class AudioSessionControl2;
class AudioClient;
class AudioRenderClient;
class AudioCaptureClient;
class AudioPolicyConfig;
class AudioActivated;
class AudioActivateOperation;
class AudioActivationHandler;
using AudioEndpointRef = Ref<AudioEndpoint>;
using AudioEndpointCollectionRef = Ref<AudioEndpointCollection>;
using AudioDeviceEnumeratorRef = Ref<AudioDeviceEnumerator>;
using AudioPropertyStoreRef = Ref<AudioPropertyStore>;
using AudioSessionManagerRef = Ref<AudioSessionManager>;
using AudioSessionEnumeratorRef = Ref<AudioSessionEnumerator>;
using AudioSessionControlRef = Ref<AudioSessionControl>;
using AudioSessionControl2Ref = Ref<AudioSessionControl2>;
using AudioClientRef = Ref<AudioClient>;
using AudioRenderClientRef = Ref<AudioRenderClient>;
using AudioCaptureClientRef = Ref<AudioCaptureClient>;
using AudioPolicyConfigRef = Ref<AudioPolicyConfig>;
using AudioActivatedRef = Ref<AudioActivated>;
using AudioActivateOperationRef = Ref<AudioActivateOperation>;
using AudioActivationHandlerRef = Ref<AudioActivationHandler>;

// IMMDeviceEnumerator.
class AudioDeviceEnumerator : public AudioObject {
 public:
  // EnumAudioEndpoints(flow, state mask).
  virtual HrResult<AudioEndpointCollectionRef> enum_audio_endpoints(AudioFlow flow, std::uint32_t state_mask) = 0;
  // GetDevice of a NUL-terminated id: E_NOTFOUND for none.
  virtual HrResult<AudioEndpointRef> get_device(std::u16string_view id) = 0;
  // GetDefaultAudioEndpoint(flow, role): E_NOTFOUND when the flow has none.
  virtual HrResult<AudioEndpointRef> get_default_audio_endpoint(AudioFlow flow, AudioRole role) = 0;
};

// IMMDeviceCollection.
class AudioEndpointCollection : public AudioObject {
 public:
  virtual HrResult<std::uint32_t> get_count() = 0;
  // Item(index): E_INVALIDARG past the end.
  virtual HrResult<AudioEndpointRef> item(std::uint32_t index) = 0;
};

// IMMDevice.
class AudioEndpoint : public AudioObject {
 public:
  // GetId: a COM string (a task-memory block) to free.
  virtual HrResult<CoTaskMem> get_id() = 0;
  // OpenPropertyStore(stgm mode).
  virtual HrResult<AudioPropertyStoreRef> open_property_store(std::uint32_t mode) = 0;
  // Activate(IID_IAudioSessionManager2, CLSCTX_ALL, no parameters).
  virtual HrResult<AudioSessionManagerRef> activate_session_manager() = 0;
  // Activate(IID_IAudioClient, CLSCTX_ALL, no parameters).
  virtual HrResult<AudioClientRef> activate_audio_client() = 0;
};

// IPropertyStore.
class AudioPropertyStore : public AudioObject {
 public:
  // GetValue(PKEY_Device_FriendlyName), the value cleared (PropVariantClear)
  // once read.
  virtual HrResult<AudioPropertyValue> friendly_name() = 0;
};

// IAudioSessionManager2.
class AudioSessionManager : public AudioObject {
 public:
  virtual HrResult<AudioSessionEnumeratorRef> get_session_enumerator() = 0;
};

// IAudioSessionEnumerator.
class AudioSessionEnumerator : public AudioObject {
 public:
  virtual HrResult<std::int32_t> get_count() = 0;
  virtual HrResult<AudioSessionControlRef> get_session(std::int32_t index) = 0;
};

// IAudioSessionControl.
class AudioSessionControl : public AudioObject {
 public:
  // GetState: an `audio_session_state` value.
  virtual HrResult<std::int32_t> get_state() = 0;
  // QueryInterface for IAudioSessionControl2.
  virtual HrResult<AudioSessionControl2Ref> query_control2() = 0;
};

// IAudioSessionControl2 (its own methods; the first control's are on the
// object it came from).
class AudioSessionControl2 : public AudioObject {
 public:
  // IsSystemSoundsSession: S_OK for the system-sounds session, S_FALSE
  // otherwise.
  virtual HResult is_system_sounds_session() = 0;
  virtual HrResult<std::uint32_t> get_process_id() = 0;
  // GetDisplayName: a COM string to free.
  virtual HrResult<CoTaskMem> get_display_name() = 0;
};

// AUDCLNT_* values of a stream.
namespace audio_stream {
inline constexpr std::uint32_t share_mode_shared = 0;
inline constexpr std::uint32_t flag_loopback = 0x00020000;
inline constexpr std::uint32_t flag_event_callback = 0x00040000;
inline constexpr std::uint32_t flag_src_default_quality = 0x08000000;
inline constexpr std::uint32_t flag_autoconvert_pcm = 0x80000000;
// AUDCLNT_BUFFERFLAGS_SILENT.
inline constexpr std::uint32_t buffer_silent = 0x2;
}  // namespace audio_stream

// WaitForSingleObject's answers.
namespace wait_result {
inline constexpr std::uint32_t object_0 = 0;
inline constexpr std::uint32_t timeout = 258;
}  // namespace wait_result

struct EventHandle;

// IAudioClient.
class AudioClient : public AudioObject {
 public:
  // GetMixFormat: a WAVEFORMATEX block to free.
  virtual HrResult<CoTaskMem> get_mix_format() = 0;
  // Initialize(share mode, flags, buffer duration and periodicity in 100-ns
  // units, the format block, no session GUID).
  virtual HResult initialize(std::uint32_t share_mode, std::uint32_t flags, std::int64_t duration,
                             std::int64_t periodicity, CoTaskMem format) = 0;
  // GetBufferSize: the buffer's frames.
  virtual HrResult<std::uint32_t> get_buffer_size() = 0;
  virtual HResult set_event_handle(EventHandle event) = 0;
  virtual HResult start() = 0;
  virtual HResult stop() = 0;
  virtual HResult reset() = 0;
  // GetCurrentPadding: the frames written and not yet played.
  virtual HrResult<std::uint32_t> get_current_padding() = 0;
  // GetStreamLatency, in 100-ns units.
  virtual HrResult<std::int64_t> get_stream_latency() = 0;
  // GetService(IID_IAudioRenderClient).
  virtual HrResult<AudioRenderClientRef> get_render_client() = 0;
  // GetService(IID_IAudioCaptureClient).
  virtual HrResult<AudioCaptureClientRef> get_capture_client() = 0;
};

// What IAudioCaptureClient::GetBuffer hands out: the packet's bytes (none
// for a null data pointer), valid until ReleaseBuffer, its frames and its
// AUDCLNT_BUFFERFLAGS_* flags.
struct AudioCapturePacket {
  std::optional<std::span<const std::uint8_t>> data;
  std::uint32_t frames = 0;
  std::uint32_t flags = 0;
};

// IAudioCaptureClient.
class AudioCaptureClient : public AudioObject {
 public:
  // GetNextPacketSize: the frames of the next packet, 0 when none waits.
  virtual HrResult<std::uint32_t> get_next_packet_size() = 0;
  // GetBuffer(data, frames, flags; no positions).
  virtual HrResult<AudioCapturePacket> get_buffer() = 0;
  virtual HResult release_buffer(std::uint32_t frames) = 0;
};

// The object an asynchronous activation hands back (IUnknown).
class AudioActivated : public AudioObject {
 public:
  // QueryInterface(IID_IAudioClient).
  virtual HrResult<AudioClientRef> query_audio_client() = 0;
};

// What GetActivateResult answers besides its own result: the activation's
// result and the activated object (null when none came back).
struct AudioActivateResult {
  HResult activate_result;
  AudioActivatedRef object;
};

// IActivateAudioInterfaceAsyncOperation.
class AudioActivateOperation : public AudioObject {
 public:
  virtual HrResult<AudioActivateResult> get_activate_result() = 0;
};

// IActivateAudioInterfaceCompletionHandler (with IAgileObject): the system
// calls it once, on a thread of its own, when the activation completed.
class AudioActivationHandler : public AudioObject {
 public:
  virtual HResult activate_completed(AudioActivateOperation& operation) = 0;
};

// The PROPVARIANT handed to an activation: its type and the bytes of its
// blob, which it only borrows for the call.
struct AudioActivationVariant {
  std::uint16_t vartype = 0;
  std::span<const std::uint8_t> blob;
};

// VT_BLOB.
inline constexpr std::uint16_t kVarTypeBlob = 0x41;
// VIRTUAL_AUDIO_DEVICE_PROCESS_LOOPBACK.
inline constexpr std::u16string_view kProcessLoopbackPath = u"VAD\\Process_Loopback";
// AUDIOCLIENT_ACTIVATION_TYPE_PROCESS_LOOPBACK, and PROCESS_LOOPBACK_MODE_*.
inline constexpr std::uint32_t kActivationTypeProcessLoopback = 1;
inline constexpr std::uint32_t kLoopbackIncludeTree = 0;
inline constexpr std::uint32_t kLoopbackExcludeTree = 1;

// IAudioRenderClient.
class AudioRenderClient : public AudioObject {
 public:
  // GetBuffer(frames): room for that many frames, valid until ReleaseBuffer.
  virtual HrResult<std::span<std::uint8_t>> get_buffer(std::uint32_t frames) = 0;
  // ReleaseBuffer(frames, flags): with `audio_stream::buffer_silent` the
  // frames are silence whatever the buffer holds.
  virtual HResult release_buffer(std::uint32_t frames, std::uint32_t flags) = 0;
};

// IPolicyConfig.
class AudioPolicyConfig : public AudioObject {
 public:
  // SetDefaultEndpoint(NUL-terminated id, role).
  virtual HResult set_default_endpoint(std::u16string_view id, AudioRole role) = 0;
};

// An event handle (CreateEventW), closed with `Audio::close_event`.
struct EventHandle {
  std::uint64_t value = 0;
  explicit operator bool() const { return value != 0; }
  friend bool operator==(EventHandle, EventHandle) = default;
};

class Audio {
 public:
  virtual ~Audio() = default;

  // CoCreateInstance(CLSID_MMDeviceEnumerator, no outer, CLSCTX_ALL,
  // IID_IMMDeviceEnumerator).
  virtual HrResult<AudioDeviceEnumeratorRef> create_device_enumerator() = 0;
  // CoCreateInstance of IPolicyConfig's class and interface:
  // REGDB_E_CLASSNOTREG where Windows has none.
  virtual HrResult<AudioPolicyConfigRef> create_policy_config() = 0;
  // The wide string of a COM string block, up to its first 0 unit; nothing
  // for a block that is not a string.
  virtual std::optional<std::u16string> co_wide_string(CoTaskMem block) = 0;
  // The WAVEFORMATEX of a mix-format block; nothing for another block.
  virtual std::optional<WaveFormat> wave_format(CoTaskMem block) = 0;
  // A WAVEFORMATEX of the caller's in a block of its own (CoTaskMemAlloc),
  // freed with `co_task_mem_free`; null when memory runs out.
  virtual CoTaskMem wave_format_block(const WaveFormat& format) = 0;
  // CoTaskMemFree (null is ignored).
  virtual void co_task_mem_free(CoTaskMem block) = 0;
  // CreateEventW(no security, auto-reset, unsignalled, no name): the last
  // error on failure.
  virtual OsResult<EventHandle> create_event() = 0;
  virtual void close_event(EventHandle event) = 0;
  // WaitForSingleObject(event, milliseconds): a `wait_result` value. This
  // default answers a timeout at once.
  virtual std::uint32_t wait_for_event(EventHandle event, std::uint32_t milliseconds);
  // ActivateAudioInterfaceAsync(device interface path, IID_IAudioClient,
  // the variant, the handler): the operation, whose completion the handler
  // is told of.
  virtual HrResult<AudioActivateOperationRef> activate_audio_interface_async(std::u16string_view path,
                                                                             const AudioActivationVariant& params,
                                                                             AudioActivationHandlerRef handler) = 0;
};

// A backend without audio: every creation fails with REGDB_E_CLASSNOTREG,
// every block reads as nothing, events fail with 120.
Audio& no_audio();

}  // namespace zor::platform
