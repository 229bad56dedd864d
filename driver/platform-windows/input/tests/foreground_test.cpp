#include "driver/platform-windows/input/foreground.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "platform/sim/desktop.h"

namespace zor::driver::platform_windows::input {
namespace {

using platform::WindowId;
using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::FaultRule;
using platform::sim::FaultTarget;
using platform::sim::RuleId;
using platform::sim::SimDesktop;
using std::chrono::milliseconds;

// An editor (the target, with a dialog it owns), the window the person had
// in front, an intruder of a third process and an elevated application.
constexpr const char* kForegroundDesktop = R"({
  "desktop": {"foreground": "other"},
  "processes": [
    {"pid": 100, "image": "C:\\Apps\\Editor.EXE", "threads": [200]},
    {"pid": 110, "image": "C:\\Apps\\other.exe", "threads": [210]},
    {"pid": 130, "image": "D:/Tools/Intruder.exe", "threads": [230]},
    {"pid": 120, "image": "C:\\Apps\\admin.exe", "threads": [220], "integrity": "high"}
  ],
  "windows": [
    {"id": "target", "hwnd": "0xA10", "class": "Editor", "title": "notes - Editor", "pid": 100, "thread": 200,
     "behaviour": "edit"},
    {"id": "dialog", "hwnd": "0xA20", "class": "#32770", "title": "Find", "pid": 100, "thread": 200,
     "owner": "target", "behaviour": "edit"},
    {"id": "other", "hwnd": "0xB10", "class": "Other", "title": "Other app", "pid": 110, "thread": 210},
    {"id": "intruder", "hwnd": "0xC10", "class": "Intruder", "title": "Intruder", "pid": 130, "thread": 230},
    {"id": "admin", "hwnd": "0xD10", "class": "Admin", "title": "Admin", "pid": 120, "thread": 220}
  ]
})";

constexpr std::string_view kNotRestoredUnread =
    " Focus was not restored: the target window stays in front so input it has not read yet cannot reach the "
    "previously foreground window. Bring that window back once the target settles.";
constexpr std::string_view kNotRestoredLost =
    " Focus was not restored: another window took the foreground during the call, and the driver does not take it "
    "back.";
constexpr std::string_view kBlocked =
    " Windows blocked the rest: the target runs at a higher integrity level than the Driver (UIPI), or the input "
    "desktop is locked or showing a secure prompt. To drive an elevated app, run the Driver elevated (the default "
    "autostart daemon is).";

std::string forty_letters() {
  std::string text;
  for (int i = 0; i < 40; ++i) text.push_back(static_cast<char>('a' + i % 26));
  return text;
}

class ForegroundDeliveryTest : public ::testing::Test {
 public:
  // The base desktop with `patch` merged in (sections replaced or added).
  void load(const Json& patch = Json::object()) {
    Json fixture = Json::parse(kForegroundDesktop);
    for (const auto& [key, value] : patch.items()) fixture[key] = value;
    auto loaded = SimDesktop::from_json(fixture, clock_);
    ASSERT_TRUE(loaded) << loaded.error();
    desktop_ = std::move(*loaded);
    // The delivery's diagnostics name this thread's apartment, and the
    // simulated COM state is the thread's own: an earlier test in this
    // program may have run a job here that joined the multithreaded
    // apartment for good, as a worker thread does. Leave it, so this test
    // starts outside every apartment.
    while (SimDesktop::thread_com_state().initializations > 0) desktop_->accessibility().uninitialize_com();
  }
  WindowId id(const char* name) const { return desktop_->window(name); }
  RuleId add_rule(Call call, std::optional<FaultTarget> target, std::optional<std::uint32_t> nth, FaultAction action) {
    return desktop_->faults().add(FaultRule{call, std::move(target), nth, action});
  }
  // Counts the calls without changing them (add it after the acting rules).
  RuleId count_calls(Call call) { return add_rule(call, std::nullopt, std::nullopt, FaultAction::delay({})); }
  milliseconds elapsed_since(Clock::Steady start) const {
    return std::chrono::duration_cast<milliseconds>(clock_.now() - start);
  }
  void expect_nothing_left_behind() const {
    EXPECT_TRUE(desktop_->attached_threads().empty());
    EXPECT_TRUE(desktop_->hooked_threads().empty());
  }
  DeliveryResult press(const char* key, std::vector<std::string> modifiers = {}) {
    return deliver_foreground_keyboard_input(*desktop_, id("target"), key, modifiers);
  }

  // Runs `deliver` on a thread of its own; once `rule` holds one of its calls,
  // `between` changes the desktop and the call goes on. What the delivery
  // left attached or hooked is read on its own thread, before it ends.
  DeliveryResult run_across_block(RuleId rule, const std::function<DeliveryResult()>& deliver,
                                  const std::function<void()>& between) {
    std::optional<DeliveryResult> result;
    bool clean = false;
    std::thread worker([&] {
      result.emplace(deliver());
      clean = desktop_->attached_threads().empty() && desktop_->hooked_threads().empty();
    });
    const bool blocked = desktop_->faults().wait_until_blocked(rule, 1, std::chrono::seconds(30));
    if (blocked) between();
    desktop_->faults().release(rule);
    worker.join();
    EXPECT_TRUE(blocked);
    EXPECT_TRUE(clean);
    return std::move(*result);
  }

  ManualClock clock_;
  std::unique_ptr<SimDesktop> desktop_;
};

TEST_F(ForegroundDeliveryTest, PressesTheKeyProvesItReadAndGivesTheForegroundBack) {
  load();
  const auto result = press("a", {"ctrl", "hyper"});
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(desktop_->windows().foreground_window(), id("other"));
  expect_nothing_left_behind();
  // Ctrl down, the key by scan code, Ctrl up, then the sentinel's own pair;
  // the unknown modifier is skipped.
  namespace kf = platform::keyboard_flags;
  const std::vector<platform::InputRecord> expected{
      platform::InputRecord::key({0, 0x1D, kf::scan_code, 0, 0}),
      platform::InputRecord::key({0, 0x1E, kf::scan_code, 0, 0}),
      platform::InputRecord::key({0, 0x1E, kf::scan_code | kf::key_up, 0, 0}),
      platform::InputRecord::key({0, 0x1D, kf::scan_code | kf::key_up, 0, 0}),
      platform::InputRecord::key({kSentinelKey, 0, 0, 0, 0}),
      platform::InputRecord::key({kSentinelKey, 0, kf::key_up, 0, 0})};
  EXPECT_EQ(desktop_->input_log(), expected);
}

TEST_F(ForegroundDeliveryTest, UnknownModifierNamesPressTheKeyAlone) {
  load();
  ASSERT_TRUE(press("a", {"hyper", "fn"}));
  const auto log = desktop_->input_log();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].keyboard.scan, 0x1E);
  EXPECT_EQ(log[1].keyboard.scan, 0x1E);
  EXPECT_EQ(log[2].keyboard.vk, kSentinelKey);
  EXPECT_EQ(desktop_->typed_text(id("target")), u"a");
}

TEST_F(ForegroundDeliveryTest, ATargetAlreadyInFrontChangesNothing) {
  load({{"desktop", {{"foreground", "target"}}}});
  const RuleId calls = count_calls(Call::set_foreground_window);
  ASSERT_TRUE(press("b"));
  EXPECT_EQ(desktop_->faults().hits(calls), 0u);
  EXPECT_EQ(desktop_->windows().foreground_window(), id("target"));
  EXPECT_EQ(desktop_->typed_text(id("target")), u"b");
}

TEST_F(ForegroundDeliveryTest, AnElevatedTargetTouchesNeitherForegroundNorInput) {
  load();
  const RuleId calls = count_calls(Call::set_foreground_window);
  const auto result = deliver_foreground_keyboard_input(*desktop_, id("admin"), "a", {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(),
            "UIPI: target hwnd 0xd10 (pid 120) is at High integrity; zor-driver is at Medium integrity. PostMessage to "
            "a higher-integrity window is silently dropped by the target's message pump \u2014 the call would return "
            "success but no input would land. Common cause: a Win32 app whose application manifest requests "
            "`requireAdministrator` (most Program-Files installs of Notepad++, VS Code system-scope, etc. land at "
            "High integrity). Run the daemon elevated to drive these, or use a non-elevated copy of the target. See "
            "https://learn.microsoft.com/en-us/windows/win32/winauto/uiauto-securityoverview");
  EXPECT_EQ(result.error().not_restored(), nullptr);
  EXPECT_EQ(desktop_->faults().hits(calls), 0u);
  EXPECT_TRUE(desktop_->input_log().empty());
  EXPECT_EQ(desktop_->windows().foreground_window(), id("other"));
}

TEST_F(ForegroundDeliveryTest, IntegrityCheckPassesWhatItCannotReadAndNamesTheLevels) {
  struct Row {
    const char* self;
    Json target;
    std::optional<Call> failing;
    bool refused;
  };
  const Row rows[] = {
      {"medium", "high", std::nullopt, true},
      {"high", "high", std::nullopt, false},
      {"system", "high", std::nullopt, false},
      {"low", "medium_plus", std::nullopt, true},
      {"medium", "high", Call::open_process_token, false},
      {"medium", "high", Call::token_integrity_level, false},
      {"medium", "high", Call::open_process, false},
      {"untrusted", 0x1234, std::nullopt, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.self) + " " + row.target.dump());
    Json processes = Json::parse(kForegroundDesktop)["processes"];
    processes[3]["integrity"] = row.target;
    load({{"self", {{"integrity", row.self}}}, {"processes", processes}});
    if (row.failing) add_rule(*row.failing, std::nullopt, std::nullopt, FaultAction::fail(5));
    const auto checked = check_target_integrity_level(*desktop_, id("admin"));
    EXPECT_EQ(checked.has_value(), !row.refused);
  }
  EXPECT_EQ(integrity_level_name(0x2100), "Medium+");
  EXPECT_EQ(integrity_level_name(0x4000), "System");
  EXPECT_EQ(integrity_level_name(0), "Untrusted");
  EXPECT_EQ(integrity_level_name(0x1234), "unknown");
  // SendInput itself inserts nothing while an elevated window is in front.
  load();
  ASSERT_TRUE(desktop_->set_foreground(id("admin")));
  const std::vector<platform::InputRecord> records{platform::InputRecord::key({0x41, 0, 0, 0, 0})};
  EXPECT_EQ(desktop_->input().send_input(records, platform::kInputRecordSize), 0u);
  EXPECT_EQ(desktop_->errors().last_error(), platform::os_error::access_denied);
}

TEST_F(ForegroundDeliveryTest, ANullTargetOrABadKeyNameFailsBeforeAnything) {
  load();
  const auto null_target = deliver_foreground_keyboard_input(*desktop_, WindowId{}, "a", {});
  ASSERT_FALSE(null_target);
  EXPECT_EQ(null_target.error().text(), "invalid target hwnd");
  const auto empty = press("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().text(), "Empty key name");
  EXPECT_TRUE(desktop_->input_log().empty());
}

// A target owned by the calling thread (or an attach that fails) cannot be
// attached to: keys go out and settle for 40 ms, text in one SendInput
// without the sentinel, and the foreground comes back.
TEST_F(ForegroundDeliveryTest, WithoutAnAttachmentInputSettlesAndTheForegroundComesBack) {
  load();
  const auto own_thread = desktop_->threads().current_thread_id();
  Json own = {{"id", "own"}, {"class", "Own"}, {"title", "Own"}, {"pid", 7400}, {"thread", own_thread},
              {"behaviour", "edit"}};
  auto own_window = desktop_->create_window(own);
  ASSERT_TRUE(own_window) << own_window.error();
  ASSERT_TRUE(desktop_->set_foreground(id("other")));

  auto start = clock_.now();
  ASSERT_TRUE(deliver_foreground_keyboard_input(*desktop_, *own_window, "a", {}));
  EXPECT_EQ(elapsed_since(start), milliseconds(40));
  EXPECT_EQ(desktop_->input_log().size(), 2u);  // no sentinel
  EXPECT_EQ(desktop_->windows().foreground_window(), id("other"));

  const RuleId sends = count_calls(Call::send_input);
  start = clock_.now();
  ASSERT_TRUE(deliver_foreground_text(*desktop_, *own_window, "hi\r\n\u00e9"));
  EXPECT_EQ(elapsed_since(start), milliseconds(40));
  EXPECT_EQ(desktop_->faults().hits(sends), 1u);
  const auto log = desktop_->input_log();
  ASSERT_EQ(log.size(), 2u + 8u);
  EXPECT_NE(log.back().keyboard.vk, kSentinelKey);
  EXPECT_EQ(desktop_->windows().foreground_window(), id("other"));
  expect_nothing_left_behind();

  // Text only partly inserted: the target keeps the foreground.
  desktop_->set_send_input_limit(3);
  const auto partly = deliver_foreground_text(*desktop_, *own_window, "hi");
  ASSERT_FALSE(partly);
  ASSERT_NE(partly.error().not_restored(), nullptr);
  EXPECT_EQ(partly.error().not_restored()->turn, DeliveryTurn::Undrained);
  EXPECT_EQ(partly.error().text(),
            "SendInput inserted only 3 of 4 key events." + std::string(kBlocked) + std::string(kNotRestoredUnread));
  EXPECT_EQ(desktop_->windows().foreground_window(), *own_window);

  // The attach to the target's thread fails (the first two calls are the
  // foreground change's own attach and detach).
  load();
  add_rule(Call::attach_thread_input, std::nullopt, 3, FaultAction::fail(87));
  start = clock_.now();
  ASSERT_TRUE(press("z"));
  EXPECT_EQ(elapsed_since(start), milliseconds(40));
  EXPECT_EQ(desktop_->input_log().size(), 2u);
  EXPECT_EQ(desktop_->typed_text(id("target")), u"z");
  EXPECT_EQ(desktop_->windows().foreground_window(), id("other"));
  expect_nothing_left_behind();
}

TEST_F(ForegroundDeliveryTest, TypesTextInProvenChunks) {
  load();
  const std::string text = forty_letters() + "\n\U0001F600";
  const RuleId sends = count_calls(Call::send_input);
  ASSERT_TRUE(deliver_foreground_text(*desktop_, id("target"), text));
  EXPECT_EQ(desktop_->faults().hits(sends), 5u);  // 16, 16, 8, Enter, the surrogate pair
  std::u16string typed;
  for (char c : forty_letters()) typed.push_back(static_cast<char16_t>(c));
  typed += u"\r\n\U0001F600";
  EXPECT_EQ(desktop_->typed_text(id("target")), typed);
  EXPECT_EQ(desktop_->windows().foreground_window(), id("other"));
  expect_nothing_left_behind();
}

// The outcomes the failure paths leave: which error, whether it is wrapped
// and with which turn, and where the foreground ends up.
TEST_F(ForegroundDeliveryTest, FailureOutcomes) {
  struct Row {
    const char* name;
    Json patch;
    std::function<void(ForegroundDeliveryTest&)> arrange;
    std::function<DeliveryResult(ForegroundDeliveryTest&)> deliver;
    std::string text;  // with "{target}" and "{other}" for the handles
    std::optional<DeliveryTurn> wrapped;
    const char* foreground_after;
    milliseconds elapsed;
  };
  const auto key = [](ForegroundDeliveryTest& t) { return t.press("a"); };
  const auto text40 = [](ForegroundDeliveryTest& t) {
    return deliver_foreground_text(*t.desktop_, t.id("target"), forty_letters());
  };
  const auto nothing = [](ForegroundDeliveryTest&) {};
  // Where nothing was inserted the desktop's rules would refuse the restore
  // itself; these rows let it through to show that it is asked for.
  const Json allow = {{"desktop", {{"foreground", "other"}, {"foreground_lock", "allow"}}}};
  const Row rows[] = {
      {"foreground refused", {{"desktop", {{"foreground", "other"}, {"foreground_lock", "refuse"}}}}, nothing, key,
       "foreground_unavailable: Windows did not confirm exact target HWND {target} for key delivery within 500 ms "
       "(actual foreground HWND {other}). Windows refused the foreground change, usually because another window "
       "holds the foreground lock; no input was sent. Retry, or use background delivery where the target accepts it.",
       std::nullopt, "other", milliseconds(575)},
      {"activation never read",
       {{"threads", {{{"thread", 200}, {"pump", {{"activation_lag_ms", 1000}}}}}},
        {"desktop", {{"foreground", "other"}, {"foreground_lock", "allow"}}}},
       nothing, key,
       "foreground_unavailable: HWND {target} is foreground for key delivery but its thread did not process the "
       "activation within 500 ms (its queue's active HWND 0x0, focus HWND 0x0); no input was sent. Target HWND "
       "{target}.",
       std::nullopt, "other", milliseconds(500)},
      {"target gone before its identity", allow,
       [](ForegroundDeliveryTest& t) {
         t.add_rule(Call::is_window, FaultTarget::window(t.id("target")), std::nullopt, FaultAction::null_result());
       },
       key, "foreground_unavailable: exact target HWND {target} disappeared before key delivery; no input was sent",
       std::nullopt, "other", milliseconds(0)},
      {"foreground never the target's", allow,
       [](ForegroundDeliveryTest& t) { ASSERT_TRUE(t.desktop_->set_visible(t.id("target"), false)); }, key,
       "foreground_unavailable: exact target HWND {target} or a verified same-process owned window was not "
       "foreground while preparing key delivery (actual foreground HWND {target}); no input was sent",
       std::nullopt, "other", milliseconds(250)},
      {"key partly inserted", Json::object(),
       [](ForegroundDeliveryTest& t) { t.desktop_->set_send_input_limit(1); }, key,
       "SendInput inserted only 1 of 2 events." + std::string(kBlocked), DeliveryTurn::Undrained, "target",
       milliseconds(0)},
      {"key refused whole", allow,
       [](ForegroundDeliveryTest& t) { t.add_rule(Call::send_input, std::nullopt, 1, FaultAction::fail(5)); }, key,
       "SendInput inserted only 0 of 2 events." + std::string(kBlocked), std::nullopt, "other", milliseconds(0)},
      {"chunk refused whole after a proven one", Json::object(),
       [](ForegroundDeliveryTest& t) { t.add_rule(Call::send_input, std::nullopt, 2, FaultAction::fail(5)); }, text40,
       "SendInput inserted only 0 of 34 key events for text units 17..32 of 40 (16 earlier units were read)." +
           std::string(kBlocked),
       std::nullopt, "other", milliseconds(0)},
      {"chunk partly inserted", Json::object(),
       [](ForegroundDeliveryTest& t) { t.desktop_->set_send_input_limit(5); }, text40,
       "SendInput inserted only 5 of 34 key events for text units 1..16 of 40 (0 earlier units were read)." +
           std::string(kBlocked),
       DeliveryTurn::Undrained, "target", milliseconds(0)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    load(row.patch);
    row.arrange(*this);
    const auto start = clock_.now();
    const auto result = row.deliver(*this);
    ASSERT_FALSE(result);
    std::string expected = row.text;
    for (const auto& [name, handle] : {std::pair{"{target}", hwnd_text(id("target"))},
                                       std::pair{"{other}", hwnd_text(id("other"))}}) {
      for (auto at = expected.find(name); at != std::string::npos; at = expected.find(name)) {
        expected.replace(at, std::string_view(name).size(), handle);
      }
    }
    const ForegroundNotRestored* wrapped = result.error().not_restored();
    if (row.wrapped) {
      ASSERT_NE(wrapped, nullptr);
      EXPECT_EQ(wrapped->turn, *row.wrapped);
      EXPECT_EQ(wrapped->error, expected);
      expected += kNotRestoredUnread;
    } else {
      EXPECT_EQ(wrapped, nullptr);
    }
    EXPECT_EQ(result.error().text(), expected);
    EXPECT_EQ(desktop_->windows().foreground_window(), id(row.foreground_after));
    EXPECT_EQ(elapsed_since(start), row.elapsed);
    expect_nothing_left_behind();
  }
}

TEST_F(ForegroundDeliveryTest, EnsureForegroundTriesFourTimesWithItsPauses) {
  load({{"desktop", {{"foreground", "other"}, {"foreground_lock", "refuse"}}}});
  const RuleId tries = count_calls(Call::set_foreground_window);
  const auto start = clock_.now();
  const EnsureForeground ensured = ensure_foreground_window(*desktop_, id("target"));
  EXPECT_FALSE(ensured.foreground);
  EXPECT_TRUE(ensured.first_try_failed);
  EXPECT_EQ(desktop_->faults().hits(tries), 4u);
  EXPECT_EQ(elapsed_since(start), milliseconds(75));
  const auto log = desktop_->input_log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].keyboard.vk, 0xFC);
  EXPECT_EQ(log[1].keyboard.flags, platform::keyboard_flags::key_up);

  // Refused once: the nudge, then the second try at once.
  load();
  add_rule(Call::set_foreground_window, std::nullopt, 1, FaultAction::null_result());
  const auto again = clock_.now();
  const EnsureForeground second = ensure_foreground_window(*desktop_, id("target"));
  EXPECT_TRUE(second.foreground);
  EXPECT_TRUE(second.first_try_failed);
  EXPECT_EQ(elapsed_since(again), milliseconds(0));
  EXPECT_EQ(desktop_->input_log().size(), 2u);
}

TEST_F(ForegroundDeliveryTest, AnOwnedDialogThatTakesTheForegroundCountsAsTheTarget) {
  load();
  // The target's owner is read once, as its identity is captured.
  const RuleId rule = add_rule(Call::owner, FaultTarget::window(id("target")), 1, FaultAction::block());
  const auto result = run_across_block(
      rule, [&] { return press("q"); }, [&] { ASSERT_TRUE(desktop_->set_foreground(id("dialog"))); });
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(desktop_->typed_text(id("dialog")), u"q");
  EXPECT_EQ(desktop_->windows().foreground_window(), id("other"));
}

TEST_F(ForegroundDeliveryTest, AForeignWindowBetweenChunksIsLostAndNotTakenBack) {
  load();
  // The second key-state read is the first chunk's proof.
  const RuleId rule = add_rule(Call::key_state, std::nullopt, 2, FaultAction::block());
  const auto result = run_across_block(
      rule, [&] { return deliver_foreground_text(*desktop_, id("target"), forty_letters()); },
      [&] { ASSERT_TRUE(desktop_->set_foreground(id("intruder"))); });
  ASSERT_FALSE(result);
  const ForegroundNotRestored* wrapped = result.error().not_restored();
  ASSERT_NE(wrapped, nullptr);
  EXPECT_EQ(wrapped->turn, DeliveryTurn::Lost);
  EXPECT_EQ(wrapped->debug_text(), "ForegroundNotRestored { turn: Lost }");
  EXPECT_EQ(result.error().text(),
            "foreign window holds the foreground: Intruder (intruder.exe); 16 of 40 text units were read and the "
            "remaining 24 were not sent. Nothing was retried; the foreground owner must be closed or dismissed "
            "before the rest can be sent." +
                std::string(kNotRestoredLost));
  EXPECT_EQ(desktop_->typed_text(id("target")).size(), 16u);
  EXPECT_EQ(desktop_->windows().foreground_window(), id("intruder"));
}

TEST_F(ForegroundDeliveryTest, AnUnreadChunkWithAForeignWindowInFrontSaysSo) {
  load({{"threads", {{{"thread", 200}, {"input", "caller"}}}}});
  const RuleId rule = add_rule(Call::key_state, std::nullopt, 2, FaultAction::block());
  const auto result = run_across_block(
      rule, [&] { return deliver_foreground_text(*desktop_, id("target"), "hi"); },
      [&] { ASSERT_TRUE(desktop_->set_foreground(id("intruder"))); });
  ASSERT_FALSE(result);
  ASSERT_NE(result.error().not_restored(), nullptr);
  EXPECT_EQ(result.error().not_restored()->turn, DeliveryTurn::Undrained);
  EXPECT_EQ(result.error().text(),
            "foreign window holds the foreground: Intruder (intruder.exe); the target did not read text units 1..2 "
            "of 2 within 2000 ms; 0 earlier units were read. Those units were inserted and may still appear in "
            "another window. Nothing was retried; the foreground owner must be closed or dismissed before the rest "
            "can be sent." +
                std::string(kNotRestoredUnread));
}

// Input the target routes to the attached caller is swallowed by the
// caller's pumps: never proven read, and counted in the diagnostics.
TEST_F(ForegroundDeliveryTest, SwallowedKeyInputStallsAfterTwoSeconds) {
  load({{"threads", {{{"thread", 200}, {"input", "caller"}}}}});
  const auto start = clock_.now();
  const auto result = press("a");
  EXPECT_EQ(elapsed_since(start), milliseconds(2000));
  ASSERT_FALSE(result);
  ASSERT_NE(result.error().not_restored(), nullptr);
  EXPECT_EQ(result.error().not_restored()->turn, DeliveryTurn::Undrained);
  const std::string target = hwnd_text(id("target"));
  EXPECT_EQ(result.error().text(),
            "input_delivery_stalled: Windows did not confirm that the target read the key delivery input within 2000 "
            "ms. It was inserted and may still appear in the target. Nothing was retried; inspect the target before "
            "repeating it. Foreground window now: notes - Editor (editor.exe). Driver thread (none) answered 0 "
            "sent-message batch(es) [] and retrieved 4 message(s) of its own (4 of them input meant for the target) "
            "while attached; target thread answered WM_NULL within 200 ms; its queue's active HWND " +
                target + ", focus HWND " + target +
                ", caption active; driver queue status 0x00000000 before attach, 0x00000000 attached, 0x00000000 "
                "now." +
                std::string(kNotRestoredUnread));
  EXPECT_EQ(desktop_->windows().foreground_window(), id("target"));
  expect_nothing_left_behind();
}

// Messages the target sends the caller as it attaches reach the hook and
// are tallied: at most four entries, highest count first, equal counts in
// key order, a class-less window by its handle. A second delivery on the
// same thread starts counting afresh.
TEST_F(ForegroundDeliveryTest, StalledTextReportsTheSentMessageTally) {
  Json sends = Json::array();
  const std::vector<std::pair<int, const char*>> sent{
      {0x86, "Edit"}, {0x86, "Edit"}, {0x86, "Edit"}, {0x1C, "OleMainThreadWndClass"}, {0x281, "IME"},
      {0x07, "Edit"}, {0x1C, "OleMainThreadWndClass"}, {0x06, ""},    {0x07, "Edit"}};
  for (const auto& [msg, cls] : sent) {
    sends.push_back({{"msg", msg}, {"class", cls}});
  }
  load({{"threads", {{{"thread", 200}, {"input", "caller"}, {"sends_on_attach", sends}}}}});
  ASSERT_EQ(desktop_->accessibility().initialize_com(platform::Apartment::single_threaded).value, 0);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(desktop_->set_foreground(id("other")));
    const auto start = clock_.now();
    const auto result = deliver_foreground_text(*desktop_, id("target"), "ab");
    EXPECT_EQ(elapsed_since(start), milliseconds(2000));
    ASSERT_FALSE(result);
    // The class-less window the target sent to is the caller's own.
    WindowId classless;
    (void)desktop_->windows().enum_top_level([&](WindowId w) {
      const auto name = desktop_->windows().class_name(w, 256);
      if (name && name->empty()) classless = w;
      return true;
    });
    ASSERT_TRUE(classless);
    const std::string target = hwnd_text(id("target"));
    EXPECT_EQ(result.error().text(),
              "text_delivery_stalled: the target did not read text units 1..2 of 2 within 2000 ms; 0 earlier units "
              "were read. Those units were inserted and may still appear in the target. Nothing was retried; inspect "
              "the target before sending the rest. Foreground window now: notes - Editor (editor.exe). Driver thread "
              "(STA) answered 1 sent-message batch(es) [0x0086 to Edit x3, 0x0007 to Edit x2, 0x001c to "
              "OleMainThreadWndClass x2, 0x0006 to " +
                  hwnd_text(classless) +
                  " x1] and retrieved 6 message(s) of its own (6 of them input meant for the target) while attached; "
                  "target thread answered WM_NULL within 200 ms; its queue's active HWND " +
                  target + ", focus HWND " + target +
                  ", caption active; driver queue status 0x00000000 before attach, 0x00400040 attached, 0x00000000 "
                  "now." +
                  std::string(kNotRestoredUnread));
    expect_nothing_left_behind();
  }
  EXPECT_GT(desktop_->next_hook_calls(), 0u);
  desktop_->accessibility().uninitialize_com();
}

TEST_F(ForegroundDeliveryTest, DiagnosticsWithoutAHookAndWithAHungTarget) {
  load({{"threads", {{{"thread", 200}, {"input", "caller"}}}}});
  add_rule(Call::set_windows_hook, std::nullopt, std::nullopt, FaultAction::fail(8));
  const auto result = press("a");
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().text().find("answered 0 sent-message batch(es) [not recorded]"), std::string::npos);
  expect_nothing_left_behind();

  // A hung thread costs the whole timeout and does not answer.
  load({{"threads", {{{"thread", 200}, {"pump", "hung"}}}}});
  InputAttachment none;
  const auto start = clock_.now();
  const std::string text = describe_attached_queue_state(*desktop_, none, id("target"));
  EXPECT_EQ(elapsed_since(start), milliseconds(200));
  EXPECT_NE(text.find("target thread did not answer WM_NULL within 200 ms; its queue's active HWND 0x0, focus HWND "
                      "0x0, caption inactive"),
            std::string::npos)
      << text;
  EXPECT_EQ(apartment_type_name(platform::com_apartment_type::neutral), "NA");
  EXPECT_EQ(apartment_type_name(platform::com_apartment_type::main_sta), "STA");
  EXPECT_EQ(apartment_type_name(7), "other");
  EXPECT_EQ(describe_window_owner(*desktop_, WindowId{}), "no foreground window");
  add_rule(Call::open_process, std::nullopt, std::nullopt, FaultAction::fail(5));
  EXPECT_EQ(describe_window_owner(*desktop_, id("target")), "notes - Editor (unknown process)");
}

TEST_F(ForegroundDeliveryTest, TargetIdentityRule) {
  load();
  auto created = desktop_->create_window(Json{{"id", "hidden_dialog"}, {"class", "#32770"}, {"pid", 100},
                                              {"thread", 200}, {"owner", "target"}, {"visible", false}});
  ASSERT_TRUE(created) << created.error();
  created = desktop_->create_window(
      Json{{"id", "nested"}, {"class", "#32770"}, {"pid", 100}, {"thread", 200}, {"owner", "dialog"}});
  ASSERT_TRUE(created) << created.error();
  created = desktop_->create_window(
      Json{{"id", "stranger_owned"}, {"class", "#32770"}, {"pid", 110}, {"thread", 210}, {"owner", "target"}});
  ASSERT_TRUE(created) << created.error();
  const auto identity = capture_target_identity(*desktop_, id("target"));
  ASSERT_TRUE(identity);
  EXPECT_FALSE(identity->owner_known);
  EXPECT_EQ(identity->process_id, 100u);
  const std::pair<const char*, bool> rows[] = {
      {"target", true},  {"dialog", true},          {"nested", true},        {"hidden_dialog", false},
      {"other", false},  {"stranger_owned", false}, {"intruder", false},
  };
  for (const auto& [name, accepted] : rows) {
    EXPECT_EQ(foreground_belongs_to_target(*desktop_, *identity, id(name), false), accepted) << name;
  }
  EXPECT_FALSE(foreground_belongs_to_target(*desktop_, *identity, WindowId{}, false));

  // The dialog's identity remembers its owner: once the dialog is gone, the
  // owner counts; after an action an unowned target that vanished is accepted.
  const auto dialog = capture_target_identity(*desktop_, id("dialog"));
  ASSERT_TRUE(dialog && dialog->owner_known);
  EXPECT_EQ(dialog->owner, id("target"));
  ASSERT_TRUE(desktop_->destroy_window(id("nested")));
  ASSERT_TRUE(desktop_->set_visible(id("dialog"), false));
  EXPECT_FALSE(foreground_belongs_to_target(*desktop_, *dialog, id("target"), false));
  EXPECT_TRUE(foreground_belongs_to_target(*desktop_, *dialog, id("target"), true));
  EXPECT_FALSE(foreground_belongs_to_target(*desktop_, *identity, id("other"), true));
  ASSERT_TRUE(desktop_->set_visible(id("target"), false));
  EXPECT_TRUE(foreground_belongs_to_target(*desktop_, *identity, id("other"), true));
  EXPECT_FALSE(capture_target_identity(*desktop_, WindowId{0xFFFF}));
}

TEST_F(ForegroundDeliveryTest, FixtureFieldsOfTheDeliverySeamAreChecked) {
  const auto refused = [](const std::string& text) {
    auto loaded = SimDesktop::from_text(text);
    return loaded ? std::string() : loaded.error();
  };
  EXPECT_EQ(refused(R"({"self": {"integrity": "elevated"}})"),
            "self.integrity: expected one of \"untrusted\", \"low\", \"medium\", \"medium_plus\", \"high\", "
            "\"system\" or a number");
  EXPECT_NE(refused(R"({"processes": [{"pid": 1, "image": "C:\\a.exe", "integrity": -1}]})"), "");
  const std::string thread = R"({"processes": [{"pid": 1, "image": "C:\\a.exe", "threads": [5]}], "threads": [)";
  EXPECT_EQ(refused(thread + R"({"thread": 5, "sends_on_attach": [{"msg": 6}]}]})"),
            "threads[0].sends_on_attach[0]: missing field `class`");
  EXPECT_EQ(refused(thread + R"({"thread": 5, "sends_on_attach": [{"msg": 65536, "class": ""}]}]})").empty(), false);
  Json many = Json::array();
  for (int i = 0; i < 1025; ++i) many.push_back({{"msg", 6}, {"class", "Edit"}});
  EXPECT_EQ(refused(thread + R"({"thread": 5, "sends_on_attach": )" + many.dump() + "}]}"),
            "threads[0].sends_on_attach: at most 1024 messages");

  // Hooks without a module reach the calling thread only.
  load();
  const auto other_thread = desktop_->messages().set_call_window_proc_hook(
      [](std::int32_t, std::uint64_t, const platform::CallWindowProcRecord*) { return std::int64_t{0}; }, 200);
  ASSERT_FALSE(other_thread);
  EXPECT_EQ(other_thread.error().code, platform::os_error::hook_needs_hmod);
  EXPECT_EQ(desktop_->messages().unhook(platform::HookHandle{0x42}).error().code,
            platform::os_error::invalid_hook_handle);
}

}  // namespace
}  // namespace zor::driver::platform_windows::input
