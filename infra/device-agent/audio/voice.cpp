#include "infra/device-agent/audio/voice.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

#include "platform/platform.h"

namespace zor::infra::device_agent::audio {

void resample_voice_linear_into(VoiceResampler& state, std::span<const float> samples, std::vector<float>& out) {
  if (state.step > 0) {
    const std::size_t needed =
        out.size() + static_cast<std::size_t>(static_cast<double>(samples.size()) / state.step) + 2;
    if (needed > out.capacity()) out.reserve(std::max(needed, out.capacity() * 2));
  }
  for (const float h : samples) {
    while (state.position < 0.999999999) {
      out.push_back(static_cast<float>(state.position * (static_cast<double>(h) - state.previous) + state.previous));
      state.position += state.step;
    }
    state.position -= 1.0;
    state.previous = h;
  }
}

std::vector<float> resample_voice_linear(VoiceResampler& state, std::span<const float> samples) {
  std::vector<float> out;
  resample_voice_linear_into(state, samples, out);
  return out;
}

void write_device_samples_into(std::span<const float> samples, const DeviceSampleFormat& format,
                               std::span<std::uint8_t> out) {
  const std::size_t channels = std::max<std::uint16_t>(format.channels, 1);
  const std::size_t width = format.is_float ? 4 : 2;
  const std::size_t fit = std::min(samples.size(), out.size() / (channels * width));
  std::uint8_t* at = out.data();
  // The two formats apart, so that each sample's bytes are copied with a
  // fixed width.
  if (format.is_float) {
    for (const float x : samples.first(fit)) {
      const float value = std::isnan(x) ? 0.0f : std::clamp(x, -1.0f, 1.0f);
      const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
      const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
                                     static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
      for (std::size_t c = 0; c < channels; ++c) {
        std::memcpy(at, bytes, 4);
        at += 4;
      }
    }
    return;
  }
  for (const float x : samples.first(fit)) {
    double scaled = std::isnan(x) ? 0.0 : std::round(static_cast<double>(x) * 32767.0);
    scaled = std::clamp(scaled, -32768.0, 32767.0);
    const auto bits = static_cast<std::uint16_t>(static_cast<std::int16_t>(scaled));
    const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8)};
    for (std::size_t c = 0; c < channels; ++c) {
      std::memcpy(at, bytes, 2);
      at += 2;
    }
  }
}

std::vector<std::uint8_t> write_device_samples(std::span<const float> samples, const DeviceSampleFormat& format) {
  const std::size_t channels = std::max<std::uint16_t>(format.channels, 1);
  const std::size_t width = format.is_float ? 4 : 2;
  std::vector<std::uint8_t> out(samples.size() * channels * width);
  write_device_samples_into(samples, format, out);
  return out;
}

}  // namespace zor::infra::device_agent::audio

namespace zor::infra::device_agent::audio {
namespace {

namespace seam = zor::platform;

// A ring of mono float samples at the device rate.
class SampleQueue {
 public:
  std::size_t size() const { return samples_.size() - head_; }
  bool empty() const { return size() == 0; }
  void clear() {
    samples_.clear();
    head_ = 0;
  }
  // Appends the 16 kHz samples brought to the device rate.
  void append_resampled(VoiceResampler& resampler, std::span<const float> more) {
    resample_voice_linear_into(resampler, more, samples_);
  }
  // Takes up to `n` from the front.
  void take(std::size_t n, std::vector<float>& out) {
    const std::size_t m = std::min(n, size());
    out.insert(out.end(), samples_.begin() + static_cast<std::ptrdiff_t>(head_),
               samples_.begin() + static_cast<std::ptrdiff_t>(head_ + m));
    head_ += m;
    if (head_ > 65'536 && head_ * 2 > samples_.size()) {
      samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(head_));
      head_ = 0;
    }
  }

 private:
  std::vector<float> samples_;
  std::size_t head_ = 0;
};

std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

}  // namespace

void audio_voice_output(seam::Platform& platform, const std::string& device_id, bool to_speakers,
                        QueueReceiver<VoiceMessage> queue, std::shared_ptr<VoiceProgress> progress,
                        VoiceStartReport report) {
  const std::string description = to_speakers ? "the speakers" : "the virtual cable";
  auto fail = [&](AgentError error) { report(std::unexpected(std::move(error))); };

  ensure_com_initialized(platform);
  auto opened = open_endpoint_client(platform, device_id, description);
  if (!opened) return fail(std::move(opened.error()));
  seam::AudioClientRef client = std::move(*opened);

  auto mix = client->get_mix_format();
  if (!mix) return fail(py_os_error_after(platform, "the format of " + description, mix.error()));
  const seam::HResult initialized =
      client->initialize(seam::audio_stream::share_mode_shared, seam::audio_stream::flag_event_callback, 1'000'000, 0,
                         *mix);
  const auto format = check_mix_format(platform, *mix);
  if (!format) return fail(format.error());
  if (initialized.failed()) return fail(py_os_error_after(platform, "playing on " + description, initialized));

  auto event = create_stream_event(platform);
  if (!event) return fail(py_os_error_after(platform, "an event", event.error()));
  struct EventCloser {
    seam::Platform& platform;
    seam::EventHandle event;
    ~EventCloser() { platform.audio().close_event(event); }
  } closer{platform, *event};

  if (const seam::HResult hr = client->set_event_handle(*event); hr.failed()) {
    return fail(py_os_error_after(platform, "the voice's event", hr));
  }
  auto render = client->get_render_client();
  if (!render || !*render) {
    return fail(py_os_error_after(platform, "the voice", render ? seam::HResult{} : render.error()));
  }
  auto buffer_size = client->get_buffer_size();
  if (!buffer_size) return fail(py_os_error_after(platform, "the voice's buffer", buffer_size.error()));
  if (const seam::HResult hr = client->start(); hr.failed()) {
    return fail(py_os_error_after(platform, "starting the voice", hr));
  }
  const std::int64_t latency_units = client->get_stream_latency().value_or(0);
  const std::uint64_t rate = format->rate;
  report(VoiceStarted{rate, std::chrono::nanoseconds(std::max<std::int64_t>(latency_units, 0) * 100) +
                                std::chrono::milliseconds(10)});
  report = nullptr;

  const std::uint64_t target = std::min<std::uint64_t>(*buffer_size, rate / 25);
  const std::uint64_t prebuffer = rate * 60 / 1000;
  const std::uint64_t high_water = rate * 120 / 1000;
  const std::uint64_t r = std::max<std::uint64_t>(rate, 1);

  VoiceResampler resampler(format->rate);
  SampleQueue samples;
  std::uint64_t restarts = 0;
  std::uint64_t written = 0;
  std::uint64_t real_end = 0;
  std::uint64_t pending_real = 0;
  bool playing = false;
  bool closed = false;
  // Reused from pass to pass.
  std::vector<float> frame;
  std::vector<float> input;

  for (;;) {
    (void)platform.audio().wait_for_event(*event, 20);

    while (!closed) {
      if (samples.size() >= high_water && progress->cut_generation.load() <= restarts) break;
      VoiceMessage message;
      const QueueWait got = queue.receive_for(std::chrono::nanoseconds(0), message);
      if (got == QueueWait::timed_out) break;
      if (got == QueueWait::ended) {
        closed = true;
        break;
      }
      if (std::holds_alternative<VoiceRestart>(message)) {
        samples.clear();
        (void)client->stop();
        (void)client->reset();
        (void)client->start();
        ++restarts;
        progress->unplayed_frames.store(0);
        written = real_end = pending_real = 0;
        playing = false;
        continue;
      }
      const AudioChunk& bytes = std::get<VoicePcm>(message).bytes;
      const std::size_t count = bytes.size() / 2;
      if (progress->cut_generation.load() == restarts) {
        input.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
          const auto v = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[2 * i]) |
                                                   (static_cast<std::uint16_t>(bytes[2 * i + 1]) << 8));
          input[i] = static_cast<float>(v) / 32768.0f;
        }
        samples.append_resampled(resampler, input);
      }
      progress->samples_received.fetch_add(count);
      progress->unplayed_frames.store(samples.size() + pending_real);
    }

    auto padding = client->get_current_padding();
    if (!padding) break;
    const std::uint64_t held = *padding;
    const std::uint64_t played = saturating_sub(written, held);
    pending_real = saturating_sub(real_end, played);
    progress->unplayed_frames.store(samples.size() + pending_real);

    if (closed && samples.empty()) {
      platform.clock().sleep_for(std::chrono::milliseconds(held * 1000 / r + 10));
      // The device's last frames have been waited out: nothing is unheard.
      progress->unplayed_frames.store(0);
      break;
    }

    const bool real = playing || samples.size() >= prebuffer || closed ||
                      (progress->play_now.load() && !samples.empty());
    if (held >= target) continue;
    const std::uint64_t n = target - held;
    auto buffer = (*render)->get_buffer(static_cast<std::uint32_t>(n));
    if (!buffer) break;
    seam::HResult released{};
    if (real && !samples.empty()) {
      frame.clear();
      samples.take(n, frame);
      const std::uint64_t m = frame.size();
      frame.resize(n, 0.0f);
      write_device_samples_into(frame, *format, *buffer);
      released = (*render)->release_buffer(static_cast<std::uint32_t>(n), 0);
      real_end = written + m;
      playing = true;
    } else {
      released = (*render)->release_buffer(static_cast<std::uint32_t>(n), seam::audio_stream::buffer_silent);
      playing = false;
    }
    if (released.failed()) break;
    if (samples.empty()) progress->play_now.store(false);
    written += n;
    pending_real = saturating_sub(real_end, saturating_sub(written - n, held));
    progress->unplayed_frames.store(samples.size() + pending_real);
  }
  (void)client->stop();
}

std::expected<std::unique_ptr<VoiceSink>, AgentError> start_voice(seam::Platform& platform, const std::string& device_id,
                                                                  bool to_speakers) {
  struct Report {
    std::mutex mutex;
    std::condition_variable_any changed;
    std::optional<std::expected<VoiceStarted, AgentError>> value;
  };
  auto report = std::make_shared<Report>();
  auto [sender, receiver] = make_queue<VoiceMessage>(kVoiceQueueMessages, platform.clock());
  auto progress = std::make_shared<VoiceProgress>();
  Clock& clock = platform.clock();
  const auto deadline = clock.now() + std::chrono::seconds(10);
  std::thread([&platform, device_id, to_speakers, receiver = std::move(receiver), progress, report]() mutable {
    audio_voice_output(platform, device_id, to_speakers, std::move(receiver), progress,
                       [report](std::expected<VoiceStarted, AgentError> value) {
                         {
                           std::lock_guard lock(report->mutex);
                           report->value = std::move(value);
                         }
                         report->changed.notify_all();
                       });
  }).detach();
  const std::string description = to_speakers ? "the speakers" : "the virtual cable";
  std::unique_lock lock(report->mutex);
  if (!clock.wait_until(lock, report->changed, deadline, {}, [&] { return report->value.has_value(); })) {
    lock.unlock();
    sender.close();
    return std::unexpected(AgentError::py("TimeoutExpired", "Windows didn't open " + description + " within 10 s"));
  }
  auto value = std::move(*report->value);
  lock.unlock();
  if (!value) {
    sender.close();
    return std::unexpected(std::move(value.error()));
  }
  return std::make_unique<VoiceSink>(std::move(sender), value->latency,
                                     std::string(to_speakers ? kSpeakersWentAway : kCableWentAway), progress,
                                     value->rate);
}

}  // namespace zor::infra::device_agent::audio
