// The facts of the files the person attaches: records, media types and
// previews, against files made here and coreutils' base64.

#include "src/files/file_facts.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "src/files/tests/support.h"

namespace zor::app::files {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;
using testing::read_file;
using testing::run;

void write_bytes(const fs::path& file, std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) % 256);
  std::ofstream(file, std::ios::binary) << bytes;
}

// What coreutils' `base64 -w0` makes of the file.
std::string coreutils_base64(const fs::path& file) {
  const std::string command = "base64 -w0 '" + file.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  std::string out;
  char chunk[65536];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, n);
  ::pclose(pipe);
  return out;
}

TEST(MediaType, TheTable) {
  const struct {
    std::optional<std::string_view> extension;
    const char* type;
  } cases[] = {
      {"md", "text/markdown"},
      {"MD", "text/markdown"},
      {"jpeg", "image/jpeg"},
      {"webp", "image/webp"},
      {"heic", "image/heic"},
      {"HEIF", "image/heif"},
      {"avif", "image/avif"},
      {"json", "application/json"},
      {"html", "text/html"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {"jpg", "image/jpeg"},
      {"JpG", "image/jpeg"},
      {"png", "image/png"},
      {"gif", "image/gif"},
      {"pdf", "application/pdf"},
      {"txt", "text/plain"},
      {"csv", "text/csv"},
      {"htm", "text/html"},
      {"doc", "application/msword"},
      {"xls", "application/vnd.ms-excel"},
      {"ppt", "application/vnd.ms-powerpoint"},
      {"zip", "application/zip"},
      {"mp4", "video/mp4"},
      {"mov", "video/quicktime"},
      {"mp3", "audio/mpeg"},
      {"m4a", "audio/mp4"},
      {"wav", "audio/wav"},
      {std::nullopt, "application/octet-stream"},
      {"", "application/octet-stream"},
      {"m", "application/octet-stream"},
      {"svg", "application/octet-stream"},
      {"gz", "application/octet-stream"},
      {"jpegs", "application/octet-stream"},
      {"xhtml", "application/octet-stream"},
      // Only ASCII letters are lowered: a dotless capital I is no "i".
      {"J\xC4\xB0", "application/octet-stream"},
      {std::string_view("pdf\0", 4), "application/octet-stream"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(media_type_for_extension(c.extension), c.type) << (c.extension ? *c.extension : "none");
  }
}

TEST(FileFacts, RecordsInThePathsOrder) {
  TempFolder t;
  const fs::path& d = t.path;
  write_bytes(d / "PHOTO.JPG", 8'388'608);
  write_bytes(d / "big.png", 8'388'609);
  write_bytes(d / "x.heic", 10);
  write_bytes(d / "x.HEIF", 10);
  write_bytes(d / ".png", 10);
  write_bytes(d / "archive.tar.gz", 3);
  write_bytes(d / "name.", 4);
  write_bytes(d / "a.svg", 5);
  write_bytes(d / "report.pdf", 1234);
  fs::create_symlink(d / "report.pdf", d / "l.txt");
  fs::create_symlink(d / "nowhere.pdf", d / "broken.pdf");
  fs::create_directory(d / "folder.png");
  write_bytes(d / "empty.gif", 0);
  ASSERT_EQ(::mkfifo((d / "pipe.png").c_str(), 0600), 0);

  const std::vector<std::string> paths = {
      (d / "PHOTO.JPG").string(), (d / "folder.png").string(),   (d / "big.png").string(),
      (d / "missing.png").string(), (d / "x.heic").string(),     (d / "x.HEIF").string(),
      (d / "broken.pdf").string(),  (d / ".png").string(),        (d / "archive.tar.gz").string(),
      (d / "name.").string(),       (d / "a.svg").string(),       (d / "l.txt").string(),
      (d / "pipe.png").string(),    (d / "empty.gif").string(),  (d / "." / "report.pdf").string(),
      (d / "..").string(),          "",
  };
  const std::vector<FileFact> facts = collect_file_facts(paths);
  ASSERT_EQ(facts.size(), 11u);
  const auto expect = [&](std::size_t i, const fs::path& path, const char* name, std::uint64_t bytes,
                          const char* type) {
    EXPECT_EQ(facts[i].path, path.string()) << i;
    EXPECT_EQ(facts[i].name, name) << i;
    EXPECT_EQ(facts[i].bytes, bytes) << i;
    EXPECT_EQ(facts[i].media_type, type) << i;
  };
  expect(0, d / "PHOTO.JPG", "PHOTO.JPG", 8'388'608, "image/jpeg");
  ASSERT_TRUE(facts[0].thumb);
  EXPECT_EQ(*facts[0].thumb, "data:image/jpeg;base64," + coreutils_base64(d / "PHOTO.JPG"));
  expect(1, d / "big.png", "big.png", 8'388'609, "image/png");
  EXPECT_EQ(facts[1].thumb, std::nullopt);
  expect(2, d / "x.heic", "x.heic", 10, "image/heic");
  EXPECT_EQ(facts[2].thumb, std::nullopt);
  expect(3, d / "x.HEIF", "x.HEIF", 10, "image/heif");
  EXPECT_EQ(facts[3].thumb, std::nullopt);
  expect(4, d / ".png", ".png", 10, "application/octet-stream");
  EXPECT_EQ(facts[4].thumb, std::nullopt);
  expect(5, d / "archive.tar.gz", "archive.tar.gz", 3, "application/octet-stream");
  expect(6, d / "name.", "name.", 4, "application/octet-stream");
  expect(7, d / "a.svg", "a.svg", 5, "application/octet-stream");
  EXPECT_EQ(facts[7].thumb, std::nullopt);
  // The link's own path and name (so its type), the target's size.
  expect(8, d / "l.txt", "l.txt", 1234, "text/plain");
  EXPECT_EQ(facts[8].thumb, std::nullopt);
  expect(9, d / "empty.gif", "empty.gif", 0, "image/gif");
  EXPECT_EQ(facts[9].thumb, "data:image/gif;base64,");
  expect(10, d / "." / "report.pdf", "report.pdf", 1234, "application/pdf");

  EXPECT_TRUE(collect_file_facts({}).empty());
  EXPECT_EQ(compact(file_facts_json({})), "[]");
}

TEST(FileFacts, TheJsonRecord) {
  TempFolder t;
  std::ofstream(t.path / "a.png", std::ios::binary) << "PNG";
  std::ofstream(t.path / "n.txt", std::ios::binary) << "text";
  // A name that is no UTF-8: its bytes replaced by U+FFFD.
  std::ofstream(t.path / "bad\xFF.txt", std::ios::binary) << "x";
  const auto facts = collect_file_facts(
      {(t.path / "a.png").string(), (t.path / "n.txt").string(), (t.path / "bad\xFF.txt").string()});
  ASSERT_EQ(facts.size(), 3u);
  const std::string a = (t.path / "a.png").string();
  const std::string n = (t.path / "n.txt").string();
  EXPECT_EQ(compact(file_facts_json({facts[0], facts[1]})),
            "[{\"path\":\"" + a + "\",\"name\":\"a.png\",\"bytes\":3,\"mediaType\":\"image/png\","
            "\"thumb\":\"data:image/png;base64,UE5H\"},{\"path\":\"" + n +
                "\",\"name\":\"n.txt\",\"bytes\":4,\"mediaType\":\"text/plain\",\"thumb\":null}]");
  EXPECT_EQ(facts[2].name, "bad\xEF\xBF\xBD.txt");
}

TEST(FileFacts, APictureThatCannotBeReadKeepsItsRecord) {
  TempFolder t;
  const fs::path locked = t.path / "locked.png";
  write_bytes(locked, 100);
  ::chmod(locked.c_str(), 0);
  // Not as root, who reads anything: a child that gives root up.
  const pid_t child = ::fork();
  if (child == 0) {
    if (::getuid() == 0 && ::setuid(65534) != 0) ::_exit(2);
    const auto facts = collect_file_facts({locked.string()});
    const bool ok = facts.size() == 1 && facts[0].bytes == 100 && facts[0].media_type == "image/png" &&
                    !facts[0].thumb.has_value();
    ::_exit(ok ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace zor::app::files
