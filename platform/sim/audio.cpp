#include "platform/sim/audio.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <set>
#include <utility>

#include "common/int128.h"
#include "platform/sim/faults.h"
#include "platform/sim/fixture_reading.h"
#include "platform/sim/world.h"
#include "platform/text.h"

namespace zor::platform::sim {
namespace {

using Kind = FaultOutcome::Kind;

std::unexpected<HResult> audio_fail_hr(std::uint32_t code) { return std::unexpected(HResult{static_cast<std::int32_t>(code)}); }
std::unexpected<HResult> gone() { return std::unexpected(HResult{hresult::fail}); }

std::size_t flow_index(AudioFlow flow) { return flow == AudioFlow::capture ? 1 : 0; }
std::size_t role_index(AudioRole role) {
  const auto value = static_cast<std::int32_t>(role);
  return value >= 0 && value < 3 ? static_cast<std::size_t>(value) : 0;
}

// The shared part of every simulated audio object: its count, the link to
// the desktop and the audio state.
template <class Interface>
class Counted : public Interface {
 public:
  Counted(std::shared_ptr<WorldLink> link, std::shared_ptr<AudioState> state)
      : link_(std::move(link)), state_(std::move(state)) {
    state_->live_objects.fetch_add(1);
  }
  void add_ref() noexcept override { count_.fetch_add(1); }
  void release() noexcept override {
    if (count_.fetch_sub(1) == 1) {
      state_->live_objects.fetch_sub(1);
      delete this;
    }
  }

 protected:
  // Runs `body(world)` as one call: the desktop must be there and the fault
  // plan lets it through; a "null" rule answers `null_value`.
  template <class T, class Body>
  HrResult<T> call(Call which, T null_value, Body body) {
    LinkedCall linked(*link_);
    World* world = linked.world();
    if (world == nullptr) return gone();
    const auto gate = world->faults.enter(which, std::nullopt);
    if (gate.kind == Kind::fail) return audio_fail_hr(gate.code);
    if (gate.kind == Kind::null_result) return null_value;
    return body();
  }
  template <class Body>
  HResult call_hr(Call which, HResult null_value, Body body) {
    LinkedCall linked(*link_);
    World* world = linked.world();
    if (world == nullptr) return HResult{hresult::fail};
    const auto gate = world->faults.enter(which, std::nullopt);
    if (gate.kind == Kind::fail) return HResult{static_cast<std::int32_t>(gate.code)};
    if (gate.kind == Kind::null_result) return null_value;
    return body();
  }
  template <class Object, class... Args>
  Ref<typename Object::Interface> make(Args&&... args) {
    return Ref<typename Object::Interface>::adopt(new Object(link_, state_, std::forward<Args>(args)...));
  }
  CoTaskMem allocate(std::variant<std::u16string, WaveFormat> value) {
    std::lock_guard lock(state_->mutex);
    const std::uint64_t id = state_->next_block++;
    state_->blocks.emplace(id, std::move(value));
    return CoTaskMem{id};
  }

  std::shared_ptr<WorldLink> link_;
  std::shared_ptr<AudioState> state_;

 private:
  std::atomic<std::int64_t> count_{1};
};

const SimAudioEndpoint* find_endpoint(const AudioState& state, std::u16string_view id) {
  for (const auto& endpoint : state.endpoints) {
    if (endpoint.id == id) return &endpoint;
  }
  return nullptr;
}

class SimPolicyConfig final : public Counted<AudioPolicyConfig> {
 public:
  using Interface = AudioPolicyConfig;
  using Counted::Counted;
  HResult set_default_endpoint(std::u16string_view id, AudioRole role) override {
    return call_hr(Call::audio_set_default_endpoint, HResult{hresult::ok}, [&] {
      std::lock_guard lock(state_->mutex);
      const SimAudioEndpoint* endpoint = find_endpoint(*state_, id);
      if (endpoint == nullptr || endpoint->state != device_state::active) return HResult{hresult::invalid_arg};
      state_->defaults[flow_index(endpoint->flow)][role_index(role)] = endpoint->id;
      return HResult{hresult::ok};
    });
  }
};

class SimSessionControl2 final : public Counted<AudioSessionControl2> {
 public:
  using Interface = AudioSessionControl2;
  SimSessionControl2(std::shared_ptr<WorldLink> link, std::shared_ptr<AudioState> state, SimAudioSession session)
      : Counted(std::move(link), std::move(state)), session_(std::move(session)) {}
  HResult is_system_sounds_session() override {
    return call_hr(Call::audio_is_system_sounds, HResult{hresult::s_false}, [&] {
      return HResult{session_.system_sounds ? hresult::ok : hresult::s_false};
    });
  }
  HrResult<std::uint32_t> get_process_id() override {
    return call<std::uint32_t>(Call::audio_session_pid, 0, [&]() -> HrResult<std::uint32_t> { return session_.pid; });
  }
  HrResult<CoTaskMem> get_display_name() override {
    return call<CoTaskMem>(Call::audio_session_display_name, CoTaskMem{}, [&]() -> HrResult<CoTaskMem> {
      return allocate(session_.display_name.value_or(std::u16string()));
    });
  }

 private:
  SimAudioSession session_;
};

class SimSessionControl final : public Counted<AudioSessionControl> {
 public:
  using Interface = AudioSessionControl;
  SimSessionControl(std::shared_ptr<WorldLink> link, std::shared_ptr<AudioState> state, SimAudioSession session)
      : Counted(std::move(link), std::move(state)), session_(std::move(session)) {}
  HrResult<std::int32_t> get_state() override {
    return call<std::int32_t>(Call::audio_session_state, audio_session_state::inactive,
                              [&]() -> HrResult<std::int32_t> { return session_.state; });
  }
  HrResult<AudioSessionControl2Ref> query_control2() override {
    return call<AudioSessionControl2Ref>(Call::audio_session_control2, {}, [&]() -> HrResult<AudioSessionControl2Ref> {
      return make<SimSessionControl2>(session_);
    });
  }

 private:
  SimAudioSession session_;
};

class SimSessionEnumerator final : public Counted<AudioSessionEnumerator> {
 public:
  using Interface = AudioSessionEnumerator;
  SimSessionEnumerator(std::shared_ptr<WorldLink> link, std::shared_ptr<AudioState> state,
                       std::vector<SimAudioSession> sessions)
      : Counted(std::move(link), std::move(state)), sessions_(std::move(sessions)) {}
  HrResult<std::int32_t> get_count() override {
    return call<std::int32_t>(Call::audio_session_count, 0, [&]() -> HrResult<std::int32_t> {
      return static_cast<std::int32_t>(sessions_.size());
    });
  }
  HrResult<AudioSessionControlRef> get_session(std::int32_t index) override {
    return call<AudioSessionControlRef>(Call::audio_get_session, {}, [&]() -> HrResult<AudioSessionControlRef> {
      if (index < 0 || static_cast<std::size_t>(index) >= sessions_.size()) return audio_fail_hr(hresult::invalid_arg);
      return make<SimSessionControl>(sessions_[static_cast<std::size_t>(index)]);
    });
  }

 private:
  std::vector<SimAudioSession> sessions_;  // as they were when enumerated
};

class SimSessionManager final : public Counted<AudioSessionManager> {
 public:
  using Interface = AudioSessionManager;
  using Counted::Counted;
  HrResult<AudioSessionEnumeratorRef> get_session_enumerator() override {
    return call<AudioSessionEnumeratorRef>(Call::audio_session_enumerator, {},
                                           [&]() -> HrResult<AudioSessionEnumeratorRef> {
                                             std::vector<SimAudioSession> sessions;
                                             {
                                               std::lock_guard lock(state_->mutex);
                                               sessions = state_->sessions;
                                             }
                                             return make<SimSessionEnumerator>(std::move(sessions));
                                           });
  }
};

// A render stream as the endpoint's engine drives it: at each of the
// endpoint's passes, every 10 ms of the desktop's clock on its beat (the
// instants its event is signalled), the engine takes the next period of
// frames from the buffer, and those frames are played then; the real ones
// are recorded under the endpoint's id. So the padding falls a period at a
// time, at the pass. Nothing runs between calls: the passes the clock has
// gone by are made by the next call that looks at the buffer.
struct SimRenderStream {
  static constexpr std::chrono::nanoseconds kPass = std::chrono::milliseconds(10);

  std::mutex mutex;
  bool initialized = false;
  bool started = false;
  std::uint32_t buffer_frames = 0;
  std::uint32_t frame_bytes = 0;
  std::uint32_t rate = 0;
  // The endpoint's beat: its passes are every 10 ms from this instant (the
  // stream's event's, once one is set; else the first Start's).
  std::optional<Clock::Steady> beat;
  std::uint64_t next_pass = 0;  // the first pass not yet made, counted from `beat`
  // The frames written and not yet played: a ring of `buffer_frames`
  // frames, the oldest at `head`, `held` of them; and their kinds, as runs
  // from the oldest on (how many frames, whether real).
  std::vector<std::uint8_t> ring;
  std::size_t head = 0;
  std::size_t held = 0;
  std::deque<std::pair<std::size_t, bool>> kinds;
  std::vector<std::uint8_t> buffer;
  std::uint32_t buffer_asked = 0;
  // Whether the played bytes are kept (the endpoint's "record"), or only
  // counted.
  bool keep = true;

  // The first frame slot of pass `k`: pass k takes the slots from here up
  // to the next pass's, a period of 10 ms at the mix rate.
  std::uint64_t first_slot(std::uint64_t k) const { return k * rate / 100; }

  void start(Clock::Steady now) {
    if (started) return;
    started = true;
    if (!beat) beat = now;
    // The first pass after now takes the first frames.
    next_pass = now >= *beat ? static_cast<std::uint64_t>((now - *beat) / kPass) + 1 : 0;
  }
  void clear() {
    head = held = 0;
    kinds.clear();
  }

  // Makes the passes the clock has gone by, appending the real frames they
  // take to `recording` and noting in its `runs` when each was played.
  void play(Clock::Steady now, AudioState::Recording& recording) {
    if (!started || rate == 0 || !beat || now < *beat) return;
    const auto last = static_cast<std::uint64_t>((now - *beat) / kPass);  // the latest pass at or before now
    if (last < next_pass) return;
    for (std::uint64_t k = next_pass; k <= last && held > 0; ++k) {
      const std::uint64_t slot = first_slot(k);
      take(static_cast<std::size_t>(std::min<std::uint64_t>(first_slot(k + 1) - slot, held)), slot, recording);
    }
    next_pass = last + 1;
  }

  // Appends `frames` frames, copied from `from` when they are real.
  void append(std::size_t frames, bool real, const std::uint8_t* from) {
    if (frames == 0) return;
    if (real) {
      std::size_t tail = (head + held) % buffer_frames;
      for (std::size_t left = frames; left > 0;) {
        const std::size_t n = std::min(left, buffer_frames - tail);
        std::memcpy(ring.data() + tail * frame_bytes, from, n * frame_bytes);
        from += n * frame_bytes;
        left -= n;
        tail = 0;
      }
    }
    if (!kinds.empty() && kinds.back().second == real) {
      kinds.back().first += frames;
    } else {
      kinds.emplace_back(frames, real);
    }
    held += frames;
  }

 private:
  // Plays `count` frames from the front, the first in frame slot `slot`.
  void take(std::size_t count, std::uint64_t slot, AudioState::Recording& recording) {
    while (count > 0) {
      auto& [frames, real] = kinds.front();
      const std::size_t m = std::min(count, frames);
      if (real) {
        auto& runs = recording.runs;
        const bool continues = !runs.empty() && runs.back().beat == *beat && runs.back().rate == rate &&
                               runs.back().frame_bytes == frame_bytes &&
                               runs.back().slot + (recording.length - runs.back().offset) / frame_bytes == slot;
        if (!continues) runs.push_back({recording.length, *beat, slot, rate, frame_bytes});
        if (keep) {
          std::size_t at = head;
          for (std::size_t left = m; left > 0;) {
            const std::size_t n = std::min(left, buffer_frames - at);
            const std::uint8_t* from = ring.data() + at * frame_bytes;
            recording.bytes.insert(recording.bytes.end(), from, from + n * frame_bytes);
            left -= n;
            at = 0;
          }
        }
        recording.length += m * frame_bytes;
      }
      head = (head + m) % buffer_frames;
      held -= m;
      count -= m;
      slot += m;
      frames -= m;
      if (frames == 0) kinds.pop_front();
    }
  }
};

class SimRenderClient final : public Counted<AudioRenderClient> {
 public:
  using Interface = AudioRenderClient;
  SimRenderClient(std::shared_ptr<WorldLink> link, std::shared_ptr<AudioState> state, std::u16string id,
                  std::shared_ptr<SimRenderStream> stream)
      : Counted(std::move(link), std::move(state)), id_(std::move(id)), stream_(std::move(stream)) {}
  HrResult<std::span<std::uint8_t>> get_buffer(std::uint32_t frames) override {
    return call<std::span<std::uint8_t>>(Call::audio_get_buffer, {}, [&]() -> HrResult<std::span<std::uint8_t>> {
      if (!active()) return audio_fail_hr(static_cast<std::uint32_t>(audio_hresult::device_invalidated));
      std::lock_guard lock(stream_->mutex);
      play_locked();
      if (frames > stream_->buffer_frames - std::min<std::size_t>(stream_->held, stream_->buffer_frames)) {
        return audio_fail_hr(0x88890006u);  // AUDCLNT_E_BUFFER_TOO_LARGE
      }
      stream_->buffer.assign(static_cast<std::size_t>(frames) * stream_->frame_bytes, 0xA5);
      stream_->buffer_asked = frames;
      return std::span<std::uint8_t>(stream_->buffer);
    });
  }
  HResult release_buffer(std::uint32_t frames, std::uint32_t flags) override {
    return call_hr(Call::audio_release_buffer, HResult{0}, [&]() -> HResult {
      if (!active()) return HResult{audio_hresult::device_invalidated};
      std::lock_guard lock(stream_->mutex);
      if (frames > stream_->buffer_asked) return HResult{static_cast<std::int32_t>(0x88890005u)};
      // The passes already due take what was there before these frames.
      play_locked();
      if (frames > stream_->buffer_frames - std::min<std::size_t>(stream_->held, stream_->buffer_frames)) {
        return HResult{static_cast<std::int32_t>(0x88890005u)};  // AUDCLNT_E_INVALID_SIZE
      }
      const bool silent = (flags & audio_stream::buffer_silent) != 0;
      stream_->append(frames, !silent, stream_->buffer.data());
      stream_->buffer_asked = 0;
      return HResult{0};
    });
  }

 private:
  bool active() {
    std::lock_guard lock(state_->mutex);
    const SimAudioEndpoint* endpoint = find_endpoint(*state_, id_);
    return endpoint != nullptr && endpoint->state == device_state::active;
  }
  // With the stream's lock held: the passes the clock has gone by.
  void play_locked() {
    Clock::Steady now{};
    {
      LinkedCall linked(*link_);
      World* world = linked.world();
      if (world == nullptr) return;
      now = world->clock.now();
    }
    std::lock_guard lock(state_->mutex);
    stream_->play(now, state_->recordings[id_]);
  }
  std::u16string id_;
  std::shared_ptr<SimRenderStream> stream_;
};

class SimAudioClient final : public Counted<AudioClient> {
 public:
  using Interface = AudioClient;
  SimAudioClient(std::shared_ptr<WorldLink> link, std::shared_ptr<AudioState> state, WaveFormat mix,
                 std::u16string id = {})
      : Counted(std::move(link), std::move(state)), mix_(mix), id_(std::move(id)) {}
  HrResult<CoTaskMem> get_mix_format() override {
    return call<CoTaskMem>(Call::audio_get_mix_format, CoTaskMem{},
                           [&]() -> HrResult<CoTaskMem> { return allocate(mix_); });
  }
  HResult initialize(std::uint32_t, std::uint32_t, std::int64_t duration, std::int64_t, CoTaskMem format) override {
    return call_hr(Call::audio_initialize, HResult{0}, [&]() -> HResult {
      if (!active()) return HResult{audio_hresult::device_invalidated};
      std::optional<WaveFormat> wave;
      {
        std::lock_guard lock(state_->mutex);
        const auto found = state_->blocks.find(format.value);
        if (found != state_->blocks.end()) {
          if (const auto* f = std::get_if<WaveFormat>(&found->second)) wave = *f;
        }
      }
      if (!wave || wave->channels == 0 || wave->samples_per_sec == 0) return HResult{hresult::invalid_arg};
      // The shared mode plays only the mix format.
      if (wave->samples_per_sec != mix_.samples_per_sec || wave->channels != mix_.channels ||
          wave->bits_per_sample != mix_.bits_per_sample) {
        return HResult{static_cast<std::int32_t>(0x88890008u)};  // AUDCLNT_E_UNSUPPORTED_FORMAT
      }
      bool keep = true;
      {
        std::lock_guard lock(state_->mutex);
        if (const SimAudioEndpoint* endpoint = find_endpoint(*state_, id_)) keep = endpoint->record;
      }
      std::lock_guard lock(stream_->mutex);
      if (stream_->initialized) return HResult{static_cast<std::int32_t>(0x88890002u)};  // ALREADY_INITIALIZED
      stream_->initialized = true;
      stream_->keep = keep;
      stream_->rate = wave->samples_per_sec;
      stream_->frame_bytes = static_cast<std::uint32_t>(wave->channels) * (wave->bits_per_sample / 8u);
      const std::int64_t hundred_ns = duration < 100'000 ? 100'000 : duration;
      stream_->buffer_frames =
          static_cast<std::uint32_t>(static_cast<std::int64_t>(stream_->rate) * hundred_ns / 10'000'000);
      stream_->ring.assign(static_cast<std::size_t>(stream_->buffer_frames) * stream_->frame_bytes, 0);
      return HResult{0};
    });
  }
  HrResult<std::uint32_t> get_buffer_size() override {
    return call<std::uint32_t>(Call::audio_get_buffer_size, 0u, [&]() -> HrResult<std::uint32_t> {
      std::lock_guard lock(stream_->mutex);
      if (!stream_->initialized) return audio_fail_hr(0x88890001u);  // NOT_INITIALIZED
      return stream_->buffer_frames;
    });
  }
  // The endpoint signals the event at its passes: the stream keeps the
  // event's beat.
  HResult set_event_handle(EventHandle event) override {
    return call_hr(Call::audio_set_event_handle, HResult{0}, [&]() -> HResult {
      if (!event) return HResult{hresult::invalid_arg};
      std::optional<Clock::Steady> made;
      {
        std::lock_guard lock(state_->events_mutex);
        if (const auto found = state_->events.find(event.value); found != state_->events.end()) made = found->second;
      }
      if (made) {
        std::lock_guard lock(stream_->mutex);
        stream_->beat = made;
      }
      return HResult{0};
    });
  }
  HResult start() override {
    return stream_call(Call::audio_start, [&](World& world) { stream_->start(world.clock.now()); });
  }
  HResult stop() override {
    return stream_call(Call::audio_stop, [&](World& world) {
      play_locked(world);
      stream_->started = false;
    });
  }
  HResult reset() override {
    return stream_call(Call::audio_reset, [&](World&) { stream_->clear(); });
  }
  HrResult<std::uint32_t> get_current_padding() override {
    std::uint32_t padding = 0;
    const HResult hr = stream_call(Call::audio_padding, [&](World& world) {
      play_locked(world);
      padding = static_cast<std::uint32_t>(stream_->held);
    });
    if (hr.failed()) return std::unexpected(hr);
    return padding;
  }
  HrResult<std::int64_t> get_stream_latency() override {
    return call<std::int64_t>(Call::audio_stream_latency, 0, [&]() -> HrResult<std::int64_t> {
      return std::int64_t{100'000};  // 10 ms
    });
  }
  HrResult<AudioRenderClientRef> get_render_client() override {
    return call<AudioRenderClientRef>(Call::audio_get_service, {}, [&]() -> HrResult<AudioRenderClientRef> {
      {
        std::lock_guard lock(stream_->mutex);
        if (!stream_->initialized) return audio_fail_hr(0x88890001u);
      }
      return make<SimRenderClient>(id_, stream_);
    });
  }
  HrResult<AudioCaptureClientRef> get_capture_client() override {
    return call<AudioCaptureClientRef>(Call::audio_get_service, {},
                                       [&]() -> HrResult<AudioCaptureClientRef> { return audio_fail_hr(0x80004002u); });
  }

 private:
  bool active() {
    std::lock_guard lock(state_->mutex);
    const SimAudioEndpoint* endpoint = find_endpoint(*state_, id_);
    return endpoint != nullptr && endpoint->state == device_state::active;
  }
  // With the stream's lock held; the played frames go straight into the
  // endpoint's recording.
  void play_locked(World& world) {
    const Clock::Steady now = world.clock.now();
    std::lock_guard lock(state_->mutex);
    stream_->play(now, state_->recordings[id_]);
  }
  template <class Body>
  HResult stream_call(Call which, Body body) {
    LinkedCall linked(*link_);
    World* world = linked.world();
    if (world == nullptr) return HResult{hresult::fail};
    const auto gate = world->faults.enter(which, std::nullopt);
    if (gate.kind == Kind::fail) return HResult{static_cast<std::int32_t>(gate.code)};
    if (gate.kind == Kind::null_result) return HResult{0};
    if (!active()) return HResult{audio_hresult::device_invalidated};
    std::lock_guard lock(stream_->mutex);
    if (!stream_->initialized) return HResult{static_cast<std::int32_t>(0x88890001u)};
    body(*world);
    return HResult{0};
  }

  WaveFormat mix_;
  std::u16string id_;
  std::shared_ptr<SimRenderStream> stream_ = std::make_shared<SimRenderStream>();
};

// The agent's own sample format: 16 kHz, one channel, 16-bit PCM.
bool is_agent_format(const WaveFormat& f) {
  return f.format_tag == wave_format_tag::pcm && f.channels == 1 && f.samples_per_sec == 16'000 &&
         f.bits_per_sample == 16;
}

// Fills `out` with the mono samples from frame `first` on, at `rate`.
using SimSource = std::function<void(std::uint64_t first, std::uint32_t rate, std::span<float> out)>;

// A capture stream: one packet of 10 ms for every 10 ms of the desktop's
// clock since Start, at most the buffer's worth waiting (older ones are
// lost), in the format Initialize took.
struct SimCaptureStream {
  std::mutex mutex;
  bool initialized = false;
  bool started = false;
  WaveFormat format;
  std::uint32_t buffer_frames = 0;
  Clock::Steady started_at{};
  std::uint64_t taken = 0;  // frames handed out and released since Start
  bool flag_silent = false;
  SimSource source;
  std::vector<std::uint8_t> packet;
  std::uint32_t packet_frames = 0;  // of the packet handed out, 0: none out

  std::uint32_t period() const { return std::max<std::uint32_t>(format.samples_per_sec / 100, 1); }
  // Frames due and not taken, after dropping what overflowed the buffer.
  std::uint64_t waiting(Clock::Steady now) {
    if (!started) return 0;
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - started_at).count();
    const auto due =
        static_cast<std::uint64_t>(elapsed < 0 ? 0 : (static_cast<Int128>(elapsed) * format.samples_per_sec) / 1'000'000'000);
    if (due > taken + buffer_frames) {
      const std::uint64_t lost = due - taken - buffer_frames;
      taken += (lost + period() - 1) / period() * period();
    }
    return due > taken ? due - taken : 0;
  }
};

class SimCaptureClient final : public Counted<AudioCaptureClient> {
 public:
  using Interface = AudioCaptureClient;
  SimCaptureClient(std::shared_ptr<WorldLink> link, std::shared_ptr<AudioState> state,
                   std::shared_ptr<SimCaptureStream> stream, std::function<bool()> active)
      : Counted(std::move(link), std::move(state)), stream_(std::move(stream)), active_(std::move(active)) {}
  HrResult<std::uint32_t> get_next_packet_size() override {
    return call<std::uint32_t>(Call::audio_next_packet_size, 0u, [&]() -> HrResult<std::uint32_t> {
      if (!active_()) return audio_fail_hr(static_cast<std::uint32_t>(audio_hresult::device_invalidated));
      std::lock_guard lock(stream_->mutex);
      return stream_->waiting(now()) >= stream_->period() ? stream_->period() : 0u;
    });
  }
  HrResult<AudioCapturePacket> get_buffer() override {
    return call<AudioCapturePacket>(Call::audio_capture_get_buffer, AudioCapturePacket{},
                                    [&]() -> HrResult<AudioCapturePacket> {
      if (!active_()) return audio_fail_hr(static_cast<std::uint32_t>(audio_hresult::device_invalidated));
      std::lock_guard lock(stream_->mutex);
      if (stream_->packet_frames != 0) return audio_fail_hr(0x88890007u);  // AUDCLNT_E_OUT_OF_ORDER
      const std::uint32_t frames = stream_->period();
      if (stream_->waiting(now()) < frames) return AudioCapturePacket{std::nullopt, 0, 0};  // AUDCLNT_S_BUFFER_EMPTY
      const WaveFormat& f = stream_->format;
      const std::size_t channels = std::max<std::uint16_t>(f.channels, 1);
      const std::size_t width = f.bits_per_sample / 8u;
      stream_->packet.assign(frames * channels * width, 0xA5);
      if (!stream_->flag_silent) {
        std::vector<float> mono(frames, 0.0f);
        if (stream_->source) stream_->source(stream_->taken, f.samples_per_sec, mono);
        std::uint8_t* at = stream_->packet.data();
        const bool is_float = f.bits_per_sample == 32 && f.format_tag != wave_format_tag::pcm;
        for (const float x : mono) {
          std::uint8_t bytes[4] = {};
          if (is_float) {
            const auto bits = std::bit_cast<std::uint32_t>(x);
            for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(bits >> (8 * i));
          } else {
            // 16-bit, or the top bytes of a wider integer sample.
            const double scaled = std::clamp(std::round(static_cast<double>(x) * 32767.0), -32768.0, 32767.0);
            const auto v = static_cast<std::uint16_t>(static_cast<std::int16_t>(scaled));
            std::memset(bytes, 0, sizeof bytes);
            bytes[width - 2] = static_cast<std::uint8_t>(v);
            bytes[width - 1] = static_cast<std::uint8_t>(v >> 8);
          }
          for (std::size_t c = 0; c < channels; ++c) {
            std::memcpy(at, bytes, width);
            at += width;
          }
        }
      }
      stream_->packet_frames = frames;
      return AudioCapturePacket{std::span<const std::uint8_t>(stream_->packet), frames,
                                stream_->flag_silent ? audio_stream::buffer_silent : 0u};
    });
  }
  HResult release_buffer(std::uint32_t frames) override {
    return call_hr(Call::audio_capture_release_buffer, HResult{0}, [&]() -> HResult {
      std::lock_guard lock(stream_->mutex);
      if (stream_->packet_frames == 0 && frames != 0) return HResult{static_cast<std::int32_t>(0x88890007u)};
      if (frames != 0 && frames != stream_->packet_frames) return HResult{hresult::invalid_arg};
      stream_->taken += frames;
      stream_->packet_frames = 0;
      return HResult{0};
    });
  }

 private:
  Clock::Steady now() {
    LinkedCall linked(*link_);
    World* world = linked.world();
    return world == nullptr ? Clock::Steady{} : world->clock.now();
  }
  std::shared_ptr<SimCaptureStream> stream_;
  std::function<bool()> active_;
};

// The audio client of a capture endpoint (its id given) or of a process
// loopback (no id: always there, only the agent's format, loopback only).
class SimCaptureAudioClient final : public Counted<AudioClient> {
 public:
  using Interface = AudioClient;
  SimCaptureAudioClient(std::shared_ptr<WorldLink> link, std::shared_ptr<AudioState> state, WaveFormat mix,
                        std::optional<std::u16string> id, bool direct, bool flag_silent, SimSource source)
      : Counted(std::move(link), std::move(state)), mix_(mix), id_(std::move(id)), direct_(direct) {
    stream_->flag_silent = flag_silent;
    stream_->source = std::move(source);
  }
  HrResult<CoTaskMem> get_mix_format() override {
    return call<CoTaskMem>(Call::audio_get_mix_format, CoTaskMem{},
                           [&]() -> HrResult<CoTaskMem> { return allocate(mix_); });
  }
  HResult initialize(std::uint32_t, std::uint32_t flags, std::int64_t duration, std::int64_t, CoTaskMem format) override {
    return call_hr(Call::audio_initialize, HResult{0}, [&]() -> HResult {
      if (!active()) return HResult{audio_hresult::device_invalidated};
      std::optional<WaveFormat> wave;
      {
        std::lock_guard lock(state_->mutex);
        const auto found = state_->blocks.find(format.value);
        if (found != state_->blocks.end()) {
          if (const auto* f = std::get_if<WaveFormat>(&found->second)) wave = *f;
        }
      }
      if (!wave || wave->channels == 0 || wave->samples_per_sec == 0) return HResult{hresult::invalid_arg};
      constexpr HResult unsupported{static_cast<std::int32_t>(0x88890008u)};  // AUDCLNT_E_UNSUPPORTED_FORMAT
      const bool loopback = !id_;
      if (loopback) {
        if ((flags & audio_stream::flag_loopback) == 0 || !is_agent_format(*wave)) return unsupported;
      } else {
        const bool converted = direct_ && (flags & audio_stream::flag_autoconvert_pcm) != 0 && is_agent_format(*wave);
        const bool mix = wave->samples_per_sec == mix_.samples_per_sec && wave->channels == mix_.channels &&
                         wave->bits_per_sample == mix_.bits_per_sample && wave->format_tag == mix_.format_tag;
        if (!converted && !mix) return unsupported;
      }
      std::lock_guard lock(stream_->mutex);
      if (stream_->initialized) return HResult{static_cast<std::int32_t>(0x88890002u)};
      stream_->initialized = true;
      stream_->format = *wave;
      const std::int64_t hundred_ns = duration < 100'000 ? 100'000 : duration;
      stream_->buffer_frames =
          static_cast<std::uint32_t>(static_cast<std::int64_t>(wave->samples_per_sec) * hundred_ns / 10'000'000);
      return HResult{0};
    });
  }
  HrResult<std::uint32_t> get_buffer_size() override {
    return call<std::uint32_t>(Call::audio_get_buffer_size, 0u, [&]() -> HrResult<std::uint32_t> {
      std::lock_guard lock(stream_->mutex);
      if (!stream_->initialized) return audio_fail_hr(0x88890001u);
      return stream_->buffer_frames;
    });
  }
  HResult set_event_handle(EventHandle event) override {
    return call_hr(Call::audio_set_event_handle, HResult{0},
                   [&]() -> HResult { return event ? HResult{0} : HResult{hresult::invalid_arg}; });
  }
  HResult start() override {
    return stream_call(Call::audio_start, [&](World& world) {
      if (!stream_->started) {
        stream_->started = true;
        stream_->started_at = world.clock.now();
        stream_->taken = 0;
      }
    });
  }
  HResult stop() override { return stream_call(Call::audio_stop, [&](World&) { stream_->started = false; }); }
  HResult reset() override { return stream_call(Call::audio_reset, [&](World&) {}); }
  HrResult<std::uint32_t> get_current_padding() override {
    std::uint32_t waiting = 0;
    const HResult hr = stream_call(Call::audio_padding, [&](World& world) {
      waiting = static_cast<std::uint32_t>(stream_->waiting(world.clock.now()));
    });
    if (hr.failed()) return std::unexpected(hr);
    return waiting;
  }
  HrResult<std::int64_t> get_stream_latency() override {
    return call<std::int64_t>(Call::audio_stream_latency, 0, [&]() -> HrResult<std::int64_t> {
      return std::int64_t{100'000};
    });
  }
  HrResult<AudioRenderClientRef> get_render_client() override {
    return call<AudioRenderClientRef>(Call::audio_get_service, {},
                                      [&]() -> HrResult<AudioRenderClientRef> { return audio_fail_hr(0x80004002u); });
  }
  HrResult<AudioCaptureClientRef> get_capture_client() override {
    return call<AudioCaptureClientRef>(Call::audio_get_service, {}, [&]() -> HrResult<AudioCaptureClientRef> {
      {
        std::lock_guard lock(stream_->mutex);
        if (!stream_->initialized) return audio_fail_hr(0x88890001u);
      }
      auto state = state_;
      auto id = id_;
      return make<SimCaptureClient>(stream_, [state, id] { return endpoint_active(*state, id); });
    });
  }

 private:
  static bool endpoint_active(AudioState& state, const std::optional<std::u16string>& id) {
    if (!id) return true;
    std::lock_guard lock(state.mutex);
    const SimAudioEndpoint* endpoint = find_endpoint(state, *id);
    return endpoint != nullptr && endpoint->state == device_state::active;
  }
  bool active() { return endpoint_active(*state_, id_); }
  template <class Body>
  HResult stream_call(Call which, Body body) {
    LinkedCall linked(*link_);
    World* world = linked.world();
    if (world == nullptr) return HResult{hresult::fail};
    const auto gate = world->faults.enter(which, std::nullopt);
    if (gate.kind == Kind::fail) return HResult{static_cast<std::int32_t>(gate.code)};
    if (gate.kind == Kind::null_result) return HResult{0};
    if (!active()) return HResult{audio_hresult::device_invalidated};
    std::lock_guard lock(stream_->mutex);
    if (!stream_->initialized) return HResult{static_cast<std::int32_t>(0x88890001u)};
    body(*world);
    return HResult{0};
  }

  WaveFormat mix_;
  std::optional<std::u16string> id_;
  bool direct_ = true;
  std::shared_ptr<SimCaptureStream> stream_ = std::make_shared<SimCaptureStream>();
};

// The object a loopback activation hands back.
class SimActivated final : public Counted<AudioActivated> {
 public:
  using Interface = AudioActivated;
  SimActivated(std::shared_ptr<WorldLink> link, std::shared_ptr<AudioState> state, AudioClientRef client)
      : Counted(std::move(link), std::move(state)), client_(std::move(client)) {}
  HrResult<AudioClientRef> query_audio_client() override {
    return call<AudioClientRef>(Call::audio_query_client, {}, [&]() -> HrResult<AudioClientRef> { return client_; });
  }

 private:
  AudioClientRef client_;
};

class SimActivateOperation final : public Counted<AudioActivateOperation> {
 public:
  using Interface = AudioActivateOperation;
  SimActivateOperation(std::shared_ptr<WorldLink> link, std::shared_ptr<AudioState> state, std::int32_t result,
                       AudioActivatedRef object)
      : Counted(std::move(link), std::move(state)), result_(result), object_(std::move(object)) {}
  // A completion that never comes keeps its handler until the operation
  // goes, as the system would.
  void keep(AudioActivationHandlerRef handler) { kept_ = std::move(handler); }
  HrResult<AudioActivateResult> get_activate_result() override {
    return call<AudioActivateResult>(Call::audio_get_activate_result, AudioActivateResult{},
                                     [&]() -> HrResult<AudioActivateResult> {
                                       if (result_ < 0) return AudioActivateResult{HResult{result_}, {}};
                                       return AudioActivateResult{HResult{0}, object_};
                                     });
  }

 private:
  std::int32_t result_;
  AudioActivatedRef object_;
  AudioActivationHandlerRef kept_;
};

// The mono mix a process loopback hears at 16 kHz: the tones of the
// sessions it takes, and what the render endpoints played since its
// start when this process is among them (nearest frame, channels
// averaged).
class LoopbackMix {
 public:
  LoopbackMix(std::shared_ptr<AudioState> state, std::vector<SimAudioSession> sessions, bool render)
      : state_(std::move(state)), sessions_(std::move(sessions)), render_(render) {
    std::lock_guard lock(state_->mutex);
    for (const auto& [id, recording] : state_->recordings) cursors_[id] = recording.bytes.size();
  }
  void operator()(std::uint64_t first, std::uint32_t rate, std::span<float> out) {
    constexpr double kTau = 6.283185307179586;
    for (std::size_t i = 0; i < out.size(); ++i) {
      const double t = static_cast<double>(first + i) / rate;
      double x = 0;
      for (const auto& session : sessions_) x += session.amplitude * std::sin(kTau * *session.hz * t);
      out[i] = static_cast<float>(x);
    }
    if (!render_) return;
    std::lock_guard lock(state_->mutex);
    for (const auto& endpoint : state_->endpoints) {
      if (endpoint.flow != AudioFlow::render) continue;
      const auto found = state_->recordings.find(endpoint.id);
      if (found == state_->recordings.end()) continue;
      const std::vector<std::uint8_t>& bytes = found->second.bytes;
      const WaveFormat& f = endpoint.mix;
      const std::size_t channels = std::max<std::uint16_t>(f.channels, 1);
      const std::size_t width = f.bits_per_sample / 8u;
      const std::size_t frame = channels * width;
      if (frame == 0 || f.samples_per_sec == 0) continue;
      std::size_t& cursor = cursors_[endpoint.id];
      const std::size_t available = (bytes.size() - std::min(cursor, bytes.size())) / frame;
      const double ratio = static_cast<double>(f.samples_per_sec) / rate;
      const auto wanted = static_cast<std::size_t>(std::ceil(static_cast<double>(out.size()) * ratio));
      const std::size_t used = std::min(available, wanted);
      for (std::size_t i = 0; i < out.size(); ++i) {
        const auto k = static_cast<std::size_t>(static_cast<double>(i) * ratio);
        if (k >= used) break;
        double sum = 0;
        for (std::size_t c = 0; c < channels; ++c) {
          const std::uint8_t* at = bytes.data() + cursor + k * frame + c * width;
          if (f.format_tag == wave_format_tag::pcm) {
            std::int16_t v;
            std::memcpy(&v, at + width - 2, 2);
            sum += v / 32768.0;
          } else {
            float v;
            std::memcpy(&v, at, 4);
            sum += v;
          }
        }
        out[i] += static_cast<float>(sum / static_cast<double>(channels));
      }
      cursor += used * frame;
    }
  }

 private:
  std::shared_ptr<AudioState> state_;
  std::vector<SimAudioSession> sessions_;
  bool render_;
  std::map<std::u16string, std::size_t> cursors_;
};

class SimPropertyStore final : public Counted<AudioPropertyStore> {
 public:
  using Interface = AudioPropertyStore;
  SimPropertyStore(std::shared_ptr<WorldLink> link, std::shared_ptr<AudioState> state,
                   std::optional<std::u16string> name)
      : Counted(std::move(link), std::move(state)), name_(std::move(name)) {}
  HrResult<AudioPropertyValue> friendly_name() override {
    return call<AudioPropertyValue>(Call::audio_friendly_name, AudioPropertyValue{},
                                    [&]() -> HrResult<AudioPropertyValue> {
                                      if (!name_) return AudioPropertyValue{};
                                      return AudioPropertyValue{audio_vartype::lpwstr, name_};
                                    });
  }

 private:
  std::optional<std::u16string> name_;
};

class SimEndpoint final : public Counted<AudioEndpoint> {
 public:
  using Interface = AudioEndpoint;
  SimEndpoint(std::shared_ptr<WorldLink> link, std::shared_ptr<AudioState> state, std::u16string id)
      : Counted(std::move(link), std::move(state)), id_(std::move(id)) {}

  HrResult<CoTaskMem> get_id() override {
    return call<CoTaskMem>(Call::audio_device_id, CoTaskMem{}, [&]() -> HrResult<CoTaskMem> { return allocate(id_); });
  }
  HrResult<AudioPropertyStoreRef> open_property_store(std::uint32_t) override {
    return call<AudioPropertyStoreRef>(Call::audio_open_property_store, {}, [&]() -> HrResult<AudioPropertyStoreRef> {
      auto endpoint = current();
      if (!endpoint) return audio_fail_hr(static_cast<std::uint32_t>(audio_hresult::device_invalidated));
      return make<SimPropertyStore>(endpoint->name);
    });
  }
  HrResult<AudioSessionManagerRef> activate_session_manager() override {
    return call<AudioSessionManagerRef>(Call::audio_activate_session_manager, {},
                                        [&]() -> HrResult<AudioSessionManagerRef> {
                                          if (!current()) {
                                            return audio_fail_hr(static_cast<std::uint32_t>(audio_hresult::device_invalidated));
                                          }
                                          return make<SimSessionManager>();
                                        });
  }
  HrResult<AudioClientRef> activate_audio_client() override {
    return call<AudioClientRef>(Call::audio_activate_client, {}, [&]() -> HrResult<AudioClientRef> {
      auto endpoint = current();
      if (!endpoint) return audio_fail_hr(static_cast<std::uint32_t>(audio_hresult::device_invalidated));
      if (endpoint->flow == AudioFlow::capture) {
        SimSource source;
        if (endpoint->signal == SimAudioEndpoint::Signal::tone) {
          source = [hz = endpoint->hz, amplitude = endpoint->amplitude](std::uint64_t first, std::uint32_t rate,
                                                                       std::span<float> out) {
            for (std::size_t i = 0; i < out.size(); ++i) {
              const double t = static_cast<double>(first + i) / rate;
              out[i] = static_cast<float>(amplitude * std::sin(6.283185307179586 * hz * t));
            }
          };
        }
        return make<SimCaptureAudioClient>(endpoint->mix, std::optional<std::u16string>(id_), endpoint->direct,
                                           endpoint->signal == SimAudioEndpoint::Signal::silent_flagged,
                                           std::move(source));
      }
      return make<SimAudioClient>(endpoint->mix, id_);
    });
  }

 private:
  // The endpoint as it is now, while it is active.
  std::optional<SimAudioEndpoint> current() {
    std::lock_guard lock(state_->mutex);
    const SimAudioEndpoint* endpoint = find_endpoint(*state_, id_);
    if (endpoint == nullptr || endpoint->state != device_state::active) return std::nullopt;
    return *endpoint;
  }

  std::u16string id_;
};

class SimEndpointCollection final : public Counted<AudioEndpointCollection> {
 public:
  using Interface = AudioEndpointCollection;
  SimEndpointCollection(std::shared_ptr<WorldLink> link, std::shared_ptr<AudioState> state,
                        std::vector<std::u16string> ids)
      : Counted(std::move(link), std::move(state)), ids_(std::move(ids)) {}
  HrResult<std::uint32_t> get_count() override {
    return call<std::uint32_t>(Call::audio_collection_count, 0,
                               [&]() -> HrResult<std::uint32_t> { return static_cast<std::uint32_t>(ids_.size()); });
  }
  HrResult<AudioEndpointRef> item(std::uint32_t index) override {
    return call<AudioEndpointRef>(Call::audio_collection_item, {}, [&]() -> HrResult<AudioEndpointRef> {
      if (index >= ids_.size()) return audio_fail_hr(hresult::invalid_arg);
      return make<SimEndpoint>(ids_[index]);
    });
  }

 private:
  std::vector<std::u16string> ids_;
};

class SimDeviceEnumerator final : public Counted<AudioDeviceEnumerator> {
 public:
  using Interface = AudioDeviceEnumerator;
  using Counted::Counted;
  HrResult<AudioEndpointCollectionRef> enum_audio_endpoints(AudioFlow flow, std::uint32_t state_mask) override {
    return call<AudioEndpointCollectionRef>(Call::audio_enum_endpoints, {},
                                            [&]() -> HrResult<AudioEndpointCollectionRef> {
                                              std::vector<std::u16string> ids;
                                              {
                                                std::lock_guard lock(state_->mutex);
                                                for (const auto& endpoint : state_->endpoints) {
                                                  if (endpoint.flow == flow && (endpoint.state & state_mask) != 0) {
                                                    ids.push_back(endpoint.id);
                                                  }
                                                }
                                              }
                                              return make<SimEndpointCollection>(std::move(ids));
                                            });
  }
  HrResult<AudioEndpointRef> get_device(std::u16string_view id) override {
    return call<AudioEndpointRef>(Call::audio_get_device, {}, [&]() -> HrResult<AudioEndpointRef> {
      {
        std::lock_guard lock(state_->mutex);
        if (find_endpoint(*state_, id) == nullptr) return audio_fail_hr(static_cast<std::uint32_t>(audio_hresult::not_found));
      }
      return make<SimEndpoint>(std::u16string(id));
    });
  }
  HrResult<AudioEndpointRef> get_default_audio_endpoint(AudioFlow flow, AudioRole role) override {
    return call<AudioEndpointRef>(Call::audio_default_endpoint, {}, [&]() -> HrResult<AudioEndpointRef> {
      std::optional<std::u16string> id;
      {
        std::lock_guard lock(state_->mutex);
        id = state_->defaults[flow_index(flow)][role_index(role)];
        const SimAudioEndpoint* endpoint = id ? find_endpoint(*state_, *id) : nullptr;
        if (endpoint == nullptr || endpoint->state != device_state::active) {
          return audio_fail_hr(static_cast<std::uint32_t>(audio_hresult::not_found));
        }
      }
      return make<SimEndpoint>(std::move(*id));
    });
  }
};

}  // namespace

SimAudio::SimAudio(World& world) : world_(world) {
  if (!world_.audio) world_.audio = std::make_shared<AudioState>();
  state_ = world_.audio;
}

SimAudio::~SimAudio() {
  std::vector<std::jthread> completions;
  {
    std::lock_guard lock(completions_mutex_);
    completions.swap(completions_);
  }
  for (auto& thread : completions) thread.request_stop();
  completions.clear();  // joins
}

HrResult<AudioActivateOperationRef> SimAudio::activate_audio_interface_async(std::u16string_view path,
                                                                             const AudioActivationVariant& params,
                                                                             AudioActivationHandlerRef handler) {
  std::optional<CallScope> scope(std::in_place, world_);
  const auto gate = world_.faults.enter(Call::audio_activate_interface, std::nullopt);
  if (gate.kind == Kind::fail) return audio_fail_hr(gate.code);
  if (gate.kind == Kind::null_result) return AudioActivateOperationRef{};
  if (path != kProcessLoopbackPath || !handler) return audio_fail_hr(hresult::invalid_arg);
  // The block is read now: the variant only borrows it for the call.
  if (params.vartype != kVarTypeBlob || params.blob.size() != 12) return audio_fail_hr(hresult::invalid_arg);
  const auto u32_at = [&](std::size_t at) {
    return static_cast<std::uint32_t>(params.blob[at]) | (static_cast<std::uint32_t>(params.blob[at + 1]) << 8) |
           (static_cast<std::uint32_t>(params.blob[at + 2]) << 16) |
           (static_cast<std::uint32_t>(params.blob[at + 3]) << 24);
  };
  const std::uint32_t type = u32_at(0);
  const std::uint32_t target = u32_at(4);
  const std::uint32_t mode = u32_at(8);
  if (type != kActivationTypeProcessLoopback || mode > kLoopbackExcludeTree) return audio_fail_hr(hresult::invalid_arg);
  const bool include = mode == kLoopbackIncludeTree;

  // The process tree: the target and every process below it.
  std::set<std::uint32_t> tree{target};
  std::uint32_t self = 0;
  {
    std::shared_lock lock(world_.mutex);
    self = world_.self_pid;
    for (bool grew = true; grew;) {
      grew = false;
      for (const auto& [pid, process] : world_.processes) {
        if (tree.contains(process.parent) && tree.insert(pid).second) grew = true;
      }
    }
  }
  std::vector<SimAudioSession> sessions;
  SimLoopback loopback;
  {
    std::lock_guard lock(state_->mutex);
    loopback = state_->loopback;
    for (const auto& session : state_->sessions) {
      if (session.hz && session.state == audio_session_state::active && tree.contains(session.pid) == include) {
        sessions.push_back(session);
      }
    }
  }
  const WaveFormat agent{wave_format_tag::pcm, 1, 16'000, 16, 0, 0};
  auto client = AudioClientRef::adopt(new SimCaptureAudioClient(
      world_.link, state_, agent, std::nullopt, true, false,
      LoopbackMix(state_, std::move(sessions), tree.contains(self) == include)));
  auto object = AudioActivatedRef::adopt(new SimActivated(world_.link, state_, std::move(client)));
  auto* made = new SimActivateOperation(world_.link, state_, loopback.result, std::move(object));
  auto operation = AudioActivateOperationRef::adopt(made);
  scope.reset();  // the completion may call back into the desktop
  switch (loopback.completion) {
    case SimLoopback::Completion::at_once:
      (void)handler->activate_completed(*operation);
      break;
    case SimLoopback::Completion::never:
      made->keep(std::move(handler));
      break;
    case SimLoopback::Completion::delayed: {
      Clock& clock = world_.clock;
      const auto due = clock.now() + loopback.delay;
      std::lock_guard lock(completions_mutex_);
      completions_.emplace_back([&clock, due, operation, handler = std::move(handler)](std::stop_token stop) mutable {
        std::mutex mutex;
        std::condition_variable_any changed;
        std::unique_lock waiting(mutex);
        clock.wait_until(waiting, changed, due, stop, [&] { return stop.stop_requested(); });
        if (!stop.stop_requested()) (void)handler->activate_completed(*operation);
      });
      break;
    }
  }
  return operation;
}

HrResult<AudioDeviceEnumeratorRef> SimAudio::create_device_enumerator() {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::audio_create_enumerator, std::nullopt);
  if (gate.kind == Kind::fail) return audio_fail_hr(gate.code);
  if (gate.kind == Kind::null_result) return AudioDeviceEnumeratorRef{};
  return AudioDeviceEnumeratorRef::adopt(new SimDeviceEnumerator(world_.link, state_));
}

HrResult<AudioPolicyConfigRef> SimAudio::create_policy_config() {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::audio_create_policy_config, std::nullopt);
  if (gate.kind == Kind::fail) return audio_fail_hr(gate.code);
  if (gate.kind == Kind::null_result) return AudioPolicyConfigRef{};
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->policy_config) return audio_fail_hr(static_cast<std::uint32_t>(audio_hresult::class_not_registered));
  }
  return AudioPolicyConfigRef::adopt(new SimPolicyConfig(world_.link, state_));
}

std::optional<std::u16string> SimAudio::co_wide_string(CoTaskMem block) {
  std::lock_guard lock(state_->mutex);
  const auto found = state_->blocks.find(block.value);
  if (found == state_->blocks.end()) return std::nullopt;
  const auto* text = std::get_if<std::u16string>(&found->second);
  if (text == nullptr) return std::nullopt;
  // Up to the first 0 unit.
  return text->substr(0, text->find(u'\0'));
}

std::optional<WaveFormat> SimAudio::wave_format(CoTaskMem block) {
  std::lock_guard lock(state_->mutex);
  const auto found = state_->blocks.find(block.value);
  if (found == state_->blocks.end()) return std::nullopt;
  const auto* format = std::get_if<WaveFormat>(&found->second);
  if (format == nullptr) return std::nullopt;
  return *format;
}

void SimAudio::co_task_mem_free(CoTaskMem block) {
  if (!block) return;
  std::lock_guard lock(state_->mutex);
  state_->blocks.erase(block.value);
}

OsResult<EventHandle> SimAudio::create_event() {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::create_event, std::nullopt);
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return EventHandle{};
  const Clock::Steady now = world_.clock.now();
  std::lock_guard lock(state_->events_mutex);
  const std::uint64_t id = state_->next_event++;
  state_->events.emplace(id, now);
  return EventHandle{id};
}

std::uint32_t SimAudio::wait_for_event(EventHandle event, std::uint32_t milliseconds) {
  // The endpoints signal every 10 ms of the desktop's clock, on their own
  // beat: the next signal is the first one after now.
  constexpr std::chrono::nanoseconds kPeriod = std::chrono::milliseconds(10);
  const Clock::Steady now = world_.clock.now();
  std::optional<Clock::Steady> made;
  {
    std::lock_guard lock(state_->events_mutex);
    if (const auto found = state_->events.find(event.value); found != state_->events.end()) made = found->second;
  }
  std::chrono::nanoseconds until_signal = kPeriod;
  if (made && now >= *made) until_signal = kPeriod - (now - *made) % kPeriod;
  const std::chrono::nanoseconds limit = std::chrono::milliseconds(milliseconds);
  if (limit < until_signal) {
    world_.clock.sleep_for(limit);
    return wait_result::timeout;
  }
  world_.clock.sleep_for(until_signal);
  return wait_result::object_0;
}

std::vector<std::uint8_t> SimAudio::recording(std::u16string_view id) const {
  std::lock_guard lock(state_->mutex);
  const auto found = state_->recordings.find(std::u16string(id));
  return found == state_->recordings.end() ? std::vector<std::uint8_t>{} : found->second.bytes;
}

std::size_t SimAudio::recording_size(std::u16string_view id) const {
  std::lock_guard lock(state_->mutex);
  const auto found = state_->recordings.find(std::u16string(id));
  return found == state_->recordings.end() ? 0 : found->second.length;
}

std::optional<Clock::Steady> SimAudio::played_at(std::u16string_view id, std::size_t offset) const {
  std::lock_guard lock(state_->mutex);
  const auto recording = state_->recordings.find(std::u16string(id));
  if (recording == state_->recordings.end() || offset >= recording->second.length) return std::nullopt;
  const auto& list = recording->second.runs;
  const auto after = std::upper_bound(list.begin(), list.end(), offset,
                                      [](std::size_t at, const AudioState::PlayedRun& run) { return at < run.offset; });
  if (after == list.begin()) return std::nullopt;
  const AudioState::PlayedRun& run = *std::prev(after);
  if (run.rate == 0 || run.frame_bytes == 0) return std::nullopt;
  // The pass that took the frame: pass k takes the slots from
  // k × rate / 100 on (rounded down).
  const std::uint64_t slot = run.slot + (offset - run.offset) / run.frame_bytes;
  const auto pass = static_cast<std::int64_t>(((static_cast<Int128>(slot) + 1) * 100 - 1) / run.rate);
  return run.beat + pass * std::chrono::nanoseconds(std::chrono::milliseconds(10));
}

void SimAudio::set_endpoint_state(std::u16string_view id, std::uint32_t state) {
  std::lock_guard lock(state_->mutex);
  for (auto& endpoint : state_->endpoints) {
    if (endpoint.id == id) endpoint.state = state;
  }
}

void SimAudio::close_event(EventHandle event) {
  std::lock_guard lock(state_->events_mutex);
  state_->events.erase(event.value);
}

std::optional<std::u16string> SimAudio::default_endpoint(AudioFlow flow, AudioRole role) const {
  std::lock_guard lock(state_->mutex);
  return state_->defaults[flow_index(flow)][role_index(role)];
}

void SimAudio::set_default_endpoint(AudioFlow flow, AudioRole role, std::optional<std::u16string> id) {
  std::lock_guard lock(state_->mutex);
  state_->defaults[flow_index(flow)][role_index(role)] = std::move(id);
}

std::int64_t SimAudio::live_objects() const { return state_->live_objects.load(); }

std::size_t SimAudio::live_blocks() const {
  std::lock_guard lock(state_->mutex);
  return state_->blocks.size();
}

std::size_t SimAudio::live_events() const {
  std::lock_guard lock(state_->events_mutex);
  return state_->events.size();
}

CoTaskMem SimAudio::allocate_block(std::variant<std::u16string, WaveFormat> value) {
  std::lock_guard lock(state_->mutex);
  const std::uint64_t id = state_->next_block++;
  state_->blocks.emplace(id, std::move(value));
  return CoTaskMem{id};
}

namespace {

using reading::check_fields;
using reading::error;
using reading::find;
using reading::item;
using reading::member;

// A text given as UTF-8 or UTF-16 units.
reading::Result<std::optional<std::u16string>> read_audio_text(const Json& object, std::string_view key,
                                                               const std::string& path) {
  const std::string units_key = std::string(key) + "_units";
  return reading::read_text(object, key, units_key, path);
}

reading::Result<std::uint16_t> read_u16(const Json& value, const std::string& path) {
  auto n = reading::read_int(value, path, 0, 0xFFFF);
  if (!n) return std::unexpected(n.error());
  return static_cast<std::uint16_t>(*n);
}

reading::Result<WaveFormat> read_mix(const Json& value, const std::string& path) {
  if (auto ok = check_fields(value, path, {"tag", "bits", "rate", "channels", "cb_size", "sub_format"}); !ok) {
    return std::unexpected(ok.error());
  }
  WaveFormat mix{wave_format_tag::ieee_float, 2, 48'000, 32, 22, 3};
  const std::pair<std::string_view, std::uint16_t*> narrow[] = {
      {"tag", &mix.format_tag}, {"bits", &mix.bits_per_sample}, {"channels", &mix.channels}, {"cb_size", &mix.cb_size}};
  for (const auto& [key, field] : narrow) {
    if (const Json* v = find(value, key)) {
      auto n = read_u16(*v, member(path, key));
      if (!n) return std::unexpected(n.error());
      *field = *n;
    }
  }
  if (const Json* v = find(value, "rate")) {
    auto n = reading::read_u32(*v, member(path, "rate"));
    if (!n) return std::unexpected(n.error());
    mix.samples_per_sec = *n;
  }
  if (const Json* v = find(value, "sub_format")) {
    auto n = reading::read_u32(*v, member(path, "sub_format"));
    if (!n) return std::unexpected(n.error());
    mix.sub_format = *n;
  }
  return mix;
}

// A tone: {"hz" (1 to 100 000), "amplitude" (0 to 1, default 0.5)}.
reading::Result<std::pair<double, double>> read_tone(const Json& value, const std::string& path) {
  if (auto ok = check_fields(value, path, {"hz", "amplitude"}); !ok) return std::unexpected(ok.error());
  const Json* hz = find(value, "hz");
  if (hz == nullptr || !hz->is_number() || hz->get<double>() < 1 || hz->get<double>() > 100'000) {
    return error(member(path, "hz"), "expected a frequency from 1 to 100000");
  }
  double amplitude = 0.5;
  if (const Json* a = find(value, "amplitude")) {
    if (!a->is_number() || a->get<double>() < 0 || a->get<double>() > 1) {
      return error(member(path, "amplitude"), "expected a number from 0 to 1");
    }
    amplitude = a->get<double>();
  }
  return std::pair{hz->get<double>(), amplitude};
}

reading::Result<AudioFlow> read_flow(const Json& value, const std::string& path) {
  if (value == "render") return AudioFlow::render;
  if (value == "capture") return AudioFlow::capture;
  return error(path, "expected \"render\" or \"capture\"");
}

}  // namespace

std::expected<void, std::string> read_audio_fixture(World& world, const Json& section) {
  const std::string path = "audio";
  if (!section.is_object()) return error(path, "expected an object, found " + reading::type_name(section));
  if (auto ok = check_fields(section, path, {"endpoints", "defaults", "sessions", "policy_config", "loopback"}); !ok) {
    return ok;
  }
  if (!world.audio) world.audio = std::make_shared<AudioState>();
  AudioState& state = *world.audio;
  std::lock_guard lock(state.mutex);
  if (const Json* endpoints = find(section, "endpoints")) {
    const std::string at = member(path, "endpoints");
    if (!endpoints->is_array() || endpoints->size() > 256) return error(at, "expected a list of at most 256 endpoints");
    for (std::size_t i = 0; i < endpoints->size(); ++i) {
      const Json& entry = (*endpoints)[i];
      const std::string here = item(at, i);
      if (!entry.is_object()) return error(here, "expected an object");
      if (auto ok = check_fields(entry, here,
                                 {"id", "id_units", "name", "name_units", "flow", "state", "mix", "signal", "direct", "record"});
          !ok) {
        return ok;
      }
      SimAudioEndpoint endpoint;
      auto id = read_audio_text(entry, "id", here);
      if (!id) return std::unexpected(id.error());
      if (!*id || (*id)->empty()) return error(member(here, "id"), "expected a non-empty id");
      endpoint.id = std::move(**id);
      if (const Json* name = find(entry, "name"); name == nullptr || !name->is_null()) {
        auto text = read_audio_text(entry, "name", here);
        if (!text) return std::unexpected(text.error());
        endpoint.name = std::move(*text);
      }
      const Json* flow = find(entry, "flow");
      if (flow == nullptr) return error(member(here, "flow"), "missing");
      auto read = read_flow(*flow, member(here, "flow"));
      if (!read) return std::unexpected(read.error());
      endpoint.flow = *read;
      if (const Json* st = find(entry, "state")) {
        if (*st == "active") endpoint.state = device_state::active;
        else if (*st == "disabled") endpoint.state = device_state::disabled;
        else if (*st == "not_present") endpoint.state = device_state::not_present;
        else if (*st == "unplugged") endpoint.state = device_state::unplugged;
        else return error(member(here, "state"), "expected \"active\", \"disabled\", \"not_present\" or \"unplugged\"");
      }
      if (const Json* mix = find(entry, "mix")) {
        auto format = read_mix(*mix, member(here, "mix"));
        if (!format) return std::unexpected(format.error());
        endpoint.mix = *format;
      }
      if (const Json* signal = find(entry, "signal")) {
        const std::string at_signal = member(here, "signal");
        if (*signal == "silence") {
          endpoint.signal = SimAudioEndpoint::Signal::silence;
        } else if (*signal == "silent_flagged") {
          endpoint.signal = SimAudioEndpoint::Signal::silent_flagged;
        } else if (signal->is_object()) {
          auto tone = read_tone(*signal, at_signal);
          if (!tone) return std::unexpected(tone.error());
          endpoint.signal = SimAudioEndpoint::Signal::tone;
          endpoint.hz = tone->first;
          endpoint.amplitude = tone->second;
        } else {
          return error(at_signal, "expected {\"hz\", \"amplitude\"}, \"silence\" or \"silent_flagged\"");
        }
      }
      if (const Json* direct = find(entry, "direct")) {
        auto b = reading::read_bool(*direct, member(here, "direct"));
        if (!b) return std::unexpected(b.error());
        endpoint.direct = *b;
      }
      if (const Json* record = find(entry, "record")) {
        auto b = reading::read_bool(*record, member(here, "record"));
        if (!b) return std::unexpected(b.error());
        endpoint.record = *b;
      }
      if (find_endpoint(state, endpoint.id) != nullptr) return error(member(here, "id"), "two endpoints have this id");
      state.endpoints.push_back(std::move(endpoint));
    }
  }
  if (const Json* defaults = find(section, "defaults")) {
    const std::string at = member(path, "defaults");
    if (auto ok = check_fields(*defaults, at, {"render", "capture"}); !ok) return ok;
    for (const auto& [key, flow] : {std::pair{"render", AudioFlow::render}, std::pair{"capture", AudioFlow::capture}}) {
      const Json* value = find(*defaults, key);
      if (value == nullptr) continue;
      const std::string here = member(at, key);
      const auto known = [&](const Json& id, const std::string& where) -> reading::Result<std::u16string> {
        if (!id.is_string()) return error(where, "expected an endpoint id");
        std::u16string text = utf8_to_utf16(id.get<std::string>());
        const SimAudioEndpoint* endpoint = find_endpoint(state, text);
        if (endpoint == nullptr || endpoint->flow != flow) return error(where, "no endpoint of this flow has this id");
        return text;
      };
      if (value->is_string()) {
        auto id = known(*value, here);
        if (!id) return std::unexpected(id.error());
        for (auto& slot : state.defaults[flow_index(flow)]) slot = *id;
        continue;
      }
      if (auto ok = check_fields(*value, here, {"console", "multimedia", "communications"}); !ok) return ok;
      const std::pair<std::string_view, AudioRole> roles[] = {
          {"console", AudioRole::console}, {"multimedia", AudioRole::multimedia}, {"communications", AudioRole::communications}};
      for (const auto& [name, role] : roles) {
        if (const Json* id = find(*value, name); id != nullptr && !id->is_null()) {
          auto text = known(*id, member(here, name));
          if (!text) return std::unexpected(text.error());
          state.defaults[flow_index(flow)][role_index(role)] = *text;
        }
      }
    }
  }
  if (const Json* sessions = find(section, "sessions")) {
    const std::string at = member(path, "sessions");
    if (!sessions->is_array() || sessions->size() > 1024) return error(at, "expected a list of at most 1024 sessions");
    for (std::size_t i = 0; i < sessions->size(); ++i) {
      const Json& entry = (*sessions)[i];
      const std::string here = item(at, i);
      if (!entry.is_object()) return error(here, "expected an object");
      if (auto ok = check_fields(entry, here,
                                 {"pid", "state", "display_name", "display_name_units", "system_sounds", "tone"});
          !ok) {
        return ok;
      }
      SimAudioSession session;
      if (const Json* pid = find(entry, "pid")) {
        auto n = reading::read_u32(*pid, member(here, "pid"));
        if (!n) return std::unexpected(n.error());
        session.pid = *n;
      }
      if (const Json* st = find(entry, "state")) {
        if (*st == "active") session.state = audio_session_state::active;
        else if (*st == "inactive") session.state = audio_session_state::inactive;
        else if (*st == "expired") session.state = audio_session_state::expired;
        else return error(member(here, "state"), "expected \"active\", \"inactive\" or \"expired\"");
      }
      auto name = read_audio_text(entry, "display_name", here);
      if (!name) return std::unexpected(name.error());
      session.display_name = std::move(*name);
      if (const Json* sounds = find(entry, "system_sounds")) {
        auto b = reading::read_bool(*sounds, member(here, "system_sounds"));
        if (!b) return std::unexpected(b.error());
        session.system_sounds = *b;
      }
      if (const Json* tone = find(entry, "tone")) {
        auto read = read_tone(*tone, member(here, "tone"));
        if (!read) return std::unexpected(read.error());
        session.hz = read->first;
        session.amplitude = read->second;
      }
      state.sessions.push_back(std::move(session));
    }
  }
  if (const Json* policy = find(section, "policy_config")) {
    auto b = reading::read_bool(*policy, member(path, "policy_config"));
    if (!b) return std::unexpected(b.error());
    state.policy_config = *b;
  }
  if (const Json* loopback = find(section, "loopback")) {
    const std::string at = member(path, "loopback");
    if (auto ok = check_fields(*loopback, at, {"completion", "result"}); !ok) return ok;
    if (const Json* completion = find(*loopback, "completion")) {
      const std::string here = member(at, "completion");
      if (*completion == "at_once") {
        state.loopback.completion = SimLoopback::Completion::at_once;
      } else if (*completion == "never") {
        state.loopback.completion = SimLoopback::Completion::never;
      } else {
        auto ms = reading::read_int(*completion, here, 0, 3'600'000);
        if (!ms) return error(here, "expected \"at_once\", \"never\" or milliseconds up to an hour");
        state.loopback.completion = SimLoopback::Completion::delayed;
        state.loopback.delay = std::chrono::milliseconds(*ms);
      }
    }
    if (const Json* result = find(*loopback, "result")) {
      auto code = reading::read_u32(*result, member(at, "result"));
      if (!code) return std::unexpected(code.error());
      state.loopback.result = static_cast<std::int32_t>(*code);
    }
  }
  return {};
}

}  // namespace zor::platform::sim
