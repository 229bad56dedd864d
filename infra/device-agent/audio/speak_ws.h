#pragma once

// The speaking websockets: "/audio/speakers" plays the service's audio on
// the computer's speakers, "/audio/mic" into the virtual cable, which the
// computer's programs hear as a microphone ("Vorn's mic"). Binary messages
// are audio (16-bit little-endian mono PCM at 16 kHz, any length); a text
// {"t":"mark","id":"…"} is answered {"t":"played","id":"…"} once the audio
// before it has been played out; {"t":"flush"} drops what has not been
// played yet, its pending marks answered with "flushed":true. Anything else
// is ignored without a reply.
//
// A session closes with 1008 when the person pauses Vorn (looked at every
// 500 ms), with 1011 and the error's text (cut to 123 bytes at a character)
// when it could not start or the voice stopped, and with a close frame
// without a code otherwise. Every error text it returns starts with
// "audio: ", except the text of a blocking call that failed by itself.
//
// This header brings in Beast: include it only where sessions are served.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "infra/device-agent/audio/audio_platform.h"
#include "infra/device-agent/audio/marks.h"
#include "infra/device-agent/screen/websocket.h"
#include "infra/device-agent/server/deferred_cleanup.h"

namespace zor::infra::device_agent::shared {
struct AgentState;
}

namespace zor::infra::device_agent::audio {

enum class SpeakKind : std::uint8_t { mic, speakers };

// "Vorn's mic" or "the speakers".
std::string_view voice_name(SpeakKind kind);

// What a message of a speaking route asks for: binary → `SpeakAudio` with
// its bytes; text → `SpeakFlush` for "t" exactly "flush", `SpeakMark` for
// "t" "mark" with a string "id"; anything else nothing.
std::optional<SpeakInput> speak_message(bool binary, std::string_view payload);

// The guard a mic session keeps while the mic is taken. Taking the
// reference out disarms it; dropped while armed it gives the mic back: on
// the stream sessions' blocking pool, not waited for, when dropped on an
// I/O thread of the runtime; at once otherwise. The outcome is ignored.
class MicHold {
 public:
  MicHold() = default;
  MicHold(std::shared_ptr<std::shared_ptr<AudioPlatform>> box, server::DeferredCleanup give_back)
      : box_(std::move(box)), give_back_(std::move(give_back)) {}
  MicHold(MicHold&&) noexcept = default;
  MicHold& operator=(MicHold&&) noexcept = default;
  ~MicHold() = default;

  // The reference, the guard disarmed; none when it was taken already.
  std::shared_ptr<AudioPlatform> take();

 private:
  std::shared_ptr<std::shared_ptr<AudioPlatform>> box_;
  server::DeferredCleanup give_back_;
};

// Arms a guard for `audio`; the runtime is the I/O context behind
// `executor` (none found: the mic is given back at once when it drops).
MicHold mic_hold(std::shared_ptr<AudioPlatform> audio, const boost::asio::any_io_executor& executor);

// A speaking session on an accepted websocket: for the mic, the mic taken
// on the blocking pool (its error closes 1011), then the session, then the
// mic given back whatever the session returned.
boost::asio::awaitable<std::expected<void, std::string>> audio_speak_ws(screen::AgentWebSocket& ws,
                                                                        std::shared_ptr<shared::AgentState> agent,
                                                                        SpeakKind kind);

// The session itself: the voice opened on the blocking pool, the playback
// pump started, then messages in, replies out and the paused flag looked
// at every 500 ms until one side ends; then the pump drained and the close.
boost::asio::awaitable<std::expected<void, std::string>> audio_session(screen::AgentWebSocket& ws,
                                                                       std::shared_ptr<shared::AgentState> agent,
                                                                       SpeakKind kind);

}  // namespace zor::infra::device_agent::audio
