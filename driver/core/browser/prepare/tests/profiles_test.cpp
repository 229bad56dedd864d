#include "driver/core/browser/prepare/profiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/core/browser/tests/quiet_platform.h"
#include "platform/host/browser_profiles.h"
#include "platform/host/files.h"

namespace zor::driver::core::browser {
namespace profiles_test {

namespace fs = std::filesystem;

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "zor-prepare-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every name below `folder`, relative to it, links as themselves.
std::set<std::string> listing(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    names.insert(fs::relative(it->path(), folder).string());
  }
  return names;
}

const char* kNamedWorkMarker = R"({"schema":"zor-driver-browser-profile-v1","mode":"isolated_named","name":"work"})";

class ProfilesTest : public ::testing::Test {
 protected:
  ProfilesTest() { environment_.set("ZOR_DRIVER_BROWSER_PROFILE_ROOT", root().string()); }

  fs::path root() const { return temp_.path() / "data" / "BrowserProfiles"; }
  ProfileHost host() { return ProfileHost{files_, environment_, (temp_.path() / "local").string()}; }

  TempFolder temp_;
  platform::host::HostFiles files_;
  home::MapEnvironment environment_;
};

ProfileRequest named(std::string name) { return ProfileRequest{ProfileMode::isolated_named, std::move(name)}; }
const ProfileRequest kNew{ProfileMode::isolated_new, std::nullopt};

TEST(ProfileNameTest, RulesInOrder) {
  const std::string rule = "profile.name must be 1-64 ASCII letters, digits, '-' or '_'";
  struct Case {
    ProfileRequest profile;
    std::string refusal;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {kNew, ""},
      {{ProfileMode::isolated_new, ""}, "profile.name is not valid with mode=isolated_new"},
      {{ProfileMode::isolated_new, "work"}, "profile.name is not valid with mode=isolated_new"},
      {{ProfileMode::isolated_named, std::nullopt}, "profile.name is required with mode=isolated_named"},
      {named(std::string(64, 'a')), ""},
      {named("Work-2_x9"), ""},
      {named(std::string(65, 'a')), rule},
      {named(""), rule},
      {named("a.b"), rule},
      {named("a b"), rule},
      {named(".."), rule},
      {named("a/b"), rule},
      {named("a\\b"), rule},
      {named("c:"), rule},
      {named("\xc3\xa9"), rule},
      {named(std::string("a\0b", 3)), rule},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile.name.value_or("<none>"));
    const auto checked = validate_profile_name(c.profile);
    if (c.refusal.empty()) {
      EXPECT_TRUE(checked.has_value());
      continue;
    }
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().message, c.refusal);
    EXPECT_EQ(checked.error().kind, BrowserRefusalKind::consent_required);
    EXPECT_FALSE(checked.error().detail.has_value());
  }
}

TEST_F(ProfilesTest, RootFromTheVariableElseUnderTheLocalDataFolder) {
  EXPECT_EQ(resolve_profile_root(host()), root().string());
  environment_.unset("ZOR_DRIVER_BROWSER_PROFILE_ROOT");
  EXPECT_EQ(resolve_profile_root(host()), (temp_.path() / "local" / "BrowserProfiles").string());
  ProfileHost nowhere{files_, environment_, ""};
  const auto none = resolve_profile_root(nowhere);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message, "could not resolve the current user's driver-owned profile directory");
  EXPECT_EQ(none.error().kind, BrowserRefusalKind::route_unavailable);
}

TEST_F(ProfilesTest, ARootThatIsALinkOrAFileIsRefused) {
  fs::create_directories(temp_.path() / "real");
  fs::create_directory_symlink(temp_.path() / "real", temp_.path() / "linked");
  write_file(temp_.path() / "file", "x");
  for (const char* name : {"linked", "file"}) {
    SCOPED_TRACE(name);
    environment_.set("ZOR_DRIVER_BROWSER_PROFILE_ROOT", (temp_.path() / name).string());
    const auto made = prepare_isolated_profile_dir(host(), kNew);
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error().message, "the driver-owned profile root is not a real directory");
    EXPECT_EQ(made.error().kind, BrowserRefusalKind::route_unavailable);
  }
  EXPECT_TRUE(listing(temp_.path() / "real").empty());
}

TEST_F(ProfilesTest, ANewProfileGetsAFreshFolderAndItsExactMarker) {
  const auto made = prepare_isolated_profile_dir(host(), kNew);
  ASSERT_TRUE(made.has_value()) << made.error().message;
  EXPECT_TRUE(made->created);
  EXPECT_TRUE(made->remove_on_exit);
  const fs::path folder(made->path);
  EXPECT_EQ(folder.parent_path(), root());
  EXPECT_TRUE(std::regex_match(folder.filename().string(),
                               std::regex("isolated-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << folder.filename();
  EXPECT_EQ(read_file(folder / ".zor-driver-owned-profile.json"),
            R"({"schema":"zor-driver-browser-profile-v1","mode":"isolated_new"})");
  EXPECT_EQ(listing(folder), std::set<std::string>{".zor-driver-owned-profile.json"});
  struct stat info {};
  ASSERT_EQ(::stat(made->path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  const auto second = prepare_isolated_profile_dir(host(), kNew);
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(second->path, made->path);
}

TEST_F(ProfilesTest, ANamedProfileIsCreatedOnceAndReusedThroughItsMarker) {
  const auto first = prepare_isolated_profile_dir(host(), named("work"));
  ASSERT_TRUE(first.has_value()) << first.error().message;
  EXPECT_TRUE(first->created);
  EXPECT_FALSE(first->remove_on_exit);
  EXPECT_EQ(first->path, (root() / "work").string());
  EXPECT_EQ(read_file(root() / "work" / ".zor-driver-owned-profile.json"), kNamedWorkMarker);
  write_file(root() / "work" / "Local State", "{}");
  const auto again = prepare_isolated_profile_dir(host(), named("work"));
  ASSERT_TRUE(again.has_value()) << again.error().message;
  EXPECT_FALSE(again->created);
  EXPECT_EQ(again->path, first->path);
  EXPECT_EQ(read_file(root() / "work" / "Local State"), "{}");
}

TEST_F(ProfilesTest, ANamedFolderNotProvenOursIsRefusedAndLeftAlone) {
  const std::vector<std::pair<const char*, std::optional<std::string>>> markers = {
      {"made by hand", std::nullopt},
      {"another mode", R"({"schema":"zor-driver-browser-profile-v1","mode":"isolated_new"})"},
      {"another name", R"({"schema":"zor-driver-browser-profile-v1","mode":"isolated_named","name":"play"})"},
      {"another schema", R"({"schema":"zor-driver-browser-profile-v2","mode":"isolated_named","name":"work"})"},
      {"a repeated key",
       R"({"schema":"zor-driver-browser-profile-v1","mode":"isolated_named","name":"play","name":"work"})"},
      {"an array with an extra member", R"(["zor-driver-browser-profile-v1","isolated_named","work",1])"},
      {"trailing bytes", std::string(kNamedWorkMarker) + "x"},
  };
  for (const auto& [why, marker] : markers) {
    SCOPED_TRACE(why);
    fs::remove_all(root());
    fs::create_directories(root() / "work");
    write_file(root() / "work" / "Bookmarks", "mine");
    if (marker) write_file(root() / "work" / ".zor-driver-owned-profile.json", *marker);
    const auto before = listing(root());
    const auto made = prepare_isolated_profile_dir(host(), named("work"));
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error().message, "the requested profile directory exists but is not proven driver-owned");
    EXPECT_EQ(made.error().kind, BrowserRefusalKind::route_unavailable);
    EXPECT_EQ(listing(root()), before);
    EXPECT_EQ(read_file(root() / "work" / "Bookmarks"), "mine");
  }
}

TEST_F(ProfilesTest, ALinkToAMarkedFolderIsNotProvenOurs) {
  fs::create_directories(root());
  fs::create_directories(temp_.path() / "elsewhere");
  write_file(temp_.path() / "elsewhere" / ".zor-driver-owned-profile.json", kNamedWorkMarker);
  fs::create_directory_symlink(temp_.path() / "elsewhere", root() / "work");
  const auto made = prepare_isolated_profile_dir(host(), named("work"));
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error().message, "the requested profile directory exists but is not proven driver-owned");
  // A file where the folder would be.
  write_file(root() / "play", "x");
  const auto file = prepare_isolated_profile_dir(host(), named("play"));
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().message, "the requested profile directory exists but is not proven driver-owned");
}

TEST_F(ProfilesTest, TheMarkerIsCreatedOnlyWhereNoneExists) {
  fs::create_directories(root() / "work");
  write_file(root() / "work" / ".zor-driver-owned-profile.json", "old");
  const ProfileMarker marker{std::string(kProfileMarkerSchema), ProfileMode::isolated_named, "work"};
  const auto written = write_profile_marker(host(), (root() / "work").string(), marker);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().message, "could not create the isolated profile ownership marker: error 80");
  EXPECT_EQ(read_file(root() / "work" / ".zor-driver-owned-profile.json"), "old");
}

std::vector<std::string> expected_arguments(const std::string& folder, bool policy) {
  std::vector<std::string> arguments = {"--remote-debugging-port=0", "--user-data-dir=" + folder, "--no-first-run",
                                        "--no-default-browser-check", "--disable-default-apps"};
  if (!policy) {
    arguments.insert(arguments.end(),
                     {"--disable-background-networking", "--disable-component-update", "--disable-extensions"});
  }
  arguments.insert(arguments.end(), {"--window-position=40,40", "--window-size=900,640", "about:blank"});
  return arguments;
}

TEST_F(ProfilesTest, TheCommandPointsTheBrowserAtAProvenProfile) {
  const auto made = prepare_isolated_profile_dir(host(), named("work"));
  ASSERT_TRUE(made.has_value()) << made.error().message;
  const std::string folder = (root() / "work").string();
  const auto plain = build_isolated_launch_command(host(), "/usr/lib/chromium/chromium", root().string(), *made, false);
  ASSERT_TRUE(plain.has_value()) << plain.error().message;
  EXPECT_EQ(plain->executable, "/usr/lib/chromium/chromium");
  EXPECT_EQ(plain->arguments.size(), 11u);
  EXPECT_EQ(plain->arguments, expected_arguments(folder, false));
  EXPECT_FALSE(plain->inherit_standard_error);
  EXPECT_FALSE(plain->environment.has_value());
  EXPECT_FALSE(plain->working_directory.has_value());

  // A managed policy keeps the three switches out; repeated and trailing
  // separators of the root do not matter; the stderr variable counts when
  // set to anything.
  environment_.set("ZOR_E2E_BROWSER_STDERR", "");
  const std::string loose_root = temp_.path().string() + "//data/BrowserProfiles/";
  const auto managed = build_isolated_launch_command(host(), "/x", loose_root, *made, true);
  ASSERT_TRUE(managed.has_value()) << managed.error().message;
  EXPECT_EQ(managed->arguments.size(), 8u);
  EXPECT_EQ(managed->arguments, expected_arguments(folder, true));
  EXPECT_TRUE(managed->inherit_standard_error);
}

TEST_F(ProfilesTest, TheCommandIsRefusedForAFolderNotProvenOurs) {
  const std::string refusal =
      "refusing to launch a browser on a profile that is not proven driver-owned; attach to the user's own browser "
      "with strategy=existing_profile instead";
  const auto made = prepare_isolated_profile_dir(host(), named("work"));
  ASSERT_TRUE(made.has_value()) << made.error().message;
  // Another root: the folder's parent must be the root itself.
  fs::create_directories(root().string() + "x");
  for (const std::string& other : {temp_.path().string(), (root() / "work").string(), root().string() + "x"}) {
    SCOPED_TRACE(other);
    const auto command = build_isolated_launch_command(host(), "/x", other, *made, false);
    ASSERT_FALSE(command.has_value());
    EXPECT_EQ(command.error().message, refusal);
  }
  // The root swapped for a link to itself since the folder was prepared.
  fs::rename(root(), temp_.path() / "data" / "moved");
  fs::create_directory_symlink(temp_.path() / "data" / "moved", root());
  const auto linked = build_isolated_launch_command(host(), "/x", root().string(), *made, false);
  ASSERT_FALSE(linked.has_value());
  EXPECT_EQ(linked.error().message, "the driver-owned profile root is not a real directory");
  fs::remove(root());
  fs::rename(temp_.path() / "data" / "moved", root());
  ASSERT_TRUE(build_isolated_launch_command(host(), "/x", root().string(), *made, false).has_value());
  // The marker changed since the folder was prepared.
  write_file(root() / "work" / ".zor-driver-owned-profile.json",
             R"({"schema":"zor-driver-browser-profile-v1","mode":"isolated_named","name":"play"})");
  const auto changed = build_isolated_launch_command(host(), "/x", root().string(), *made, false);
  ASSERT_FALSE(changed.has_value());
  EXPECT_EQ(changed.error().message, refusal);
  EXPECT_EQ(changed.error().kind, BrowserRefusalKind::route_unavailable);
}

TEST_F(ProfilesTest, RemovalTakesAThrowAwayTreeButNeverFollowsALink) {
  fs::create_directories(temp_.path() / "outside" / "deep");
  write_file(temp_.path() / "outside" / "deep" / "keep", "k");
  const auto made = prepare_isolated_profile_dir(host(), kNew);
  ASSERT_TRUE(made.has_value()) << made.error().message;
  const fs::path folder(made->path);
  fs::create_directories(folder / "Default" / "Cache" / "data");
  write_file(folder / "Default" / "Cache" / "data" / "f", "1");
  write_file(folder / "DevToolsActivePort", "9222\n/devtools/browser/x\n");
  fs::create_directory_symlink(temp_.path() / "outside", folder / "Default" / "out");
  fs::create_symlink(temp_.path() / "outside" / "deep" / "keep", folder / "keep-link");
  remove_owned_profile_dir(host(), *made);
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder)));
  EXPECT_EQ(listing(temp_.path() / "outside"), (std::set<std::string>{"deep", "deep/keep"}));
  EXPECT_TRUE(fs::exists(root()));
}

TEST_F(ProfilesTest, RemovalTouchesNothingWithoutAMatchingMarkerOrWhenKept) {
  const auto made = prepare_isolated_profile_dir(host(), kNew);
  ASSERT_TRUE(made.has_value()) << made.error().message;
  const fs::path folder(made->path);
  write_file(folder / "DevToolsActivePort", "1\n");
  auto kept = *made;
  kept.remove_on_exit = false;
  remove_owned_profile_dir(host(), kept);
  EXPECT_EQ(listing(folder), (std::set<std::string>{".zor-driver-owned-profile.json", "DevToolsActivePort"}));

  auto other = *made;
  other.marker = ProfileMarker{std::string(kProfileMarkerSchema), ProfileMode::isolated_named, "work"};
  remove_owned_profile_dir(host(), other);
  EXPECT_EQ(listing(folder), (std::set<std::string>{".zor-driver-owned-profile.json", "DevToolsActivePort"}));

  write_file(folder / ".zor-driver-owned-profile.json",
             R"({"schema":"zor-driver-browser-profile-v1","mode":"isolated_new"} [])");
  remove_owned_profile_dir(host(), *made);
  EXPECT_EQ(listing(folder), (std::set<std::string>{".zor-driver-owned-profile.json", "DevToolsActivePort"}));
}

// The platform of the sweep: identities from the table, and a read that
// fails for pid 1005.
class SweepPlatform : public testing::QuietBrowserPlatform {
 public:
  std::expected<std::optional<ProcessIdentity>, BrowserRefusal> read_process_identity(
      std::int64_t pid, std::stop_token stop) override {
    if (pid == 1005) return std::unexpected(new_browser_error(BrowserRefusalKind::route_unavailable, "no /proc"));
    return QuietBrowserPlatform::read_process_identity(pid, std::move(stop));
  }
};

// What a killed program's launches left under the root goes; what another
// program's browser still uses, what cannot be proven gone and what is not
// the driver's throw-away folder stays.
TEST_F(ProfilesTest, TheSweepTakesOnlyThrowAwayFoldersWhoseBrowserIsGone) {
  const std::string host_name = platform::host::browser_lock_host_name();
  const std::string new_marker = R"({"schema":"zor-driver-browser-profile-v1","mode":"isolated_new"})";
  SweepPlatform platform;
  platform.running[1002] = ProcessIdentity{1002, 7, "/usr/bin/sleep"};
  platform.running[1003] = ProcessIdentity{1003, 8, "/usr/lib/chromium/chromium"};
  platform.running[1004] = ProcessIdentity{1004, 9, std::nullopt};
  struct Folder {
    const char* what;
    std::string name;
    std::optional<std::string> marker;
    std::optional<std::string> lock;  // the lock's target
    bool old = true;                  // its marker written long ago
    bool removed = false;
  };
  const auto uuid = [](int n) { return "isolated-0000000" + std::to_string(n) + "-1111-4222-8333-444444444444"; };
  const std::vector<Folder> folders = {
      {"a killed program's: its browser's pid is gone", uuid(1), new_marker, host_name + "-1001", true, true},
      {"the pid runs another program now", uuid(2), new_marker, host_name + "-1002", true, true},
      {"its browser never held it, long ago", uuid(3), new_marker, std::nullopt, true, true},
      {"another program's live browser", uuid(4), new_marker, host_name + "-1003"},
      {"a process whose executable cannot be read", uuid(5), new_marker, host_name + "-1004"},
      {"a process whose identity cannot be read", uuid(6), new_marker, host_name + "-1005"},
      {"another host's browser", uuid(7), new_marker, "elsewhere-1001"},
      {"a lock that names no holder", uuid(8), new_marker, std::string("garbage")},
      {"a launch on its way: no lock yet, a fresh marker", uuid(9), new_marker, std::nullopt, false},
      {"a named profile's marker", uuid(0), kNamedWorkMarker, host_name + "-1001"},
      {"no marker: not the driver's", "isolated-0000000a-1111-4222-8333-444444444444", std::nullopt,
       host_name + "-1001"},
      {"not a throw-away name", "isolated-x", new_marker, host_name + "-1001"},
      {"a named profile", "work", kNamedWorkMarker, host_name + "-1001"},
  };
  for (const Folder& folder : folders) {
    const fs::path at = root() / folder.name;
    fs::create_directories(at / "Default");
    write_file(at / "Default" / "Cookies", "c");
    if (folder.marker) {
      write_file(at / ".zor-driver-owned-profile.json", *folder.marker);
      if (folder.old) {
        fs::last_write_time(at / ".zor-driver-owned-profile.json",
                            fs::file_time_type::clock::now() - kUnlockedProfileGrace - std::chrono::seconds(5));
      }
    }
    if (folder.lock) fs::create_symlink(*folder.lock, at / "SingletonLock");
  }
  // A link under the root to a marked folder elsewhere is not followed.
  const fs::path elsewhere = temp_.path() / "elsewhere";
  fs::create_directories(elsewhere);
  write_file(elsewhere / ".zor-driver-owned-profile.json", new_marker);
  fs::create_symlink(host_name + "-1001", elsewhere / "SingletonLock");
  fs::create_directory_symlink(elsewhere, root() / "isolated-0000000b-1111-4222-8333-444444444444");

  EXPECT_EQ(sweep_stale_isolated_profiles(host(), root().string(), platform), 3u);
  for (const Folder& folder : folders) {
    EXPECT_EQ(fs::exists(fs::symlink_status(root() / folder.name)), !folder.removed) << folder.what;
  }
  EXPECT_EQ(listing(elsewhere), (std::set<std::string>{".zor-driver-owned-profile.json", "SingletonLock"}));
  EXPECT_TRUE(fs::is_symlink(root() / "isolated-0000000b-1111-4222-8333-444444444444"));
  // A root that is not there: nothing to do.
  EXPECT_EQ(sweep_stale_isolated_profiles(host(), (temp_.path() / "none").string(), platform), 0u);
}

}  // namespace profiles_test
}  // namespace zor::driver::core::browser
