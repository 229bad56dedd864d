#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <stop_token>
#include <thread>
#include <vector>

#include "driver/core/daemon/pipe_client.h"
#include "driver/core/daemon/tests/fake_daemon.h"

namespace zor::driver::core::daemon {
namespace {

using namespace std::chrono_literals;
using Kind = PipeRequestErrorKind;
using namespace testing_daemon;

class PipeClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/zor-pipe-test-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);  // created with mode 0700
    folder = name;
    path = folder + "/zor-driver";
    options.poll_interval = 5ms;
    options.timeout = 2s;
    options.slices = {.write = 10ms, .read = 10ms};
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(folder, ignored);
  }

  PipeConnection connect() {
    auto connection = ipc_pipe_connect(path, options);
    if (!connection) {
      // Ends the test as a failure (the fake daemon is still joined on the
      // way out) instead of using a connection that is not there.
      throw std::runtime_error("no connection: " + io_error_text(connection.error()));
    }
    return std::move(*connection);
  }

  static Clock::Steady in(std::chrono::nanoseconds duration) { return system_clock().now() + duration; }

  std::string folder;
  std::string path;
  PipeConnectOptions options;
};

TEST_F(PipeClientTest, KeepsTheSecondLineOfOneWriteForTheNextExchange) {
  std::promise<std::string> request;
  FakeDaemon daemon(path, [&](int client) {
    request.set_value(read_line(client));
    write_all(client, "{\"n\":1}\n{\"n\":2}\n");
    read_to_end(client);
  });
  PipeConnection connection = connect();
  auto first = ipc_pipe_request(connection, R"({"op":"ping"})", in(2s));
  ASSERT_TRUE(first.has_value()) << pipe_request_error_text(first.error());
  EXPECT_EQ(*first, R"({"n":1})");
  EXPECT_EQ(take(request.get_future()), "{\"op\":\"ping\"}\n");
  EXPECT_EQ(connection.pending(), "{\"n\":2}\n");
  auto second = ipc_pipe_request(connection, R"({"op":"again"})", in(2s));
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, R"({"n":2})");
  EXPECT_EQ(connection.pending(), "");
}

TEST_F(PipeClientTest, ReportsHowTheDaemonEndedTheStream) {
  struct Case {
    const char* name;
    std::string answer;
    Kind kind;
    std::string partial;
  };
  const Case cases[] = {
      {"a text cut off without its line feed", R"({"ok":tr)", Kind::unterminated, R"({"ok":tr)"},
      {"nothing at all", "", Kind::closed, ""},
      {"bytes that are not UTF-8", std::string("{\"x\":\"\xff\"}\n"), Kind::read_failed, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDaemon daemon(path, [&](int client) {
      read_line(client);
      write_all(client, c.answer);
    });
    PipeConnection connection = connect();
    auto outcome = ipc_pipe_request(connection, "{}", in(2s));
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().kind, c.kind) << pipe_request_error_text(outcome.error());
    EXPECT_EQ(outcome.error().partial, c.partial);
    std::filesystem::remove(path);
  }
}

// A daemon that writes its answer and closes the connection without a line
// feed: a complete JSON text is the response, whatever its kind, with white
// space around it, and also when it came in several writes.
TEST_F(PipeClientTest, TakesACompleteJsonTextEndedByTheStreamAsTheResponse) {
  const std::vector<std::vector<std::string>> answers = {
      {R"({"ok":true})"},
      {R"([1,2,{"a":[]}])"},
      {R"("text with \" and \n escapes")"},
      {"-12.5e3"},
      {"0"},
      {"true"},
      {"false"},
      {"null"},
      {" \t{\"padded\":1}\r "},
      {"{\"name\":\"Gr\xc3\xbc\xc3\x9f" "e \xe2\x9c\x93\"}"},
      {R"({"in":)", R"( "pieces",)", R"("done":true})"},
  };
  for (const auto& pieces : answers) {
    std::string whole;
    for (const auto& piece : pieces) {
      whole += piece;
    }
    SCOPED_TRACE(whole);
    FakeDaemon daemon(path, [&](int client) {
      read_line(client);
      for (const auto& piece : pieces) {
        write_all(client, piece);
      }
    });
    PipeConnection connection = connect();
    auto outcome = ipc_pipe_request(connection, "{}", in(2s));
    ASSERT_TRUE(outcome.has_value()) << pipe_request_error_text(outcome.error());
    EXPECT_EQ(*outcome, whole);
    EXPECT_EQ(connection.pending(), "");
    std::filesystem::remove(path);
  }
}

// The text left pending after an earlier line counts the same way when the
// daemon then ends the stream.
TEST_F(PipeClientTest, TakesAPendingJsonTextEndedByTheStreamAsTheNextResponse) {
  FakeDaemon daemon(path, [&](int client) {
    read_line(client);
    write_all(client, "{\"n\":1}\n{\"n\":2}");
    ::shutdown(client, SHUT_WR);
    read_to_end(client);
  });
  PipeConnection connection = connect();
  auto first = ipc_pipe_request(connection, "{}", in(2s));
  ASSERT_TRUE(first.has_value()) << pipe_request_error_text(first.error());
  EXPECT_EQ(*first, R"({"n":1})");
  auto second = ipc_pipe_request(connection, "{}", in(2s));
  ASSERT_TRUE(second.has_value()) << pipe_request_error_text(second.error());
  EXPECT_EQ(*second, R"({"n":2})");
}

// Bytes the end of the stream cut off, or anything that is not one JSON
// text, stay an unterminated response, with the bytes as received.
TEST_F(PipeClientTest, RefusesAnIncompleteTextEndedByTheStream) {
  const std::string too_deep = std::string(200, '[') + std::string(200, ']');
  const std::vector<std::string> answers = {
      R"({"ok":tr)", R"({"ok":true)", R"([1,2)", R"({"a":"unfinished)", R"({"a")", "tru", "-", "1e", "{",
      R"({"a":1} {"b":2})", R"({"ok":true} trailing)", "partial", "\"\xc3\xbc",
      // Deeper than the parse's nesting bound: not taken as a response.
      too_deep,
  };
  for (const auto& answer : answers) {
    SCOPED_TRACE(answer);
    FakeDaemon daemon(path, [&](int client) {
      read_line(client);
      write_all(client, answer);
    });
    PipeConnection connection = connect();
    auto outcome = ipc_pipe_request(connection, "{}", in(2s));
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().kind, Kind::unterminated) << pipe_request_error_text(outcome.error());
    EXPECT_EQ(outcome.error().partial, answer);
    EXPECT_EQ(outcome.error().received, answer.size());
    EXPECT_EQ(pipe_request_error_text(outcome.error()),
              "daemon closed the connection before the end of its response line (" +
                  std::to_string(answer.size()) + " bytes)");
    std::filesystem::remove(path);
  }
}

// The size limit holds for a text the stream ends as for a line: a whole
// JSON text of the limit is the response, one byte more is too large.
TEST_F(PipeClientTest, BoundsAJsonTextEndedByTheStreamBySizeLimit) {
  options.max_response_bytes = 1000;
  const std::string at_limit = "\"" + std::string(998, 'a') + "\"";
  const std::string beyond = "\"" + std::string(999, 'a') + "\"";
  ASSERT_EQ(at_limit.size(), 1000u);
  for (const std::string& answer : {at_limit, beyond}) {
    FakeDaemon daemon(path, [&](int client) {
      read_line(client);
      write_all(client, answer);
    });
    PipeConnection connection = connect();
    auto outcome = ipc_pipe_request(connection, "{}", in(2s));
    if (answer.size() <= 1000) {
      ASSERT_TRUE(outcome.has_value()) << pipe_request_error_text(outcome.error());
      EXPECT_EQ(*outcome, answer);
    } else {
      ASSERT_FALSE(outcome.has_value());
      EXPECT_EQ(outcome.error().kind, Kind::too_large);
      EXPECT_EQ(outcome.error().received, answer.size());
    }
    std::filesystem::remove(path);
  }
}

TEST_F(PipeClientTest, WaitsForASlowAnswerAcrossTimeSlices) {
  CountingClock clock;
  options.clock = &clock;
  std::atomic<std::size_t> reads_before_answer = 0;
  FakeDaemon daemon(path, [&](int client) {
    read_line(client);
    // The client reads the clock once per read slice: eight more reads are
    // eight more slices it waited through.
    reads_before_answer = clock.reads() + 8;
    clock.await_reads(reads_before_answer.load());
    write_all(client, "late\n");
  });
  PipeConnection connection = connect();
  auto outcome = ipc_pipe_request(connection, "{}", in(3s));
  ASSERT_TRUE(outcome.has_value()) << pipe_request_error_text(outcome.error());
  EXPECT_EQ(*outcome, "late");
  EXPECT_GE(clock.reads(), reads_before_answer.load());
}

TEST_F(PipeClientTest, TimesOutWithTheBytesBuffered) {
  std::promise<void> sent;
  FakeDaemon daemon(path, [&](int client) {
    write_all(client, "partial");
    sent.set_value();
    read_to_end(client);
  });
  PipeConnection connection = connect();
  ASSERT_TRUE(arrived(sent.get_future()));
  const auto started = std::chrono::steady_clock::now();
  auto outcome = ipc_pipe_request(connection, "{}", in(100ms));
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().kind, Kind::timed_out);
  EXPECT_EQ(outcome.error().received, 7u);
  EXPECT_EQ(outcome.error().partial, "");
  // Not before the deadline, and generously within ten times it.
  EXPECT_GE(took, 100ms);
  EXPECT_LT(took, 1s);
}

TEST_F(PipeClientTest, ReportsBothCountsWhenTheDaemonDoesNotDrain) {
  std::promise<void> client_done;
  std::promise<std::size_t> received;
  FakeDaemon daemon(path, [&](int client) {
    arrived(client_done.get_future());
    received.set_value(read_to_end(client));
  });
  PipeConnection connection = connect();
  const std::string payload(8u << 20, 'x');
  auto outcome = ipc_pipe_request(connection, payload, in(200ms));
  ASSERT_FALSE(outcome.has_value());
  ASSERT_EQ(outcome.error().kind, Kind::write_failed);
  ASSERT_TRUE(outcome.error().io.has_value());
  EXPECT_EQ(outcome.error().io->kind, IoErrorKind::timed_out);
  std::smatch counts;
  const std::string message = outcome.error().io->message;
  ASSERT_TRUE(std::regex_match(message, counts,
                               std::regex(R"(daemon did not drain the socket in time \(wrote (\d+)/(\d+) bytes\))")))
      << message;
  const std::size_t accepted = std::stoull(counts[1]);
  EXPECT_EQ(counts[2], std::to_string(payload.size() + 1));
  EXPECT_GT(accepted, 0u);
  EXPECT_LT(accepted, payload.size());

  { PipeConnection dropped = std::move(connection); }
  client_done.set_value();
  EXPECT_EQ(take(received.get_future()), accepted) << "the first count is what the socket took";
}

TEST_F(PipeClientTest, ADeadlineInThePastWritesNothing) {
  std::promise<std::size_t> received;
  FakeDaemon daemon(path, [&](int client) { received.set_value(read_to_end(client)); });
  {
    PipeConnection connection = connect();
    auto outcome = ipc_pipe_request(connection, "{}", system_clock().now() - 1ms);
    ASSERT_FALSE(outcome.has_value());
    ASSERT_TRUE(outcome.error().io.has_value());
    EXPECT_EQ(outcome.error().io->message, "daemon did not drain the socket in time (wrote 0/3 bytes)");
    // A request that would be two lines is refused before anything is sent.
    auto split = ipc_pipe_request(connection, "{}\n{}", in(1s));
    ASSERT_FALSE(split.has_value());
    ASSERT_TRUE(split.error().io.has_value());
    EXPECT_EQ(split.error().io->kind, IoErrorKind::invalid_input);
    EXPECT_EQ(split.error().io->message, "daemon request must be a single line");
  }
  EXPECT_EQ(take(received.get_future()), 0u);
}

TEST_F(PipeClientTest, RefusesResponsesBeyondTheLimit) {
  options.max_response_bytes = 1000;
  for (const std::string& answer : {std::string(5000, 'a'), std::string(2000, 'b') + "\n"}) {
    FakeDaemon daemon(path, [&](int client) {
      read_line(client);
      write_all(client, answer);
      read_to_end(client);
    });
    PipeConnection connection = connect();
    auto outcome = ipc_pipe_request(connection, "{}", in(2s));
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().kind, Kind::too_large);
    EXPECT_GT(outcome.error().received, 1000u);
    std::filesystem::remove(path);
  }
}

TEST_F(PipeClientTest, StopsWhenTheCallIsCancelled) {
  // The stop comes once the daemon holds the request: the client is then
  // waiting for an answer that never comes.
  std::promise<void> request_read;
  FakeDaemon daemon(path, [&](int client) {
    read_line(client);
    request_read.set_value();
    read_to_end(client);
  });
  PipeConnection connection = connect();
  std::stop_source stop;
  std::jthread canceller([&stop, read = request_read.get_future()]() mutable {
    arrived(std::move(read));
    stop.request_stop();
  });
  const auto started = std::chrono::steady_clock::now();
  auto outcome = ipc_pipe_request(connection, "{}", in(30s), stop.get_token());
  canceller.join();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().kind, Kind::cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST_F(PipeClientTest, ReportsABrokenPipe) {
  std::promise<void> closed;
  FakeDaemon daemon(path, [&](int client) {
    ::shutdown(client, SHUT_RDWR);
    closed.set_value();
  });
  PipeConnection connection = connect();
  // Once the daemon's shutdown has returned, the client's side can no longer
  // send.
  ASSERT_TRUE(arrived(closed.get_future()));
  auto outcome = ipc_pipe_request(connection, std::string(1 << 20, 'x'), in(2s));
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().kind, Kind::write_failed);
  ASSERT_TRUE(outcome.error().io.has_value());
  EXPECT_EQ(outcome.error().io->kind, IoErrorKind::broken_pipe);
}

TEST_F(PipeClientTest, RetriesTheConnectionForTheStatedTime) {
  options.timeout = 60ms;
  auto started = std::chrono::steady_clock::now();
  auto missing = ipc_pipe_connect(path, options);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, IoErrorKind::not_found);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 60ms);

  options.fail_fast = true;
  options.timeout = 3s;
  started = std::chrono::steady_clock::now();
  EXPECT_EQ(ipc_pipe_connect(path, options).error().kind, IoErrorKind::not_found);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);

  // A daemon that starts listening after the client's first attempts failed
  // is found. The client reads its clock once for the deadline and once
  // after each failed attempt.
  options.fail_fast = false;
  options.timeout = 3s;
  CountingClock clock;
  options.clock = &clock;
  auto late = std::async(std::launch::async, [&] { return ipc_pipe_connect(path, options); });
  const bool attempted_twice = clock.await_reads(3);
  std::optional<FakeDaemon> daemon;
  if (attempted_twice) {
    daemon.emplace(path, [&](int client) { read_to_end(client); });
  }
  auto connected = take(std::move(late));
  ASSERT_TRUE(connected.has_value());
  EXPECT_TRUE(attempted_twice);
  EXPECT_TRUE(connected->has_value()) << io_error_text(connected->error());
}

TEST_F(PipeClientTest, ChecksWhoServesTheSocketBeforeSending) {
  std::promise<std::size_t> received;
  FakeDaemon daemon(path, [&](int client) { received.set_value(read_to_end(client)); });
  std::optional<PeerCredentials> seen;
  options.peer_check = [&](const PeerCredentials& peer) {
    seen = peer;
    return false;  // as if another user ran the daemon
  };
  auto refused = ipc_pipe_connect(path, options);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, IoErrorKind::permission_denied);
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->uid, ::geteuid());
  EXPECT_EQ(seen->pid, ::getpid());
  EXPECT_EQ(take(received.get_future()), 0u) << "nothing was sent";
  EXPECT_TRUE(same_user_peer(*seen));
  EXPECT_FALSE(same_user_peer({seen->pid, seen->uid + 1, seen->gid}));
}

TEST_F(PipeClientTest, RefusesAFolderOthersCanEnter) {
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  auto open_folder = ipc_pipe_connect(path, options);
  ASSERT_FALSE(open_folder.has_value());
  EXPECT_EQ(open_folder.error().kind, IoErrorKind::permission_denied);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s) << "refused at once, not retried";

  ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
  const std::string link = folder + "-link";
  ASSERT_EQ(::symlink(folder.c_str(), link.c_str()), 0);
  auto through_link = ipc_pipe_connect(link + "/zor-driver", options);
  ::unlink(link.c_str());
  ASSERT_FALSE(through_link.has_value());
  EXPECT_EQ(through_link.error().kind, IoErrorKind::permission_denied);
}

TEST(DaemonSocketPathTest, MapsPipeNamesIntoThePerUserFolder) {
  const home::PathRules rules{home::PathStyle::posix, "/home/u/.local/share", "/run/user/1000"};
  const std::string socket_folder = daemon_socket_folder(rules);
  EXPECT_EQ(socket_folder, "/run/user/1000/zor-driver-pipes");
  EXPECT_EQ(daemon_socket_path("\\\\.\\pipe\\zor-driver", socket_folder), "/run/user/1000/zor-driver-pipes/zor-driver");
  for (std::string_view bad : {"\\\\.\\pipe\\", "\\\\.\\pipe\\..", "\\\\.\\pipe\\a/b", "\\\\.\\pipe\\a\\b"}) {
    EXPECT_FALSE(daemon_socket_path(bad, socket_folder).has_value()) << bad;
  }
}

}  // namespace
}  // namespace zor::driver::core::daemon
