#include "driver/platform-windows/tools/hotkey/hotkey_tool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "driver/core/session/registry.h"
#include "driver/core/tool/action_record.h"
#include "driver/core/snapshot/element_token.h"
#include "driver/core/snapshot/snapshot_store.h"
#include "driver/platform-windows/state/registration_table.h"
#include "driver/platform-windows/tools/window_target_check.h"
#include "platform/sim/desktop.h"

namespace zor::driver::platform_windows::tools::hotkey {
namespace {

using namespace std::chrono_literals;
using contract::ToolResult;
using single_flight::SingleFlight;
using single_flight::SingleFlightIdle;
using single_flight::SingleFlightInFlight;
using single_flight::SingleFlightState;
using platform::WindowId;
using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::FaultTarget;
using platform::sim::SimDesktop;
namespace wm = platform::window_message;

// A classic application whose edit box (on a thread of its own) holds the
// focus, a XAML application whose Save button advertises Ctrl+S and whose
// Print button names Ctrl+P, a Chromium window, and the window the person
// has in front.
constexpr const char* kHotkeyDesktop = R"json({
  "desktop": {"foreground": "other", "cursor": [3, 4]},
  "processes": [
    {"pid": 100, "image": "C:\\Apps\\Host.exe", "threads": [200, 220]},
    {"pid": 110, "image": "C:\\Apps\\other.exe", "threads": [210]},
    {"pid": 300, "image": "C:\\Apps\\Modern.exe", "threads": [310]},
    {"pid": 400, "image": "C:\\Apps\\browser.exe", "threads": [410]}
  ],
  "windows": [
    {"id": "target", "hwnd": "0xA10", "class": "Host", "title": "Host", "pid": 100, "thread": 200,
     "rect": [0, 0, 400, 300], "focus": "edit",
     "children": [{"id": "edit", "hwnd": "0xA30", "class": "Edit", "thread": 220, "behaviour": "edit"}]},
    {"id": "other", "hwnd": "0xB10", "class": "Other", "title": "Other", "pid": 110, "thread": 210},
    {"id": "xaml", "hwnd": "0xC10", "class": "ApplicationFrameWindow", "title": "Modern", "pid": 300, "thread": 310,
     "rect": [0, 0, 800, 600],
     "uia": {"id": 1, "children": [
       {"id": 2, "control_type": "Button", "name": "Save", "accelerator_key": "Ctrl+S", "patterns": ["Invoke"]},
       {"id": 3, "control_type": "Button", "name": "Print (Ctrl+P)", "patterns": ["Invoke"]}]}},
    {"id": "chrome", "hwnd": "0xD10", "class": "Chrome_WidgetWin_1", "title": "Browser", "pid": 400, "thread": 410}
  ]
})json";

// A click that records its arguments and when it ran, and answers what it
// is told.
class HotkeyFakeClick final : public core::tool::Tool {
 public:
  explicit HotkeyFakeClick(Clock& clock) : clock_(clock) {}
  const core::tool::ToolDefinition& definition() const override {
    static const core::tool::ToolDefinition definition{"click", "", Json::object(), {}};
    return definition;
  }
  ToolResult call(const core::tool::CallContext&, Json arguments) const override {
    std::lock_guard lock(mutex_);
    calls.push_back(std::move(arguments));
    clicked_at = clock_.now();
    return answer;
  }

  ToolResult answer = contract::tool_result_text("✅ Clicked (10, 20) in the window.");
  mutable std::vector<Json> calls;
  mutable std::optional<Clock::Steady> clicked_at;

 private:
  Clock& clock_;
  mutable std::mutex mutex_;
};

class HotkeyCursorEffects final : public KeyActionCursorEffects {
 public:
  void post_overlay_command(const std::string& label, overlay::OverlayCommand) override { labels.push_back(label); }
  void animate(const std::string& label, double, double) override { labels.push_back(label); }
  std::vector<std::string> labels;
};

std::string hotkey_text(const ToolResult& result) {
  if (result.content.empty()) return {};
  const auto* text = std::get_if<contract::TextContent>(&result.content.front());
  return text == nullptr ? std::string() : text->text;
}

std::string hotkey_structured(const ToolResult& result) {
  return result.structured_content ? compact(*result.structured_content) : std::string("<none>");
}

// The refusal of background keys for a window of the class, by event kind.
std::string refused_text(const std::string& class_name, const char* kind) {
  return "Background delivery is not available for target window class '" + class_name + "' on this event kind (" +
         kind + "). Retry this action with delivery_mode:\"foreground\"; Zor Driver will activate the target for the "
         "action and restore the previous foreground afterward.";
}

constexpr const char* kExceeded =
    "UIA accelerator scan exceeded 4000ms; a UIA provider in the target app is likely unresponsive";

class HotkeyToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loaded = SimDesktop::from_json(Json::parse(kHotkeyDesktop), clock_);
    ASSERT_TRUE(loaded) << loaded.error();
    desktop_ = std::move(*loaded);
    store_ = std::make_shared<core::snapshot::SnapshotStore>("hotkey-tool-test", sessions_);
    auto state = std::make_shared<state::WindowsDriverState>();
    state->snapshot_store = store_;
    state->cursor_registry = cursor::cursor_registry_new();
    state_ = state;
    click_ = std::make_shared<HotkeyFakeClick>(clock_);
    env_.platform = desktop_.get();
    env_.state = state_;
    env_.click_tool = [this] { return internal_click_tool(click_); };
    env_.cursor_effects = &effects_;
    env_.uia_gate = gate_;
  }
  void TearDown() override {
    if (!desktop_) return;
    desktop_->faults().release_all();
    EXPECT_TRUE(uia::await_uia_workers_idle(60s));
  }

  WindowId id(const char* name) const { return desktop_->window(name); }
  ToolResult run(const Json& arguments) { return hotkey_tool_run(env_, context_, arguments); }

  // The key downs a window read (WM_KEYDOWN and WM_SYSKEYDOWN), by virtual key.
  std::vector<std::uint64_t> downs(const char* name) const {
    std::vector<std::uint64_t> out;
    for (const auto& m : desktop_->received(id(name))) {
      if (m.message == wm::key_down || m.message == wm::sys_key_down) out.push_back(m.wparam);
    }
    return out;
  }

  // An element token of the classic window whose row is centred on (25, 35).
  std::string element_token() {
    std::vector<core::snapshot::SnapshotRow> rows;
    for (int i = 0; i < 3; ++i) {
      rows.emplace_back(core::snapshot::SnapshotRowPayload{platform::ElementRef{},
                                                           core::snapshot::ElementBounds{20, 30, 30, 40, 25, 35}});
    }
    const auto recorded = store_->record_window_snapshot(100, id("target").value, std::move(rows), std::nullopt, {});
    EXPECT_TRUE(recorded);
    return core::snapshot::format_element_token(recorded ? recorded->snapshot_number : 0, 1);
  }

  ManualClock clock_;
  std::unique_ptr<SimDesktop> desktop_;
  core::session::SessionRegistry sessions_{clock_};
  std::shared_ptr<core::snapshot::SnapshotStore> store_;
  std::shared_ptr<const state::WindowsDriverState> state_;
  std::shared_ptr<HotkeyFakeClick> click_;
  HotkeyCursorEffects effects_;
  std::shared_ptr<SingleFlight> gate_ = std::make_shared<SingleFlight>(clock_, 0s);
  HotkeyEnv env_;
  core::tool::CallContext context_;
};

TEST(HotkeyKeys, EightModifierNamesAndTheComboAsWritten) {
  for (const char* name : {"alt", "win", "cmd", "ctrl", "shift", "control", "windows", "command", "CTRL", "Control"}) {
    EXPECT_TRUE(is_modifier_key_name(name)) << name;
  }
  for (const char* name : {"meta", "option", "menu", "super", "ctl", "", "c", "ctrl ", "\xE2\x84\xAA"}) {
    EXPECT_FALSE(is_modifier_key_name(name)) << name;
  }
  const std::vector<std::string> keys{"a", "Shift", "ctrl", "b"};
  EXPECT_EQ(collect_modifier_keys(keys), (std::vector<std::string>{"Shift", "ctrl"}));
  EXPECT_EQ(collect_non_modifier_keys(keys), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(hotkey_combo_text(keys), "a+Shift+ctrl+b");
}

// The window-scope call's edge list: what it answers and which key downs
// the classic window's edit box read, in order. In the background a
// combination is refused and nothing is posted; a key alone is posted.
TEST_F(HotkeyToolTest, WindowCallsAnswerAndPostAsTheirKeysSay) {
  const std::string token = element_token();
  const std::string combo_refused = refused_text("Host", "key_combo");
  const struct {
    const char* name;
    Json arguments;
    std::string text;
    bool error;
    bool refusal;  // the background refusal, with its structured detail
    std::vector<std::uint64_t> edit_downs;
  } cases[] = {
      {"a combination in the background", Json{{"pid", 100}, {"keys", {"ctrl", "c"}}}, combo_refused, true, true, {}},
      {"a key alone is posted", Json{{"pid", 100}, {"keys", {"f5"}}},
       "✅ Pressed f5 on pid 100 via PostMessage (Win32 target).", false, false, {0x74}},
      {"modifiers only", Json{{"pid", 100}, {"keys", {"ctrl", "shift"}}},
       "keys must include at least one non-modifier key.", true, false, {}},
      {"the last non-modifier is the key", Json{{"pid", 100}, {"keys", {"a", "b"}}},
       "✅ Pressed a+b on pid 100 via PostMessage (Win32 target).", false, false, {0x42}},
      {"a combination around an earlier key", Json{{"pid", 100}, {"keys", {"a", "ctrl", "b"}}}, combo_refused, true,
       true, {}},
      {"a modifier spelled its own way", Json{{"pid", 100}, {"keys", {"Control", "V"}}}, combo_refused, true, true, {}},
      {"shift is a modifier", Json{{"pid", 100}, {"keys", {"shift", "tab"}}}, combo_refused, true, true, {}},
      {"no keys", Json{{"pid", 100}, {"keys", Json::array()}}, "keys must be a non-empty array of strings.", true,
       false, {}},
      {"a key that is no string", Json{{"pid", 100}, {"keys", {"ctrl", 3}}},
       "keys must be a non-empty array of strings.", true, false, {}},
      {"keys that are no array", Json{{"pid", 100}, {"keys", "ctrl+c"}}, "keys must be a non-empty array of strings.",
       true, false, {}},
      {"the older form", Json{{"pid", 100}, {"key", "s"}, {"modifiers", {"ctrl", 7}}}, combo_refused, true, true, {}},
      {"the older form without a modifier", Json{{"pid", 100}, {"key", "s"}, {"modifiers", {7}}},
       "✅ Pressed s on pid 100 via PostMessage (Win32 target).", false, false, {0x53}},
      {"no keys and no key", Json{{"pid", 100}, {"key", 5}}, "Missing required array field keys.", true, false, {}},
      {"meta is a key, the Windows key", Json{{"pid", 100}, {"keys", {"meta"}}},
       "✅ Pressed meta on pid 100 via PostMessage (Win32 target).", false, false, {0x5B}},
      {"an unknown key is named before the refusal", Json{{"pid", 100}, {"keys", {"ctrl", "no_such_key"}}},
       "Unknown key: no_such_key", true, false, {}},
      {"a desktop scope beside a pid key is no desktop call",
       Json{{"scope", "desktop"}, {"pid", nullptr}, {"keys", {"ctrl", "c"}}}, "Missing required integer field: pid",
       true, false, {}},
      {"Desktop is not desktop", Json{{"scope", "Desktop"}, {"pid", 100}, {"keys", {"enter", "c"}}},
       "✅ Pressed enter+c on pid 100 via PostMessage (Win32 target).", false, false, {0x43}},
      {"x without y clicks nothing", Json{{"pid", 100}, {"keys", {"f5"}}, {"x", 5}},
       "✅ Pressed f5 on pid 100 via PostMessage (Win32 target).", false, false, {0x74}},
      {"x and y of which one is no number", Json{{"pid", 100}, {"keys", {"f5"}}, {"x", 5}, {"y", "6"}},
       "✅ Pressed f5 on pid 100 via PostMessage (Win32 target).", false, false, {0x74}},
      {"an element with a px point",
       Json{{"pid", 100}, {"keys", {"ctrl", "c"}}, {"element_token", token}, {"x", 5}, {"y", 6.5}},
       "Pass either element_token (ax) or x,y (px) to hotkey, not both.", true, false, {}},
      {"a pid out of range", Json{{"pid", 4294967296}, {"keys", {"ctrl", "c"}}},
       "Field pid is out of range for u32: 4294967296", true, false, {}},
      {"a pid without windows", Json{{"pid", 9}, {"keys", {"ctrl", "c"}}},
       "No windows found for pid 9. Provide window_id.", true, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = desktop_->received(id("edit")).size();
    const ToolResult result = run(c.arguments);
    EXPECT_EQ(hotkey_text(result), c.text);
    EXPECT_EQ(result.is_error.value_or(false), c.error);
    if (c.refusal) {
      EXPECT_EQ(hotkey_structured(result),
                R"({"target_class":"Host","event_kind":"key_combo","effect":"refused","code":"background_unavailable",)"
                R"("suggestion":"Retry this action with delivery_mode:\"foreground\".","escalation":{"recommended":)"
                R"("foreground","reason":"background input is dropped by this surface; retry this action with )"
                R"(delivery_mode:\"foreground\"."}})");
    } else {
      EXPECT_FALSE(result.structured_content.has_value());
    }
    std::vector<std::uint64_t> read;
    const auto received = desktop_->received(id("edit"));
    for (std::size_t i = before; i < received.size(); ++i) {
      if (received[i].message == wm::key_down || received[i].message == wm::sys_key_down) {
        read.push_back(received[i].wparam);
      }
    }
    EXPECT_EQ(read, c.edit_downs);
  }
  EXPECT_TRUE(click_->calls.empty());
  EXPECT_TRUE(desktop_->input_log().empty());
  EXPECT_EQ(desktop_->windows().foreground_window(), id("other"));
  // Nothing but the keys alone reached the edit box, so no modifier is
  // left down: its text is what they typed.
  EXPECT_EQ(desktop_->typed_text(id("edit")), u"bsc");
}

TEST_F(HotkeyToolTest, ForegroundDeliverySendsThroughTheInputStream) {
  const ToolResult result =
      run(Json{{"pid", 100}, {"window_id", id("target").value}, {"keys", {"ctrl", "c"}}, {"delivery_mode", "FOREGROUND"}});
  EXPECT_EQ(hotkey_text(result), "✅ Pressed ctrl+c on pid 100 via SendInput (Win32 target).");
  EXPECT_FALSE(result.is_error.value_or(false));
  EXPECT_FALSE(desktop_->input_log().empty());
  // Nothing was posted: the edit box read the keys from the input stream.
  const auto read = downs("edit");
  EXPECT_NE(std::find(read.begin(), read.end(), 0x43u), read.end());
  EXPECT_TRUE(desktop_->received(id("xaml")).empty());
}

TEST_F(HotkeyToolTest, TheDesktopRouteSendsToTheForegroundApplication) {
  ASSERT_TRUE(desktop_->set_foreground(id("target")));
  const ToolResult sent = run(Json{{"scope", "desktop"}, {"keys", {"Ctrl", "s"}}, {"session", "agent-7"}});
  EXPECT_EQ(hotkey_text(sent), "Sent Ctrl+s to the foreground application (scope:desktop).");
  EXPECT_FALSE(sent.is_error.value_or(false));
  EXPECT_EQ(hotkey_structured(sent), R"({"scope":"desktop","path":"SendInput","keys":["Ctrl","s"],"effect":"unverifiable"})");
  EXPECT_FALSE(desktop_->input_log().empty());
  EXPECT_EQ(effects_.labels, (std::vector<std::string>{"agent-7", "agent-7"}));

  // The typed reading refuses fewer than two keys, and members it does not
  // know that the contract declares.
  const ToolResult one = run(Json{{"scope", "desktop"}, {"keys", {"s"}}, {"delivery_mode", "foreground"}});
  EXPECT_EQ(hotkey_text(one), "hotkey: invalid arguments: hotkey.keys must contain at least two keys");
  EXPECT_EQ(hotkey_structured(one),
            R"({"code":"invalid_arguments","tool":"hotkey","detail":"hotkey.keys must contain at least two keys"})");
  const ToolResult modifiers = run(Json{{"scope", "desktop"}, {"keys", {"ctrl", "shift"}}});
  EXPECT_EQ(hotkey_text(modifiers), "keys must include at least one non-modifier key.");
  // The last non-modifier is the key.
  const std::size_t logged = desktop_->input_log().size();
  EXPECT_EQ(hotkey_text(run(Json{{"scope", "desktop"}, {"keys", {"a", "ctrl", "b"}}})),
            "Sent a+ctrl+b to the foreground application (scope:desktop).");
  EXPECT_GT(desktop_->input_log().size(), logged);

  ASSERT_TRUE(desktop_->set_foreground(WindowId{}));
  const ToolResult none = run(Json{{"scope", "desktop"}, {"keys", {"ctrl", "c"}}});
  EXPECT_EQ(hotkey_text(none), "no foreground window is available");
  EXPECT_TRUE(none.is_error.value_or(false));
}

TEST_F(HotkeyToolTest, AXamlWindowInTheBackgroundInvokesTheAdvertisingElement) {
  const std::string xaml = std::to_string(id("xaml").value);
  // Keys in another order make the same worker combo: modifiers, then the key.
  for (const Json& keys : {Json{"ctrl", "s"}, Json{"s", "ctrl"}}) {
    const ToolResult invoked = run(Json{{"pid", 300}, {"keys", keys}});
    EXPECT_EQ(hotkey_text(invoked), "✅ Pressed " + keys[0].get<std::string>() + "+" + keys[1].get<std::string>() +
                                        " on pid 300 via UIA InvokePattern/TogglePattern (XAML / UWP target).");
    EXPECT_FALSE(invoked.is_error.value_or(false));
    EXPECT_FALSE(invoked.structured_content.has_value());
  }
  EXPECT_EQ(hotkey_text(run(Json{{"pid", 300}, {"keys", {"control", "P"}}})),
            "✅ Pressed control+P on pid 300 via UIA InvokePattern/TogglePattern (XAML / UWP target).");
  EXPECT_EQ(desktop_->acts(), (std::vector<platform::sim::ElementAct>{{Call::invoke, 2}, {Call::invoke, 2}, {Call::invoke, 3}}));

  // Nothing advertises ctrl+q: refused, no key posted.
  const ToolResult missed = run(Json{{"pid", 300}, {"keys", {"ctrl", "q"}}});
  const std::string cause =
      "no UIA AcceleratorKey or `(Ctrl+X)`-style name hint matches `ctrl+q` (scanned 3 element(s)); the action may "
      "sit behind a closed menu";
  EXPECT_EQ(hotkey_text(missed),
            "Background delivery of ctrl+q is not available on this modern XAML / UWP target (hwnd " + xaml + "): " +
                cause +
                ". Posted WM_KEYDOWN/UP is ignored by this target. Retry with delivery_mode:\"foreground\" to send "
                "the chord through SendInput, or `click` the matching element from get_window_state.");
  EXPECT_TRUE(missed.is_error.value_or(false));
  EXPECT_EQ(hotkey_structured(missed),
            R"({"target_class":"ApplicationFrameWindow","event_kind":"key_combo","cause":")" + cause +
                R"(","effect":"refused","code":"background_unavailable","suggestion":"Retry this action with delivery_mode:\"foreground\".",)"
                R"("escalation":{"recommended":"foreground","reason":"this XAML target exposes no UIA element for the chord; retry this action with delivery_mode:\"foreground\"."}})");
  EXPECT_TRUE(desktop_->received(id("xaml")).empty());

  // A worker failure carries its message.
  desktop_->faults().add({Call::create_automation, std::nullopt, std::nullopt, FaultAction::fail_hresult(-2147221164)});
  const ToolResult failed = run(Json{{"pid", 300}, {"keys", {"ctrl", "s"}}});
  EXPECT_NE(hotkey_text(failed).find("): the UIA accelerator route failed: UI Automation is unavailable. Posted"),
            std::string::npos)
      << hotkey_text(failed);
  EXPECT_EQ(failed.structured_content->at("cause"), "the UIA accelerator route failed: UI Automation is unavailable");
  EXPECT_EQ(desktop_->acts().size(), 3u);
  EXPECT_TRUE(desktop_->input_log().empty());
}

TEST_F(HotkeyToolTest, AGateInFlightRefusesTheAcceleratorAtOnce) {
  auto held = single_flight::single_flight_try_acquire(gate_);
  ASSERT_TRUE(held);
  const ToolResult busy = run(Json{{"pid", 300}, {"keys", {"ctrl", "s"}}});
  EXPECT_EQ(busy.structured_content->at("cause"), std::string("the UIA accelerator route failed: ") + kExceeded);
  EXPECT_EQ(uia::uia_workers_running(), 0u);
  EXPECT_TRUE(desktop_->acts().empty());
}

TEST_F(HotkeyToolTest, AProviderThatNeverAnswersIsAbandonedAfterFourSeconds) {
  auto& faults = desktop_->faults();
  const auto hung = faults.add({Call::find_all, std::nullopt, std::nullopt, FaultAction::block()});
  auto first = std::async(std::launch::async, [&] { return run(Json{{"pid", 300}, {"keys", {"ctrl", "s"}}}); });
  ASSERT_TRUE(faults.wait_until_blocked(hung, 1, 60s));
  // The call's blocking step and the job's 4 s wait.
  clock_.await_waiters(2);
  clock_.advance(3999ms);
  EXPECT_EQ(first.wait_for(0s), std::future_status::timeout);
  clock_.advance(1ms);
  const ToolResult late = first.get();
  EXPECT_EQ(late.structured_content->at("cause"), std::string("the UIA accelerator route failed: ") + kExceeded);
  EXPECT_EQ(gate_->state(), SingleFlightState{SingleFlightInFlight{true}});
  // While the worker runs, the gate answers every UI Automation job busy.
  const ToolResult second = run(Json{{"pid", 300}, {"keys", {"ctrl", "s"}}});
  EXPECT_EQ(second.structured_content->at("cause"), std::string("the UIA accelerator route failed: ") + kExceeded);
  faults.release(hung);
  ASSERT_TRUE(uia::await_uia_workers_idle(60s));
  EXPECT_EQ(gate_->state(), SingleFlightState{SingleFlightIdle{}});
  // The abandoned worker invoked nothing.
  EXPECT_TRUE(desktop_->acts().empty());
}

TEST_F(HotkeyToolTest, APxClickComesFirstAndTheKeysFollowItsPause) {
  auto& faults = desktop_->faults();
  const auto first_post = faults.add({Call::post_message, std::nullopt, 1, FaultAction::block()});
  auto pressed = std::async(std::launch::async, [&] {
    return run(Json{{"pid", 100},
                    {"window_id", id("target").value},
                    {"keys", {"f5"}},
                    {"x", 10},
                    {"y", 20.5},
                    {"from_zoom", true},
                    {"session", ""},
                    {"_session_id", "agent-1"}});
  });
  ASSERT_TRUE(faults.wait_until_blocked(first_post, 1, 60s));
  ASSERT_TRUE(click_->clicked_at);
  EXPECT_GE(clock_.now() - *click_->clicked_at, 120ms);
  faults.release(first_post);
  const ToolResult result = pressed.get();
  // The click's own text is not reported, and the cursor was left to it.
  EXPECT_EQ(hotkey_text(result), "✅ Pressed f5 on pid 100 via PostMessage (Win32 target).");
  EXPECT_TRUE(effects_.labels.empty());
  ASSERT_EQ(click_->calls.size(), 1u);
  EXPECT_EQ(compact(click_->calls[0]),
            R"({"pid":100,"x":10.0,"y":20.5,"delivery_mode":"background","window_id":2576,"session":"",)"
            R"("_session_id":"agent-1","from_zoom":true})");
  EXPECT_EQ(downs("edit"), (std::vector<std::uint64_t>{0x74}));
}

// A background combination is refused before anything of the call reaches
// the desktop: no click, no cursor move, no key message (so no modifier is
// left down), whatever names the window (pid, window, element) and whether
// a px click would focus a field first; a XAML window after a px click
// takes the posted route, so the same. The foreground sends them.
TEST_F(HotkeyToolTest, ABackgroundCombinationIsRefusedBeforeAnythingIsSent) {
  const std::string token = element_token();
  const struct {
    const char* name;
    Json arguments;
    const char* target_class;
    const char* window;
  } cases[] = {
      {"by pid", Json{{"pid", 100}, {"keys", {"ctrl", "a"}}, {"session", "s"}}, "Host", "target"},
      {"by window", Json{{"pid", 100}, {"window_id", 2576}, {"keys", {"ctrl", "z"}}, {"session", "s"}}, "Host",
       "target"},
      {"by element", Json{{"pid", 100}, {"keys", {"ctrl", "c"}}, {"element_token", token}, {"session", "s"}}, "Host",
       "target"},
      {"after a px click",
       Json{{"pid", 100}, {"keys", {"ctrl", "v"}}, {"x", 10}, {"y", 20}, {"delivery_mode", "background"},
            {"session", "s"}},
       "Host", "target"},
      {"alt, after a px click", Json{{"pid", 100}, {"keys", {"alt", "f4"}}, {"x", 10}, {"y", 20}}, "Host", "target"},
      {"a XAML window after a px click", Json{{"pid", 300}, {"keys", {"ctrl", "s"}}, {"x", 3}, {"y", 4}},
       "ApplicationFrameWindow", "xaml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolResult result = run(c.arguments);
    EXPECT_EQ(hotkey_text(result), refused_text(c.target_class, "key_combo"));
    EXPECT_TRUE(result.is_error.value_or(false));
    ASSERT_TRUE(result.structured_content.has_value());
    EXPECT_EQ(result.structured_content->at("target_class"), c.target_class);
    EXPECT_EQ(result.structured_content->at("event_kind"), "key_combo");
    EXPECT_EQ(result.structured_content->at("code"), "background_unavailable");
    EXPECT_TRUE(desktop_->received(id(c.window)).empty());
  }
  EXPECT_TRUE(click_->calls.empty());
  EXPECT_TRUE(effects_.labels.empty());
  EXPECT_FALSE(state_->cursor_registry->get("s").has_value());
  EXPECT_TRUE(desktop_->received(id("edit")).empty());
  EXPECT_TRUE(desktop_->input_log().empty());
  EXPECT_TRUE(desktop_->acts().empty());

  // In the foreground the combination goes through the input stream.
  const ToolResult sent = run(Json{{"pid", 100}, {"keys", {"ctrl", "a"}}, {"delivery_mode", "foreground"}});
  EXPECT_EQ(hotkey_text(sent), "✅ Pressed ctrl+a on pid 100 via SendInput (Win32 target).");
  EXPECT_FALSE(desktop_->input_log().empty());
}

TEST_F(HotkeyToolTest, ARefusedClickIsTheAnswerAndNoKeyIsSent) {
  click_->answer = contract::tool_refusal_result("stale_element_token", "the element token is stale");
  const ToolResult result =
      run(Json{{"pid", 100}, {"keys", {"ctrl", "v"}}, {"x", 1}, {"y", 2}, {"delivery_mode", "foreground"}});
  EXPECT_EQ(compact(contract::tool_result_to_mcp_json(result)), compact(contract::tool_result_to_mcp_json(click_->answer)));
  EXPECT_EQ(compact(click_->calls.at(0)), R"({"pid":100,"x":1.0,"y":2.0,"delivery_mode":"foreground"})");
  EXPECT_TRUE(downs("edit").empty());
  EXPECT_TRUE(desktop_->input_log().empty());

  // Without a click tool the px call says so and sends nothing either.
  env_.click_tool = nullptr;
  EXPECT_EQ(hotkey_text(run(
                Json{{"pid", 100}, {"keys", {"ctrl", "v"}}, {"x", 1}, {"y", 2}, {"delivery_mode", "foreground"}})),
            "the click tool is not registered in this driver");
  EXPECT_TRUE(downs("edit").empty());
}

// Background keys that the surface drops are refused, a px call's before
// its click.
TEST_F(HotkeyToolTest, BackgroundKeysADroppingSurfaceIgnoresAreRefused) {
  const struct {
    const char* name;
    Json arguments;
    const char* kind;
    std::size_t clicks;
  } cases[] = {
      {"a chord", Json{{"pid", 400}, {"keys", {"ctrl", "l"}}}, "key_combo", 0},
      {"a plain key", Json{{"pid", 400}, {"keys", {"f5"}}}, "keystroke", 0},
      {"a plain key after a px click", Json{{"pid", 400}, {"keys", {"enter", "f5"}}, {"x", 3}, {"y", 4}}, "keystroke",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t clicks_before = click_->calls.size();
    const ToolResult result = run(c.arguments);
    EXPECT_EQ(hotkey_text(result), refused_text("Chrome_WidgetWin_1", c.kind));
    EXPECT_EQ(result.structured_content->at("code"), "background_unavailable");
    EXPECT_EQ(result.structured_content->at("event_kind"), c.kind);
    EXPECT_EQ(click_->calls.size() - clicks_before, c.clicks);
    EXPECT_TRUE(desktop_->received(id("chrome")).empty());
  }

  // A plain key after a px click on a XAML window is posted: the accelerator
  // route is for calls without a click.
  const ToolResult xaml_px = run(Json{{"pid", 300}, {"keys", {"f5"}}, {"x", 3}, {"y", 4}});
  EXPECT_EQ(hotkey_text(xaml_px), "✅ Pressed f5 on pid 300 via PostMessage (Win32 target).");
  EXPECT_EQ(click_->calls.size(), 1u);
  EXPECT_TRUE(desktop_->acts().empty());
}

TEST_F(HotkeyToolTest, AnElementTargetsItsWindowAndMovesTheCursorToItsPoint) {
  const std::string token = element_token();
  const ToolResult result = run(Json{{"pid", 100}, {"keys", {"f5"}}, {"element_token", token}, {"session", "s"}});
  EXPECT_EQ(hotkey_text(result), "✅ Pressed f5 on pid 100 via PostMessage (Win32 target).");
  const auto entry = state_->cursor_registry->get("s");
  ASSERT_TRUE(entry && entry->position);
  EXPECT_EQ(*entry->position, (cursor::CursorPosition{25, 35}));

  // A token the store does not know is refused unchanged, before any key.
  const ToolResult stale =
      run(Json{{"pid", 100}, {"keys", {"ctrl", "a"}}, {"element_token", core::snapshot::format_element_token(999, 1)}});
  EXPECT_TRUE(stale.is_error.value_or(false));
  EXPECT_EQ(downs("edit"), (std::vector<std::uint64_t>{0x74}));
}

TEST_F(HotkeyToolTest, TheToolPublishesItsDefinition) {
  HotkeyTool tool(env_);
  const auto& definition = tool.definition();
  EXPECT_EQ(definition.name, "hotkey");
  EXPECT_EQ(definition.description.size(), 2140u);
  std::vector<std::string> names;
  for (const auto& [name, schema] : definition.input_schema.at("properties").items()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"session", "scope", "pid", "keys", "element_token", "x", "y", "window_id",
                                             "delivery_mode"}));
  EXPECT_EQ(compact(definition.input_schema.at("required")), R"(["keys"])");
  EXPECT_EQ(definition.input_schema.at("additionalProperties"), false);
  EXPECT_TRUE(definition.annotations.destructive_hint);
  EXPECT_TRUE(definition.annotations.open_world_hint);
  EXPECT_FALSE(definition.annotations.read_only_hint);
  EXPECT_EQ(hotkey_text(tool.call(context_, Json{{"pid", 100}, {"keys", {"f5"}}})),
            "✅ Pressed f5 on pid 100 via PostMessage (Win32 target).");
}

// The registered row runs the click registered before it, inside its
// wrappers, and sends the keys after it.
TEST_F(HotkeyToolTest, TheRegisteredHotkeyClicksWithTheRegisteredClick) {
  core::tool::ToolRegistry registry;
  auto click = std::make_unique<HotkeyFakeClick>(clock_);
  const HotkeyFakeClick* registered_click = click.get();
  registry.register_tool(std::make_unique<WindowTargetCheckTool>(std::move(click), *desktop_));
  state::ToolMaterials materials;
  materials.state = std::make_shared<state::WindowsDriverState>();
  materials.state->cursor_registry = cursor::cursor_registry_new();
  materials.registry = &registry;
  materials.platform = desktop_.get();
  const auto& factory = state::windows_tool_factories().at("hotkey");
  const std::unique_ptr<core::tool::Tool> tool = factory(materials);
  ASSERT_NE(tool, nullptr);
  EXPECT_EQ(tool->definition().name, "hotkey");
  const ToolResult result = tool->call(context_, Json{{"pid", 100}, {"keys", {"f5"}}, {"x", 1}, {"y", 2}});
  EXPECT_EQ(hotkey_text(result), "✅ Pressed f5 on pid 100 via PostMessage (Win32 target).");
  EXPECT_EQ(registered_click->calls.size(), 1u);
  EXPECT_EQ(downs("edit"), (std::vector<std::uint64_t>{0x74}));

  materials.platform = nullptr;
  EXPECT_EQ(factory(materials), nullptr);
}

// The pipeline derives each answer's action record from it and publishes
// its summary: successes and refusals alike must give one.
TEST_F(HotkeyToolTest, EveryAnswerGivesThePipelineAnActionRecord) {
  ASSERT_TRUE(desktop_->set_foreground(id("target")));
  const Json calls[] = {
      Json{{"pid", 100}, {"keys", {"f5"}}},
      Json{{"pid", 100}, {"keys", {"ctrl", "c"}}},
      Json{{"pid", 100}, {"keys", {"ctrl", "c"}}, {"delivery_mode", "foreground"}},
      Json{{"scope", "desktop"}, {"keys", {"ctrl", "c"}}},
      Json{{"pid", 300}, {"keys", {"ctrl", "s"}}},
      Json{{"pid", 300}, {"keys", {"ctrl", "q"}}},
      Json{{"pid", 400}, {"keys", {"ctrl", "l"}}},
  };
  for (const Json& arguments : calls) {
    SCOPED_TRACE(compact(arguments));
    ToolResult result = run(arguments);
    result.action_record = core::tool::derive_action_record(
        "hotkey", arguments, result.structured_content ? *result.structured_content : Json());
    ASSERT_TRUE(result.action_record.has_value()) << hotkey_text(result);
    EXPECT_TRUE(core::tool::action_result_summary_text(result).has_value());
  }
}

}  // namespace
}  // namespace zor::driver::platform_windows::tools::hotkey
