#pragma once

// The agent's sound: what it can hear and where it can speak, as one object
// per agent (`AudioPlatform`), held in the agent's state behind the audio
// read-write lock. Callers copy the shared reference under the read lock
// and call the operation without it.
//
// `listen` hands back a `CaptureStream` to take the captured chunks from;
// `speak_mic` and `speak_speakers` hand back a `VoiceSink` to write the
// agent's voice into. The agent's audio format everywhere: signed 16-bit
// little-endian PCM, one channel, 16 000 samples a second, no header.
//
// Every operation is virtual, so tests can put a fake in the agent.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/clock.h"
#include "infra/device-agent/audio/queue.h"
#include "infra/device-agent/shared/error.h"

namespace zor::infra::device_agent::shared {
struct AgentState;
}

namespace zor::infra::device_agent::audio {

using shared::AgentError;

// A byte string of samples in the agent's audio format.
using AudioChunk = std::vector<std::uint8_t>;

// One application playing sound now: its process id in decimal, its name,
// and the title of its audio session (possibly empty).
struct PlayingApp {
  std::string id;
  std::string app;
  std::string title;

  friend bool operator==(const PlayingApp&, const PlayingApp&) = default;
};

// What the agent can hear and where it can speak.
struct AudioSources {
  // In the order Windows enumerates the audio sessions.
  std::vector<PlayingApp> playing;
  // The microphone's name, when the computer has one.
  std::optional<std::string> room;
  // Why the agent can't speak into a microphone here.
  std::optional<std::string> why;
  // A virtual cable is installed.
  bool speak = false;
  // The default playback endpoint is a real device.
  bool speakers = false;

  friend bool operator==(const AudioSources&, const AudioSources&) = default;
};

// The listening queue's places.
inline constexpr std::size_t kListenQueueChunks = 64;
// The voice queue's places.
inline constexpr std::size_t kVoiceQueueMessages = 8;

// What `next_chunk` gives.
struct CaptureNext {
  enum class Kind : std::uint8_t {
    chunk,      // `bytes` holds it
    timed_out,  // nothing within the timeout
    ended,      // the capture thread has ended and every chunk was taken
  };
  Kind kind = Kind::ended;
  AudioChunk bytes;
};

// The captured sound of one `listen`: the receiving end of the listening
// queue and the capture thread's stop flag. Letting go of it sets the stop
// flag, then closes the queue.
class CaptureStream {
 public:
  CaptureStream(QueueReceiver<AudioChunk> chunks, std::shared_ptr<std::atomic<bool>> stop);
  // A stream without a queue (for fakes that override `next_chunk`): it
  // reads as ended.
  CaptureStream() = default;
  virtual ~CaptureStream();
  CaptureStream(const CaptureStream&) = delete;
  CaptureStream& operator=(const CaptureStream&) = delete;

  // Waits up to `timeout` (on the queue's clock) for the next chunk.
  virtual CaptureNext next_chunk(std::chrono::nanoseconds timeout);

 private:
  QueueReceiver<AudioChunk> chunks_;
  std::shared_ptr<std::atomic<bool>> stop_;
};

// What the voice thread is told: samples to play, or to drop everything it
// holds and start again.
struct VoicePcm {
  AudioChunk bytes;
};
struct VoiceRestart {};
using VoiceMessage = std::variant<VoicePcm, VoiceRestart>;

// Shared between the voice thread and its sink: samples taken off the
// queue, frames the device still has to play, the restart count, and
// whether to play even below the pre-buffer.
struct VoiceProgress {
  std::atomic<std::uint64_t> samples_received{0};
  std::atomic<std::uint64_t> unplayed_frames{0};
  std::atomic<std::uint64_t> cut_generation{0};
  std::atomic<bool> play_now{false};
};

// The voice thread's start report: the device's frames per second and its
// latency.
struct VoiceStarted {
  std::uint64_t rate = 0;
  std::chrono::nanoseconds latency{0};
};

// The texts `write` and `cut` fail with once the voice thread has ended.
inline constexpr std::string_view kCableWentAway = "Vorn's mic stopped: the virtual cable went away";
inline constexpr std::string_view kSpeakersWentAway = "the speakers stopped: the output went away";

// Where the agent's voice goes: the sending end of the voice queue. Owned
// by one playback pump; letting go of it closes the queue, and the voice
// thread plays what it holds and ends.
class VoiceSink {
 public:
  VoiceSink(QueueSender<VoiceMessage> queue, std::chrono::nanoseconds latency, std::string went_away,
            std::shared_ptr<VoiceProgress> progress, std::uint64_t rate);
  // A sink without a queue (for fakes that override every operation).
  VoiceSink() = default;
  virtual ~VoiceSink() = default;
  VoiceSink(const VoiceSink&) = delete;
  VoiceSink& operator=(const VoiceSink&) = delete;

  // Sends the bytes as whole samples (an odd last byte waits for the next
  // write), waiting while the queue is full. Fails with OSError `went_away`
  // once the voice thread has ended.
  virtual std::expected<void, AgentError> write(std::span<const std::uint8_t> bytes);
  // Samples at 16 000 a second still to be heard: what the device holds
  // plus what is still queued.
  virtual std::uint64_t unplayed() const;
  virtual std::chrono::nanoseconds latency() const;
  // Starts playing what the voice thread holds, even below its pre-buffer.
  virtual void play_now();
  // Drops the held byte and everything still queued, and tells the voice
  // thread to start again.
  virtual std::expected<void, AgentError> cut();

  std::uint64_t samples_sent() const { return samples_sent_; }
  const std::string& went_away() const { return went_away_; }

 private:
  QueueSender<VoiceMessage> queue_;
  std::chrono::nanoseconds latency_{0};
  std::string went_away_;
  std::shared_ptr<VoiceProgress> progress_ = std::make_shared<VoiceProgress>();
  std::uint64_t samples_sent_ = 0;
  std::uint64_t rate_ = 16'000;
  std::optional<std::uint8_t> held_byte_;
};

class AudioPlatform {
 public:
  virtual ~AudioPlatform() = default;

  // The applications playing sound, the microphone, and whether the agent
  // can speak into a cable or on the speakers.
  virtual std::expected<AudioSources, AgentError> list_sources() = 0;
  // Starts listening: nothing is everything the computer plays, "room" the
  // microphone, a number the application with that process id. Blocks up
  // to 10 s for the capture thread to start.
  virtual std::expected<std::unique_ptr<CaptureStream>, AgentError> listen(const std::optional<std::string>& from) = 0;
  // Makes the virtual cable Windows' default recording device for every
  // role, remembering each role's default before.
  virtual std::expected<void, AgentError> take_mic() = 0;
  // Puts the real microphones back where the cable is the default.
  virtual std::expected<void, AgentError> give_mic_back() = 0;
  // Opens a voice into the virtual cable's playback end.
  virtual std::expected<std::unique_ptr<VoiceSink>, AgentError> speak_mic() = 0;
  // Opens a voice on the default playback endpoint.
  virtual std::expected<std::unique_ptr<VoiceSink>, AgentError> speak_speakers() = 0;
};

// The agent's audio object, copied under the audio read lock; the soundless
// one (internal/soundless_audio.h) while none was set.
std::shared_ptr<AudioPlatform> agent_audio(const shared::AgentState& agent);
// Replaces it under the write lock.
void set_agent_audio(shared::AgentState& agent, std::shared_ptr<AudioPlatform> audio);

}  // namespace zor::infra::device_agent::audio
