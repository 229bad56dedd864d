#include "platform/host/files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/text.h"

namespace zor::platform::host {
namespace {

std::span<const std::byte> bytes_of(std::string_view text) {
  return std::as_bytes(std::span<const char>(text.data(), text.size()));
}

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// The whole-file write over this host's file system: a new file, a
// replaced one (a link replaced as itself), and failures that leave no
// sibling behind.
TEST(HostFiles, WriteFileReplacing) {
  char pattern[] = "/tmp/zor-host-files-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path dir(pattern);
  HostFiles files;
  const auto path = [&](const char* name) { return utf8_to_utf16((dir / name).string()); };

  ASSERT_TRUE(write_file_replacing(files, path("a.png"), bytes_of("first")));
  EXPECT_EQ(read_all(dir / "a.png"), "first");
  ASSERT_TRUE(write_file_replacing(files, path("a.png"), bytes_of("second")));
  EXPECT_EQ(read_all(dir / "a.png"), "second");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "a.png").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  std::filesystem::create_symlink(dir / "a.png", dir / "link.png");
  ASSERT_TRUE(write_file_replacing(files, path("link.png"), bytes_of("third")));
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "link.png"));
  EXPECT_EQ(read_all(dir / "a.png"), "second");

  std::filesystem::create_directory(dir / "folder");
  EXPECT_EQ(write_file_replacing(files, path("folder"), bytes_of("x")).error().code, os_error::access_denied);
  EXPECT_EQ(write_file_replacing(files, path("missing/x.png"), bytes_of("x")).error().code, os_error::file_not_found);
  EXPECT_EQ(write_file_replacing(files, path("x/"), bytes_of("x")).error().code, os_error::invalid_name);
  EXPECT_EQ(files.create_new_file(path("a.png")).error().code, os_error::file_exists);

  std::size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".zor-")) << entry.path();
    ++entries;
  }
  EXPECT_EQ(entries, 3u);
  EXPECT_EQ(files.open_handles(), 0u);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zor::platform::host
