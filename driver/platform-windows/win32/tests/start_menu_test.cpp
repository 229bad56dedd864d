#include "driver/platform-windows/win32/start_menu.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "platform/sim/accessibility.h"
#include "platform/sim/desktop.h"
#include "platform/text.h"
#include "tests/tools/shell_link_writer.h"

namespace zor::driver::platform_windows::win32 {
namespace {

using namespace std::chrono_literals;
using single_flight::SingleFlight;
using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::FaultRule;
using platform::sim::FaultTarget;
using platform::sim::SimDesktop;

constexpr const char* kAllUsers = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs";
constexpr const char* kCurrentUser = "C:\\Users\\Ana\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs";
// 2024-05-01T09:30:00Z as a file time.
constexpr std::uint64_t kMay2024 = 133590294000000000ull;

// A volume entry holding a real shortcut.
Json shortcut(const std::string& path, const std::u16string& target, std::optional<std::u16string> arguments = {},
              std::uint64_t last_write = 0, bool link_info = true) {
  const std::string bytes =
      test_tools::write_shell_link({.target = target, .arguments = std::move(arguments), .link_info = link_info});
  Json entry{{"path", path}, {"kind", "file"}, {"content_hex", test_tools::shell_link_hex(bytes)}};
  if (last_write != 0) entry["last_write"] = last_write;
  return entry;
}

Json folder(const std::string& path) { return Json{{"path", path}, {"kind", "directory"}}; }

// Both Start-menu folders on C:, with `entries` after them.
Json start_menu_fixture(std::vector<Json> entries, bool with_appdata = true) {
  std::vector<Json> all;
  for (const char* path :
       {"C:\\ProgramData", "C:\\ProgramData\\Microsoft", "C:\\ProgramData\\Microsoft\\Windows",
        "C:\\ProgramData\\Microsoft\\Windows\\Start Menu", kAllUsers, "C:\\Users", "C:\\Users\\Ana",
        "C:\\Users\\Ana\\AppData", "C:\\Users\\Ana\\AppData\\Roaming", "C:\\Users\\Ana\\AppData\\Roaming\\Microsoft",
        "C:\\Users\\Ana\\AppData\\Roaming\\Microsoft\\Windows",
        "C:\\Users\\Ana\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu", kCurrentUser}) {
    all.push_back(folder(path));
  }
  for (auto& entry : entries) all.push_back(std::move(entry));
  Json environment = Json::array({Json{{"name", "ProgramData"}, {"value", "C:\\ProgramData"}}});
  if (with_appdata) environment.push_back(Json{{"name", "APPDATA"}, {"value", "C:\\Users\\Ana\\AppData\\Roaming"}});
  return Json{{"environment", environment},
              {"volume", {{"drives", Json::array({Json{{"letter", "C"}}})}, {"entries", all}}}};
}

std::unique_ptr<SimDesktop> desktop_of(const Json& fixture, Clock& clock = system_clock()) {
  auto desktop = SimDesktop::from_json(fixture, clock);
  EXPECT_TRUE(desktop) << (desktop ? "" : desktop.error());
  return desktop ? std::move(*desktop) : std::make_unique<SimDesktop>(clock);
}

std::string all_users(const std::string& name) { return std::string(kAllUsers) + "\\" + name; }
std::string current_user(const std::string& name) { return std::string(kCurrentUser) + "\\" + name; }

// The Start-menu half alone, on a thread of its own inside an apartment.
std::vector<InstalledAppEntry> scan_folders(platform::Platform& platform) {
  std::vector<InstalledAppEntry> out;
  std::thread([&] {
    (void)platform.accessibility().initialize_com(platform::Apartment::single_threaded);
    for (const auto& f : start_menu_folders(platform)) (void)scan_start_menu_folder(platform, f, out);
    platform.accessibility().uninitialize_com();
  }).join();
  return out;
}

InstalledAppEntry desktop_entry(std::string name, std::string target, std::string launch_path,
                                std::optional<std::string> last_used = {}) {
  return {std::move(name), std::move(target), "desktop", std::move(launch_path), std::move(last_used)};
}

InstalledAppEntry uwp_entry(std::string name, std::string family, std::optional<std::string> last_used = {}) {
  return {std::move(name), family, "uwp", "shell:appsFolder\\" + family + "!App", std::move(last_used)};
}

TEST(StartMenuScan, WhichShortcutsQualifyAndTheirLaunchPaths) {
  auto desktop = desktop_of(start_menu_fixture({
      shortcut(all_users("Upper.lnk"), u"C:\\Apps\\UPPER.EXE"),
      shortcut(all_users("Batch.lnk"), u"C:\\Apps\\run.bat"),
      shortcut(all_users("Console.lnk"), u"C:\\Windows\\System32\\compmgmt.msc"),
      shortcut(all_users("Folder.lnk"), u"C:\\Users"),
      shortcut(all_users("Address.lnk"), u"", std::nullopt, 0, false),
      shortcut(all_users("Spaced.LNK"), u"C:\\Program Files\\App\\app.exe", u" -x  "),
      shortcut(all_users("Spaced bare.lnk"), u"C:\\Program Files\\App\\app2.exe", u" \u3000 "),
      shortcut(all_users("Plain args.lnk"), u"C:\\Apps\\tool.exe", u"--new a.txt"),
      shortcut(all_users(".lnk"), u"C:\\Apps\\hidden.exe"),
      shortcut(all_users("notes.txt"), u"C:\\Apps\\not-a-link.exe"),
      shortcut(all_users("a.b.lnk"), u"C:\\Apps\\ab.exe"),
  }));
  const auto entries = scan_folders(*desktop);
  // The volume lists by upper-cased name.
  EXPECT_EQ(entries, (std::vector<InstalledAppEntry>{
                         desktop_entry("a.b", "C:\\Apps\\ab.exe", "C:\\Apps\\ab.exe"),
                         desktop_entry("Plain args", "C:\\Apps\\tool.exe", "C:\\Apps\\tool.exe --new a.txt"),
                         desktop_entry("Spaced bare", "C:\\Program Files\\App\\app2.exe",
                                       "C:\\Program Files\\App\\app2.exe"),
                         desktop_entry("Spaced", "C:\\Program Files\\App\\app.exe",
                                       "\"C:\\Program Files\\App\\app.exe\" -x"),
                         desktop_entry("Upper", "C:\\Apps\\UPPER.EXE", "C:\\Apps\\UPPER.EXE"),
                     }));
}

TEST(StartMenuScan, LastUsedFromTheShortcutsWriteTime) {
  auto desktop = desktop_of(start_menu_fixture({
      shortcut(all_users("Dated.lnk"), u"C:\\Apps\\dated.exe", std::nullopt, kMay2024),
      shortcut(all_users("Old.lnk"), u"C:\\Apps\\old.exe", std::nullopt, 116444735990000000ull),  // 1969
      Json{{"path", all_users("Unreadable.lnk")},
           {"kind", "file"},
           {"content_hex", test_tools::shell_link_hex(test_tools::write_shell_link({.target = u"C:\\Apps\\u.exe"}))},
           {"last_write", {{"error", 5}}}},
  }));
  const auto entries = scan_folders(*desktop);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].last_used, std::optional<std::string>("2024-05-01T09:30:00Z"));
  EXPECT_EQ(entries[1].last_used, std::nullopt);
  EXPECT_EQ(entries[2].last_used, std::nullopt);
}

TEST(StartMenuScan, ShortcutsThatFailToLoadOrResolveAreSkipped) {
  auto desktop = desktop_of(start_menu_fixture({
      Json{{"path", all_users("Broken.lnk")}, {"kind", "file"}, {"content_hex", "4c000000"}},
      shortcut(all_users("Good.lnk"), u"C:\\Apps\\good.exe"),
      shortcut(all_users("Locked.lnk"), u"C:\\Apps\\locked.exe"),
      shortcut(all_users("Unresolved.lnk"), u"C:\\Apps\\unresolved.exe", u"-a"),
      shortcut(all_users("NoArguments.lnk"), u"C:\\Apps\\noargs.exe", u"-a"),
  }));
  desktop->faults().add({Call::shell_link_load, FaultTarget::path(platform::utf8_to_utf16(all_users("Locked.lnk"))),
                         std::nullopt, FaultAction::fail(0x80070020u)});
  desktop->faults().add({Call::shell_link_get_path,
                         FaultTarget::path(platform::utf8_to_utf16(all_users("Unresolved.lnk"))), std::nullopt,
                         FaultAction::fail(0x80004005u)});
  // Arguments that cannot be read leave the bare target.
  desktop->faults().add({Call::shell_link_get_arguments,
                         FaultTarget::path(platform::utf8_to_utf16(all_users("NoArguments.lnk"))), std::nullopt,
                         FaultAction::fail(0x80004005u)});
  EXPECT_EQ(scan_folders(*desktop), (std::vector<InstalledAppEntry>{
                                        desktop_entry("Good", "C:\\Apps\\good.exe", "C:\\Apps\\good.exe"),
                                        desktop_entry("NoArguments", "C:\\Apps\\noargs.exe", "C:\\Apps\\noargs.exe"),
                                    }));
}

std::vector<std::string> display_names(const std::vector<InstalledAppEntry>& entries) {
  std::vector<std::string> names;
  for (const auto& entry : entries) names.push_back(entry.display_name);
  return names;
}

TEST(StartMenuScan, SubfoldersDepthFirstAndBounded) {
  std::vector<Json> entries{
      folder(all_users("Accessories")),
      shortcut(all_users("Accessories\\Inner.lnk"), u"C:\\Apps\\inner.exe"),
      shortcut(all_users("Before.lnk"), u"C:\\Apps\\before.exe"),
      shortcut(all_users("Zed.lnk"), u"C:\\Apps\\zed.exe"),
  };
  // 70 levels of folders, a shortcut at levels 64 and 65.
  std::string deep = all_users("Deep");
  entries.push_back(folder(deep));
  for (int level = 2; level <= 70; ++level) {
    deep += "\\d";
    entries.push_back(folder(deep));
    if (level == 64) entries.push_back(shortcut(deep + "\\At64.lnk", u"C:\\Apps\\at64.exe"));
    if (level == 65) entries.push_back(shortcut(deep + "\\At65.lnk", u"C:\\Apps\\at65.exe"));
  }
  auto desktop = desktop_of(start_menu_fixture(std::move(entries), false));
  // A folder's shortcuts come before the next entry of the folder above.
  EXPECT_EQ(display_names(scan_folders(*desktop)), (std::vector<std::string>{"Inner", "Before", "At64", "Zed"}));
  EXPECT_EQ(desktop->open_handles(), 0u);
}

TEST(StartMenuScan, AFolderLinkBackIntoTheTreeEnds) {
  auto desktop = desktop_of(start_menu_fixture(
      {shortcut(all_users("App.lnk"), u"C:\\Apps\\app.exe"),
       Json{{"path", all_users("Loop")}, {"kind", "junction"}, {"target", kAllUsers}},
       Json{{"path", all_users("Surrogate")}, {"kind", "reparse_point"}, {"tag", "0x2000ABCD"}, {"directory", true}}},
      false));
  const auto names = display_names(scan_folders(*desktop));
  // The folder is listed again at each level the link leads to, until the
  // walk's bound (or the volume's limit on links in one path) stops it.
  ASSERT_GT(names.size(), 1u);
  EXPECT_LE(names.size(), start_menu_max_depth + 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "App"), static_cast<std::ptrdiff_t>(names.size()));
  EXPECT_EQ(desktop->open_handles(), 0u);
}

TEST(StartMenuScan, FoldersFromTheEnvironment) {
  struct Case {
    const char* what;
    Json environment;
    std::size_t folders;
  };
  const std::vector<Case> cases = {
      {"both", Json::array({Json{{"name", "ProgramData"}, {"value", "C:\\PD"}}, Json{{"name", "appdata"}, {"value", "D:\\R"}}}), 2},
      {"APPDATA unset", Json::array({Json{{"name", "ProgramData"}, {"value", "C:\\PD"}}}), 1},
      {"not Unicode", Json::array({Json{{"name", "ProgramData"}, {"value_units", {67, 0xD800}}},
                                   Json{{"name", "APPDATA"}, {"value", "D:\\R"}}}), 1},
      {"none", Json::array(), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto desktop = desktop_of(Json{{"environment", c.environment}});
    const auto folders = start_menu_folders(*desktop);
    EXPECT_EQ(folders.size(), c.folders);
  }
  auto desktop = desktop_of(Json{{"environment", cases[0].environment}});
  EXPECT_EQ(start_menu_folders(*desktop),
            (std::vector<std::u16string>{u"C:\\PD\\Microsoft\\Windows\\Start Menu\\Programs",
                                         u"D:\\R\\Microsoft\\Windows\\Start Menu\\Programs"}));
}

TEST(InstalledAppsJoin, DeduplicatesAndSorts) {
  const std::vector<InstalledAppEntry> start_menu = {
      desktop_entry("Beta", "C:\\b.exe", "C:\\b.exe"),
      desktop_entry("All users", "C:\\Same.exe", "C:\\Same.exe"),
      desktop_entry("alpha", "C:\\a.exe", "C:\\a.exe"),
      desktop_entry("Old", "C:\\old.exe", "C:\\old.exe", "2023-12-31T23:59:59Z"),
      desktop_entry("Current user", "C:\\Same.exe", "C:\\Same.exe -x"),
      desktop_entry("Other case", "C:\\SAME.exe", "C:\\SAME.exe"),
      desktop_entry("Family", "F_1", "F_1"),
  };
  const std::vector<InstalledAppEntry> packaged = {
      uwp_entry("First", "F_1", "2024-05-01T09:30:00Z"),
      uwp_entry("Second", "F_1"),
      uwp_entry("\u00c9clair", "E_1"),
  };
  const auto joined = join_installed_apps(start_menu, packaged);
  std::vector<std::string> names;
  for (const auto& entry : joined) names.push_back(entry.display_name);
  EXPECT_EQ(names, (std::vector<std::string>{"First", "Old", "All users", "alpha", "Beta", "Family", "Other case",
                                             "\u00c9clair"}));
}

TEST(InstalledAppsJoin, AllUsersShortcutWinsOverTheCurrentUsersOne) {
  auto desktop = desktop_of(start_menu_fixture({
      shortcut(all_users("Shared.lnk"), u"C:\\Apps\\shared.exe"),
      shortcut(current_user("Mine.lnk"), u"C:\\Apps\\shared.exe"),
      shortcut(current_user("Cased.lnk"), u"C:\\Apps\\SHARED.exe"),
  }));
  const auto joined = join_installed_apps(scan_folders(*desktop), {});
  ASSERT_EQ(joined.size(), 2u);
  EXPECT_EQ(joined[0].display_name, "Cased");
  EXPECT_EQ(joined[1].display_name, "Shared");
}

// The whole catalogue on a manual clock: the package scan's gate.
struct CatalogueFixture : ::testing::Test {
  ManualClock clock;
  std::unique_ptr<SimDesktop> desktop = [this] {
    Json fixture = start_menu_fixture({shortcut(all_users("Tool.lnk"), u"C:\\Apps\\tool.exe")});
    fixture["packages"] = Json::array({Json{{"family_name", "A_1"}, {"display_name", "Packaged"}}});
    return desktop_of(fixture, clock);
  }();
  std::shared_ptr<SingleFlight> gate = std::make_shared<SingleFlight>(clock, single_flight::package_scan_hold);
  InstalledAppsEnv env{*desktop, clock, {}, gate};

  ~CatalogueFixture() override {
    desktop->faults().release_all();
    EXPECT_TRUE(await_package_scans_idle(60s));
  }

  static std::vector<std::string> kinds(const std::vector<InstalledAppEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& entry : entries) out.push_back(entry.kind);
    return out;
  }
};

TEST_F(CatalogueFixture, JoinsBothHalvesAndBalancesTheApartment) {
  std::vector<InstalledAppEntry> entries;
  platform::sim::ComState after;
  std::thread([&] {
    entries = collect_installed_apps(env);
    after = SimDesktop::thread_com_state();
  }).join();
  EXPECT_EQ(kinds(entries), (std::vector<std::string>{"uwp", "desktop"}));
  EXPECT_EQ(after, platform::sim::ComState{});
}

TEST_F(CatalogueFixture, AThreadInTheOtherApartmentStillScansAndIsLeftAlone) {
  std::vector<InstalledAppEntry> entries;
  platform::sim::ComState after;
  std::thread([&] {
    ASSERT_FALSE(desktop->accessibility().initialize_com(platform::Apartment::multithreaded).failed());
    entries = collect_installed_apps(env);
    after = SimDesktop::thread_com_state();
    desktop->accessibility().uninitialize_com();
  }).join();
  EXPECT_EQ(kinds(entries), (std::vector<std::string>{"uwp", "desktop"}));
  EXPECT_EQ(after.initializations, 1);
  EXPECT_EQ(after.unbalanced_uninitializations, 0);
}

TEST_F(CatalogueFixture, NoPackagedEntriesWhileAScanIsInFlightOrCoolingDown) {
  const auto rule = desktop->faults().add(FaultRule{Call::find_packages, std::nullopt, std::nullopt, FaultAction::block()});
  auto first = std::async(std::launch::async, [&] { return collect_installed_apps(env); });
  ASSERT_TRUE(desktop->faults().wait_until_blocked(rule, 1, 60s));
  EXPECT_EQ(kinds(collect_installed_apps(env)), (std::vector<std::string>{"desktop"}));

  clock.await_waiters(1);
  clock.advance(4s);
  EXPECT_EQ(kinds(first.get()), (std::vector<std::string>{"desktop"}));
  desktop->faults().release(rule);
  ASSERT_TRUE(await_package_scans_idle(60s));
  clock.advance(29s);
  EXPECT_EQ(kinds(collect_installed_apps(env)), (std::vector<std::string>{"desktop"}));
  clock.advance(1s);
  EXPECT_EQ(kinds(collect_installed_apps(env)), (std::vector<std::string>{"uwp", "desktop"}));
}

}  // namespace
}  // namespace zor::driver::platform_windows::win32
