#include "platform/host/browser_temp.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

extern char** environ;

namespace zor::platform::host {
namespace {

namespace fs = std::filesystem;

pid_t start_idle_process() {
  char sleep_path[] = "/bin/sleep";
  char seconds[] = "1000";
  char* argv[] = {sleep_path, seconds, nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, sleep_path, nullptr, nullptr, argv, environ) != 0) return -1;
  return pid;
}

void reap_process(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// A temporary folder of the test's own, standing for the host's.
class BrowserTemp : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zor-browser-temp-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  std::string record(pid_t pid) const {
    return "{\"pid\":" + std::to_string(pid) + ",\"start\":" + std::to_string(*running_process_start(pid)) + "}";
  }
  fs::path root_;
};

TEST_F(BrowserTemp, TheMarkerNamesTheMakerThenTheBrowser) {
  auto made = make_browser_temp_folder(root_);
  ASSERT_TRUE(made.has_value()) << made.error();
  EXPECT_EQ(made->parent_path(), root_);
  EXPECT_TRUE(made->filename().string().starts_with("zor-browser-")) << *made;
  struct stat seen {};
  ASSERT_EQ(::stat(made->c_str(), &seen), 0);
  EXPECT_EQ(seen.st_mode & 0777, 0700u);
  const fs::path marker = *made / ".zor-browser-temp";
  EXPECT_EQ(read_text(marker), "{\"schema\":\"zor-browser-temp-v1\",\"maker\":" + record(::getpid()) + "}");

  const pid_t browser = start_idle_process();
  ASSERT_GT(browser, 0);
  ASSERT_TRUE(record_browser_in_temp_folder(*made, browser));
  EXPECT_EQ(read_text(marker), "{\"schema\":\"zor-browser-temp-v1\",\"maker\":" + record(::getpid()) +
                                   ",\"browser\":" + record(browser) + "}");
  // Only the marker is there: nothing was left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(*made), fs::directory_iterator()), 1);
  ::kill(browser, SIGKILL);
  reap_process(browser);
  // No browser runs: nothing to record.
  EXPECT_FALSE(record_browser_in_temp_folder(*made, browser));
  // The browser's environment: the folder, and its home and XDG folders
  // inside it, made the owner's alone.
  const std::vector<std::pair<std::string, std::string>> environment = {
      {"TMPDIR", made->string()},
      {"HOME", (*made / "home").string()},
      {"XDG_CONFIG_HOME", (*made / "config").string()},
      {"XDG_CACHE_HOME", (*made / "cache").string()}};
  EXPECT_EQ(browser_temp_environment(*made), environment);
  for (const char* name : {"home", "config", "cache"}) {
    ASSERT_EQ(::stat((*made / name).c_str(), &seen), 0) << name;
    EXPECT_TRUE(S_ISDIR(seen.st_mode));
    EXPECT_EQ(seen.st_mode & 0777, 0700u) << name;
  }
  remove_browser_temp_folder(*made);
  EXPECT_FALSE(fs::exists(*made));
}

// The sweep takes only what it made itself for a browser that is gone.
TEST_F(BrowserTemp, TheSweepTakesOnlyOurFoldersWhoseBrowserIsGone) {
  const pid_t alive = start_idle_process();
  const pid_t dead = start_idle_process();
  ASSERT_GT(alive, 0);
  ASSERT_GT(dead, 0);
  const std::string alive_record = record(alive);
  const std::string dead_record = record(dead);
  ::kill(dead, SIGKILL);
  reap_process(dead);
  const std::string me = record(::getpid());
  const std::string dead_maker = "{\"pid\":" + std::to_string(dead) + ",\"start\":1}";
  const auto marker = [&](const std::string& maker, const std::string& browser) {
    return "{\"schema\":\"zor-browser-temp-v1\",\"maker\":" + maker +
           (browser.empty() ? std::string() : ",\"browser\":" + browser) + "}";
  };
  struct Case {
    const char* name;
    std::string folder;
    std::string marker;  // empty: no marker
    bool swept;
  };
  const std::string long_marker = marker(me, dead_record) + std::string(600, ' ');
  const Case cases[] = {
      {"its browser was killed", "zor-browser-dead", marker(me, dead_record), true},
      {"no browser yet, its maker is gone", "zor-browser-early", marker(dead_maker, ""), true},
      {"its browser still runs", "zor-browser-alive", marker(dead_maker, alive_record), false},
      {"no browser yet, its maker runs", "zor-browser-starting", marker(me, ""), false},
      {"a pid that runs again as another process", "zor-browser-reused",
       marker(me, "{\"pid\":" + std::to_string(alive) + ",\"start\":1}"), true},
      {"not our name", "other-browser-dead", marker(me, dead_record), false},
      {"no marker", "zor-browser-bare", "", false},
      {"another schema", "zor-browser-schema",
       "{\"schema\":\"zor-browser-temp-v2\",\"maker\":" + dead_maker + "}", false},
      {"a marker longer than a marker is", "zor-browser-long", long_marker, false},
      {"a marker that is no JSON", "zor-browser-text", "zor-browser-temp-v1", false},
      {"a maker's pid out of range", "zor-browser-range",
       "{\"schema\":\"zor-browser-temp-v1\",\"maker\":{\"pid\":4194305,\"start\":1}}", false},
  };
  for (const Case& c : cases) {
    const fs::path folder = root_ / c.folder;
    fs::create_directory(folder);
    write_text(folder / "leftover", "socket");
    if (!c.marker.empty()) write_text(folder / ".zor-browser-temp", c.marker);
  }
  // A link to a folder of ours, and a marker that is a link to a marker.
  const fs::path target = root_ / "outside";
  fs::create_directory(target);
  write_text(target / ".zor-browser-temp", marker(me, dead_record));
  fs::create_directory_symlink(target, root_ / "zor-browser-link");
  fs::create_directory(root_ / "zor-browser-linked-marker");
  fs::create_symlink(target / ".zor-browser-temp", root_ / "zor-browser-linked-marker" / ".zor-browser-temp");

  std::size_t expected = 0;
  for (const Case& c : cases) expected += c.swept ? 1 : 0;
  EXPECT_EQ(sweep_stale_browser_temp_folders(root_), expected);
  for (const Case& c : cases) {
    EXPECT_EQ(fs::exists(root_ / c.folder), !c.swept) << c.name;
  }
  EXPECT_TRUE(fs::exists(target / ".zor-browser-temp"));
  EXPECT_TRUE(fs::is_symlink(root_ / "zor-browser-link"));
  EXPECT_TRUE(fs::exists(root_ / "zor-browser-linked-marker"));
  // Removing by name takes only a folder of ours.
  remove_browser_temp_folder(root_ / "zor-browser-bare");
  remove_browser_temp_folder(root_ / "zor-browser-link");
  EXPECT_TRUE(fs::exists(root_ / "zor-browser-bare"));
  EXPECT_TRUE(fs::exists(target));
  ::kill(alive, SIGKILL);
  reap_process(alive);
}

// The start time is field 22 of the stat line, read after the name's last
// parenthesis, and a zombie has none.
TEST_F(BrowserTemp, AProcessesStartTimeIsReadPastItsName) {
  const fs::path proc = root_ / "proc";
  struct Case {
    const char* name;
    std::string stat;
    std::optional<std::uint64_t> start;
  };
  const std::string tail = " 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 424242 20 21";
  const Case cases[] = {
      {"a plain name", "7 (chromium) S" + tail, 424242},
      {"a name with ') ' in it", "7 (a) S b) R" + tail, 424242},
      {"a zombie", "7 (chromium) Z" + tail, std::nullopt},
      {"a line cut short", "7 (chromium) S 1 2 3", std::nullopt},
      {"a start that is no number", "7 (chromium) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 x 20", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(proc / "7");
    write_text(proc / "7" / "stat", c.stat + "\n");
    EXPECT_EQ(running_process_start(7, proc), c.start);
  }
  EXPECT_EQ(running_process_start(8, proc), std::nullopt);
  EXPECT_TRUE(running_process_start(::getpid()).has_value());
}

}  // namespace
}  // namespace zor::platform::host
