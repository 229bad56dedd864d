// Media types from names: the URL split, the extension split, the suffix
// rewrites and compression suffixes, and the table read from media-type
// files through the file access. CPython's mimetypes checks the same cases
// in the peer test (tests/peers/check_mime_types.py).
#include "infra/device-agent/shared/mime.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "infra/device-agent/tests/fake_path_host.h"

namespace zor::infra::device_agent::shared {
namespace {

using testing_support::FakePathHost;

MediaTypeTable table_with(std::string text) {
  FakePathHost host;
  host.files["/etc/mime.types"] = std::move(text);
  return MediaTypeTable(host, {"/etc/mime.types"});
}

TEST(MediaTypes, NamesAndAddresses) {
  const MediaTypeTable table = table_with("");
  const std::pair<const char*, const char*> cases[] = {
      {"report.PDF", "application/pdf"},
      {"C:\\Users\\me\\report.pdf", "application/pdf"},
      {"file:///C:/dir/report.pdf", "application/pdf"},
      {"HTTPS://host/a/b.PDF?x=1#top", "application/pdf"},
      {"https://host/a/b.pdf;v=2", "application/pdf"},
      {"https://host/a;b/c.pdf", "application/pdf"},
      {"https://host", "application/octet-stream"},
      {"ftp:x.pdf;type=a", "application/pdf"},
      // No scheme, so the ";" stays in the extension.
      {"report.pdf;v=2", "application/octet-stream"},
      // Only parameter schemes lose their ";" part.
      {"file:///a/b.pdf;v=2", "application/octet-stream"},
      {"archive.tar.gz", "application/x-tar"},
      {"archive.TGZ", "application/x-tar"},
      // A rewritten name longer than the lookup's stack buffer.
      {"backups/a-very-long-folder-name-that-goes-on-and-on-and-on-and-on-and-on-and-on-and-on-and-on"
       "/a-very-long-folder-name-that-goes-on-and-on-and-on-and-on-and-on-and-on-and-on-and-on"
       "/a-very-long-folder-name-that-goes-on-and-on-and-on-and-on-and-on-and-on-and-on-and-on/archive.tgz",
       "application/x-tar"},
      {"a.tar.bz2", "application/x-tar"},
      {"file.GZ", "application/octet-stream"},
      {"x.Z", "application/octet-stream"},
      {"picture.svgz", "image/svg+xml"},
      {"data:image/png;base64,AAAA", "image/png"},
      {"data:,hello", "text/plain"},
      {"data:a=b,x", "text/plain"},
      {"data:Image/PNG,x", "Image/PNG"},
      {"data:hello", "application/octet-stream"},
      {" \tDATA:text/csv,x", "text/csv"},
      {".bashrc", "application/octet-stream"},
      {"..x", "application/octet-stream"},
      {"dir.d/file", "application/octet-stream"},
      {"README", "application/octet-stream"},
      {"", "application/octet-stream"},
      {"C:\\Users\\me.work\\notes", "application/octet-stream"},
      {"  a.txt", "text/plain"},
      {"a.t\txt", "application/octet-stream"},
      {"x.js", "text/javascript"},
      {"x.webp", "application/octet-stream"},
      // Full Unicode lower case: the Kelvin sign lowers to "k".
      {"x.\xE2\x84\xAAsh", "text/plain"},
  };
  for (const auto& [name, type] : cases) {
    EXPECT_EQ(guess_mime_type(table, name), type) << name;
  }
}

TEST(MediaTypes, ExtensionSplit) {
  using Split = std::pair<std::string, std::string>;
  EXPECT_EQ(split_extension("a.b.c"), Split("a.b", ".c"));
  EXPECT_EQ(split_extension(".bashrc"), Split(".bashrc", ""));
  EXPECT_EQ(split_extension("..x"), Split("..x", ""));
  EXPECT_EQ(split_extension("dir.d/file"), Split("dir.d/file", ""));
  EXPECT_EQ(split_extension("d/..a.b"), Split("d/..a", ".b"));
  EXPECT_EQ(split_extension("a\\b.c"), Split("a\\b", ".c"));
  EXPECT_EQ(split_extension("x."), Split("x", "."));
}

TEST(MediaTypes, FilesAddAndReplaceEntriesAsWritten) {
  const MediaTypeTable table = table_with(
      "# comment\n"
      "text/x-note note NOTE # c d\n"
      "application/x-one pdf\r\n"
      "\x1F\xE3\x80\x80  image/x-wide\xE2\x80\x83wd#x\n"
      "text/x-last wd\n"
      "   \n"
      "lonely/type\n");
  EXPECT_EQ(guess_mime_type(table, "report.note"), "text/x-note");
  EXPECT_EQ(guess_mime_type(table, "REPORT.NOTE"), "text/x-note");
  EXPECT_EQ(*table.find(".NOTE"), "text/x-note");
  EXPECT_EQ(guess_mime_type(table, "a.c"), "text/plain");
  EXPECT_EQ(guess_mime_type(table, "a.pdf"), "application/x-one");
  EXPECT_EQ(guess_mime_type(table, "a.wd#x"), "image/x-wide");
  EXPECT_EQ(guess_mime_type(table, "a.wd"), "text/x-last");
}

TEST(MediaTypes, FilesReadInOrderAndSkippedWhenUnreadable) {
  FakePathHost host;
  host.files["/a"] = std::string("x/first one\nx/bad two\n");
  host.files["/b"] = std::string("x/second one\n\xFF\n");
  host.files["/c"] = std::make_error_code(std::errc::permission_denied);
  host.files["/d"] = std::string("x/third three\n");
  // One byte past the bound is not read at all.
  host.files["/big"] = "x/big big\n" + std::string(kMaxMediaTypeFileBytes - 10 + 1, ' ');
  host.files["/edge"] = "x/edge edge\n" + std::string(kMaxMediaTypeFileBytes - 12, ' ');
  const MediaTypeTable table(host, {"/a", "/b", "/c", "/missing", "/d", "/a", "/big", "/edge"});
  EXPECT_EQ(guess_mime_type(table, "f.one"), "x/first");
  EXPECT_EQ(guess_mime_type(table, "f.two"), "x/bad");
  EXPECT_EQ(guess_mime_type(table, "f.three"), "x/third");
  EXPECT_EQ(guess_mime_type(table, "f.big"), "application/octet-stream");
  EXPECT_EQ(guess_mime_type(table, "f.edge"), "x/edge");
}

TEST(MediaTypes, TheProcessTableIsBuiltOnceAcrossThreads) {
  std::vector<std::string> seen(8);
  {
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
      threads.emplace_back([&seen, i] { seen[i] = guess_mime_type("a/b.PDF"); });
    }
  }
  for (const std::string& type : seen) EXPECT_EQ(type, "application/pdf");
}

TEST(MediaTypes, HostileNames) {
  const MediaTypeTable table = table_with("");
  std::string many_dots(100000, '.');
  EXPECT_EQ(guess_mime_type(table, many_dots), "application/octet-stream");
  std::string rewrites = "a";
  for (int i = 0; i < 10000; ++i) rewrites += ".tgz";
  EXPECT_EQ(guess_mime_type(table, rewrites), "application/x-tar");
  // Not a scheme: the name is split as a path.
  EXPECT_EQ(guess_mime_type(table, std::string(100000, ';') + "http://h/x.pdf"), "application/pdf");
  EXPECT_EQ(guess_mime_type(table, std::string("x.\xFF\xFEpdf")), "application/octet-stream");
}

}  // namespace
}  // namespace zor::infra::device_agent::shared
