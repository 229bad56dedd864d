#include "infra/device-agent/audio/audio_platform.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "infra/device-agent/audio/internal/soundless_audio.h"
#include "infra/device-agent/shared/agent_state.h"

namespace zor::infra::device_agent::audio {
namespace {

using namespace std::chrono_literals;

void expect_no_audio(const AgentError& error) {
  EXPECT_EQ(error.kind(), shared::AgentErrorKind::py);
  EXPECT_EQ(error.exception(), "OSError");
  EXPECT_EQ(error.message(), "this agent was given no audio");
  EXPECT_EQ(error.status(), 500);
}

TEST(SoundlessAudio, EveryOperationFailsWithTheNoAudioOSError) {
  SoundlessAudio soundless;
  auto sources = soundless.list_sources();
  ASSERT_FALSE(sources);
  expect_no_audio(sources.error());
  for (const std::optional<std::string>& from : {std::optional<std::string>{}, std::optional<std::string>{"room"}}) {
    auto stream = soundless.listen(from);
    ASSERT_FALSE(stream);
    expect_no_audio(stream.error());
  }
  auto take = soundless.take_mic();
  ASSERT_FALSE(take);
  expect_no_audio(take.error());
  auto give = soundless.give_mic_back();
  ASSERT_FALSE(give);
  expect_no_audio(give.error());
  auto mic = soundless.speak_mic();
  ASSERT_FALSE(mic);
  expect_no_audio(mic.error());
  auto speakers = soundless.speak_speakers();
  ASSERT_FALSE(speakers);
  expect_no_audio(speakers.error());
}

// A fake as tests put in the agent.
class FakeAudio final : public AudioPlatform {
 public:
  std::expected<AudioSources, AgentError> list_sources() override {
    AudioSources sources;
    sources.speak = true;
    return sources;
  }
  std::expected<std::unique_ptr<CaptureStream>, AgentError> listen(const std::optional<std::string>&) override {
    return std::make_unique<CaptureStream>();
  }
  std::expected<void, AgentError> take_mic() override { return {}; }
  std::expected<void, AgentError> give_mic_back() override { return {}; }
  std::expected<std::unique_ptr<VoiceSink>, AgentError> speak_mic() override {
    return std::unexpected(AgentError::bad_request("no cable"));
  }
  std::expected<std::unique_ptr<VoiceSink>, AgentError> speak_speakers() override {
    return std::unexpected(AgentError::bad_request("no speakers"));
  }
};

TEST(AgentAudio, IsSoundlessUntilOneIsSetThenTheOneSet) {
  shared::AgentState agent;
  auto before = agent_audio(agent)->list_sources();
  ASSERT_FALSE(before);
  expect_no_audio(before.error());

  auto fake = std::make_shared<FakeAudio>();
  set_agent_audio(agent, fake);
  EXPECT_EQ(agent_audio(agent), fake);
  auto after = agent_audio(agent)->list_sources();
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->speak);
  // A stream without a queue reads as ended.
  auto stream = agent_audio(agent)->listen(std::nullopt);
  ASSERT_TRUE(stream);
  EXPECT_EQ((*stream)->next_chunk(100ms).kind, CaptureNext::Kind::ended);
}

TEST(CaptureStream, GivesChunksInOrderThenTimesOutThenEnds) {
  ManualClock clock;
  auto [sender, receiver] = make_queue<AudioChunk>(kListenQueueChunks, clock);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  CaptureStream stream(std::move(receiver), stop);

  ASSERT_TRUE(sender.send({1, 2}));
  ASSERT_TRUE(sender.send({3}));
  auto first = stream.next_chunk(100ms);
  ASSERT_EQ(first.kind, CaptureNext::Kind::chunk);
  EXPECT_EQ(first.bytes, (AudioChunk{1, 2}));
  EXPECT_EQ(stream.next_chunk(100ms).bytes, (AudioChunk{3}));
  // Nothing waiting: a zero timeout is over at once.
  EXPECT_EQ(stream.next_chunk(0ms).kind, CaptureNext::Kind::timed_out);

  // The last chunk before the sender goes is still taken, then the end.
  ASSERT_TRUE(sender.send({4}));
  sender.close();
  EXPECT_EQ(stream.next_chunk(100ms).kind, CaptureNext::Kind::chunk);
  EXPECT_EQ(stream.next_chunk(100ms).kind, CaptureNext::Kind::ended);
  // A timeout past what the clock holds waits without a deadline (here it
  // ends at once: nothing sends any more).
  EXPECT_EQ(stream.next_chunk(std::chrono::nanoseconds::max()).kind, CaptureNext::Kind::ended);
  EXPECT_FALSE(stop->load());
}

TEST(CaptureStream, LettingGoSetsTheStopFlagAndTheSenderSeesTheReceiverGone) {
  auto [sender, receiver] = make_queue<AudioChunk>(2);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  ASSERT_TRUE(sender.send({1}));
  {
    CaptureStream stream(std::move(receiver), stop);
    EXPECT_FALSE(sender.receiver_gone());
  }
  EXPECT_TRUE(stop->load());
  EXPECT_TRUE(sender.receiver_gone());
  EXPECT_FALSE(sender.send({2}));
}

// The messages the voice thread would take, in order.
std::vector<VoiceMessage> drain(QueueReceiver<VoiceMessage>& receiver) {
  std::vector<VoiceMessage> messages;
  VoiceMessage message;
  while (receiver.receive_for(0ms, message) == QueueWait::value) {
    messages.push_back(std::move(message));
  }
  return messages;
}

AudioChunk pcm(const VoiceMessage& message) {
  const auto* bytes = std::get_if<VoicePcm>(&message);
  return bytes ? bytes->bytes : AudioChunk{0xEE};
}

TEST(VoiceSink, SendsWholeSamplesAndHoldsAnOddByteForTheNextWrite) {
  auto [sender, receiver] = make_queue<VoiceMessage>(kVoiceQueueMessages);
  VoiceSink sink(std::move(sender), 20ms, std::string(kCableWentAway), std::make_shared<VoiceProgress>(), 48'000);

  const std::uint8_t three[] = {1, 2, 3};
  ASSERT_TRUE(sink.write(three));
  const std::uint8_t one[] = {4};
  ASSERT_TRUE(sink.write(one));
  // One byte alone: nothing sent, still a success.
  const std::uint8_t five[] = {5};
  ASSERT_TRUE(sink.write(five));
  ASSERT_TRUE(sink.write({}));
  EXPECT_EQ(sink.samples_sent(), 2u);

  // The cut forgets the held 5; the next write starts a fresh sample.
  ASSERT_TRUE(sink.cut());
  const std::uint8_t pair[] = {6, 7};
  ASSERT_TRUE(sink.write(pair));
  EXPECT_EQ(sink.samples_sent(), 3u);

  auto messages = drain(receiver);
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(pcm(messages[0]), (AudioChunk{1, 2}));
  EXPECT_EQ(pcm(messages[1]), (AudioChunk{3, 4}));
  EXPECT_TRUE(std::holds_alternative<VoiceRestart>(messages[2]));
  EXPECT_EQ(pcm(messages[3]), (AudioChunk{6, 7}));
  EXPECT_EQ(sink.latency(), 20ms);
}

TEST(VoiceSink, CutRaisesTheGenerationFirstAndPlayNowSetsTheFlag) {
  auto [sender, receiver] = make_queue<VoiceMessage>(kVoiceQueueMessages);
  auto progress = std::make_shared<VoiceProgress>();
  VoiceSink sink(std::move(sender), 0ms, std::string(kSpeakersWentAway), progress, 16'000);
  ASSERT_TRUE(sink.cut());
  ASSERT_TRUE(sink.cut());
  EXPECT_EQ(progress->cut_generation.load(), 2u);
  EXPECT_FALSE(progress->play_now.load());
  sink.play_now();
  EXPECT_TRUE(progress->play_now.load());
}

TEST(VoiceSink, FailsWithItsWentAwayTextOnceTheVoiceThreadHasEnded) {
  for (std::string_view went_away : {kCableWentAway, kSpeakersWentAway}) {
    auto [sender, receiver] = make_queue<VoiceMessage>(kVoiceQueueMessages);
    VoiceSink sink(std::move(sender), 0ms, std::string(went_away), std::make_shared<VoiceProgress>(), 16'000);
    receiver.close();
    const std::uint8_t pair[] = {1, 2};
    auto written = sink.write(pair);
    ASSERT_FALSE(written);
    EXPECT_EQ(agent_error_text(written.error()), "OSError: " + std::string(went_away));
    EXPECT_EQ(sink.samples_sent(), 0u);
    auto cut = sink.cut();
    ASSERT_FALSE(cut);
    EXPECT_EQ(agent_error_text(cut.error()), "OSError: " + std::string(went_away));
  }
}

TEST(VoiceSink, UnplayedIsTheDeviceBacklogAtTheAgentRatePlusWhatIsQueued) {
  struct Row {
    std::uint64_t rate;
    std::uint64_t unplayed_frames;
    std::uint64_t received;  // samples the voice thread took
    std::uint64_t expected;
  };
  // Four samples sent in each row.
  const Row rows[] = {
      {48'000, 0, 4, 0},         // everything taken and played
      {48'000, 3, 4, 1},         // 3 frames at 48 kHz: one sample at 16 kHz
      {48'000, 4, 4, 2},         // 4/3 rounds up
      {44'100, 441, 0, 164},     // 160 in the device, 4 still queued
      {16'000, 10, 6, 10},       // taken more than sent: nothing queued counted
      {0, 1, 4, UINT64_MAX},     // no rate: the most there is
  };
  for (const Row& row : rows) {
    auto [sender, receiver] = make_queue<VoiceMessage>(kVoiceQueueMessages);
    auto progress = std::make_shared<VoiceProgress>();
    VoiceSink sink(std::move(sender), 0ms, std::string(kCableWentAway), progress, row.rate);
    const std::uint8_t eight[8] = {};
    ASSERT_TRUE(sink.write(eight));
    progress->unplayed_frames = row.unplayed_frames;
    progress->samples_received = row.received;
    EXPECT_EQ(sink.unplayed(), row.expected) << row.rate << " " << row.unplayed_frames;
  }
}

}  // namespace
}  // namespace zor::infra::device_agent::audio
