#include "driver/core/recording/internal/cursor_sampler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <thread>

#include "platform/sim/desktop.h"
#include "platform/sim/faults.h"

namespace zor::driver::core::recording {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A clock whose waits end at once at their deadline: the sampler runs flat
// out, each wait moving time on by exactly its 33 ms.
class SteppingClock final : public Clock {
 public:
  Steady now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  System wall_now() const override { return {}; }
  bool wait_until(std::unique_lock<std::mutex>&, std::condition_variable_any&, Steady until, std::stop_token,
                  const std::function<bool()>& ready) const override {
    {
      std::lock_guard lock(mutex_);
      if (until > now_) now_ = until;
    }
    return ready();
  }

 private:
  mutable std::mutex mutex_;
  mutable Steady now_{std::chrono::hours(1)};
};

// Collects what the sampler writes: each call's size, and the bytes.
struct Sink {
  std::mutex mutex;
  std::vector<std::size_t> calls;
  std::string bytes;
  CursorSink sink() {
    return [this](std::string_view chunk) {
      std::lock_guard lock(mutex);
      calls.push_back(chunk.size());
      bytes.append(chunk);
      return true;
    };
  }
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool wait_for_reads(const std::atomic<int>& reads, int count) {
  const auto guard = std::chrono::steady_clock::now() + 30s;
  while (reads.load() < count) {
    if (std::chrono::steady_clock::now() > guard) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(CursorSampler, LineForm) {
  struct Case {
    std::uint64_t t_ms;
    double x;
    double y;
    const char* line;
  };
  const Case cases[] = {
      {0, 512, 384, "{\"t_ms\":0.000,\"x\":512.00,\"y\":384.00}\n"},
      {1234, -1280, -5, "{\"t_ms\":1234.000,\"x\":-1280.00,\"y\":-5.00}\n"},
      {18446744073709551615ULL, -2147483648.0, 2147483647.0,
       "{\"t_ms\":18446744073709551615.000,\"x\":-2147483648.00,\"y\":2147483647.00}\n"},
  };
  for (const Case& c : cases) {
    char out[kCursorLineMax];
    const std::size_t length = format_cursor_line(out, c.t_ms, c.x, c.y);
    EXPECT_EQ(std::string(out, length), c.line);
  }
}

TEST(CursorSampler, SamplesEvery33MsAndWritesIn8KiBSteps) {
  SteppingClock clock;
  Sink sink;
  std::atomic<int> reads{0};
  constexpr int kSamples = 400;  // about 15,600 bytes: one full buffer and the rest
  ThreadCursorSampler sampler(
      sink.sink(),
      [&]() -> std::optional<platform::Point> {
        const int n = reads++;
        if (n == 3 || n >= kSamples) return std::nullopt;  // a failed read loses its sample only
        return platform::Point{n, -n};
      },
      clock, clock.now());
  ASSERT_TRUE(wait_for_reads(reads, kSamples + 1));
  EXPECT_EQ(sampler.stop(), std::optional<std::uint64_t>(kSamples - 1));
  const auto lines = lines_of(sink.bytes);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kSamples - 1));
  EXPECT_EQ(lines[0], R"({"t_ms":0.000,"x":0.00,"y":0.00})");
  EXPECT_EQ(lines[1], R"({"t_ms":33.000,"x":1.00,"y":-1.00})");
  EXPECT_EQ(lines[3], R"({"t_ms":132.000,"x":4.00,"y":-4.00})");
  // One write per full buffer, the rest at the end, then the close.
  ASSERT_EQ(sink.calls.size(), 3u);
  EXPECT_LE(sink.calls[0], kCursorBufferBytes);
  EXPECT_GT(sink.calls[0], kCursorBufferBytes - 64);
  EXPECT_EQ(sink.calls[0] + sink.calls[1], sink.bytes.size());
  EXPECT_EQ(sink.calls[2], 0u);
  const std::regex form(R"(\{"t_ms":[0-9]+\.[0-9]{3},"x":-?[0-9]+\.[0-9]{2},"y":-?[0-9]+\.[0-9]{2}\})");
  for (const auto& line : lines) {
    EXPECT_TRUE(std::regex_match(line, form)) << line;
  }
}

TEST(CursorSampler, AStopWhileWaitingEndsAtOnce) {
  ManualClock clock;
  Sink sink;
  std::atomic<int> reads{0};
  auto sampler = std::make_unique<ThreadCursorSampler>(
      sink.sink(), [&]() -> std::optional<platform::Point> { ++reads; return platform::Point{1, 2}; }, clock,
      clock.now());
  clock.await_waiters(1);
  // The clock never moves: only the stop can end the wait.
  auto stopped = std::async(std::launch::async, [&] { return sampler->stop(); });
  ASSERT_EQ(stopped.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(stopped.get(), std::optional<std::uint64_t>(1));
  EXPECT_EQ(sink.bytes, "{\"t_ms\":0.000,\"x\":1.00,\"y\":2.00}\n");
  EXPECT_EQ(reads.load(), 1);
}

TEST(CursorSampler, TheSimulatedPointerLeftOfThePrimaryMonitor) {
  auto loaded = platform::sim::SimDesktop::from_text(
      R"({"monitors": [{"rect": [0, 0, 1920, 1080], "primary": true}, {"rect": [-1280, 0, 0, 1024]}]})");
  ASSERT_TRUE(loaded) << loaded.error();
  auto& desktop = **loaded;
  ASSERT_TRUE(desktop.input().set_cursor_pos(-1280, 100));
  // The second read fails: that sample is lost.
  desktop.faults().add({platform::sim::Call::get_physical_cursor_pos, std::nullopt, 2,
                        platform::sim::FaultAction::fail(5)});
  SteppingClock clock;
  Sink sink;
  std::atomic<int> reads{0};
  ThreadCursorSampler sampler(
      sink.sink(),
      [&]() -> std::optional<platform::Point> {
        auto point = desktop.input().physical_cursor_pos();
        ++reads;
        return point ? std::optional(*point) : std::nullopt;
      },
      clock, clock.now());
  ASSERT_TRUE(wait_for_reads(reads, 3));
  const auto count = sampler.stop();
  const auto lines = lines_of(sink.bytes);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(count, std::optional<std::uint64_t>(lines.size()));
  EXPECT_EQ(lines[0], R"({"t_ms":0.000,"x":-1280.00,"y":100.00})");
  EXPECT_EQ(lines[1], R"({"t_ms":66.000,"x":-1280.00,"y":100.00})");
}

TEST(CursorSampler, TheFileInTheRecordingFolder) {
  auto loaded = platform::sim::SimDesktop::from_text(R"({"monitors": [{"rect": [0, 0, 1920, 1080], "primary": true}]})");
  ASSERT_TRUE(loaded) << loaded.error();
  const fs::path dir = fs::temp_directory_path() / ("zor-cursor-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  { std::ofstream(dir / "cursor.jsonl") << "an earlier recording's trace\n"; }
  SteppingClock clock;
  auto sampler = start_cursor_sampler(dir, (*loaded)->input(), clock, clock.now());
  ASSERT_TRUE(sampler);
  const auto count = sampler->stop();
  std::ifstream in(dir / "cursor.jsonl");
  std::stringstream text;
  text << in.rdbuf();
  // Truncated, then one line per sample counted.
  EXPECT_EQ(count, std::optional<std::uint64_t>(lines_of(text.str()).size()));
  EXPECT_EQ(text.str().find("earlier"), std::string::npos);
  // Python's json reads every line.
  const std::string command = "/usr/bin/python3 -c \"import json,sys; [json.loads(l) for l in open(sys.argv[1])]\" '" +
                              (dir / "cursor.jsonl").string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0);
  // A folder that cannot hold the file: no sampler.
  EXPECT_FALSE(start_cursor_sampler(dir / "missing", (*loaded)->input(), clock, clock.now()));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zor::driver::core::recording
