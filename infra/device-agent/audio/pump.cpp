#include "infra/device-agent/audio/pump.h"

#include "infra/device-agent/server/blocking_pool.h"

namespace zor::infra::device_agent::audio {

void audio_capture_pump(std::unique_ptr<CaptureStream> stream, CaptureChannel::Sender sender) {
  AudioChunk carry;
  while (!sender.receiver_gone()) {
    CaptureNext next = stream->next_chunk(kCaptureRead);
    if (next.kind == CaptureNext::Kind::timed_out) {
      continue;
    }
    if (next.kind == CaptureNext::Kind::ended) {
      (void)sender.send_blocking(CaptureMessage{CaptureMessage::Kind::end, {}});
      break;
    }
    carry.insert(carry.end(), next.bytes.begin(), next.bytes.end());
    std::size_t at = 0;
    bool sent = true;
    for (; sent && carry.size() - at >= kCaptureFrameBytes; at += kCaptureFrameBytes) {
      sent = sender.send_blocking(CaptureMessage{
          CaptureMessage::Kind::frame,
          AudioChunk(carry.begin() + static_cast<std::ptrdiff_t>(at),
                     carry.begin() + static_cast<std::ptrdiff_t>(at + kCaptureFrameBytes))});
    }
    if (!sent) {
      break;
    }
    carry.erase(carry.begin(), carry.begin() + static_cast<std::ptrdiff_t>(at));
  }
  // The stream goes before the sender: the capture stops, then the
  // session sees the channel closed.
  stream.reset();
  sender.reset();
}

server::BlockingPool& stream_blocking_pool() {
  // Every capture holds a worker for its whole life, so the bound is high.
  static server::BlockingPool pool(256);
  return pool;
}

void submit_blocking(std::function<void()> job) { stream_blocking_pool().submit(std::move(job)); }

boost::asio::awaitable<std::expected<std::unique_ptr<CaptureStream>, AgentError>> audio_listen_task(
    std::shared_ptr<AudioPlatform> audio, std::optional<std::string> from) {
  auto work = [audio = std::move(audio), from = std::move(from)]() mutable {
    auto result = audio->listen(from);
    audio.reset();
    return result;
  };
  auto task = run_blocking(std::move(work));
  co_return co_await std::move(task);
}

boost::asio::awaitable<std::expected<std::unique_ptr<VoiceSink>, AgentError>> audio_output_open_task(
    std::shared_ptr<AudioPlatform> audio, bool speakers) {
  auto work = [audio = std::move(audio), speakers]() mutable {
    auto result = speakers ? audio->speak_speakers() : audio->speak_mic();
    audio.reset();
    return result;
  };
  auto task = run_blocking(std::move(work));
  co_return co_await std::move(task);
}

boost::asio::awaitable<std::expected<void, AgentError>> audio_cable_task(std::shared_ptr<AudioPlatform> audio) {
  auto work = [audio = std::move(audio)]() mutable {
    auto result = audio->take_mic();
    audio.reset();
    return result;
  };
  auto task = run_blocking(std::move(work));
  co_return co_await std::move(task);
}

}  // namespace zor::infra::device_agent::audio
