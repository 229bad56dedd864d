#include "driver/platform-windows/launch/launch_support.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "common/clock.h"
#include "platform/sim/desktop.h"

namespace zor::driver::platform_windows::launch {
namespace support_test {
namespace {

using namespace std::chrono_literals;
using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::FaultRule;
using platform::sim::FaultTarget;
using platform::sim::SimDesktop;
using Strings = std::vector<std::string>;

std::unique_ptr<SimDesktop> load(std::string_view text, Clock& clock = system_clock()) {
  auto desktop = SimDesktop::from_text(text, clock);
  if (!desktop) ADD_FAILURE() << desktop.error();
  return desktop ? std::move(*desktop) : std::make_unique<SimDesktop>(clock);
}

// A rule that only counts the calls it sees.
FaultRule counting(Call call) { return FaultRule{call, std::nullopt, std::nullopt, FaultAction::delay(0ns)}; }

constexpr const char* kFeatures = "--disable-features=CalculateNativeWinOcclusion";
constexpr const char* kOccluded = "--disable-backgrounding-occluded-windows";
constexpr const char* kRenderer = "--disable-renderer-backgrounding";

TEST(ChromiumOcclusionFlags, Table) {
  struct Case {
    Strings given;
    Strings expected;
  };
  const std::vector<Case> cases = {
      {{}, {kRenderer, kOccluded, kFeatures}},
      {{"--disable-features=Foo"}, {kRenderer, kOccluded, "--disable-features=Foo,CalculateNativeWinOcclusion"}},
      // Only the first features argument gets the feature.
      {{"--disable-features=A", "--x", "--disable-features=B"},
       {kRenderer, kOccluded, "--disable-features=A,CalculateNativeWinOcclusion", "--x", "--disable-features=B"}},
      // Listed among other items, blanks around it: present.
      {{"--disable-features=Foo,  CalculateNativeWinOcclusion ,Bar"},
       {kRenderer, kOccluded, "--disable-features=Foo,  CalculateNativeWinOcclusion ,Bar"}},
      {{"--disable-features="}, {kRenderer, kOccluded, "--disable-features=,CalculateNativeWinOcclusion"}},
      // Letter case counts, for the feature and for the flags.
      {{"--disable-features=calculatenativewinocclusion", "--DISABLE-RENDERER-BACKGROUNDING"},
       {kRenderer, kOccluded, "--disable-features=calculatenativewinocclusion,CalculateNativeWinOcclusion",
        "--DISABLE-RENDERER-BACKGROUNDING"}},
      // Everything present already, in any order: nothing changes.
      {{"a", kOccluded, kFeatures, kRenderer}, {"a", kOccluded, kFeatures, kRenderer}},
      {{"--new-window", "https://example.com"},
       {kRenderer, kOccluded, kFeatures, "--new-window", "https://example.com"}},
  };
  for (const auto& c : cases) {
    Strings arguments = c.given;
    add_chromium_occlusion_flags(arguments);
    EXPECT_EQ(arguments, c.expected) << ::testing::PrintToString(c.given);
    Strings again = arguments;
    add_chromium_occlusion_flags(again);
    EXPECT_EQ(again, arguments) << "second run of " << ::testing::PrintToString(c.given);
  }
}

TEST(ExistingExeFile, OnTheVolume) {
  auto desktop = load(R"({
    "volume": {"drives": [{"letter": "C"}], "entries": [
      {"path": "C:\\Apps", "kind": "directory"},
      {"path": "C:\\Apps\\x.exe", "kind": "directory"},
      {"path": "C:\\Apps\\.exe", "kind": "file"},
      {"path": "C:\\Apps\\a.exe.bak", "kind": "file"},
      {"path": "C:\\Apps\\A.Exe", "kind": "file"},
      {"path": "C:\\Apps\\tool.exee", "kind": "file"},
      {"path": "C:\\Apps\\run.exe", "kind": "file_symlink", "target": "C:\\Apps\\A.Exe"},
      {"path": "C:\\Apps\\dir.exe", "kind": "directory_symlink", "target": "C:\\Apps\\x.exe"},
      {"path": "C:\\Apps\\short.lnk", "kind": "file_symlink", "target": "C:\\Apps\\A.Exe"}
    ]}})");
  struct Case {
    std::optional<std::string> path;
    bool expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, false},
      {"C:\\Apps\\x.exe", false},      // a folder
      {"C:\\Apps\\.exe", false},       // the leading dot is no extension
      {"C:\\Apps\\a.exe.bak", false},  // a further extension
      {"C:\\Apps\\missing.exe", false},
      {"C:\\Apps\\tool.exee", false},
      {"C:\\Apps\\A.Exe", true},
      {"c:/apps/a.EXE", true},
      {"C:\\Apps\\run.exe", true},     // a link to an executable
      {"C:\\Apps\\dir.exe", false},    // a link to a folder
      {"C:\\Apps\\short.lnk", false},  // the path's own name decides
      {"C:\\Apps\\..", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_existing_exe_file(*desktop, c.path), c.expected) << c.path.value_or("(none)");
  }
  EXPECT_EQ(desktop->open_file_handles(), 0u);
}

TEST(AumidIfWellFormed, Table) {
  EXPECT_EQ(aumid_if_well_formed(std::string("Microsoft.WindowsCalculator_8wekyb3d8bbwe!App")),
            std::optional<std::string>("Microsoft.WindowsCalculator_8wekyb3d8bbwe!App"));
  for (const char* bad : {"!B", "A!", "A!B!C", "AB", ""}) {
    EXPECT_EQ(aumid_if_well_formed(std::string(bad)), std::nullopt) << bad;
  }
  EXPECT_EQ(aumid_if_well_formed(std::nullopt), std::nullopt);
}

class ForegroundLockTest : public ::testing::Test {
 protected:
  SimDesktop desktop;
  ForegroundLockState state;
  // Of the rules that would act on a call the first added decides and
  // counts it: rules that fail calls go in before this one, which counts
  // the others.
  platform::sim::RuleId count_calls() { return desktop.faults().add(counting(Call::lock_set_foreground_window)); }
};

TEST_F(ForegroundLockTest, OverlappingGuardsShareOneLockWhicheverEndsFirst) {
  const auto calls = count_calls();
  for (const bool first_ends_first : {true, false}) {
    const auto before = desktop.faults().hits(calls);
    auto first = lock_foreground_during_launch(desktop, state);
    auto second = lock_foreground_during_launch(desktop, state);
    EXPECT_TRUE(first.held());
    EXPECT_TRUE(second.held());
    EXPECT_EQ(desktop.faults().hits(calls), before + 1);  // LSFW_LOCK once
    EXPECT_EQ(state.count(), 2u);
    release_foreground_lock(first_ends_first ? first : second);
    EXPECT_TRUE(desktop.foreground_locked());
    EXPECT_EQ(desktop.faults().hits(calls), before + 1);
    release_foreground_lock(first_ends_first ? second : first);
    EXPECT_FALSE(desktop.foreground_locked());
    EXPECT_EQ(desktop.faults().hits(calls), before + 2);  // LSFW_UNLOCK with the last share
    EXPECT_EQ(state.count(), 0u);
    EXPECT_FALSE(state.held());
    // Given back already: a second release and the destructors do nothing.
    release_foreground_lock(first);
    EXPECT_EQ(desktop.faults().hits(calls), before + 2);
  }
  EXPECT_EQ(desktop.faults().hits(calls), 4u);
}

TEST_F(ForegroundLockTest, RefusedLockStoresNothing) {
  const auto refusal = desktop.faults().add({Call::lock_set_foreground_window, std::nullopt, 1, FaultAction::fail(5)});
  const auto calls = count_calls();
  {
    auto refused = lock_foreground_during_launch(desktop, state);
    EXPECT_FALSE(refused.held());
    EXPECT_EQ(state.count(), 0u);
    EXPECT_FALSE(state.held());
  }
  // Dropping a refused guard unlocks nothing.
  EXPECT_EQ(desktop.faults().hits(refusal), 1u);
  EXPECT_EQ(desktop.faults().hits(calls), 0u);
  // The next launch asks Windows again.
  auto granted = lock_foreground_during_launch(desktop, state);
  EXPECT_TRUE(granted.held());
  EXPECT_EQ(desktop.faults().hits(calls), 1u);
}

TEST_F(ForegroundLockTest, FailedUnlockIsIgnoredAndDroppedGuardGivesBack) {
  // The fourth call, the second unlock, fails.
  const auto failed_unlock =
      desktop.faults().add({Call::lock_set_foreground_window, std::nullopt, 4, FaultAction::fail(5)});
  const auto calls = count_calls();
  {
    auto guard = lock_foreground_during_launch(desktop, state);
    ASSERT_TRUE(guard.held());
    auto moved = std::move(guard);  // the share moves; the moved-from guard holds nothing
    EXPECT_FALSE(guard.held());
    EXPECT_EQ(state.count(), 1u);
  }
  EXPECT_EQ(state.count(), 0u);
  EXPECT_FALSE(desktop.foreground_locked());
  EXPECT_EQ(desktop.faults().hits(calls), 2u);

  auto guard = lock_foreground_during_launch(desktop, state);
  ASSERT_TRUE(guard.held());
  release_foreground_lock(guard);
  EXPECT_EQ(desktop.faults().hits(failed_unlock), 1u);
  EXPECT_EQ(state.count(), 0u);
  EXPECT_FALSE(state.held());
  EXPECT_FALSE(guard.held());
  // Free again: the next launch takes the lock anew.
  auto next = lock_foreground_during_launch(desktop, state);
  EXPECT_TRUE(next.held());
  EXPECT_EQ(desktop.faults().hits(calls), 4u);  // the fifth call; the failed one is the rule's
}

constexpr std::string_view kJobsDesktop = R"({
  "self": {"pid": 4242},
  "processes": [
    {"pid": 500, "image": "C:\\Apps\\launcher.exe"},
    {"pid": 510, "image": "C:\\Apps\\child.exe", "parent": 500},
    {"pid": 520, "image": "C:\\Apps\\old.exe", "parent": 500},
    {"pid": 530, "image": "C:\\Apps\\helper.exe", "parent": 510},
    {"pid": 600, "image": "C:\\Apps\\other.exe"}
  ],
  "windows": [
    {"id": "min", "class": "App", "title": "Minimised", "pid": 510, "minimized": true, "rect": [0, 0, 100, 100]},
    {"id": "shown", "class": "App", "title": "Shown", "pid": 510, "rect": [0, 0, 100, 100]}
  ]})";

TEST(LaunchJobs, FrameLookupOfPidZeroEnumeratesNothing) {
  auto desktop = load(kJobsDesktop);
  const auto enumerations = desktop->faults().add(counting(Call::enum_top_level));
  EXPECT_EQ(find_application_frame_window(*desktop, 0), std::nullopt);
  EXPECT_EQ(desktop->faults().hits(enumerations), 0u);
  EXPECT_EQ(find_application_frame_window(*desktop, 510), std::nullopt);  // no frame hosts it
  EXPECT_GT(desktop->faults().hits(enumerations), 0u);
}

TEST(LaunchJobs, MinimizeOnlyWhatIsShown) {
  auto desktop = load(kJobsDesktop);
  const auto shows = desktop->faults().add(counting(Call::show_window));
  EXPECT_FALSE(minimize_window_if_shown(*desktop, desktop->window("min")));
  EXPECT_EQ(desktop->faults().hits(shows), 0u);
  EXPECT_TRUE(minimize_window_if_shown(*desktop, desktop->window("shown")));
  EXPECT_TRUE(desktop->windows().is_minimized(desktop->window("shown")));
  EXPECT_EQ(desktop->faults().hits(shows), 1u);

  desktop->set_minimized(desktop->window("shown"), false);
  const platform::WindowId both[] = {desktop->window("min"), desktop->window("shown")};
  minimize_windows(*desktop, both);
  EXPECT_EQ(desktop->faults().hits(shows), 3u);  // whatever their state
  EXPECT_TRUE(desktop->windows().is_minimized(desktop->window("shown")));
}

TEST(LaunchJobs, ProcessWindowsAndTree) {
  auto desktop = load(kJobsDesktop);
  const auto windows = list_process_windows(*desktop, 510);
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ(list_process_tree(*desktop, 500), (std::vector<std::uint32_t>{500, 510, 520, 530}));
  EXPECT_EQ(list_process_tree(*desktop, 9999), (std::vector<std::uint32_t>{9999}));
}

TEST(LaunchJobs, NewTreeProcessesLeaveOutTheBeforeSetAndWhatEndedBetweenTheLists) {
  auto desktop = load(kJobsDesktop);
  auto before = std::make_shared<const std::unordered_set<std::uint32_t>>(std::unordered_set<std::uint32_t>{520, 600});
  EXPECT_EQ(list_new_tree_processes(*desktop, 500, before), (std::vector<std::uint32_t>{500, 510, 530}));
  EXPECT_EQ(list_new_tree_processes(*desktop, 500, std::make_shared<const std::unordered_set<std::uint32_t>>()),
            (std::vector<std::uint32_t>{500, 510, 520, 530}));

  // The helper ends between the tree's snapshot and the second one.
  const auto second = desktop->faults().add({Call::create_toolhelp32_snapshot, std::nullopt, 2, FaultAction::block()});
  auto job = std::async(std::launch::async, [&] { return list_new_tree_processes(*desktop, 500, before); });
  {
    // Released however the block ends, before the job is joined.
    struct ReleaseOnExit {
      platform::sim::FaultPlan& plan;
      platform::sim::RuleId rule;
      ~ReleaseOnExit() { plan.release(rule); }
    } release{desktop->faults(), second};
    ASSERT_TRUE(desktop->faults().wait_until_blocked(second, 1, 10s));
    ASSERT_TRUE(desktop->end_process(530));
  }
  ASSERT_EQ(job.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(job.get(), (std::vector<std::uint32_t>{500, 510}));
}

TEST(LaunchJobs, FailedQueriesOnlyShortenWhatIsFound) {
  auto desktop = load(kJobsDesktop);
  desktop->faults().add({Call::create_toolhelp32_snapshot, std::nullopt, std::nullopt, FaultAction::fail(5)});
  EXPECT_EQ(list_process_tree(*desktop, 500), (std::vector<std::uint32_t>{500}));
  EXPECT_TRUE(list_new_tree_processes(*desktop, 500, nullptr).empty());
  desktop->faults().add({Call::enum_top_level, std::nullopt, std::nullopt, FaultAction::fail(5)});
  desktop->faults().add({Call::find_window_ex, std::nullopt, std::nullopt, FaultAction::null_result()});
  EXPECT_TRUE(list_process_windows(*desktop, 510).empty());
}

}  // namespace
}  // namespace support_test
}  // namespace zor::driver::platform_windows::launch
