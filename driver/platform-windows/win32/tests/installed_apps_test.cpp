#include "driver/platform-windows/win32/installed_apps.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "platform/sim/desktop.h"

namespace zor::driver::platform_windows::win32 {
namespace {

using namespace std::chrono_literals;
using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::FaultRule;
using platform::sim::SimDesktop;
using single_flight::SingleFlight;
using single_flight::SingleFlightBusyUntil;
using single_flight::SingleFlightIdle;
using single_flight::SingleFlightInFlight;
using single_flight::SingleFlightState;

constexpr std::uint64_t kAppsTicks1970 = 116444736000000000ull;

std::unique_ptr<SimDesktop> apps_desktop(const std::string& packages, Clock& clock = system_clock()) {
  auto desktop = SimDesktop::from_text(
      R"({"volume": {"drives": [{"letter": "C"}]}, "packages": )" + packages + "}", clock);
  EXPECT_TRUE(desktop) << (desktop ? "" : desktop.error());
  return desktop ? std::move(*desktop) : std::make_unique<SimDesktop>(clock);
}

// The scan run on a fresh thread, which is in no COM apartment, as the scan
// thread is.
std::vector<InstalledAppEntry> apps_scan_on_new_thread(platform::Platform& platform) {
  std::vector<InstalledAppEntry> entries;
  std::thread([&] { entries = installed_package_entries(platform); }).join();
  return entries;
}

std::vector<std::string> apps_display_names(const std::vector<InstalledAppEntry>& entries) {
  std::vector<std::string> names;
  for (const auto& entry : entries) names.push_back(entry.display_name);
  return names;
}

TEST(InstalledAppsText, GuidNames) {
  EXPECT_TRUE(is_guid_name("1f2e3d4c-5b6a-7980-abcd-ef0123456789"));
  EXPECT_TRUE(is_guid_name("1F2E3D4C-5B6A-7980-ABCD-EF0123456789"));
  EXPECT_FALSE(is_guid_name("1f2e3d4c-5b6a-7980-abcd-ef012345678"));    // 11 in the last group
  EXPECT_FALSE(is_guid_name("1f2e3d4c-5b6a-7980-abcd-ef01234567890"));  // 13
  EXPECT_FALSE(is_guid_name("1f2e3d4c5b6a-7980-abcd-ef0123456789-"));
  EXPECT_FALSE(is_guid_name("1f2e3d4g-5b6a-7980-abcd-ef0123456789"));
  EXPECT_FALSE(is_guid_name("{1f2e3d4c-5b6a-7980-abcd-ef0123456789}"));
  EXPECT_FALSE(is_guid_name(""));
}

TEST(InstalledAppsText, ApplicationIdScan) {
  struct Case {
    const char* what;
    std::string manifest;
    std::optional<std::string> id;
  };
  const std::vector<Case> cases = {
      {"plain", R"(<Package><Applications><Application Id="Notes" Executable="n.exe"/></Applications></Package>)",
       "Notes"},
      {"a commented tag first", R"(<!-- <Application Id="Old"/> --><Application Id="New">)", "New"},
      {"CDATA skipped", R"(<x><![CDATA[<Application Id="Fake">]]></x><Application Id="Real"/>)", "Real"},
      {"processing instruction skipped", R"(<?xml version="1.0"?><?pi <Application Id="Fake"?><Application Id="R"/>)",
       "R"},
      {"declaration skipped", R"(<!DOCTYPE <Application Id="Fake"><Application Id="Real">)", "Real"},
      {"Applications is not the tag", R"(<Applications Id="List"><Application Id="One"/>)", "One"},
      {"single quotes", "<Application Executable='a.exe' Id='Quoted'>", "Quoted"},
      {"spaces around =", "<Application\n\tId = \" Padded \" />", "Padded"},
      {"Unicode space after the name", "<Application\xC2\xA0Id=\"Nbsp\">", "Nbsp"},
      {"lower-case id is not Id", R"(<Application id="lower"/>)", std::nullopt},
      {"no Id", R"(<Application Executable="a.exe"/><Application Id="Later"/>)", std::nullopt},
      {"blank Id", "<Application Id=\" \u3000 \"/>", std::nullopt},
      {"comment never closed", R"(<!-- <Application Id="X"/>)", std::nullopt},
      {"CDATA never closed", R"(<![CDATA[ <Application Id="X"/>)", std::nullopt},
      {"value never closed", R"(<Application Id="X)", std::nullopt},
      {"no = after the name", R"(<Application Id "X">)", std::nullopt},
      {"unquoted value", R"(<Application Id=X>)", std::nullopt},
      {"text ends in the tag name", "<Application", std::nullopt},
      {"entity kept as written", R"(<Application Id="A&amp;B"/>)", "A&amp;B"},
      {"no tag", "<Package/>", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(application_id_in_manifest(c.manifest), c.id) << c.what;
  }
}

// A manifest built to make a careless scan quadratic or to run it off the
// end: many "<" that open nothing, and an attribute list without an end.
TEST(InstalledAppsText, HostileManifestsEndWithoutAnId) {
  std::string lts(1 << 20, '<');
  EXPECT_EQ(application_id_in_manifest(lts), std::nullopt);
  std::string attributes = "<Application ";
  for (int i = 0; i < 100000; ++i) attributes += "a='b' ";
  EXPECT_EQ(application_id_in_manifest(attributes), std::nullopt);
  EXPECT_EQ(application_id_in_manifest("<Application \xFF\xFE=\"x\" Id=\"Y"), std::nullopt);
  EXPECT_EQ(application_id_in_manifest("<Application \xFF\xFE=\"x\" Id=\"Y\">"), "Y");
}

TEST(InstalledAppsText, FileTimesAsRfc3339) {
  struct Case {
    std::uint64_t ticks;
    std::optional<std::string> text;
  };
  // Expected texts are those of `date -u -d @N +%Y-%m-%dT%H:%M:%SZ`.
  const std::vector<Case> cases = {
      {kAppsTicks1970, "1970-01-01T00:00:00Z"},
      {kAppsTicks1970 + 10000000ull * 951782400ull, "2000-02-29T00:00:00Z"},
      {kAppsTicks1970 + 10000000ull * 951868799ull + 9999999ull, "2000-02-29T23:59:59Z"},
      {kAppsTicks1970 + 10000000ull * 1709210096ull + 5000000ull, "2024-02-29T12:34:56Z"},
      {kAppsTicks1970 + 10000000ull * 86399ull, "1970-01-01T23:59:59Z"},
      {kAppsTicks1970 + 10000000ull * 253402300799ull + 9999999ull, "9999-12-31T23:59:59Z"},
      {kAppsTicks1970 + 10000000ull * 253402300800ull, std::nullopt},  // the year 10000
      {kAppsTicks1970 - 1, std::nullopt},                               // just before 1970
      {0, std::nullopt},
      {~0ull, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(file_time_rfc3339(c.ticks), c.text) << c.ticks;
  }
}

TEST(InstalledAppsScan, NamesLaunchPathsAndLeftOutPackages) {
  const std::string wa = R"(C:\\Program Files\\WindowsApps\\)";
  auto desktop = apps_desktop(R"([
    {"family_name": "Contoso.Notes_8wekyb3d8bbwe", "display_name": "  Notes\u2003",
     "installed_path": ")" + wa + R"(Notes", "manifest": "<Application Id=\"NotesApp\"/>"},
    {"family_name": "Contoso.Blank_abc", "display_name": " \t "},
    {"family_name": "1F2E3D4C-5B6A-7980-ABCD-EF0123456789_x", "display_name": ""},
    {"family_name": "1f2e3d4c-5b6a-7980-abcd-ef0123456789_x", "display_name_error": "0x80004002"},
    {"family_name": "0000aaaa-1111-2222-3333-444455556666_y", "display_name": "Has A Name"},
    {"family_name": "Windows.InternalTools_cw5n1h2txyewy"},
    {"family_name": "Windows.Internal.Shell_cw5n1h2txyewy", "display_name": "Windows.Internal.Shell_cw5n1h2txyewy"},
    {"family_name": "Windows.internal.Lower_cw5n1h2txyewy"},
    {"family_name": "Windows.Internal.Named_cw5n1h2txyewy", "display_name": "Shell Host"},
    {"family_name": "Framework.Lib_8wekyb3d8bbwe", "type": "framework", "display_name": "Lib"},
    {"family_name": "NoUnderscore", "display_name": "NoUnderscore"}
  ])");
  const auto entries = apps_scan_on_new_thread(*desktop);
  ASSERT_EQ(apps_display_names(entries),
            (std::vector<std::string>{"Notes", "Contoso.Blank_abc", "Has A Name", "Windows.internal.Lower_cw5n1h2txyewy",
                                      "Shell Host", "NoUnderscore"}));
  EXPECT_EQ(entries[0], (InstalledAppEntry{"Notes", "Contoso.Notes_8wekyb3d8bbwe", "uwp",
                                           "shell:appsFolder\\Contoso.Notes_8wekyb3d8bbwe!NotesApp", std::nullopt}));
  // Without a readable manifest the application id is "App".
  EXPECT_EQ(entries[1].launch_path, "shell:appsFolder\\Contoso.Blank_abc!App");
  EXPECT_EQ(entries[1].identity, "Contoso.Blank_abc");
}

TEST(InstalledAppsScan, ResourceReferencesReadTheManifestsDisplayName) {
  auto desktop = apps_desktop(R"([
    {"family_name": "A_1", "display_name": " ms-resource:AppName ", "installed_path": "C:\\A",
     "manifest": "<Package><Properties><DisplayName>\n  Caf\u00e9 &amp; Co\u00a0</DisplayName></Properties></Package>"},
    {"family_name": "B_1", "display_name": "ms-resource:AppName", "installed_path": "C:\\B",
     "manifest": "<DisplayName>ms-resource:Other</DisplayName>"},
    {"family_name": "C_1", "display_name": "ms-resource:AppName", "installed_path": "C:\\C",
     "manifest": "<DisplayName> </DisplayName>"},
    {"family_name": "D_1", "display_name": "ms-resource:AppName", "installed_path": "C:\\D",
     "manifest": "<DisplayName>Never closed"},
    {"family_name": "E_1", "display_name": "ms-resource:AppName", "installed_path": "C:\\Missing"},
    {"family_name": "F_1", "display_name": "ms-resource:AppName"},
    {"family_name": "G_1", "display_name": "ms-resource:AppName", "installed_path": "C:\\G", "manifest": ""},
    {"family_name": "H_1", "display_name": "MS-RESOURCE:Upper", "installed_path": "C:\\A"}
  ])");
  // A manifest that is not UTF-8 is unreadable.
  ASSERT_TRUE(desktop->set_file_content(u"C:\\G\\AppxManifest.xml", "<DisplayName>Bad \xC3</DisplayName>"));
  const auto entries = apps_scan_on_new_thread(*desktop);
  EXPECT_EQ(apps_display_names(entries),
            (std::vector<std::string>{"Caf\xC3\xA9 &amp; Co", "ms-resource:AppName", "ms-resource:AppName",
                                      "ms-resource:AppName", "ms-resource:AppName", "ms-resource:AppName",
                                      "ms-resource:AppName", "MS-RESOURCE:Upper"}));
}

TEST(InstalledAppsScan, OversizedManifestIsUnreadable) {
  auto desktop = apps_desktop(R"([{"family_name": "Big_1", "display_name": "ms-resource:N",
    "installed_path": "C:\\Big", "manifest": ""}])");
  std::string manifest = "<DisplayName>Big</DisplayName><Application Id=\"Big\"/>";
  manifest.resize(max_package_manifest_bytes + 1, ' ');
  ASSERT_TRUE(desktop->set_file_content(u"C:\\Big\\AppxManifest.xml", manifest));
  const auto entries = apps_scan_on_new_thread(*desktop);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].display_name, "ms-resource:N");
  EXPECT_EQ(entries[0].launch_path, "shell:appsFolder\\Big_1!App");
}

// A manifest of exactly 8 MiB is read (its display name and application id
// are used); one byte more and the package is listed without them.
TEST(InstalledAppsScan, ManifestIsReadUpToExactlyEightMebibytes) {
  struct Row {
    std::size_t size;
    const char* display_name;
    const char* launch_path;
  };
  const Row rows[] = {
      {8388608, "Big", "shell:appsFolder\\Big_1!Big"},
      {8388609, "ms-resource:N", "shell:appsFolder\\Big_1!App"},
  };
  for (const Row& row : rows) {
    auto desktop = apps_desktop(R"([{"family_name": "Big_1", "display_name": "ms-resource:N",
      "installed_path": "C:\\Big", "manifest": ""}])");
    std::string manifest = "<DisplayName>Big</DisplayName><Application Id=\"Big\"/>";
    manifest.resize(row.size, ' ');
    ASSERT_TRUE(desktop->set_file_content(u"C:\\Big\\AppxManifest.xml", manifest));
    const auto entries = apps_scan_on_new_thread(*desktop);
    ASSERT_EQ(entries.size(), 1u) << row.size;
    EXPECT_EQ(entries[0].display_name, row.display_name) << row.size;
    EXPECT_EQ(entries[0].launch_path, row.launch_path) << row.size;
  }
}

TEST(InstalledAppsScan, LastUsedFromTheInstallFolder) {
  auto desktop = apps_desktop(R"([
    {"family_name": "Leap_1", "display_name": "Leap", "installed_path": "C:\\Apps\\Leap",
     "last_write": )" + std::to_string(kAppsTicks1970 + 10000000ull * 1709210096ull + 9999999ull) + R"(},
    {"family_name": "Old_1", "display_name": "Old", "installed_path": "C:\\Apps\\Old", "last_write": 1000},
    {"family_name": "Far_1", "display_name": "Far", "installed_path": "C:\\Apps\\Far",
     "last_write": )" + std::to_string(kAppsTicks1970 + 10000000ull * 253402300800ull) + R"(},
    {"family_name": "Locked_1", "display_name": "Locked", "installed_path": "C:\\Apps\\Locked",
     "last_write": {"error": 5}},
    {"family_name": "Gone_1", "display_name": "Gone", "installed_path": "C:\\Apps\\Gone"},
    {"family_name": "Empty_1", "display_name": "Empty", "installed_path": ""},
    {"family_name": "Failing_1", "display_name": "Failing", "installed_path_error": "0x80004005"},
    {"family_name": "NoPackage8_1", "display_name": "NoPackage8"}
  ])");
  const auto entries = apps_scan_on_new_thread(*desktop);
  ASSERT_EQ(entries.size(), 8u);
  EXPECT_EQ(entries[0].last_used, "2024-02-29T12:34:56Z");
  for (std::size_t i = 1; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].last_used, std::nullopt) << entries[i].display_name;
  }
}

TEST(InstalledAppsScan, UnpairedSurrogatesReadAsReplacementCharacters) {
  auto desktop = apps_desktop(R"([
    {"family_name_units": [65, 55296, 95, 49], "display_name_units": [78, 56320, 32]}
  ])");
  const auto entries = apps_scan_on_new_thread(*desktop);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].identity, "A\xEF\xBF\xBD_1");
  EXPECT_EQ(entries[0].display_name, "N\xEF\xBF\xBD");
  EXPECT_EQ(entries[0].launch_path, "shell:appsFolder\\A\xEF\xBF\xBD_1!App");
}

TEST(InstalledAppsScan, PerPackageFailuresSkipOnlyThatPackage) {
  auto desktop = apps_desktop(R"([
    {"family_name": "One_1", "display_name": "One"},
    {"family_name": "NoId_1", "display_name": "NoId", "id_error": "0x80004005"},
    {"family_name": "", "display_name": "EmptyFamily"},
    {"family_name": "BadFamily_1", "display_name": "BadFamily", "family_name_error": "0x8000FFFF"},
    {"family_name": "Two_1", "display_name": "Two"}
  ])");
  EXPECT_EQ(apps_display_names(apps_scan_on_new_thread(*desktop)), (std::vector<std::string>{"One", "Two"}));
}

TEST(InstalledAppsScan, IteratorFailuresKeepTheEntriesMadeSoFar) {
  const std::string three = R"([{"family_name": "A_1", "display_name": "A"}, {"family_name": "B_1", "display_name": "B"},
                                {"family_name": "C_1", "display_name": "C"}])";
  struct Case {
    const char* what;
    Call call;
    std::uint32_t nth;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {"has-current fails on the second package", Call::package_iterator_has_current, 2, {"A"}},
      {"current fails on the third package", Call::package_iterator_current, 3, {"A", "B"}},
      // The package taken before the failed advance is dropped.
      {"advance after the second package fails", Call::package_iterator_move_next, 2, {"A"}},
      {"the first advance fails", Call::package_iterator_move_next, 1, {}},
      {"nothing fails", Call::package_iterator_move_next, 9, {"A", "B", "C"}},
  };
  for (const auto& c : cases) {
    auto desktop = apps_desktop(three);
    desktop->faults().add(FaultRule{c.call, std::nullopt, c.nth, FaultAction::fail_hresult(platform::hresult::fail)});
    EXPECT_EQ(apps_display_names(apps_scan_on_new_thread(*desktop)), c.names) << c.what;
  }
}

TEST(InstalledAppsScan, ActivationAndQuery) {
  const std::string one = R"([{"family_name": "A_1", "display_name": "A"}])";
  {
    // The scan thread joins no apartment: the first activation is refused,
    // the process's multithreaded apartment is kept alive, and the second
    // one works.
    auto desktop = apps_desktop(one);
    const auto first = desktop->faults().add(FaultRule{Call::activate_package_manager, std::nullopt, std::nullopt,
                                                       FaultAction::delay(0s)});
    const auto mta = desktop->faults().add(
        FaultRule{Call::increment_mta_usage, std::nullopt, std::nullopt, FaultAction::delay(0s)});
    EXPECT_EQ(apps_display_names(apps_scan_on_new_thread(*desktop)), (std::vector<std::string>{"A"}));
    EXPECT_EQ(desktop->faults().hits(first), 2u);
    EXPECT_EQ(desktop->faults().hits(mta), 1u);
    // Kept alive: the next scan activates at once.
    EXPECT_EQ(apps_display_names(apps_scan_on_new_thread(*desktop)), (std::vector<std::string>{"A"}));
    EXPECT_EQ(desktop->faults().hits(first), 3u);
  }
  struct Case {
    const char* what;
    FaultRule rule;
  };
  const std::vector<Case> failing = {
      {"activation fails", {Call::activate_package_manager, std::nullopt, std::nullopt,
                            FaultAction::fail_hresult(static_cast<std::int32_t>(0x80040154u))}},
      {"keeping the apartment alive fails",
       {Call::increment_mta_usage, std::nullopt, std::nullopt, FaultAction::fail_hresult(platform::hresult::fail)}},
      {"the query fails", {Call::find_packages, std::nullopt, std::nullopt,
                           FaultAction::fail_hresult(platform::hresult::access_denied)}},
      {"the query answers nothing", {Call::find_packages, std::nullopt, std::nullopt, FaultAction::null_result()}},
  };
  for (const auto& c : failing) {
    auto desktop = apps_desktop(one);
    desktop->faults().add(c.rule);
    EXPECT_TRUE(apps_scan_on_new_thread(*desktop).empty()) << c.what;
  }
}

TEST(InstalledAppsScan, DemoDesktopListsItsCalculator) {
  auto desktop = SimDesktop::from_text(platform::sim::demo_fixture_text());
  ASSERT_TRUE(desktop) << desktop.error();
  EXPECT_EQ(apps_scan_on_new_thread(**desktop),
            (std::vector<InstalledAppEntry>{{"Calculator", "Microsoft.WindowsCalculator_8wekyb3d8bbwe", "uwp",
                                             "shell:appsFolder\\Microsoft.WindowsCalculator_8wekyb3d8bbwe!App",
                                             "2024-02-28T16:00:00Z"}}));
}

// The caller's side on a manual clock.
struct PackageScanCallerFixture : ::testing::Test {
  ManualClock clock;
  std::unique_ptr<SimDesktop> desktop = apps_desktop(R"([{"family_name": "A_1", "display_name": "A"}])", clock);
  std::shared_ptr<SingleFlight> gate = std::make_shared<SingleFlight>(clock, single_flight::package_scan_hold);
  std::atomic<int> starts{0};
  std::vector<std::string> names;
  std::mutex names_mutex;
  PackageScanEnv env{*desktop, clock, [this](const std::string& name, std::function<void()> run) {
                       ++starts;
                       {
                         std::lock_guard lock(names_mutex);
                         names.push_back(name);
                       }
                       return uia::start_detached_uia_thread(name, std::move(run));
                     }};

  ~PackageScanCallerFixture() override {
    desktop->faults().release_all();
    EXPECT_TRUE(await_package_scans_idle(60s));
  }
};

TEST_F(PackageScanCallerFixture, DeliversTheListAndFreesTheGate) {
  const auto list = run_package_scan(env, gate);
  ASSERT_TRUE(list);
  EXPECT_EQ(apps_display_names(*list), (std::vector<std::string>{"A"}));
  ASSERT_TRUE(await_package_scans_idle(60s));
  EXPECT_EQ(gate->state(), SingleFlightState{SingleFlightIdle{}});
  EXPECT_EQ(names, (std::vector<std::string>{"zor-uwp-package-scan"}));
}

TEST_F(PackageScanCallerFixture, FailedActivationAnswersAnEmptyListAtOnce) {
  desktop->faults().add(FaultRule{Call::activate_package_manager, std::nullopt, std::nullopt,
                                  FaultAction::fail_hresult(platform::hresult::fail)});
  // The manual clock never moves: the empty list comes without a timeout.
  const auto list = run_package_scan(env, gate);
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());
}

TEST_F(PackageScanCallerFixture, SlowScanHoldsTheGateUntilThirtySecondsAfterItEnds) {
  const auto rule = desktop->faults().add(FaultRule{Call::find_packages, std::nullopt, std::nullopt, FaultAction::block()});
  auto first = std::async(std::launch::async, [&] { return run_package_scan(env, gate); });
  ASSERT_TRUE(desktop->faults().wait_until_blocked(rule, 1, 60s));
  // While the scan runs, calls get nothing at once and start no thread.
  EXPECT_EQ(run_package_scan(env, gate), std::nullopt);
  EXPECT_EQ(starts.load(), 1);

  clock.await_waiters(1);
  clock.advance(4s);
  EXPECT_EQ(first.get(), std::nullopt);
  EXPECT_EQ(gate->state(), SingleFlightState{SingleFlightInFlight{true}});
  EXPECT_EQ(run_package_scan(env, gate), std::nullopt);

  clock.advance(20s);
  const auto ended = clock.now();
  desktop->faults().release(rule);
  ASSERT_TRUE(await_package_scans_idle(60s));
  EXPECT_EQ(gate->state(), SingleFlightState{SingleFlightBusyUntil{ended + 30s}});
  clock.advance(29s);
  EXPECT_EQ(run_package_scan(env, gate), std::nullopt);
  EXPECT_EQ(starts.load(), 1);
  clock.advance(1s);
  const auto next = run_package_scan(env, gate);
  ASSERT_TRUE(next);
  EXPECT_EQ(apps_display_names(*next), (std::vector<std::string>{"A"}));
  EXPECT_EQ(starts.load(), 2);
}

TEST_F(PackageScanCallerFixture, FailedThreadStartFreesTheGate) {
  env.start_thread = [](const std::string&, std::function<void()>) { return false; };
  EXPECT_EQ(run_package_scan(env, gate), std::nullopt);
  EXPECT_EQ(gate->state(), SingleFlightState{SingleFlightIdle{}});
  EXPECT_EQ(package_scans_running(), 0u);
}

// Callers racing while a scan runs: none starts a second scan, and the first
// caller still gets its list once the scan ends in time.
TEST_F(PackageScanCallerFixture, TwoScansNeverRunOnOneGate) {
  const auto rule = desktop->faults().add(FaultRule{Call::find_packages, std::nullopt, std::nullopt, FaultAction::block()});
  auto first = std::async(std::launch::async, [&] { return run_package_scan(env, gate); });
  ASSERT_TRUE(desktop->faults().wait_until_blocked(rule, 1, 60s));
  std::vector<std::future<std::optional<std::vector<InstalledAppEntry>>>> racing;
  for (int i = 0; i < 8; ++i) {
    racing.push_back(std::async(std::launch::async, [&] { return run_package_scan(env, gate); }));
  }
  for (auto& caller : racing) EXPECT_EQ(caller.get(), std::nullopt);
  EXPECT_EQ(starts.load(), 1);
  desktop->faults().release(rule);
  const auto list = first.get();
  ASSERT_TRUE(list);
  EXPECT_EQ(apps_display_names(*list), (std::vector<std::string>{"A"}));
}

}  // namespace
}  // namespace zor::driver::platform_windows::win32
