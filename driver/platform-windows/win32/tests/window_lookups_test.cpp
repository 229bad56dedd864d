#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/platform-windows/win32/process_table.h"
#include "driver/platform-windows/win32/tests/repeated_pid_platform.h"
#include "driver/platform-windows/win32/window_identity.h"
#include "platform/sim/desktop.h"

namespace zor::driver::platform_windows::win32 {
namespace {

using platform::WindowId;
using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::FaultTarget;
using platform::sim::SimDesktop;

// Two processes with windows of every kind the lookups tell apart, and a
// process that started another and whose name has an unpaired surrogate.
constexpr const char* kLookupDesktop = R"({
  "processes": [
    {"pid": 100, "image": "C:\\Apps\\app.exe", "threads": [101]},
    {"pid": 200, "image": "C:\\Apps\\other.exe", "threads": [201]},
    {"pid": 300, "image": "C:\\Apps\\child.exe", "parent": 100, "exe_name_units": [99, 55357, 46, 101]},
    {"pid": 400, "image": "C:\\Apps\\cut.exe", "exe_name": "cut.exe\u0000tail"}
  ],
  "windows": [
    {"id": "main", "hwnd": "0xA00", "class": "A", "title": "Main", "pid": 100, "thread": 101,
     "rect": [-1280, 10, -280, 610]},
    {"id": "blank", "hwnd": "0xA10", "class": "A", "title": "  ", "pid": 100, "thread": 101},
    {"id": "hidden", "hwnd": "0xA20", "class": "A", "title": "Hidden", "pid": 100, "thread": 101, "visible": false},
    {"id": "small", "hwnd": "0xA30", "class": "A", "title": "Small", "pid": 100, "thread": 101, "minimized": true},
    {"id": "theirs", "hwnd": "0xB00", "class": "B", "title": "Theirs", "pid": 200, "thread": 201}
  ]})";

class WindowLookupsTest : public ::testing::Test {
 protected:
  void SetUp() override { desktop_ = load(kLookupDesktop); }
  static std::unique_ptr<SimDesktop> load(const char* text) {
    auto loaded = SimDesktop::from_text(text);
    EXPECT_TRUE(loaded) << loaded.error();
    return loaded ? std::move(*loaded) : nullptr;
  }
  std::uint64_t hwnd(const char* name) const { return desktop_->window(name).value; }

  std::unique_ptr<SimDesktop> desktop_;
};

TEST_F(WindowLookupsTest, IdentityOfAWindow) {
  struct Case {
    const char* what;
    std::uint64_t hwnd;
    std::uint32_t pid;
    WindowLookup expected;
  };
  const Win32WindowRecord main{"Main", WindowId{0xA00}, 100, {-1280, 10, 1000, 600}, true, false};
  const Win32WindowRecord small{"Small", WindowId{0xA30}, 100, {-32000, -32000, 160, 28}, false, true};
  const Case cases[] = {
      {"a visible, titled window of the pid", 0xA00, 100, WindowFound{main}},
      {"a minimised window of the pid", 0xA30, 100, WindowFound{small}},
      {"a window of the pid with a blank title", 0xA10, 100, WindowNotFound{}},
      {"a hidden window of the pid", 0xA20, 100, WindowNotFound{}},
      {"a visible, titled window of another process", 0xB00, 100, WindowOwnedByOther{200}},
      {"the pid's window asked for with another pid", 0xA00, 200, WindowOwnedByOther{100}},
      {"a handle that is no window", 0xDEAD, 100, WindowNotFound{}},
      {"the null handle", 0, 100, WindowNotFound{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(resolve_window_identity_job(*desktop_, c.hwnd, c.pid), c.expected);
  }
}

// When the window's own identity cannot be read, or names another pid, the
// top-level list decides.
TEST_F(WindowLookupsTest, TheListDecidesWhatTheIdentityReadCannot) {
  // The first owner read answers no process: the list's read finds it.
  desktop_->faults().add({Call::thread_process, FaultTarget::window(WindowId{0xA00}), 1, FaultAction::null_result()});
  const auto found = resolve_window_identity_job(*desktop_, 0xA00, 100);
  ASSERT_TRUE(std::holds_alternative<WindowFound>(found));
  EXPECT_EQ(std::get<WindowFound>(found).record.title, "Main");

  // Another pid, and a list that cannot be taken (neither walk answers):
  // not found, never another window.
  desktop_->faults().add({Call::enum_top_level, std::nullopt, std::nullopt, FaultAction::fail(5)});
  desktop_->faults().add({Call::find_window_ex, std::nullopt, std::nullopt, FaultAction::fail(5)});
  EXPECT_EQ(resolve_window_identity_job(*desktop_, 0xB00, 100), WindowLookup{WindowNotFound{}});
  EXPECT_EQ(resolve_window_identity_job(*desktop_, 0xA00, 100).index(), 0u);
}

TEST_F(WindowLookupsTest, ProcessNames) {
  EXPECT_EQ(process_name_job(*desktop_, 100), "app.exe");
  EXPECT_EQ(process_name_job(*desktop_, 300), "c\uFFFD.e");
  EXPECT_EQ(process_name_job(*desktop_, 400), "cut.exe");
  EXPECT_EQ(process_name_job(*desktop_, 999), std::nullopt);
  // The system idle process heads every snapshot.
  EXPECT_EQ(process_name_job(*desktop_, 0), "[System Process]");

  // Two entries with one pid: the first one's name.
  testing::RepeatedPidPlatform repeated(*desktop_, {{u"later.exe", 100, 0}, {u"new.exe", 500, 0}});
  EXPECT_EQ(process_name_job(repeated, 100), "app.exe");
  EXPECT_EQ(process_name_job(repeated, 500), "new.exe");

  desktop_->faults().add({Call::create_toolhelp32_snapshot, std::nullopt, std::nullopt, FaultAction::fail(5)});
  EXPECT_EQ(process_name_job(*desktop_, 100), std::nullopt);
}

TEST_F(WindowLookupsTest, TheProcessTableKeepsSnapshotOrder) {
  const std::vector<ProcessTableEntry> expected = {
      {"[System Process]", 0, 0}, {"app.exe", 100, 0},  {"other.exe", 200, 0},
      {"c\uFFFD.e", 300, 100},     {"cut.exe", 400, 0}};
  EXPECT_EQ(snapshot_process_table(*desktop_), expected);
  desktop_->faults().add({Call::create_toolhelp32_snapshot, std::nullopt, 1, FaultAction::null_result()});
  EXPECT_TRUE(snapshot_process_table(*desktop_).empty());
  desktop_->faults().add({Call::create_toolhelp32_snapshot, std::nullopt, 1, FaultAction::fail(8)});
  EXPECT_TRUE(snapshot_process_table(*desktop_).empty());
  EXPECT_EQ(snapshot_process_table(*desktop_), expected);
}

TEST(CollectProcessTree, WalksDescendantsOnce) {
  struct Case {
    const char* what;
    std::uint32_t root;
    std::vector<ProcessTableEntry> processes;
    std::vector<std::uint32_t> expected;
  };
  const Case cases[] = {
      // The most recently found id is taken first: 3's child before 2's.
      {"two branches", 1, {{"a", 1, 0}, {"b", 2, 1}, {"c", 3, 1}, {"d", 4, 2}, {"e", 5, 3}, {"f", 6, 9}},
       {1, 2, 3, 5, 4}},
      {"a launcher that exited: its child is found through the parent id", 40,
       {{"x", 7, 0}, {"child", 50, 40}, {"grandchild", 60, 50}}, {40, 50, 60}},
      {"a root missing from an empty list", 77, {}, {77}},
      {"a cycle", 1, {{"a", 1, 2}, {"b", 2, 1}}, {1, 2}},
      {"a process that is its own parent", 5, {{"self", 5, 5}, {"kid", 6, 5}}, {5, 6}},
      {"a self-parented process below the root", 1, {{"a", 2, 1}, {"b", 3, 3}, {"c", 3, 2}}, {1, 2, 3}},
      {"a process listed twice", 1, {{"a", 2, 1}, {"a", 2, 1}}, {1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(collect_process_tree(c.root, c.processes), c.expected);
  }
}

}  // namespace
}  // namespace zor::driver::platform_windows::win32
