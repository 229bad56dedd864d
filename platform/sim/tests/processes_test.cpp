#include "platform/sim/processes.h"

#include <gtest/gtest.h>

#include <memory>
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
