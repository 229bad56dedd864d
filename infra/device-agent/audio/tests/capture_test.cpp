#include "infra/device-agent/audio/internal/capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "infra/device-agent/audio/devices.h"
#include "infra/device-agent/audio/internal/listen.h"
#include "infra/device-agent/audio/pump.h"
#include "infra/device-agent/audio/voice.h"
#include "platform/sim/desktop.h"
#include "platform/sim/faults.h"

namespace zor::infra::device_agent::audio {
namespace {

namespace sim = zor::platform::sim;
namespace seam = zor::platform;
using namespace std::chrono_literals;

std::unique_ptr<sim::SimDesktop> capture_desktop(ManualClock& clock, const std::string& audio, const std::string& processes = "[]") {
  auto loaded = sim::SimDesktop::from_text(
      R"({"self": {"pid": 4242}, "processes": )" + processes + R"(, "audio": )" + audio + "}", clock);
  EXPECT_TRUE(loaded) << loaded.error();
  return loaded ? std::move(*loaded) : nullptr;
}

std::string microphone(const std::string& mix, const std::string& signal, bool direct) {
  return R"({"endpoints": [{"id": "mic", "name": "Microphone", "flow": "capture", "mix": )" + mix +
         R"(, "signal": )" + signal + R"(, "direct": )" + (direct ? "true" : "false") + "}]}";
}

std::vector<std::int16_t> samples_of(const AudioChunk& chunk) {
  std::vector<std::int16_t> out(chunk.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(chunk[2 * i]) |
                                       (static_cast<std::uint16_t>(chunk[2 * i + 1]) << 8));
  }
  return out;
}

// Waits (real time, 30 s at most) until every audio object and event is
// let go: a capture thread touches the desktop no more.
void until_let_go(sim::SimDesktop& desktop) {
  const auto guard = std::chrono::steady_clock::now() + 30s;
  while ((desktop.audio().live_objects() != 0 || desktop.audio().live_events() != 0) &&
         std::chrono::steady_clock::now() < guard) {
    std::this_thread::yield();
  }
  ASSERT_EQ(desktop.audio().live_objects(), 0);
  ASSERT_EQ(desktop.audio().live_events(), 0u);
}

// One capture thread, stopped and joined at the end.
struct Capture {
  sim::SimDesktop& desktop;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  QueueReceiver<AudioChunk> chunks;
  std::promise<std::expected<void, AgentError>> started;
  std::thread thread;

  Capture(sim::SimDesktop& d, CaptureSource source) : desktop(d) {
    auto [sender, receiver] = make_queue<AudioChunk>(kListenQueueChunks, desktop.clock());
    chunks = std::move(receiver);
    thread = std::thread([this, source, sender = std::move(sender)]() mutable {
      audio_capture_input(desktop, source, std::move(sender), stop,
                          [this](std::expected<void, AgentError> r) { started.set_value(std::move(r)); });
    });
  }
  ~Capture() {
    stop->store(true);
    chunks.close();
    thread.join();
  }
  std::expected<void, AgentError> report() {
    auto future = started.get_future();
    EXPECT_EQ(future.wait_for(30s), std::future_status::ready);
    return future.get();
  }
  AudioChunk next() {
    AudioChunk chunk;
    EXPECT_EQ(chunks.receive_for(std::chrono::nanoseconds::max(), chunk), QueueWait::value);
    return chunk;
  }
};

constexpr double kTau = 6.283185307179586;

// The sim's tone as it hands it out: a float per frame.
float tone_at(double hz, double amplitude, std::uint64_t frame, double rate) {
  return static_cast<float>(amplitude * std::sin(kTau * hz * static_cast<double>(frame) / rate));
}

TEST(CaptureInput, AMicrophoneInTheAgentsFormatGivesItsPacketsAsTheyAre) {
  ManualClock clock;
  auto desktop = capture_desktop(clock, microphone(R"({"tag": 3, "bits": 32, "rate": 48000, "channels": 2})",
                                        R"({"hz": 1000, "amplitude": 0.5})", true));
  Capture capture(*desktop, CaptureDevice{"mic"});
  ASSERT_TRUE(capture.report());
  const auto first = samples_of(capture.next());
  ASSERT_EQ(first.size(), 160u);  // 10 ms
  for (std::size_t i = 0; i < first.size(); ++i) {
    const double expected = std::round(static_cast<double>(tone_at(1000, 0.5, i, 16'000)) * 32767.0);
    ASSERT_EQ(first[i], expected) << i;
  }
}

TEST(CaptureInput, TheMixFormatIsMixedDownAndAveragedTo16k) {
  struct Row {
    const char* mix;
    double rate;
  };
  const Row rows[] = {
      {R"({"tag": 3, "bits": 32, "rate": 48000, "channels": 2})", 48'000},
      {R"({"tag": 1, "bits": 16, "rate": 16000, "channels": 1, "cb_size": 0, "sub_format": 0})", 16'000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mix);
    ManualClock clock;
    auto desktop = capture_desktop(clock, microphone(row.mix, R"({"hz": 440, "amplitude": 0.5})", false));
    Capture capture(*desktop, CaptureDevice{"mic"});
    ASSERT_TRUE(capture.report());
    std::vector<std::int16_t> got;
    for (int c = 0; c < 3; ++c) {
      const auto chunk = samples_of(capture.next());
      got.insert(got.end(), chunk.begin(), chunk.end());
    }
    ASSERT_EQ(got.size(), 480u);
    for (std::size_t k = 0; k < got.size(); ++k) {
      double expected = 0;
      if (row.rate == 48'000) {
        // Both channels carry the same float: each output the mean of three.
        double sum = 0;
        for (std::uint64_t j = 3 * k; j < 3 * k + 3; ++j) sum += tone_at(440, 0.5, j, 48'000);
        expected = std::round(sum / 3.0 * 32767.0);
      } else {
        // The device's 16-bit sample v read as v / 32768, then scaled back.
        const double v = std::round(static_cast<double>(tone_at(440, 0.5, k, 16'000)) * 32767.0);
        expected = std::round(v / 32768.0 * 32767.0);
      }
      ASSERT_NEAR(got[k], expected, 1.0) << k;
    }
  }
}

TEST(CaptureInput, SilentPacketsAreZerosAndAnUnplugEndsTheCapture) {
  ManualClock clock;
  auto desktop = capture_desktop(clock, microphone(R"({"tag": 3, "bits": 32, "rate": 48000, "channels": 2})",
                                        R"("silent_flagged")", true));
  Capture capture(*desktop, CaptureDevice{"mic"});
  ASSERT_TRUE(capture.report());
  EXPECT_EQ(capture.next(), AudioChunk(320, 0));
  EXPECT_EQ(capture.next(), AudioChunk(320, 0));
  // Unplugged: the capture ends at its next call and the queue closes.
  desktop->audio().set_endpoint_state(u"mic", seam::device_state::unplugged);
  AudioChunk chunk;
  while (capture.chunks.receive_for(std::chrono::nanoseconds::max(), chunk) == QueueWait::value) {
  }
  until_let_go(*desktop);
}

TEST(CaptureInput, StartFailuresAreTheOneReport) {
  struct Row {
    std::string mix;
    sim::Call call;
    bool null_result;
    const char* text;
  };
  const std::string usable = R"({"tag": 3, "bits": 32, "rate": 48000, "channels": 2})";
  const Row rows[] = {
      {R"({"tag": 1, "bits": 24, "rate": 48000, "channels": 2})", sim::Call::enum_top_level, false,
       "OSError: the device's mix is 24-bit, which Vorn can't use"},
      {usable, sim::Call::audio_get_mix_format, false, "OSError: listening to the microphone: Unspecified error"},
      {usable, sim::Call::create_event, false, "OSError: an event: The operation completed successfully."},
      {usable, sim::Call::audio_set_event_handle, false, "OSError: the capture's event: Unspecified error"},
      {usable, sim::Call::audio_get_service, true, "OSError: the capture: The operation completed successfully."},
      {usable, sim::Call::audio_start, false, "OSError: starting the capture: Unspecified error"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    ManualClock clock;
    auto desktop = capture_desktop(clock, microphone(row.mix, R"("silence")", false));
    if (row.call != sim::Call::enum_top_level) {
      desktop->faults().add({row.call, std::nullopt, std::nullopt,
                             row.null_result                      ? sim::FaultAction::null_result()
                             : row.call == sim::Call::create_event ? sim::FaultAction::fail(0)
                                                                   : sim::FaultAction::fail_hresult(seam::hresult::fail)});
    }
    Capture capture(*desktop, CaptureDevice{"mic"});
    auto report = capture.report();
    ASSERT_FALSE(report);
    EXPECT_EQ(agent_error_text(report.error()), row.text);
    AudioChunk none;
    EXPECT_EQ(capture.chunks.receive_for(std::chrono::nanoseconds::max(), none), QueueWait::ended);
    until_let_go(*desktop);
    EXPECT_EQ(desktop->audio().live_blocks(), 0u);
  }
}

const std::string kPlayer = R"([{"pid": 42, "image": "C:\\Apps\\player.exe"},
                                 {"pid": 43, "image": "C:\\Apps\\helper.exe", "parent": 42}])";

TEST(CaptureInput, AnApplicationsTreeIsHeardUntilItExits) {
  ManualClock clock;
  auto desktop = capture_desktop(clock, R"({"sessions": [{"pid": 43, "tone": {"hz": 1000, "amplitude": 0.25}},
                                              {"pid": 7, "tone": {"hz": 300, "amplitude": 0.5}}]})",
                      kPlayer);
  Capture capture(*desktop, CaptureApp{42});
  ASSERT_TRUE(capture.report());
  // The child's tone, and not the other process's.
  const auto first = samples_of(capture.next());
  ASSERT_EQ(first.size(), 160u);
  for (std::size_t i = 0; i < first.size(); ++i) {
    ASSERT_NEAR(first[i], std::round(static_cast<double>(tone_at(1000, 0.25, i, 16'000)) * 32767.0), 1.0) << i;
  }
  // The application exits: the capture ends within about a second and the
  // queue closes.
  const auto exited = clock.now();
  ASSERT_TRUE(desktop->end_process(42));
  std::size_t after = 0;
  AudioChunk chunk;
  while (capture.chunks.receive_for(std::chrono::nanoseconds::max(), chunk) == QueueWait::value) ++after;
  EXPECT_LE(clock.now() - exited, 1100ms);
  EXPECT_LE(after, 110u);
  until_let_go(*desktop);
  EXPECT_EQ(desktop->open_handles(), 0u);
}

TEST(CaptureInput, TheStopFlagWithAFullQueueEndsOnceTheReaderTakesAChunk) {
  ManualClock clock;
  auto desktop = capture_desktop(clock, microphone(R"({"tag": 3, "bits": 32, "rate": 48000, "channels": 2})", R"("silence")", true));
  const auto start = clock.now();
  Capture capture(*desktop, CaptureDevice{"mic"});
  ASSERT_TRUE(capture.report());
  // 64 chunks of 10 ms fill the queue; the thread then waits on it.
  const auto guard = std::chrono::steady_clock::now() + 30s;
  while (clock.now() < start + 650ms && std::chrono::steady_clock::now() < guard) std::this_thread::yield();
  capture.stop->store(true);
  std::size_t taken = 0;
  AudioChunk chunk;
  while (capture.chunks.receive_for(std::chrono::nanoseconds::max(), chunk) == QueueWait::value) ++taken;
  EXPECT_GE(taken, 64u);
  EXPECT_LE(taken, 66u);
  until_let_go(*desktop);

  // With the reader gone, at once.
  Capture gone(*desktop, CaptureDevice{"mic"});
  ASSERT_TRUE(gone.report());
  gone.stop->store(true);
  gone.chunks.close();
  until_let_go(*desktop);
}

TEST(AppCapture, ActivationFailures) {
  struct Row {
    std::string loopback;
    sim::Call call;
    bool null_result;
    const char* text;
  };
  const Row rows[] = {
      {"{}", sim::Call::audio_activate_interface, false,
       "OSError: listening on Windows needs Windows 10 version 2004 or later: Unspecified error"},
      {"{}", sim::Call::audio_activate_interface, true,
       "OSError: listening on Windows needs Windows 10 version 2004 or later: The operation completed successfully."},
      {"{}", sim::Call::audio_get_activate_result, false, "OSError: the app's sound: Unspecified error"},
      {"{}", sim::Call::audio_get_activate_result, true, "OSError: the app's sound: nothing came back"},
      {R"({"result": 2147500037})", sim::Call::enum_top_level, false, "OSError: the app's sound: Unspecified error"},
      {"{}", sim::Call::audio_query_client, true, "OSError: the app's sound: Invalid pointer"},
      {"{}", sim::Call::audio_initialize, false, "OSError: listening to the output: Unspecified error"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    ManualClock clock;
    auto desktop = capture_desktop(clock, R"({"loopback": )" + row.loopback + "}");
    if (row.call != sim::Call::enum_top_level) {
      desktop->faults().add({row.call, std::nullopt, std::nullopt,
                             row.null_result ? sim::FaultAction::null_result()
                                             : sim::FaultAction::fail_hresult(seam::hresult::fail)});
    }
    auto client = audio_app_capture(*desktop, 4242, LoopbackMode::exclude, "listening to the output");
    ASSERT_FALSE(client);
    EXPECT_EQ(agent_error_text(client.error()), row.text);
    EXPECT_EQ(desktop->audio().live_objects(), 0);
    EXPECT_EQ(desktop->audio().live_blocks(), 0u);
  }
}

TEST(AppCapture, NoCompletionWithinFiveSecondsAndALateOneIsReleased) {
  for (const char* completion : {R"("never")", "6000"}) {
    SCOPED_TRACE(completion);
    ManualClock clock;
    auto desktop = capture_desktop(clock, R"({"loopback": {"completion": )" + std::string(completion) + "}}");
    auto waited = std::async(std::launch::async, [&] {
      return audio_app_capture(*desktop, 42, LoopbackMode::include, "the app's sound");
    });
    clock.await_waiters(std::string(completion) == "6000" ? 2 : 1);
    clock.advance(5s);
    ASSERT_EQ(waited.wait_for(30s), std::future_status::ready);
    auto client = waited.get();
    ASSERT_FALSE(client);
    EXPECT_EQ(agent_error_text(client.error()), "TimeoutExpired: Windows didn't open the app's sound within 5 s");
    clock.advance(2s);  // the late completion finds nobody waiting
    until_let_go(*desktop);
  }
}

TEST(Listen, ACaptureThreadThatNeverReportsTimesOutAfterTenSeconds) {
  ManualClock clock;
  auto desktop = capture_desktop(clock, microphone(R"({"tag": 3, "bits": 32, "rate": 48000, "channels": 2})",
                                                   R"({"hz": 440, "amplitude": 0.5})", true));
  // The thread's first call waits until the test lets it go.
  const auto held = desktop->faults().add(
      {sim::Call::audio_create_enumerator, std::nullopt, std::nullopt, sim::FaultAction::block()});
  const auto stopped = desktop->faults().add(
      {sim::Call::audio_stop, std::nullopt, std::nullopt, sim::FaultAction::delay(0ns)});
  auto listening = std::async(std::launch::async, [&] { return start_listening(*desktop, CaptureDevice{"mic"}); });
  ASSERT_TRUE(desktop->faults().wait_until_blocked(held, 1, 30'000ms));
  clock.await_waiters(1);
  clock.advance(10s);
  ASSERT_EQ(listening.wait_for(30s), std::future_status::ready);
  auto stream = listening.get();
  ASSERT_FALSE(stream);
  EXPECT_EQ(agent_error_text(stream.error()), "TimeoutExpired: Windows didn't start listening within 10 s");
  // Started late, the thread finds its stop flag set and lets go of
  // everything.
  desktop->faults().release(held);
  const auto guard = std::chrono::steady_clock::now() + 30s;
  while (desktop->faults().hits(stopped) == 0 && std::chrono::steady_clock::now() < guard) std::this_thread::yield();
  ASSERT_EQ(desktop->faults().hits(stopped), 1u);
  until_let_go(*desktop);
}

TEST(Listen, TheOutputLeavesOutTheAgentsOwnVoice) {
  // The agent's voice on the speakers (a constant 0.25) and another
  // program's tone: the output is everything but this process's tree,
  // and this process's tree is the voice alone.
  struct Row {
    CaptureSource source;
    bool hears_voice;
  };
  const Row rows[] = {{CaptureOutput{}, false}, {CaptureApp{4242}, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.hears_voice);
    ManualClock clock;
    auto desktop = capture_desktop(clock, R"({"endpoints": [{"id": "spk", "name": "Speakers", "flow": "render"}],
                                   "defaults": {"render": "spk"},
                                   "sessions": [{"pid": 7, "tone": {"hz": 1000, "amplitude": 0.25}}]})",
                        R"([{"pid": 7, "image": "C:\\Apps\\player.exe"}])");
    auto stream = start_listening(*desktop, row.source);
    ASSERT_TRUE(stream) << agent_error_text(stream.error());
    // Half a second of voice, played out while the capture waits on its
    // full queue.
    auto [sender, receiver] = make_queue<VoiceMessage>(kVoiceQueueMessages, clock);
    AudioChunk quarter;
    for (int i = 0; i < 2'000; ++i) quarter.insert(quarter.end(), {0x00, 0x20});
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(sender.send(VoicePcm{quarter}));
    sender.close();
    audio_voice_output(*desktop, "spk", true, std::move(receiver), std::make_shared<VoiceProgress>(),
                       [](std::expected<VoiceStarted, AgentError>) {});
    double sum = 0;
    int peak = 0;
    std::size_t count = 0;
    for (int c = 0; c < 300; ++c) {
      const auto next = (*stream)->next_chunk(1s);
      ASSERT_EQ(next.kind, CaptureNext::Kind::chunk);
      for (const auto s : samples_of(next.bytes)) {
        sum += s;
        peak = std::max(peak, std::abs(static_cast<int>(s)));
        ++count;
      }
    }
    const double mean = sum / static_cast<double>(count);
    if (row.hears_voice) {
      EXPECT_GT(mean, 1'000.0);  // 8 000 samples of 8 192 in 48 000
      EXPECT_LE(peak, 8'200);    // and no tone on top
    } else {
      EXPECT_LT(std::abs(mean), 100.0);
      EXPECT_GE(peak, 8'000);  // the tone is heard
    }
    stream->reset();
    until_let_go(*desktop);
  }
}

// The bounded channel from the capture thread to the session's task: a
// sender that finds no room waits until the task takes one (a window of
// real time shows the wait: a sender let into a full channel ends well
// inside it), and the receiver's going frees a waiting sender with a
// refusal. Every wait is bounded; a still-held sender is freed by closing
// the receiving end before the thread is joined.
TEST(AudioChannel, AFullChannelHoldsTheSenderUntilTheTaskTakes) {
  using Channel = AsyncChannel<int>;
  auto [sender, receiver] = Channel::make(2);
  std::atomic<int> wakes{0};
  receiver.set_wake([&wakes] { ++wakes; });
  ASSERT_TRUE(sender.send_blocking(1));
  ASSERT_TRUE(sender.send_blocking(2));
  EXPECT_EQ(wakes.load(), 2);
  auto third = std::async(std::launch::async, [s = sender] { return s.send_blocking(3); });
  struct FreeOnExit {
    Channel::Receiver& receiver;
    std::future<bool>& sent;
    ~FreeOnExit() {
      if (sent.valid() && sent.wait_for(0s) != std::future_status::ready) receiver.reset();
    }
  } free_on_exit{receiver, third};
  const bool held = third.wait_for(200ms) == std::future_status::timeout;
  int value = 0;
  const auto first = receiver.try_receive(value);
  const bool let_in = third.wait_for(10s) == std::future_status::ready;
  EXPECT_TRUE(held) << "a third sender got into a channel with room for two";
  ASSERT_TRUE(let_in) << "the third sender was still held after the task took one";
  EXPECT_TRUE(third.get());
  EXPECT_EQ(first, Channel::Look::value);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(receiver.try_receive(value), Channel::Look::value);
  EXPECT_EQ(value, 2);
  EXPECT_EQ(receiver.try_receive(value), Channel::Look::value);
  EXPECT_EQ(value, 3);
  EXPECT_EQ(receiver.try_receive(value), Channel::Look::empty);
  // The last sender gone: closed once drained.
  sender.reset();
  EXPECT_EQ(receiver.try_receive(value), Channel::Look::closed);
  EXPECT_TRUE(receiver.ready());
}

TEST(AudioChannel, TheReceiversGoingRefusesTheWaitingSenderAndLaterSends) {
  using Channel = AsyncChannel<int>;
  auto [sender, receiver] = Channel::make(1);
  ASSERT_TRUE(sender.send_blocking(1));
  // The thread owns what it uses: when the receiver's going does not free
  // it (nothing else can), it is left behind after the failure is reported.
  auto answer = std::make_shared<std::promise<bool>>();
  auto second = answer->get_future();
  std::thread sending([answer, s = sender] { answer->set_value(s.send_blocking(2)); });
  const bool held = second.wait_for(200ms) == std::future_status::timeout;
  receiver.reset();
  const bool freed = second.wait_for(10s) == std::future_status::ready;
  if (freed) {
    sending.join();
  } else {
    sending.detach();
  }
  EXPECT_TRUE(held) << "a second sender got into a channel with room for one";
  ASSERT_TRUE(freed) << "the held sender was not freed when the receiver went";
  EXPECT_FALSE(second.get());
  EXPECT_TRUE(sender.receiver_gone());
  EXPECT_FALSE(sender.send_blocking(3));
}

}  // namespace
}  // namespace zor::infra::device_agent::audio
