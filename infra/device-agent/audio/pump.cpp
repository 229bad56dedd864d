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

void submit_blocking(std::function<void()> job) { server::stream_blocking_pool().submit(std::move(job)); }

namespace {

// One call of the sound object on the stream sessions' pool; a call that
// throws answers its text as an error of the agent.
template <class T>
boost::asio::awaitable<std::expected<T, AgentError>> call_blocking(std::function<std::expected<T, AgentError>()> job) {
  auto task = server::await_blocking(server::stream_blocking_pool(), std::move(job));
  auto done = co_await std::move(task);
  if (!done) co_return std::unexpected(AgentError::py("RuntimeError", done.error()));
  co_return std::move(*done);
}

}  // namespace

// The three below hand out call_blocking's coroutine rather than await it in
// one of their own: a coroutine of external linkage whose frame holds a
// lambda warns under g++ in a unity batch (-Wsubobject-linkage).
boost::asio::awaitable<std::expected<std::unique_ptr<CaptureStream>, AgentError>> audio_listen_task(
    std::shared_ptr<AudioPlatform> audio, std::optional<std::string> from) {
  auto work = [audio = std::move(audio), from = std::move(from)]() mutable {
    auto result = audio->listen(from);
    audio.reset();
    return result;
  };
  return call_blocking<std::unique_ptr<CaptureStream>>(std::move(work));
}

boost::asio::awaitable<std::expected<std::unique_ptr<VoiceSink>, AgentError>> audio_output_open_task(
    std::shared_ptr<AudioPlatform> audio, bool speakers) {
  auto work = [audio = std::move(audio), speakers]() mutable {
    auto result = speakers ? audio->speak_speakers() : audio->speak_mic();
    audio.reset();
    return result;
  };
  return call_blocking<std::unique_ptr<VoiceSink>>(std::move(work));
}

boost::asio::awaitable<std::expected<void, AgentError>> audio_cable_task(std::shared_ptr<AudioPlatform> audio) {
  auto work = [audio = std::move(audio)]() mutable {
    auto result = audio->take_mic();
    audio.reset();
    return result;
  };
  return call_blocking<void>(std::move(work));
}

}  // namespace zor::infra::device_agent::audio
