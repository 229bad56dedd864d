// One stream between a hub of the test's own and a pipe end the test holds:
// large messages whole, the local side's writes cut at 65,536 bytes, text
// and empty messages delivering nothing, the ends of either side, the grant
// check, dial refusals and the grant's refresh.
#include "infra/device-core/streams.h"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "infra/device-core/http_client.h"
#include "infra/device-core/hub_protocol.h"
#include "infra/device-core/tests/fake_hub.h"
#include "infra/device-core/tests/link_test_support.h"

namespace zor::infra::device_core {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using testing_support::FakeHub;
using testing_support::HubFrame;

struct Stream {
  explicit Stream(FakeHub& hub, std::string grant = "g-1") : hub(hub) {
    context.clock = &clock;
    context.random = &random;
    context.log = log.sink();
    done = io.spawn(stream_open_task(hub_ws_url(hub.base(), "/v1/devices/c-1/streams/7"), std::move(grant), services, 7,
                                     4000, context));
  }
  PipeEnd& end() {
    std::lock_guard lock(services->mutex);
    return *services->opened.at(0).second;
  }
  std::string read_exactly(std::size_t size) {
    std::string got(size, '\0');
    auto read = asio::co_spawn(io.io, asio::async_read(end(), asio::buffer(got), asio::use_awaitable), asio::use_future);
    if (read.wait_for(30s) != std::future_status::ready) return "(timed out)";
    read.get();
    return got;
  }
  // Reads until the end of data; answers what came.
  std::string read_to_end() {
    auto all = asio::co_spawn(
        io.io,
        [this]() -> asio::awaitable<std::string> {
          std::string got;
          std::array<char, 4096> buffer;
          while (true) {
            auto [error, n] = co_await end().async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
            if (error) co_return got;
            got.append(buffer.data(), n);
          }
        },
        asio::use_future);
    if (all.wait_for(30s) != std::future_status::ready) return "(timed out)";
    return all.get();
  }
  void write(std::string bytes) {
    auto written = asio::co_spawn(io.io, asio::async_write(end(), asio::buffer(bytes), asio::use_awaitable),
                                  asio::use_future);
    ASSERT_EQ(written.wait_for(30s), std::future_status::ready);
  }

  ~Stream() {
    hub.end_all();
    std::lock_guard lock(services->mutex);
    services->opened.clear();
  }

  FakeHub& hub;
  ManualClock clock;
  testing_support::PlainRandom random;
  testing_support::KeptLog log;
  std::shared_ptr<testing_support::TakenServices> services = std::make_shared<testing_support::TakenServices>();
  LinkContext context;
  testing_support::IoThread io;
  std::future<void> done;
};

std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
  return bytes;
}

TEST(Stream, BytesBothWaysWithTheirBoundsAndWhatIsNotDelivered) {
  FakeHub hub;
  Stream stream(hub);
  ASSERT_TRUE(stream.services->wait_opened(1));
  ASSERT_EQ(hub.sessions().at(0).authorization, "VornCap g-1");
  // Down: a text message and an empty binary one deliver nothing; a
  // 1,000,000-byte message arrives whole and in order.
  hub.send_text(0, "ignored");
  hub.send_binary(0, "");
  const std::string big = pattern(1'000'000);
  hub.send_binary(0, big);
  EXPECT_EQ(stream.read_exactly(big.size()), big);
  // Up: one 200,000-byte write reaches the service as messages of at most
  // 65,536 bytes, in order.
  const std::string up = pattern(200'000);
  stream.write(up);
  ASSERT_TRUE(hub.wait([&](const auto& sessions) {
    std::size_t total = 0;
    for (const auto& frame : sessions[0].frames) total += frame.kind == HubFrame::Kind::binary ? frame.data.size() : 0;
    return total >= up.size();
  }));
  std::string received;
  const auto sessions = hub.sessions();
  for (const auto& frame : sessions[0].frames) {
    ASSERT_EQ(frame.kind, HubFrame::Kind::binary);
    EXPECT_LE(frame.data.size(), 65'536u);
    EXPECT_FALSE(frame.data.empty());
    received += frame.data;
  }
  EXPECT_EQ(received, up);
  // The service closing: the local end reads the end of data, nothing logged.
  hub.close(0);
  EXPECT_EQ(stream.read_to_end(), "");
  ASSERT_EQ(stream.done.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(stream.log.copy().empty());
}

TEST(Stream, TheLocalEndClosingSendsOneCloseWithoutPayload) {
  FakeHub hub;
  Stream stream(hub);
  ASSERT_TRUE(stream.services->wait_opened(1));
  stream.write("bye");
  asio::post(stream.io.io, [&] { stream.end().shutdown_send(); });
  ASSERT_TRUE(hub.wait([](const auto& sessions) { return sessions[0].ended; }));
  const auto frames = hub.sessions()[0].frames;
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].data, "bye");
  EXPECT_EQ(frames[1].kind, HubFrame::Kind::close);
  EXPECT_EQ(frames[1].data, "");  // no status code
  ASSERT_EQ(stream.done.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(stream.log.copy().empty());
}

TEST(Stream, ABadGrantOrAnUnreachableServiceNeverReachesTheLocalService) {
  {
    FakeHub hub;
    Stream stream(hub, "g\n1");
    ASSERT_EQ(stream.done.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(stream.log.copy(), (std::vector<std::string>{"vorn-device: stream 7: bad grant"}));
    EXPECT_TRUE(stream.services->opened.empty());
    EXPECT_TRUE(hub.sessions().empty());
  }
  {
    std::string base;
    {
      FakeHub gone;
      base = gone.base();
    }
    testing_support::IoThread io;
    testing_support::KeptLog log;
    auto services = std::make_shared<testing_support::TakenServices>();
    LinkContext context;
    context.log = log.sink();
    auto done = io.spawn(stream_open_task(hub_ws_url(base, "/v1/devices/c-1/streams/8"), "g", services, 8, 4000, context));
    ASSERT_EQ(done.wait_for(30s), std::future_status::ready);
    const auto lines = log.copy();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("vorn-device: stream 8: ")) << lines[0];
    EXPECT_TRUE(services->opened.empty());
  }
}

TEST(Stream, ARefusedDialAnswersTheHubAndOpensNothing) {
  FakeHub hub;
  testing_support::IoThread io;
  testing_support::KeptLog log;
  auto services = std::make_shared<testing_support::TakenServices>();
  auto outgoing = std::make_shared<OutgoingQueue>();
  LinkContext context;
  context.log = log.sink();
  auto done = io.spawn(stream_dial_task("10.0.0.1", hub_ws_url(hub.base(), "/v1/devices/c-1/streams/7"), "g", services, outgoing,
                                        7, 80, context));
  ASSERT_EQ(done.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(outgoing->take(), R"({"t":"refused","s":7,"why":"this computer isn't sharing its internet"})");
  EXPECT_TRUE(hub.sessions().empty());
  EXPECT_TRUE(log.copy().empty());
  // Once the queue is closed (the loop has ended) the refusal is dropped.
  outgoing->close();
  auto again = io.spawn(stream_dial_task("10.0.0.1", hub.base() + "/x", "g", services, outgoing, 8, 80, context));
  ASSERT_EQ(again.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(outgoing->take(), std::nullopt);
}

TEST(GrantRefresh, EverySixHundredSecondsAfterTheLastRequestAFailureKeepsTheGrant) {
  FakeHub hub;
  hub.script_connect(200, R"({"hostUrl":"http://elsewhere.test","grant":"g-2"})");
  hub.script_connect(500, R"({"error":"busy"})");
  hub.script_connect(200, R"({"hostUrl":"http://elsewhere.test","grant":"g-3"})");
  ManualClock clock;
  testing_support::PlainRandom random;
  testing_support::IoThread io;
  LinkContext context;
  context.clock = &clock;
  context.random = &random;
  auto grant = std::make_shared<SharedGrant>("g-1");
  // The request's own limits on the process clock: the only waits on the
  // test's clock are the refresher's.
  ConnectInputs inputs{hub.base(), std::make_shared<testing_support::ZeroSigner>(), std::make_shared<HttpClient>(),
                       "c-1", Json{{"machine", nullptr}}};
  asio::cancellation_signal stop;
  auto running = asio::co_spawn(io.io, grant_refresh_task(inputs, grant, context),
                                asio::bind_cancellation_slot(stop.slot(), asio::use_future));
  auto wait_requests = [&](std::size_t count) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (hub.connect_requests() < count && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    return hub.connect_requests() >= count;
  };
  auto wait_grant = [&](const std::string& want) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (grant->copy() != want && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    return grant->copy() == want;
  };
  clock.await_waiters(1);
  clock.advance(599s);
  EXPECT_EQ(hub.connect_requests(), 0u);
  clock.advance(1s);
  ASSERT_TRUE(wait_requests(1));
  ASSERT_TRUE(wait_grant("g-2"));
  clock.await_waiters(1);
  clock.advance(600s);
  ASSERT_TRUE(wait_requests(2));  // refused: the grant stays
  clock.await_waiters(1);
  EXPECT_EQ(grant->copy(), "g-2");
  clock.advance(600s);
  ASSERT_TRUE(wait_requests(3));
  ASSERT_TRUE(wait_grant("g-3"));
  clock.await_waiters(1);
  asio::post(io.io, [&] { stop.emit(asio::cancellation_type::all); });
  ASSERT_EQ(running.wait_for(30s), std::future_status::ready);
}

}  // namespace
}  // namespace zor::infra::device_core
