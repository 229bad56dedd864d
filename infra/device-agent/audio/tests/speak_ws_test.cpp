// The speaking websockets over loopback sockets, through the agent's own
// session driver: a scripted audio object whose voices are real sinks
// drained by a thread of the test (it notes every sample and restart), the
// agent's clock moved by hand for the paused tick; and "/audio/mic" over
// the simulated desktop without a cable.

#include "infra/device-agent/audio/speak_ws.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "common/clock.h"
#include "infra/device-agent/audio/devices.h"
#include "infra/device-agent/audio/process_names.h"
#include "infra/device-agent/screen/focus.h"
#include "infra/device-agent/screen/ws_session.h"
#include "infra/device-agent/server/stream.h"
#include "infra/device-agent/shared/agent_state.h"
#include "infra/device-agent/tests/ws_peer.h"
#include "platform/sim/audio.h"
#include "platform/sim/desktop.h"

namespace zor::infra::device_agent::audio {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing_support::WsPeer;

// What the voices of the scripted audio object got.
struct VoiceTrace {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> events;  // "pcm:N" (bytes), "restart", "end"
  std::size_t samples = 0;

  void add(std::string event) {
    {
      std::lock_guard lock(mutex);
      events.push_back(std::move(event));
    }
    changed.notify_all();
  }
  bool wait_for(const std::string& event) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 30s, [&] { return std::find(events.begin(), events.end(), event) != events.end(); });
  }
  std::vector<std::string> all() {
    std::lock_guard lock(mutex);
    return events;
  }
};

class ScriptedAudio final : public AudioPlatform {
 public:
  std::optional<AgentError> take_error;
  std::optional<AgentError> open_error;
  // The voice thread lets go of its queue after this many messages.
  std::optional<std::size_t> voice_takes;
  std::shared_ptr<VoiceTrace> trace = std::make_shared<VoiceTrace>();

  std::mutex mutex;
  std::condition_variable changed;
  int takes = 0;
  int gives = 0;
  int opens = 0;
  std::vector<std::jthread> threads;

  ~ScriptedAudio() override {
    std::vector<std::jthread> ending;
    {
      std::lock_guard lock(mutex);
      ending.swap(threads);
    }
  }

  std::expected<AudioSources, AgentError> list_sources() override { return AudioSources{}; }
  std::expected<std::unique_ptr<CaptureStream>, AgentError> listen(const std::optional<std::string>&) override {
    return std::unexpected(AgentError::py("OSError", "no"));
  }
  std::expected<void, AgentError> take_mic() override {
    std::lock_guard lock(mutex);
    ++takes;
    changed.notify_all();
    if (take_error) return std::unexpected(*take_error);
    return {};
  }
  std::expected<void, AgentError> give_mic_back() override {
    std::lock_guard lock(mutex);
    ++gives;
    changed.notify_all();
    return std::unexpected(AgentError::py("OSError", "ignored"));
  }
  std::expected<std::unique_ptr<VoiceSink>, AgentError> speak_mic() override { return open(false); }
  std::expected<std::unique_ptr<VoiceSink>, AgentError> speak_speakers() override { return open(true); }

  bool wait_gives(int n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 30s, [&] { return gives >= n; });
  }
  int count(int ScriptedAudio::*field) {
    std::lock_guard lock(mutex);
    return this->*field;
  }

 private:
  std::expected<std::unique_ptr<VoiceSink>, AgentError> open(bool speakers) {
    std::lock_guard lock(mutex);
    ++opens;
    if (open_error) return std::unexpected(*open_error);
    auto [sender, receiver] = make_queue<VoiceMessage>(kVoiceQueueMessages);
    auto progress = std::make_shared<VoiceProgress>();
    // Takes every message at once and counts it heard.
    threads.emplace_back([receiver = std::move(receiver), progress, trace = trace, limit = voice_takes]() mutable {
      std::size_t taken = 0;
      VoiceMessage message;
      while ((!limit || taken < *limit) && receiver.receive(message) == QueueWait::value) {
        ++taken;
        if (auto* pcm = std::get_if<VoicePcm>(&message)) {
          progress->samples_received.fetch_add(pcm->bytes.size() / 2);
          trace->add("pcm:" + std::to_string(pcm->bytes.size()));
        } else {
          trace->add("restart");
        }
      }
      trace->add("end");
    });
    return std::make_unique<VoiceSink>(std::move(sender), 0ns,
                                       std::string(speakers ? kSpeakersWentAway : kCableWentAway), progress, 16'000);
  }
};

// Serves every connection with the agent's session driver and keeps the
// results; destroying it drops the sessions still running.
class SessionServer {
 public:
  explicit SessionServer(std::shared_ptr<shared::AgentState> agent) : agent_(std::move(agent)) {
    accept();
    thread_ = std::jthread([this] { io_.run(); });
  }
  ~SessionServer() {
    io_.stop();
    thread_ = {};
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  std::vector<std::expected<void, std::string>> wait_results(std::size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 30s, [&] { return results_.size() >= n; });
    return results_;
  }

 private:
  void accept() {
    acceptor_.async_accept([this](boost::system::error_code ec, asio::ip::tcp::socket socket) {
      if (ec) return;
      asio::co_spawn(asio::make_strand(io_),
                     screen::agent_ws_session(server::make_socket_agent_stream(std::move(socket)), agent_),
                     [this](const std::exception_ptr& failed, std::expected<void, std::string> result) {
                       {
                         std::lock_guard lock(mutex_);
                         results_.push_back(failed ? std::unexpected(std::string("threw")) : std::move(result));
                       }
                       changed_.notify_all();
                     });
      accept();
    });
  }

  std::shared_ptr<shared::AgentState> agent_;
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_{io_, {asio::ip::address_v4::loopback(), 0}};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::expected<void, std::string>> results_;
  std::jthread thread_;
};

struct SpeakFixture : ::testing::Test {
  ManualClock clock;
  std::shared_ptr<shared::AgentState> agent = std::make_shared<shared::AgentState>(nullptr, &clock);
  std::shared_ptr<ScriptedAudio> audio = std::make_shared<ScriptedAudio>();
  std::optional<SessionServer> server;

  void SetUp() override {
    set_agent_audio(*agent, audio);
    server.emplace(agent);
  }
  void TearDown() override {
    server.reset();
    EXPECT_TRUE(screen::await_focus_threads_ended());
  }
  std::expected<void, std::string> result(std::size_t n) {
    const auto results = server->wait_results(n);
    EXPECT_EQ(results.size(), n);
    return results.empty() ? std::unexpected(std::string("none")) : results.back();
  }
};

std::string played(const std::string& id) { return "text:" + played_reply(id, false); }

TEST_F(SpeakFixture, AnOpeningErrorClosesWith1011CutAtACharacterBeforeAnyReply) {
  struct Row {
    std::string name;
    AgentError error;
    std::string reason;  // as sent
    std::string text;    // the whole text
  };
  const std::string ascii(200, 'a');
  // "OSError: " is 9 bytes: an "é" over bytes 123 and 124 of the text.
  const std::string across = std::string(113, 'x') + "\xC3\xA9" + std::string(20, 'y');
  const std::vector<Row> rows{
      {"200 ascii bytes", AgentError::bad_request(ascii), ascii.substr(0, 123), ascii},
      {"a character across the cut", AgentError::py("OSError", across), "OSError: " + std::string(113, 'x'),
       "OSError: " + across},
      {"empty", AgentError::bad_request(""), "", ""},
  };
  std::size_t sessions = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    audio->open_error = row.error;
    for (const std::string target : {"/audio/speakers", "/audio/mic"}) {
      WsPeer peer(server->port(), target);
      ASSERT_TRUE(peer.wait_for("end"));
      EXPECT_EQ(peer.messages(), (std::vector<std::string>{"close:1011:" + row.reason, "end"})) << target;
      const auto got = result(++sessions);
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), "audio: " + row.text);
    }
  }
  EXPECT_EQ(audio->count(&ScriptedAudio::takes), 3);
  EXPECT_TRUE(audio->wait_gives(3)) << "a mic taken is given back even when no voice opens";
}

TEST_F(SpeakFixture, AMicThatCannotBeTakenNeverOpensAVoiceAndIsNotGivenBack) {
  audio->take_error = AgentError::bad_request("no cable here");
  WsPeer peer(server->port(), "/audio/mic");
  ASSERT_TRUE(peer.wait_for("end"));
  EXPECT_EQ(peer.messages(), (std::vector<std::string>{"close:1011:no cable here", "end"}));
  const auto got = result(1);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "audio: no cable here");
  EXPECT_EQ(audio->count(&ScriptedAudio::opens), 0);
  EXPECT_EQ(audio->count(&ScriptedAudio::gives), 0);
}

TEST_F(SpeakFixture, MarksAreAnsweredInOrderAndWhatIsNoMarkGetsNoReply) {
  WsPeer peer(server->port(), "/audio/speakers");
  ASSERT_FALSE(peer.send(std::string(1, '\x01'), true));
  ASSERT_FALSE(peer.send(std::string(3, '\x02'), true));
  for (const std::string text : {R"({"t":"mark","id":7})", R"({"t":"mark"})", R"({"t":"Mark","id":"x"})",
                                 R"({"t":"mark","id":null})", R"(["mark"])", "not json", R"({"t":1})",
                                 R"({"id":"y"})", R"({"t":"mark","id":"a","extra":[1]})", R"({"t":"mark","id":""})",
                                 R"({"t":"mark","id":"\u00e9\"q"})"}) {
    ASSERT_FALSE(peer.send(text));
  }
  ASSERT_TRUE(peer.wait_entries(3).size() >= 3);
  EXPECT_EQ(peer.messages(), (std::vector<std::string>{played("a"), played(""), played("\xC3\xA9\"q")}));
  // 1 byte, then 3: two samples in one message to the voice.
  EXPECT_EQ(audio->trace->all(), (std::vector<std::string>{"pcm:4"}));
  ASSERT_FALSE(peer.close());
  ASSERT_TRUE(peer.wait_for("end"));
  EXPECT_TRUE(result(1).has_value());
  EXPECT_TRUE(audio->trace->wait_for("end")) << "the voice is let go of";
}

TEST_F(SpeakFixture, AFlushWithNothingQueuedAnswersNothingAndLaterAudioPlays) {
  WsPeer peer(server->port(), "/audio/speakers");
  ASSERT_FALSE(peer.send(R"({"t":"flush"})"));
  ASSERT_FALSE(peer.send(std::string(640, '\x05'), true));
  ASSERT_FALSE(peer.send(R"({"t":"mark","id":"after"})"));
  ASSERT_TRUE(peer.wait_for(played("after")));
  EXPECT_EQ(peer.messages(), (std::vector<std::string>{played("after")}));
  EXPECT_EQ(audio->trace->all(), (std::vector<std::string>{"restart", "pcm:640"}));
  ASSERT_FALSE(peer.close());
  EXPECT_TRUE(result(1).has_value());
}

TEST_F(SpeakFixture, PausingClosesWith1008AtTheNextTickAndTheMicIsGivenBack) {
  std::size_t sessions = 0;
  for (const std::string target : {"/audio/speakers", "/audio/mic"}) {
    SCOPED_TRACE(target);
    // The session before, with its tick, has ended.
    ASSERT_EQ(server->wait_results(sessions).size(), sessions);
    ++sessions;
    agent->paused = false;
    WsPeer peer(server->port(), target);
    ASSERT_FALSE(peer.send(R"({"t":"mark","id":"m"})"));
    ASSERT_TRUE(peer.wait_for(played("m")));
    agent->paused = true;
    clock.await_waiters(1);
    clock.advance(499ms);
    ASSERT_TRUE(peer.barrier());
    EXPECT_EQ(peer.messages(), (std::vector<std::string>{played("m")}));
    clock.advance(1ms);
    ASSERT_TRUE(peer.wait_for("end"));
    EXPECT_EQ(peer.messages(),
              (std::vector<std::string>{played("m"), "close:1008:the person has paused Vorn on this computer", "end"}));
  }
  const auto results = server->wait_results(2);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_TRUE(results[0].has_value());
  EXPECT_TRUE(results[1].has_value());
  EXPECT_TRUE(audio->wait_gives(1));
  EXPECT_EQ(audio->count(&ScriptedAudio::gives), 1);
}

TEST_F(SpeakFixture, TheServiceClosingAMicSessionStillGivesTheMicBack) {
  WsPeer peer(server->port(), "/audio/mic");
  ASSERT_FALSE(peer.send(std::string(64, '\x01'), true));
  ASSERT_TRUE(audio->trace->wait_for("pcm:64"));
  ASSERT_FALSE(peer.close(1001));
  ASSERT_TRUE(peer.wait_for("end"));
  for (const auto& entry : peer.messages()) EXPECT_FALSE(entry.starts_with("close:1011")) << entry;
  EXPECT_TRUE(result(1).has_value());
  EXPECT_TRUE(audio->wait_gives(1));
  EXPECT_EQ(audio->count(&ScriptedAudio::gives), 1);
}

TEST_F(SpeakFixture, AMicSessionWhoseStreamGoesGivesTheMicBack) {
  {
    WsPeer peer(server->port(), "/audio/mic");
    ASSERT_FALSE(peer.send(std::string(64, '\x01'), true));
    ASSERT_TRUE(audio->trace->wait_for("pcm:64"));
    peer.drop();
  }
  EXPECT_TRUE(result(1).has_value());
  EXPECT_TRUE(audio->wait_gives(1));
  EXPECT_TRUE(audio->trace->wait_for("end"));
  EXPECT_EQ(audio->count(&ScriptedAudio::gives), 1);
}

// The guard itself: dropped on an I/O thread it hands the give-back to the
// blocking pool and does not wait; dropped anywhere else it gives the mic
// back before the drop returns; taken out, it gives nothing back.
TEST(MicHold, GivesTheMicBackOnThePoolFromAnIoThreadAndAtOnceElsewhere) {
  auto scripted = std::make_shared<ScriptedAudio>();
  asio::io_context io;
  {
    MicHold hold = mic_hold(scripted, asio::make_strand(io).get_inner_executor());
    EXPECT_EQ(hold.take(), scripted);
    EXPECT_EQ(hold.take(), nullptr);
  }
  EXPECT_EQ(scripted->count(&ScriptedAudio::gives), 0);
  {
    MicHold hold = mic_hold(scripted, asio::make_strand(io));
  }
  EXPECT_EQ(scripted->count(&ScriptedAudio::gives), 1) << "off the I/O threads: at once";

  // On the I/O thread, with give_mic_back blocked: the drop returns first.
  std::mutex mutex;
  std::condition_variable changed;
  bool dropped = false;
  class Blocking final : public AudioPlatform {
   public:
    Blocking(std::mutex& m, std::condition_variable& c, bool& d) : mutex_(m), changed_(c), dropped_(d) {}
    std::expected<AudioSources, AgentError> list_sources() override { return AudioSources{}; }
    std::expected<std::unique_ptr<CaptureStream>, AgentError> listen(const std::optional<std::string>&) override {
      return std::unexpected(AgentError::bad_request("no"));
    }
    std::expected<void, AgentError> take_mic() override { return {}; }
    std::expected<void, AgentError> give_mic_back() override {
      std::unique_lock lock(mutex_);
      given_on = std::this_thread::get_id();
      changed_.wait_for(lock, 30s, [&] { return dropped_; });
      given = true;
      changed_.notify_all();
      return {};
    }
    std::expected<std::unique_ptr<VoiceSink>, AgentError> speak_mic() override {
      return std::unexpected(AgentError::bad_request("no"));
    }
    std::expected<std::unique_ptr<VoiceSink>, AgentError> speak_speakers() override { return speak_mic(); }
    std::thread::id given_on;
    bool given = false;

   private:
    std::mutex& mutex_;
    std::condition_variable& changed_;
    bool& dropped_;
  };
  auto blocking = std::make_shared<Blocking>(mutex, changed, dropped);
  std::thread::id io_thread;
  asio::post(io, [&] {
    io_thread = std::this_thread::get_id();
    { MicHold hold = mic_hold(blocking, io.get_executor()); }
    std::lock_guard lock(mutex);
    dropped = true;
    changed.notify_all();
  });
  io.run();
  std::unique_lock lock(mutex);
  ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return blocking->given; }));
  EXPECT_NE(blocking->given_on, io_thread);
}

TEST_F(SpeakFixture, AVoiceThatStopsClosesWithItsOwnErrorText) {
  audio->voice_takes = 1;
  WsPeer peer(server->port(), "/audio/speakers");
  // The voice takes the first chunk and goes; the next write fails, and
  // what comes after finds the pump gone: its own text is the reason.
  ASSERT_FALSE(peer.send(std::string(640, '\x01'), true));
  ASSERT_TRUE(audio->trace->wait_for("end"));
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(peer.send(std::string(640, '\x01'), true));
  ASSERT_TRUE(peer.wait_for("end"));
  const std::string text = "OSError: " + std::string(kSpeakersWentAway);
  EXPECT_EQ(peer.messages(), (std::vector<std::string>{"close:1011:" + text, "end"}));
  const auto got = result(1);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "audio: " + text);
}

TEST(SpeakMessage, OnlyFlushAndMarksWithStringIdsAreTaken) {
  EXPECT_TRUE(std::holds_alternative<SpeakFlush>(*speak_message(false, R"({"t":"flush","id":3})")));
  EXPECT_EQ(std::get<SpeakMark>(*speak_message(false, R"({"id":"q","t":"mark"})")).id, "q");
  EXPECT_EQ(std::get<SpeakAudio>(*speak_message(true, R"({"t":"flush"})")).bytes.size(), 13u);
  for (const std::string text : {"", "{", R"({"t":"FLUSH"})", R"({"t":"flush "})", R"({"t":["flush"]})", "[]",
                                 R"("flush")", R"({"t":"mark","id":{"a":1}})", R"({"t":"mark","id":true})"}) {
    EXPECT_FALSE(speak_message(false, text).has_value()) << text;
  }
  // Deep nesting and long texts fail closed.
  EXPECT_FALSE(speak_message(false, std::string(100'000, '[')).has_value());
  EXPECT_FALSE(speak_message(false, R"({"t":"flush","x":")" + std::string(70'000, 'x') + "\"}").has_value());
}

// "/audio/mic" on a desktop without a cable: the cable text is cut to its
// first 123 bytes (with an 18-byte address the text is 124 bytes, and only
// its final full stop goes), and the session's error carries all of it.
TEST(SpeakOnTheSim, AMicWithoutACableClosesWithTheCableTextCut) {
  auto desktop = ::zor::platform::sim::SimDesktop::from_text(
      R"({"audio": {"endpoints": [{"id": "spk", "name": "Speakers", "flow": "render"},
                                 {"id": "mic", "name": "Microphone", "flow": "capture"}],
                   "defaults": {"render": "spk", "capture": "mic"}}})");
  ASSERT_TRUE(desktop) << desktop.error();
  DisplayNameCache names;
  for (const std::string& address : {WindowsAudio::Settings{}.cable_vendor_url, std::string("https://vb-aud.io/")}) {
    SCOPED_TRACE(address);
    auto agent = std::make_shared<shared::AgentState>();
    agent->desktop = desktop->get();
    set_agent_audio(*agent, std::make_shared<WindowsAudio>(**desktop, names, WindowsAudio::Settings{address}));
    const std::string text = cable_missing_text(address);
    ASSERT_GE(text.size(), 124u);
    if (address.size() == 18) {
      ASSERT_EQ(text.size(), 124u);
      ASSERT_EQ(text.substr(0, 123) + ".", text);
    }
    {
      SessionServer server(agent);
      WsPeer peer(server.port(), "/audio/mic");
      ASSERT_TRUE(peer.wait_for("end"));
      EXPECT_EQ(peer.messages(), (std::vector<std::string>{"close:1011:" + text.substr(0, 123), "end"}));
      const auto results = server.wait_results(1);
      ASSERT_EQ(results.size(), 1u);
      ASSERT_FALSE(results[0].has_value());
      EXPECT_EQ(results[0].error(), "audio: " + text);
    }
    EXPECT_EQ((*desktop)->audio().default_endpoint(::zor::platform::AudioFlow::capture,
                                                   ::zor::platform::AudioRole::console),
              std::optional<std::u16string>(u"mic"));
    set_agent_audio(*agent, nullptr);
  }
  EXPECT_TRUE(screen::await_focus_threads_ended());
}

}  // namespace
}  // namespace zor::infra::device_agent::audio
