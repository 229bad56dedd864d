#include "driver/core/home/config_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/uuid.h"

namespace zor::driver::core::home {
namespace {

// A home folder of its own; the configuration file is
// <home>/.zor-driver/config.json.
class ConfigFileTest : public ::testing::Test {
 protected:
  ConfigFileTest()
      : home(std::filesystem::temp_directory_path() / ("zor-config-file-" + random_uuid_v4_text())),
        path((home / ".zor-driver" / "config.json").string()) {}
  void SetUp() override { std::filesystem::create_directories(home); }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(home, ignored);
  }

  void write(const std::string& text) const {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }
  std::string read() const {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }
  // The entries of the configuration folder, to see that no temporary file
  // stays behind.
  std::size_t folder_entries() const {
    const auto folder = std::filesystem::path(path).parent_path();
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()));
  }

  std::filesystem::path home;
  std::string path;
};

TEST_F(ConfigFileTest, WithoutAFileTheFolderAndTheFileAreMade) {
  ASSERT_FALSE(std::filesystem::exists(std::filesystem::path(path).parent_path()));
  const auto written = set_driver_config_key(path, "max_image_dimension", 1600);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(read(), "{\n  \"max_image_dimension\": 1600\n}");
  EXPECT_EQ(compact(read_driver_config_key(path, "max_image_dimension").value_or("none")), "1600");
  EXPECT_EQ(read_driver_config_key(path, "capture_mode"), std::nullopt);
  EXPECT_EQ(folder_entries(), 1u);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(ConfigFileTest, AnExistingKeyKeepsItsPlaceANewOneGoesLast) {
  write(R"({"cursor": {"style": "dot", "size": 2}, "capture_mode": "ax", "disable_run_script": true, "n": 1.5})");
  ASSERT_TRUE(set_driver_config_key(path, "capture_mode", "vision"));
  EXPECT_EQ(read(),
            "{\n  \"cursor\": {\n    \"style\": \"dot\",\n    \"size\": 2\n  },\n  \"capture_mode\": \"vision\",\n"
            "  \"disable_run_script\": true,\n  \"n\": 1.5\n}");
  ASSERT_TRUE(set_driver_config_key(path, "max_image_dimension", 0));
  EXPECT_EQ(read(),
            "{\n  \"cursor\": {\n    \"style\": \"dot\",\n    \"size\": 2\n  },\n  \"capture_mode\": \"vision\",\n"
            "  \"disable_run_script\": true,\n  \"n\": 1.5,\n  \"max_image_dimension\": 0\n}");
  EXPECT_EQ(read_driver_config_key(path, "capture_mode"), Json("vision"));
  EXPECT_EQ(read_driver_config_key(path, "cursor"), Json::parse(R"({"style": "dot", "size": 2})"));
}

TEST_F(ConfigFileTest, AFileOfNullIsAnEmptyObject) {
  write("null");
  EXPECT_EQ(read_driver_config_key(path, "null"), std::nullopt);
  EXPECT_EQ(read_driver_config_key(path, ""), std::nullopt);
  ASSERT_TRUE(set_driver_config_key(path, "capture_mode", "som"));
  EXPECT_EQ(read(), "{\n  \"capture_mode\": \"som\"\n}");
}

TEST_F(ConfigFileTest, WithoutALocationNothingIsReadOrWritten) {
  EXPECT_EQ(read_driver_config_key(std::nullopt, "capture_mode"), std::nullopt);
  const auto written = set_driver_config_key(std::nullopt, "capture_mode", "vision");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "$HOME is not set");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(path).parent_path()));
}

// Files that exist but are not a JSON object: every key reads as nothing,
// and a write is refused with the file left byte for byte as it was.
TEST_F(ConfigFileTest, AFileThatIsNotAnObjectIsNeverRewritten) {
  const std::string deep_ok = "{\"a\": " + std::string(63, '[') + std::string(63, ']') + ", \"k\": 1}";
  const std::string deep_over = "{\"a\": " + std::string(64, '[') + std::string(64, ']') + ", \"k\": 1}";
  // Laid out as the writer writes it, so a rewrite keeps the size.
  const std::string at_bound = [] {
    std::string text = "{\n  \"k\": 1,\n  \"pad\": \"";
    text += std::string(kDriverConfigMaxBytes - text.size() - 3, 'a');
    return text + "\"\n}";
  }();
  ASSERT_EQ(at_bound.size(), 4194304u);
  const std::string over_bound = at_bound.substr(0, at_bound.size() - 3) + "a\"\n}";

  // Within the bounds the key is read and a write keeps the rest.
  for (const std::string& fine : {deep_ok, at_bound}) {
    write(fine);
    EXPECT_EQ(read_driver_config_key(path, "k"), Json(1));
    const auto written = set_driver_config_key(path, "k", 2);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(read_driver_config_key(path, "k"), Json(2));
    const char* other = fine == at_bound ? "pad" : "a";
    EXPECT_EQ(read_driver_config_key(path, other), Json::parse(fine)[other]);
  }

  const struct {
    std::string label;
    std::string text;
    std::string refusal;  // {path} stands for the file
  } cases[] = {
      {"array", R"([{"k": 1}])", "{path} does not hold a JSON object; it was left unchanged"},
      {"string", R"("k")", "{path} does not hold a JSON object; it was left unchanged"},
      {"number", "7", "{path} does not hold a JSON object; it was left unchanged"},
      {"false", "false", "{path} does not hold a JSON object; it was left unchanged"},
      {"trailing comma", R"({"k": 1,})",
       "{path} is not valid JSON ([json.exception.parse_error.101] parse error at line 1, column 9: syntax error "
       "while parsing object key - unexpected '}'; expected string literal); it was left unchanged"},
      {"empty", "",
       "{path} is not valid JSON ([json.exception.parse_error.101] parse error at line 1, column 1: syntax error "
       "while parsing value - unexpected end of input; expected '[', '{', or a literal); it was left unchanged"},
      {"nested past 64 levels", deep_over,
       "{path} is not valid JSON (JSON nesting exceeds the limit of 64 levels); it was left unchanged"},
      {"one byte past 4 MiB", over_bound, "cannot read {path}: more than 4194304 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    write(c.text);
    EXPECT_EQ(read_driver_config_key(path, "k"), std::nullopt);
    const auto written = set_driver_config_key(path, "capture_mode", "vision");
    ASSERT_FALSE(written);
    std::string expected = c.refusal;
    expected.replace(expected.find("{path}"), 6, path);
    EXPECT_EQ(written.error(), expected);
    EXPECT_TRUE(read() == c.text);
    EXPECT_EQ(folder_entries(), 1u);
  }
}

// A change that would make a file the readers refuse is not written: the
// next start would lose every setting, an operator's switch among them.
TEST_F(ConfigFileTest, AContentPastTheReadersBoundsIsNotWritten) {
  write(R"({"disable_run_script": true})");
  // {\n  "disable_run_script": true,\n  "capture_mode": "…"\n} is 54 bytes
  // around the value.
  const std::size_t room = kDriverConfigMaxBytes - 54;
  ASSERT_TRUE(set_driver_config_key(path, "capture_mode", std::string(room, 'v')));
  EXPECT_EQ(read().size(), 4194304u);
  EXPECT_EQ(read_driver_config_key(path, "disable_run_script"), Json(true));
  write(R"({"disable_run_script": true})");
  const auto larger = set_driver_config_key(path, "capture_mode", std::string(room + 1, 'v'));
  ASSERT_FALSE(larger);
  EXPECT_EQ(larger.error(), "the new content of " + path + " would be larger than 4194304 bytes; it was left unchanged");
  EXPECT_EQ(read(), R"({"disable_run_script": true})");

  // The file is level 1, so a value may nest 63 levels.
  Json nested = Json::array();
  for (int level = 1; level < 63; ++level) {
    nested = Json::array({std::move(nested)});
  }
  ASSERT_TRUE(set_driver_config_key(path, "nested", nested));
  EXPECT_EQ(read_driver_config_key(path, "disable_run_script"), Json(true));
  const auto deeper = set_driver_config_key(path, "nested", Json::array({nested}));
  ASSERT_FALSE(deeper);
  EXPECT_EQ(deeper.error(), "the new content of " + path + " would nest deeper than 64 levels; it was left unchanged");
  EXPECT_EQ(read_driver_config_key(path, "nested"), nested);
}

TEST_F(ConfigFileTest, AFolderInTheFilesPlaceIsRefused) {
  std::filesystem::create_directories(path);
  EXPECT_EQ(read_driver_config_key(path, "k"), std::nullopt);
  const auto written = set_driver_config_key(path, "k", 1);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "cannot read " + path + ": Is a directory (os error 21)");
  EXPECT_TRUE(std::filesystem::is_directory(path));
}

// A FIFO in the file's place is read without waiting for a writer; an
// endless device costs no more than the bound.
TEST_F(ConfigFileTest, SpecialFilesNeitherStallNorGrow) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  EXPECT_EQ(read_driver_config_key(path, "k"), std::nullopt);
  const auto into_fifo = set_driver_config_key(path, "k", 1);
  ASSERT_FALSE(into_fifo);
  EXPECT_EQ(into_fifo.error(), path +
                                   " is not valid JSON ([json.exception.parse_error.101] parse error at line 1, "
                                   "column 1: syntax error while parsing value - unexpected end of input; expected "
                                   "'[', '{', or a literal); it was left unchanged");
  EXPECT_TRUE(std::filesystem::is_fifo(path));

  std::filesystem::remove(path);
  std::filesystem::create_symlink("/dev/zero", path);
  EXPECT_EQ(read_driver_config_key(path, "k"), std::nullopt);
  const auto into_zero = set_driver_config_key(path, "k", 1);
  ASSERT_FALSE(into_zero);
  EXPECT_EQ(into_zero.error(), "cannot read " + path + ": more than 4194304 bytes");
  EXPECT_TRUE(std::filesystem::is_symlink(path));
}

TEST_F(ConfigFileTest, AFolderThatCannotBeMadeIsTheSystemsError) {
  // ".zor-driver" is a file: there is no configuration file, and its folder
  // cannot be made.
  std::ofstream(home / ".zor-driver") << "not a folder";
  EXPECT_EQ(read_driver_config_key(path, "k"), std::nullopt);
  const auto written = set_driver_config_key(path, "k", 1);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Not a directory (os error 20)");
  EXPECT_TRUE(std::filesystem::is_regular_file(home / ".zor-driver"));
}

// Runs `body` on a thread of its own that the file modes bind, also when
// the test runs as root (capabilities are per thread: the thread drops its
// own permission overrides, and only it).
template <typename Body>
void on_thread_bound_by_file_modes(Body body) {
  std::jthread thread([&] {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) == 0) {
      data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
      ::syscall(SYS_capset, &header, data);
    }
    body();
  });
}

TEST_F(ConfigFileTest, AnUnreadableFileIsRefusedAndKept) {
  write(R"({"disable_run_script": true})");
  ASSERT_EQ(::chmod(path.c_str(), 0), 0);
  std::optional<Json> read_value = Json("unset");
  std::expected<void, std::string> written;
  on_thread_bound_by_file_modes([&] {
    read_value = read_driver_config_key(path, "disable_run_script");
    written = set_driver_config_key(path, "capture_mode", "vision");
  });
  EXPECT_EQ(read_value, std::nullopt);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "cannot read " + path + ": Permission denied (os error 13)");
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  EXPECT_EQ(read(), R"({"disable_run_script": true})");
}

TEST_F(ConfigFileTest, AFailedRenameLeavesTheOldFile) {
  // An immutable file cannot be replaced: the temporary file is written and
  // its rename over the file fails.
  write(R"({"disable_run_script": true})");
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  int flags = 0;
  const bool immutable = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                         (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
  if (!immutable) {
    ::close(fd);
    GTEST_SKIP() << "this file system or account cannot make a file immutable";
  }
  const auto written = set_driver_config_key(path, "capture_mode", "vision");
  flags &= ~FS_IMMUTABLE_FL;
  ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
  ::close(fd);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "cannot replace " + path + ": Operation not permitted (os error 1)");
  EXPECT_EQ(read(), R"({"disable_run_script": true})");
  EXPECT_EQ(folder_entries(), 1u);
}

TEST_F(ConfigFileTest, AChangeThatFailsWritesNothing) {
  write(R"({"k": 1})");
  const auto written = update_driver_config(path, [](Json& object) -> std::expected<void, std::string> {
    object["k"] = 2;
    return std::unexpected(std::string("no"));
  });
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "no");
  EXPECT_EQ(read(), R"({"k": 1})");
}

TEST_F(ConfigFileTest, AValueThatCannotBeWrittenAsJsonWritesNothing) {
  write(R"({"k": 1})");
  const auto written = set_driver_config_key(path, "capture_mode", std::string("bad \xff byte"));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "[json.exception.type_error.316] invalid UTF-8 byte at index 4: 0xFF");
  EXPECT_EQ(read(), R"({"k": 1})");
}

}  // namespace
}  // namespace zor::driver::core::home
