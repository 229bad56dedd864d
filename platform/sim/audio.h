#pragma once

// Core Audio on the simulated desktop: endpoints, each flow's default per
// role, the audio sessions of the default playback endpoint, whether
// IPolicyConfig exists, and the COM task-memory blocks handed out. Objects
// and blocks are counted while alive, so tests can see that code under test
// releases and frees everything. Every call passes the fault plan under its
// name ("audio_enum_endpoints", …; "null" answers success without an
// object, or zero).
//
// Fixture section "audio": {"endpoints": [{"id", "name" (absent or null: no
// friendly name), "flow": "render" | "capture", "state": "active" |
// "disabled" | "not_present" | "unplugged", "mix": {"tag", "bits", "rate",
// "channels", "cb_size", "sub_format"}}], "defaults": {"render" | "capture":
// an id for every role, or {"console", "multimedia", "communications"}},
// "sessions": [{"pid", "state": "active" | "inactive" | "expired",
// "display_name", "system_sounds", "tone": {"hz", "amplitude"}}],
// "policy_config": bool (default true), "loopback": {"completion":
// "at_once" | "never" | milliseconds, "result": the activation's own
// HRESULT}}. A capture endpoint also takes "signal": {"hz", "amplitude"}
// (a tone), "silence" or "silent_flagged" (packets flagged silent over
// junk bytes), and "direct": whether it accepts the agent's 16 kHz mono
// 16-bit format with the system's converter (default true). A render
// endpoint takes "record": whether it keeps the bytes it plays (default
// true; false for long runs that only need their length and timing).
//
// Streams keep time on the desktop's clock, computed inside the calls:
// a render stream's frames are taken a period (10 ms) at a time at the
// endpoint's passes, every 10 ms on its event's beat, and played then (so
// its padding falls at the instants its event is signalled); a capture
// stream has one packet of 10 ms more for every 10 ms since Start (at most
// its buffer's worth). Process loopback (ActivateAudioInterfaceAsync on
// "VAD\Process_Loopback") mixes the tones of the active sessions of the
// named process tree, or of every other process, and — as every render
// stream here is this program's — what the render endpoints played since
// Start when this process is among them.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "platform/audio.h"

namespace zor::platform::sim {

struct World;

struct SimAudioEndpoint {
  std::u16string id;
  std::optional<std::u16string> name;
  AudioFlow flow = AudioFlow::render;
  std::uint32_t state = device_state::active;
  WaveFormat mix{wave_format_tag::ieee_float, 2, 48'000, 32, 22, 3};
  // What a capture endpoint hears.
  enum class Signal : std::uint8_t { tone, silence, silent_flagged };
  Signal signal = Signal::silence;
  double hz = 440;
  double amplitude = 0.5;
  bool direct = true;
  // A render endpoint keeps the bytes it plays (fixture "record", default
  // true); without them it still counts them and notes when they played.
  bool record = true;
};

struct SimAudioSession {
  std::uint32_t pid = 0;
  std::int32_t state = audio_session_state::active;
  std::optional<std::u16string> display_name;
  bool system_sounds = false;
  // The tone it plays (none: silence).
  std::optional<double> hz;
  double amplitude = 0.5;
};

// How a process-loopback activation completes: at once, never, or after a
// delay on the desktop's clock; and its own result.
struct SimLoopback {
  enum class Completion : std::uint8_t { at_once, never, delayed };
  Completion completion = Completion::at_once;
  std::chrono::milliseconds delay{0};
  std::int32_t result = 0;
};

// Guarded by its own mutex (never held across the fault plan).
struct AudioState {
  std::mutex mutex;
  std::vector<SimAudioEndpoint> endpoints;
  // [flow][role]: the default endpoint's id.
  std::array<std::array<std::optional<std::u16string>, 3>, 2> defaults;
  std::vector<SimAudioSession> sessions;
  bool policy_config = true;
  SimLoopback loopback;
  std::map<std::uint64_t, std::variant<std::u16string, WaveFormat>> blocks;
  std::uint64_t next_block = 0x5000;
  std::atomic<std::int64_t> live_objects{0};
  // What each render endpoint played, by id: its real frames in its mix
  // format (unless the endpoint does not keep them), how many bytes of
  // them, and when they were played, as the runs of frames the endpoint
  // played one after the other, by where each starts in the recording.
  // The endpoint passes every 10 ms from its beat; pass k takes the frame
  // slots from k × rate / 100 on (rounded down) and plays them then.
  struct PlayedRun {
    std::size_t offset = 0;  // bytes into the recording
    Clock::Steady beat{};    // the endpoint's beat when it was played
    std::uint64_t slot = 0;  // its first frame's slot on that beat
    std::uint32_t rate = 0;  // frames a second
    std::uint32_t frame_bytes = 0;
  };
  struct Recording {
    std::vector<std::uint8_t> bytes;
    std::size_t length = 0;
    std::vector<PlayedRun> runs;
  };
  std::map<std::u16string, Recording> recordings;
  // Each event, by id, with the instant it was made: it is signalled
  // every 10 ms of the desktop's clock from then on (the beat of the
  // stream it is set on).
  std::mutex events_mutex;
  std::map<std::uint64_t, Clock::Steady> events;
  std::uint64_t next_event = 0x7000;
};

class SimAudio final : public Audio {
 public:
  explicit SimAudio(World& world);
  // Stops and joins the delayed completions still waiting.
  ~SimAudio() override;

  HrResult<AudioDeviceEnumeratorRef> create_device_enumerator() override;
  HrResult<AudioPolicyConfigRef> create_policy_config() override;
  std::optional<std::u16string> co_wide_string(CoTaskMem block) override;
  std::optional<WaveFormat> wave_format(CoTaskMem block) override;
  CoTaskMem wave_format_block(const WaveFormat& format) override { return allocate_block(format); }
  void co_task_mem_free(CoTaskMem block) override;
  OsResult<EventHandle> create_event() override;
  void close_event(EventHandle event) override;
  // Sleeps on the desktop's clock until the event's next signal (every
  // 10 ms from the instant it was made, the endpoints' period, however long
  // the caller took since the last one), or for `milliseconds` when that
  // comes first (timed out).
  std::uint32_t wait_for_event(EventHandle event, std::uint32_t milliseconds) override;
  HrResult<AudioActivateOperationRef> activate_audio_interface_async(std::u16string_view path,
                                                                     const AudioActivationVariant& params,
                                                                     AudioActivationHandlerRef handler) override;

  // What tests read back and change.
  std::optional<std::u16string> default_endpoint(AudioFlow flow, AudioRole role) const;
  void set_default_endpoint(AudioFlow flow, AudioRole role, std::optional<std::u16string> id);
  // Audio objects not yet released, task-memory blocks not yet freed, and
  // events not yet closed.
  std::int64_t live_objects() const;
  std::size_t live_blocks() const;
  std::size_t live_events() const;
  // The real frames the render endpoint played so far (empty when it does
  // not keep them).
  std::vector<std::uint8_t> recording(std::u16string_view id) const;
  // Its length alone, in bytes (no copy; counted when not kept).
  std::size_t recording_size(std::u16string_view id) const;
  // The desktop-clock instant at which the endpoint played the recorded
  // frame holding byte `offset` of its recording (the pass that took it);
  // none before it is played.
  std::optional<Clock::Steady> played_at(std::u16string_view id, std::size_t offset) const;
  // Unplugs (or plugs back) an endpoint.
  void set_endpoint_state(std::u16string_view id, std::uint32_t state);
  // Hands out a block holding `text` (or a mix format), as a call would.
  CoTaskMem allocate_block(std::variant<std::u16string, WaveFormat> value);

 private:
  World& world_;
  std::shared_ptr<AudioState> state_;
  std::mutex completions_mutex_;
  std::vector<std::jthread> completions_;
};

std::expected<void, std::string> read_audio_fixture(World& world, const Json& section);

}  // namespace zor::platform::sim
