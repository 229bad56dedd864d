#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

#include "platform/sim/desktop.h"

namespace zor::platform::sim {
namespace {

constexpr const char* kReadingFixture = R"({
  "volume": {
    "drives": [{"letter": "C"}],
    "entries": [
      {"path": "C:\\Images", "kind": "directory"},
      {"path": "C:\\Images\\a.txt", "kind": "file", "content": "first file, long enough for two reads"},
      {"path": "C:\\Images\\b.txt", "kind": "file", "content": "second"},
      {"path": "C:\\Images\\empty.txt", "kind": "file"},
      {"path": "C:\\Images\\link.txt", "kind": "file_symlink", "target": "a.txt"}
    ]
  }})";

std::string read_all(Files& files, FileHandle handle, std::size_t chunk) {
  std::string out;
  std::array<std::byte, 64> buffer;
  for (;;) {
    auto n = files.read(handle, std::span(buffer).first(chunk));
    EXPECT_TRUE(n.has_value());
    if (!n || *n == 0) return out;
    out.append(reinterpret_cast<const char*>(buffer.data()), *n);
  }
}

TEST(SimFileReading, ReadsThroughAHandleReopenedForReading) {
  auto desktop = SimDesktop::from_text(kReadingFixture);
  ASSERT_TRUE(desktop.has_value()) << desktop.error();
  Files& files = (*desktop)->files();
  auto opened = files.open(u"C:\\Images\\link.txt", LinkHandling::follow);
  ASSERT_TRUE(opened.has_value());
  // Opened without access rights: no reading.
  std::array<std::byte, 4> small;
  EXPECT_EQ(files.read(*opened, small).error().code, os_error::access_denied);
  auto reading = files.reopen_for_reading(*opened);
  ASSERT_TRUE(reading.has_value());
  // The link now points elsewhere: the handles still name the entry they
  // opened.
  ASSERT_TRUE((*desktop)->retarget_link(u"C:\\Images\\link.txt", u"b.txt").has_value());
  EXPECT_EQ(read_all(files, *reading, 7), "first file, long enough for two reads");
  EXPECT_EQ(read_all(files, *reading, 7), "");  // at the end
  ASSERT_TRUE((*desktop)->set_file_content(u"C:\\Images\\a.txt", "changed"));
  auto again = files.reopen_for_reading(*opened);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(read_all(files, *again, 64), "changed");

  auto empty = files.open(u"C:\\Images\\empty.txt", LinkHandling::follow);
  auto empty_reading = files.reopen_for_reading(*empty);
  EXPECT_EQ(read_all(files, *empty_reading, 64), "");

  // A folder cannot be read; a removed entry neither reopened nor read.
  auto folder = files.open(u"C:\\Images", LinkHandling::follow);
  auto folder_reading = files.reopen_for_reading(*folder);
  ASSERT_TRUE(folder_reading.has_value());
  EXPECT_EQ(files.read(*folder_reading, small).error().code, os_error::invalid_function);
  ASSERT_TRUE((*desktop)->remove_entry(u"C:\\Images\\a.txt"));
  EXPECT_EQ(files.reopen_for_reading(*opened).error().code, os_error::file_not_found);
  EXPECT_EQ(files.read(*again, small).error().code, os_error::file_not_found);
  EXPECT_EQ(files.reopen_for_reading(FileHandle{12345}).error().code, os_error::invalid_handle);

  for (FileHandle h : {*opened, *reading, *again, *empty, *empty_reading, *folder, *folder_reading}) {
    EXPECT_TRUE(files.close(h).has_value());
  }
  EXPECT_EQ((*desktop)->open_file_handles(), 0u);
  EXPECT_FALSE((*desktop)->set_file_content(u"C:\\Images", "x"));
  EXPECT_FALSE((*desktop)->set_file_content(u"C:\\Images\\link.txt", "x"));
}

TEST(SimFileReading, ContentOnlyForFiles) {
  EXPECT_FALSE(SimDesktop::from_text(R"({"volume": {"drives": [{"letter": "C"}],
      "entries": [{"path": "C:\\D", "kind": "directory", "content": "x"}]}})")
                   .has_value());
  EXPECT_FALSE(SimDesktop::from_text(R"({"volume": {"drives": [{"letter": "C"}],
      "entries": [{"path": "C:\\f", "kind": "file", "content": 1}]}})")
                   .has_value());
}

TEST(SimFileReading, FaultsFollowThePathTheHandleWasOpenedBy) {
  auto desktop = SimDesktop::from_text(R"({"volume": {"drives": [{"letter": "C"}],
      "entries": [{"path": "C:\\f.png", "kind": "file", "content": "abc"}]},
      "faults": [{"call": "read_file", "path": "c:/F.PNG", "fail": 23}]})");
  ASSERT_TRUE(desktop.has_value()) << desktop.error();
  Files& files = (*desktop)->files();
  auto opened = files.open(u"C:\\f.png", LinkHandling::follow);
  auto reading = files.reopen_for_reading(*opened);
  std::array<std::byte, 4> buffer;
  EXPECT_EQ(files.read(*reading, buffer).error().code, 23u);
}

}  // namespace
}  // namespace zor::platform::sim
