// The browser's port file: its text, and whose file and folder it may be.

#include "lib/devtools/port_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace zor::devtools {
namespace {

namespace fs = std::filesystem;

TEST(ParsePortFile, PortAndPathLines) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"9222\r\n/devtools/browser/abc\r\n", "ws://127.0.0.1:9222/devtools/browser/abc"},
      {"+9222\n/devtools/browser/abc", "ws://127.0.0.1:9222/devtools/browser/abc"},
      {" 0009222 \n /x \nignored\n", "ws://127.0.0.1:9222/x"},
      {"0\n/x", "ws://127.0.0.1:0/x"},
      {"65536\n/x", std::nullopt},
      {"99999999999999999999\n/x", std::nullopt},
      {"-1\n/x", std::nullopt},
      {"+\n/x", std::nullopt},
      {"\n/x", std::nullopt},
      {"92 22\n/x", std::nullopt},
      {"9222", std::nullopt},
      {"9222\n", std::nullopt},
      {"9222\n\n/x", std::nullopt},
      {"9222\ndevtools/browser", std::nullopt},
      {"9222\n   \n", std::nullopt},
  };
  for (const auto& [text, endpoint] : cases) {
    EXPECT_EQ(parse_port_file(text), endpoint) << text;
  }
}

class PortFileTrust : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zor-port-file-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    write("9222\n/devtools/browser/abc\n");
  }
  void TearDown() override { fs::remove_all(folder_); }
  void write(const std::string& text) {
    std::ofstream(folder_ / "DevToolsActivePort", std::ios::binary | std::ios::trunc) << text;
    chmod((folder_ / "DevToolsActivePort").c_str(), 0600);
  }
  fs::path file() const { return folder_ / "DevToolsActivePort"; }
  fs::path folder_;
};

TEST_F(PortFileTrust, OnlyThisUsersFileInThisUsersFolder) {
  EXPECT_EQ(read_devtools_endpoint(folder_), "ws://127.0.0.1:9222/devtools/browser/abc");

  // Writable by the group or by others: refused, file or folder alike.
  for (const mode_t mode : {0620, 0602, 0666}) {
    chmod(file().c_str(), mode);
    EXPECT_EQ(read_devtools_endpoint(folder_), std::nullopt) << std::oct << mode;
  }
  chmod(file().c_str(), 0644);
  EXPECT_TRUE(read_devtools_endpoint(folder_).has_value());
  for (const mode_t mode : {0770, 0707, 01777}) {
    chmod(folder_.c_str(), mode);
    EXPECT_EQ(read_devtools_endpoint(folder_), std::nullopt) << std::oct << mode;
  }
  chmod(folder_.c_str(), 0700);

  // Another owner's file, or a folder of another owner.
  if (geteuid() == 0) {
    ASSERT_EQ(chown(file().c_str(), 65534, 65534), 0);
    EXPECT_EQ(read_devtools_endpoint(folder_), std::nullopt);
    ASSERT_EQ(chown(file().c_str(), 0, 0), 0);
    ASSERT_EQ(chown(folder_.c_str(), 65534, 65534), 0);
    EXPECT_EQ(read_devtools_endpoint(folder_), std::nullopt);
    ASSERT_EQ(chown(folder_.c_str(), 0, 0), 0);
  }
  EXPECT_TRUE(read_devtools_endpoint(folder_).has_value());
}

TEST_F(PortFileTrust, LinksOversizedAndMalformedFilesAreRefused) {
  // A link to a port file somewhere else.
  fs::create_directory(folder_ / "elsewhere");
  chmod((folder_ / "elsewhere").c_str(), 0700);
  fs::rename(file(), folder_ / "elsewhere" / "DevToolsActivePort");
  fs::create_symlink(folder_ / "elsewhere" / "DevToolsActivePort", file());
  EXPECT_EQ(read_devtools_endpoint(folder_), std::nullopt);
  fs::create_directory_symlink(folder_ / "elsewhere", folder_ / "linked");
  EXPECT_EQ(read_devtools_endpoint(folder_ / "linked"), std::nullopt);
  EXPECT_TRUE(read_devtools_endpoint(folder_ / "elsewhere").has_value());
  fs::remove(file());

  // 4096 bytes at most: "9222\n/" and "\n" around the path's letters.
  write("9222\n/" + std::string(4089, 'a') + "\n");
  EXPECT_EQ(read_devtools_endpoint(folder_), "ws://127.0.0.1:9222/" + std::string(4089, 'a'));
  write("9222\n/" + std::string(4090, 'a') + "\n");
  EXPECT_EQ(read_devtools_endpoint(folder_), std::nullopt);
  write("9222\n/\xC3(\n");
  EXPECT_EQ(read_devtools_endpoint(folder_), std::nullopt);
  fs::remove(file());
  fs::create_directory(file());
  EXPECT_EQ(read_devtools_endpoint(folder_), std::nullopt);
  EXPECT_EQ(read_devtools_endpoint(folder_ / "absent"), std::nullopt);
}

}  // namespace
}  // namespace zor::devtools
