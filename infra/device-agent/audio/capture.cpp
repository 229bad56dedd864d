#include "infra/device-agent/audio/internal/capture.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "infra/device-agent/audio/internal/capture_convert.h"
#include "infra/device-agent/audio/windows.h"
#include "platform/platform.h"
#include "platform/processes.h"

namespace zor::infra::device_agent::audio {

namespace seam = zor::platform;

namespace {

constexpr std::int64_t kBufferDuration = 2'000'000;  // 200 ms in 100-ns units
constexpr std::int32_t kEPointer = static_cast<std::int32_t>(0x80004003u);

const seam::WaveFormat kAgentFormat{seam::wave_format_tag::pcm, 1, 16'000, 16, 0, 0};

// The handler told of the activation's completion: it only signals the
// waiter (once; nothing happens when the waiter has gone).
class ActivationDoneHandler final : public seam::AudioActivationHandler {
 public:
  explicit ActivationDoneHandler(QueueSender<char> done) : done_(std::move(done)) {}
  void add_ref() noexcept override { count_.fetch_add(1); }
  void release() noexcept override {
    if (count_.fetch_sub(1) == 1) delete this;
  }
  seam::HResult activate_completed(seam::AudioActivateOperation&) override {
    if (!signalled_.exchange(true)) (void)done_.send(1);
    return seam::HResult{0};
  }

 private:
  ~ActivationDoneHandler() override = default;
  std::atomic<std::int64_t> count_{1};
  std::atomic<bool> signalled_{false};
  QueueSender<char> done_;
};

// Initialize with a WAVEFORMATEX of the agent's format, in a block of its
// own for the call.
seam::HResult initialize_agent_format(seam::Platform& platform, seam::AudioClient& client, std::uint32_t flags) {
  const seam::CoTaskMem block = platform.audio().wave_format_block(kAgentFormat);
  if (!block) return seam::HResult{static_cast<std::int32_t>(0x8007000Eu)};  // E_OUTOFMEMORY
  const seam::HResult hr =
      client.initialize(seam::audio_stream::share_mode_shared, flags, kBufferDuration, 0, block);
  platform.audio().co_task_mem_free(block);
  return hr;
}

template <class T>
seam::HResult code_of(const seam::HrResult<T>& result) {
  return result ? seam::HResult{} : result.error();
}

// What a capture needs once opened: the client, and the mix format when
// the samples do not arrive in the agent's format.
struct OpenedSource {
  seam::AudioClientRef client;
  std::optional<DeviceSampleFormat> mix;
};

std::expected<OpenedSource, AgentError> open_microphone(seam::Platform& platform, const std::string& id) {
  auto direct = open_endpoint_client(platform, id, "the microphone");
  if (!direct) return std::unexpected(std::move(direct.error()));
  if (initialize_agent_format(platform, **direct,
                              seam::audio_stream::flag_autoconvert_pcm | seam::audio_stream::flag_src_default_quality |
                                  seam::audio_stream::flag_event_callback)
          .value >= 0) {
    return OpenedSource{std::move(*direct), std::nullopt};
  }
  direct->reset();  // refused: its error is dropped and the mix format used
  auto client = open_endpoint_client(platform, id, "the microphone");
  if (!client) return std::unexpected(std::move(client.error()));
  auto mix = (*client)->get_mix_format();
  if (!mix) return std::unexpected(py_os_error_after(platform, "listening to the microphone", mix.error()));
  const seam::HResult initialized = (*client)->initialize(
      seam::audio_stream::share_mode_shared, seam::audio_stream::flag_event_callback, kBufferDuration, 0, *mix);
  auto format = check_mix_format(platform, *mix);
  if (!format) return std::unexpected(std::move(format.error()));
  if (initialized.failed()) return std::unexpected(py_os_error_after(platform, "listening to the microphone", initialized));
  return OpenedSource{std::move(*client), *format};
}

// The chunk of one packet: the agent's format copied (zeros when silent),
// or the mix format mixed down and resampled.
AudioChunk packet_chunk(const seam::AudioCapturePacket& packet, bool silent, const std::optional<DeviceSampleFormat>& mix,
                        std::optional<ConversionState>& conversion) {
  if (!mix) {
    AudioChunk chunk(static_cast<std::size_t>(packet.frames) * 2, 0);
    if (!silent) std::memcpy(chunk.data(), packet.data->data(), std::min(chunk.size(), packet.data->size()));
    return chunk;
  }
  const std::size_t count = static_cast<std::size_t>(packet.frames) * mix->channels;
  std::vector<float> samples(count, 0.0f);
  if (!silent) {
    const std::span<const std::uint8_t> data = *packet.data;
    if (mix->is_float) {
      std::memcpy(samples.data(), data.data(), std::min(count * 4, data.size() / 4 * 4));
    } else {
      const std::size_t have = std::min(count, data.size() / 2);
      for (std::size_t i = 0; i < have; ++i) {
        const auto v = static_cast<std::int16_t>(static_cast<std::uint16_t>(data[2 * i]) |
                                                 (static_cast<std::uint16_t>(data[2 * i + 1]) << 8));
        samples[i] = static_cast<float>(v) / 32768.0f;
      }
    }
  }
  if (!conversion) conversion.emplace(static_cast<double>(mix->rate));
  const auto mono = downmix_average(samples, mix->channels);
  const auto out = resample_to_16k_average(*conversion, mono);
  AudioChunk chunk(out.size() * 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto v = static_cast<std::uint16_t>(out[i]);
    chunk[2 * i] = static_cast<std::uint8_t>(v);
    chunk[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  return chunk;
}

}  // namespace

std::expected<seam::AudioClientRef, AgentError> audio_app_capture(seam::Platform& platform, std::uint32_t pid,
                                                                 LoopbackMode mode, std::string_view what) {
  // AUDIOCLIENT_ACTIVATION_PARAMS: the type, then the target and the mode;
  // it stays here for the whole call, the variant only points at it.
  std::uint8_t block[12] = {};
  const std::uint32_t fields[3] = {seam::kActivationTypeProcessLoopback, pid, static_cast<std::uint32_t>(mode)};
  for (std::size_t f = 0; f < 3; ++f) {
    for (std::size_t b = 0; b < 4; ++b) block[4 * f + b] = static_cast<std::uint8_t>(fields[f] >> (8 * b));
  }
  const seam::AudioActivationVariant variant{seam::kVarTypeBlob, std::span<const std::uint8_t>(block)};

  auto [signal, done] = make_queue<char>(1, platform.clock());
  auto handler = seam::AudioActivationHandlerRef::adopt(new ActivationDoneHandler(std::move(signal)));
  auto operation = platform.audio().activate_audio_interface_async(seam::kProcessLoopbackPath, variant, std::move(handler));
  if (!operation || !*operation) {
    return std::unexpected(py_os_error_after(platform, "listening on Windows needs Windows 10 version 2004 or later",
                                             code_of(operation)));
  }
  char got = 0;
  if (done.receive_for(std::chrono::seconds(5), got) != QueueWait::value) {
    return std::unexpected(AgentError::py("TimeoutExpired", "Windows didn't open the app's sound within 5 s"));
  }
  done.close();

  seam::AudioClientRef client;
  {
    auto result = (*operation)->get_activate_result();
    if (!result) return std::unexpected(py_os_error_after(platform, "the app's sound", result.error()));
    if (result->activate_result.failed()) {
      return std::unexpected(py_os_error_after(platform, "the app's sound", result->activate_result));
    }
    if (!result->object) return std::unexpected(AgentError::py("OSError", "the app's sound: nothing came back"));
    auto queried = result->object->query_audio_client();
    if (!queried) return std::unexpected(py_os_error_after(platform, "the app's sound", queried.error()));
    if (!*queried) return std::unexpected(py_os_error_after(platform, "the app's sound", seam::HResult{kEPointer}));
    client = std::move(*queried);
  }
  operation->reset();

  const seam::HResult initialized =
      initialize_agent_format(platform, *client,
                              seam::audio_stream::flag_loopback | seam::audio_stream::flag_event_callback |
                                  seam::audio_stream::flag_autoconvert_pcm |
                                  seam::audio_stream::flag_src_default_quality);
  if (initialized.failed()) return std::unexpected(py_os_error_after(platform, what, initialized));
  return client;
}

void audio_capture_input(seam::Platform& platform, CaptureSource source, QueueSender<AudioChunk> queue,
                         std::shared_ptr<std::atomic<bool>> stop, CaptureStartReport report) {
  auto fail = [&](AgentError error) { report(std::unexpected(std::move(error))); };
  ensure_com_initialized(platform);

  std::expected<OpenedSource, AgentError> opened = std::visit(
      [&](const auto& s) -> std::expected<OpenedSource, AgentError> {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, CaptureOutput>) {
          auto client = audio_app_capture(platform, platform.processes().current_process_id(), LoopbackMode::exclude,
                                          "listening to the output");
          if (!client) return std::unexpected(std::move(client.error()));
          return OpenedSource{std::move(*client), std::nullopt};
        } else if constexpr (std::is_same_v<S, CaptureApp>) {
          auto client = audio_app_capture(platform, s.pid, LoopbackMode::include, "the app's sound");
          if (!client) return std::unexpected(std::move(client.error()));
          return OpenedSource{std::move(*client), std::nullopt};
        } else {
          return open_microphone(platform, s.id);
        }
      },
      source);
  if (!opened) return fail(std::move(opened.error()));
  seam::AudioClientRef client = std::move(opened->client);
  const std::optional<DeviceSampleFormat> mix = opened->mix;

  auto event = create_stream_event(platform);
  if (!event) return fail(py_os_error_after(platform, "an event", event.error()));
  struct Closer {
    seam::Platform& platform;
    seam::EventHandle event;
    std::optional<seam::ProcessHandle> process;
    ~Closer() {
      platform.audio().close_event(event);
      if (process) (void)platform.processes().close_handle(*process);
    }
  } closer{platform, *event, std::nullopt};

  if (const seam::HResult hr = client->set_event_handle(*event); hr.failed()) {
    return fail(py_os_error_after(platform, "the capture's event", hr));
  }
  auto capture = client->get_capture_client();
  if (!capture || !*capture) return fail(py_os_error_after(platform, "the capture", code_of(capture)));
  if (const seam::HResult hr = client->start(); hr.failed()) {
    return fail(py_os_error_after(platform, "starting the capture", hr));
  }
  if (const auto* app = std::get_if<CaptureApp>(&source)) {
    auto process = platform.processes().open_process(app->pid, seam::process_access::query_limited_information);
    if (process && *process) closer.process = *process;
  }
  report(std::expected<void, AgentError>{});
  report = nullptr;

  Clock& clock = platform.clock();
  auto checked = clock.now();
  std::optional<ConversionState> conversion;
  bool ended = false;
  while (!ended && !stop->load()) {
    (void)platform.audio().wait_for_event(*event, 20);
    if (closer.process && clock.now() - checked >= std::chrono::seconds(1)) {
      checked = clock.now();
      const auto code = platform.processes().process_exit_code(*closer.process);
      if (code && *code != seam::kStillActive) break;
    }
    for (;;) {
      const auto size = (*capture)->get_next_packet_size();
      if (!size) {
        ended = true;
        break;
      }
      if (*size == 0) break;
      const auto packet = (*capture)->get_buffer();
      if (!packet) {
        ended = true;
        break;
      }
      const bool silent = !packet->data || (packet->flags & seam::audio_stream::buffer_silent) != 0;
      AudioChunk chunk = packet_chunk(*packet, silent, mix, conversion);
      (void)(*capture)->release_buffer(packet->frames);
      if (chunk.empty()) continue;
      if (!queue.send(std::move(chunk))) {
        ended = true;
        break;
      }
    }
  }
  (void)client->stop();
}

}  // namespace zor::infra::device_agent::audio
