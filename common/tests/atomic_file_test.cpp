#include "common/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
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
