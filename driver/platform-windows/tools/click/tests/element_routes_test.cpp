#include "common/tests/bounded_wait.h"
#include "driver/platform-windows/tools/click/element_routes.h"

#include <gtest/gtest.h>

#include <array>
#include <condition_variable>
#include <atomic>
#include <limits>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "driver/core/recording/click_source_slot.h"
#include "driver/core/snapshot/element_token.h"
#include "driver/core/snapshot/snapshot_store.h"
#include "driver/platform-windows/input/foreground.h"
#include "driver/platform-windows/state/registration_table.h"
#include "driver/platform-windows/tools/click/click_facilities.h"
#include "driver/platform-windows/uia/worker.h"
#include "platform/sim/desktop.h"

namespace zor::driver::platform_windows::tools::click {
namespace {

using namespace std::chrono_literals;
using contract::ToolResult;
using contract::outputs::ActionTransport;
using platform::Point;
using platform::Rect;
using platform::WindowId;
using platform::sim::SimDesktop;

// A plain window whose accessibility tree has a button, a Chromium window,
// a minimised window, and the window the person has in front.
constexpr const char* kElementDesktop = R"json({
  "self": {"pid": 4242},
  "desktop": {"foreground": "front"},
  "monitors": [{"rect": [0, 0, 1920, 1080], "primary": true}],
  "processes": [
    {"pid": 100, "image": "C:\\Apps\\Shop.exe", "threads": [200]},
    {"pid": 120, "image": "C:\\Apps\\browser.exe", "threads": [220]},
    {"pid": 130, "image": "C:\\Apps\\Tray.exe", "threads": [230]},
    {"pid": 110, "image": "C:\\Apps\\Front.exe", "threads": [210]},
    {"pid": 140, "image": "C:\\Apps\\Catalog.exe", "threads": [240]}
  ],
  "windows": [
    {"id": "shop", "hwnd": "0xE10", "class": "Shop", "title": "Shop", "pid": 100, "thread": 200,
     "behaviour": "button", "rect": [100, 100, 500, 400],
     "uia": {"id": 1, "children": [
       {"id": 2, "control_type": "Button", "name": "Buy", "rect": [200, 200, 300, 250], "patterns": ["Invoke"]},
       {"id": 3, "control_type": "CheckBox", "name": "Gift", "rect": [200, 260, 300, 290], "patterns": ["Toggle"]},
       {"id": 4, "control_type": "Button", "name": "Wrap", "rect": [320, 200, 420, 250],
        "patterns": ["Invoke", "Toggle"]}]}},
    {"id": "chrome", "hwnd": "0xB10", "class": "Chrome_WidgetWin_1", "title": "Browser", "pid": 120, "thread": 220,
     "behaviour": "button", "rect": [600, 100, 900, 400]},
    {"id": "mini", "hwnd": "0xC10", "class": "Tray", "title": "Tray", "pid": 130, "thread": 230,
     "minimized": true, "rect": [1000, 100, 1200, 300]},
    {"id": "front", "hwnd": "0xF10", "class": "Front", "title": "Front", "pid": 110, "thread": 210,
     "rect": [1000, 500, 1900, 1000]},
    {"id": "catalog", "hwnd": "0xD10", "class": "gdkWindowToplevel", "title": "Catalog", "pid": 140, "thread": 240,
     "behaviour": "button", "rect": [100, 500, 500, 900],
     "uia": {"id": 40, "children": [
       {"id": 41, "control_type": "List", "rect": [100, 500, 500, 700], "patterns": ["Scroll"],
        "scroll": {"max_offset": 1000, "large_step": 150, "small_step": 30},
        "children": [{"id": 42, "control_type": "ListItem", "name": "Far", "rect": [120, 900, 480, 920]}]}]}}
  ]
})json";

std::string routes_text_of(const ToolResult& result) {
  if (result.content.empty()) return {};
  const auto* text = std::get_if<contract::TextContent>(&result.content[0]);
  return text != nullptr ? text->text : std::string();
}

std::string routes_structured_of(const ToolResult& result) {
  return result.structured_content ? result.structured_content->dump() : std::string("none");
}

std::string transport_name(ActionTransport transport) {
  return std::string(contract::outputs::kActionTransports[static_cast<std::size_t>(transport)].name);
}

// "route<-attempt,attempt", or "none" without an action record.
std::string routes_record_of(const ToolResult& result) {
  if (!result.action_record) return "none";
  std::string text = transport_name(result.action_record->transport);
  for (std::size_t i = 0; i < result.action_record->attempts.size(); ++i) {
    text += (i == 0 ? "<-" : ",") + transport_name(result.action_record->attempts[i].transport);
  }
  return text;
}

std::string routes_point(Point point) { return "(" + std::to_string(point.x) + "," + std::to_string(point.y) + ")"; }

// Opened once; waiters go on from then on.
class RoutesLatch {
 public:
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    zor::testing_support::await_condition(changed_, lock, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

using ActionAnswer = std::expected<uia::ElementActionOutcome, uia::ElementActionError>;

// Canned outcomes; every job writes one line to the log.
class FakeElementJobs final : public ClickElementJobs {
 public:
  std::expected<void, std::string> expand(platform::Platform&, const ResolvedElement& element, WindowId,
                                          std::uint32_t) override {
    note("expand [" + element.token + "]");
    return expand_outcome;
  }
  ActionAnswer element_action(ClickFacilities&, const ResolvedElement&, ClickDeliveryMode mode, WindowId,
                              Point point, bool allow_patterns) override {
    note("action " + routes_point(point) + " simple=" + std::to_string(allow_patterns) +
         " mode=" + std::to_string(static_cast<int>(mode)));
    return action_outcome;
  }
  input::BackgroundClickResult posted_click(platform::Platform&, const ResolvedElement&, WindowId, Point point,
                                            std::uint64_t count, std::string_view button) override {
    note("post " + routes_point(point) + " n=" + std::to_string(count) + " " + std::string(button));
    return posted_outcome;
  }
  input::BackgroundClickResult fallback_click(platform::Platform&, std::string_view button, const ResolvedElement&,
                                              bool inject, WindowId, Point point, std::uint64_t count) override {
    note(std::string(inject ? "inject " : "post ") + routes_point(point) + " n=" + std::to_string(count) + " " +
         std::string(button));
    if (entered) entered->open();
    if (hold) hold->wait();
    return fallback_outcome;
  }
  input::DeliveryResult foreground_click(platform::Platform&, std::span<const std::string> modifiers,
                                         const ResolvedElement&, WindowId, Point point, std::uint64_t count,
                                         std::string_view button, input::ForegroundClickMode mode) override {
    std::string held;
    for (const auto& modifier : modifiers) held += "+" + modifier;
    note("send " + routes_point(point) + " n=" + std::to_string(count) + " " + std::string(button) + held +
         (mode == input::ForegroundClickMode::Activate ? " activate" : " no-activate"));
    return send_outcome;
  }
  void start_give_back(platform::Platform&, WindowId prior, std::uint32_t pid) override {
    note("give back " + input::hwnd_text(prior) + " pid " + std::to_string(pid));
  }

  std::string log() {
    std::lock_guard lock(mutex_);
    return log_;
  }

  std::expected<void, std::string> expand_outcome;
  ActionAnswer action_outcome = uia::ElementActionPostAtPoint{};
  input::BackgroundClickResult posted_outcome;
  input::BackgroundClickResult fallback_outcome;
  input::DeliveryResult send_outcome;
  std::shared_ptr<RoutesLatch> entered;
  std::shared_ptr<RoutesLatch> hold;

 private:
  void note(const std::string& line) {
    std::lock_guard lock(mutex_);
    log_ += (log_.empty() ? "" : "; ") + line;
  }
  std::mutex mutex_;
  std::string log_;
};

// Counts the WinUI 3 window checks (always declined) and the window
// captures of the pointer action; canned off-screen report and scroll.
class CountingFacilities final : public ClickFacilities {
 public:
  using ClickFacilities::ClickFacilities;
  bool winui3_window_check(WindowId) override {
    ++winui_checks;
    return false;
  }
  capture::CaptureResult<capture::CapturedWindowImage> capture_window(WindowId) override {
    ++captures;
    return std::unexpected(capture::CaptureError("not in this test"));
  }
  std::optional<bool> element_is_offscreen(const platform::ElementRef&) override { return offscreen; }
  std::optional<Point> element_visible_point(WindowId, const platform::ElementRef&) override { return scrolled; }

  std::atomic<int> winui_checks{0};
  std::atomic<int> captures{0};
  std::optional<bool> offscreen = false;
  std::optional<Point> scrolled;
};

// The shop's n-th element below its window (0 the Buy button, 1 the Gift
// check box, 2 the Wrap button), read on this thread in an apartment of its
// own; null when it cannot be read.
platform::ElementRef shop_element(SimDesktop& desktop, std::int32_t n) {
  platform::ElementRef buy;
  const bool joined = !desktop.accessibility().initialize_com(platform::Apartment::multithreaded).failed();
  if (auto automation = desktop.accessibility().create_automation(); automation && *automation) {
    auto root = (*automation)->element_from_handle(desktop.window("shop"));
    auto condition = (*automation)->create_true_condition();
    if (root && condition) {
      if (auto found = (*root)->find_all(platform::tree_scope::descendants, *condition); found && *found) {
        if (auto element = (*found)->element(n)) buy = std::move(*element);
      }
    }
  }
  if (joined) desktop.accessibility().uninitialize_com();
  return buy;
}

platform::ElementRef buy_button(SimDesktop& desktop) { return shop_element(desktop, 0); }

class ElementRoutesTest : public ::testing::Test {
 public:
  void SetUp() override {
    auto loaded = SimDesktop::from_json(Json::parse(kElementDesktop), clock_);
    ASSERT_TRUE(loaded) << loaded.error();
    desktop_ = std::move(*loaded);
    facilities_ = std::make_shared<CountingFacilities>(*desktop_);
    jobs_ = std::make_shared<FakeElementJobs>();
  }
  void TearDown() override {
    if (desktop_) {
      EXPECT_TRUE(uia::await_uia_workers_idle(60s));
    }
  }

  WindowId id(const char* name) const { return desktop_->window(name); }

  // A UI Automation element (the shop's button) or an MSAA object (the
  // window's client object), as a token resolved it.
  ResolvedElement element(bool msaa, std::optional<std::int32_t> role, Point point, std::optional<Rect> bounds,
                          bool read_while_minimized) {
    core::snapshot::SnapshotRowPayload payload;
    if (msaa) {
      auto object = desktop_->accessibility().accessible_object_from_window(id("shop"),
                                                                             platform::msaa_object_id::client);
      EXPECT_TRUE(object && *object);
      if (object) payload.element = std::move(*object);
    } else {
      platform::ElementRef buy = buy_button(*desktop_);
      EXPECT_TRUE(buy);
      payload.element = std::move(buy);
    }
    ResolvedElement resolved{.token = "4.2", .row = 2, .element = core::snapshot::SnapshotRow(std::move(payload))};
    resolved.msaa = msaa;
    resolved.msaa_role = role;
    resolved.click_point = point;
    resolved.bounds = bounds;
    resolved.read_while_minimized = read_while_minimized;
    return resolved;
  }

  ToolResult route(ClickRequest request, const char* window, std::uint32_t pid, ResolvedElement resolved) {
    ClickTarget target{.pid = pid, .exact_window = true, .window = id(window), .element = std::move(resolved)};
    const ElementRoutes routes(jobs_);
    return routes.run(ClickElementCall{&context_, facilities_, &request, std::move(target), pid});
  }

  ManualClock clock_;
  std::unique_ptr<SimDesktop> desktop_;
  std::shared_ptr<CountingFacilities> facilities_;
  std::shared_ptr<FakeElementJobs> jobs_;
  core::tool::CallContext context_;
};

ClickRequest routes_request(std::string button, std::uint64_t count, bool foreground = false,
                            std::optional<std::string> action = std::nullopt,
                            std::vector<std::string> modifiers = {}) {
  ClickRequest request;
  request.button = std::move(button);
  request.count = count;
  request.delivery_mode = foreground ? ClickDeliveryMode::foreground : ClickDeliveryMode::background;
  request.action = std::move(action);
  request.modifiers = std::move(modifiers);
  return request;
}

constexpr std::string_view kUnverified = R"({"path":"%","verified":false,"effect":"unverifiable"})";

std::string unverified(std::string_view path) {
  std::string text(kUnverified);
  text.replace(text.find('%'), 1, path);
  return text;
}

// Every route choice and outcome, with the element reference let go of on
// every path.
TEST_F(ElementRoutesTest, RouteChoicesAndOutcomes) {
  const Point at{250, 225};
  const Point moved{260, 230};
  const Rect box{200, 200, 300, 250};
  const auto give_back = std::string("; give back ") + input::hwnd_text(id("front")) + " pid 100";
  const std::string chromium_refused =
      "Element [4.2] resolves to (700,200), which was read while window 0xb10 was minimized. Re-snapshot with "
      "get_window_state before retrying.";
  const std::string not_visible =
      "Element [2] resolves to (250,225) but is not visibly actionable — tried UIA ScrollIntoView but it is still "
      "off-screen, so %s would land on whatever covers that point. Make the window taller or scroll the region "
      "into view, then retry.";
  const auto not_visible_for = [&](std::string_view verb) {
    std::string text = not_visible;
    text.replace(text.find("%s"), 2, verb);
    return text;
  };
  const auto refusal_structured = [](std::string_view code, const std::string& message) {
    Json structured{{"status", "refused"}, {"code", code}, {"effect", "refused"},
                    {"refusal", Json{{"code", code}, {"message", message}}}};
    return structured.dump();
  };
  // The shop's class, a click, and the failure as the cause.
  const auto background_refusal = [](std::string_view effect, const std::string& cause) {
    Json structured{{"target_class", "Shop"},
                    {"event_kind", "mouse_click"},
                    {"cause", cause},
                    {"effect", effect},
                    {"code", "background_unavailable"},
                    {"suggestion", R"(Retry this action with delivery_mode:"foreground".)"},
                    {"escalation",
                     Json{{"recommended", "foreground"},
                          {"reason",
                           "background input could not be delivered by the coordinate actuator; retry this action "
                           "with delivery_mode:\"foreground\"."}}}};
    return structured.dump();
  };
  const auto background_refusal_text = [](const std::string& cause) {
    return "Background delivery is not available for target window class 'Shop' on this event kind (mouse_click): " +
           cause +
           ". Retry this action with delivery_mode:\"foreground\"; Zor Driver will activate the target for the "
           "action and restore the previous foreground afterward.";
  };
  const std::string minimized_text =
      "refused (window_minimized): Element [2] resolves to (250,225), which is the Win32 iconic sentinel rather than "
      "a location on any display — window 0xc10 is minimized, so clicking would be posted off-screen and silently do "
      "nothing. Call bring_to_front with this window_id to restore it, then re-snapshot with get_window_state before "
      "retrying.";

  struct Setup {
    bool msaa = false;
    std::optional<std::int32_t> role;
    Point point{250, 225};
    std::optional<Rect> bounds;
    bool read_while_minimized = false;
    const char* window = "shop";
    std::uint32_t pid = 100;
    std::expected<void, std::string> expand = {};
    ActionAnswer action = uia::ElementActionPostAtPoint{{}, {250, 225}};
    input::BackgroundClickResult posted = {};
    input::BackgroundClickResult fallback = {};
    input::DeliveryResult send = {};
    std::optional<bool> offscreen = false;
    std::optional<Point> scrolled;
  };
  const auto fall_back = [](bool inject, Point point, std::vector<ActionTransport> attempts) {
    if (inject) return ActionAnswer(uia::ElementActionInjectAtPoint{std::move(attempts), point});
    return ActionAnswer(uia::ElementActionPostAtPoint{std::move(attempts), point});
  };
  const struct Row {
    const char* name;
    Setup setup;
    ClickRequest request;
    std::string text;
    std::string structured;  // "none": no structured object
    bool error;
    std::string record;  // the action record: route<-attempts
    std::string jobs;    // what the jobs were asked, in order
    int winui_checks;
    int captures;
  } rows[] = {
      // Expansion, in either delivery mode.
      {"expand in the background", {}, routes_request("left", 1, false, "expand"),
       "✅ Expanded UIA element [4.2] via ExpandCollapsePattern.", unverified("uia_expand_collapse"), false, "none",
       "expand [4.2]", 0, 0},
      {"expand in the foreground", {.bounds = box}, routes_request("right", 2, true, "expand"),
       "✅ Expanded UIA element [4.2] via ExpandCollapsePattern.", unverified("uia_expand_collapse"), false, "none",
       "expand [4.2]", 0, 0},
      {"expand fails", {.expand = std::unexpected(std::string("ExpandCollapsePattern unavailable: no pattern"))},
       routes_request("left", 1, false, "expand"), "ExpandCollapsePattern unavailable: no pattern", "none", true,
       "none", "expand [4.2]", 0, 0},
      // Background.
      {"a minimised window is refused first", {.window = "mini", .pid = 130}, routes_request("right", 1),
       minimized_text, refusal_structured("window_minimized", minimized_text.substr(28)), true, "none", "", 0, 0},
      {"right single: WinUI 3 step, no Chromium step, no simple invoke", {.point = {700, 200}, .window = "chrome", .pid = 120,
       .action = fall_back(false, {700, 200}, {})},
       routes_request("right", 1), "✅ Performed ShowMenu on [4.2] (screen (700,200)).", unverified("post_message"),
       false, "windows_post_message", "action (700,200) simple=0 mode=1; post (700,200) n=1 right", 1, 0},
      {"middle single sets the simple-invoke flag",
       {.action = uia::ElementActionPerformed{"✅ Performed UIA Invoke on [2] (screen (250,225)).",
                                              ActionTransport::windows_uia_invoke, {}}},
       routes_request("middle", 1), "✅ Performed UIA Invoke on [2] (screen (250,225)).", unverified("ax"), false,
       "windows_uia_invoke", "action (250,225) simple=1 mode=1", 1, 0},
      {"left double clears it; the job's route and attempts",
       {.action = uia::ElementActionPerformed{"✅ Performed UIA Toggle on [2] (screen (250,225)).",
                                              ActionTransport::windows_uia_toggle,
                                              {ActionTransport::windows_uia_invoke}}},
       routes_request("left", 2), "✅ Performed UIA Toggle on [2] (screen (250,225)).", unverified("ax"), false,
       "windows_uia_toggle<-windows_uia_invoke", "action (250,225) simple=0 mode=1", 1, 0},
      {"the action's refusal", {.action = std::unexpected(uia::ElementActionError{"element action was refused"})},
       routes_request("left", 1), "element action was refused", "none", true, "none", "action (250,225) simple=1 mode=1", 0, 0},
      // Chromium, left single click.
      {"Chromium is posted", {.point = {700, 200}, .bounds = box, .window = "chrome", .pid = 120},
       routes_request("left", 1),
       "✅ Posted click on Chromium element [4.2] at screen (700,200) (background, no foreground swap).",
       unverified("post_message"), false, "windows_post_message", "post (700,200) n=1 left", 0, 0},
      {"Chromium read while minimised", {.point = {700, 200}, .read_while_minimized = true, .window = "chrome",
       .pid = 120},
       routes_request("left", 1), chromium_refused, refusal_structured("element_not_visible", chromium_refused), true,
       "none", "", 0, 0},
      {"Chromium post fails",
       {.point = {700, 200}, .window = "chrome", .pid = 120,
        .posted = std::unexpected(input::BackgroundClickError("PostMessageW failed: Access is denied."))},
       routes_request("left", 1), "PostMessageW failed: Access is denied.", "none", true, "none",
       "post (700,200) n=1 left", 0, 0},
      // Fall-backs.
      {"posted at a new point: captured first",
       {.action = fall_back(false, moved, {ActionTransport::windows_uia_invoke})}, routes_request("left", 1),
       "✅ Performed PostMessage click on [4.2] (screen (260,230)).", unverified("post_message"), false,
       "windows_post_message<-windows_uia_invoke", "action (250,225) simple=1 mode=1; post (260,230) n=1 left", 0, 1},
      {"injected at the element point", {.action = fall_back(true, at, {})}, routes_request("right", 1),
       "✅ Injected click on [4.2] (screen (250,225), background, no foreground swap).", unverified("pixel"), false,
       "windows_targeted_injection", "action (250,225) simple=0 mode=1; inject (250,225) n=1 right", 1, 0},
      {"an interrupted stroke may have landed",
       {.action = fall_back(true, at, {}),
        .fallback = std::unexpected(input::BackgroundClickError(
            input::StrokeInterrupted{"InjectSyntheticPointerInput(pen): gone"}))},
       routes_request("left", 1), background_refusal_text("InjectSyntheticPointerInput(pen): gone"),
       background_refusal("unverifiable", "InjectSyntheticPointerInput(pen): gone"), true, "none",
       "action (250,225) simple=1 mode=1; inject (250,225) n=1 left", 0, 0},
      {"a refused injection",
       {.action = fall_back(true, at, {}),
        .fallback = std::unexpected(input::BackgroundClickError("target window is not a window"))},
       routes_request("left", 1), background_refusal_text("target window is not a window"),
       background_refusal("refused", "target window is not a window"), true, "none",
       "action (250,225) simple=1 mode=1; inject (250,225) n=1 left", 0, 0},
      {"a failed post", {.fallback = std::unexpected(input::BackgroundClickError("PostMessageW failed"))},
       routes_request("right", 1), "PostMessageW failed", "none", true, "none",
       "action (250,225) simple=0 mode=1; post (250,225) n=1 right", 1, 0},
      // Foreground.
      {"foreground click, then the give-back", {.bounds = box}, routes_request("left", 1, true),
       "✅ Performed SendInput click on [4.2] at screen (250,225) (delivery_mode:foreground).", unverified("pixel"),
       false, "none", "send (250,225) n=1 left activate" + give_back, 0, 0},
      {"modifiers: the point is read again", {.scrolled = moved}, routes_request("left", 1, true, {}, {"shift"}),
       "✅ Performed SendInput click on [4.2] at screen (260,230) (delivery_mode:foreground).", unverified("pixel"),
       false, "none", "send (260,230) n=1 left+shift activate" + give_back, 0, 0},
      {"the visibility check moves it", {.offscreen = true, .scrolled = moved}, routes_request("left", 1, true),
       "✅ Performed SendInput click on [4.2] at screen (260,230) (delivery_mode:foreground).", unverified("pixel"),
       false, "none", "send (260,230) n=1 left activate" + give_back, 0, 1},
      {"not visible", {.offscreen = true}, routes_request("left", 1, true), not_visible_for("a foreground click"),
       refusal_structured("element_not_visible", not_visible_for("a foreground click")), true, "none", "", 0, 0},
      {"a failed foreground click still gives back",
       {.send = std::unexpected(input::DeliveryError("SetForegroundWindow failed"))}, routes_request("left", 2, true),
       "SetForegroundWindow failed", "none", true, "none", "send (250,225) n=2 left activate" + give_back, 0, 0},
      // MSAA.
      {"split button expanded at its dropdown half", {.msaa = true, .role = 62, .bounds = Rect{200, 200, 300, 251}},
       routes_request("left", 1, false, "expand"), "✅ Performed SendInput click on MSAA [4.2] dropdown half at (296,225).",
       unverified("msaa"), false, "none", "send (296,225) n=1 left no-activate" + give_back, 0, 0},
      {"the halving truncates toward zero", {.msaa = true, .role = 56, .bounds = Rect{-100, -11, -20, 0}},
       routes_request("left", 1, true, "expand"), "✅ Performed SendInput click on MSAA [4.2] dropdown half at (-24,-5).",
       unverified("msaa"), false, "none", "send (-24,-5) n=1 left activate" + give_back, 0, 0},
      {"a dropdown without cached bounds", {.msaa = true, .role = 57}, routes_request("left", 1, false, "expand"),
       "MSAA element [4.2] has no cached rect — cannot dispatch action:\"expand\". Re-run get_window_state to "
       "refresh the cache.",
       "none", true, "none", "", 0, 0},
      {"expand on another role", {.msaa = true, .role = 43, .bounds = box}, routes_request("left", 1, false, "expand"),
       "action:\"expand\" requested for MSAA element [4.2] but its role (Some(43)) is not a dropdown button. Use "
       "action:\"invoke\" or omit the action arg.",
       "none", true, "none", "", 0, 0},
      {"expand without a role", {.msaa = true, .bounds = box}, routes_request("left", 1, false, "expand"),
       "action:\"expand\" requested for MSAA element [4.2] but its role (None) is not a dropdown button. Use "
       "action:\"invoke\" or omit the action arg.",
       "none", true, "none", "", 0, 0},
      {"a split button without expand: its point, in the background through SendInput",
       {.msaa = true, .role = 58, .bounds = box}, routes_request("right", 1),
       "✅ Performed SendInput click on MSAA [4.2] press half at (250,225).", unverified("msaa"), false, "none",
       "send (250,225) n=1 right no-activate" + give_back, 0, 0},
      {"MSAA bounds read while minimised are checked first", {.msaa = true, .read_while_minimized = true},
       routes_request("left", 1, true), not_visible_for("clicking"),
       refusal_structured("element_not_visible", not_visible_for("clicking")), true, "none", "", 0, 0},
      {"a failed MSAA click still gives back",
       {.msaa = true, .send = std::unexpected(input::DeliveryError("SendInput inserted 2 of 6 events"))},
       routes_request("left", 1), "SendInput inserted 2 of 6 events", "none", true, "none",
       "send (250,225) n=1 left no-activate" + give_back, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::int64_t references = desktop_->live_element_references();
    jobs_ = std::make_shared<FakeElementJobs>();
    jobs_->expand_outcome = row.setup.expand;
    jobs_->action_outcome = row.setup.action;
    jobs_->posted_outcome = row.setup.posted;
    jobs_->fallback_outcome = row.setup.fallback;
    jobs_->send_outcome = row.setup.send;
    facilities_ = std::make_shared<CountingFacilities>(*desktop_);
    facilities_->offscreen = row.setup.offscreen;
    facilities_->scrolled = row.setup.scrolled;
    context_.pointer_capture =
        std::make_shared<core::recording::ClickSourceSlot>(id(row.setup.window).value, row.setup.pid);

    const ToolResult result =
        route(row.request, row.setup.window, row.setup.pid,
              element(row.setup.msaa, row.setup.role, row.setup.point, row.setup.bounds,
                      row.setup.read_while_minimized));
    EXPECT_EQ(result.is_error.value_or(false), row.error);
    EXPECT_EQ(routes_text_of(result), row.text);
    EXPECT_EQ(routes_structured_of(result), row.structured);
    EXPECT_EQ(routes_record_of(result), row.record);
    EXPECT_EQ(jobs_->log(), row.jobs);
    EXPECT_EQ(facilities_->winui_checks.load(), row.winui_checks);
    EXPECT_EQ(facilities_->captures.load(), row.captures);
    EXPECT_EQ(desktop_->live_element_references(), references) << "the element was not let go of";
  }
  // The person's foreground was never touched by the fakes.
  EXPECT_EQ(desktop_->windows().foreground_window(), id("front"));
}

TEST(MsaaDropdownTest, RolesAndPoints) {
  for (const std::int32_t role : {56, 57, 58, 62}) EXPECT_TRUE(msaa_role_is_dropdown(role)) << role;
  for (const std::int32_t role : {0, 43, 55, 59, 61, 63}) EXPECT_FALSE(msaa_role_is_dropdown(role)) << role;
  EXPECT_FALSE(msaa_role_is_dropdown(std::nullopt));
  // Edges at the ends of the 32-bit range neither wrap nor overflow.
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  EXPECT_EQ(msaa_dropdown_point(Rect{0, kMax, kMin + 2, kMax}), (Point{kMin, kMax}));
  EXPECT_EQ(msaa_dropdown_point(Rect{0, kMin, 10, kMin}), (Point{6, kMin}));
}

// The real action and expansion jobs act through the element's own patterns
// and name its row.
TEST_F(ElementRoutesTest, TheRealActionAndExpansionJobs) {
  ClickElementJobs jobs;
  const ResolvedElement buy = element(false, std::nullopt, {250, 225}, std::nullopt, false);
  const auto action =
      jobs.element_action(*facilities_, buy, ClickDeliveryMode::unspecified, id("shop"), {250, 225}, true);
  ASSERT_TRUE(action) << action.error().text;
  const auto* done = std::get_if<uia::ElementActionPerformed>(&*action);
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->summary, "✅ Performed UIA Invoke on [2] (screen (250,225)).");
  EXPECT_EQ(done->route, ActionTransport::windows_uia_invoke);
  EXPECT_TRUE(done->failed_routes.empty());
  EXPECT_EQ(desktop_->acts(), (std::vector<platform::sim::ElementAct>{{platform::sim::Call::invoke, 2}}));

  // The visibility check is the call's, for "clicking": an element read
  // while its window was minimised and that cannot be scrolled in is
  // refused, as its text.
  ResolvedElement stale = element(false, std::nullopt, {250, 225}, std::nullopt, true);
  const auto refused =
      jobs.element_action(*facilities_, stale, ClickDeliveryMode::background, id("shop"), {250, 225}, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text,
            "Element [2] resolves to (250,225) but is not visibly actionable — tried UIA ScrollIntoView but it is "
            "still off-screen, so clicking would land on whatever covers that point. Make the window taller or "
            "scroll the region into view, then retry.");

  // The button has no ExpandCollapse pattern; an element the snapshot
  // does not hold is named by its row.
  const auto expanded = jobs.expand(*desktop_, buy, id("shop"), 100);
  ASSERT_FALSE(expanded);
  EXPECT_TRUE(expanded.error().starts_with("ExpandCollapsePattern unavailable: ")) << expanded.error();
  ResolvedElement uncached = buy;
  uncached.element = core::snapshot::SnapshotRow{};
  EXPECT_EQ(jobs.expand(*desktop_, uncached, id("shop"), 100).error(), "element [2] is not in the UIA cache");
}

// ---- Through the call, on the simulated desktop ----------------------------

class ElementClickCallTest : public ElementRoutesTest {
 public:
  void SetUp() override {
    ElementRoutesTest::SetUp();
    if (HasFatalFailure()) return;
    state_ = std::make_shared<state::WindowsDriverState>();
    state_->snapshot_store = std::make_shared<core::snapshot::SnapshotStore>("element-routes-test");
    env_.platform = desktop_.get();
    env_.state = state_;
    env_.element_routes = std::make_shared<ElementRoutes>();
  }

  // A snapshot of the shop holding one of its elements (its Buy button
  // unless told) as row 1, with the element's bounds.
  std::string shop_token(std::int32_t n = 0, core::snapshot::ElementBounds bounds = {200, 200, 300, 250, 250, 225}) {
    std::vector<core::snapshot::SnapshotRow> rows;
    rows.emplace_back();
    rows.emplace_back(core::snapshot::SnapshotRowPayload{shop_element(*desktop_, n), bounds});
    const auto recorded =
        state_->snapshot_store->record_window_snapshot(100, id("shop").value, std::move(rows), std::nullopt, {});
    EXPECT_TRUE(recorded);
    return core::snapshot::format_element_token(recorded ? recorded->snapshot_number : 0, 1);
  }
  std::int64_t no_activate_bit() const {
    return *desktop_->windows().window_long(id("shop"), platform::WindowLong::ex_style) &
           platform::window_ex_style::no_activate;
  }

  std::shared_ptr<state::WindowsDriverState> state_;
  ClickEnv env_;
};

// A background single click on an element is carried out by its own
// pattern: nothing is posted to the window, the person's foreground stays,
// and a pattern whose call failed shows in the action record as an attempt
// and a fallback to the next one.
TEST_F(ElementClickCallTest, ABackgroundElementClickActsThroughTheElementsPattern) {
  using platform::sim::Call;
  using platform::sim::ElementAct;
  using platform::sim::World;
  const struct Row {
    const char* name;
    std::int32_t element;
    core::snapshot::ElementBounds bounds;
    bool fail_invoke;
    std::string action;  // "{action} on [1] (screen ({point}))."
    std::string record;
    std::vector<ElementAct> acts;
  } rows[] = {
      {"a button is invoked", 0, {200, 200, 300, 250, 250, 225}, false, "Invoke on [1] (screen (250,225)).",
       "windows_uia_invoke", {{Call::invoke, 2}}},
      {"a check box with only Toggle is toggled", 1, {200, 260, 300, 290, 250, 275}, false,
       "Toggle on [1] (screen (250,275)).", "windows_uia_toggle", {{Call::toggle, 3}}},
      {"a failed Invoke falls back to Toggle", 2, {320, 200, 420, 250, 370, 225}, true,
       "Toggle on [1] (screen (370,225)).", "windows_uia_toggle<-windows_uia_invoke", {{Call::toggle, 4}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();
    if (row.fail_invoke) {
      desktop_->faults().add({Call::invoke, platform::sim::FaultTarget::element(4), std::nullopt,
                              platform::sim::FaultAction::fail_hresult(static_cast<std::int32_t>(0x80004005))});
    }
    const std::string token = shop_token(row.element, row.bounds);
    const ToolResult result = click_tool_run(env_, context_, Json{{"pid", 100}, {"element_token", token}});
    EXPECT_FALSE(result.is_error.value_or(false)) << routes_text_of(result);
    EXPECT_EQ(routes_text_of(result), "✅ Performed UIA " + row.action);
    EXPECT_EQ(routes_structured_of(result), unverified("ax"));
    EXPECT_EQ(routes_record_of(result), row.record);
    if (row.fail_invoke) {
      ASSERT_TRUE(result.action_record);
      ASSERT_EQ(result.action_record->fallbacks.size(), 1u);
      EXPECT_EQ(result.action_record->fallbacks[0].from, ActionTransport::windows_uia_invoke);
      EXPECT_EQ(result.action_record->fallbacks[0].to, ActionTransport::windows_uia_toggle);
    }
    EXPECT_EQ(desktop_->acts(), row.acts);
    EXPECT_TRUE(desktop_->received(id("shop")).empty()) << "input was posted";
    EXPECT_EQ(desktop_->clicks(id("shop")), (std::array<std::uint32_t, 3>{0, 0, 0}));
    EXPECT_EQ(desktop_->windows().foreground_window(), id("front"));
    EXPECT_EQ(no_activate_bit(), 0);
    // What the application did shows in the next read.
    const platform::ElementRef acted = shop_element(*desktop_, row.element);
    ASSERT_TRUE(acted);
    const bool joined = !desktop_->accessibility().initialize_com(platform::Apartment::multithreaded).failed();
    EXPECT_EQ(acted->current_property(platform::uia_property::toggle_toggle_state)->as_int32(),
              row.element == 0 ? platform::toggle_state::off : platform::toggle_state::on);
    if (joined) desktop_->accessibility().uninitialize_com();
  }
}

// A right click names no pattern: it is posted at the element's point, by
// the registered tool too.
TEST_F(ElementClickCallTest, ARightClickIsPostedEndToEnd) {
  const std::string token = shop_token();
  state::ToolMaterials materials;
  materials.state = state_;
  materials.platform = desktop_.get();
  const std::unique_ptr<core::tool::Tool> tool = state::windows_tool_factories().at("click")(materials);
  ASSERT_NE(tool, nullptr);
  const ToolResult registered = tool->call(context_, Json{{"pid", 100}, {"element_token", token}, {"button", "right"}});
  EXPECT_EQ(routes_text_of(registered), "✅ Performed ShowMenu on [" + token + "] (screen (250,225)).");
  EXPECT_EQ(routes_structured_of(registered), unverified("post_message"));
  EXPECT_EQ(desktop_->clicks(id("shop")), (std::array<std::uint32_t, 3>{0, 1, 0}));
  EXPECT_TRUE(desktop_->acts().empty());
  EXPECT_EQ(desktop_->windows().foreground_window(), id("front"));
}

// A call stopped while its job runs returns at once without its
// no-activate mark; the job runs to its end and then lets go of the
// element.
TEST_F(ElementClickCallTest, AStoppedCallLeavesTheJobRunning) {
  const std::int64_t references = desktop_->live_element_references();
  const std::string token = shop_token();
  const auto hold = std::make_shared<RoutesLatch>();
  jobs_->hold = hold;
  jobs_->action_outcome = uia::ElementActionPostAtPoint{{}, {250, 225}};
  const auto entered = std::make_shared<RoutesLatch>();
  jobs_->entered = entered;
  env_.element_routes = std::make_shared<ElementRoutes>(jobs_);
  std::stop_source stop;
  context_.stop = stop.get_token();

  auto call = std::async(std::launch::async,
                         [&] { return click_tool_run(env_, context_, Json{{"pid", 100}, {"element_token", token}}); });
  // The fall-back job is in flight and the mark is on.
  entered->wait();
  EXPECT_NE(no_activate_bit(), 0);
  stop.request_stop();
  const ToolResult stopped = call.get();
  EXPECT_EQ(routes_text_of(stopped), "Task error: task was cancelled");
  EXPECT_EQ(no_activate_bit(), 0);

  // The job is still running with its own copy of the element.
  state_->snapshot_store.reset();
  state_.reset();
  env_.state.reset();
  EXPECT_GT(desktop_->live_element_references(), references);
  hold->open();
  const auto limit = std::chrono::steady_clock::now() + 60s;
  while (desktop_->live_element_references() != references && std::chrono::steady_clock::now() < limit) {
    std::this_thread::yield();
  }
  EXPECT_EQ(desktop_->live_element_references(), references);
  EXPECT_EQ(jobs_->log(), "action (250,225) simple=1 mode=0; post (250,225) n=1 left");
}


// A list item below the visible part of its list (in a toolkit that drops
// posted input, so the click is injected at a checked point): the
// background click scrolls the list until the item shows, then clicks it at
// its new point.
// The catalog's far list item as row 1 of a snapshot, with the bounds read
// before the list scrolled.
std::string catalog_token(SimDesktop& desktop, core::snapshot::SnapshotStore& store) {
  std::vector<core::snapshot::SnapshotRow> rows;
  rows.emplace_back();
  platform::ElementRef far;
  {
    const bool joined = !desktop.accessibility().initialize_com(platform::Apartment::multithreaded).failed();
    auto automation = desktop.accessibility().create_automation();
    auto root = (*automation)->element_from_handle(desktop.window("catalog"));
    auto condition = (*automation)->create_true_condition();
    auto found = (*root)->find_all(platform::tree_scope::descendants, *condition);
    far = *(*found)->element(1);
    if (joined) desktop.accessibility().uninitialize_com();
  }
  rows.emplace_back(core::snapshot::SnapshotRowPayload{far, core::snapshot::ElementBounds{120, 900, 480, 920, 300, 910}});
  const auto recorded = store.record_window_snapshot(140, desktop.window("catalog").value, std::move(rows),
                                                     std::nullopt, {});
  EXPECT_TRUE(recorded);
  return core::snapshot::format_element_token(recorded ? recorded->snapshot_number : 0, 1);
}

// A foreground click stopped while the list scrolls its item in returns at
// once: the scrolling is a blocking step of the call.
TEST_F(ElementClickCallTest, AStoppedCallReturnsWhileTheElementIsScrolledIn) {
  const std::int64_t references = desktop_->live_element_references();
  const std::string token = catalog_token(*desktop_, *state_->snapshot_store);
  const auto hold = desktop_->faults().add(
      {platform::sim::Call::scroll, std::nullopt, std::nullopt, platform::sim::FaultAction::block()});
  std::stop_source stop;
  context_.stop = stop.get_token();
  auto call = std::async(std::launch::async, [&] {
    return click_tool_run(env_, context_, Json{{"pid", 140}, {"element_token", token}, {"delivery_mode", "foreground"}});
  });
  ASSERT_TRUE(desktop_->faults().wait_until_blocked(hold, 1, 60s));
  stop.request_stop();
  EXPECT_EQ(routes_text_of(call.get()), "Task error: task was cancelled");
  // The scroll runs on with its own copy of the element; the desktop must
  // outlive it, so the test waits until it lets go of the element.
  state_->snapshot_store.reset();
  state_.reset();
  env_.state.reset();
  desktop_->faults().release_all();
  const auto limit = std::chrono::steady_clock::now() + 60s;
  while (desktop_->live_element_references() != references && std::chrono::steady_clock::now() < limit) {
    std::this_thread::yield();
  }
  EXPECT_EQ(desktop_->live_element_references(), references);
  EXPECT_TRUE(desktop_->input_log().empty());
}

TEST_F(ElementClickCallTest, AnItemBelowTheVisibleListIsScrolledInAndClicked) {
  std::vector<core::snapshot::SnapshotRow> rows;
  rows.emplace_back();
  platform::ElementRef far;
  {
    const bool joined = !desktop_->accessibility().initialize_com(platform::Apartment::multithreaded).failed();
    auto automation = desktop_->accessibility().create_automation();
    auto root = (*automation)->element_from_handle(id("catalog"));
    auto condition = (*automation)->create_true_condition();
    auto found = (*root)->find_all(platform::tree_scope::descendants, *condition);
    far = *(*found)->element(1);
    if (joined) desktop_->accessibility().uninitialize_com();
  }
  rows.emplace_back(core::snapshot::SnapshotRowPayload{far, core::snapshot::ElementBounds{120, 900, 480, 920, 300, 910}});
  const auto recorded =
      state_->snapshot_store->record_window_snapshot(140, id("catalog").value, std::move(rows), std::nullopt, {});
  ASSERT_TRUE(recorded);
  const std::string token = core::snapshot::format_element_token(recorded->snapshot_number, 1);

  const ToolResult result = click_tool_run(env_, context_, Json{{"pid", 140}, {"element_token", token}});
  EXPECT_FALSE(result.is_error.value_or(false)) << routes_text_of(result);
  // Two large steps (centre 760, then 610) bring it inside the list.
  EXPECT_NE(routes_text_of(result).find("(300,610)"), std::string::npos) << routes_text_of(result);
  EXPECT_EQ(desktop_->acts(), (std::vector<platform::sim::ElementAct>{{platform::sim::Call::scroll, 41},
                                                                       {platform::sim::Call::scroll, 41}}));
  EXPECT_EQ(desktop_->clicks(id("catalog")), (std::array<std::uint32_t, 3>{1, 0, 0}));
  EXPECT_EQ(desktop_->windows().foreground_window(), id("front"));
}

// A foreground click leaves the shop in front; the give-back hands the
// foreground back to the window that had it before.
TEST_F(ElementClickCallTest, AForegroundClickGivesTheForegroundBack) {
  const std::string token = shop_token();
  const ToolResult result =
      click_tool_run(env_, context_, Json{{"pid", 100}, {"element_token", token}, {"delivery_mode", "foreground"}});
  EXPECT_FALSE(result.is_error.value_or(false)) << routes_text_of(result);
  EXPECT_EQ(desktop_->clicks(id("shop")), (std::array<std::uint32_t, 3>{1, 0, 0}));
  ASSERT_TRUE(uia::await_uia_workers_idle(60s));
  EXPECT_EQ(desktop_->windows().foreground_window(), id("front"));
}

}  // namespace
}  // namespace zor::driver::platform_windows::tools::click
