#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <latch>
#include <thread>
#include <vector>

#include "common/tests/bounded_wait.h"
#include "common/uuid.h"
#include "driver/core/home/config_file.h"

namespace zor::driver::core::home {
namespace {

// Eight writers set eight different keys at once while a reader reads a
// key none of them touches: every key is there at the end, and the reader
// never finds the file half written.
TEST(ConfigFileThreads, ConcurrentWritersLoseNoKeyAndReadersSeeWholeFiles) {
  const auto home = std::filesystem::temp_directory_path() / ("zor-config-threads-" + random_uuid_v4_text());
  const std::string path = (home / ".zor-driver" / "config.json").string();
  ASSERT_TRUE(set_driver_config_key(path, "disable_run_script", true));

  constexpr int kWriters = 8;
  constexpr int kRounds = 20;
  zor::testing_support::BoundedLatch start(kWriters + 1);
  std::atomic<int> failed_writes{0};
  std::atomic<int> missed_reads{0};
  std::atomic<bool> writing{true};
  {
    std::vector<std::jthread> threads;
    for (int writer = 0; writer < kWriters; ++writer) {
      threads.emplace_back([&, writer] {
        start.arrive_and_wait();
        for (int round = 0; round < kRounds; ++round) {
          if (!set_driver_config_key(path, "key" + std::to_string(writer), round)) {
            failed_writes.fetch_add(1);
          }
        }
      });
    }
    threads.emplace_back([&] {
      start.arrive_and_wait();
      while (writing.load()) {
        if (read_driver_config_key(path, "disable_run_script") != Json(true)) {
          missed_reads.fetch_add(1);
        }
      }
    });
    for (int writer = 0; writer < kWriters; ++writer) {
      threads[static_cast<std::size_t>(writer)].join();
    }
    writing.store(false);
  }

  EXPECT_EQ(failed_writes.load(), 0);
  EXPECT_EQ(missed_reads.load(), 0);
  for (int writer = 0; writer < kWriters; ++writer) {
    EXPECT_EQ(read_driver_config_key(path, "key" + std::to_string(writer)), Json(kRounds - 1)) << writer;
  }
  EXPECT_EQ(read_driver_config_key(path, "disable_run_script"), Json(true));
  // Only the file: no temporary file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home / ".zor-driver"),
                          std::filesystem::directory_iterator()),
            1);
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace zor::driver::core::home
