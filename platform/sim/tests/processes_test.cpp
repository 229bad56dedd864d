#include "platform/sim/internal/processes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "platform/sim/desktop.h"

namespace zor::platform::sim {
namespace {

class SimProcessesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loaded = SimDesktop::from_text(R"({
      "processes": [
        {"pid": 100, "image": "C:\\Windows\\System32\\notepad.exe"},
        {"pid": 200, "image": "D:\\tools\\locked.exe", "deny_access": true},
        {"pid": 300, "image": "C:\\Windows\\System32\\svchost.exe", "deny_access": ["query_information", "terminate"]}
      ]})");
    ASSERT_TRUE(loaded) << loaded.error();
    desktop_ = std::move(*loaded);
  }
  Processes& processes() { return desktop_->processes(); }

  std::unique_ptr<SimDesktop> desktop_;
};

TEST_F(SimProcessesTest, OpenReadClose) {
  auto handle = processes().open_process(100, process_access::query_limited_information);
  ASSERT_TRUE(handle);
  EXPECT_EQ(desktop_->open_handles(), 1u);
  EXPECT_EQ(*processes().image_path(*handle, ImagePathForm::win32, 1024), u"C:\\Windows\\System32\\notepad.exe");
  EXPECT_EQ(*processes().image_path(*handle, ImagePathForm::native, 1024),
            u"\\Device\\HarddiskVolume3\\Windows\\System32\\notepad.exe");
  ASSERT_TRUE(processes().close_handle(*handle));
  EXPECT_EQ(desktop_->open_handles(), 0u);
  EXPECT_EQ(processes().close_handle(*handle).error().code, os_error::invalid_handle);
  EXPECT_EQ(processes().image_path(*handle, ImagePathForm::win32, 1024).error().code, os_error::invalid_handle);
}

TEST_F(SimProcessesTest, RefusedOpens) {
  struct Case {
    ProcessId pid;
    std::uint32_t access;
    std::uint32_t error;
  };
  const Case cases[] = {
      {0, process_access::query_limited_information, os_error::invalid_parameter},
      {999, process_access::query_limited_information, os_error::invalid_parameter},
      {200, process_access::query_limited_information, os_error::access_denied},
      {300, process_access::query_information, os_error::access_denied},
      {300, process_access::terminate | process_access::synchronize, os_error::access_denied},
  };
  for (const auto& c : cases) {
    desktop_->errors().set_last_error(0);
    auto handle = processes().open_process(c.pid, c.access);
    ASSERT_FALSE(handle) << c.pid;
    EXPECT_EQ(handle.error().code, c.error) << c.pid;
    EXPECT_EQ(desktop_->errors().last_error(), c.error) << c.pid;
  }
  // The limited right the process does not withhold is granted.
  auto limited = processes().open_process(300, process_access::query_limited_information);
  ASSERT_TRUE(limited);
  (void)processes().close_handle(*limited);
  // A handle opened without a query right cannot read the path.
  auto sync_only = processes().open_process(100, process_access::synchronize);
  EXPECT_EQ(processes().image_path(*sync_only, ImagePathForm::win32, 1024).error().code, os_error::access_denied);
  (void)processes().close_handle(*sync_only);
}

TEST_F(SimProcessesTest, PathMustFitWithItsTerminator) {
  UniqueProcessHandle handle(processes(), *processes().open_process(100, process_access::query_limited_information));
  const std::size_t length = std::u16string_view(u"C:\\Windows\\System32\\notepad.exe").size();
  EXPECT_EQ(processes().image_path(handle.get(), ImagePathForm::win32, length).error().code,
            os_error::insufficient_buffer);
  EXPECT_TRUE(processes().image_path(handle.get(), ImagePathForm::win32, length + 1));
}

TEST_F(SimProcessesTest, HandlesOutliveTheProcessAndCloseThemselves) {
  {
    UniqueProcessHandle handle(processes(), *processes().open_process(100, process_access::query_limited_information));
    ASSERT_TRUE(desktop_->end_process(100));
    EXPECT_EQ(*processes().image_path(handle.get(), ImagePathForm::win32, 1024), u"C:\\Windows\\System32\\notepad.exe");
    EXPECT_EQ(processes().open_process(100, process_access::query_limited_information).error().code,
              os_error::invalid_parameter);
    UniqueProcessHandle moved = std::move(handle);
    EXPECT_FALSE(handle);
    EXPECT_EQ(desktop_->open_handles(), 1u);
  }
  EXPECT_EQ(desktop_->open_handles(), 0u);
}

// The driver's own pid is the fixture's `self.pid`; without one it is a pid
// none of the fixture's processes has.
TEST_F(SimProcessesTest, CurrentProcessIdIsTheFixturesSelf) {
  EXPECT_EQ(processes().current_process_id(), World::kDefaultSelfPid);
  for (const ProcessId fixture_pid : {100u, 200u, 300u}) {
    EXPECT_NE(processes().current_process_id(), fixture_pid);
  }
  auto own = SimDesktop::from_text(R"({"self": {"pid": 4242}})");
  ASSERT_TRUE(own) << own.error();
  EXPECT_EQ((*own)->processes().current_process_id(), 4242u);
  EXPECT_EQ((*own)->threads().current_process_id(), 4242u);
}

// The snapshot lists processes in the order they started, not by pid: the
// fixture's order, then processes started later; an ended one is gone.
TEST(SimProcessSnapshot, StartOrderNamesAndParents) {
  const std::u16string long_name = std::u16string(300, u'x');
  auto loaded = SimDesktop::from_json(Json{
      {"processes",
       Json::array({
           Json{{"pid", 900}, {"image", "C:\\Windows\\explorer.exe"}},
           Json{{"pid", 40}, {"image", "C:\\Apps\\Launcher.EXE"}, {"parent", 900}},
           Json{{"pid", 500}, {"image", "C:\\Apps\\tool.exe"}, {"exe_name", "Renamed.exe"}, {"parent", 40}},
           Json{{"pid", 600}, {"image", "relative.exe"}, {"exe_name_units", Json::array({0x41, 0xD800, 0x42})}},
           Json{{"pid", 700}, {"image", "C:\\Apps\\long.exe"}, {"exe_name", std::string(300, 'x')}},
           Json{{"pid", 800}, {"image", "C:/Apps/slashed.exe"}},
           Json{{"pid", 650}, {"image", "bare.exe"}},
       })}});
  ASSERT_TRUE(loaded) << loaded.error();
  SimDesktop& desktop = **loaded;
  auto snapshot = desktop.processes().process_snapshot();
  ASSERT_TRUE(snapshot);
  const std::vector<ProcessEntry> expected = {
      {u"[System Process]", 0, 0},
      {u"explorer.exe", 900, 0},
      {u"Launcher.EXE", 40, 900},
      {u"Renamed.exe", 500, 40},
      {std::u16string{u'A', static_cast<char16_t>(0xD800), u'B'}, 600, 0},
      {long_name.substr(0, 259), 700, 0},
      {u"slashed.exe", 800, 0},
      {u"bare.exe", 650, 0},
  };
  EXPECT_EQ(*snapshot, expected);

  ASSERT_TRUE(desktop.end_process(40));
  ASSERT_TRUE(desktop.start_process(Json{{"pid", 7}, {"image", "C:\\late.exe"}, {"parent", 40}}));
  snapshot = desktop.processes().process_snapshot();
  ASSERT_TRUE(snapshot);
  ASSERT_EQ(snapshot->size(), 8u);
  EXPECT_EQ(snapshot->at(2).pid, 500u);
  EXPECT_EQ(snapshot->back(), (ProcessEntry{u"late.exe", 7, 40}));

  EXPECT_FALSE(SimDesktop::from_text(R"({"processes": [{"pid": 1, "image": "a.exe", "parent": -1}]})"));
  EXPECT_FALSE(SimDesktop::from_text(R"({"processes": [{"pid": 1, "image": "a.exe", "exe_name": 5}]})"));
}

TEST(SimProcessSnapshot, TheFaultPlanFailsOrEmptiesIt) {
  auto loaded = SimDesktop::from_text(R"({"processes": [{"pid": 100, "image": "C:\\a.exe"}]})");
  ASSERT_TRUE(loaded) << loaded.error();
  SimDesktop& desktop = **loaded;
  const RuleId failing =
      desktop.faults().add({Call::create_toolhelp32_snapshot, std::nullopt, 1, FaultAction::fail(os_error::access_denied)});
  const auto failed = desktop.processes().process_snapshot();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, os_error::access_denied);
  EXPECT_EQ(desktop.faults().hits(failing), 1u);
  desktop.faults().add({Call::create_toolhelp32_snapshot, std::nullopt, 1, FaultAction::null_result()});
  const auto empty = desktop.processes().process_snapshot();
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  // Process32FirstW failing leaves a snapshot without entries.
  const RuleId first =
      desktop.faults().add({Call::process32_first, std::nullopt, 1, FaultAction::fail(os_error::no_more_files)});
  const auto no_first = desktop.processes().process_snapshot();
  ASSERT_TRUE(no_first);
  EXPECT_TRUE(no_first->empty());
  EXPECT_EQ(desktop.faults().hits(first), 1u);
  const auto whole = desktop.processes().process_snapshot();
  ASSERT_TRUE(whole);
  EXPECT_EQ(*whole, (std::vector<ProcessEntry>{{u"[System Process]", 0, 0}, {u"a.exe", 100, 0}}));
}

}  // namespace
}  // namespace zor::platform::sim

namespace zor::platform::sim {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kEndingFixture = R"({
  "processes": [
    {"pid": 100, "image": "C:\\Windows\\System32\\notepad.exe", "start_time": 133500000000000000},
    {"pid": 200, "image": "C:\\Windows\\System32\\csrss.exe", "protected": true},
    {"pid": 300, "image": "C:\\Apps\\slow.exe", "exit_delay_ms": 1500}
  ],
  "windows": [
    {"id": "pad", "pid": 100, "class": "Notepad", "title": "Untitled - Notepad", "rect": [0, 0, 400, 300]}
  ]})";

TEST(SimProcessEnding, CreationTimesFromTheFixtureOrTheClock) {
  ManualClock clock{Clock::System{std::chrono::seconds{1'700'000'000}}};
  auto desktop = SimDesktop::from_text(kEndingFixture, clock);
  ASSERT_TRUE(desktop) << desktop.error();
  auto& processes = (*desktop)->processes();
  const auto creation = [&](ProcessId pid) -> std::uint64_t {
    auto handle = processes.open_process(pid, process_access::query_limited_information);
    EXPECT_TRUE(handle);
    if (!handle) return 0;
    auto times = processes.process_times(*handle);
    EXPECT_TRUE(times);
    (void)processes.close_handle(*handle);
    return times ? times->creation : 0;
  };
  EXPECT_EQ(creation(100), 133500000000000000u);
  // 1,700,000,000 s after 1970, in 100 ns units after 1601.
  EXPECT_EQ(creation(200), 116444736000000000u + 17000000000000000u);

  // Without a query right the times are refused.
  auto bare = processes.open_process(100, process_access::synchronize);
  ASSERT_TRUE(bare);
  EXPECT_EQ(processes.process_times(*bare).error().code, os_error::access_denied);
  (void)processes.close_handle(*bare);

  // A reused pid is another instance: the old handle no longer reaches it.
  auto old = processes.open_process(100, process_access::terminate | process_access::query_limited_information);
  ASSERT_TRUE(old);
  ASSERT_TRUE((*desktop)->end_process(100));
  ASSERT_TRUE((*desktop)->start_process(
      Json::parse(R"({"pid": 100, "image": "C:\\Other\\other.exe", "start_time": 133600000000000000})")));
  EXPECT_EQ(processes.process_times(*old)->creation, 133500000000000000u);
  EXPECT_EQ(processes.terminate_process(*old, 1).error().code, os_error::access_denied);
  EXPECT_EQ(creation(100), 133600000000000000u);
  (void)processes.close_handle(*old);
}

TEST(SimProcessEnding, TerminationEndsAtOnceLaterOrNever) {
  ManualClock clock;
  auto desktop = SimDesktop::from_text(kEndingFixture, clock);
  ASSERT_TRUE(desktop) << desktop.error();
  auto& processes = (*desktop)->processes();
  constexpr auto kRights = process_access::terminate | process_access::synchronize;

  // At once: the process and its window are gone, the wait answers.
  const WindowId pad = (*desktop)->window("pad");
  auto quick = processes.open_process(100, kRights);
  ASSERT_TRUE(quick);
  ASSERT_TRUE(processes.terminate_process(*quick, 1));
  EXPECT_EQ(processes.wait_for_process(*quick, 0ms), WaitAnswer::signaled);
  EXPECT_FALSE((*desktop)->windows().is_window(pad));
  EXPECT_EQ(processes.open_process(100, kRights).error().code, os_error::invalid_parameter);
  EXPECT_EQ(processes.terminate_process(*quick, 1).error().code, os_error::access_denied);

  // Protected: refused, and still running.
  auto shielded = processes.open_process(200, kRights);
  ASSERT_TRUE(shielded);
  EXPECT_EQ(processes.terminate_process(*shielded, 1).error().code, os_error::access_denied);
  EXPECT_EQ(processes.wait_for_process(*shielded, 0ms), WaitAnswer::timed_out);

  // Slow: told at t, it exits at t + 1.5 s of the clock.
  auto slow = processes.open_process(300, kRights);
  ASSERT_TRUE(slow);
  ASSERT_TRUE(processes.terminate_process(*slow, 1));
  EXPECT_EQ(processes.wait_for_process(*slow, 0ms), WaitAnswer::timed_out);
  std::optional<OsResult<WaitAnswer>> waited;
  std::thread waiter([&] { waited = processes.wait_for_process(*slow, 2000ms); });
  clock.await_waiters(1);
  clock.advance(1499ms);
  clock.advance(1ms);
  waiter.join();
  EXPECT_EQ(*waited, WaitAnswer::signaled);
  EXPECT_EQ(processes.open_process(300, kRights).error().code, os_error::invalid_parameter);

  for (auto handle : {*quick, *shielded, *slow}) ASSERT_TRUE(processes.close_handle(handle));
  EXPECT_EQ((*desktop)->open_handles(), 0u);
}

TEST(SimProcessEnding, FixtureFieldsAreChecked) {
  for (const char* text : {R"({"processes": [{"pid": 1, "image": "C:\\a.exe", "start_time": -1}]})",
                           R"({"processes": [{"pid": 1, "image": "C:\\a.exe", "protected": 1}]})",
                           R"({"processes": [{"pid": 1, "image": "C:\\a.exe", "exit_delay_ms": "soon"}]})"}) {
    EXPECT_FALSE(SimDesktop::from_text(text)) << text;
  }
}

}  // namespace
}  // namespace zor::platform::sim
