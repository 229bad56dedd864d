#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "driver/platform-windows/input/window_delivery.h"
#include "driver/platform-windows/uia/com.h"
#include "platform/sim/desktop.h"

namespace zor::driver::platform_windows::input {
namespace {

using namespace std::chrono_literals;
using platform::InputRecord;
using platform::WindowId;
using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::RuleId;
using platform::sim::SimDesktop;
namespace mf = platform::mouse_flags;

// Two monitors, the left one at a negative origin. The target application
// is a button (it counts the clicks it gets) in front of another
// application, which holds the foreground; a topmost palette; an elevated
// window. The target's element
// tree has editors that take the focus at once, after 300 or 400 ms, or
// never.
constexpr const char* kClickDesktop = R"({
  "desktop": {"foreground": "other", "cursor": [5, 5]},
  "monitors": [{"rect": [-1280, -200, 0, 824]}, {"rect": [0, 0, 1920, 1080], "primary": true}],
  "processes": [
    {"pid": 100, "image": "C:\\Apps\\Target.exe", "threads": [200]},
    {"pid": 110, "image": "C:\\Apps\\Other.exe", "threads": [210]},
    {"pid": 120, "image": "C:\\Apps\\Admin.exe", "threads": [220], "integrity": "high"}
  ],
  "windows": [
    {"id": "palette", "hwnd": "0xC10", "class": "Palette", "pid": 100, "thread": 200, "ex_style": ["topmost"],
     "behaviour": "button", "rect": [-1200, 0, -1000, 200]},
    {"id": "target", "hwnd": "0xA10", "class": "Target", "title": "Target", "pid": 100, "thread": 200,
     "behaviour": "button", "rect": [100, 100, 900, 700],
     "uia": {"control_type": "Window", "children": [
       {"id": 1, "control_type": "Edit"},
       {"id": 2, "control_type": "Edit", "set_focus": {"delay_ms": 300}},
       {"id": 3, "control_type": "Edit", "set_focus": {"delay_ms": 400}},
       {"id": 4, "control_type": "Edit", "set_focus": "never"}]}},
    {"id": "other", "hwnd": "0xB10", "class": "Other", "title": "Other", "pid": 110, "thread": 210,
     "rect": [0, 0, 1920, 1080]},
    {"id": "admin", "hwnd": "0xD10", "class": "Admin", "pid": 120, "thread": 220, "rect": [0, 0, 50, 50]}
  ]
})";

class ForegroundClickTest : public ::testing::Test {
 public:
  void load(const Json& desktop_patch = Json::object()) {
    Json fixture = Json::parse(kClickDesktop);
    for (const auto& [key, value] : desktop_patch.items()) fixture["desktop"][key] = value;
    auto loaded = SimDesktop::from_json(fixture, clock_);
    ASSERT_TRUE(loaded) << loaded.error();
    desktop_ = std::move(*loaded);
  }
  void TearDown() override {
    elements_.clear();
    automation_ = platform::AutomationRef{};
    if (com_) desktop_->accessibility().uninitialize_com();
  }
  WindowId id(const char* name) const { return desktop_->window(name); }
  DeliveryResult click(const char* target, std::int32_t x, std::int32_t y, std::uint32_t count,
                       ForegroundClickMode mode, std::vector<std::string> modifiers = {},
                       std::string_view button = "left") {
    return send_foreground_click(*desktop_, id(target), x, y, count, button, modifiers, mode);
  }
  platform::Point cursor() { return *desktop_->input().cursor_pos(); }
  std::vector<std::string> z_order() {
    std::vector<std::string> names;
    for (WindowId w = desktop_->windows().top_window(WindowId{}); w;
         w = desktop_->windows().z_order_sibling(w, platform::ZOrderStep::next)) {
      for (const char* name : {"palette", "other", "target", "admin"}) {
        if (id(name) == w) names.emplace_back(name);
      }
    }
    return names;
  }
  std::int64_t ex_style(const char* name) {
    return *desktop_->windows().window_long(id(name), platform::WindowLong::ex_style);
  }
  // The target's editor with that fixture id, as a live element.
  platform::ElementRef editor(std::uint64_t fixture_id) {
    if (!automation_) {
      const auto entered = desktop_->accessibility().initialize_com(platform::Apartment::multithreaded);
      com_ = !entered.failed();
      automation_ = *desktop_->accessibility().create_automation();
      const auto window = *automation_->element_from_handle(id("target"));
      const auto found = *window->find_all(platform::tree_scope::children, *automation_->create_true_condition());
      for (std::int32_t i = 0; i < 4; ++i) elements_.push_back(*found->element(i));
    }
    return elements_.at(fixture_id - 1);
  }
  // Runs `act` on a thread of its own; once `rule` holds one of its calls,
  // `between` changes the desktop (as the person would) and the call goes on.
  DeliveryResult across_block(RuleId rule, const std::function<DeliveryResult()>& act,
                              const std::function<void()>& between) {
    std::optional<DeliveryResult> result;
    std::thread worker([&] { result.emplace(act()); });
    const bool blocked = desktop_->faults().wait_until_blocked(rule, 1, std::chrono::seconds(30));
    if (blocked) between();
    desktop_->faults().release(rule);
    worker.join();
    EXPECT_TRUE(blocked);
    return std::move(*result);
  }
  std::chrono::milliseconds elapsed(Clock::Steady start) const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - start);
  }

  ManualClock clock_;
  std::unique_ptr<SimDesktop> desktop_;
  bool com_ = false;
  platform::AutomationRef automation_;
  std::vector<platform::ElementRef> elements_;
};

TEST(ForegroundClickNormalisation, MapsScreenPointsOntoTheVirtualDesktopIn64Bits) {
  struct Row {
    std::int32_t value, origin, extent, expected;
  };
  constexpr std::int32_t kMax = 2147483647;
  constexpr std::int32_t kMin = -2147483647 - 1;
  const Row rows[] = {
      {0, 0, 1920, 0},
      {1919, 0, 1920, 65535},
      {960, 0, 1920, 32784},            // 960 * 65535 / 1919, truncated
      {-1280, -1280, 3200, 0},          // the left edge of a negative origin
      {0, -1280, 3200, 26222},          // 1280 * 65535 / 3199
      {-200, -200, 1280, 0},
      {5000, 0, 1920, 65535},           // past the edge: clamped
      {-5, 0, 1920, 0},                 // before it: clamped
      {0, 0, 1, 0},                     // a width of 1 divides by 1
      {1, 0, 1, 65535},
      {3, 0, 0, 65535},                 // no width at all
      {kMax, kMin, kMax, 65535},        // would overflow 32 bits
      {kMin, kMax, kMax, 0},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(normalise_virtual_desktop_coordinate(row.value, row.origin, row.extent), row.expected)
        << row.value << " " << row.origin << " " << row.extent;
  }
}

TEST_F(ForegroundClickTest, ActivateClicksCountTimesEightyMillisecondsApartAndPutsTheCursorBack) {
  struct Row {
    std::uint32_t count;
    std::size_t triples;
    std::chrono::milliseconds took;  // clicks apart, then the settle pause
  };
  for (const Row row : {Row{2, 2, 80ms + 120ms}, Row{0, 1, 120ms}, Row{1, 1, 120ms}}) {
    load();
    const auto start = clock_.now();
    const auto clicked = click("target", 400, 300, row.count, ForegroundClickMode::Activate);
    ASSERT_TRUE(clicked) << clicked.error().text();
    EXPECT_EQ(elapsed(start), row.took);
    // Each click is one move, down, up triple; every other field is 0.
    const InputRecord move = InputRecord::mouse_input(
        {normalise_virtual_desktop_coordinate(400, -1280, 3200), normalise_virtual_desktop_coordinate(300, -200, 1280),
         0, mf::move | mf::absolute | mf::virtual_desk, 0, 0});
    std::vector<InputRecord> expected;
    for (std::size_t i = 0; i < row.triples; ++i) {
      expected.push_back(move);
      expected.push_back(InputRecord::mouse_input({0, 0, 0, mf::left_down, 0, 0}));
      expected.push_back(InputRecord::mouse_input({0, 0, 0, mf::left_up, 0, 0}));
    }
    EXPECT_EQ(desktop_->input_log(), expected);
    EXPECT_EQ(desktop_->clicks(id("target")), (std::array<std::uint32_t, 3>{static_cast<std::uint32_t>(row.triples), 0, 0}));
    EXPECT_EQ(desktop_->windows().foreground_window(), id("target"));
    EXPECT_EQ(cursor(), (platform::Point{5, 5}));
  }
  // The other buttons, and a name that is none of them, which is the left.
  load();
  ASSERT_TRUE(click("target", 400, 300, 1, ForegroundClickMode::ActivateKeepCursor, {}, "right"));
  ASSERT_TRUE(click("target", 400, 300, 1, ForegroundClickMode::ActivateKeepCursor, {}, "middle"));
  ASSERT_TRUE(click("target", 400, 300, 1, ForegroundClickMode::ActivateKeepCursor, {}, "Right"));
  EXPECT_EQ(desktop_->clicks(id("target")), (std::array<std::uint32_t, 3>{1, 1, 1}));
  // ActivateKeepCursor leaves the cursor at the point, after a shorter settle.
  EXPECT_EQ(cursor(), (platform::Point{400, 300}));
  const auto start = clock_.now();
  ASSERT_TRUE(click("target", 401, 301, 1, ForegroundClickMode::ActivateKeepCursor));
  EXPECT_EQ(elapsed(start), 40ms);
  EXPECT_EQ(cursor(), (platform::Point{401, 301}));
}

TEST_F(ForegroundClickTest, ActivateLeavesACursorThePersonMovedMoreThanTwoPixels) {
  struct Row {
    platform::Point moved_to;
    platform::Point after;
  };
  const Row rows[] = {{{402, 298}, {5, 5}}, {{403, 300}, {403, 300}}, {{400, 297}, {400, 297}}};
  for (const Row& row : rows) {
    load();
    // The settle pause is the click's first wait.
    const RuleId rule = desktop_->faults().add({Call::sleep, std::nullopt, 1, FaultAction::block()});
    const auto clicked = across_block(
        rule, [&] { return click("target", 400, 300, 1, ForegroundClickMode::Activate); },
        [&] { ASSERT_TRUE(desktop_->input().set_cursor_pos(row.moved_to.x, row.moved_to.y)); });
    ASSERT_TRUE(clicked) << clicked.error().text();
    EXPECT_EQ(cursor(), row.after) << row.moved_to.x << "," << row.moved_to.y;
  }
}

TEST_F(ForegroundClickTest, NoActivateRaisesForTheClickAndPutsBackOnlyWhatItChanged) {
  load();
  ASSERT_EQ(z_order(), (std::vector<std::string>{"palette", "target", "other", "admin"}));
  const auto clicked = click("target", 400, 300, 1, ForegroundClickMode::NoActivate);
  ASSERT_TRUE(clicked) << clicked.error().text();
  // The click landed without activating the target (its style held it
  // back), the style is gone again, the target is no longer topmost, the
  // previous foreground window is back on top of the others, and so is the
  // cursor.
  EXPECT_EQ(desktop_->clicks(id("target")), (std::array<std::uint32_t, 3>{1, 0, 0}));
  EXPECT_EQ(desktop_->windows().foreground_window(), id("other"));
  EXPECT_EQ(ex_style("target"), 0);
  EXPECT_EQ(z_order(), (std::vector<std::string>{"palette", "other", "target", "admin"}));
  EXPECT_EQ(cursor(), (platform::Point{5, 5}));

  // A window that was topmost already stays topmost; a style the window
  // had already stays.
  ASSERT_TRUE(desktop_->windows().set_window_long(id("palette"), platform::WindowLong::ex_style,
                                                  platform::window_ex_style::no_activate));
  ASSERT_TRUE(click("palette", -1100, 100, 1, ForegroundClickMode::NoActivate));
  EXPECT_EQ(desktop_->clicks(id("palette")), (std::array<std::uint32_t, 3>{1, 0, 0}));
  EXPECT_EQ(ex_style("palette"), platform::window_ex_style::topmost | platform::window_ex_style::no_activate);
  EXPECT_EQ(z_order().front(), "palette");
  EXPECT_EQ(desktop_->windows().foreground_window(), id("other"));
}

TEST_F(ForegroundClickTest, FailsBeforeInputWhenTheTargetCannotComeToTheFront) {
  load();
  EXPECT_EQ(send_foreground_click(*desktop_, WindowId{}, 1, 1, 1, "left", {}, ForegroundClickMode::Activate)
                .error()
                .text(),
            "invalid target hwnd");
  EXPECT_TRUE(click("admin", 10, 10, 1, ForegroundClickMode::NoActivate).error().text().starts_with("UIPI: "));
  load({{"foreground_lock", "refuse"}});
  const auto refused = click("target", 400, 300, 1, ForegroundClickMode::Activate);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "foreground_unavailable: Windows did not activate exact target HWND 0xa10 (actual foreground HWND 0xb10); "
            "no mouse input was sent");
  EXPECT_EQ(desktop_->input_log().size(), 2u);  // only the nudge key's press and release
  EXPECT_EQ(cursor(), (platform::Point{5, 5}));
}

TEST_F(ForegroundClickTest, ShortInsertsSendTheModifierUpsAgainAndFailAfterPuttingBack) {
  const std::string text = "SendInput inserted fewer modifier or mouse events than expected for the foreground click.";
  // The modifier ups (the third SendInput) come up short.
  load();
  desktop_->faults().add({Call::send_input, std::nullopt, 3, FaultAction::null_result()});
  const auto short_ups = click("target", 400, 300, 1, ForegroundClickMode::NoActivate, {"ctrl", "shift"});
  ASSERT_FALSE(short_ups);
  EXPECT_EQ(short_ups.error().text(), text);
  const auto log = desktop_->input_log();
  ASSERT_EQ(log.size(), 2u + 3u + 2u);
  EXPECT_EQ(log[5].keyboard.flags & platform::keyboard_flags::key_up, platform::keyboard_flags::key_up);
  EXPECT_EQ(log[5].keyboard.scan, 0x2A);  // shift comes up first
  EXPECT_EQ(ex_style("target"), 0);
  EXPECT_EQ(cursor(), (platform::Point{5, 5}));

  // A mouse triple comes up short: no second click, the ups still go.
  load();
  desktop_->set_send_input_limit(2);
  const auto short_click = click("target", 400, 300, 2, ForegroundClickMode::Activate, {"alt"});
  ASSERT_FALSE(short_click);
  EXPECT_EQ(short_click.error().text(), text);
  EXPECT_EQ(desktop_->input_log().size(), 1u + 2u + 1u);
  EXPECT_EQ(cursor(), (platform::Point{5, 5}));
}

TEST_F(ForegroundClickTest, PostActionCheckAcceptsAVanishedUnownedTargetOnly) {
  // The target goes away during the settle pause: whatever is in front then,
  // the click did its work.
  load();
  RuleId rule = desktop_->faults().add({Call::sleep, std::nullopt, 1, FaultAction::block()});
  auto clicked = across_block(
      rule, [&] { return click("target", 400, 300, 1, ForegroundClickMode::Activate); },
      [&] {
        ASSERT_TRUE(desktop_->set_visible(id("target"), false));
        ASSERT_TRUE(desktop_->set_foreground(id("other")));
      });
  EXPECT_TRUE(clicked) << clicked.error().text();

  // Still there, but another application took the front.
  load();
  rule = desktop_->faults().add({Call::sleep, std::nullopt, 1, FaultAction::block()});
  clicked = across_block(
      rule, [&] { return click("target", 400, 300, 1, ForegroundClickMode::ActivateKeepCursor); },
      [&] { ASSERT_TRUE(desktop_->set_foreground(id("other"))); });
  ASSERT_FALSE(clicked);
  EXPECT_EQ(clicked.error().text(),
            "foreground_unavailable: exact target HWND 0xa10 or a verified same-process post-action window was not "
            "foreground after the click (actual foreground HWND 0xb10)");
}

TEST_F(ForegroundClickTest, ElementFocusAsksFirstAndClicksOnlyWhenAskingIsNotEnough) {
  const std::string prefix = "foreground_unavailable: Windows did not confirm keyboard focus on exact UIA element [7] "
                             "in HWND 0xa10";
  const std::string suffix = "; no keyboard input was sent";
  struct Row {
    const char* name;
    std::uint64_t editor;  // 0: no element
    bool msaa;
    bool click_point;
    std::size_t records;  // input sent
    std::chrono::milliseconds took;
    std::optional<std::string> error;
  };
  const Row rows[] = {
      {"at once", 1, false, true, 0, 0ms, std::nullopt},
      {"within 350 ms", 2, false, true, 0, 300ms, std::nullopt},
      {"only after the click", 3, false, true, 3, 350ms + 120ms, std::nullopt},
      {"never, nothing to click", 4, false, false, 0, 350ms, prefix + suffix},
      {"never, clicked", 4, false, true, 3, 350ms + 120ms + 500ms, prefix + suffix},
      {"no element", 0, false, true, 3, 120ms + 500ms, prefix + "; UIA SetFocus failed: missing admitted element" + suffix},
      {"an MSAA element", 0, true, false, 0, 0ms,
       prefix + "; UIA SetFocus failed: element is an MSAA element, not a UIA element" + suffix},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    load();
    ASSERT_TRUE(desktop_->set_foreground(id("target")));
    FocusRequest request;
    request.element_present = row.editor != 0 || row.msaa;
    request.from_msaa = row.msaa;
    if (row.editor != 0) request.element = editor(row.editor);
    request.element_index = 7;
    if (row.click_point) request.click_point = platform::Point{400, 300};
    const auto start = clock_.now();
    const auto focused = focus_element_by_foreground_click(*desktop_, request, id("target"));
    EXPECT_EQ(elapsed(start), row.took);
    EXPECT_EQ(desktop_->input_log().size(), row.records);
    if (row.error) {
      ASSERT_FALSE(focused);
      EXPECT_EQ(focused.error().text(), *row.error);
    } else {
      EXPECT_TRUE(focused) << focused.error().text();
    }
    TearDown();
    com_ = false;
    automation_ = platform::AutomationRef{};
  }
}

TEST_F(ForegroundClickTest, ElementFocusCarriesTheSetFocusErrorUnlessTheClickFails) {
  load();
  ASSERT_TRUE(desktop_->set_foreground(id("target")));
  desktop_->faults().add({Call::element_set_focus, platform::sim::FaultTarget::element(4), std::nullopt,
                          FaultAction::fail_hresult(platform::hresult::fail)});
  FocusRequest request{true, false, editor(4), 7, std::nullopt};
  const auto refused = focus_element_by_foreground_click(*desktop_, request, id("target"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "foreground_unavailable: Windows did not confirm keyboard focus on exact UIA element [7] in HWND 0xa10; "
            "UIA SetFocus failed: " +
                uia::com_error_text(desktop_->errors(), platform::HResult{platform::hresult::fail}) +
                "; no keyboard input was sent");
  // A click that fails returns its own error instead.
  request.click_point = platform::Point{400, 300};
  desktop_->set_send_input_limit(1);
  const auto click_failed = focus_element_by_foreground_click(*desktop_, request, id("target"));
  ASSERT_FALSE(click_failed);
  EXPECT_EQ(click_failed.error().text(),
            "SendInput inserted fewer modifier or mouse events than expected for the foreground click.");
}

TEST_F(ForegroundClickTest, KeyTaskFocusesTheElementBeforeTypingAndRestoresTheFrontOnFailure) {
  load({{"foreground_lock", "allow"}});
  KeyCombination task{id("target"), "a", {}, KeyDelivery::foreground, FocusRequest{true, false, editor(1), 7, {}}};
  const auto typed = deliver_key_combination(*desktop_, task);
  ASSERT_TRUE(typed) << typed.error().text();
  EXPECT_FALSE(desktop_->input_log().empty());
  EXPECT_EQ(desktop_->windows().foreground_window(), id("other"));

  // Focus that never lands: nothing typed, the previous window back in front.
  TearDown();
  com_ = false;
  load({{"foreground_lock", "allow"}});
  task.focus = FocusRequest{true, false, editor(4), 7, {}};
  const auto refused = deliver_key_combination(*desktop_, task);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().not_restored(), nullptr);
  EXPECT_TRUE(refused.error().text().starts_with("foreground_unavailable: Windows did not confirm keyboard focus"));
  EXPECT_TRUE(desktop_->input_log().empty());
  EXPECT_EQ(desktop_->windows().foreground_window(), id("other"));
}

}  // namespace
}  // namespace zor::driver::platform_windows::input
