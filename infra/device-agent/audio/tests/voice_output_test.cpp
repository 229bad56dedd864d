#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "infra/device-agent/audio/devices.h"
#include "infra/device-agent/audio/process_names.h"
#include "infra/device-agent/audio/voice.h"
#include "platform/sim/desktop.h"
#include "platform/sim/faults.h"

namespace zor::infra::device_agent::audio {
namespace {

namespace sim = zor::platform::sim;
namespace seam = zor::platform;
using namespace std::chrono_literals;

std::unique_ptr<sim::SimDesktop> load(ManualClock& clock, const std::string& mix) {
  auto loaded = sim::SimDesktop::from_text(
      R"({"self": {"pid": 4242}, "audio": {"endpoints": [{"id": "spk", "name": "Speakers", "flow": "render", "mix": )" +
          mix + R"(}], "defaults": {"render": "spk"}}})",
      clock);
  EXPECT_TRUE(loaded) << loaded.error();
  return loaded ? std::move(*loaded) : nullptr;
}

constexpr const char* kFloatStereo = R"({"tag": 3, "bits": 32, "rate": 48000, "channels": 2})";
constexpr const char* kPcm16Mono = R"({"tag": 1, "bits": 16, "rate": 16000, "channels": 1})";

AudioChunk pcm(const std::vector<std::int16_t>& samples) {
  AudioChunk out;
  for (const auto s : samples) {
    out.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(s)));
    out.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) >> 8));
  }
  return out;
}

struct Outcome {
  std::optional<std::expected<VoiceStarted, AgentError>> report;
  int reports = 0;
};

VoiceStartReport recorder(Outcome& outcome) {
  return [&outcome](std::expected<VoiceStarted, AgentError> r) {
    outcome.report = std::move(r);
    ++outcome.reports;
  };
}

std::vector<float> floats_of(const std::vector<std::uint8_t>& bytes) {
  std::vector<float> out(bytes.size() / 4);
  if (out.empty()) return out;
  std::memcpy(out.data(), bytes.data(), out.size() * 4);
  return out;
}

TEST(VoiceOutput, AClosedQueueWithOneSecondPlaysToTheEndThenWaitsTheDeviceOut) {
  ManualClock clock;
  auto desktop = load(clock, kFloatStereo);
  auto [sender, receiver] = make_queue<VoiceMessage>(kVoiceQueueMessages, clock);
  // One second of a ramp, in 50 chunks of 320 samples (sent before the
  // thread runs: the queue holds 8 places, so the rest waits in a thread).
  std::vector<std::int16_t> all(16'000);
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::int16_t>((i % 1000) * 16);
  for (int c = 0; c < 8; ++c) {
    ASSERT_TRUE(sender.send(VoicePcm{pcm(std::vector<std::int16_t>(all.begin() + c * 2000, all.begin() + (c + 1) * 2000))}));
  }
  sender.close();
  auto progress = std::make_shared<VoiceProgress>();
  Outcome outcome;
  const auto start = clock.now();
  audio_voice_output(*desktop, "spk", true, std::move(receiver), progress, recorder(outcome));

  ASSERT_EQ(outcome.reports, 1);
  ASSERT_TRUE(outcome.report->has_value()) << agent_error_text(outcome.report->error());
  EXPECT_EQ((*outcome.report)->rate, 48'000u);
  EXPECT_EQ((*outcome.report)->latency, 20ms);  // the sim's 10 ms + 10 ms
  EXPECT_EQ(progress->samples_received.load(), 16'000u);
  EXPECT_EQ(progress->unplayed_frames.load(), 0u);
  // Every real frame played, both channels the same, one sample late.
  const auto played = floats_of(desktop->audio().recording(u"spk"));
  // The last pass's zeros after the voice are real frames too: within one
  // device buffer (100 ms).
  ASSERT_GE(played.size(), 2u * 48'000u);
  EXPECT_LE(played.size(), 2u * (48'000u + 4'800u));
  EXPECT_EQ(played[0], 0.0f);
  EXPECT_EQ(played[1], 0.0f);
  // Output 3k+3 is input k exactly: 3 × 16 / 32768.
  EXPECT_FLOAT_EQ(played[2 * 6], 16.0f / 32768.0f);
  EXPECT_FLOAT_EQ(played[2 * 6 + 1], 16.0f / 32768.0f);
  // One second of sound, a 40 ms device lead and the 10 ms after it, at
  // 10 ms periods: done within about 1.1 s of the clock.
  const auto took = clock.now() - start;
  EXPECT_GE(took, 1000ms);
  EXPECT_LE(took, 1100ms);
  EXPECT_EQ(desktop->audio().live_objects(), 0);
  EXPECT_EQ(desktop->audio().live_events(), 0u);
  EXPECT_EQ(desktop->audio().live_blocks(), 0u);
}

TEST(VoiceOutput, At16kSixteenBitTheDeviceGetsTheSamplesOneLate) {
  ManualClock clock;
  auto desktop = load(clock, kPcm16Mono);
  auto [sender, receiver] = make_queue<VoiceMessage>(kVoiceQueueMessages, clock);
  // A 3-byte chunk is one sample.
  ASSERT_TRUE(sender.send(VoicePcm{AudioChunk{0x00, 0x40, 0x7F}}));
  ASSERT_TRUE(sender.send(VoicePcm{pcm({-16384, 32767})}));
  sender.close();
  auto progress = std::make_shared<VoiceProgress>();
  Outcome outcome;
  audio_voice_output(*desktop, "spk", false, std::move(receiver), progress, recorder(outcome));
  ASSERT_TRUE(outcome.report && outcome.report->has_value());
  EXPECT_EQ(progress->samples_received.load(), 3u);
  // Written in one pass of 640 frames (40 ms): the three real ones, then
  // the zeros that fill the pass (real too: the pass had voice).
  const auto bytes = desktop->audio().recording(u"spk");
  ASSERT_GE(bytes.size(), 8u);
  // 0, then 0x4000 → 0.5 → 16384, −0.5 → −16384; the last sample waits for
  // one that never comes, and the pass's zeros follow.
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 8),
            (std::vector<std::uint8_t>{0x00, 0x00, 0x00, 0x40, 0x00, 0xC0, 0x00, 0x00}));
}

struct StartFailure {
  sim::Call call;
  bool null_result;
  const char* text;
};

TEST(VoiceOutput, EveryStartFailureIsTheOneReportAndNothingStaysOpen) {
  const StartFailure cases[] = {
      {sim::Call::audio_get_mix_format, false, "OSError: the format of the speakers: Unspecified error"},
      {sim::Call::audio_initialize, false, "OSError: playing on the speakers: Unspecified error"},
      {sim::Call::create_event, false, "OSError: an event: The operation completed successfully."},
      {sim::Call::audio_set_event_handle, false, "OSError: the voice's event: Unspecified error"},
      {sim::Call::audio_get_service, false, "OSError: the voice: Unspecified error"},
      {sim::Call::audio_get_service, true, "OSError: the voice: The operation completed successfully."},
      {sim::Call::audio_get_buffer_size, false, "OSError: the voice's buffer: Unspecified error"},
      {sim::Call::audio_start, false, "OSError: starting the voice: Unspecified error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ManualClock clock;
    auto desktop = load(clock, kFloatStereo);
    desktop->faults().add({c.call, std::nullopt, std::nullopt,
                           c.null_result ? sim::FaultAction::null_result()
                           : c.call == sim::Call::create_event
                               ? sim::FaultAction::fail(0)
                               : sim::FaultAction::fail_hresult(seam::hresult::fail)});
    auto [sender, receiver] = make_queue<VoiceMessage>(kVoiceQueueMessages, clock);
    Outcome outcome;
    audio_voice_output(*desktop, "spk", true, std::move(receiver), std::make_shared<VoiceProgress>(), recorder(outcome));
    ASSERT_EQ(outcome.reports, 1);
    ASSERT_FALSE(outcome.report->has_value());
    EXPECT_EQ(agent_error_text(outcome.report->error()), c.text);
    EXPECT_TRUE(sender.receiver_gone());
    EXPECT_EQ(desktop->audio().live_objects(), 0);
    EXPECT_EQ(desktop->audio().live_events(), 0u);
    EXPECT_EQ(desktop->audio().live_blocks(), 0u);
  }
}

TEST(VoiceOutput, AnUnusableMixIsReportedBeforeTheFailedInitialize) {
  ManualClock clock;
  auto desktop = load(clock, R"({"tag": 1, "bits": 24, "rate": 48000, "channels": 2})");
  desktop->faults().add({sim::Call::audio_initialize, std::nullopt, std::nullopt,
                         sim::FaultAction::fail_hresult(seam::hresult::fail)});
  auto [sender, receiver] = make_queue<VoiceMessage>(kVoiceQueueMessages, clock);
  Outcome outcome;
  audio_voice_output(*desktop, "spk", false, std::move(receiver), std::make_shared<VoiceProgress>(), recorder(outcome));
  ASSERT_TRUE(outcome.report && !outcome.report->has_value());
  EXPECT_EQ(agent_error_text(outcome.report->error()), "OSError: the device's mix is 24-bit, which Vorn can't use");
  // The endpoint missing: the cable's text.
  Outcome gone;
  auto [s2, r2] = make_queue<VoiceMessage>(kVoiceQueueMessages, clock);
  audio_voice_output(*desktop, "nothing", false, std::move(r2), std::make_shared<VoiceProgress>(), recorder(gone));
  ASSERT_TRUE(gone.report && !gone.report->has_value());
  EXPECT_EQ(agent_error_text(gone.report->error()).rfind("OSError: the virtual cable isn't there now: ", 0), 0u);
}

// The simulated speakers as the voice thread sees them: the engine takes a
// period (480 frames at 48 kHz) at each 10 ms pass on the event's beat, and
// those frames are played at the pass; what is written at a pass's instant
// after it waits for the next one, and a short buffer is taken whole.
TEST(VoiceOutput, TheSimulatedSpeakersTakeAPeriodAtEachPassOfTheEventsBeat) {
  ManualClock clock;
  auto desktop = load(clock, kFloatStereo);
  seam::Platform& platform = *desktop;
  auto opened = open_endpoint_client(platform, "spk", "the speakers");
  ASSERT_TRUE(opened);
  seam::AudioClientRef client = std::move(*opened);
  auto mix = client->get_mix_format();
  ASSERT_TRUE(mix);
  ASSERT_FALSE(client->initialize(seam::audio_stream::share_mode_shared, seam::audio_stream::flag_event_callback,
                                  1'000'000, 0, *mix)
                   .failed());
  ASSERT_TRUE(check_mix_format(platform, *mix));
  clock.advance(3ms);  // the beat: 3 ms, 13 ms, 23 ms, …
  const auto beat = clock.now();
  auto event = create_stream_event(platform);
  ASSERT_TRUE(event);
  ASSERT_FALSE(client->set_event_handle(*event).failed());
  auto render = client->get_render_client();
  ASSERT_TRUE(render && *render);
  clock.advance(4ms);
  ASSERT_FALSE(client->start().failed());

  const auto padding = [&] {
    auto held = client->get_current_padding();
    EXPECT_TRUE(held);
    return held.value_or(0);
  };
  // 1 000 real frames, frame i holding the value i / 1000.
  auto buffer = (*render)->get_buffer(1'000);
  ASSERT_TRUE(buffer);
  std::vector<float> ramp(1'000);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) / 1000.0f;
  write_device_samples_into(ramp, DeviceSampleFormat{true, 32, 48'000, 2}, *buffer);
  ASSERT_FALSE((*render)->release_buffer(1'000, 0).failed());
  EXPECT_EQ(padding(), 1'000u);

  // The event wakes its waiter at the pass, when the padding falls.
  EXPECT_EQ(platform.audio().wait_for_event(*event, 20), seam::wait_result::object_0);
  EXPECT_EQ(clock.now(), beat + 10ms);
  EXPECT_EQ(padding(), 520u);
  clock.advance(9'999us);
  EXPECT_EQ(padding(), 520u);
  clock.advance(1us);
  EXPECT_EQ(padding(), 40u);
  // Written at the instant of the next pass (50 silent frames, then 100 of
  // 0.5): that pass takes only the 40 there before, these wait a pass more.
  clock.advance(10ms);
  const auto write = [&](std::uint32_t frames, bool real) {
    auto more = (*render)->get_buffer(frames);
    ASSERT_TRUE(more);
    write_device_samples_into(std::vector<float>(frames, 0.5f), DeviceSampleFormat{true, 32, 48'000, 2}, *more);
    ASSERT_FALSE((*render)->release_buffer(frames, real ? 0 : seam::audio_stream::buffer_silent).failed());
  };
  write(50, false);
  write(100, true);
  EXPECT_EQ(padding(), 150u);
  clock.advance(10ms);
  EXPECT_EQ(padding(), 0u);

  // Every real frame played, in order, at the pass that took it; the
  // silent ones are not kept.
  const auto at = [&](std::size_t frame) { return desktop->audio().played_at(u"spk", frame * 8); };
  const auto played = floats_of(desktop->audio().recording(u"spk"));
  ASSERT_EQ(played.size(), 2u * 1'100u);
  EXPECT_FLOAT_EQ(played[2 * 999], 0.999f);
  EXPECT_FLOAT_EQ(played[2 * 1'000], 0.5f);
  EXPECT_EQ(at(0), beat + 10ms);
  EXPECT_EQ(at(479), beat + 10ms);
  EXPECT_EQ(at(480), beat + 20ms);
  EXPECT_EQ(at(959), beat + 20ms);
  EXPECT_EQ(at(960), beat + 30ms);
  EXPECT_EQ(at(999), beat + 30ms);
  EXPECT_EQ(at(1'000), beat + 40ms);
  EXPECT_EQ(at(1'099), beat + 40ms);
  EXPECT_EQ(at(1'100), std::nullopt);

  // Stopped and started again between passes, the stream keeps the
  // endpoint's beat.
  ASSERT_FALSE(client->stop().failed());
  clock.advance(5ms);
  ASSERT_FALSE(client->start().failed());
  write(10, true);
  clock.advance(4'999us);
  EXPECT_EQ(padding(), 10u);
  clock.advance(1us);
  EXPECT_EQ(padding(), 0u);
  EXPECT_EQ(at(1'100), beat + 50ms);
  ASSERT_FALSE(client->stop().failed());
  platform.audio().close_event(*event);
}

// The thread on its own, the clock moved only by its own waits.
struct Running {
  std::promise<void> ended;
  std::future<void> done = ended.get_future();
  Outcome outcome;
  std::shared_ptr<VoiceProgress> progress = std::make_shared<VoiceProgress>();
};

// Joins the thread, unplugging the endpoint first so that it ends even
// when a check failed midway.
struct Joined {
  sim::SimDesktop& desktop;
  std::thread thread;
  ~Joined() {
    if (!thread.joinable()) return;
    desktop.audio().set_endpoint_state(u"spk", seam::device_state::unplugged);
    thread.join();
  }
};

std::thread run(seam::Platform& platform, QueueReceiver<VoiceMessage> receiver, Running& running) {
  return std::thread([&platform, &running, receiver = std::move(receiver)]() mutable {
    audio_voice_output(platform, "spk", true, std::move(receiver), running.progress, recorder(running.outcome));
    running.ended.set_value();
  });
}

// Waits (in real time, 30 s at most) until the clock has passed `until`.
void until_clock(ManualClock& clock, Clock::Steady until) {
  const auto guard = std::chrono::steady_clock::now() + 30s;
  while (clock.now() < until && std::chrono::steady_clock::now() < guard) std::this_thread::yield();
  ASSERT_GE(clock.now(), until);
}

TEST(VoiceOutput, FiftyMillisecondsWaitForPlayNowThenAnUnplugEndsTheThread) {
  ManualClock clock;
  auto desktop = load(clock, kFloatStereo);
  auto [sender, receiver] = make_queue<VoiceMessage>(kVoiceQueueMessages, clock);
  ASSERT_TRUE(sender.send(VoicePcm{pcm(std::vector<std::int16_t>(800, 8192))}));  // 50 ms
  Running running;
  Joined joined{*desktop, run(*desktop, std::move(receiver), running)};
  until_clock(clock, clock.now() + 500ms);
  // Below the pre-buffer: silence, the voice still unplayed (2 400 frames).
  EXPECT_TRUE(desktop->audio().recording(u"spk").empty());
  EXPECT_EQ(running.progress->unplayed_frames.load(), 2'400u);
  running.progress->play_now.store(true);
  const auto guard = std::chrono::steady_clock::now() + 30s;
  while (running.progress->unplayed_frames.load() != 0 && std::chrono::steady_clock::now() < guard) {
    std::this_thread::yield();
  }
  EXPECT_EQ(running.progress->unplayed_frames.load(), 0u);
  const auto played = floats_of(desktop->audio().recording(u"spk"));
  ASSERT_GE(played.size(), 2u * 2'400u);
  EXPECT_FLOAT_EQ(played[2 * 100], 0.25f);
  EXPECT_FALSE(running.progress->play_now.load());
  desktop->audio().set_endpoint_state(u"spk", seam::device_state::unplugged);
  ASSERT_EQ(running.done.wait_for(30s), std::future_status::ready);
  joined.thread.join();
  EXPECT_EQ(running.outcome.reports, 1);
  EXPECT_TRUE(sender.receiver_gone());
}

TEST(VoiceOutput, ARestartSilencesAtOnceDropsWhatWasQueuedAndPlaysWhatFollows) {
  ManualClock clock;
  auto desktop = load(clock, kFloatStereo);
  auto [sender, receiver] = make_queue<VoiceMessage>(kVoiceQueueMessages, clock);
  Running running;
  // A long utterance of 0.5s and a cut raised before the thread reads it.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(sender.send(VoicePcm{pcm(std::vector<std::int16_t>(2'000, 16384))}));
  running.progress->cut_generation.store(1);
  ASSERT_TRUE(sender.send(VoiceRestart{}));
  ASSERT_TRUE(sender.send(VoicePcm{pcm(std::vector<std::int16_t>(1'600, -8192))}));  // 100 ms after the cut
  sender.close();
  Joined joined{*desktop, run(*desktop, std::move(receiver), running)};
  ASSERT_EQ(running.done.wait_for(30s), std::future_status::ready);
  joined.thread.join();
  EXPECT_EQ(running.progress->samples_received.load(), 8'000u + 1'600u);
  EXPECT_EQ(running.progress->unplayed_frames.load(), 0u);
  // Only what followed the cut was heard.
  const auto played = floats_of(desktop->audio().recording(u"spk"));
  ASSERT_GE(played.size(), 2u * 4'800u);
  for (std::size_t i = 6; i < 2u * 4'800u; ++i) ASSERT_FLOAT_EQ(played[i], -0.25f) << i;
}

// Waits (real time, 30 s at most) until the voice thread let go of every
// audio object and event: it touches the desktop no more.
void until_released(sim::SimDesktop& desktop) {
  const auto guard = std::chrono::steady_clock::now() + 30s;
  while ((desktop.audio().live_objects() != 0 || desktop.audio().live_events() != 0) &&
         std::chrono::steady_clock::now() < guard) {
    std::this_thread::yield();
  }
  ASSERT_EQ(desktop.audio().live_objects(), 0);
}

TEST(SpeakSpeakers, NoRealSpeakersAndAFailedStartAreRefused) {
  ManualClock clock;
  auto loaded = sim::SimDesktop::from_text(
      R"j({"self": {"pid": 4242}, "audio": {"endpoints": [{"id": "cin", "name": "CABLE Input (VB-Audio Virtual Cable)", "flow": "render"}], "defaults": {"render": "cin"}}})j",
      clock);
  ASSERT_TRUE(loaded);
  DisplayNameCache names;
  WindowsAudio cable_only(**loaded, names);
  auto refused = cable_only.speak_speakers();
  ASSERT_FALSE(refused);
  EXPECT_EQ(agent_error_text(refused.error()), "This PC has no speakers to play on.");

  auto desktop = load(clock, kFloatStereo);
  desktop->faults().add({sim::Call::audio_start, std::nullopt, std::nullopt,
                         sim::FaultAction::fail_hresult(seam::hresult::fail)});
  WindowsAudio audio(*desktop, names);
  auto failed = audio.speak_speakers();
  ASSERT_FALSE(failed);
  EXPECT_EQ(agent_error_text(failed.error()), "OSError: starting the voice: Unspecified error");
  until_released(*desktop);
}

}  // namespace
}  // namespace zor::infra::device_agent::audio
