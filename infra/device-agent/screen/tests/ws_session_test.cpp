// The agent's websocket streams over loopback sockets: the handshake's
// routes, refusals and subprotocols with raw request heads, the capture
// session over a scripted audio object on a clock the tests move, the
// capture pump and the binary forwarder, and the stream listener's token
// gate.

#include "infra/device-agent/screen/ws_session.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <netinet/in.h>
#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/clock.h"
#include "common/tests/bounded_wait.h"
#include "infra/device-agent/audio/pump.h"
#include "infra/device-agent/screen/focus.h"
#include "infra/device-agent/server/loopback_listener.h"
#include "infra/device-agent/server/stream.h"
#include "infra/device-agent/shared/agent_state.h"
#include "infra/device-agent/tests/fake_desktop_platform.h"
#include "infra/device-agent/tests/ws_peer.h"

namespace zor::infra::device_agent::screen {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using audio::AudioChunk;
using audio::CaptureNext;
using testing_support::FakeDesktopPlatform;
using testing_support::WsPeer;

// A capture stream that hands out what the test queues, waiting up to the
// read's timeout (real time) for more; it notes when it is let go of.
struct CaptureScript {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<CaptureNext> items;
  std::size_t reads = 0;
  bool released = false;

  void push(CaptureNext next) {
    {
      std::lock_guard lock(mutex);
      items.push_back(std::move(next));
    }
    changed.notify_all();
  }
  void push_bytes(std::size_t n) { push(CaptureNext{CaptureNext::Kind::chunk, AudioChunk(n, 7)}); }
  void push_end() { push(CaptureNext{CaptureNext::Kind::ended, {}}); }
  bool wait_released() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 30s, [&] { return released; });
  }
};

class ScriptedStream final : public audio::CaptureStream {
 public:
  explicit ScriptedStream(std::shared_ptr<CaptureScript> script) : script_(std::move(script)) {}
  ~ScriptedStream() override {
    {
      std::lock_guard lock(script_->mutex);
      script_->released = true;
    }
    script_->changed.notify_all();
  }
  CaptureNext next_chunk(std::chrono::nanoseconds timeout) override {
    std::unique_lock lock(script_->mutex);
    ++script_->reads;
    if (!script_->changed.wait_for(lock, timeout, [&] { return !script_->items.empty(); })) {
      return CaptureNext{CaptureNext::Kind::timed_out, {}};
    }
    CaptureNext next = std::move(script_->items.front());
    script_->items.pop_front();
    lock.unlock();
    script_->changed.notify_all();
    return next;
  }

 private:
  std::shared_ptr<CaptureScript> script_;
};

class FakeAudio final : public audio::AudioPlatform {
 public:
  std::shared_ptr<CaptureScript> script = std::make_shared<CaptureScript>();
  std::optional<audio::AgentError> listen_error;
  std::mutex mutex;
  std::vector<std::optional<std::string>> listened;

  std::expected<audio::AudioSources, audio::AgentError> list_sources() override { return audio::AudioSources{}; }
  std::expected<std::unique_ptr<audio::CaptureStream>, audio::AgentError> listen(
      const std::optional<std::string>& from) override {
    {
      std::lock_guard lock(mutex);
      listened.push_back(from);
    }
    if (listen_error) return std::unexpected(*listen_error);
    return std::make_unique<ScriptedStream>(script);
  }
  std::expected<void, audio::AgentError> take_mic() override { return {}; }
  std::expected<void, audio::AgentError> give_mic_back() override { return {}; }
  std::expected<std::unique_ptr<audio::VoiceSink>, audio::AgentError> speak_mic() override {
    return std::unexpected(audio::AgentError::py("OSError", "no"));
  }
  std::expected<std::unique_ptr<audio::VoiceSink>, audio::AgentError> speak_speakers() override {
    return std::unexpected(audio::AgentError::py("OSError", "no"));
  }
};

// Serves every connection with `agent_ws_session` and keeps the results.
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
  // The results once `n` sessions ended (30 s guard).
  std::vector<std::expected<void, std::string>> wait_results(std::size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 30s, [&] { return results_.size() >= n; });
    return results_;
  }
  // Waits until every session accepted so far has ended. A session still
  // running when the context stops may have a job on a blocking worker,
  // whose resumption can then never be let go (and reads as a leak).
  void await_all_ended() {
    std::unique_lock lock(mutex_);
    zor::testing_support::await_condition(changed_, lock, [&] { return results_.size() >= accepted_; });
  }

 private:
  void accept() {
    acceptor_.async_accept([this](boost::system::error_code ec, asio::ip::tcp::socket socket) {
      if (ec) return;
      {
        std::lock_guard lock(mutex_);
        ++accepted_;
      }
      asio::co_spawn(asio::make_strand(io_),
                     agent_ws_session(server::make_socket_agent_stream(std::move(socket)), agent_),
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
  std::size_t accepted_ = 0;
  std::jthread thread_;
};

// A raw TCP exchange: writes `request`, then reads until the peer ends or
// (when `stop_after` is given) until that many bytes past the head's end
// arrived. A 30 s receive limit guards every read.
std::string raw_exchange(std::uint16_t port, const std::string& request, std::optional<std::size_t> stop_after = {}) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval guard{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
  std::string got;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    for (;;) {
      const std::size_t head_end = got.find("\r\n\r\n");
      if (stop_after && head_end != std::string::npos && got.size() >= head_end + 4 + *stop_after) break;
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return got;
}

std::string upgrade_head(const std::string& target, const std::string& extra = "", const std::string& version = "13") {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive, Upgrade\r\nUpgrade: websocket\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: " + version + "\r\n" + extra + "\r\n";
}

std::string after_head(const std::string& response) {
  const std::size_t end = response.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : response.substr(end + 4);
}

// The first server frame after the head: its opcode and payload (the
// close code as its first two bytes).
std::pair<int, std::string> first_frame(const std::string& bytes) {
  if (bytes.size() < 2) return {-1, ""};
  const int opcode = static_cast<unsigned char>(bytes[0]) & 0x0F;
  const std::size_t length = static_cast<unsigned char>(bytes[1]) & 0x7F;
  return {opcode, bytes.substr(2, length)};
}

struct SessionFixture : ::testing::Test {
  ManualClock clock;
  std::shared_ptr<FakeDesktopPlatform> desktop = std::make_shared<FakeDesktopPlatform>();
  std::shared_ptr<shared::AgentState> agent = std::make_shared<shared::AgentState>(nullptr, &clock);
  std::shared_ptr<FakeAudio> fake_audio = std::make_shared<FakeAudio>();
  std::optional<SessionServer> server;

  void SetUp() override {
    agent->platform = desktop;
    audio::set_agent_audio(*agent, fake_audio);
    server.emplace(agent);
  }
  void TearDown() override {
    // Every test's peers have closed by now, so each session ends by itself.
    server->await_all_ended();
    server.reset();
    EXPECT_TRUE(await_focus_threads_ended());
  }
  std::vector<std::optional<std::string>> listened() {
    std::lock_guard lock(fake_audio->mutex);
    return fake_audio->listened;
  }
  std::size_t viewers() {
    std::lock_guard lock(agent->screen_mutex);
    return agent->events_viewers;
  }
};

TEST_F(SessionFixture, RoutesChooseTheSessionAndTheSubprotocol) {
  struct Row {
    std::string target;
    std::string extra;
    int opcode;              // of the first frame: 1 text (events), 2 binary (screen), 8 close
    std::string payload;     // its start
    std::optional<std::string> protocol;
  };
  const std::string text_hint = R"({"paste":"ctrl"})";
  const std::string not_built = "\x03\xF3" "OSError: no";  // 1011: the fake's voice does not open
  const std::string rfb_version = "RFB 003.008\n";
  const std::vector<Row> rows{
      {"/events?token=1", "", 1, text_hint, std::nullopt},
      {"/events", "Sec-WebSocket-Protocol: binary, events\r\n", 1, text_hint, "events"},
      {"/events", "Sec-WebSocket-Protocol: Events\r\n", 1, text_hint, std::nullopt},
      {"/events", "Sec-WebSocket-Protocol: x\xC3\xA9, events\r\nSec-WebSocket-Protocol: events\r\n", 1, text_hint,
       "events"},
      {"/Events", "Sec-WebSocket-Protocol: binary\r\n", 2, rfb_version, "binary"},
      {"/events/", "", 2, rfb_version, std::nullopt},
      {"/audio", "", 2, rfb_version, std::nullopt},
      {"/", "Sec-WebSocket-Protocol: events\r\n", 2, rfb_version, std::nullopt},
      {"/audio/mic", "", 8, not_built, std::nullopt},
      {"/audio/speakers?from=x", "Sec-WebSocket-Protocol: binary\r\n", 8, not_built, "binary"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.target);
    const std::string response = raw_exchange(server->port(), upgrade_head(row.target, row.extra), 2);
    ASSERT_TRUE(response.starts_with("HTTP/1.1 101 Switching Protocols\r\n")) << response;
    const std::string head = response.substr(0, response.find("\r\n\r\n") + 4);
    if (row.protocol) {
      EXPECT_NE(head.find("Sec-WebSocket-Protocol: " + *row.protocol + "\r\n"), std::string::npos) << head;
    } else {
      EXPECT_EQ(head.find("Sec-WebSocket-Protocol"), std::string::npos) << head;
    }
    const auto [opcode, payload] = first_frame(after_head(response));
    EXPECT_EQ(opcode, row.opcode);
    EXPECT_TRUE(payload.starts_with(row.payload)) << payload;
  }
  EXPECT_TRUE(listened().empty());
}

TEST_F(SessionFixture, TheCaptureQueryGivesFrom) {
  fake_audio->listen_error = audio::AgentError::py("OSError", "no source");
  const std::vector<std::pair<std::string, std::optional<std::string>>> rows{
      {"/audio/capture?from=a&from=b", "a"},
      {"/audio/capture?from=", std::nullopt},
      {"/audio/capture?x=1", std::nullopt},
      {"/audio/capture", std::nullopt},
      {"/audio/capture?from=My%20Song+Two", "My Song Two"},
      {"/audio/capture?from&from=c", "c"},
      {"/audio/capture?fr%6Fm=%E2%82%AC%zz%C3", "\xE2\x82\xAC%zz\xEF\xBF\xBD"},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::string response = raw_exchange(server->port(), upgrade_head(rows[i].first), 2);
    EXPECT_TRUE(response.starts_with("HTTP/1.1 101")) << rows[i].first;
    server->wait_results(i + 1);
  }
  std::vector<std::optional<std::string>> expected;
  for (const auto& row : rows) expected.push_back(row.second);
  EXPECT_EQ(listened(), expected);
}

TEST_F(SessionFixture, WhilePausedTheAudioPathsGetTheRawRefusal) {
  agent->paused = true;
  std::size_t sessions = 0;
  for (const std::string target : {"/audio/mic", "/audio/speakers", "/audio/capture?from=a"}) {
    const std::string response = raw_exchange(server->port(), upgrade_head(target));
    EXPECT_EQ(response, "HTTP/1.1 423 Locked\r\n\r\nthe person has paused Vorn on this computer") << target;
    const auto results = server->wait_results(++sessions);
    ASSERT_EQ(results.size(), sessions);
    ASSERT_FALSE(results.back().has_value());
    EXPECT_TRUE(results.back().error().starts_with("websocket: ")) << results.back().error();
  }
  EXPECT_EQ(std::string(kPausedText).size(), 43u);
  for (const std::string target : {"/events", "/"}) {
    EXPECT_TRUE(raw_exchange(server->port(), upgrade_head(target), 2).starts_with("HTTP/1.1 101")) << target;
  }
  EXPECT_TRUE(listened().empty());
}

TEST_F(SessionFixture, RequestsTheChecksRefuseGetNoBytes) {
  const std::vector<std::string> heads{
      upgrade_head("/events", "", "8"),
      "POST /events HTTP/1.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Key: "
      "dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n",
      "GET /events HTTP/1.0\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Key: "
      "dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n",
      "GET /events HTTP/1.1\r\nConnection: close\r\nUpgrade: websocket\r\nSec-WebSocket-Key: "
      "dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n",
      "GET /events HTTP/1.1\r\nConnection: Upgrade\r\nUpgrade: h2c\r\nSec-WebSocket-Key: "
      "dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n",
      "GET /events HTTP/1.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n\r\n",
      "GET /health HTTP/1.1\r\nHost: x\r\n\r\n",
      "not http at all\r\n\r\n",
  };
  for (std::size_t i = 0; i < heads.size(); ++i) {
    EXPECT_EQ(raw_exchange(server->port(), heads[i]), "") << heads[i];
    const auto results = server->wait_results(i + 1);
    ASSERT_EQ(results.size(), i + 1);
    ASSERT_FALSE(results.back().has_value());
    EXPECT_TRUE(results.back().error().starts_with("websocket: "));
  }
  EXPECT_EQ(viewers(), 0u);
}

TEST_F(SessionFixture, ACaptureCutsFramesOf640AndEndsWithGone) {
  struct Row {
    std::vector<std::size_t> reads;
    std::size_t frames;
  };
  const std::vector<Row> rows{{{1000}, 1}, {{300, 300, 100}, 1}, {{2000}, 3}, {{639}, 0}, {{640}, 1}};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    fake_audio->script = std::make_shared<CaptureScript>();
    for (const std::size_t n : rows[i].reads) fake_audio->script->push_bytes(n);
    fake_audio->script->push_end();
    WsPeer peer(server->port(), "/audio/capture");
    ASSERT_TRUE(peer.wait_for("end"));
    std::vector<std::string> expected(rows[i].frames, "binary:640");
    expected.push_back(R"(text:{"t":"gone"})");
    expected.push_back("close:1000:the source stopped");
    expected.push_back("end");
    EXPECT_EQ(peer.messages(), expected);
    const auto results = server->wait_results(i + 1);
    ASSERT_EQ(results.size(), i + 1);
    EXPECT_TRUE(results.back().has_value());
    EXPECT_TRUE(fake_audio->script->wait_released());
  }
}

TEST_F(SessionFixture, PausingClosesACaptureAtTheNextTick) {
  WsPeer peer(server->port(), "/audio/capture");
  // The session's first tick comes at once; its pong says the loop has
  // taken it (the reader starts after the loop's first turn), so the frame
  // below cannot reach the peer ahead of that tick and leave it to see the
  // pause.
  ASSERT_TRUE(peer.barrier());
  fake_audio->script->push_bytes(640);
  ASSERT_TRUE(peer.wait_for("binary:640"));
  agent->paused = true;
  clock.await_waiters(1);
  clock.advance(499ms);
  ASSERT_TRUE(peer.barrier());
  EXPECT_EQ(peer.count("close:1008:the person has paused Vorn on this computer"), 0u);
  clock.advance(1ms);
  ASSERT_TRUE(peer.wait_for("close:1008:the person has paused Vorn on this computer"));
  const auto results = server->wait_results(1);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].has_value()) << "success: nothing is logged";
  EXPECT_TRUE(fake_audio->script->wait_released());
}

TEST_F(SessionFixture, AListenErrorClosesWith1011CutAtACharacter) {
  // "OSError: " is 9 bytes; an "é" (2 bytes) across byte 123 of the text.
  std::string message(113, 'x');
  message += "\xC3\xA9";
  message += std::string(200 - 9 - 115, 'y');
  fake_audio->listen_error = audio::AgentError::py("OSError", message);
  WsPeer peer(server->port(), "/audio/capture?from=room");
  ASSERT_TRUE(peer.wait_for("end"));
  const std::string text = "OSError: " + message;
  ASSERT_EQ(text.size(), 200u);
  EXPECT_EQ(peer.messages(), (std::vector<std::string>{"close:1011:" + text.substr(0, 122), "end"}));
  const auto results = server->wait_results(1);
  ASSERT_EQ(results.size(), 1u);
  ASSERT_FALSE(results[0].has_value());
  EXPECT_EQ(results[0].error(), "audio: " + text);
}

TEST_F(SessionFixture, TheViewerLeavingEndsThePumpAndLetsGoOfTheStream) {
  {
    WsPeer peer(server->port(), "/audio/capture");
    fake_audio->script->push_bytes(640);
    ASSERT_TRUE(peer.wait_for("binary:640"));
    peer.drop();
  }
  EXPECT_TRUE(fake_audio->script->wait_released());
  const auto results = server->wait_results(1);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].has_value());
}

TEST_F(SessionFixture, TheScreenStreamSendsWhatTheFramebufferQueuedBeforeItsErrorThenCloses) {
  struct Row {
    std::string name;
    std::vector<std::string> sends;  // binary messages, in order
    std::vector<std::string> expected;
    std::string error;
  };
  const std::vector<Row> rows{
      // The version, then a client that is none.
      {"not rfb", {"VNC 003.008\n"}, {"binary:12", "close:1000:", "end"}, "not an RFB client"},
      // The offer of None, then the refusal of the type chosen: queued as
      // the session failed, and still sent.
      {"bad security", {"RFB 003.008\n", std::string("\x02", 1)}, {"binary:12", "binary:2", "binary:31", "close:1000:", "end"},
       "the client chose a security type it wasn't offered"},
  };
  desktop->answer_captures();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.name);
    WsPeer peer(server->port(), "/screen");
    ASSERT_TRUE(peer.wait_for("binary:12"));
    for (const std::string& message : row.sends) ASSERT_FALSE(peer.send(message, true));
    ASSERT_TRUE(peer.wait_for("end"));
    EXPECT_EQ(peer.messages(), row.expected);
    const auto results = server->wait_results(i + 1);
    ASSERT_EQ(results.size(), i + 1);
    ASSERT_FALSE(results[i].has_value());
    EXPECT_EQ(results[i].error(), row.error);
  }
}

TEST(CapturePump, AFullChannelWhoseReceiverGoesStopsThePump) {
  auto script = std::make_shared<CaptureScript>();
  for (int i = 0; i < 20; ++i) script->push_bytes(640);
  auto [sender, receiver] = audio::CaptureChannel::make(audio::kCaptureChannelRoom);
  std::jthread pump([&, sender = std::move(sender)]() mutable {
    audio::audio_capture_pump(std::make_unique<ScriptedStream>(script), std::move(sender));
  });
  // 16 queued and the 17th waiting to be sent.
  {
    std::unique_lock lock(script->mutex);
    ASSERT_TRUE(script->changed.wait_for(lock, 30s, [&] { return script->items.size() <= 3; }));
  }
  receiver.reset();
  EXPECT_TRUE(script->wait_released());
  pump = {};
  std::lock_guard lock(script->mutex);
  EXPECT_EQ(script->items.size(), 3u) << "nothing read after the receiver went";
}

TEST(CapturePump, ARemainderIsCarriedAndDroppedAtTheEnd) {
  auto script = std::make_shared<CaptureScript>();
  script->push_bytes(300);
  script->push_bytes(300);
  script->push_bytes(100);  // 700: one frame, 60 carried
  script->push_bytes(1300); // 1360: two frames, 80 carried
  script->push_end();
  auto [sender, receiver] = audio::CaptureChannel::make(audio::kCaptureChannelRoom);
  audio::audio_capture_pump(std::make_unique<ScriptedStream>(script), std::move(sender));
  std::vector<std::string> got;
  for (;;) {
    audio::CaptureMessage message;
    const auto look = receiver.try_receive(message);
    if (look != audio::CaptureChannel::Look::value) {
      EXPECT_EQ(look, audio::CaptureChannel::Look::closed);
      break;
    }
    got.push_back(message.kind == audio::CaptureMessage::Kind::end ? "end" : std::to_string(message.bytes.size()));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"640", "640", "640", "end"}));
}

// Runs the forwarder over the first accepted connection with a channel the
// test fills.
struct ForwarderServer {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor{io, {asio::ip::address_v4::loopback(), 0}};
  audio::ByteChannel::Sender sender;
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  std::jthread thread;

  explicit ForwarderServer(std::vector<std::string> queued, bool close_first) {
    auto [tx, rx] = audio::ByteChannel::make(audio::kViewerChannelRoom);
    for (auto& bytes : queued) tx.send_blocking(std::move(bytes));
    if (!close_first) sender = tx;
    tx.reset();
    acceptor.async_accept([this, rx = std::make_shared<audio::ByteChannel::Receiver>(std::move(rx))](
                              boost::system::error_code ec, asio::ip::tcp::socket socket) mutable {
      if (ec) return;
      asio::co_spawn(
          asio::make_strand(io),
          [socket = std::move(socket), rx]() mutable -> asio::awaitable<void> {
            auto stream = server::make_socket_agent_stream(std::move(socket));
            AgentWebSocket ws(*stream);
            co_await ws.async_accept(asio::use_awaitable);
            co_await audio::ws_binary_forwarder(std::move(*rx), ws);
          },
          [this](const std::exception_ptr&) {
            std::lock_guard lock(mutex);
            done = true;
            changed.notify_all();
          });
    });
    thread = std::jthread([this] { io.run(); });
  }
  ~ForwarderServer() {
    io.stop();
    thread = {};
  }
  bool wait_done() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 30s, [&] { return done; });
  }
};

TEST(BinaryForwarder, AClosedChannelIsDrainedThenTheWebsocketCloses) {
  ForwarderServer server({"a", "", "bcd"}, true);
  WsPeer peer(server.acceptor.local_endpoint().port(), "/");
  ASSERT_TRUE(peer.wait_for("end"));
  EXPECT_EQ(peer.messages(), (std::vector<std::string>{"binary:1", "binary:0", "binary:3", "close:1000:", "end"}));
  EXPECT_TRUE(server.wait_done());
}

TEST(BinaryForwarder, AFailedSendEndsIt) {
  ForwarderServer server({"a"}, false);
  {
    WsPeer peer(server.acceptor.local_endpoint().port(), "/");
    ASSERT_TRUE(peer.wait_for("binary:1"));
    peer.drop();
  }
  // Sends go on until one fails on the dropped connection.
  bool ended = false;
  for (int i = 0; i < 64 && !ended; ++i) {
    ended = !server.sender.send_blocking(std::string(64 * 1024, 'x'));
  }
  server.sender.reset();
  EXPECT_TRUE(server.wait_done());
}

TEST(HeaderListContains, ItemsAreTrimmedAndComparedExactly) {
  EXPECT_TRUE(header_list_contains("events", "binary, events"));
  EXPECT_TRUE(header_list_contains("events", " events "));
  EXPECT_TRUE(header_list_contains("", "a,,b"));
  EXPECT_FALSE(header_list_contains("events", "Events"));
  EXPECT_FALSE(header_list_contains("events", "eventsx, binary"));
  EXPECT_EQ(close_message(1011, std::string(200, 'a')).reason.size(), 123u);
  EXPECT_EQ(close_message(1011, std::string(122, 'a') + "\xC3\xA9").reason.size(), 122u);
}

// The stream listener: the token before anything is served.
struct StreamGate : ::testing::Test {
  std::shared_ptr<FakeDesktopPlatform> desktop = std::make_shared<FakeDesktopPlatform>();
  std::shared_ptr<shared::AgentState> agent = std::make_shared<shared::AgentState>();
  std::unique_ptr<server::LoopbackListener> listener;

  void SetUp() override {
    agent->platform = desktop;
    server::LoopbackOptions options;
    options.stream_token = "tok123";
    auto started = server::LoopbackListener::start(0, agent, std::move(options));
    ASSERT_TRUE(started.has_value()) << started.error();
    listener = std::move(*started);
  }
  void TearDown() override {
    listener->stop();
    EXPECT_TRUE(await_focus_threads_ended());
  }
};

TEST_F(StreamGate, OnlyTheTokenOpensAStream) {
  const std::uint16_t port = listener->port();
  const std::string refusal_start = "HTTP/1.1 401 Unauthorized\r\n";
  for (const std::string& extra :
       {std::string(), std::string("Authorization: Bearer tok124\r\n"), std::string("Authorization: Bearer tok12\r\n"),
        std::string("Authorization: bearer tok123\r\n"), std::string("Sec-WebSocket-Protocol: bearer.tok12\r\n"),
        std::string("Sec-WebSocket-Protocol: bearer.tok1234, binary\r\n"),
        std::string("Authorization: Bearer x\r\nAuthorization: Bearer tok123\r\n")}) {
    const std::string response = raw_exchange(port, upgrade_head("/events", extra));
    EXPECT_TRUE(response.starts_with(refusal_start)) << extra << response;
  }
  EXPECT_TRUE(raw_exchange(port, upgrade_head("/events?token=tok123")).starts_with(refusal_start));

  const std::string by_header = raw_exchange(port, upgrade_head("/events", "Authorization: Bearer tok123\r\n"), 18);
  EXPECT_TRUE(by_header.starts_with("HTTP/1.1 101")) << by_header;
  EXPECT_EQ(first_frame(after_head(by_header)).second, R"({"paste":"ctrl"})");

  const std::string by_item =
      raw_exchange(port, upgrade_head("/events", "Sec-WebSocket-Protocol: events, bearer.tok123\r\n"), 18);
  EXPECT_TRUE(by_item.starts_with("HTTP/1.1 101")) << by_item;
  EXPECT_NE(by_item.find("Sec-WebSocket-Protocol: events\r\n"), std::string::npos);
  EXPECT_EQ(by_item.find("bearer"), std::string::npos) << "the token is never echoed";
  EXPECT_EQ(by_item.find("tok123"), std::string::npos);
}

TEST_F(StreamGate, AnHttpRequestIsNeverRouted) {
  EXPECT_EQ(raw_exchange(listener->port(), "GET /health HTTP/1.1\r\nAuthorization: Bearer tok123\r\n\r\n"), "");
}

TEST_F(StreamGate, AHeadPastTheLimitClosesTheConnection) {
  const std::string auth = "Authorization: Bearer tok123\r\n";
  const std::size_t base = upgrade_head("/events", auth + "X-Fill: \r\n").size();
  const auto with_head_of = [&](std::size_t size) {
    return upgrade_head("/events", auth + "X-Fill: " + std::string(size - base, 'a') + "\r\n");
  };
  ASSERT_EQ(with_head_of(server::kStreamGateHeadLimit).size(), 16384u);
  EXPECT_TRUE(raw_exchange(listener->port(), with_head_of(16384), 18).starts_with("HTTP/1.1 101"));
  EXPECT_EQ(raw_exchange(listener->port(), with_head_of(16385)), "");
}

}  // namespace
}  // namespace zor::infra::device_agent::screen
