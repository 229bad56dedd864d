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
// "display_name", "system_sounds"}], "policy_config": bool (default true)}.

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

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
};

struct SimAudioSession {
  std::uint32_t pid = 0;
  std::int32_t state = audio_session_state::active;
  std::optional<std::u16string> display_name;
  bool system_sounds = false;
};

// Guarded by its own mutex (never held across the fault plan).
struct AudioState {
  std::mutex mutex;
  std::vector<SimAudioEndpoint> endpoints;
  // [flow][role]: the default endpoint's id.
  std::array<std::array<std::optional<std::u16string>, 3>, 2> defaults;
  std::vector<SimAudioSession> sessions;
  bool policy_config = true;
  std::map<std::uint64_t, std::variant<std::u16string, WaveFormat>> blocks;
  std::uint64_t next_block = 0x5000;
  std::atomic<std::int64_t> live_objects{0};
  // The real frames each render endpoint played, by id, in its mix format.
  std::map<std::u16string, std::vector<std::uint8_t>> recordings;
};

class SimAudio final : public Audio {
 public:
  explicit SimAudio(World& world);

  HrResult<AudioDeviceEnumeratorRef> create_device_enumerator() override;
  HrResult<AudioPolicyConfigRef> create_policy_config() override;
  std::optional<std::u16string> co_wide_string(CoTaskMem block) override;
  std::optional<WaveFormat> wave_format(CoTaskMem block) override;
  void co_task_mem_free(CoTaskMem block) override;
  OsResult<EventHandle> create_event() override;
  void close_event(EventHandle event) override;
  // Sleeps on the desktop's clock: 10 ms (one period, signalled) or less.
  std::uint32_t wait_for_event(EventHandle event, std::uint32_t milliseconds) override;

  // What tests read back and change.
  std::optional<std::u16string> default_endpoint(AudioFlow flow, AudioRole role) const;
  void set_default_endpoint(AudioFlow flow, AudioRole role, std::optional<std::u16string> id);
  // Audio objects not yet released, task-memory blocks not yet freed, and
  // events not yet closed.
  std::int64_t live_objects() const;
  std::size_t live_blocks() const;
  std::size_t live_events() const;
  // The real frames the render endpoint played so far.
  std::vector<std::uint8_t> recording(std::u16string_view id) const;
  // Its length alone, in bytes (no copy).
  std::size_t recording_size(std::u16string_view id) const;
  // Unplugs (or plugs back) an endpoint.
  void set_endpoint_state(std::u16string_view id, std::uint32_t state);
  // Hands out a block holding `text` (or a mix format), as a call would.
  CoTaskMem allocate_block(std::variant<std::u16string, WaveFormat> value);

 private:
  World& world_;
  std::shared_ptr<AudioState> state_;
  mutable std::mutex events_mutex_;
  std::map<std::uint64_t, bool> events_;
  std::uint64_t next_event_ = 0x7000;
};

std::expected<void, std::string> read_audio_fixture(World& world, const Json& section);

}  // namespace zor::platform::sim
