#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "driver/core/daemon/exchange.h"
#include "driver/core/daemon/tests/fake_daemon.h"
#include "driver/core/daemon/tests/python_daemon.h"

namespace zor::driver::core::daemon {
namespace {

using namespace std::chrono_literals;
using namespace testing_daemon;

constexpr std::string_view kPipeName = R"(\\.\pipe\zor-driver-test)";

// A clock whose waits end at once by moving it to their end, recording how
// long each wait was: the connect loop's pauses run without sleeping.
class SteppingClock final : public Clock {
 public:
  Steady now() const override { return now_; }
  System wall_now() const override { return System{}; }
  bool wait_until(std::unique_lock<std::mutex>&, std::condition_variable_any&, Steady until, std::stop_token,
                  const std::function<bool()>& ready) const override {
    waits.push_back(until - now_);
    now_ = std::max(now_, until);
    return ready();
  }
  mutable std::vector<std::chrono::nanoseconds> waits;

 private:
  mutable Steady now_{std::chrono::hours(1)};
};

class DaemonExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/zor-exchange-test-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);  // mode 0700
    folder = name;
    path = folder + "/zor-driver-test";
    options.socket_folder = folder;
    options.slices = {.write = 10ms, .read = 10ms};
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(folder, ignored);
  }

  // A Python daemon answering every request with `step`, one exchange with
  // it, and the lines it received.
  std::vector<std::string> exchange_with(const Json& step, std::expected<DaemonResponse, std::string>& out,
                                         const DaemonRequest& request = {.method = "metadata"}) {
    std::vector<std::string> seen;
    {
      PythonDaemon daemon(path, Json{{"*", Json::array({step})}});
      out = daemon_request(kPipeName, request, options);
      daemon.wait_for_closed(1);
      seen = daemon.requests();
    }
    std::filesystem::remove(path);
    return seen;
  }

  std::string folder;
  std::string path;
  DaemonExchangeOptions options;
};

Json send(std::string text, bool close = true) { return Json{{"send", std::move(text)}, {"close", close}}; }

TEST_F(DaemonExchangeTest, SendsOneLineAndReadsOneReply) {
  struct Case {
    Json step;
    std::string want;  // the result compact, or the failure text
  };
  const std::vector<Case> cases{
      {send("{\"ok\":true,\"result\":{\"a\":1}}\n"), R"({"a":1})"},
      {send("[true,[2],null,null]\n"), "[2]"},
      // The second line is discarded with the connection, which the daemon
      // keeps open: the client closes it.
      {send("{\"ok\":true,\"result\":1}\n{\"ok\":true,\"result\":2}\n", false), "1"},
      {send("{\"ok\":true,\"result\":3}"), "3"},  // closed without a line feed
      {send("{\"ok\":true}"), "none"},
      {send("{\"ok\":true,\"result\":4}\r\n"), "4"},
      {send(""), "daemon closed connection without response"},
      {send("\n"), "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line 1 "
                        "column 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step.dump());
    std::expected<DaemonResponse, std::string> out;
    const auto sent =
        exchange_with(c.step, out, {.method = "list", .session_id = "s1", .client_kind = ClientKind::cli});
    EXPECT_EQ(sent, std::vector<std::string>{R"({"method":"list","session_id":"s1","client_kind":"cli"})"});
    EXPECT_EQ(out ? (out->result ? compact(*out->result) : "none") : out.error(), c.want);
  }
  // A reply that is not a record is the reader's failure.
  std::expected<DaemonResponse, std::string> out;
  exchange_with(send("{\"ok\":true,\"ok\":false}\n"), out);
  ASSERT_FALSE(out.has_value());
  EXPECT_NE(out.error().find("duplicate"), std::string::npos) << out.error();
  // Bytes that are not UTF-8 fail the read.
  exchange_with(Json{{"send_hex", "7b226f6b223a747275652c226572726f72223a22ff227d0a"}, {"close", true}}, out);
  ASSERT_FALSE(out.has_value());
  EXPECT_FALSE(out.error().empty());
}

TEST_F(DaemonExchangeTest, MetadataHandshake) {
  const std::string fields =
      R"("driver_version":"0.73.1","contract_version":"0.9.0","tools_list_schema_version":"1",)"
      R"("capability_version":"1","mcp_protocol_version":"2025-06-18","embedded":true)";
  struct Case {
    std::string reply;
    std::string want;  // the driver version, or the failure text
  };
  const std::vector<Case> cases{
      {R"({"ok":false})", "daemon metadata request failed: unknown error"},
      {R"({"ok":false,"error":"gate closed","result":{"driver_version":"x"}})", "daemon metadata request failed: gate closed"},
      {R"({"ok":false,"error":null})", "daemon metadata request failed: unknown error"},
      {R"({"ok":true})", "daemon metadata response omitted result"},
      {R"({"ok":true,"result":null})", "daemon metadata response omitted result"},
      {R"({"ok":true,"result":{)" + fields + R"(,"pid":7}})", "0.73.1"},
      {R"({"ok":true,"result":["0.74.0","0.9.0","1","1","2025-06-18",7,false,null]})", "0.74.0"},
      {R"({"ok":true,"result":{)" + fields + R"(}})", "missing field `pid`"},
      {R"({"ok":true,"result":"0.73.1"})", "invalid type: string \"0.73.1\", expected struct DaemonMetadata"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    std::vector<std::string> seen;
    std::expected<DaemonMetadata, std::string> out;
    {
      PythonDaemon daemon(path, Json{{"metadata", Json::array({send(c.reply + "\n")})}});
      out = request_daemon_metadata(kPipeName, options);
      daemon.wait_for_closed(1);
      seen = daemon.requests();
    }
    std::filesystem::remove(path);
    EXPECT_EQ(seen, std::vector<std::string>{R"({"method":"metadata"})"});
    EXPECT_EQ(out ? out->driver_version : out.error(), c.want);
  }
}

TEST_F(DaemonExchangeTest, RetriesTheConnectEveryFiftyMillisecondsForThreeSeconds) {
  SteppingClock clock;
  options.clock = &clock;
  auto missing = daemon_request(kPipeName, {.method = "metadata"}, options);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().starts_with(std::string("connect to ") + std::string(kPipeName) + ": "))
      << missing.error();
  EXPECT_NE(missing.error().find("(os error 2)"), std::string::npos) << missing.error();
  // 60 pauses of 50 ms between 61 attempts.
  ASSERT_EQ(clock.waits.size(), 60u);
  for (const auto wait : clock.waits) EXPECT_EQ(wait, 50ms);

  // A folder others can enter is refused at once: waiting would not mend it.
  clock.waits.clear();
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  auto foreign = daemon_request(kPipeName, {.method = "metadata"}, options);
  ASSERT_FALSE(foreign.has_value());
  EXPECT_TRUE(foreign.error().starts_with("connect to ")) << foreign.error();
  EXPECT_TRUE(clock.waits.empty());
  // So is a pipe name that is not a plain name.
  EXPECT_EQ(daemon_request(R"(\\.\pipe\..)", {.method = "metadata"}, options).error(),
            R"(connect to \\.\pipe\..: daemon pipe name is not a plain name)");
}

TEST_F(DaemonExchangeTest, RefusesAPeerRunByAnotherUserWithoutSending) {
  options.peer_check = [](const PeerCredentials&) { return false; };
  PythonDaemon daemon(path, Json{{"*", Json::array({send("{\"ok\":true}\n")})}});
  auto refused = daemon_request(kPipeName, {.method = "metadata"}, options);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("connect to ")) << refused.error();
  // The daemon saw the connection come and go without a byte.
  daemon.wait_for_closed(1);
  EXPECT_TRUE(daemon.requests().empty());

  // A folder others can enter is refused before connecting at all.
  options.peer_check = {};
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  auto foreign = daemon_request(kPipeName, {.method = "metadata"}, options);
  ASSERT_FALSE(foreign.has_value());
  EXPECT_TRUE(foreign.error().starts_with("connect to ")) << foreign.error();
  EXPECT_EQ(daemon.accepted(), 1u);
  EXPECT_TRUE(daemon.requests().empty());
}

TEST_F(DaemonExchangeTest, TimesOutAtTheLimitWithTheBytesReceived) {
  ManualClock clock;
  options.clock = &clock;
  PythonDaemon daemon(path, Json{{"list", Json::array({Json{{"send", "{\"ok\":"}}})}});
  auto outcome = std::async(std::launch::async, [&] { return daemon_request(kPipeName, {.method = "list"}, options); });
  ASSERT_TRUE(daemon.wait_for_sent(1));
  clock.advance(149s);
  EXPECT_EQ(outcome.wait_for(100ms), std::future_status::timeout) << "still within the limit";
  clock.advance(1s);
  auto reply = take(std::move(outcome));
  ASSERT_TRUE(reply.has_value());
  ASSERT_FALSE(reply->has_value());
  EXPECT_EQ(reply->error(),
            "timed out after 150s waiting for daemon response (received 6 bytes so far); the daemon may still be "
            "running the request");
  EXPECT_EQ(daemon.requests().size(), 1u) << "sent once";
}

TEST_F(DaemonExchangeTest, BoundsAnEndlessReply) {
  options.max_response_bytes = 1 << 20;
  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);
  std::expected<DaemonResponse, std::string> out;
  // 200 MB without a line feed: the connection's size bound ends the read
  // (and the connection) after the first megabyte or so.
  exchange_with(Json{{"flood", 200'000'000}}, out);
  ASSERT_FALSE(out.has_value());
  EXPECT_TRUE(out.error().starts_with("daemon response exceeds the size limit")) << out.error();
  rusage after{};
  ::getrusage(RUSAGE_SELF, &after);
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 32 * 1024) << "peak resident kilobytes grew";
}

TEST_F(DaemonExchangeTest, RefusesADeeplyNestedReply) {
  std::expected<DaemonResponse, std::string> out;
  exchange_with(send(R"({"ok":true,"result":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}\n"), out);
  ASSERT_FALSE(out.has_value());
  EXPECT_NE(out.error().find("recursion limit exceeded"), std::string::npos) << out.error();
}

}  // namespace
}  // namespace zor::driver::core::daemon
