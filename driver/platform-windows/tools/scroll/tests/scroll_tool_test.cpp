#include "driver/platform-windows/tools/scroll/scroll_tool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "common/tests/bounded_wait.h"
#include "driver/contract/inputs/actions.h"
#include "driver/core/session/registry.h"
#include "driver/core/snapshot/element_token.h"
#include "driver/core/snapshot/snapshot_store.h"
#include "driver/platform-windows/tools/scroll/scroll_steps.h"
#include "driver/platform-windows/uia/worker.h"
#include "platform/sim/desktop.h"
#include "platform/sim/faults.h"

namespace zor::driver::platform_windows::tools::scroll {
namespace {

using namespace std::chrono_literals;
using contract::ToolResult;
using platform::WindowId;
using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::FaultRule;
using platform::sim::FaultTarget;
using platform::sim::ScrollPosition;
using platform::sim::SimDesktop;
namespace wm = platform::window_message;

// A reader with scroll bars whose tree holds a scrolled list (20 px a large
// step), a label without a Scroll pattern and a pane whose
// provider takes the foreground when scrolled; a minimised window of the
// same process; a Chromium widget window with a scrollable page; the window
// the person has in front.
constexpr const char* kScrollDesktop = R"json({
  "desktop": {"foreground": "other", "cursor": [5, 5]},
  "processes": [
    {"pid": 100, "image": "C:\\Apps\\Reader.exe", "threads": [200]},
    {"pid": 110, "image": "C:\\Apps\\other.exe", "threads": [210]},
    {"pid": 600, "image": "C:\\Apps\\Web.exe", "threads": [610]}
  ],
  "windows": [
    {"id": "reader", "hwnd": "0xA10", "class": "Reader", "title": "Reader", "pid": 100, "thread": 200,
     "rect": [100, 100, 500, 400], "behaviour": "scroll",
     "scroll": {"vertical": {"max": 100, "page": 10, "position": 50},
                "horizontal": {"max": 40, "page": 5, "position": 20}},
     "uia": {"id": 10, "children": [
       {"id": 11, "control_type": "List", "name": "Items", "rect": [110, 110, 490, 390], "patterns": ["Scroll"],
        "scroll": {"max_offset": 200, "large_step": 20, "small_step": 10},
        "children": [{"id": 12, "control_type": "ListItem", "name": "First", "rect": [110, 150, 490, 170]}]},
       {"id": 13, "control_type": "Text", "name": "Label", "rect": [110, 110, 200, 120]},
       {"id": 14, "control_type": "Pane", "name": "Taker", "rect": [300, 300, 400, 390], "patterns": ["Scroll"],
        "on_scroll": [{"foreground": "reader"}]}]}},
    {"id": "parked", "hwnd": "0xE10", "class": "Reader", "title": "Parked", "pid": 100, "thread": 200,
     "minimized": true, "rect": [0, 0, 300, 300]},
    {"id": "other", "hwnd": "0xB10", "class": "Other", "title": "Other", "pid": 110, "thread": 210,
     "rect": [600, 0, 800, 200]},
    {"id": "web", "hwnd": "0xD10", "class": "Chrome_WidgetWin_1", "title": "Web", "pid": 600, "thread": 610,
     "rect": [0, 500, 400, 800],
     "uia": {"id": 50, "children": [
       {"id": 51, "control_type": "Document", "name": "Page", "rect": [0, 500, 400, 800], "patterns": ["Scroll"]}]}}
  ]
})json";

std::string text_of(const ToolResult& result) {
  if (result.content.empty()) return {};
  const auto* text = std::get_if<contract::TextContent>(&result.content.front());
  return text == nullptr ? std::string() : text->text;
}

std::string structured_of(const ToolResult& result) {
  return result.structured_content ? compact(*result.structured_content) : std::string("<none>");
}

// A posted scroll message: which bar and which code.
struct Posted {
  std::uint32_t message = 0;
  std::uint64_t code = 0;
  friend bool operator==(const Posted&, const Posted&) = default;
};

// A wheel record of the input stream.
struct Wheel {
  std::uint32_t flags = 0;
  std::uint32_t data = 0;
  friend bool operator==(const Wheel&, const Wheel&) = default;
};

class ScrollToolTest : public ::testing::Test {
 protected:
  void SetUp() override { load(); }

  void TearDown() override {
    // A worker a test left behind must not outlive the desktop it uses.
    EXPECT_TRUE(uia::await_uia_workers_idle(30s));
  }

  void load() {
    auto loaded = SimDesktop::from_json(Json::parse(kScrollDesktop), clock_);
    ASSERT_TRUE(loaded) << loaded.error();
    desktop_ = std::move(*loaded);
    store_ = std::make_shared<core::snapshot::SnapshotStore>("scroll-tool-test", sessions_);
    auto state = std::make_shared<state::WindowsDriverState>();
    state->snapshot_store = store_;
    env_ = ScrollEnv{};
    env_.platform = desktop_.get();
    env_.state = state;
    env_.uia_gate = std::make_shared<single_flight::SingleFlight>(clock_, 0s);
  }

  WindowId id(const char* name) const { return desktop_->window(name); }
  ToolResult run(const Json& arguments) { return scroll_tool_run(env_, context_, arguments); }

  std::vector<Posted> posted(const char* window) const {
    std::vector<Posted> out;
    for (const auto& m : desktop_->received(id(window))) {
      if (m.message == wm::vscroll || m.message == wm::hscroll) out.push_back({m.message, m.wparam});
    }
    return out;
  }

  std::vector<Wheel> wheels() const {
    std::vector<Wheel> out;
    for (const auto& record : desktop_->input_log()) {
      if (record.type == platform::InputType::mouse) out.push_back({record.mouse.flags, record.mouse.mouse_data});
    }
    return out;
  }

  std::size_t scroll_acts(std::uint64_t element) const {
    std::size_t n = 0;
    for (const auto& act : desktop_->acts()) n += act.call == Call::scroll && act.element == element ? 1 : 0;
    return n;
  }

  bool no_activate(const char* window) const {
    const auto style = desktop_->windows().window_long(id(window), platform::WindowLong::ex_style);
    return style && (*style & platform::window_ex_style::no_activate) != 0;
  }

  // A token for the element of `window`'s tree with that fixture id,
  // recorded in a snapshot of `window` of `pid`.
  std::string token_for(std::int32_t pid, const char* window, std::uint64_t element_id) {
    platform::ElementRef found;
    const bool joined = !desktop_->accessibility().initialize_com(platform::Apartment::multithreaded).failed();
    if (auto automation = desktop_->accessibility().create_automation(); automation && *automation) {
      auto root = (*automation)->element_from_handle(id(window));
      auto condition = (*automation)->create_true_condition();
      if (root && *root && condition) {
        if (element_id == 0) found = *root;
        auto all = (*root)->find_all(platform::tree_scope::descendants, *condition);
        for (std::int32_t i = 0; all && *all && i < (*all)->length().value_or(0); ++i) {
          auto element = (*all)->element(i);
          if (!element || !*element) continue;
          auto name = (*element)->current_property(platform::uia_property::name);
          static const std::map<std::uint64_t, std::u16string> kNames{
              {11, u"Items"}, {12, u"First"}, {13, u"Label"}, {14, u"Taker"}, {51, u"Page"}};
          if (name && name->as_string() != nullptr && kNames.contains(element_id) &&
              *name->as_string() == kNames.at(element_id)) {
            found = *element;
          }
        }
      }
    }
    if (joined) desktop_->accessibility().uninitialize_com();
    EXPECT_TRUE(found) << "no element " << element_id;
    std::vector<core::snapshot::SnapshotRow> rows;
    rows.emplace_back(
        core::snapshot::SnapshotRowPayload{std::move(found), core::snapshot::ElementBounds{0, 0, 10, 10, 5, 5}});
    const auto recorded = store_->record_window_snapshot(pid, id(window).value, std::move(rows), std::nullopt, {});
    EXPECT_TRUE(recorded);
    return core::snapshot::format_element_token(recorded ? recorded->snapshot_number : 0, 0);
  }

  // The element's rectangle as a current read sees it.
  platform::Rect current_rect(std::uint64_t element_id) {
    const std::string token = token_for(100, "reader", element_id);
    auto target = store_->resolve_snapshot_element_target(100, Json{{"element_token", token}});
    const auto* resolved = std::get_if<core::snapshot::ElementTarget>(&target);
    if (resolved == nullptr) return {};
    const auto& element = std::get<platform::ElementRef>(resolved->row->element);
    auto rect = element->current_property(platform::uia_property::bounding_rectangle);
    return rect && rect->as_rect() ? *rect->as_rect() : platform::Rect{};
  }

  ManualClock clock_;
  std::unique_ptr<SimDesktop> desktop_;
  core::session::SessionRegistry sessions_{clock_};
  std::shared_ptr<core::snapshot::SnapshotStore> store_;
  ScrollEnv env_;
  core::tool::CallContext context_;
};

constexpr const char* kBackgroundRefusal =
    R"({"target_class":"Reader","event_kind":"mouse_scroll","effect":"refused","code":"background_unavailable",)";

// Every window route in one table: the answer byte for byte, the messages
// the reader read and the wheel records the stream took.
TEST_F(ScrollToolTest, WindowCallsAnswerAndDeliverAsTheirArgumentsSay) {
  const Posted down{wm::vscroll, 1};
  const std::uint32_t wheel = platform::mouse_flags::wheel;
  const struct {
    const char* name;
    Json arguments;
    std::string text;
    bool error;
    std::vector<Posted> posts;
    std::vector<Wheel> wheels;
  } cases[] = {
      {"amount 0 is one tick", Json{{"pid", 100}, {"direction", "down"}, {"amount", 0}},
       "✅ Scrolled pid 100 down via 1× SB_LINEDOWN message(s).", false, {down}, {}},
      {"amount 80 is fifty", Json{{"pid", 100}, {"direction", "down"}, {"amount", 80}},
       "✅ Scrolled pid 100 down via 50× SB_LINEDOWN message(s).", false, std::vector<Posted>(50, down), {}},
      {"amount 50 stays", Json{{"pid", 100}, {"direction", "down"}, {"amount", 50}},
       "✅ Scrolled pid 100 down via 50× SB_LINEDOWN message(s).", false, std::vector<Posted>(50, down), {}},
      {"amount 51 is fifty", Json{{"pid", 100}, {"direction", "down"}, {"amount", 51}},
       "✅ Scrolled pid 100 down via 50× SB_LINEDOWN message(s).", false, std::vector<Posted>(50, down), {}},
      {"amount -2 is the default", Json{{"pid", 100}, {"direction", "down"}, {"amount", -2}},
       "✅ Scrolled pid 100 down via 3× SB_LINEDOWN message(s).", false, {down, down, down}, {}},
      {"amount 2.5 is the default", Json{{"pid", 100}, {"direction", "down"}, {"amount", 2.5}},
       "✅ Scrolled pid 100 down via 3× SB_LINEDOWN message(s).", false, {down, down, down}, {}},
      {"PAGE in capitals is a line", Json{{"pid", 100}, {"direction", "up"}, {"amount", 1}, {"by", "PAGE"}},
       "✅ Scrolled pid 100 up via 1× SB_LINEUP message(s).", false, {{wm::vscroll, 0}}, {}},
      {"page up", Json{{"pid", 100}, {"direction", "up"}, {"amount", 2}, {"by", "page"}},
       "✅ Scrolled pid 100 up via 2× SB_PAGEUP message(s).", false, {{wm::vscroll, 2}, {wm::vscroll, 2}}, {}},
      {"line right", Json{{"pid", 100}, {"direction", "right"}, {"amount", 1}, {"by", "line"}},
       "✅ Scrolled pid 100 right via 1× SB_LINERIGHT message(s).", false, {{wm::hscroll, 1}}, {}},
      {"page left", Json{{"pid", 100}, {"direction", "left"}, {"amount", 1}, {"by", "page"}},
       "✅ Scrolled pid 100 left via 1× SB_PAGELEFT message(s).", false, {{wm::hscroll, 2}}, {}},
      {"an unknown direction posts line-downs in the background",
       Json{{"pid", 100}, {"direction", "sideways"}, {"by", "page"}},
       "✅ Scrolled pid 100 sideways via 3× SB_LINEDOWN message(s).", false, {down, down, down}, {}},
      {"a delivery mode of another name is background",
       Json{{"pid", 100}, {"direction", "down"}, {"amount", 1}, {"delivery_mode", "foregroundX"}},
       "✅ Scrolled pid 100 down via 1× SB_LINEDOWN message(s).", false, {down}, {}},
      {"background with only x posts", Json{{"pid", 100}, {"direction", "down"}, {"amount", 1}, {"x", 5}},
       "✅ Scrolled pid 100 down via 1× SB_LINEDOWN message(s).", false, {down}, {}},
      {"the named window", Json{{"pid", 100}, {"window_id", 0xA10}, {"direction", "down"}, {"amount", 1}},
       "✅ Scrolled pid 100 down via 1× SB_LINEDOWN message(s).", false, {down}, {}},
      {"FOREGROUND in capitals is foreground", Json{{"pid", 100}, {"direction", "down"}, {"delivery_mode", "FOREGROUND"}},
       "✅ Scrolled down via SendInput wheel (3 tick(s)) at screen (300,250) (delivery_mode:foreground).", false, {},
       {{wheel, static_cast<std::uint32_t>(-360)}}},
      {"foreground amount 80 is fifty",
       Json{{"pid", 100}, {"direction", "up"}, {"amount", 80}, {"delivery_mode", "foreground"}},
       "✅ Scrolled up via SendInput wheel (50 tick(s)) at screen (300,250) (delivery_mode:foreground).", false, {},
       {{wheel, 6000}}},
      {"foreground page is three lines a tick",
       Json{{"pid", 100}, {"direction", "left"}, {"amount", 2}, {"by", "page"}, {"delivery_mode", "foreground"}},
       "✅ Scrolled left via SendInput wheel (6 tick(s)) at screen (300,250) (delivery_mode:foreground).", false, {},
       {{platform::mouse_flags::horizontal_wheel, static_cast<std::uint32_t>(-720)}}},
      {"foreground with an unknown direction",
       Json{{"pid", 100}, {"direction", "sideways"}, {"delivery_mode", "foreground"}},
       "scroll: unknown direction \"sideways\" — expected up, down, left, right.", true, {}, {}},
      {"foreground with only y", Json{{"pid", 100}, {"direction", "down"}, {"y", 5}, {"delivery_mode", "foreground"}},
       "scroll requires x and y together.", true, {}, {}},
      {"a pid without windows", Json{{"pid", 4242}, {"direction", "down"}},
       "No windows found for pid 4242. Provide window_id.", true, {}, {}},
      {"the pid's low 32 bits name it", Json{{"pid", 4294967396LL}, {"direction", "down"}, {"amount", 1}},
       "✅ Scrolled pid 4294967396 down via 1× SB_LINEDOWN message(s).", false, {down}, {}},
      {"a minimised window has no wheel point",
       Json{{"pid", 100}, {"window_id", 0xE10}, {"direction", "down"}, {"delivery_mode", "foreground"}},
       "scroll: could not resolve on-screen bounds for window 0xe10 (pid 100) to target the wheel. The window may be "
       "minimized or off-screen — call bring_to_front first.",
       true, {}, {}},
      {"no pid", Json{{"direction", "down"}}, "Missing required integer field pid.", true, {}, {}},
      {"a fractional pid", Json{{"pid", 100.5}, {"direction", "down"}}, "Missing required integer field pid.", true,
       {}, {}},
      {"a pid past 2^63 - 1", Json{{"pid", 9223372036854775808ULL}, {"direction", "down"}},
       "Missing required integer field pid.", true, {}, {}},
      {"no direction", Json{{"pid", 100}}, "Missing required string field direction.", true, {}, {}},
      {"a direction that is not text", Json{{"pid", 100}, {"direction", 1}}, "Missing required string field direction.",
       true, {}, {}},
      {"not an object", Json::array({100, "down"}), "Missing required string field direction.", true, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    load();
    const ToolResult result = run(c.arguments);
    EXPECT_EQ(text_of(result), c.text);
    EXPECT_EQ(result.is_error.value_or(false), c.error);
    EXPECT_EQ(structured_of(result), "<none>");
    EXPECT_EQ(posted("reader"), c.posts);
    EXPECT_EQ(wheels(), c.wheels);
    EXPECT_EQ(desktop_->input().cursor_pos().value_or(platform::Point{}), (platform::Point{5, 5}));
  }
}

// The posted codes move the reader's bars as its message loop reads them.
TEST_F(ScrollToolTest, ThePostedMessagesMoveTheScrollBars) {
  ASSERT_EQ(desktop_->scroll_position(id("reader")), (ScrollPosition{50, 20}));
  EXPECT_FALSE(run(Json{{"pid", 100}, {"direction", "up"}, {"amount", 3}, {"by", "page"}}).is_error.value_or(false));
  EXPECT_EQ(desktop_->scroll_position(id("reader")), (ScrollPosition{20, 20}));
  EXPECT_FALSE(run(Json{{"pid", 100}, {"direction", "right"}, {"amount", 2}}).is_error.value_or(false));
  EXPECT_EQ(desktop_->scroll_position(id("reader")), (ScrollPosition{20, 22}));
  // The foreground wheel reaches the window under the cursor: 3 lines a
  // notch, forward is up.
  EXPECT_FALSE(
      run(Json{{"pid", 100}, {"direction", "down"}, {"amount", 2}, {"delivery_mode", "foreground"}}).is_error.value_or(false));
  EXPECT_EQ(desktop_->scroll_position(id("reader")), (ScrollPosition{26, 22}));
}

// Refusals of background delivery send nothing.
TEST_F(ScrollToolTest, BackgroundRefusalsSendNothing) {
  const std::string token = token_for(600, "web", 51);
  const struct {
    const char* name;
    Json arguments;
    std::string structured_prefix;
  } cases[] = {
      {"x and y in the background", Json{{"pid", 100}, {"direction", "down"}, {"x", 5}, {"y", 6}}, kBackgroundRefusal},
      {"a Chromium widget window", Json{{"pid", 600}, {"direction", "down"}},
       R"({"target_class":"Chrome_WidgetWin_1","event_kind":"mouse_scroll","effect":"refused",)"},
      {"a Chromium widget window at a point", Json{{"pid", 600}, {"direction", "down"}, {"x", 5}, {"y", 6}},
       R"({"target_class":"Chrome_WidgetWin_1","event_kind":"mouse_scroll","effect":"refused",)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolResult result = run(c.arguments);
    EXPECT_TRUE(result.is_error.value_or(false));
    EXPECT_TRUE(text_of(result).starts_with("Background delivery is not available for target window class")) << text_of(result);
    EXPECT_TRUE(structured_of(result).starts_with(c.structured_prefix)) << structured_of(result);
    EXPECT_NE(structured_of(result).find(R"("code":"background_unavailable")"), std::string::npos);
  }
  EXPECT_EQ(posted("reader"), std::vector<Posted>{});
  EXPECT_TRUE(desktop_->received(id("web")).empty());
  EXPECT_EQ(scroll_acts(51), 0u);
  EXPECT_TRUE(wheels().empty());
}

// The Chromium refusal is about wheel and scroll-bar events: a page element
// named by token scrolls through its Scroll pattern in the background,
// sends no event and leaves the person's window in front; the answer names
// the background mode it used.
TEST_F(ScrollToolTest, AChromiumPageElementScrollsThroughItsPatternInTheBackground) {
  const std::string token = token_for(600, "web", 51);
  auto done = std::async(std::launch::async, [&] { return run(Json{{"pid", 600}, {"direction", "down"}, {"element_token", token}}); });
  // The background route settles 50 ms on the desktop's clock.
  for (int i = 0; i < 10000 && done.wait_for(1ms) != std::future_status::ready; ++i) clock_.advance(10ms);
  const ToolResult result = testing_support::take_signal(std::move(done));
  EXPECT_FALSE(result.is_error.value_or(false)) << text_of(result);
  EXPECT_EQ(text_of(result), "Scrolled down 3 ticks via UIA (delivery_mode:background).");
  EXPECT_EQ(structured_of(result), R"({"path":"uia","verified":false,"delivery_mode":"background"})");
  EXPECT_EQ(scroll_acts(51), 3u);
  EXPECT_TRUE(wheels().empty());
  EXPECT_EQ(desktop_->windows().foreground_window(), id("other"));
}

// The desktop route: the refusal without a desktop scope, the wheel at the
// screen point with the unclamped amount, the typed reading's refusals.
TEST_F(ScrollToolTest, TheDesktopRouteWheelsAtTheScreenPoint) {
  const std::uint32_t wheel = platform::mouse_flags::wheel;
  const struct {
    const char* name;
    Json arguments;
    std::string text;
    std::string structured;
    std::vector<Wheel> wheels;
  } cases[] = {
      {"no scope", Json{{"x", 10}, {"y", 20}, {"direction", "down"}},
       "scroll: x,y given with no pid/window_id requires scope=\"desktop\"; use get_desktop_state to pick "
       "coordinates, or pass a pid/window_id.",
       R"({"code":"desktop_coordinate_scope_required","suggestion":"pass scope=desktop"})", {}},
      {"a scope in capitals", Json{{"x", 10}, {"y", 20}, {"direction", "down"}, {"scope", "Desktop"}, {"pid", nullptr}},
       "scroll: x,y given with no pid/window_id requires scope=\"desktop\"; use get_desktop_state to pick "
       "coordinates, or pass a pid/window_id.",
       R"({"code":"desktop_coordinate_scope_required","suggestion":"pass scope=desktop"})", {}},
      {"amount 0 is a delta of 0", Json{{"x", 10}, {"y", 20}, {"direction", "down"}, {"scope", "desktop"}, {"amount", 0}},
       "✅ Scrolled down via SendInput wheel (0 tick(s)) at screen (10,20) (desktop scope).", "<none>", {{wheel, 0}}},
      {"by is not used", Json{{"x", 10.9}, {"y", -3.5}, {"direction", "up"}, {"scope", "desktop"}, {"by", "page"},
                              {"window_id", nullptr}},
       "✅ Scrolled up via SendInput wheel (3 tick(s)) at screen (10,-3) (desktop scope).", "<none>", {{wheel, 360}}},
      {"the amount is not clamped", Json{{"x", 1}, {"y", 2}, {"direction", "right"}, {"scope", "desktop"}, {"amount", 80}},
       "✅ Scrolled right via SendInput wheel (80 tick(s)) at screen (1,2) (desktop scope).", "<none>",
       {{platform::mouse_flags::horizontal_wheel, 9600}}},
      {"the amount's low 32 bits", Json{{"x", 1}, {"y", 2}, {"direction", "down"}, {"scope", "desktop"},
                                        {"amount", 4294967297ULL}},
       "✅ Scrolled down via SendInput wheel (1 tick(s)) at screen (1,2) (desktop scope).", "<none>",
       {{wheel, static_cast<std::uint32_t>(-120)}}},
      {"coordinates past the 32-bit range", Json{{"x", 1e12}, {"y", -1e12}, {"direction", "left"}, {"scope", "desktop"},
                                                 {"amount", 1}},
       "✅ Scrolled left via SendInput wheel (1 tick(s)) at screen (2147483647,-2147483648) (desktop scope).", "<none>",
       {{platform::mouse_flags::horizontal_wheel, static_cast<std::uint32_t>(-120)}}},
      {"a direction the typed input does not know",
       Json{{"x", 1}, {"y", 2}, {"direction", "sideways"}, {"scope", "desktop"}},
       "scroll: invalid arguments: unknown variant `sideways`, expected one of `up`, `down`, `left`, `right`",
       R"({"code":"invalid_arguments","tool":"scroll","detail":"unknown variant `sideways`, expected one of `up`, `down`, `left`, `right`"})",
       {}},
      {"a negative amount", Json{{"x", 1}, {"y", 2}, {"direction", "up"}, {"scope", "desktop"}, {"amount", -1}},
       "scroll: invalid arguments: invalid value: integer `-1`, expected u64",
       R"({"code":"invalid_arguments","tool":"scroll","detail":"invalid value: integer `-1`, expected u64"})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    load();
    const ToolResult result = run(c.arguments);
    EXPECT_EQ(text_of(result), c.text);
    EXPECT_EQ(result.is_error.value_or(false), c.structured != "<none>");
    EXPECT_EQ(structured_of(result), c.structured);
    EXPECT_EQ(wheels(), c.wheels);
    EXPECT_EQ(desktop_->input().cursor_pos().value_or(platform::Point{}), (platform::Point{5, 5}));
  }
}

// The cursor stays at the point 20 ms of the desktop's clock, then goes
// back; a SendInput that inserts nothing puts it back at once.
TEST_F(ScrollToolTest, TheWheelHoldsTheCursorAndAlwaysPutsItBack) {
  const Json at_desktop{{"x", 40}, {"y", 50}, {"direction", "down"}, {"scope", "desktop"}, {"amount", 1}};
  const auto before = clock_.now();
  EXPECT_FALSE(run(at_desktop).is_error.value_or(false));
  EXPECT_EQ(clock_.now() - before, 20ms);
  EXPECT_EQ(desktop_->sleep_log(), (std::vector<std::chrono::nanoseconds>{20ms}));
  EXPECT_EQ(desktop_->input().cursor_pos().value_or(platform::Point{}), (platform::Point{5, 5}));

  desktop_->set_send_input_limit(0);
  const ToolResult refused = run(at_desktop);
  EXPECT_EQ(text_of(refused), "SendInput inserted 0/1 wheel events");
  EXPECT_TRUE(refused.is_error.value_or(false));
  EXPECT_EQ(desktop_->input().cursor_pos().value_or(platform::Point{}), (platform::Point{5, 5}));
  EXPECT_EQ(desktop_->sleep_log().size(), 1u);

  desktop_->set_send_input_limit(std::nullopt);
  desktop_->set_input_locked(true);
  const ToolResult locked =
      run(Json{{"pid", 100}, {"direction", "down"}, {"delivery_mode", "foreground"}});
  EXPECT_EQ(text_of(locked), "SendInput inserted 0/1 wheel events");
  desktop_->set_input_locked(false);
  EXPECT_EQ(desktop_->input().cursor_pos().value_or(platform::Point{}), (platform::Point{5, 5}));
  EXPECT_TRUE(wheels().size() == 1u);
}

// The third post fails: the call answers the Windows error, and the two
// posts before it were delivered.
TEST_F(ScrollToolTest, AFailedPostEndsTheJobWithTheWindowsError) {
  desktop_->faults().add(FaultRule{Call::post_message, FaultTarget::window(id("reader")), 3, FaultAction::fail(5)});
  const ToolResult result = run(Json{{"pid", 100}, {"direction", "down"}, {"amount", 5}});
  EXPECT_EQ(text_of(result), "Access is denied. (0x80070005)");
  EXPECT_TRUE(result.is_error.value_or(false));
  EXPECT_EQ(posted("reader"), (std::vector<Posted>{{wm::vscroll, 1}, {wm::vscroll, 1}}));
}

// An element: the UI Automation route answers in the background's words in
// either mode, scrolls with large steps and moves the list's content; a
// failure there falls back to the route of the mode, at the window's centre.
TEST_F(ScrollToolTest, AnElementScrollsThroughItsScrollPatternOrFallsBack) {
  const std::string list = token_for(100, "reader", 11);
  // Unwrapped, the tool wants the pid even with a token.
  EXPECT_EQ(text_of(run(Json{{"element_token", list}, {"direction", "down"}})), "Missing required integer field pid.");
  const ToolResult scrolled =
      run(Json{{"pid", 100}, {"element_token", list}, {"direction", "down"}, {"by", "line"}, {"delivery_mode", "foreground"}});
  // In the foreground the window is raised first, and the answer says so.
  EXPECT_EQ(text_of(scrolled), "Scrolled down 3 ticks via UIA (delivery_mode:foreground).");
  EXPECT_EQ(structured_of(scrolled), R"({"path":"uia","verified":false,"delivery_mode":"foreground"})");
  EXPECT_FALSE(scrolled.is_error.value_or(false));
  EXPECT_EQ(desktop_->windows().foreground_window(), id("reader"));
  EXPECT_EQ(scroll_acts(11), 3u);
  EXPECT_EQ(desktop_->element_scroll_position(11), (ScrollPosition{60, 0}));
  // The item moved up by 60 px in the list, inside the reader's
  // own bars (50 lines down, 20 across, 20 px each).
  EXPECT_EQ(current_rect(12), (platform::Rect{110 - 400, 150 - 60 - 1000, 490 - 400, 170 - 60 - 1000}));
  EXPECT_TRUE(wheels().empty());
  EXPECT_TRUE(posted("reader").empty());

  // The label has no Scroll pattern: the wheel goes to the window's centre,
  // not the element's.
  const std::string label = token_for(100, "reader", 13);
  const ToolResult wheeled =
      run(Json{{"pid", 100}, {"element_token", label}, {"direction", "up"}, {"amount", 1}, {"delivery_mode", "foreground"}});
  EXPECT_EQ(text_of(wheeled),
            "✅ Scrolled up via SendInput wheel (1 tick(s)) at screen (300,250) (delivery_mode:foreground).");
  // In the background the fallback posts.
  const ToolResult posted_instead = run(Json{{"pid", 100}, {"element_token", label}, {"direction", "up"}, {"amount", 1}});
  EXPECT_EQ(text_of(posted_instead), "✅ Scrolled pid 100 up via 1× SB_LINEUP message(s).");
  EXPECT_FALSE(no_activate("reader"));

  // A busy worker gate falls back too.
  const std::string again = token_for(100, "reader", 11);
  auto held = single_flight::single_flight_try_acquire(env_.uia_gate);
  ASSERT_TRUE(held);
  const ToolResult busy = run(Json{{"pid", 100}, {"element_token", again}, {"direction", "left"}, {"amount", 2}});
  EXPECT_EQ(text_of(busy), "✅ Scrolled pid 100 left via 2× SB_LINELEFT message(s).");
  EXPECT_EQ(scroll_acts(11), 3u);
}

// The no-activate style is the call's for the UI Automation step only when
// it added it, and it goes on every way out.
TEST_F(ScrollToolTest, TheNoActivateStyleIsAddedOnlyWhenAbsentAndAlwaysCleared) {
  const std::string list = token_for(100, "reader", 11);
  const Json call{{"pid", 100}, {"element_token", list}, {"direction", "down"}, {"amount", 1}};
  const auto block = desktop_->faults().add(
      FaultRule{Call::scroll, FaultTarget::element(11), std::nullopt, FaultAction::block()});
  auto done = std::async(std::launch::async, [&] { return run(call); });
  ASSERT_TRUE(desktop_->faults().wait_until_blocked(block, 1, 30s));
  EXPECT_TRUE(no_activate("reader"));
  desktop_->faults().release(block);
  // Its 50 ms pass on the clock.
  for (int i = 0; i < 10000 && done.wait_for(1ms) != std::future_status::ready; ++i) clock_.advance(10ms);
  const ToolResult result = testing_support::take_signal(std::move(done));
  EXPECT_EQ(text_of(result), "Scrolled down 1 ticks via UIA (delivery_mode:background).");
  EXPECT_FALSE(no_activate("reader"));

  // A root that has the style keeps it.
  const auto style = desktop_->windows().window_long(id("reader"), platform::WindowLong::ex_style);
  ASSERT_TRUE(style);
  ASSERT_TRUE(desktop_->windows().set_window_long(id("reader"), platform::WindowLong::ex_style,
                                                  *style | platform::window_ex_style::no_activate));
  desktop_->faults().clear();
  const std::string label = token_for(100, "reader", 13);
  EXPECT_FALSE(run(Json{{"pid", 100}, {"element_token", label}, {"direction", "up"}}).is_error.value_or(false));
  EXPECT_TRUE(no_activate("reader"));
}

// A call stopped while the provider scrolls, or while the 50 ms pass, ends
// at once, removes the style and sends nothing else.
TEST_F(ScrollToolTest, AStoppedCallClearsTheStyleAndSendsNothingElse) {
  {
    SCOPED_TRACE("during the UI Automation step");
    const std::string list = token_for(100, "reader", 11);
    const auto block = desktop_->faults().add(
        FaultRule{Call::scroll, FaultTarget::element(11), std::nullopt, FaultAction::block()});
    std::stop_source stop;
    context_.stop = stop.get_token();
    auto done = std::async(std::launch::async,
                           [&] { return run(Json{{"pid", 100}, {"element_token", list}, {"direction", "down"}}); });
    ASSERT_TRUE(desktop_->faults().wait_until_blocked(block, 1, 30s));
    stop.request_stop();
    const ToolResult result = testing_support::take_signal(std::move(done));
    EXPECT_EQ(text_of(result), "Task error: task was cancelled");
    EXPECT_FALSE(no_activate("reader"));
    desktop_->faults().release(block);
    EXPECT_TRUE(uia::await_uia_workers_idle(30s));
    EXPECT_TRUE(posted("reader").empty());
    EXPECT_TRUE(wheels().empty());
  }
  {
    SCOPED_TRACE("during the 50 ms wait");
    load();
    const std::string list = token_for(100, "reader", 11);
    std::stop_source stop;
    context_.stop = stop.get_token();
    auto done = std::async(std::launch::async, [&] {
      return run(Json{{"pid", 100}, {"element_token", list}, {"direction", "down"}, {"amount", 2}});
    });
    // The scroll lands; the clock does not move, so the call is still
    // waiting out its 50 ms.
    for (int i = 0; i < 30000 && scroll_acts(11) < 2; ++i) std::this_thread::yield();
    ASSERT_EQ(scroll_acts(11), 2u);
    EXPECT_NE(done.wait_for(0s), std::future_status::ready);
    stop.request_stop();
    const ToolResult result = testing_support::take_signal(std::move(done));
    EXPECT_EQ(text_of(result), "Task error: task was cancelled");
    EXPECT_FALSE(no_activate("reader"));
    EXPECT_TRUE(posted("reader").empty());
  }
}

// A provider that took the foreground while scrolling in the background
// gives it back to the window that had it, twice 12 ms apart; one that did
// not leaves the foreground alone.
TEST_F(ScrollToolTest, TheForegroundGoesBackOnlyWhenTheTargetTookIt) {
  const auto run_settled = [&](const Json& arguments) {
    auto done = std::async(std::launch::async, [&] { return run(arguments); });
    for (int i = 0; i < 10000 && done.wait_for(1ms) != std::future_status::ready; ++i) clock_.advance(10ms);
    return testing_support::take_signal(std::move(done));
  };
  const std::string list = token_for(100, "reader", 11);
  EXPECT_FALSE(run_settled(Json{{"pid", 100}, {"element_token", list}, {"direction", "down"}}).is_error.value_or(false));
  EXPECT_EQ(desktop_->windows().foreground_window(), id("other"));
  for (const auto pause : desktop_->sleep_log()) EXPECT_NE(pause, 12ms);

  const std::string taker = token_for(100, "reader", 14);
  const ToolResult taken = run_settled(Json{{"pid", 100}, {"element_token", taker}, {"direction", "down"}, {"amount", 1}});
  EXPECT_EQ(text_of(taken), "Scrolled down 1 ticks via UIA (delivery_mode:background).");
  EXPECT_EQ(scroll_acts(14), 1u);
  EXPECT_EQ(desktop_->windows().foreground_window(), id("other"));
  std::size_t pauses = 0;
  for (const auto pause : desktop_->sleep_log()) pauses += pause == 12ms ? 1 : 0;
  EXPECT_EQ(pauses, 1u);

  // In the foreground nothing is given back.
  const ToolResult kept = run(Json{{"pid", 100}, {"element_token", taker}, {"direction", "down"}, {"amount", 1},
                                   {"delivery_mode", "foreground"}});
  EXPECT_EQ(text_of(kept), "Scrolled down 1 ticks via UIA (delivery_mode:foreground).");
  EXPECT_EQ(desktop_->windows().foreground_window(), id("reader"));
}

// A provider that does not answer within the worker's 4 s: the call says so
// and sends nothing else, since the scroll may still land.
TEST_F(ScrollToolTest, AWorkerTimeoutDoesNotFallBack) {
  const std::string list = token_for(100, "reader", 11);
  const auto block =
      desktop_->faults().add(FaultRule{Call::scroll, FaultTarget::element(11), std::nullopt, FaultAction::block()});
  auto done = std::async(std::launch::async,
                         [&] { return run(Json{{"pid", 100}, {"element_token", list}, {"direction", "down"}}); });
  ASSERT_TRUE(desktop_->faults().wait_until_blocked(block, 1, 30s));
  // The call waits for the worker from now on the clock: 3999 ms are not
  // enough, 4 s are.
  clock_.await_waiters(1);
  clock_.advance(3999ms);
  EXPECT_NE(done.wait_for(10ms), std::future_status::ready);
  clock_.advance(1ms);
  const ToolResult result = testing_support::take_signal(std::move(done));
  EXPECT_EQ(text_of(result),
            "Task error: UI Automation scroll did not answer within 4000ms; the element may still scroll, so no other "
            "route was tried");
  EXPECT_TRUE(result.is_error.value_or(false));
  EXPECT_FALSE(no_activate("reader"));
  desktop_->faults().release(block);
  EXPECT_TRUE(uia::await_uia_workers_idle(30s));
  EXPECT_TRUE(posted("reader").empty());
  EXPECT_TRUE(wheels().empty());
}

// The UI Automation job's own refusals, on rows it cannot use.
TEST(ScrollSteps, TheUiaJobRefusesRowsItCannotUse) {
  EXPECT_EQ(uia_scroll_cached_element("down", core::snapshot::SnapshotRow{}, 7, 3).error(),
            "element [7] is not in the UIA cache");
  const core::snapshot::SnapshotRow msaa(core::snapshot::SnapshotRowPayload{platform::AccessibleRef{}, std::nullopt});
  EXPECT_EQ(uia_scroll_cached_element("down", msaa, 8, 3).error(), "element [8] is not a UIA scroll element");
  const core::snapshot::SnapshotRow null(core::snapshot::SnapshotRowPayload{platform::ElementRef{}, std::nullopt});
  EXPECT_EQ(uia_scroll_cached_element("down", null, 9, 3).error(), "cached UIA scroll element is null");
}

// The field readers the typed inputs share, in the reading kit's words.
TEST(ScrollSteps, TheFieldReadersWordTheirRefusals) {
  using namespace contract::inputs;
  EXPECT_EQ(scroll_direction_from_json(Json("left")).value(), ScrollDirection::left);
  EXPECT_EQ(scroll_direction_from_json(Json("sideways")).error(),
            "unknown variant `sideways`, expected one of `up`, `down`, `left`, `right`");
  EXPECT_EQ(optional_scroll_by_from_json(Json()).value(), std::nullopt);
  EXPECT_EQ(optional_scroll_by_from_json(Json("page")).value(), ScrollBy::page);
  EXPECT_EQ(optional_u64_from_json(Json()).value(), std::nullopt);
  EXPECT_EQ(optional_u64_from_json(Json(18446744073709551615ULL)).value(), 18446744073709551615ULL);
  EXPECT_EQ(optional_u64_from_json(Json(-1)).error(), "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(optional_u64_from_json(Json(2.5)).error(), "invalid type: floating point `2.5`, expected u64");
  EXPECT_EQ(optional_u64_from_json(Json("3")).error(), "invalid type: string \"3\", expected u64");
  EXPECT_EQ(optional_delivery_mode_from_json(Json("foreground")).value(), InputDeliveryMode::foreground);
  EXPECT_EQ(optional_delivery_mode_from_json(Json("Foreground")).error(),
            "unknown variant `Foreground`, expected `background` or `foreground`");
}

// The definition as published: its properties in order and their keys.
TEST(ScrollDefinition, ThePropertiesStandInTheirOrder) {
  const auto& definition = scroll_tool_definition();
  EXPECT_EQ(definition.name, "scroll");
  std::vector<std::string> names;
  for (const auto& [name, schema] : definition.input_schema.at("properties").items()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"session", "pid", "direction", "by", "amount", "x", "y", "window_id",
                                             "element_token", "scope", "delivery_mode"}));
  EXPECT_TRUE(compact(definition.input_schema.at("properties").at("scope"))
                  .starts_with(R"({"type":"string","enum":["window","desktop"],"default":"window","description":)"));
  EXPECT_EQ(compact(definition.input_schema.at("required")), R"(["direction"])");
  EXPECT_EQ(definition.input_schema.at("additionalProperties"), false);
  EXPECT_TRUE(definition.description.starts_with("Scroll the target pid's focused region.\n\nWindows transport:"));
  EXPECT_TRUE(definition.description.ends_with("(UIA SetFocus not wired up yet — same caveat as `press_key`)."));
}

}  // namespace
}  // namespace zor::driver::platform_windows::tools::scroll
