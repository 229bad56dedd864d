// The playback pump over a fake voice whose unplayed count is a function of
// a clock that only the pump's own 5 ms pauses move: every input is queued
// before the pump starts (or from the fake's hooks, on the pump's thread),
// so each run is the same to the tick. Replies are stamped with the clock
// as the pump sends them.

#include "infra/device-agent/audio/marks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"

namespace zor::infra::device_agent::audio {
namespace {

using namespace std::chrono_literals;

struct VoiceLog {
  std::vector<AudioChunk> writes;
  std::vector<Clock::Steady> play_nows;
  int cuts = 0;
};

// Every hook runs on the pump's thread.
class FakeVoice final : public VoiceSink {
 public:
  FakeVoice(ManualClock& clock, std::shared_ptr<VoiceLog> log) : clock_(clock), log_(std::move(log)) {}

  std::function<std::uint64_t(Clock::Steady)> unplayed_at = [](Clock::Steady) { return 0; };
  std::function<void(std::size_t)> on_write;  // the write's index
  std::function<void()> on_play_now;
  std::optional<std::size_t> fail_write;
  std::chrono::nanoseconds latency_value{0};

  std::expected<void, AgentError> write(std::span<const std::uint8_t> bytes) override {
    const std::size_t index = log_->writes.size();
    if (fail_write && *fail_write == index) {
      return std::unexpected(AgentError::py("OSError", "the speakers stopped: the output went away"));
    }
    log_->writes.emplace_back(bytes.begin(), bytes.end());
    if (on_write) on_write(index);
    return {};
  }
  std::uint64_t unplayed() const override { return unplayed_at(clock_.now()); }
  std::chrono::nanoseconds latency() const override { return latency_value; }
  void play_now() override {
    log_->play_nows.push_back(clock_.now());
    if (on_play_now) on_play_now();
  }
  std::expected<void, AgentError> cut() override {
    ++log_->cuts;
    return {};
  }

 private:
  ManualClock& clock_;
  std::shared_ptr<VoiceLog> log_;
};

struct Reply {
  std::string text;
  Clock::Steady at;
};

// One pump on a thread of its own, its input queued by the test.
struct PumpRun {
  ManualClock clock;
  Clock::Steady start = clock.now();
  std::shared_ptr<VoiceLog> log = std::make_shared<VoiceLog>();
  std::unique_ptr<FakeVoice> voice = std::make_unique<FakeVoice>(clock, log);
  FakeVoice* fake = voice.get();
  SpeakChannel::Sender input;
  SpeakChannel::Receiver input_end;
  ReplyChannel::Receiver replies;
  ReplyChannel::Sender reply_end;
  std::shared_ptr<FlushRequests> flush_requests = std::make_shared<FlushRequests>(0);

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Reply> got;
  std::optional<std::optional<std::string>> result;
  std::jthread thread;

  PumpRun() {
    auto [tx, rx] = SpeakChannel::make(kSpeakInputRoom);
    input = std::move(tx);
    input_end = std::move(rx);
    auto [reply_tx, reply_rx] = ReplyChannel::make(kReplyRoom);
    reply_end = std::move(reply_tx);
    replies = std::move(reply_rx);
    // Called on the pump's thread right after each reply is queued.
    replies.set_wake([this] {
      std::string text;
      std::lock_guard lock(mutex);
      while (replies.try_receive(text) == ReplyChannel::Look::value) got.push_back({text, clock.now()});
      changed.notify_all();
    });
  }
  ~PumpRun() {
    input.reset();
    thread = {};
  }

  void queue(SpeakInput item) { ASSERT_TRUE(input.try_send(item)); }
  void audio(std::size_t bytes) { queue(SpeakAudio{AudioChunk(bytes, 0x11)}); }
  void mark(std::string id) { queue(SpeakMark{std::move(id)}); }
  void flush() {
    flush_requests->fetch_add(1);
    queue(SpeakFlush{});
  }

  void run() {
    thread = std::jthread([this] {
      auto done = audio_marks_task(std::move(voice), std::move(input_end), std::move(reply_end), flush_requests, clock);
      std::lock_guard lock(mutex);
      result = std::move(done);
      changed.notify_all();
    });
  }
  std::vector<Reply> wait_replies(std::size_t n) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, 30s, [&] { return got.size() >= n || result.has_value(); });
    return got;
  }
  // Closes the input and waits for the pump's end.
  std::optional<std::string> finish() {
    input.reset();
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, 30s, [&] { return result.has_value(); }));
    return result.value_or(std::string("no end"));
  }
  std::vector<std::string> texts() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& reply : got) out.push_back(reply.text);
    return out;
  }
};

// The fake plays what it was given at 16 samples a millisecond from `from`
// on (all of it written at `from`).
std::function<std::uint64_t(Clock::Steady)> playing(PumpRun& run) {
  return [from = run.start, log = run.log.get()](Clock::Steady now) -> std::uint64_t {
    std::uint64_t samples = 0;
    for (const auto& chunk : log->writes) samples += chunk.size();
    samples /= 2;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - from).count();
    const std::uint64_t heard = static_cast<std::uint64_t>(ms) * 16;
    return heard >= samples ? 0 : samples - heard;
  };
}

TEST(PlayedReply, IsCompactWithTheIdEscaped) {
  EXPECT_EQ(played_reply("a", false), R"({"t":"played","id":"a"})");
  EXPECT_EQ(played_reply("", true), R"({"t":"played","id":"","flushed":true})");
  EXPECT_EQ(played_reply("q\"\\\n\x01\xC3\xA9", false), "{\"t\":\"played\",\"id\":\"q\\\"\\\\\\n\\u0001\xC3\xA9\"}");
}

TEST(CountSamples, AnOddByteWaitsForTheNextChunk) {
  struct Row {
    bool odd_before;
    std::size_t bytes;
    std::uint64_t samples;
    bool odd_after;
  };
  for (const Row& row : std::vector<Row>{{false, 1, 0, true},
                                         {true, 3, 2, false},
                                         {false, 0, 0, false},
                                         {true, 0, 0, true},
                                         {false, 640, 320, false},
                                         {true, 1, 1, false},
                                         {false, 32'001, 16'000, true}}) {
    bool odd = row.odd_before;
    EXPECT_EQ(count_samples(odd, row.bytes), row.samples) << row.bytes;
    EXPECT_EQ(odd, row.odd_after) << row.bytes;
  }
}

TEST(MarksTask, AMarkIsReachedWhenUnplayedReadsZeroAndAnsweredOneLatencyLater) {
  PumpRun run;
  run.fake->latency_value = 23ms;
  run.fake->unplayed_at = playing(run);
  run.audio(32'000);
  run.mark("m");
  run.run();
  const auto replies = run.wait_replies(1);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].text, R"({"t":"played","id":"m"})");
  // Unplayed first reads 0 at the check of 1000 ms; 1023 ms falls between
  // checks, so the answer comes at 1025 ms.
  EXPECT_EQ(replies[0].at - run.start, 1025ms);
  EXPECT_EQ(run.finish(), std::nullopt);
  ASSERT_EQ(run.log->writes.size(), 1u);
  EXPECT_EQ(run.log->writes[0].size(), 32'000u);
}

TEST(MarksTask, MarksWithNoAudioBetweenAreAnsweredTogetherInOrder) {
  PumpRun run;
  run.fake->latency_value = 10ms;
  run.fake->unplayed_at = playing(run);
  run.audio(640);
  run.mark("first");
  run.mark("second");
  run.audio(640);
  run.mark("third");
  run.run();
  const auto replies = run.wait_replies(3);
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0].text, R"({"t":"played","id":"first"})");
  EXPECT_EQ(replies[1].text, R"({"t":"played","id":"second"})");
  EXPECT_EQ(replies[0].at, replies[1].at);
  // 320 samples are heard after 20 ms, 640 after 40 ms; each answer comes
  // one latency later.
  EXPECT_EQ(replies[0].at - run.start, 30ms);
  EXPECT_EQ(replies[2].text, R"({"t":"played","id":"third"})");
  EXPECT_EQ(replies[2].at - run.start, 50ms);
  EXPECT_EQ(run.finish(), std::nullopt);
}

TEST(MarksTask, AFlushAnswersThePendingMarksFlushedAndDropsTheAudioQueuedBeforeIt) {
  PumpRun run;
  run.fake->unplayed_at = [](Clock::Steady) { return 1'000'000; };  // nothing is ever heard
  run.audio(640);
  run.mark("a");
  run.mark("b");
  run.mark("c");
  run.audio(640);  // reaches the pump before the flush, after the session saw it
  run.queue(SpeakFlush{});
  run.mark("after");
  run.audio(6);
  run.mark("later");
  // The session counts the flush while the pump writes the first chunk.
  run.fake->on_write = [&](std::size_t index) {
    if (index == 0) run.flush_requests->fetch_add(1);
  };
  run.run();
  const auto replies = run.wait_replies(4);
  EXPECT_EQ(run.texts(), (std::vector<std::string>{R"({"t":"played","id":"a","flushed":true})",
                                                    R"({"t":"played","id":"b","flushed":true})",
                                                    R"({"t":"played","id":"c","flushed":true})",
                                                    R"({"t":"played","id":"after"})"}));
  EXPECT_EQ(run.finish(), std::nullopt);
  EXPECT_EQ(run.log->cuts, 1);
  ASSERT_EQ(run.log->writes.size(), 2u) << "the chunk queued before the flush never reaches the voice";
  EXPECT_EQ(run.log->writes[0].size(), 640u);
  EXPECT_EQ(run.log->writes[1].size(), 6u);
  EXPECT_EQ(run.texts().size(), 4u) << "the mark after new audio waits for it to be heard";
}

TEST(MarksTask, AFlushWithNothingQueuedAnswersNothingAndLaterAudioPlays) {
  PumpRun run;
  run.flush();
  run.audio(4);
  run.mark("m");
  run.run();
  EXPECT_EQ(run.wait_replies(1).size(), 1u);
  EXPECT_EQ(run.texts(), (std::vector<std::string>{R"({"t":"played","id":"m"})"}));
  EXPECT_EQ(run.finish(), std::nullopt);
  EXPECT_EQ(run.log->cuts, 1);
  EXPECT_EQ(run.log->writes.size(), 1u);
}

TEST(MarksTask, PlayNowComesOnceAfter60msWithoutAudioAndAgainOnlyAfterMoreAudio) {
  PumpRun run;
  run.audio(640);
  run.mark("m");
  Clock::Steady second_write{};
  // At the first play_now the pump goes on polling; 300 ms later (one
  // check of the fake's unplayed) more audio is queued from the pump's own
  // thread.
  bool queued_more = false;
  run.fake->unplayed_at = [&](Clock::Steady now) -> std::uint64_t {
    if (!queued_more && !run.log->play_nows.empty() && now - run.log->play_nows[0] >= 300ms) {
      queued_more = true;
      SpeakInput more = SpeakAudio{AudioChunk(640, 1)};
      EXPECT_TRUE(run.input.try_send(more));
    }
    return 1'000'000;
  };
  run.fake->on_write = [&](std::size_t index) {
    if (index == 1) second_write = run.clock.now();
  };
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t seen = 0;
  run.fake->on_play_now = [&] {
    std::lock_guard lock(mutex);
    ++seen;
    changed.notify_all();
  };
  run.run();
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return seen >= 2; }));
  }
  EXPECT_EQ(run.finish(), std::nullopt);
  ASSERT_EQ(run.log->play_nows.size(), 2u);
  EXPECT_EQ(run.log->play_nows[0] - run.start, 60ms);
  EXPECT_EQ(run.log->play_nows[1] - second_write, 60ms);
  EXPECT_GE(run.log->play_nows[1] - run.log->play_nows[0], 300ms);
  EXPECT_TRUE(run.texts().empty());
}

TEST(MarksTask, WithNoMarkPendingPlayNowNeverComes) {
  PumpRun run;
  run.audio(640);
  run.mark("m");  // answered at the first check: nothing is unplayed
  run.run();
  ASSERT_EQ(run.wait_replies(1).size(), 1u);
  // The pump now sleeps in its input; time passes without it.
  run.clock.advance(1s);
  SpeakInput more = SpeakAudio{AudioChunk(640, 2)};
  ASSERT_TRUE(run.input.try_send(more));
  run.clock.advance(1s);
  EXPECT_EQ(run.finish(), std::nullopt);
  EXPECT_EQ(run.log->writes.size(), 2u);
  EXPECT_TRUE(run.log->play_nows.empty());
}

TEST(MarksTask, AFailedWriteEndsTheTaskWithItsTextAndThePendingMarksUnanswered) {
  PumpRun run;
  run.fake->unplayed_at = [](Clock::Steady) { return 1'000'000; };
  run.fake->fail_write = 1;
  run.audio(640);
  run.mark("m");
  run.audio(640);
  run.mark("n");
  run.run();
  std::optional<std::string> result;
  {
    std::unique_lock lock(run.mutex);
    ASSERT_TRUE(run.changed.wait_for(lock, 30s, [&] { return run.result.has_value(); }));
    result = *run.result;
  }
  EXPECT_EQ(result, std::optional<std::string>("OSError: the speakers stopped: the output went away"));
  EXPECT_TRUE(run.texts().empty());
  // The receiving end went with the task: the session's next send fails.
  SpeakInput more = SpeakMark{"late"};
  EXPECT_FALSE(run.input.try_send(more));
}

TEST(MarksTask, ARepliesReceiverThatIsGoneDropsTheRepliesAndThePumpGoesOn) {
  PumpRun run;
  run.replies.reset();
  run.audio(640);
  run.mark("m");
  run.audio(640);
  run.mark("n");
  run.audio(2);
  run.run();
  // The pump drains the closed input and ends.
  EXPECT_EQ(run.finish(), std::nullopt);
  EXPECT_EQ(run.log->writes.size(), 3u);
}

}  // namespace
}  // namespace zor::infra::device_agent::audio
