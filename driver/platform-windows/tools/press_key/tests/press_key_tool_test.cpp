#include "driver/platform-windows/tools/press_key/press_key_tool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "driver/core/session/registry.h"
#include "driver/core/snapshot/element_token.h"
#include "driver/core/snapshot/snapshot_store.h"
#include "driver/core/tool/action_record.h"
#include "platform/sim/desktop.h"

namespace zor::driver::platform_windows::tools::press_key {
namespace {

using namespace std::chrono_literals;
using contract::ToolResult;
using platform::WindowId;
using platform::sim::SimDesktop;
namespace wm = platform::window_message;

// A classic application whose edit box holds the focus, which embeds a
// window of another process and a pane whose content has no windows; an application hosting a Chromium widget
// (whose page has a field without a window of its own) and an edit box
// beside it that holds the focus; an application running elevated; a form
// whose field takes the focus only 400 ms after it is asked; the window the
// person has in front.
constexpr const char* kPressKeyDesktop = R"json({
  "desktop": {"foreground": "other", "cursor": [3, 4]},
  "processes": [
    {"pid": 100, "image": "C:\\Apps\\Host.exe", "threads": [200, 220]},
    {"pid": 110, "image": "C:\\Apps\\other.exe", "threads": [210]},
    {"pid": 500, "image": "C:\\Apps\\plugin.exe", "threads": [510]},
    {"pid": 600, "image": "C:\\Apps\\WebHost.exe", "threads": [610, 620]},
    {"pid": 120, "image": "C:\\Apps\\Admin.exe", "threads": [230], "integrity": "high"},
    {"pid": 130, "image": "C:\\Apps\\Form.exe", "threads": [240]}
  ],
  "windows": [
    {"id": "target", "hwnd": "0xA10", "class": "Host", "title": "Host", "pid": 100, "thread": 200,
     "rect": [0, 0, 400, 300], "focus": "edit",
     "children": [
       {"id": "edit", "hwnd": "0xA30", "class": "Edit", "thread": 220, "behaviour": "edit", "rect": [10, 10, 200, 100]},
       {"id": "plugin", "hwnd": "0xA50", "class": "Plugin", "pid": 500, "thread": 510, "rect": [10, 150, 200, 250]},
       {"id": "pane", "hwnd": "0xA70", "class": "Pane", "thread": 200, "rect": [210, 10, 390, 100],
        "uia": {"id": 70, "children": [{"id": 71, "control_type": "Text", "name": "drawn"}]}}]},
    {"id": "other", "hwnd": "0xB10", "class": "Other", "title": "Other", "pid": 110, "thread": 210},
    {"id": "form", "hwnd": "0xC10", "class": "Form", "title": "Form", "pid": 130, "thread": 240,
     "rect": [1000, 0, 1400, 300], "focus": "form",
     "children": [
       {"id": "form-edit", "hwnd": "0xC30", "class": "Edit", "thread": 240, "behaviour": "edit",
        "rect": [1000, 0, 1400, 300],
        "uia": {"id": 90, "control_type": "Edit", "set_focus": {"delay_ms": 400}}}]},
    {"id": "web", "hwnd": "0xD10", "class": "WebHost", "title": "Web", "pid": 600, "thread": 610,
     "rect": [500, 100, 900, 400], "focus": "web-edit",
     "children": [
       {"id": "widget", "hwnd": "0xD30", "class": "Chrome_WidgetWin_1", "thread": 610, "rect": [500, 100, 900, 300],
        "uia": {"id": 50, "children": [{"id": 51, "control_type": "Edit", "name": "field", "rect": [600, 150, 700, 180]}]}},
       {"id": "web-edit", "hwnd": "0xD50", "class": "Edit", "thread": 620, "behaviour": "edit",
        "rect": [500, 300, 900, 400]}]},
    {"id": "admin", "hwnd": "0xE10", "class": "Admin", "title": "Admin", "pid": 120, "thread": 230,
     "rect": [0, 0, 100, 100]}
  ]
})json";

// A click that records its arguments and answers what it is told.
class PressKeyFakeClick final : public core::tool::Tool {
 public:
  const core::tool::ToolDefinition& definition() const override {
    static const core::tool::ToolDefinition definition{"click", "", Json::object(), {}};
    return definition;
  }
  ToolResult call(const core::tool::CallContext&, Json arguments) const override {
    std::lock_guard lock(mutex_);
    calls.push_back(std::move(arguments));
    if (during) during();
    return answer;
  }

  ToolResult answer = contract::tool_result_text("✅ Clicked.");
  std::function<void()> during;  // runs inside the click, as the person could act meanwhile
  mutable std::vector<Json> calls;

 private:
  mutable std::mutex mutex_;
};

class PressKeyCursorEffects final : public KeyActionCursorEffects {
 public:
  void post_overlay_command(const std::string& label, overlay::OverlayCommand) override { labels.push_back(label); }
  void animate(const std::string& label, double, double) override { labels.push_back(label); }
  std::vector<std::string> labels;
};

std::string text_of(const ToolResult& result) {
  if (result.content.empty()) return {};
  const auto* text = std::get_if<contract::TextContent>(&result.content.front());
  return text == nullptr ? std::string() : text->text;
}

std::string structured_of(const ToolResult& result) {
  return result.structured_content ? compact(*result.structured_content) : std::string("<none>");
}

// The refusal of background keys for a window of class "Host", by event kind.
std::string host_refused_text(const char* kind) {
  return std::string("Background delivery is not available for target window class 'Host' on this event kind (") +
         kind + "). Retry this action with delivery_mode:\"foreground\"; Zor Driver will activate the target for "
         "the action and restore the previous foreground afterward.";
}
constexpr const char* kHostComboRefusal =
    R"({"target_class":"Host","event_kind":"key_combo","effect":"refused","code":"background_unavailable",)"
    R"("suggestion":"Retry this action with delivery_mode:\"foreground\".","escalation":{"recommended":)"
    R"("foreground","reason":"background input is dropped by this surface; retry this action with )"
    R"(delivery_mode:\"foreground\"."}})";

constexpr const char* kPosted =
    R"({"path":"key_events","key":"a","verified":false,"verify":"unreadable","effect":"unverifiable",)"
    R"("escalation":{"recommended":"foreground","reason":"background key delivery could not be confirmed — re-call )"
    R"(with delivery_mode:\"foreground\" if a screenshot shows the key didn't land."}})";

class PressKeyToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loaded = SimDesktop::from_json(Json::parse(kPressKeyDesktop), clock_);
    ASSERT_TRUE(loaded) << loaded.error();
    desktop_ = std::move(*loaded);
    store_ = std::make_shared<core::snapshot::SnapshotStore>("press-key-tool-test", sessions_);
    auto state = std::make_shared<state::WindowsDriverState>();
    state->snapshot_store = store_;
    state->cursor_registry = cursor::cursor_registry_new();
    state_ = state;
    click_ = std::make_shared<PressKeyFakeClick>();
    env_.platform = desktop_.get();
    env_.state = state_;
    env_.click_tool = [this] { return internal_click_tool(click_); };
    env_.cursor_effects = &effects_;
  }

  WindowId id(const char* name) const { return desktop_->window(name); }
  ToolResult run(const Json& arguments) { return press_key_tool_run(env_, context_, arguments); }

  // The key downs a window read, by virtual key.
  std::vector<std::uint64_t> downs(const char* name) const {
    std::vector<std::uint64_t> out;
    for (const auto& m : desktop_->received(id(name))) {
      if (m.message == wm::key_down || m.message == wm::sys_key_down) out.push_back(m.wparam);
    }
    return out;
  }

  // The element of a window (its own, or the first of its tree below it),
  // read on this thread.
  platform::ElementRef element_of(const char* window, bool descendant) {
    platform::ElementRef out;
    const bool joined = !desktop_->accessibility().initialize_com(platform::Apartment::multithreaded).failed();
    if (auto automation = desktop_->accessibility().create_automation(); automation && *automation) {
      auto root = (*automation)->element_from_handle(id(window));
      if (root && *root && !descendant) out = *root;
      auto condition = (*automation)->create_true_condition();
      if (descendant && root && *root && condition) {
        if (auto found = (*root)->find_all(platform::tree_scope::descendants, *condition); found && *found) {
          if (auto element = (*found)->element(0)) out = std::move(*element);
        }
      }
    }
    if (joined) desktop_->accessibility().uninitialize_com();
    return out;
  }

  // A token for the element, recorded in a snapshot of `window` of `pid`,
  // whose row is centred on the point.
  std::string token_for(std::int32_t pid, const char* window, platform::ElementRef element, int x, int y) {
    std::vector<core::snapshot::SnapshotRow> rows;
    rows.emplace_back(core::snapshot::SnapshotRowPayload{std::move(element),
                                                         core::snapshot::ElementBounds{x - 5, y - 5, x + 5, y + 5, x, y}});
    const auto recorded = store_->record_window_snapshot(pid, id(window).value, std::move(rows), std::nullopt, {});
    EXPECT_TRUE(recorded);
    return core::snapshot::format_element_token(recorded ? recorded->snapshot_number : 0, 0);
  }

  ManualClock clock_;
  std::unique_ptr<SimDesktop> desktop_;
  core::session::SessionRegistry sessions_{clock_};
  std::shared_ptr<core::snapshot::SnapshotStore> store_;
  std::shared_ptr<const state::WindowsDriverState> state_;
  std::shared_ptr<PressKeyFakeClick> click_;
  PressKeyCursorEffects effects_;
  PressKeyEnv env_;
  core::tool::CallContext context_;
};

// The window route's edge list: what each call answers and which key downs
// the edit box read.
TEST_F(PressKeyToolTest, WindowCallsAnswerAndPostAsTheirArgumentsSay) {
  const std::string ok = "📨 Sent a to pid 100 via PostMessage (not verified). If it didn't land, retry with "
                         "delivery_mode:\"foreground\".";
  const std::string token = token_for(100, "target", element_of("edit", false), 50, 50);
  const struct {
    const char* name;
    Json arguments;
    std::string text;
    bool error;
    std::vector<std::uint64_t> edit_downs;
    std::string structured;
  } cases[] = {
      {"posted to the focused edit", Json{{"pid", 100}, {"key", "a"}}, ok, false, {0x41}, kPosted},
      {"a modifier in the background", Json{{"pid", 100}, {"key", "a"}, {"modifiers", {"ctrl", 5}}},
       host_refused_text("key_combo"), true, {}, kHostComboRefusal},
      {"only numbers as modifiers", Json{{"pid", 100}, {"key", "a"}, {"modifiers", {5}}}, ok, false, {0x41}, kPosted},
      {"a desktop scope beside a null pid is no desktop call",
       Json{{"scope", "desktop"}, {"pid", nullptr}, {"key", "a"}}, "Missing required integer field: pid", true, {},
       "<none>"},
      {"Desktop is not desktop", Json{{"scope", "Desktop"}, {"pid", 100}, {"key", "a"}}, ok, false, {0x41}, kPosted},
      {"no key", Json{{"pid", 100}}, "Missing required string field: key", true, {}, "<none>"},
      {"a key that is no string", Json{{"pid", 100}, {"key", 5}}, "Missing required string field: key", true, {},
       "<none>"},
      {"x a number and y a string click nothing", Json{{"pid", 100}, {"key", "a"}, {"x", 5}, {"y", "6"}}, ok, false,
       {0x41}, kPosted},
      {"an element with x and y", Json{{"pid", 100}, {"key", "a"}, {"element_token", token}, {"x", 5}, {"y", 6}},
       "Pass either element_token (ax) or x,y (px) to press_key, not both.", true, {}, "<none>"},
      {"a pid out of range", Json{{"pid", 4294967396}, {"key", "a"}}, "Field pid is out of range for u32: 4294967396",
       true, {}, "<none>"},
      {"a pid without windows", Json{{"pid", 9}, {"key", "a"}}, "No windows found for pid 9. Provide window_id.", true,
       {}, "<none>"},
      {"an unknown key name", Json{{"pid", 100}, {"key", "no_such_key"}}, "Unknown key: no_such_key", true, {},
       "<none>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = downs("edit").size();
    const ToolResult result = run(c.arguments);
    EXPECT_EQ(text_of(result), c.text);
    EXPECT_EQ(result.is_error.value_or(false), c.error);
    EXPECT_EQ(structured_of(result), c.structured);
    const auto after = downs("edit");
    EXPECT_EQ(std::vector<std::uint64_t>(after.begin() + static_cast<std::ptrdiff_t>(before), after.end()),
              c.edit_downs);
  }
  EXPECT_TRUE(click_->calls.empty());
  EXPECT_TRUE(desktop_->input_log().empty());
  EXPECT_EQ(desktop_->typed_text(id("edit")), u"aaaa");
}

// A background call with modifiers is refused before anything of it
// reaches the desktop, whatever its modifiers' names (the kind is
// key_combo) and however it names its target: no click, no cursor move, no
// key message, so no modifier is left down. A pixel click would come
// first: refused before it.
TEST_F(PressKeyToolTest, ABackgroundCombinationIsRefusedBeforeAnythingIsSent) {
  const std::string token = token_for(100, "target", element_of("edit", false), 50, 50);
  const struct {
    const char* name;
    Json arguments;
  } cases[] = {
      {"by pid", Json{{"pid", 100}, {"key", "a"}, {"modifiers", {"ctrl"}}, {"session", "s"}}},
      {"by window", Json{{"pid", 100}, {"window_id", id("target").value}, {"key", "s"}, {"modifiers", {"Control"}},
                         {"session", "s"}}},
      {"by element", Json{{"pid", 100}, {"key", "c"}, {"modifiers", {"ctrl"}}, {"element_token", token},
                          {"session", "s"}}},
      {"shift", Json{{"pid", 100}, {"key", "tab"}, {"modifiers", {"shift"}}, {"session", "s"}}},
      {"a name that is no modifier", Json{{"pid", 100}, {"key", "a"}, {"modifiers", {"capslock"}}}},
      {"a pixel click first", Json{{"pid", 100}, {"key", "v"}, {"modifiers", {"ctrl"}}, {"x", 5}, {"y", 6}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolResult result = run(c.arguments);
    EXPECT_EQ(text_of(result), host_refused_text("key_combo"));
    EXPECT_TRUE(result.is_error.value_or(false));
    EXPECT_EQ(structured_of(result), kHostComboRefusal);
  }
  EXPECT_TRUE(click_->calls.empty());
  EXPECT_TRUE(effects_.labels.empty());
  EXPECT_TRUE(desktop_->received(id("edit")).empty());
  EXPECT_TRUE(desktop_->received(id("target")).empty());
  EXPECT_TRUE(desktop_->input_log().empty());
}

// The exact-element route: the element's own native window, or a refusal
// that names the window and the event kind and recommends the foreground.
TEST_F(PressKeyToolTest, AnExactElementGetsTheKeyOrARefusal) {
  // The element of the target window itself: the key goes to the target,
  // not to its focused child.
  const ToolResult own = run(Json{{"pid", 100}, {"key", "a"}, {"element_token", token_for(100, "target", element_of("target", false), 50, 50)}});
  EXPECT_EQ(structured_of(own), kPosted);
  EXPECT_EQ(downs("target"), (std::vector<std::uint64_t>{0x41}));
  EXPECT_TRUE(downs("edit").empty());

  const std::string target = std::to_string(id("target").value);
  const auto refusal = [&](const char* kind) {
    return std::string(R"({"window_id":)") + target + R"(,"event_kind":")" + kind +
           R"(","effect":"refused","code":"background_unavailable","suggestion":)" +
           R"("Retry this action with delivery_mode:\"foreground\".","escalation":{"recommended":"foreground",)" +
           R"("reason":"exact-control background keyboard delivery is unavailable; retry with delivery_mode:\"foreground\""}})";
  };
  const struct {
    const char* name;
    platform::ElementRef element;
    Json modifiers;
    std::string text;
    std::string structured;
  } cases[] = {
      {"an element without a native window", platform::ElementRef{}, Json::array(),
       "background_unavailable: exact element has no native keyboard target; no keyboard input was sent",
       refusal("keystroke")},
      {"content drawn without a window of its own", element_of("pane", true), Json::array(),
       "background_unavailable: exact element has no native keyboard target; no keyboard input was sent",
       refusal("keystroke")},
      {"a window of another process embedded in the target", element_of("plugin", false), Json::array(),
       "background_unavailable: exact element's native keyboard target is outside the admitted window; no keyboard "
       "input was sent",
       refusal("keystroke")},
      {"a window outside the target", element_of("other", false), Json::array(),
       "background_unavailable: exact element's native keyboard target is outside the admitted window; no keyboard "
       "input was sent",
       refusal("keystroke")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolResult result = run(Json{{"pid", 100}, {"key", "a"}, {"modifiers", c.modifiers},
                                       {"element_token", token_for(100, "target", c.element, 50, 50)}});
    EXPECT_EQ(text_of(result), c.text);
    EXPECT_TRUE(result.is_error.value_or(false));
    EXPECT_EQ(structured_of(result), c.structured);
  }
  EXPECT_EQ(downs("target").size(), 1u);
  EXPECT_TRUE(downs("edit").empty());
  EXPECT_TRUE(downs("plugin").empty());
  EXPECT_TRUE(downs("pane").empty());
  EXPECT_TRUE(downs("other").empty());

  // A window without a focused child gets the key itself.
  const ToolResult plain = run(Json{{"pid", 110}, {"key", "a"}});
  EXPECT_FALSE(plain.is_error.value_or(false)) << text_of(plain);
  EXPECT_EQ(downs("other"), (std::vector<std::uint64_t>{0x41}));
}

TEST_F(PressKeyToolTest, AnElevatedTargetGetsTheIntegrityMessageAndNothing) {
  const auto expected = input::check_target_integrity_level(*desktop_, id("admin"));
  ASSERT_FALSE(expected);
  const ToolResult result = run(Json{{"pid", 120}, {"key", "a"}});
  EXPECT_EQ(text_of(result), expected.error().text());
  EXPECT_TRUE(result.is_error.value_or(false));
  EXPECT_TRUE(desktop_->received(id("admin")).empty());
}

// An element inside the embedded browser is clicked first, in window-native
// pixels and in the background, and the key then goes to the focused window.
TEST_F(PressKeyToolTest, AWebHostedElementIsClickedFirstThenTheKeyGoesTheWindowRoute) {
  const std::string token = token_for(600, "web", element_of("widget", true), 650, 165);
  const auto style_before = desktop_->windows().window_long(id("web"), platform::WindowLong::ex_style);
  const ToolResult result = run(Json{{"pid", 600}, {"key", "a"}, {"element_token", token}, {"session", "s1"}});
  EXPECT_EQ(text_of(result), "📨 Sent a to pid 600 via PostMessage (not verified). If it didn't land, retry with "
                             "delivery_mode:\"foreground\".");
  ASSERT_EQ(click_->calls.size(), 1u);
  const Json& click = click_->calls.front();
  EXPECT_EQ(click.at("pid"), 600);
  EXPECT_EQ(click.at("window_id"), id("web").value);
  EXPECT_EQ(click.at("delivery_mode"), "background");
  EXPECT_EQ(click.at("session"), "s1");
  EXPECT_EQ(click.at("_native_coordinates"), true);
  EXPECT_FALSE(click.contains("from_zoom"));
  EXPECT_EQ(downs("web-edit"), (std::vector<std::uint64_t>{0x41}));
  EXPECT_EQ(desktop_->windows().window_long(id("web"), platform::WindowLong::ex_style), style_before);

  // Without the click, the same element in the background has no native
  // window of its own: refused.
  click_->answer = contract::tool_error_result_from_str("click refused");
  const ToolResult refused = run(Json{{"pid", 600}, {"key", "b"}, {"element_token", token}});
  EXPECT_EQ(text_of(refused), "click refused");
  EXPECT_EQ(downs("web-edit").size(), 1u);
  EXPECT_EQ(desktop_->windows().window_long(id("web"), platform::WindowLong::ex_style), style_before);
}

// A refusal of the visibility check leaves the window's extended style as
// it was.
TEST_F(PressKeyToolTest, AVisibilityRefusalLeavesTheStyleAsItWas) {
  // The row's point lies outside the window, and the element reports itself
  // off screen, so no scroll brings it into view.
  const std::string token = token_for(600, "web", element_of("widget", true), 5000, 5000);
  ASSERT_TRUE(desktop_->change_element(51, Json{{"offscreen", true}}));
  const auto style_before = desktop_->windows().window_long(id("web"), platform::WindowLong::ex_style);
  const ToolResult result = run(Json{{"pid", 600}, {"key", "a"}, {"element_token", token}});
  EXPECT_TRUE(result.is_error.value_or(false));
  EXPECT_NE(structured_of(result).find("refused"), std::string::npos) << structured_of(result);
  EXPECT_TRUE(click_->calls.empty());
  EXPECT_TRUE(downs("web-edit").empty());
  EXPECT_EQ(desktop_->windows().window_long(id("web"), platform::WindowLong::ex_style), style_before);
}

TEST_F(PressKeyToolTest, ThePixelFormClicksThenPostsEvenInTheForeground) {
  const ToolResult result =
      run(Json{{"pid", 100}, {"key", "a"}, {"x", 12.5}, {"y", 20}, {"delivery_mode", "foreground"}, {"from_zoom", true}});
  EXPECT_EQ(text_of(result), "📨 Sent a to pid 100 via PostMessage (not verified). If it didn't land, retry with "
                             "delivery_mode:\"foreground\".");
  ASSERT_EQ(click_->calls.size(), 1u);
  EXPECT_EQ(compact(click_->calls.front()),
            R"({"pid":100,"x":12.5,"y":20.0,"delivery_mode":"foreground","from_zoom":true})");
  EXPECT_EQ(downs("edit"), (std::vector<std::uint64_t>{0x41}));
  EXPECT_TRUE(desktop_->input_log().empty());
}

// A combination after a foreground pixel click is not posted (no modifier
// would be held): the click puts the window in front, then the input
// stream holds ctrl while it presses the key.
TEST_F(PressKeyToolTest, AForegroundPixelCombinationClicksThenGoesThroughTheInputStream) {
  const ToolResult result = run(Json{{"pid", 100}, {"window_id", id("target").value}, {"key", "s"},
                                     {"modifiers", {"ctrl"}}, {"x", 5}, {"y", 6}, {"delivery_mode", "foreground"}});
  EXPECT_EQ(text_of(result), "✅ Sent s via SendInput on pid 100 (delivery_mode:foreground).");
  EXPECT_FALSE(result.is_error.value_or(false));
  ASSERT_EQ(click_->calls.size(), 1u);
  EXPECT_NE(compact(click_->calls.front()).find(R"("delivery_mode":"foreground")"), std::string::npos);
  // Left Ctrl down, then S, then the sentinel key that proves the reading.
  EXPECT_EQ(downs("edit"), (std::vector<std::uint64_t>{0xA2, 0x53, 0xE8}));
}

TEST_F(PressKeyToolTest, TheForegroundRouteTypesThroughTheInputStreamAndGivesTheForegroundBack) {
  const ToolResult saved =
      run(Json{{"pid", 100}, {"window_id", id("target").value}, {"key", "s"}, {"modifiers", {"ctrl"}},
               {"delivery_mode", "Foreground"}});
  EXPECT_EQ(text_of(saved), "✅ Sent s via SendInput on pid 100 (delivery_mode:foreground).");
  EXPECT_FALSE(saved.is_error.value_or(false));
  EXPECT_EQ(structured_of(saved), "<none>");
  EXPECT_FALSE(desktop_->input_log().empty());
  const auto read = downs("edit");
  EXPECT_NE(std::find(read.begin(), read.end(), 0x53u), read.end());
  EXPECT_EQ(desktop_->windows().foreground_window(), id("other"));

  // "!" has no key of its own: it is typed as a character.
  const ToolResult bang = run(Json{{"pid", 100}, {"key", "!"}, {"delivery_mode", "foreground"}});
  EXPECT_EQ(text_of(bang), "✅ Sent ! via SendInput on pid 100 (delivery_mode:foreground).");
  EXPECT_EQ(desktop_->typed_text(id("edit")), u"!");
}

TEST_F(PressKeyToolTest, TheDesktopRouteSendsToWhateverIsInFront) {
  ASSERT_TRUE(desktop_->set_foreground(id("target")));
  // Members the schema does not declare are dropped; delivery_mode is not read.
  const ToolResult sent =
      run(Json{{"scope", "desktop"}, {"key", "a"}, {"delivery_mode", "foreground"}, {"bogus", 1}, {"session", "s2"}});
  EXPECT_EQ(text_of(sent), "Sent a to the foreground application (scope:desktop).");
  EXPECT_FALSE(sent.is_error.value_or(false));
  EXPECT_EQ(structured_of(sent), R"({"scope":"desktop","path":"SendInput","key":"a","effect":"unverifiable"})");
  EXPECT_EQ(desktop_->typed_text(id("edit")), u"a");
  EXPECT_EQ(effects_.labels, (std::vector<std::string>{"s2", "s2"}));

  ASSERT_TRUE(desktop_->set_foreground(WindowId{}));
  const ToolResult none = run(Json{{"scope", "desktop"}, {"key", "a"}});
  EXPECT_EQ(text_of(none), "no foreground window is available");
  EXPECT_TRUE(none.is_error.value_or(false));
}

TEST_F(PressKeyToolTest, AStoppedCallReturnsAtOnce) {
  std::stop_source stop;
  stop.request_stop();
  context_.stop = stop.get_token();
  const ToolResult result = run(Json{{"pid", 100}, {"key", "a"}});
  EXPECT_EQ(text_of(result), "No windows found for pid 100. Provide window_id.");
  const ToolResult windowed = run(Json{{"pid", 100}, {"window_id", id("target").value}, {"key", "a"}});
  EXPECT_EQ(text_of(windowed), "Task error: task was cancelled");
  EXPECT_TRUE(downs("edit").empty());
}

// A window with a Chromium child drops posted key combinations but not
// plain keystrokes: a combination for a web-hosted element is refused
// before any focusing click, a plain key gets the click (above).
TEST_F(PressKeyToolTest, AWebHostedCombinationIsRefusedBeforeAnyClick) {
  const std::string token = token_for(600, "web", element_of("widget", true), 650, 165);
  const ToolResult result =
      run(Json{{"pid", 600}, {"key", "a"}, {"modifiers", {"ctrl"}}, {"element_token", token}});
  EXPECT_EQ(text_of(result),
            "Background delivery is not available for target window class 'WebHost' on this event kind (key_combo). "
            "Retry this action with delivery_mode:\"foreground\"; Zor Driver will activate the target for the action "
            "and restore the previous foreground afterward.");
  EXPECT_TRUE(result.is_error.value_or(false));
  ASSERT_TRUE(result.structured_content.has_value());
  EXPECT_EQ(result.structured_content->at("event_kind"), "key_combo");
  EXPECT_EQ(result.structured_content->at("code"), "background_unavailable");
  EXPECT_TRUE(click_->calls.empty());
  EXPECT_TRUE(downs("web-edit").empty());
}

// Stopped while the focusing click runs: the call returns with the stopped
// step's text, posts nothing, and the window's style is as it was. Stopped
// while the job is held: the call returns at once, before the job ends.
TEST_F(PressKeyToolTest, AStopDuringTheFocusingClickOrTheJobReturnsAtOnce) {
  const std::string token = token_for(600, "web", element_of("widget", true), 650, 165);
  const auto style_before = desktop_->windows().window_long(id("web"), platform::WindowLong::ex_style);
  std::stop_source stop;
  context_.stop = stop.get_token();
  click_->during = [&] { stop.request_stop(); };
  const ToolResult clicked = run(Json{{"pid", 600}, {"key", "a"}, {"element_token", token}});
  EXPECT_EQ(text_of(clicked), "Task error: task was cancelled");
  EXPECT_TRUE(clicked.is_error.value_or(false));
  EXPECT_EQ(click_->calls.size(), 1u);
  EXPECT_TRUE(downs("web-edit").empty());
  EXPECT_EQ(desktop_->windows().window_long(id("web"), platform::WindowLong::ex_style), style_before);

  // The job held at its first posted message; the call is stopped from
  // outside and returns while the job still waits. (No element: the job
  // then holds nothing of the desktop once its last message is posted.)
  click_->during = nullptr;
  std::stop_source held_stop;
  context_.stop = held_stop.get_token();
  auto& faults = desktop_->faults();
  const auto held = faults.add({platform::sim::Call::post_message, std::nullopt, 1, platform::sim::FaultAction::block()});
  std::optional<ToolResult> result;
  std::thread caller([&] { result.emplace(run(Json{{"pid", 100}, {"window_id", id("target").value}, {"key", "b"}})); });
  const bool blocked = faults.wait_until_blocked(held, 1, 60s);
  held_stop.request_stop();
  caller.join();
  const bool posted_before_release = !downs("edit").empty();
  faults.release(held);
  ASSERT_TRUE(blocked);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(text_of(*result), "Task error: task was cancelled");
  EXPECT_FALSE(posted_before_release);
  // The job runs on to its end and its outcome is dropped; the desktop
  // outlives it.
  const auto until = std::chrono::steady_clock::now() + 60s;
  const auto key_ups = [&] {
    std::size_t ups = 0;
    for (const auto& m : desktop_->received(id("edit"))) ups += m.message == wm::key_up ? 1 : 0;
    return ups;
  };
  while (key_ups() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  EXPECT_EQ(key_ups(), 1u);
}

// Foreground delivery to an element that takes the focus only after a
// click at its point (the form's activation leaves its focus on the form
// itself; its field's SetFocus is late): the click, then the key, into that
// field.
TEST_F(PressKeyToolTest, AForegroundElementFocusedOnlyByItsClickGetsTheClickThenTheKey) {
  const std::string token = token_for(130, "form", element_of("form-edit", false), 1200, 150);
  const ToolResult result =
      run(Json{{"pid", 130}, {"key", "a"}, {"element_token", token}, {"delivery_mode", "foreground"}});
  EXPECT_EQ(text_of(result), "✅ Sent a via SendInput on pid 130 (delivery_mode:foreground).");
  const auto log = desktop_->input_log();
  const auto first_mouse = std::find_if(log.begin(), log.end(),
                                        [](const auto& r) { return r.type == platform::InputType::mouse; });
  // The key's records carry its scan code; the sentinel key (0xE8) proves
  // the reading afterwards.
  const auto first_a = std::find_if(log.begin(), log.end(), [](const auto& r) {
    return r.type == platform::InputType::keyboard && r.keyboard.vk != 0xE8;
  });
  ASSERT_NE(first_mouse, log.end());
  ASSERT_NE(first_a, log.end());
  EXPECT_LT(first_mouse - log.begin(), first_a - log.begin());
  EXPECT_EQ(desktop_->typed_text(id("form-edit")), u"a");
  EXPECT_EQ(desktop_->windows().foreground_window(), id("other"));
}

// A foreground delivery that may have left input unread keeps the target in
// front and says so; a desktop key task that cannot run names itself.
TEST_F(PressKeyToolTest, ForegroundAndDesktopFailuresCarryTheirShapes) {
  desktop_->set_send_input_limit(1);
  const ToolResult partly = run(Json{{"pid", 100}, {"window_id", id("target").value}, {"key", "a"},
                                     {"delivery_mode", "foreground"}});
  EXPECT_TRUE(partly.is_error.value_or(false));
  EXPECT_TRUE(text_of(partly).starts_with("SendInput inserted only 1 of 2 events.")) << text_of(partly);
  EXPECT_NE(text_of(partly).find(" Focus was not restored: "), std::string::npos) << text_of(partly);
  EXPECT_EQ(structured_of(partly), R"({"foreground_restored":false})");
  EXPECT_EQ(desktop_->windows().foreground_window(), id("target"));

  std::stop_source stop;
  stop.request_stop();
  context_.stop = stop.get_token();
  const ToolResult desktop = run(Json{{"scope", "desktop"}, {"key", "a"}});
  EXPECT_EQ(text_of(desktop), "desktop key task failed: task was cancelled");
  EXPECT_TRUE(desktop.is_error.value_or(false));
  EXPECT_EQ(structured_of(desktop), "<none>");
}

// The pipeline derives each answer's action record from it and publishes
// its summary: successes and refusals alike must give one.
TEST_F(PressKeyToolTest, EveryAnswerGivesThePipelineAnActionRecord) {
  const std::string web = token_for(600, "web", element_of("widget", true), 650, 165);
  const std::string outside = token_for(100, "target", element_of("plugin", false), 50, 50);
  const Json calls[] = {
      Json{{"pid", 100}, {"key", "a"}},
      Json{{"pid", 100}, {"key", "s"}, {"modifiers", {"ctrl"}}, {"delivery_mode", "foreground"}},
      Json{{"scope", "desktop"}, {"key", "a"}},
      Json{{"pid", 600}, {"key", "a"}, {"element_token", web}},
      Json{{"pid", 600}, {"key", "a"}, {"modifiers", {"ctrl"}}, {"element_token", web}},
      Json{{"pid", 100}, {"key", "a"}, {"element_token", outside}},
  };
  for (const Json& arguments : calls) {
    SCOPED_TRACE(compact(arguments));
    ToolResult result = run(arguments);
    result.action_record = core::tool::derive_action_record(
        "press_key", arguments, result.structured_content ? *result.structured_content : Json());
    ASSERT_TRUE(result.action_record.has_value()) << text_of(result);
    if (!result.is_error.value_or(false)) {
      EXPECT_TRUE(core::tool::action_result_summary_text(result).has_value()) << text_of(result);
    }
  }
}

}  // namespace
}  // namespace zor::driver::platform_windows::tools::press_key
