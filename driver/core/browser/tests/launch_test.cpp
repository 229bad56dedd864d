#include "driver/core/browser/launch.h"
#include "driver/core/browser/tests/quiet_platform.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zor::driver::core::browser {
namespace {

namespace fs = std::filesystem;

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "zor-profile-XXXXXX").string();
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

const ProfileMarker kNamedWork{"zor-driver-browser-profile-v1", ProfileMode::isolated_named, "work"};
const ProfileMarker kNew{"zor-driver-browser-profile-v1", ProfileMode::isolated_new, std::nullopt};

TEST(ProfileMarkerTest, MarkerTextsAgainstTheExpectedMarker) {
  struct Case {
    const char* text;
    ProfileMarker expected;
    bool owned;
  };
  const std::vector<Case> cases = {
      {R"({"schema":"zor-driver-browser-profile-v1","mode":"isolated_named","name":"work"})", kNamedWork, true},
      {" \n{\"mode\":\"isolated_named\",\"name\":\"work\",\"schema\":\"zor-driver-browser-profile-v1\"}\t\n",
       kNamedWork, true},
      {R"({"schema":"zor-driver-browser-profile-v1","mode":"isolated_new"})", kNew, true},
      {R"({"schema":"zor-driver-browser-profile-v1","mode":"isolated_new","name":null})", kNew, true},
      // An unknown member, however nested, is ignored.
      {R"({"schema":"zor-driver-browser-profile-v1","extra":{"a":[1,{"b":2}]},"mode":"isolated_new"})", kNew,
       true},
      {R"(["zor-driver-browser-profile-v1","isolated_new",null])", kNew, true},
      {R"(["zor-driver-browser-profile-v1","isolated_named","work"])", kNamedWork, true},
      // Name or mode differs.
      {R"({"schema":"zor-driver-browser-profile-v1","mode":"isolated_named","name":"Work"})", kNamedWork, false},
      {R"({"schema":"zor-driver-browser-profile-v1","mode":"isolated_named"})", kNamedWork, false},
      {R"({"schema":"zor-driver-browser-profile-v1","mode":"isolated_new","name":"work"})", kNew, false},
      {R"({"schema":"zor-driver-browser-profile-v1","mode":"isolated_new"})", kNamedWork, false},
      {R"({"schema":"zor-driver-browser-profile-v1","mode":"isolated_other"})", kNew, false},
      // Another schema, or none.
      {R"({"schema":"zor-driver-browser-profile-v2","mode":"isolated_new"})", kNew, false},
      {R"({"mode":"isolated_new"})", kNew, false},
      // A key given twice, whichever value comes last.
      {R"({"schema":"zor-driver-browser-profile-v1","mode":"isolated_named","name":"x","name":"work"})",
       kNamedWork, false},
      {R"({"schema":"zor-driver-browser-profile-v1","mode":"isolated_new","mode":"isolated_new"})", kNew, false},
      {R"({"schema":"zor-driver-browser-profile-v1","mode":"isolated_new","x":{"k":1,"k":2}})", kNew, false},
      // Trailing bytes.
      {R"({"schema":"zor-driver-browser-profile-v1","mode":"isolated_new"}x)", kNew, false},
      {R"({"schema":"zor-driver-browser-profile-v1","mode":"isolated_new"}{})", kNew, false},
      // Array form: wrong length, wrong types.
      {R"(["zor-driver-browser-profile-v1","isolated_new"])", kNew, false},
      {R"(["zor-driver-browser-profile-v1","isolated_new",null,null])", kNew, false},
      {R"(["zor-driver-browser-profile-v1","isolated_new",[]])", kNew, false},
      // Wrong types in the object form.
      {R"({"schema":"zor-driver-browser-profile-v1","mode":1})", kNew, false},
      {R"({"schema":"zor-driver-browser-profile-v1","mode":"isolated_named","name":7})", kNamedWork, false},
      {R"("zor-driver-browser-profile-v1")", kNew, false},
      {"", kNew, false},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    write_file(folder.path() / ".zor-driver-owned-profile.json", c.text);
    EXPECT_EQ(read_profile_marker(folder.path(), c.expected), c.owned) << c.text;
  }
}

TEST(ProfileMarkerTest, DeepNestingAndOversizedMarkersAreRefused) {
  std::string deep = R"({"schema":"zor-driver-browser-profile-v1","mode":"isolated_new","x":)";
  deep += std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_FALSE(parse_profile_marker(deep));
  // Nesting 31 deep under the record is still read; one more is not.
  const auto nested = [](int depth) {
    return R"({"schema":"zor-driver-browser-profile-v1","mode":"isolated_new","x":)" + std::string(depth, '[') +
           std::string(depth, ']') + "}";
  };
  EXPECT_TRUE(parse_profile_marker(nested(31)));
  EXPECT_FALSE(parse_profile_marker(nested(32)));
  const std::string padded =
      R"({"schema":"zor-driver-browser-profile-v1","mode":"isolated_new"})" + std::string(64 * 1024, ' ');
  EXPECT_FALSE(parse_profile_marker(padded));
  // A byte order mark before a marker this driver would write: not one of ours.
  EXPECT_FALSE(parse_profile_marker("\xEF\xBB\xBF" R"(["zor-driver-browser-profile-v1","isolated_new",null])"));
  EXPECT_TRUE(parse_profile_marker(R"(["zor-driver-browser-profile-v1","isolated_new",null])"));
}

TEST(ProfileMarkerTest, FolderChecksNeverFollowLinks) {
  const std::string good = R"({"schema":"zor-driver-browser-profile-v1","mode":"isolated_new"})";
  TempFolder root;
  const fs::path real = root.path() / "real";
  fs::create_directory(real);
  write_file(real / ".zor-driver-owned-profile.json", good);
  ASSERT_TRUE(read_profile_marker(real, kNew));

  // A link to a real owned profile.
  fs::create_directory_symlink(real, root.path() / "link");
  EXPECT_FALSE(read_profile_marker(root.path() / "link", kNew));
  // A file instead of a folder, a missing folder.
  write_file(root.path() / "file", good);
  EXPECT_FALSE(read_profile_marker(root.path() / "file", kNew));
  EXPECT_FALSE(read_profile_marker(root.path() / "missing", kNew));
  // A marker that is a link to a good marker.
  const fs::path linked = root.path() / "linked_marker";
  fs::create_directory(linked);
  fs::create_symlink(real / ".zor-driver-owned-profile.json", linked / ".zor-driver-owned-profile.json");
  EXPECT_FALSE(read_profile_marker(linked, kNew));
  // A marker that cannot be read (unless we are root, who reads anyway).
  if (geteuid() != 0) {
    const fs::path locked = root.path() / "locked";
    fs::create_directory(locked);
    write_file(locked / ".zor-driver-owned-profile.json", good);
    ::chmod((locked / ".zor-driver-owned-profile.json").c_str(), 0);
    EXPECT_FALSE(read_profile_marker(locked, kNew));
  }
  // A marker that is a folder.
  const fs::path odd = root.path() / "odd";
  fs::create_directories(odd / ".zor-driver-owned-profile.json");
  EXPECT_FALSE(read_profile_marker(odd, kNew));
}

TEST(ProfileMarkerTest, GuardedRemovalTouchesOnlyAProvenFolder) {
  const std::string good = R"({"schema":"zor-driver-browser-profile-v1","mode":"isolated_new"})";
  TempFolder root;
  const fs::path real = root.path() / "real";
  fs::create_directory(real);
  write_file(real / ".zor-driver-owned-profile.json", good);
  write_file(real / "Cookies", "c");

  // Through a link: the target stays whole, and so does the link.
  fs::create_directory_symlink(real, root.path() / "link");
  remove_profile_if_owned(root.path() / "link", kNew);
  EXPECT_TRUE(fs::exists(real / "Cookies"));
  EXPECT_TRUE(fs::is_symlink(root.path() / "link"));

  // Another marker expected: untouched.
  remove_profile_if_owned(real, kNamedWork);
  EXPECT_TRUE(fs::exists(real / "Cookies"));

  // An owned folder holding a link out: the folder goes, the link's target
  // stays.
  const fs::path outside = root.path() / "outside";
  fs::create_directory(outside);
  write_file(outside / "keep", "k");
  fs::create_directory_symlink(outside, real / "out");
  remove_profile_if_owned(real, kNew);
  EXPECT_FALSE(fs::exists(fs::symlink_status(real)));
  EXPECT_TRUE(fs::exists(outside / "keep"));
}

// A platform that answers identities from a table and records tree ends.
class FakePlatform final : public testing::QuietBrowserPlatform {
 public:
  std::vector<ProcessIdentity> trees_ended;
  // Where tree ends are logged beside the process handle's steps.
  std::vector<std::string>* steps = nullptr;

  std::expected<NativeWindowProof, BrowserRefusal> inspect_native_window(std::int64_t, std::uint64_t,
                                                                         std::stop_token) override {
    return std::unexpected(BrowserRefusal{"none", std::nullopt, BrowserRefusalKind::route_unavailable});
  }
  std::expected<NativeWindowProof, BrowserRefusal> native_window_ownership_proof(std::uint64_t,
                                                                                 std::stop_token) override {
    return std::unexpected(BrowserRefusal{"none", std::nullopt, BrowserRefusalKind::route_unavailable});
  }
  void end_process_tree(const ProcessIdentity& identity) override {
    trees_ended.push_back(identity);
    if (steps != nullptr) steps->push_back("end tree");
  }
};

struct ProcessLog {
  std::vector<std::string> steps;
};

class FakeProcess final : public OwnedBrowserProcess {
 public:
  FakeProcess(std::int64_t pid, ProcessLog& log) : pid_(pid), log_(log) {}
  std::int64_t process_id() const override { return pid_; }
  std::expected<void, std::string> kill() override {
    log_.steps.push_back("kill");
    return std::unexpected("already gone");
  }
  std::expected<void, std::string> wait(std::stop_token) override {
    log_.steps.push_back("wait");
    return {};
  }
  void remove_profile(const fs::path& folder, const ProfileMarker& expected, const RemovalStep& remove) override {
    log_.steps.push_back("remove");
    remove(folder, expected);
  }

 private:
  std::int64_t pid_;
  ProcessLog& log_;
};

OwnedBrowserLaunch launch_of(std::int64_t launched_pid, std::int64_t browser_pid,
                             std::optional<ProcessIdentity> identity, ProcessLog& log) {
  OwnedBrowserLaunch launch;
  launch.identity = std::move(identity);
  launch.process = std::make_unique<FakeProcess>(launched_pid, log);
  launch.browser_pid = browser_pid;
  launch.owners = {"s1"};
  launch.marker = kNew;
  return launch;
}

TEST(KillIsolatedBrowserTreeTest, TheTreeIsEndedOnlyForARecordedBrowserThatStillRuns) {
  const ProcessIdentity browser{900, 5000, "/usr/lib/chromium/chromium"};
  {
    // The browser is the launched process: only it is killed.
    FakePlatform platform;
    platform.running[900] = browser;
    ProcessLog log;
    kill_isolated_browser_tree(launch_of(900, 900, browser, log), platform);
    EXPECT_TRUE(platform.trees_ended.empty());
    EXPECT_EQ(log.steps, (std::vector<std::string>{"kill", "wait"}));
  }
  {
    // A launcher started it: the browser's tree goes first.
    FakePlatform platform;
    platform.running[900] = browser;
    ProcessLog log;
    platform.steps = &log.steps;
    kill_isolated_browser_tree(launch_of(800, 900, browser, log), platform);
    ASSERT_EQ(platform.trees_ended.size(), 1u);
    EXPECT_EQ(platform.trees_ended[0], browser);
    EXPECT_EQ(log.steps, (std::vector<std::string>{"end tree", "kill", "wait"}));
  }
  {
    // Pid 900 now belongs to another process (a later start): left alone.
    FakePlatform platform;
    platform.running[900] = ProcessIdentity{900, 7000, "/usr/bin/sleep"};
    ProcessLog log;
    kill_isolated_browser_tree(launch_of(800, 900, browser, log), platform);
    EXPECT_TRUE(platform.trees_ended.empty());
    EXPECT_EQ(log.steps, (std::vector<std::string>{"kill", "wait"}));
  }
  {
    // Nothing recorded to compare with, or nothing runs: left alone.
    FakePlatform platform;
    ProcessLog log;
    kill_isolated_browser_tree(launch_of(800, 900, std::nullopt, log), platform);
    kill_isolated_browser_tree(launch_of(800, 900, browser, log), platform);
    EXPECT_TRUE(platform.trees_ended.empty());
  }
}

TEST(KillIsolatedBrowserTreeTest, OnlyAThrowAwayProfileIsRemovedAndOnlyUnderItsMarker) {
  const std::string marker_new = R"({"schema":"zor-driver-browser-profile-v1","mode":"isolated_new"})";
  const std::string marker_named =
      R"({"schema":"zor-driver-browser-profile-v1","mode":"isolated_named","name":"work"})";
  FakePlatform platform;
  TempFolder root;
  const auto release = [&](const fs::path& folder, ProfileMarker marker, bool throw_away) {
    ProcessLog log;
    auto launch = launch_of(900, 900, std::nullopt, log);
    launch.profile_dir = folder;
    launch.marker = std::move(marker);
    launch.remove_profile_on_release = throw_away;
    kill_isolated_browser_tree(std::move(launch), platform);
    return log.steps;
  };
  const fs::path named = root.path() / "work";
  fs::create_directory(named);
  write_file(named / ".zor-driver-owned-profile.json", marker_named);
  EXPECT_EQ(release(named, kNamedWork, false), (std::vector<std::string>{"kill", "wait"}));
  EXPECT_TRUE(fs::exists(named));

  const fs::path fresh = root.path() / "isolated-1";
  fs::create_directory(fresh);
  write_file(fresh / ".zor-driver-owned-profile.json", marker_new);
  EXPECT_EQ(release(fresh, kNew, true), (std::vector<std::string>{"kill", "wait", "remove"}));
  EXPECT_FALSE(fs::exists(fresh));

  // A throw-away folder whose marker changed since the launch stays.
  const fs::path changed = root.path() / "isolated-2";
  fs::create_directory(changed);
  write_file(changed / ".zor-driver-owned-profile.json", marker_named);
  release(changed, kNew, true);
  EXPECT_TRUE(fs::exists(changed / ".zor-driver-owned-profile.json"));
}

TEST(LaunchRegistryTest, AliveOnlyForAnOwnerWhileTheRecordedIdentityRuns) {
  const ProcessIdentity browser{900, 5000, "/usr/lib/chromium/chromium"};
  FakePlatform platform;
  platform.running[900] = browser;
  platform.running[901] = ProcessIdentity{901, 6000, "/usr/lib/chromium/chromium"};
  LaunchRegistry registry;
  ProcessLog log;
  registry.add(launch_of(900, 900, browser, log));
  auto without = launch_of(901, 901, std::nullopt, log);
  without.owners = {"s1", "s2"};
  registry.add(std::move(without));

  EXPECT_TRUE(owned_browser_launch_alive(registry, platform, "s1", 900));
  EXPECT_FALSE(owned_browser_launch_alive(registry, platform, "s2", 900));  // another label
  EXPECT_FALSE(owned_browser_launch_alive(registry, platform, "s1", 901));  // no identity recorded
  EXPECT_FALSE(owned_browser_launch_alive(registry, platform, "s1", 902));  // no launch
  platform.running[900] = ProcessIdentity{900, 5001, "/usr/lib/chromium/chromium"};
  EXPECT_FALSE(owned_browser_launch_alive(registry, platform, "s1", 900));  // pid reused
  platform.running.erase(900);
  EXPECT_FALSE(owned_browser_launch_alive(registry, platform, "s1", 900));  // gone

  auto taken = registry.take_owned_by("s2");
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].browser_pid, 901);
  EXPECT_EQ(registry.size(), 1u);
  EXPECT_EQ(registry.take_all().size(), 1u);
  EXPECT_EQ(registry.size(), 0u);
}

}  // namespace
}  // namespace zor::driver::core::browser
