#include "platform/sim/internal/input.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "platform/sim/desktop.h"

namespace zor::platform::sim {
namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t kSentinel = 0xE8;

// An application (process 100, thread 200) in front, another one behind it
// (process 110, thread 210), and a process thread without a window (220).
// `threads` sets up thread 200; `desktop` adds desktop fields.
std::string input_fixture(const std::string& threads, const std::string& desktop = "{}") {
  return R"({"desktop": )" + desktop + R"(,
    "self": {"pid": 4242},
    "processes": [{"pid": 100, "image": "C:\\app.exe", "threads": [200]},
                  {"pid": 110, "image": "C:\\other.exe", "threads": [210, 220]}],
    "windows": [
      {"id": "app", "class": "App", "title": "App", "pid": 100, "thread": 200, "foreground": true, "focus": "edit",
       "children": [{"id": "edit", "class": "Edit", "behaviour": "edit", "uia": {"id": 7, "control_type": "Edit"}}]},
      {"id": "other", "class": "Other", "title": "Other", "pid": 110, "thread": 210}],
    "threads": [)" + threads + R"(, {"thread": 220, "queue": false}]})";
}

std::unique_ptr<SimDesktop> load_input_desktop(const std::string& text, Clock& clock) {
  auto loaded = SimDesktop::from_text(text, clock);
  EXPECT_TRUE(loaded) << loaded.error();
  return loaded ? std::move(*loaded) : nullptr;
}

std::vector<InputRecord> sentinel_pair() {
  return {InputRecord::key({kSentinel, 0, 0, 0, 0}), InputRecord::key({kSentinel, 0, keyboard_flags::key_up, 0, 0})};
}

bool toggled(std::int16_t before, std::int16_t now) { return ((before ^ now) & 1) != 0; }

TEST(SimInputSeam, SentinelTogglesForAnAttachedCallerOnceTheTargetReads) {
  struct Row {
    const char* name;
    const char* pump;
    bool at_once;
    std::chrono::milliseconds lag;  // when it reads, if ever
    bool ever;
  };
  const Row rows[] = {
      {"normal", R"("normal")", true, 0ms, true},
      {"lagged", R"({"activation_lag_ms": 30})", false, 30ms, true},
      {"hung", R"("hung")", false, 10s, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ManualClock clock;
    auto desktop = load_input_desktop(input_fixture(R"({"thread": 200, "pump": )" + std::string(row.pump) + "}"),
                                      clock);
    ASSERT_TRUE(desktop);
    const ThreadId caller = desktop->threads().current_thread_id();
    ASSERT_TRUE(desktop->messages().attach_thread_input(caller, 200, true));
    const std::int16_t before = desktop->input().key_state(kSentinel);
    const auto records = sentinel_pair();
    ASSERT_EQ(desktop->input().send_input(records, kInputRecordSize), 2u);
    EXPECT_EQ(toggled(before, desktop->input().key_state(kSentinel)), row.at_once);
    desktop->threads().sleep(static_cast<std::uint32_t>(row.lag.count()) - 1);
    EXPECT_EQ(toggled(before, desktop->input().key_state(kSentinel)), row.at_once);
    desktop->threads().sleep(1);
    EXPECT_EQ(toggled(before, desktop->input().key_state(kSentinel)), row.ever);
    // Read means released: never held down afterwards.
    EXPECT_GE(desktop->input().key_state(kSentinel), 0);
  }
}

TEST(SimInputSeam, DetachingRestoresSeparateKeyTables) {
  ManualClock clock;
  auto desktop = load_input_desktop(input_fixture(R"({"thread": 200})"), clock);
  ASSERT_TRUE(desktop);
  Messages& messages = desktop->messages();
  Input& input = desktop->input();
  const ThreadId caller = desktop->threads().current_thread_id();
  const auto records = sentinel_pair();

  // Unattached, the caller's own table never sees what the target reads.
  const std::int16_t alone = input.key_state(kSentinel);
  ASSERT_EQ(input.send_input(records, kInputRecordSize), 2u);
  EXPECT_EQ(input.key_state(kSentinel), alone);

  ASSERT_TRUE(messages.attach_thread_input(caller, 200, true));
  const std::int16_t attached = input.key_state(kSentinel);
  EXPECT_TRUE(toggled(alone, attached));  // the caller now reads the target's table
  ASSERT_EQ(input.send_input(records, kInputRecordSize), 2u);
  const std::int16_t shared = input.key_state(kSentinel);
  EXPECT_TRUE(toggled(attached, shared));

  ASSERT_TRUE(messages.attach_thread_input(caller, 200, false));
  ASSERT_EQ(input.send_input(records, kInputRecordSize), 2u);  // the target reads it alone
  EXPECT_EQ(input.key_state(kSentinel), shared);
  // Attached again, the caller sees the target's table, toggled once more.
  ASSERT_TRUE(messages.attach_thread_input(caller, 200, true));
  EXPECT_TRUE(toggled(shared, input.key_state(kSentinel)));
}

TEST(SimInputSeam, AttachRefusals) {
  ManualClock clock;
  auto desktop = load_input_desktop(input_fixture(R"({"thread": 200})"), clock);
  ASSERT_TRUE(desktop);
  const ThreadId caller = desktop->threads().current_thread_id();
  ASSERT_TRUE(desktop->end_process(100));  // thread 200 ends with it
  struct Row {
    const char* name;
    ThreadId from;
    ThreadId to;
    bool attach;
  };
  const Row rows[] = {
      {"same thread", caller, caller, true},
      {"unknown thread", caller, 999, true},
      {"ended thread", caller, 200, true},
      {"thread without a queue", caller, 220, true},
      {"detach without attach", caller, 210, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    desktop->errors().set_last_error(0);
    auto done = desktop->messages().attach_thread_input(row.from, row.to, row.attach);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().code, os_error::invalid_parameter);
    EXPECT_EQ(desktop->errors().last_error(), os_error::invalid_parameter);
  }
  EXPECT_TRUE(desktop->messages().attach_thread_input(caller, 210, true));
}

TEST(SimInputSeam, WhoMayTakeTheForeground) {
  enum class Before { nothing, attach, input_event };
  struct Row {
    const char* name;
    const char* desktop;
    Before before;
    bool granted;
  };
  const Row rows[] = {
      {"unattached caller", "{}", Before::nothing, false},
      {"caller attached to the foreground thread", "{}", Before::attach, true},
      {"after an input event", "{}", Before::input_event, true},
      {"knob allow", R"({"foreground_lock": "allow"})", Before::nothing, true},
      {"knob refuse", R"({"foreground_lock": "refuse"})", Before::attach, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ManualClock clock;
    auto desktop = load_input_desktop(input_fixture(R"({"thread": 200})", row.desktop), clock);
    ASSERT_TRUE(desktop);
    const WindowId app = desktop->window("app");
    const WindowId other = desktop->window("other");
    const ThreadId caller = desktop->threads().current_thread_id();
    if (row.before == Before::attach) {
      ASSERT_TRUE(desktop->messages().attach_thread_input(caller, 200, true));
    }
    if (row.before == Before::input_event) {
      desktop->input().keybd_event(0xFC, 0, 0, 0);
      desktop->input().keybd_event(0xFC, 0, keyboard_flags::key_up, 0);
    }
    EXPECT_EQ(desktop->windows().set_foreground_window(other), row.granted);
    EXPECT_EQ(desktop->windows().foreground_window(), row.granted ? other : app);
    if (row.before == Before::input_event) {
      // The input counted for one change only.
      EXPECT_FALSE(desktop->windows().set_foreground_window(app));
    }
  }
}

TEST(SimInputSeam, ActivationReachesTheActiveWindowThroughThePump) {
  ManualClock clock;
  auto desktop = load_input_desktop(
      input_fixture(R"({"thread": 200}, {"thread": 210, "pump": {"activation_lag_ms": 50}})",
                    R"({"foreground_lock": "allow"})"),
      clock);
  ASSERT_TRUE(desktop);
  const WindowId app = desktop->window("app");
  const WindowId other = desktop->window("other");
  // The fixture's foreground window starts active, its focus on the edit.
  auto info = desktop->messages().gui_thread_info(200, kGuiThreadInfoSize);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->active, app);
  EXPECT_EQ(info->focus, desktop->window("edit"));

  ASSERT_TRUE(desktop->windows().set_foreground_window(other));
  EXPECT_EQ(desktop->windows().foreground_window(), other);
  desktop->threads().sleep(49);
  EXPECT_EQ(desktop->messages().gui_thread_info(210, kGuiThreadInfoSize)->active, WindowId{});
  desktop->threads().sleep(1);
  info = desktop->messages().gui_thread_info(210, kGuiThreadInfoSize);
  EXPECT_EQ(info->active, other);
  EXPECT_EQ(info->focus, other);
  // Thread 0 names the foreground thread; other sizes are refused.
  EXPECT_EQ(desktop->messages().gui_thread_info(0, kGuiThreadInfoSize)->active, other);
  auto refused = desktop->messages().gui_thread_info(210, 68);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, os_error::invalid_parameter);
}

TEST(SimInputSeam, InsertedCounts) {
  struct Row {
    const char* name;
    bool locked;
    std::optional<std::size_t> limit;
    std::int32_t record_size;
    std::size_t records;
    std::uint32_t inserted;
    std::uint32_t last_error;  // after a call that inserted none
  };
  const Row rows[] = {
      {"all", false, std::nullopt, kInputRecordSize, 4, 4, 0},
      {"locked input desktop", true, std::nullopt, kInputRecordSize, 4, 0, os_error::access_denied},
      {"limited", false, 3, kInputRecordSize, 4, 3, 0},
      {"wrong record size", false, std::nullopt, 28, 4, 0, os_error::invalid_parameter},
      {"no records", false, std::nullopt, kInputRecordSize, 0, 0, os_error::invalid_parameter},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ManualClock clock;
    auto desktop = load_input_desktop(input_fixture(R"({"thread": 200})"), clock);
    ASSERT_TRUE(desktop);
    desktop->set_input_locked(row.locked);
    desktop->set_send_input_limit(row.limit);
    std::vector<InputRecord> records;
    for (std::size_t i = 0; i < row.records; ++i) {
      records.push_back(InputRecord::key({0x41, 0x1E, static_cast<std::uint32_t>(keyboard_flags::key_up * (i % 2)), 7, 0xABC0 + i}));
    }
    desktop->errors().set_last_error(0);
    EXPECT_EQ(desktop->input().send_input(records, row.record_size), row.inserted);
    EXPECT_EQ(desktop->errors().last_error(), row.last_error);
    // The log keeps what was inserted, flags, time and extra information.
    const auto log = desktop->input_log();
    ASSERT_EQ(log.size(), row.inserted);
    for (std::size_t i = 0; i < log.size(); ++i) EXPECT_EQ(log[i], records[i]);
  }
}

TEST(SimInputSeam, RoutedInputComesBackFromPeekMessage) {
  ManualClock clock;
  auto desktop = load_input_desktop(input_fixture(R"({"thread": 200, "input": "caller"})"), clock);
  ASSERT_TRUE(desktop);
  const ThreadId caller = desktop->threads().current_thread_id();
  ASSERT_TRUE(desktop->messages().attach_thread_input(caller, 200, true));
  const std::int16_t before = desktop->input().key_state(kSentinel);
  EXPECT_EQ(desktop->messages().queue_status(queue_status::all_input), 0u);
  const auto records = sentinel_pair();
  ASSERT_EQ(desktop->input().send_input(records, kInputRecordSize), 2u);
  EXPECT_EQ(desktop->messages().queue_status(queue_status::all_input), (queue_status::key << 16) | queue_status::key);
  EXPECT_EQ(desktop->messages().queue_status(queue_status::all_input), queue_status::key << 16);
  EXPECT_FALSE(toggled(before, desktop->input().key_state(kSentinel)));

  const WindowId edit = desktop->window("edit");
  auto down = desktop->messages().peek_message();
  ASSERT_TRUE(down);
  EXPECT_EQ(*down, (platform::Message{edit, window_message::key_down, kSentinel, 1}));
  auto up = desktop->messages().peek_message();
  ASSERT_TRUE(up);
  EXPECT_EQ(*up, (platform::Message{edit, window_message::key_up, kSentinel, std::int64_t{0xC0000001}}));
  EXPECT_FALSE(desktop->messages().peek_message());
  // The caller read it, so its (shared) key table moved; the target saw
  // nothing.
  EXPECT_TRUE(toggled(before, desktop->input().key_state(kSentinel)));
  EXPECT_TRUE(desktop->received(edit).empty());
}

TEST(SimInputSeam, TheTargetTypesIntoItsFocusWindow) {
  ManualClock clock;
  auto desktop = load_input_desktop(input_fixture(R"({"thread": 200})"), clock);
  ASSERT_TRUE(desktop);
  const WindowId edit = desktop->window("edit");
  using F = std::uint32_t;
  const std::vector<InputRecord> records = {
      InputRecord::key({0, u'h', keyboard_flags::unicode, 0, 0}),
      InputRecord::key({0, u'h', keyboard_flags::unicode | keyboard_flags::key_up, 0, 0}),
      InputRecord::key({0x10, 0x2A, F{0}, 0, 0}),  // Shift, by virtual key
      InputRecord::key({0, 0x17, keyboard_flags::scan_code, 0, 0}),  // the I key, by scan code
      InputRecord::key({0, 0x17, keyboard_flags::scan_code | keyboard_flags::key_up, 0, 0}),
      InputRecord::key({0x10, 0x2A, keyboard_flags::key_up, 0, 0}),
      InputRecord::key({0, 0x1C, keyboard_flags::scan_code, 0, 0}),  // Enter
      InputRecord::key({0, 0x1C, keyboard_flags::scan_code | keyboard_flags::key_up, 0, 0}),
  };
  ASSERT_EQ(desktop->input().send_input(records, kInputRecordSize), records.size());
  EXPECT_EQ(desktop->typed_text(edit), u"hI\r\n");
  const auto received = desktop->received(edit);
  ASSERT_EQ(received.size(), 11u);
  EXPECT_EQ(received[0], (platform::Message{edit, window_message::key_down, 0xE7, 1}));
  EXPECT_EQ(received[1], (platform::Message{edit, window_message::character, u'h', 1}));
  EXPECT_EQ(received[4], (platform::Message{edit, window_message::key_down, 0x49, 0x00170001}));
  EXPECT_EQ(received[5], (platform::Message{edit, window_message::character, u'I', 0x00170001}));
  EXPECT_EQ(received[9], (platform::Message{edit, window_message::character, u'\r', 0x001C0001}));
  // The accessibility facility shows the text as the element's value.
  auto& uia = desktop->accessibility();
  ASSERT_FALSE(uia.initialize_com(Apartment::multithreaded).failed());
  {
    auto automation = uia.create_automation();
    ASSERT_TRUE(automation);
    auto element = (*automation)->element_from_handle(edit);
    ASSERT_TRUE(element && *element);
    auto value = (*element)->current_property(uia_property::value_value);
    ASSERT_TRUE(value && value->as_string());
    EXPECT_EQ(*value->as_string(), u"hI\r\n");
  }
  uia.uninitialize_com();
}

TEST(SimInputSeam, PostedMessages) {
  ManualClock clock;
  auto desktop =
      load_input_desktop(input_fixture(R"({"thread": 200}, {"thread": 210, "pump": "hung"})"), clock);
  ASSERT_TRUE(desktop);
  Messages& messages = desktop->messages();
  const WindowId edit = desktop->window("edit");
  const WindowId other = desktop->window("other");
  // A thread that reads at once has it in its window's log after the call.
  ASSERT_TRUE(messages.post_message(edit, window_message::character, u'x', 1));
  EXPECT_EQ(desktop->received(edit), (std::vector<platform::Message>{{edit, window_message::character, u'x', 1}}));
  EXPECT_EQ(desktop->typed_text(edit), u"x");
  // A hung thread's queue fills up to the desktop's limit, then posting fails.
  for (std::size_t i = 0; i < kQueueLimit; ++i) ASSERT_TRUE(messages.post_message(other, 0x0400, i, 0));
  auto full = messages.post_message(other, 0x0400, 0, 0);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().code, os_error::not_enough_quota);
  EXPECT_TRUE(desktop->received(other).empty());
  // A destroyed window.
  ASSERT_TRUE(desktop->destroy_window(edit));
  auto gone = messages.post_message(edit, window_message::character, u'y', 1);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code, os_error::invalid_window_handle);
  EXPECT_EQ(desktop->errors().last_error(), os_error::invalid_window_handle);
  // A null window posts to the caller's own queue, which it reads itself
  // and dispatches to a window's log.
  ASSERT_TRUE(messages.post_message({}, 0x0401, 5, -6));
  EXPECT_EQ(messages.queue_status(queue_status::post_message),
            (queue_status::post_message << 16) | queue_status::post_message);
  auto mine = messages.peek_message();
  ASSERT_TRUE(mine);
  EXPECT_EQ(*mine, (platform::Message{{}, 0x0401, 5, -6}));
  EXPECT_EQ(messages.queue_status(queue_status::all_input), 0u);
  EXPECT_EQ(messages.dispatch_message({other, 0x0402, 1, 2}), 0);
  EXPECT_EQ(desktop->received(other), (std::vector<platform::Message>{{other, 0x0402, 1, 2}}));
}

TEST(SimInputSeam, ParentsAndChildren) {
  auto loaded = SimDesktop::from_text(R"({
    "processes": [{"pid": 1, "image": "C:\\a.exe"}],
    "windows": [
      {"id": "main", "class": "M", "pid": 1,
       "children": [{"id": "pane", "class": "P", "children": [{"id": "leaf", "class": "L"}]}]},
      {"id": "popup", "class": "D", "pid": 1, "owner": "main", "style": ["popup"]},
      {"id": "owned", "class": "D", "pid": 1, "owner": "main"}]})");
  ASSERT_TRUE(loaded) << loaded.error();
  SimDesktop& desktop = **loaded;
  Windows& windows = desktop.windows();
  const auto w = [&](const char* id) { return desktop.window(id); };
  EXPECT_EQ(windows.parent(w("leaf")), w("pane"));
  EXPECT_EQ(windows.parent(w("pane")), w("main"));
  EXPECT_EQ(windows.parent(w("main")), WindowId{});
  EXPECT_EQ(windows.parent(w("popup")), w("main"));
  EXPECT_EQ(windows.parent(w("owned")), WindowId{});
  EXPECT_EQ(windows.parent(WindowId{0x777}), WindowId{});
  EXPECT_EQ(desktop.errors().last_error(), os_error::invalid_window_handle);
  EXPECT_TRUE(windows.is_child(w("main"), w("leaf")));
  EXPECT_TRUE(windows.is_child(w("pane"), w("leaf")));
  EXPECT_FALSE(windows.is_child(w("leaf"), w("main")));
  EXPECT_FALSE(windows.is_child(w("main"), w("popup")));
  EXPECT_FALSE(windows.is_child(windows.desktop_window(), w("main")));
}

TEST(SimInputSeam, KeyboardLayouts) {
  ManualClock clock;
  auto desktop = load_input_desktop(input_fixture(R"({"thread": 200, "layout": "fr-CA"})"), clock);
  ASSERT_TRUE(desktop);
  Input& input = desktop->input();
  const KeyboardLayout us = input.keyboard_layout(0);  // the caller's: the fixture's self
  const KeyboardLayout fr = input.keyboard_layout(200);
  EXPECT_EQ(us, 0x04090409u);
  EXPECT_EQ(fr, 0x0C0C0C0Cu);
  EXPECT_EQ(input.keyboard_layout(999), 0u);
  struct ScanRow {
    char16_t c;
    KeyboardLayout layout;
    std::int16_t key;
  };
  for (const ScanRow& row : {ScanRow{u'a', us, 0x41}, ScanRow{u'A', us, 0x141}, ScanRow{u'5', us, 0x35},
                             ScanRow{u'%', us, 0x135}, ScanRow{u'\u00E9', us, -1}, ScanRow{u'\u00F7', us, 0x6F},
                             ScanRow{u'\n', us, 0x20D}, ScanRow{u'\u00E9', fr, 0xBF}, ScanRow{u'\u00C9', fr, 0x1BF},
                             ScanRow{u'#', fr, -1}, ScanRow{u'a', 0x1234, -1}}) {
    EXPECT_EQ(input.vk_key_scan_ex(row.c, row.layout), row.key) << static_cast<int>(row.c);
  }
  EXPECT_EQ(input.vk_key_scan(u'\u00E9'), -1);  // the caller's layout
  struct MapRow {
    std::uint32_t code;
    std::uint32_t type;
    std::uint32_t answer;
  };
  namespace t = map_virtual_key_type;
  for (const MapRow& row : {MapRow{0x22, t::vk_to_vsc, 0x51}, MapRow{0x22, t::vk_to_vsc_ex, 0xE051},
                            MapRow{0x0D, t::vk_to_vsc, 0x1C}, MapRow{0x09, t::vk_to_vsc, 0x0F},
                            MapRow{0x10, t::vk_to_vsc, 0x2A}, MapRow{0xA1, t::vk_to_vsc, 0x36},
                            MapRow{0xE8, t::vk_to_vsc, 0}, MapRow{0xFC, t::vk_to_vsc, 0},
                            MapRow{0x51, t::vsc_to_vk, 0x22}, MapRow{0x36, t::vsc_to_vk, 0x10},
                            MapRow{0x36, t::vsc_to_vk_ex, 0xA1}, MapRow{0xE01D, t::vsc_to_vk_ex, 0xA3},
                            MapRow{0xE051, t::vsc_to_vk_ex, 0x22}, MapRow{0x41, t::vk_to_char, u'A'},
                            MapRow{0x6A, t::vk_to_char, u'*'}, MapRow{0x1234, t::vk_to_vsc, 0},
                            MapRow{0x41, 9, 0}}) {
    EXPECT_EQ(input.map_virtual_key_ex(row.code, row.type, us), row.answer) << row.code << " " << row.type;
  }
  EXPECT_EQ(input.map_virtual_key_ex(0xBF, t::vk_to_char, fr), 0xE9u);
  EXPECT_EQ(input.map_virtual_key(0xBF, t::vk_to_char), std::uint32_t{u'/'});
}

TEST(SimInputSeam, FixturesRefuseWhatTheyCannotRead) {
  struct Row {
    const char* threads;
    const char* error;
  };
  const Row rows[] = {
      {R"({"thread": 999})", "threads[0].thread: thread 999 is a thread of no process and no window"},
      {R"({"thread": 200, "pump": "slow"})",
       R"(threads[0].pump: expected "normal", "hung" or {"activation_lag_ms": n})"},
      {R"({"thread": 200, "layout": "de-DE"})",
       "threads[0].layout: unknown layout `de-DE`, expected one of `en-US`, `fr-CA`"},
      {R"({"thread": 200, "queue": false})", "threads[0].queue: a thread that owns windows has a message queue"},
      {R"({"thread": 200, "input": "elsewhere"})",
       "threads[0].input: unknown input route `elsewhere`, expected one of `own`, `caller`"},
      {R"({"thread": 200}, {"thread": 200})", "threads[1].thread: thread 200 is set up twice"},
  };
  for (const Row& row : rows) {
    auto loaded = SimDesktop::from_text(input_fixture(row.threads));
    ASSERT_FALSE(loaded) << row.threads;
    EXPECT_EQ(loaded.error(), row.error);
  }
  auto bad_focus = SimDesktop::from_text(R"({"processes": [{"pid": 1, "image": "C:\\a.exe"}], "windows": [
    {"id": "a", "class": "A", "pid": 1, "focus": "b"}, {"id": "b", "class": "B", "pid": 1}]})");
  ASSERT_FALSE(bad_focus);
  EXPECT_EQ(bad_focus.error(), "windows[0].focus: names neither the window nor one of its descendants");
  auto bad_lock = SimDesktop::from_text(R"({"desktop": {"foreground_lock": "maybe"}})");
  ASSERT_FALSE(bad_lock);
  EXPECT_EQ(bad_lock.error(),
            R"(desktop.foreground_lock: expected "allow", "refuse", "rules" or "until_input")");
}

TEST(SimInputSeam, ThreadIdsBelongToOneDesktop) {
  SimDesktop first;
  SimDesktop second;
  const ThreadId mine = first.threads().current_thread_id();
  EXPECT_EQ(first.threads().current_thread_id(), mine);
  EXPECT_NE(mine, 0u);
  // This desktop's id of the thread names nothing on the other desktop.
  const ThreadId there = second.threads().current_thread_id();
  EXPECT_FALSE(second.messages().attach_thread_input(there, there == mine ? mine + 4 : mine, true));
  std::thread other([&] { EXPECT_NE(first.threads().current_thread_id(), mine); });
  other.join();
  EXPECT_EQ(first.threads().current_process_id(), World::kDefaultSelfPid);
}

TEST(SimInputSeam, AThreadThatEndsLeavesNothingBehind) {
  ManualClock clock;
  auto desktop = load_input_desktop(input_fixture(R"({"thread": 200})"), clock);
  ASSERT_TRUE(desktop);
  ThreadId ended = 0;
  std::thread worker([&] {
    ended = desktop->threads().current_thread_id();
    EXPECT_TRUE(desktop->messages().attach_thread_input(ended, 200, true));
    EXPECT_TRUE(desktop->messages().post_message({}, 0x0400, 0, 0));
  });
  worker.join();
  // Its id names no thread any more, and its attachment went with it.
  const ThreadId caller = desktop->threads().current_thread_id();
  auto refused = desktop->messages().attach_thread_input(caller, ended, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, os_error::invalid_parameter);
  EXPECT_FALSE(desktop->messages().attach_thread_input(ended, 200, false));
  // A new thread gets a new id and an empty queue.
  std::thread next([&] {
    EXPECT_NE(desktop->threads().current_thread_id(), ended);
    EXPECT_FALSE(desktop->messages().peek_message());
  });
  next.join();
}

TEST(SimInputSeam, TheDesktopNamesItsForegroundWindow) {
  auto named = SimDesktop::from_text(R"({"desktop": {"foreground": "b"},
    "processes": [{"pid": 1, "image": "C:\\a.exe", "threads": [8]}],
    "windows": [{"id": "a", "class": "A", "pid": 1, "thread": 8},
                {"id": "b", "class": "B", "pid": 1, "thread": 8, "children": [{"id": "c", "class": "C"}]}]})");
  ASSERT_TRUE(named) << named.error();
  EXPECT_EQ((*named)->windows().foreground_window(), (*named)->window("b"));
  EXPECT_EQ((*named)->messages().gui_thread_info(8, kGuiThreadInfoSize)->active, (*named)->window("b"));
  struct Row {
    const char* fixture;
    const char* error;
  };
  const Row rows[] = {
      {R"({"desktop": {"foreground": "nowhere"}})", "desktop.foreground: no window has the id \"nowhere\""},
      {R"({"desktop": {"foreground": "c"}, "processes": [{"pid": 1, "image": "C:\\a.exe"}],
          "windows": [{"id": "b", "class": "B", "pid": 1, "children": [{"id": "c", "class": "C"}]}]})",
       "desktop.foreground: names no top-level window"},
      {R"({"desktop": {"foreground": "a"}, "processes": [{"pid": 1, "image": "C:\\a.exe"}],
          "windows": [{"id": "a", "class": "A", "pid": 1}, {"id": "b", "class": "B", "pid": 1, "foreground": true}]})",
       "desktop.foreground: another window is marked `foreground`"},
  };
  for (const Row& row : rows) {
    auto loaded = SimDesktop::from_text(row.fixture);
    ASSERT_FALSE(loaded) << row.fixture;
    EXPECT_EQ(loaded.error(), row.error);
  }
}

TEST(SimInputSeam, SwitchToThreadMovesAManualClock) {
  ManualClock clock;
  SimDesktop desktop(clock);
  const auto start = clock.now();
  EXPECT_TRUE(desktop.threads().switch_to_thread());
  EXPECT_EQ(clock.now() - start, SimThreads::kSwitchQuantum);
  desktop.threads().sleep(25);
  EXPECT_EQ(clock.now() - start, SimThreads::kSwitchQuantum + 25ms);
}

// Real threads attaching to one another and to a simulated thread, posting
// to themselves and to a window, sending input and reading their queues,
// all at once.
TEST(SimInputSeam, RealThreadsAttachPostAndPeekAtOnce) {
  auto desktop = load_input_desktop(input_fixture(R"({"thread": 200})", R"({"foreground_lock": "allow"})"),
                                    system_clock());
  ASSERT_TRUE(desktop);
  const WindowId app = desktop->window("app");
  const WindowId other = desktop->window("other");
  constexpr int kThreads = 6;
  constexpr int kRounds = 200;
  std::atomic<ThreadId> ids[kThreads] = {};
  std::atomic<int> ready{0};
  std::atomic<int> peeked{0};
  std::atomic<int> done{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      Messages& messages = desktop->messages();
      ids[t] = desktop->threads().current_thread_id();
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      const ThreadId mine = ids[t].load();
      const ThreadId neighbour = ids[(t + 1) % kThreads].load();
      for (int round = 0; round < kRounds; ++round) {
        const ThreadId to = round % 2 == 0 ? 200 : neighbour;
        EXPECT_TRUE(messages.attach_thread_input(mine, to, true));
        EXPECT_TRUE(messages.post_message({}, 0x0400, static_cast<std::uint64_t>(round), t));
        EXPECT_TRUE(messages.post_message(app, 0x0401, static_cast<std::uint64_t>(round), t));
        const InputRecord key =
            InputRecord::key({0x41, 0, static_cast<std::uint32_t>(round % 2) * keyboard_flags::key_up, 0, 0});
        EXPECT_EQ(desktop->input().send_input({&key, 1}, kInputRecordSize), 1u);
        (void)desktop->input().key_state(0x41);
        EXPECT_TRUE(messages.gui_thread_info(200, kGuiThreadInfoSize));
        (void)desktop->windows().set_foreground_window(round % 3 == 0 ? app : other);
        while (auto message = messages.peek_message()) {
          if (message->message == 0x0400) ++peeked;
        }
        EXPECT_TRUE(messages.attach_thread_input(mine, to, false));
      }
      // A thread that ends leaves the desktop; its neighbour may still
      // attach to it until every thread is done.
      ++done;
      while (done.load() < kThreads) std::this_thread::yield();
    });
  }
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(peeked.load(), kThreads * kRounds);
}

}  // namespace
}  // namespace zor::platform::sim
