// GET /files/raw's pieces: the Range reading and the query pairs on tables
// of literal cases, and the streamed body's chunks over this host's files
// (a range of exactly one chunk, one byte more, nothing, past the end).
#include "infra/device-agent/server/raw_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "infra/device-agent/server/body_channel.h"
#include "infra/device-agent/shared/agent_state.h"

namespace zor::infra::device_agent::server {
namespace {

using namespace std::chrono_literals;

TEST(RawRanges, TheByteRangeTable) {
  using K = RawRangeKind;
  const struct {
    std::optional<std::string_view> value;
    std::uint64_t size;
    RawRange range;
  } rows[] = {
      {std::nullopt, 10, {K::whole_file, 0, 0}},
      {"bytes=", 10, {K::whole_file, 0, 0}},
      {"bytes=-", 10, {K::whole_file, 0, 0}},
      {"bytes=0-", 10, {K::byte_range, 0, 9}},
      {"bytes=-500", 300, {K::byte_range, 0, 299}},
      {"bytes=-300", 300, {K::byte_range, 0, 299}},
      {"bytes=-299", 300, {K::byte_range, 1, 299}},
      {"bytes=-0", 300, {K::unsatisfiable, 0, 0}},
      {"bytes=100-200", 50, {K::unsatisfiable, 0, 0}},
      {"bytes=49-49", 50, {K::byte_range, 49, 49}},
      {"bytes=50-50", 50, {K::unsatisfiable, 0, 0}},
      {"bytes=10-1000", 50, {K::byte_range, 10, 49}},
      {"bytes=5-3", 50, {K::unsatisfiable, 0, 0}},
      {"bytes=0-0", 0, {K::unsatisfiable, 0, 0}},
      {"bytes=0-", 0, {K::unsatisfiable, 0, 0}},
      {"bytes=-5", 0, {K::unsatisfiable, 0, 0}},
      {"bytes=0-1,5-6", 10, {K::whole_file, 0, 0}},
      {"bytes= 0-1", 10, {K::whole_file, 0, 0}},
      {"Bytes=0-1", 10, {K::whole_file, 0, 0}},
      {"bytes=+1-2", 10, {K::whole_file, 0, 0}},
      {"bytes=1--2", 10, {K::whole_file, 0, 0}},
      {"items=0-1", 10, {K::whole_file, 0, 0}},
      {"  bytes=0-9  ", 10, {K::byte_range, 0, 9}},
      {"bytes=99999999999999999999999999999999999999999999999999-", 10, {K::unsatisfiable, 0, 0}},
      {"bytes=0-99999999999999999999999999999999999999999999999999", 10, {K::byte_range, 0, 9}},
      {"bytes=-99999999999999999999999999999999999999999999999999", 10, {K::byte_range, 0, 9}},
      {"bytes=18446744073709551615-", 18446744073709551615u, {K::unsatisfiable, 0, 0}},
      {"bytes=18446744073709551614-", 18446744073709551615u, {K::byte_range, 18446744073709551614u, 18446744073709551614u}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(parse_byte_range(row.value, row.size), row.range) << row.value.value_or("<none>") << " of " << row.size;
  }
}

TEST(RawRanges, QueryPairs) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(parse_query_pairs(""), (Pairs{{"", ""}}));
  EXPECT_EQ(parse_query_pairs("path=&path=a.txt"), (Pairs{{"path", ""}, {"path", "a.txt"}}));
  EXPECT_EQ(parse_query_pairs("path=My%20Doc+1.txt"), (Pairs{{"path", "My Doc 1.txt"}}));
  EXPECT_EQ(parse_query_pairs("a=1=2&&b"), (Pairs{{"a", "1=2"}, {"", ""}, {"b", ""}}));
  EXPECT_EQ(parse_query_pairs("p=%zz%4%41%e9"), (Pairs{{"p", "%zz%4A\xE9"}}));
  EXPECT_EQ(parse_query_pairs("%70ath=x%"), (Pairs{{"path", "x%"}}));
}

// An exchange that keeps the answer.
class KeptExchange final : public RequestExchange {
 public:
  explicit KeptExchange(HttpHeaders headers) { request_.method = "GET", request_.headers = std::move(headers); }
  const HttpRequest& request() const override { return request_; }
  void read_body(std::function<void(BodyPiece)>) override {}
  void respond(HttpResponse response) override {
    std::lock_guard lock(mutex_);
    response_ = std::move(response);
    changed_.notify_all();
  }
  std::stop_token caller_gone() const override { return {}; }
  std::optional<HttpResponse> await_response() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 30s, [this] { return response_.has_value(); });
    return std::move(response_);
  }

 private:
  HttpRequest request_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<HttpResponse> response_;
};

// The body's chunks, in order, until it ends (bounded by a guard).
std::optional<std::vector<std::size_t>> chunks_of(BodyReceiver& receiver) {
  std::mutex mutex;
  std::condition_variable ready;
  bool woken = false;
  receiver.on_ready([&] {
    std::lock_guard lock(mutex);
    woken = true;
    ready.notify_all();
  });
  std::vector<std::size_t> sizes;
  for (;;) {
    std::string chunk;
    const auto poll = receiver.poll(chunk);
    if (poll == BodyReceiver::Poll::ended) return sizes;
    if (poll == BodyReceiver::Poll::chunk) {
      sizes.push_back(chunk.size());
      continue;
    }
    std::unique_lock lock(mutex);
    if (!ready.wait_for(lock, 30s, [&] { return woken; })) return std::nullopt;
    woken = false;
  }
}

TEST(RawStream, ChunksOfAtMostAQuarterMebibyte) {
  const auto home = std::filesystem::path(::testing::TempDir()) / "raw_stream";
  std::filesystem::create_directories(home);
  {
    std::ofstream(home / "big.bin", std::ios::binary) << std::string(600'000, 'z');
    std::ofstream(home / "empty.bin", std::ios::binary);
  }
  auto agent = std::make_shared<shared::AgentState>();
  agent->home = agent->home_resolved = shared::pathx_resolve(shared::host_paths(), home.string());
  BlockingPool pool(2);
  const struct {
    const char* range;
    std::vector<std::size_t> chunks;
    std::uint16_t status;
  } rows[] = {
      {"bytes=0-262143", {262'144}, 206},
      {"bytes=0-262144", {262'144, 1}, 206},
      {"bytes=599999-", {1}, 206},
      {"bytes=100-", {262'144, 262'144, 75'612}, 206},
      {"", {262'144, 262'144, 75'712}, 200},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.range);
    auto exchange = std::make_shared<KeptExchange>(HttpHeaders{{"Range", row.range}});
    serve_raw_file(exchange, agent, "path=big.bin", pool);
    auto response = exchange->await_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, row.status);
    auto* receiver = std::get_if<BodyReceiver>(&response->body);
    ASSERT_NE(receiver, nullptr);
    EXPECT_EQ(chunks_of(*receiver), row.chunks);
  }
  // A reader slower than the file: the channel fills to four chunks, and
  // never holds more, while the file streams.
  {
    std::ofstream(home / "four.bin", std::ios::binary) << std::string(8 * kRawChunkBytes, 'f');
  }
  auto slow = std::make_shared<KeptExchange>(HttpHeaders{});
  serve_raw_file(slow, agent, "path=four.bin", pool);
  auto slow_response = slow->await_response();
  ASSERT_TRUE(slow_response);
  auto* slow_body = std::get_if<BodyReceiver>(&slow_response->body);
  ASSERT_NE(slow_body, nullptr);
  {
    // Chunks queued before the wake was set woke nobody: the channel's own
    // mark says how far it got, and each later chunk wakes the test.
    std::mutex mutex;
    std::condition_variable queued;
    std::size_t wakes = 0;
    slow_body->on_ready([&] {
      std::lock_guard lock(mutex);
      ++wakes;
      queued.notify_all();
    });
    const auto guard = std::chrono::steady_clock::now() + 30s;
    while (slow_body->most_chunks_queued() < kRawChannelChunks && std::chrono::steady_clock::now() < guard) {
      std::unique_lock lock(mutex);
      const std::size_t seen = wakes;
      queued.wait_for(lock, 1s, [&] { return wakes != seen; });
    }
  }
  EXPECT_EQ(chunks_of(*slow_body), std::vector<std::size_t>(8, kRawChunkBytes));
  EXPECT_EQ(slow_body->most_chunks_queued(), kRawChannelChunks);

  // Nothing to send: the body ends without a chunk.
  auto empty = std::make_shared<KeptExchange>(HttpHeaders{});
  serve_raw_file(empty, agent, "path=empty.bin", pool);
  auto response = empty->await_response();
  ASSERT_TRUE(response);
  auto* receiver = std::get_if<BodyReceiver>(&response->body);
  ASSERT_NE(receiver, nullptr);
  EXPECT_EQ(chunks_of(*receiver), std::vector<std::size_t>{});
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
}

}  // namespace
}  // namespace zor::infra::device_agent::server
