#include "driver/core/health/build_info.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/sha256.h"
#include "common/tests/bounded_wait.h"

namespace zor::driver::core::health {
namespace {

namespace fs = std::filesystem;

// A file of its own under the system's temporary folder, removed at the end.
class BuildInfoTempFile {
 public:
  explicit BuildInfoTempFile(const std::string& bytes) {
    path_ = fs::temp_directory_path() /
            ("zor-build-info-" + std::to_string(::getpid()) + "-" + std::to_string(next_++) + ".bin");
    write(bytes);
  }
  ~BuildInfoTempFile() {
    std::error_code ignored;
    fs::remove(path_, ignored);
  }
  void write(const std::string& bytes) const {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  std::string path() const { return path_.string(); }

 private:
  static inline int next_ = 0;
  fs::path path_;
};

// coreutils' digest of a file: the first field of `sha256sum PATH`.
std::string coreutils_sha256(const std::string& path) {
  const std::string command = "sha256sum '" + path + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "popen failed";
  std::string output;
  char chunk[256];
  while (const std::size_t got = std::fread(chunk, 1, sizeof chunk, pipe)) output.append(chunk, got);
  ::pclose(pipe);
  return output.substr(0, output.find(' '));
}

TEST(BuildInfo, TheRunningProgramsDigestIsCoreutilsDigestOfItsFile) {
  const std::optional<std::string>& digest = executable_sha256();
  ASSERT_TRUE(digest.has_value());
  EXPECT_EQ(digest->size(), 64u);
  EXPECT_EQ(digest->find_first_not_of("0123456789abcdef"), std::string::npos) << *digest;
  EXPECT_EQ(*digest, coreutils_sha256(fs::read_symlink("/proc/self/exe").string()));
  // The slot answers the same text, from the same place, every time.
  EXPECT_EQ(&executable_sha256(), &process_executable_fingerprint().get());

  const BuildInfo info = build_info();
  EXPECT_EQ(info, (BuildInfo{"0.73.1", "", *digest}));
  EXPECT_EQ(compact(to_json(info)), R"({"version":"0.73.1","git_sha":"","exe_sha256":")" + *digest + R"("})");
}

// Sizes around the 64 KiB read: the digest of the whole file, whatever the
// last read holds.
TEST(BuildInfo, FileDigestCoversEveryChunk) {
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, kFingerprintChunkBytes - 1, kFingerprintChunkBytes,
                                 kFingerprintChunkBytes + 1, 3 * kFingerprintChunkBytes + 17}) {
    SCOPED_TRACE(size);
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    const BuildInfoTempFile file(bytes);
    EXPECT_EQ(file_sha256(file.path()), sha256_hex(bytes));
    EXPECT_EQ(file_sha256(file.path()), coreutils_sha256(file.path()));
  }
  EXPECT_EQ(file_sha256("/nonexistent/zor-build-info"), std::nullopt);
  // Opens, but every read fails.
  EXPECT_EQ(file_sha256(fs::temp_directory_path().string()), std::nullopt);
}

// Counts how often the slot opens its file.
struct CountingHash {
  std::shared_ptr<std::atomic<int>> opened = std::make_shared<std::atomic<int>>(0);
  ExecutableFingerprint::Hash hash() const {
    return [opened = opened](const std::string& path) {
      opened->fetch_add(1);
      return file_sha256(path);
    };
  }
};

TEST(BuildInfo, TheFileIsReadOnceAndNeverAgain) {
  const BuildInfoTempFile file("the first build");
  CountingHash counter;
  const ExecutableFingerprint fingerprint([path = file.path()] { return std::optional(path); }, counter.hash());
  EXPECT_EQ(counter.opened->load(), 0) << "nothing is read before the first request";
  const BuildInfo first = build_info(fingerprint);
  EXPECT_EQ(first.exe_sha256, sha256_hex(std::string("the first build")));
  // A new file in its place changes nothing.
  file.write("a replacement");
  EXPECT_EQ(build_info(fingerprint), first);
  EXPECT_EQ(counter.opened->load(), 1);
}

TEST(BuildInfo, AnUnreadableFileIsEmptyInEveryAnswerAndNotRetried) {
  CountingHash counter;
  const ExecutableFingerprint missing([] { return std::optional<std::string>("/nonexistent/zor-driver"); },
                                      counter.hash());
  const ExecutableFingerprint unnamed([] { return std::optional<std::string>(); }, counter.hash());
  for (const ExecutableFingerprint* fingerprint : {&missing, &unnamed}) {
    for (int report = 0; report < 2; ++report) {
      const BuildInfo info = build_info(*fingerprint);
      EXPECT_EQ(info, (BuildInfo{"0.73.1", "", ""}));
      EXPECT_EQ(compact(to_json(info)), R"({"version":"0.73.1","git_sha":"","exe_sha256":""})");
    }
  }
  EXPECT_EQ(counter.opened->load(), 1) << "one open of the missing file, none without a path";
}

TEST(BuildInfo, ThreadsAskingFirstAtOnceHashOnce) {
  const BuildInfoTempFile file(std::string(3 * kFingerprintChunkBytes, 'z'));
  CountingHash counter;
  const ExecutableFingerprint fingerprint([path = file.path()] { return std::optional(path); }, counter.hash());
  constexpr int kThreads = 16;
  testing_support::BoundedLatch start(kThreads);
  std::vector<std::string> seen(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      seen[i] = build_info(fingerprint).exe_sha256;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter.opened->load(), 1);
  for (const std::string& digest : seen) EXPECT_EQ(digest, sha256_hex(std::string(3 * kFingerprintChunkBytes, 'z')));
}

}  // namespace
}  // namespace zor::driver::core::health
