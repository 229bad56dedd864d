#include "platform/host/files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "common/tests/bounded_wait.h"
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

// What a handle holds is told on the handle: a FIFO is a pipe, never
// reopened for reading (an open or a read of it waits for a writer; a guard
// bounds the call), a file and a folder are disk objects. A listing reports
// each entry's own size and time, read through the folder it holds open.
TEST(HostFiles, KindsAndListingsAreTheObjectsOwn) {
  char pattern[] = "/tmp/zor-host-kinds-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path dir(pattern);
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  std::ofstream(dir / "file.txt", std::ios::binary) << "seven b";
  std::filesystem::create_symlink("file.txt", dir / "link.txt");
  const struct timespec times[2] = {{1710172800, 0}, {1710172800, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "file.txt").c_str(), times, 0), 0);
  HostFiles files;
  const auto kind = [&](const char* name) -> std::pair<std::optional<FileType>, std::uint32_t> {
    auto opened = files.open(utf8_to_utf16((dir / name).string()), LinkHandling::follow);
    if (!opened) return {std::nullopt, opened.error().code};
    UniqueFileHandle handle(files, *opened);
    auto type = files.file_type(handle.get());
    auto reading = testing_support::take_signal(
        std::async(std::launch::async, [&] { return files.reopen_for_reading(handle.get()); }));
    if (reading) (void)files.close(*reading);
    return {type ? std::optional<FileType>(*type) : std::nullopt, reading ? 0u : reading.error().code};
  };
  EXPECT_EQ(kind("pipe"), std::pair(std::optional(FileType::pipe), os_error::invalid_function));
  EXPECT_EQ(kind("file.txt"), std::pair(std::optional(FileType::disk), 0u));
  EXPECT_EQ(kind("link.txt"), std::pair(std::optional(FileType::disk), 0u));
  EXPECT_EQ(kind("."), std::pair(std::optional(FileType::disk), 0u));

  std::map<std::u16string, FindData> listed;
  auto first = files.find_first(utf8_to_utf16(dir.string()));
  ASSERT_TRUE(first);
  UniqueFindHandle search(files, first->search);
  for (std::optional<FindData> entry = first->first; entry;) {
    listed[entry->name] = *entry;
    auto next = files.find_next(search.get());
    entry = next ? std::optional<FindData>(*next) : std::nullopt;
  }
  constexpr std::uint64_t kMarch = 116444736000000000ull + 1710172800ull * 10000000ull;
  EXPECT_EQ(listed[u"file.txt"], (FindData{file_attribute::archive, 0, u"file.txt", kMarch, 7}));
  EXPECT_EQ(listed[u"link.txt"].attributes, file_attribute::archive | file_attribute::reparse_point);
  EXPECT_EQ(listed[u"link.txt"].file_size, 0u);
  EXPECT_EQ(listed[u"pipe"].attributes, file_attribute::archive);
  EXPECT_EQ(listed.size(), 5u);  // ".", ".." and the three
  search.reset();
  EXPECT_EQ(files.open_handles(), 0u);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zor::platform::host
