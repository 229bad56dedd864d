// The session over a scripted websocket that also collects what the server
// queues on the viewer channel: the handshakes of each version, the first
// grab and its failure forms, ServerInit's bytes, the message table with
// its endings, and what reaches the frame and input threads.

#include "infra/device-agent/screen/rfb/server.h"
#include "infra/device-agent/screen/rfb/internal/blocking.h"

#include <gtest/gtest.h>

#include <deque>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "infra/device-agent/screen/rfb/tests/rfb_test_support.h"
#include "infra/device-agent/tests/fake_desktop_platform.h"

namespace zor::infra::device_agent::screen::rfb {
namespace {

using namespace std::chrono_literals;
using Kind = ViewerMessage::Kind;
using Outcome = std::expected<void, std::string>;
using Strings = std::vector<std::string>;
using testing_support::FakeDesktopPlatform;

std::string bytes(std::initializer_list<int> list) {
  std::string out;
  for (int b : list) {
    out.push_back(static_cast<char>(b));
  }
  return out;
}

// The error text of an outcome; empty for success.
std::string ending(const Outcome& outcome) { return outcome ? std::string() : outcome.error(); }

struct Step {
  ViewerMessage message;
  std::size_t await_received = 0;  // not 0: first wait until this many server messages came
};

Step binary(std::string payload) { return Step{ViewerMessage{Kind::binary, std::move(payload)}, 0}; }
Step other() { return Step{ViewerMessage{Kind::other, "ping"}, 0}; }
Step await_received(std::size_t n) { return Step{ViewerMessage{}, n}; }

class ScriptedViewer final : public ViewerIncoming {
 public:
  ScriptedViewer() {
    auto [sender, receiver] = make_viewer_channel(64);
    sender_ = std::move(sender);
    receiver_ = std::move(receiver);
  }
  void script(std::vector<Step> steps) { steps_.insert(steps_.end(), steps.begin(), steps.end()); }

  boost::asio::awaitable<ViewerMessage> next() override {
    while (!steps_.empty()) {
      Step step = std::move(steps_.front());
      steps_.pop_front();
      if (step.await_received != 0) {
        while (received.size() < step.await_received) {
          auto message = receiver_.receive_for(30s);
          if (!message) {
            ADD_FAILURE() << "the server sent " << received.size() << " messages, not " << step.await_received;
            break;
          }
          received.push_back(std::move(*message));
        }
        continue;
      }
      co_return step.message;
    }
    co_return ViewerMessage{Kind::end, {}};
  }
  void drain() {
    while (auto message = receiver_.try_receive()) {
      received.push_back(std::move(*message));
    }
  }

  Outcome run(std::shared_ptr<shared::AgentState> agent) {
    boost::asio::io_context io;
    std::optional<Outcome> outcome;
    ViewerReader reader(*this);
    boost::asio::co_spawn(
        io,
        [&, sender = std::move(sender_)]() mutable -> boost::asio::awaitable<void> {
          outcome = co_await rfb_server(reader, std::move(sender), std::move(agent));
        },
        boost::asio::detached);
    io.run();
    drain();
    left_buffered = reader.held();
    return outcome.value_or(std::unexpected(std::string("the session never ended")));
  }

  Strings received;
  std::size_t left_buffered = 0;  // what the reader held when the session ended

 private:
  std::deque<Step> steps_;
  ViewerSender sender_;
  ViewerReceiver receiver_;
};

struct ServerRig {
  ManualClock clock;
  std::shared_ptr<FakeDesktopPlatform> desktop = std::make_shared<FakeDesktopPlatform>();
  std::shared_ptr<shared::AgentState> agent = std::make_shared<shared::AgentState>(nullptr, &clock);
  ScriptedViewer viewer;

  ServerRig() {
    desktop->answer_captures();
    desktop->record_input();
    agent->platform = desktop;
  }
  Outcome run(std::vector<Step> steps) {
    viewer.script(std::move(steps));
    return viewer.run(std::move(agent));
  }
};

// ServerInit of the fake's white 8 × 6 screen.
const std::string kServerInit8x6 = bytes({0, 8, 0, 6, 0x20, 0x18, 0, 1, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0x10, 8, 0, 0, 0,
                                          0, 0, 0, 0, 4}) +
                                   "Vorn";

TEST(RfbServerHandshake, EachVersionToServerInit) {
  struct Case {
    std::vector<Step> steps;
    Strings expected;
  };
  const std::vector<Case> cases{
      {{binary("RFB 003.003\n"), binary("\x01")},
       {"RFB 003.008\n", bytes({0, 0, 0, 1}), kServerInit8x6}},
      {{binary("RFB 003.007\n"), binary("\x01"), binary(bytes({0}))},
       {"RFB 003.008\n", bytes({1, 1}), kServerInit8x6}},
      {{binary("RFB 003.889\n"), binary(bytes({1, 1}))},
       {"RFB 003.008\n", bytes({1, 1}), bytes({0, 0, 0, 0}), kServerInit8x6}},
      // The version in pieces with a text message between: still read whole.
      {{binary("RFB 0"), other(), binary("03.008\n\x01"), binary("\x01")},
       {"RFB 003.008\n", bytes({1, 1}), bytes({0, 0, 0, 0}), kServerInit8x6}},
  };
  for (const auto& c : cases) {
    ServerRig rig;
    auto agent = rig.agent;
    EXPECT_EQ(rig.run(c.steps), Outcome{});
    EXPECT_EQ(rig.viewer.received, c.expected);
    // Both threads ended before the session did: none holds the agent.
    EXPECT_EQ(agent.use_count(), 1);
  }
}

TEST(RfbServerHandshake, RefusalsAndEndings) {
  struct Case {
    std::vector<Step> steps;
    Strings expected;
    std::string outcome;
  };
  const std::string offered = "the client chose a security type it wasn't offered";
  const std::vector<Case> cases{
      {{binary("RFB 003.008\n"), binary("\x02")},
       {"RFB 003.008\n", bytes({1, 1}), bytes({0, 0, 0, 1, 0, 0, 0, 23}) + "only security type None"},
       offered},
      {{binary("RFB 003.007\n"), binary(bytes({0}))}, {"RFB 003.008\n", bytes({1, 1})}, offered},
      {{binary("GET / HTTP/1.1\r\n")}, {"RFB 003.008\n"}, "not an RFB client"},
      {{binary("RFB 003.00")}, {"RFB 003.008\n"}, "no version"},
      {{binary("RFB 003.008\n")}, {"RFB 003.008\n", bytes({1, 1})}, "no security type"},
      {{binary("RFB 003.008\n\x01")}, {"RFB 003.008\n", bytes({1, 1}), bytes({0, 0, 0, 0})}, "no ClientInit"},
      {{binary("RFB 003.003\n")}, {"RFB 003.008\n", bytes({0, 0, 0, 1})}, "no ClientInit"},
  };
  for (const auto& c : cases) {
    ServerRig rig;
    Outcome outcome = rig.run(c.steps);
    EXPECT_EQ(ending(outcome), c.outcome);
    EXPECT_EQ(rig.viewer.received, c.expected) << c.outcome;
  }
}

TEST(RfbServerHandshake, FirstGrabFailureInEachVersionsForm) {
  const std::string reason = "OSError: the screen is gone";
  const std::string length = bytes({0, 0, 0, static_cast<int>(reason.size())});
  for (auto [version, prefix] : {std::pair{"RFB 003.003\n", bytes({0, 0, 0, 0})}, std::pair{"RFB 003.007\n", bytes({0})},
                                  std::pair{"RFB 003.008\n", bytes({0})}}) {
    ServerRig rig;
    rig.desktop->answer_captures(shared::AgentError::py("OSError", "the screen is gone"));
    EXPECT_EQ(rig.run({binary(version)}), Outcome(std::unexpected(reason)));
    EXPECT_EQ(rig.viewer.received, (Strings{"RFB 003.008\n", prefix + length + reason})) << version;
  }
}

// A duplication that never has a frame, noting how many server messages
// the viewer had when each try was made.
class EmptyDuplication final : public platform::ScreenDuplication {
 public:
  EmptyDuplication(ScriptedViewer* viewer, std::vector<std::size_t>* seen) : viewer_(viewer), seen_(seen) {}
  std::expected<std::optional<platform::ScreenPicture>, shared::AgentError> acquire_frame(
      std::chrono::nanoseconds) override {
    viewer_->drain();
    seen_->push_back(viewer_->received.size());
    return std::optional<platform::ScreenPicture>();
  }

 private:
  ScriptedViewer* viewer_;
  std::vector<std::size_t>* seen_;
};

TEST(RfbServerHandshake, NoDuplicationFrameIn40TriesThenTheWholeScreen) {
  ServerRig rig;
  std::vector<std::size_t> seen;
  rig.desktop->set_duplication([&]() -> std::expected<std::unique_ptr<platform::ScreenDuplication>, shared::AgentError> {
    return std::make_unique<EmptyDuplication>(&rig.viewer, &seen);
  });
  platform::ScreenPicture big{std::vector<std::uint8_t>(std::size_t{1920} * 1080 * 3, 0), 1920, 1080};
  rig.desktop->set_screen_picture(big);
  EXPECT_EQ(rig.run({binary("RFB 003.008\n"), binary("\x01"), binary("\x01")}), Outcome{});
  // Only the version went out while the grab was tried.
  EXPECT_EQ(seen, std::vector<std::size_t>(40, 1));
  ASSERT_EQ(rig.viewer.received.size(), 4U);
  EXPECT_EQ(rig.viewer.received[3], bytes({0x07, 0x80, 0x04, 0x38, 0x20, 0x18, 0, 1, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0x10,
                                           8, 0, 0, 0, 0, 0, 0, 0, 4}) +
                                        "Vorn");
  EXPECT_EQ(rig.desktop->captures(), (Strings{"screen"}));
}

std::vector<Step> handshake38() { return {binary("RFB 003.008\n"), binary("\x01"), binary("\x01")}; }
std::vector<Step> after_handshake(std::vector<Step> more) {
  auto steps = handshake38();
  steps.insert(steps.end(), more.begin(), more.end());
  return steps;
}

TEST(RfbServerMessages, EndingsOfTheMessageLoop) {
  const std::string pixel16 = bytes({0, 0, 0, 0, 16, 16, 0, 1, 0, 31, 0, 63, 0, 31, 11, 5, 0, 0, 0, 0});
  struct Case {
    std::string sent;
    std::string outcome;
  };
  const std::vector<Case> cases{
      {bytes({0, 0, 0, 0, 24, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0}), "24 bits a pixel"},
      {bytes({1}), "message type 1 isn't one this server offered"},
      {bytes({7}), "message type 7 isn't one this server offered"},
      {bytes({255}), "message type 255 isn't one this server offered"},
      {pixel16.substr(0, 19), "short SetPixelFormat"},
      {bytes({2, 0, 0}), "short SetEncodings"},
      {bytes({2, 0, 0, 2, 0, 0, 0, 7}), "short SetEncodings"},
      {bytes({3, 0, 0, 0, 0, 0, 0, 0}), "short FramebufferUpdateRequest"},
      {bytes({4, 1, 0, 0, 0, 0}), "short KeyEvent"},
      {bytes({5, 0, 0, 0}), "short PointerEvent"},
      {bytes({6, 0, 0, 0, 0, 0}), "short ClientCutText"},
      {bytes({6, 0, 0, 0, 0, 0, 0, 3, 'a', 'b'}), "short ClientCutText"},
      {bytes({6, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFB, 1, 2, 3, 4}), "short ClientCutText"},
      // A cut text past the bound is still read to its end.
      {bytes({6, 0, 0, 0, 0x00, 0x10, 0x00, 0x01}) + std::string(70000, 'x'), "short ClientCutText"},
  };
  for (const auto& c : cases) {
    ServerRig rig;
    auto agent = rig.agent;
    EXPECT_EQ(ending(rig.run(after_handshake({binary(c.sent)}))), c.outcome);
    EXPECT_EQ(agent.use_count(), 1) << c.outcome;
  }
}

TEST(RfbServerMessages, InputReachesTheInputThread) {
  ServerRig rig;
  const std::string big(kMaxCutTextBytes + 1, 'b');
  const std::string limit(kMaxCutTextBytes, 'l');
  EXPECT_EQ(rig.run(after_handshake({
                binary(bytes({4, 1, 0, 0, 0, 0, 0, 0x61})),
                binary(bytes({5, 1, 0, 3})),
                other(),
                binary(bytes({0, 4}) + bytes({6, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFB, 1, 2, 3, 4, 5})),
                binary(bytes({4, 0, 0, 0, 0, 0, 0, 0x61})),
                binary(bytes({6, 0, 0, 0, 0, 0, 0, 4}) + "caf\xE9"),
                binary(bytes({6, 0, 0, 0, 0, 0, 0, 0})),
                binary(bytes({6, 0, 0, 0, 0x00, 0x10, 0x00, 0x01}) + big),
                binary(bytes({6, 0, 0, 0, 0x00, 0x10, 0x00, 0x00}) + limit),
            })),
            Outcome{});
  Strings log = rig.desktop->input_log();
  ASSERT_EQ(log.size(), 8U);
  EXPECT_EQ(Strings(log.begin(), log.begin() + 6),
            (Strings{"key 97 down", "move 3,4", "button 1 down at 3,4", "key 97 up", "clipboard caf\xC3\xA9",
                     "clipboard "}));
  EXPECT_EQ(log[6], "clipboard " + limit);
  EXPECT_EQ(log[7], "button 1 up at 3,4");  // let go when the session ended
}

TEST(RfbServerMessages, RequestsReachTheFrameThread) {
  ServerRig rig;
  // No encodings (an empty list), 16 bits a pixel, then an update request
  // whose rectangle does not matter.
  EXPECT_EQ(rig.run(after_handshake({
                binary(bytes({2, 0, 0, 0})),
                binary(bytes({0, 0, 0, 0, 16, 16, 0, 1, 0, 31, 0, 63, 0, 31, 11, 5, 0, 0, 0, 0})),
                binary(bytes({3, 1, 0, 5, 0, 5, 0, 1, 0, 1})),
                await_received(5),
            })),
            Outcome{});
  ASSERT_EQ(rig.viewer.received.size(), 5U);
  auto rects = testing::parse_update(rig.viewer.received[4], 2);
  ASSERT_EQ(rects.size(), 1U);
  EXPECT_EQ(rects[0].rect, (UpdateRect{0, 0, 8, 6}));
  EXPECT_EQ(rects[0].encoding, kEncodingRaw);
  EXPECT_EQ(rects[0].data, std::string(8 * 6 * 2, '\xFF'));
}

// What a hostile viewer may send: lengths it never fills, formats no
// viewer means, junk instead of a version.
TEST(RfbServerHostileViewer, ClaimedLengthsItNeverSends) {
  const std::string encodings65535 = bytes({2, 0, 0xFF, 0xFF}) + std::string(1000, '\0');
  struct Case {
    std::vector<Step> steps;
    std::string outcome;
    std::size_t left_buffered;  // at most
  };
  const std::vector<Case> cases{
      // 65535 encodings announced, 250 sent: the list is never taken.
      {{binary(encodings65535)}, "short SetEncodings", 1000},
      // 2^31 - 1 bytes of cut text announced, 200 000 sent in pieces: they
      // are read and dropped 64 KiB at a time, not gathered.
      {{binary(bytes({6, 0, 0, 0, 0x7F, 0xFF, 0xFF, 0xFF})), binary(std::string(100000, 'x')),
        binary(std::string(100000, 'y'))},
       "short ClientCutText",
       64 * 1024},
      // The most negative length (2^31 bytes to skip) ends the same way.
      {{binary(bytes({6, 0, 0, 0, 0x80, 0, 0, 0}) + std::string(5000, 'z'))}, "short ClientCutText", 64 * 1024},
  };
  for (const auto& c : cases) {
    ServerRig rig;
    auto agent = rig.agent;
    EXPECT_EQ(ending(rig.run(after_handshake(c.steps))), c.outcome);
    EXPECT_LE(rig.viewer.left_buffered, c.left_buffered) << c.outcome;
    EXPECT_EQ(rig.desktop->input_log(), Strings{}) << c.outcome;
    EXPECT_EQ(agent.use_count(), 1) << c.outcome;
  }
}

TEST(RfbServerHostileViewer, FullSetEncodingsListOf65535) {
  ServerRig rig;
  // 65535 entries, the last one Raw: the list is taken whole and the update
  // is Raw.
  std::string list = bytes({2, 0, 0xFF, 0xFF});
  for (int i = 0; i < 65534; ++i) {
    list += bytes({0x7F, 0, 0, 0});  // encodings no one offers
  }
  list += bytes({0, 0, 0, 0});
  EXPECT_EQ(rig.run(after_handshake({binary(list), binary(bytes({3, 0, 0, 0, 0, 0, 0, 8, 0, 6})), await_received(5)})),
            Outcome{});
  ASSERT_EQ(rig.viewer.received.size(), 5U);
  auto rects = testing::parse_update(rig.viewer.received[4], 4);
  ASSERT_EQ(rects.size(), 1U);
  EXPECT_EQ(rects[0].encoding, kEncodingRaw);
}

TEST(RfbServerHostileViewer, PixelFormatsNoViewerMeans) {
  // bits a pixel, depth, big-endian, true colour, maxima, shifts.
  auto format = [](int bpp, int max_r, int max_g, int max_b, int shift_r, int shift_g, int shift_b) {
    return bytes({0, 0, 0, 0, bpp, 24, 0, 1, max_r >> 8, max_r & 0xFF, max_g >> 8, max_g & 0xFF, max_b >> 8,
                  max_b & 0xFF, shift_r, shift_g, shift_b, 0, 0, 0});
  };
  for (auto [sent, outcome] : {std::pair{format(0, 255, 255, 255, 16, 8, 0), std::string("0 bits a pixel")},
                               std::pair{format(1, 1, 1, 1, 0, 0, 0), std::string("1 bits a pixel")},
                               std::pair{format(255, 255, 255, 255, 16, 8, 0), std::string("255 bits a pixel")}}) {
    ServerRig rig;
    EXPECT_EQ(ending(rig.run(after_handshake({binary(sent)}))), outcome);
  }
  struct Case {
    std::string sent;
    std::size_t pixel_bytes;
    std::string pixel;  // each of the white screen's pixels
  };
  const std::vector<Case> cases{
      // Every maximum 0: black, whatever the shifts.
      {format(32, 0, 0, 0, 16, 8, 0), 4, bytes({0, 0, 0, 0})},
      // A 16-bit maximum shifted to the top of 32 bits: only red's bits are
      // left, the others' maxima are 0.
      {format(32, 65535, 0, 0, 16, 8, 0), 4, bytes({0, 0, 0xFF, 0xFF})},
      // Shifts of 32 and more wrap within the pixel's 32 bits; 8 bits a
      // pixel keep the low byte of what was built.
      {format(8, 255, 255, 255, 32, 64, 224), 1, bytes({0xFF})},
      {format(16, 65535, 65535, 65535, 31, 31, 31), 2, bytes({0, 0})},
  };
  for (const auto& c : cases) {
    ServerRig rig;
    EXPECT_EQ(rig.run(after_handshake({binary(bytes({2, 0, 0, 0})), binary(c.sent),
                                       binary(bytes({3, 0, 0, 0, 0, 0, 0, 8, 0, 6})), await_received(5)})),
              Outcome{});
    ASSERT_EQ(rig.viewer.received.size(), 5U);
    auto rects = testing::parse_update(rig.viewer.received[4], c.pixel_bytes);
    ASSERT_EQ(rects.size(), 1U);
    EXPECT_EQ(rects[0].encoding, kEncodingRaw);
    std::string expected;
    for (int i = 0; i < 8 * 6; ++i) {
      expected += c.pixel;
    }
    EXPECT_EQ(rects[0].data, expected);
  }
}

TEST(RfbServerHostileViewer, JunkVersions) {
  std::string junk;
  for (int i = 0; i < 12; ++i) {
    junk.push_back(static_cast<char>(0xF0 + i));
  }
  for (const std::string& version :
       {junk, std::string(12, '\0'), std::string("rfb 003.008\n"), std::string("RFB 03.008\n\x01")}) {
    ServerRig rig;
    EXPECT_EQ(ending(rig.run({binary(version), binary("\x01\x01")})), "not an RFB client");
    EXPECT_EQ(rig.viewer.received, Strings{"RFB 003.008\n"});
    EXPECT_EQ(rig.desktop->captures(), Strings{}) << "no grab for a viewer that isn't one";
  }
}

TEST(RfbServerHostileViewer, PingsBetweenEveryByte) {
  // The handshake, a key press, a pointer event and a cut text, each byte in
  // its own binary message with a ping after it.
  const std::string stream = "RFB 003.008\n" + bytes({1, 1}) + bytes({4, 1, 0, 0, 0, 0, 0, 0x61}) +
                             bytes({5, 1, 0, 3, 0, 4}) + bytes({6, 0, 0, 0, 0, 0, 0, 2}) + "hi" +
                             bytes({4, 0, 0, 0, 0, 0, 0, 0x61});
  std::vector<Step> steps{other()};
  for (char c : stream) {
    steps.push_back(binary(std::string(1, c)));
    steps.push_back(other());
  }
  ServerRig rig;
  EXPECT_EQ(rig.run(steps), Outcome{});
  EXPECT_EQ(rig.desktop->input_log(), (Strings{"key 97 down", "move 3,4", "button 1 down at 3,4", "clipboard hi",
                                               "key 97 up", "button 1 up at 3,4"}));
  EXPECT_EQ(rig.viewer.left_buffered, 0U);
}

// Found by the fuzzer: the job's captures (for the first grab, the agent)
// were dropped by the pool thread after it had resumed the task, so a
// session could complete with its agent still held elsewhere. They go
// before the task resumes. The race was lost about once in a hundred
// rounds; 500 rounds catch it.
TEST(RfbBlockingWork, TheJobsCapturesAreGoneWhenTheTaskResumes) {
  for (int round = 0; round < 500; ++round) {
    auto held = std::make_shared<int>(round);
    std::weak_ptr<int> watch = held;
    std::optional<bool> gone_on_resume;
    boost::asio::io_context io;
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
          std::function<int()> job = [held = std::move(held)] { return *held; };
          auto answer = co_await run_blocking(std::move(job));
          EXPECT_EQ(answer, (std::expected<int, std::string>(round)));
          gone_on_resume = watch.expired();
        },
        boost::asio::detached);
    io.run();
    ASSERT_EQ(gone_on_resume, std::optional<bool>(true)) << "round " << round;
  }
}

TEST(RfbBlockingWork, AThrowingJobGivesItsText) {
  boost::asio::io_context io;
  std::optional<std::expected<int, std::string>> answer;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        std::function<int()> job = []() -> int { throw std::runtime_error("no screen"); };
        answer = co_await run_blocking(std::move(job));
      },
      boost::asio::detached);
  io.run();
  EXPECT_EQ(answer, (std::expected<int, std::string>(std::unexpected(std::string("the blocking task failed: no screen")))));
}

// Found by the fuzzer: each read erased its bytes from the front of the
// buffer, so one large websocket message packed with small RFB messages
// cost the buffer's size per message. Reads now move through the buffer:
// 256 Ki one-byte reads of one message, then a read joining its end, a
// skipped ping and the next message.
TEST(RfbViewerReader, ReadsMoveThroughOneLargeMessage) {
  class Incoming final : public ViewerIncoming {
   public:
    std::deque<ViewerMessage> messages;
    int calls = 0;
    boost::asio::awaitable<ViewerMessage> next() override {
      ++calls;
      if (messages.empty()) {
        co_return ViewerMessage{Kind::end, {}};
      }
      ViewerMessage m = std::move(messages.front());
      messages.pop_front();
      co_return m;
    }
  };
  Incoming incoming;
  constexpr std::size_t kReads = 1 << 18;
  std::string big(kReads + 2, 'k');
  big[kReads] = 'a';
  big[kReads + 1] = 'b';
  incoming.messages = {ViewerMessage{Kind::binary, big}, ViewerMessage{Kind::other, "ping"},
                       ViewerMessage{Kind::binary, "cd"}};
  ViewerReader reader(incoming);
  std::size_t ks = 0;
  std::optional<std::string> joined;
  std::optional<std::string> after_end = std::string("unset");
  boost::asio::io_context io;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        for (std::size_t i = 0; i < kReads; ++i) {
          auto one = co_await viewer_read_exact(reader, 1);
          ks += one == std::optional<std::string>("k") ? 1 : 0;
        }
        // Three bytes across the first message's end, the ping and the next.
        joined = co_await viewer_read_exact(reader, 3);
        after_end = co_await viewer_read_exact(reader, 2);
      },
      boost::asio::detached);
  io.run();
  EXPECT_EQ(ks, kReads);
  EXPECT_EQ(joined, std::optional<std::string>("abc"));
  EXPECT_EQ(after_end, std::nullopt);
  EXPECT_EQ(reader.held(), 1U);  // the "d" stays when the viewer ends first
  EXPECT_EQ(incoming.calls, 4);
}

}  // namespace
}  // namespace zor::infra::device_agent::screen::rfb
