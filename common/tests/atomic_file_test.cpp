#include "common/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

namespace zor {
namespace {

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(AtomicFile, ReplacesWholeAndLeavesNoTemporaries) {
  const auto folder = std::filesystem::path(::testing::TempDir()) / "atomic_file_test";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const auto target = folder / "settings.json";

  ASSERT_TRUE(write_file_atomically(target, "first"));
  ::chmod(target.c_str(), 0640);
  ASSERT_TRUE(write_file_atomically(target, "second, longer"));
  EXPECT_EQ(slurp(target), "second, longer");
  struct stat st{};
  ::stat(target.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // the mode of the replaced file is kept
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);

  const auto missing = write_file_atomically(folder / "no-such-dir" / "f", "x");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("(os error 2)"), std::string::npos);
  std::filesystem::remove_all(folder);
}

// A forked process draws temporary names of its own: with its parent's, a
// writer killed mid-save left the name that every later child then met.
TEST(AtomicFile, AForkedWriterDrawsOtherTemporaryNames) {
  const auto folder = std::filesystem::path(::testing::TempDir()) / "atomic_file_fork_test";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const auto target = folder / "settings.json";
  ASSERT_TRUE(write_file_atomically(target, "parent"));  // the parent's names are drawn from here on
  const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, folder.c_str(), IN_CREATE), 0);
  for (int child = 0; child < 2; ++child) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) ::_exit(write_file_atomically(target, "child") ? 0 : 1);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::vector<std::string> created;
  alignas(inotify_event) char events[4096];
  for (ssize_t n; (n = ::read(watch, events, sizeof events)) > 0;) {
    for (char* at = events; at < events + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      if (event->len > 0) created.emplace_back(event->name);
      at += sizeof(inotify_event) + event->len;
    }
  }
  ::close(watch);
  ASSERT_EQ(created.size(), 2u);
  EXPECT_NE(created[0], created[1]);
  std::filesystem::remove_all(folder);
}

TEST(BoundedRead, ReadsUpToTheBoundAndRefusesPastIt) {
  const auto folder = std::filesystem::path(::testing::TempDir()) / "bounded_read_test";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::string text(20000, 'x');  // more than one read chunk
  ASSERT_TRUE(write_file_atomically(folder / "f", text));

  EXPECT_EQ(read_file_bounded(folder / "f", 20000), text);
  EXPECT_EQ(read_file_bounded(folder / "f", 19999).error(), BoundedReadError::too_large);
  EXPECT_EQ(read_file_bounded(folder / "missing", 10).error(), BoundedReadError::cannot_open);
  // An endless device costs no more than the bound.
  EXPECT_EQ(read_file_bounded("/dev/zero", 1 << 16).error(), BoundedReadError::too_large);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace zor
