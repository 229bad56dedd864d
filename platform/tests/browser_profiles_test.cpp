// Where this host keeps the desktop's browser user-data folders: the four
// known folders in the program's data folder, never this host's own, the
// desktop's way of comparing the folder's name, the folders made owner-only
// on first use, a browser's lock as it names its holder, and what a browser
// that ended leaves in its profile.

#include "platform/host/browser_profiles.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "tests/support/temp_folder.h"

namespace zor::platform::host {
namespace {

namespace fs = std::filesystem;

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) out.insert(entry.path().filename().string());
  return out;
}

mode_t mode_of(const fs::path& path) {
  struct stat seen {};
  EXPECT_EQ(::lstat(path.c_str(), &seen), 0) << path;
  return seen.st_mode & 07777;
}

TEST(BrowserProfileFolders, TheFourFoldersAsTheDesktopNamesThemInTheDataFolder) {
  const fs::path data = "/x/data/zor-driver";
  const struct {
    const char* desktop;
    const char* host;  // empty: none
  } rows[] = {
      {"Google\\Chrome\\User Data", "/x/data/zor-driver/desktop-local-app-data/Google/Chrome/User Data"},
      {"Microsoft\\Edge\\User Data", "/x/data/zor-driver/desktop-local-app-data/Microsoft/Edge/User Data"},
      {"BraveSoftware\\Brave-Browser\\User Data",
       "/x/data/zor-driver/desktop-local-app-data/BraveSoftware/Brave-Browser/User Data"},
      {"Chromium\\User Data", "/x/data/zor-driver/desktop-local-app-data/Chromium/User Data"},
      // The desktop's comparison: either separator, either case, empty
      // components; the host folder keeps the desktop's own spelling.
      {"chromium/user data", "/x/data/zor-driver/desktop-local-app-data/Chromium/User Data"},
      {"\\Google\\\\CHROME\\User Data\\", "/x/data/zor-driver/desktop-local-app-data/Google/Chrome/User Data"},
      // Anything else is none of them.
      {"Chromium", ""},
      {"Chromium\\User Data\\Default", ""},
      {"Chromium\\User Data\\..", ""},
      {"Chromium\\UserData", ""},
      {"Chromium\\User Data ", ""},
      {"Mozilla\\Firefox", ""},
      {"", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.desktop);
    const auto found = browser_user_data_folder(row.desktop, data);
    if (*row.host == '\0') {
      EXPECT_EQ(found, std::nullopt);
    } else {
      ASSERT_TRUE(found.has_value());
      EXPECT_EQ(found->string(), row.host);
    }
  }
  // A data folder that is no absolute path places nothing.
  EXPECT_EQ(browser_user_data_folder("Chromium\\User Data", fs::path("data")), std::nullopt);
  EXPECT_EQ(browser_user_data_folder("Chromium\\User Data", fs::path()), std::nullopt);
}

TEST(BrowserProfileFolders, TheProgramsDataFolderIsTheOneSetAtStart) {
  const auto saved = program_data_folder();
  set_program_data_folder(std::nullopt);
  EXPECT_EQ(browser_user_data_folder("Chromium\\User Data"), std::nullopt);
  set_program_data_folder(fs::path("/d"));
  EXPECT_EQ(browser_user_data_folder("Chromium\\User Data"), fs::path("/d/desktop-local-app-data/Chromium/User Data"));
  set_program_data_folder(saved);
}

TEST(BrowserProfileFolders, MadeOnFirstUseEachLevelTheOwnersAlone) {
  testing_support::TempFolder temp("zor-browser-profiles");
  const fs::path data = temp.path / "data";
  auto made = make_browser_user_data_folder("BraveSoftware\\Brave-Browser\\User Data", data);
  ASSERT_TRUE(made.has_value()) << made.error();
  EXPECT_EQ(*made, data / "desktop-local-app-data" / "BraveSoftware" / "Brave-Browser" / "User Data");
  for (fs::path at = *made; at != data; at = at.parent_path()) EXPECT_EQ(mode_of(at), 0700u) << at;
  // Made again: the same folder, what it holds kept; a level opened to
  // others is the owner's alone again.
  std::ofstream(*made / "Local State") << "{}";
  ASSERT_EQ(::chmod((data / "desktop-local-app-data").c_str(), 0755), 0);
  ASSERT_EQ(make_browser_user_data_folder("BraveSoftware\\Brave-Browser\\User Data", data), made);
  EXPECT_EQ(mode_of(data / "desktop-local-app-data"), 0700u);
  EXPECT_TRUE(fs::exists(*made / "Local State"));

  // A level that is a link, or a file, is refused, and what it leads to is
  // not touched.
  const fs::path elsewhere = temp.path / "elsewhere";
  fs::create_directories(elsewhere / "User Data");
  ASSERT_EQ(::chmod(elsewhere.c_str(), 0755), 0);
  fs::create_directories(data / "desktop-local-app-data" / "Google");
  fs::create_directory_symlink(elsewhere, data / "desktop-local-app-data" / "Google" / "Chrome");
  auto linked = make_browser_user_data_folder("Google\\Chrome\\User Data", data);
  ASSERT_FALSE(linked.has_value());
  EXPECT_EQ(linked.error(), (data / "desktop-local-app-data" / "Google" / "Chrome").string() + ": not a real folder");
  EXPECT_EQ(mode_of(elsewhere), 0755u);
  fs::create_directories(data / "desktop-local-app-data" / "Chromium");
  std::ofstream(data / "desktop-local-app-data" / "Chromium" / "User Data") << "x";
  EXPECT_FALSE(make_browser_user_data_folder("Chromium\\User Data", data).has_value());
  // No such browser folder, no absolute data folder.
  EXPECT_EQ(make_browser_user_data_folder("Mozilla\\Firefox", data),
            std::unexpected(std::string("no browser keeps its data in Mozilla\\Firefox")));
  EXPECT_FALSE(make_browser_user_data_folder("Chromium\\User Data", "data").has_value());
}

TEST(BrowserProfileLocks, TheLockNamesItsHostAndPid) {
  testing_support::TempFolder temp("zor-browser-lock");
  const fs::path lock = temp.path / "SingletonLock";
  const struct {
    const char* target;
    std::optional<BrowserProfileLock> read;
  } cases[] = {
      {"vm-8361", BrowserProfileLock{"vm", 8361}},
      {"my-host-name-42", BrowserProfileLock{"my-host-name", 42}},
      {"host-1", BrowserProfileLock{"host", 1}},
      {"host-4194304", BrowserProfileLock{"host", 4194304}},
      {"host-4194305", std::nullopt},
      {"host-0", std::nullopt},
      {"host-", std::nullopt},
      {"-5", std::nullopt},
      {"host-12a", std::nullopt},
      {"host-+12", std::nullopt},
      {"host", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    fs::remove(lock);
    fs::create_symlink(c.target, lock);
    EXPECT_EQ(read_browser_profile_lock(temp.path), c.read);
  }
  // No lock, or one that is no link.
  fs::remove(lock);
  EXPECT_EQ(read_browser_profile_lock(temp.path), std::nullopt);
  std::ofstream(lock) << "vm-8361";
  EXPECT_EQ(read_browser_profile_lock(temp.path), std::nullopt);
  EXPECT_FALSE(browser_lock_host_name().empty());
}

// A profile as a browser leaves it: its data, its port file and, unless it
// closed, its lock naming `holder` with the two links beside it.
void leave_profile(const fs::path& profile, const std::optional<std::string>& holder) {
  fs::create_directories(profile / "Default");
  std::ofstream(profile / "Default" / "Cookies") << "cookies";
  std::ofstream(profile / "Local State") << "{}";
  std::ofstream(profile / "DevToolsActivePort") << "9222\n/devtools/browser/x\n";
  if (holder) {
    fs::create_symlink(*holder, profile / "SingletonLock");
    fs::create_symlink("/tmp/zor-browser-x/SingletonSocket", profile / "SingletonSocket");
    fs::create_symlink("12345", profile / "SingletonCookie");
  }
}

// A process of this host that runs `executable` (a copy, so that the
// system names it by its own name) until it is killed.
pid_t run_copy(const fs::path& executable) {
  fs::copy_file("/bin/sleep", executable, fs::copy_options::overwrite_existing);
  fs::permissions(executable, fs::perms::owner_all);
  const pid_t child = ::fork();
  if (child == 0) {
    ::execl(executable.c_str(), executable.c_str(), "60", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Until the exec shows (the link to the program changes with it).
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::error_code error;
  while (fs::read_symlink("/proc/" + std::to_string(child) + "/exe", error) != executable &&
         std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return child;
}

void end_child(pid_t child) {
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

TEST(BrowserProfileTidy, WhatAnEndedBrowserLeftGoesUnlessAnotherHoldsTheProfile) {
  testing_support::TempFolder temp("zor-browser-tidy");
  const std::string host = browser_lock_host_name();
  const std::set<std::string> data = {"Default", "Local State"};
  const std::set<std::string> all = {"Default", "Local State", "DevToolsActivePort", "SingletonLock",
                                     "SingletonSocket", "SingletonCookie"};
  const pid_t ended = 4194303;  // reaped: no process has it here
  const pid_t chromium = run_copy(temp.path / "chromium");
  const pid_t other = run_copy(temp.path / "sleeper");
  const struct {
    const char* what;
    std::optional<std::string> holder;
    std::set<std::string> left;
  } cases[] = {
      {"killed: its lock and port file go", host + "-" + std::to_string(ended), data},
      {"closed: it took its lock, its port file goes", std::nullopt, data},
      {"a lock of a process that is gone goes", host + "-4194302", data},
      {"a lock whose pid now runs another program goes", host + "-" + std::to_string(other), data},
      {"another browser of this host holds it: nothing is touched", host + "-" + std::to_string(chromium), all},
      {"another host's browser holds it: nothing is touched", "elsewhere-" + std::to_string(ended), all},
      {"a lock that names no holder: nothing is touched", std::string("garbage"), all},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path profile = temp.path / ("profile" + std::to_string(index++));
    leave_profile(profile, c.holder);
    tidy_ended_browser_profile(profile, ended);
    EXPECT_EQ(names_in(profile), c.left);
    EXPECT_TRUE(fs::exists(profile / "Default" / "Cookies"));
  }
  end_child(chromium);
  end_child(other);

  // A lock that is no link, and a profile that is a link: nothing is touched.
  const fs::path odd = temp.path / "odd";
  leave_profile(odd, std::nullopt);
  std::ofstream(odd / "SingletonLock") << host << "-" << ended;
  tidy_ended_browser_profile(odd, ended);
  EXPECT_TRUE(fs::exists(odd / "DevToolsActivePort"));
  const fs::path real = temp.path / "real";
  leave_profile(real, host + "-" + std::to_string(ended));
  fs::create_directory_symlink(real, temp.path / "linked");
  tidy_ended_browser_profile(temp.path / "linked", ended);
  EXPECT_EQ(names_in(real), all);
}

}  // namespace
}  // namespace zor::platform::host
