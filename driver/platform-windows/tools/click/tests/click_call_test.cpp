#include "driver/platform-windows/tools/click/click_call.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "platform/sim/desktop.h"

namespace zor::driver::platform_windows::tools::click {
namespace {

using platform::sim::SimDesktop;
namespace xs = platform::window_ex_style;

TEST(ClickRequest, ReadsEachArgumentAsTheCallDoes) {
  struct Row {
    const char* name;
    Json arguments;
    std::function<void(const ClickRequest&)> check;
  };
  const Row rows[] = {
      {"defaults", Json::object(),
       [](const ClickRequest& r) {
         EXPECT_EQ(r.session_label, "");
         EXPECT_EQ(r.button, "left");
         EXPECT_EQ(r.count, 1u);
         EXPECT_EQ(r.scope, "window");
         EXPECT_EQ(r.delivery_mode, ClickDeliveryMode::unspecified);
         EXPECT_FALSE(r.capture_id_present);
         EXPECT_FALSE(r.x || r.y || r.window_id || r.element_token || r.action);
       }},
      {"empty button is left", Json{{"button", ""}}, [](const ClickRequest& r) { EXPECT_EQ(r.button, "left"); }},
      {"non-string button is absent", Json{{"button", 2}}, [](const ClickRequest& r) { EXPECT_EQ(r.button, "left"); }},
      {"capitalised button is kept", Json{{"button", "Left"}},
       [](const ClickRequest& r) { EXPECT_EQ(r.button, "Left"); }},
      {"count -1 is absent", Json{{"count", -1}}, [](const ClickRequest& r) { EXPECT_EQ(r.count, 1u); }},
      {"count \"2\" is absent", Json{{"count", "2"}}, [](const ClickRequest& r) { EXPECT_EQ(r.count, 1u); }},
      {"count 2.0 is absent", Json{{"count", 2.0}}, [](const ClickRequest& r) { EXPECT_EQ(r.count, 1u); }},
      {"count 0 is kept", Json{{"count", 0}}, [](const ClickRequest& r) { EXPECT_EQ(r.count, 0u); }},
      {"count 3", Json{{"count", 3}}, [](const ClickRequest& r) { EXPECT_EQ(r.count, 3u); }},
      {"non-string modifiers are skipped", Json{{"modifier", Json::array({"ctrl", 5, nullptr, "shift"})}},
       [](const ClickRequest& r) { EXPECT_EQ(r.modifiers, (std::vector<std::string>{"ctrl", "shift"})); }},
      {"only non-strings: empty", Json{{"modifier", Json::array({1, true})}},
       [](const ClickRequest& r) { EXPECT_TRUE(r.modifiers.empty()); }},
      {"FOREGROUND is foreground", Json{{"delivery_mode", "FOREGROUND"}},
       [](const ClickRequest& r) { EXPECT_TRUE(r.foreground()); }},
      {"Background", Json{{"delivery_mode", "Background"}},
       [](const ClickRequest& r) { EXPECT_EQ(r.delivery_mode, ClickDeliveryMode::background); }},
      {"another name is unspecified", Json{{"delivery_mode", "fore ground"}},
       [](const ClickRequest& r) { EXPECT_EQ(r.delivery_mode, ClickDeliveryMode::unspecified); }},
      {"a non-string mode is unspecified", Json{{"delivery_mode", 1}},
       [](const ClickRequest& r) { EXPECT_EQ(r.delivery_mode, ClickDeliveryMode::unspecified); }},
      {"points: any number, strings are absent", Json{{"x", 3e10}, {"y", "5"}},
       [](const ClickRequest& r) {
         EXPECT_EQ(r.x, 3e10);
         EXPECT_FALSE(r.y);
       }},
      {"a negative window id is absent", Json{{"window_id", -1}},
       [](const ClickRequest& r) { EXPECT_FALSE(r.window_id); }},
      {"a numeric capture_id is still a present key", Json{{"capture_id", 7}},
       [](const ClickRequest& r) { EXPECT_TRUE(r.capture_id_present); }},
      {"switches need JSON true", Json{{"from_zoom", "true"}, {"_native_coordinates", true}},
       [](const ClickRequest& r) {
         EXPECT_FALSE(r.from_zoom);
         EXPECT_TRUE(r.native_coordinates);
       }},
      {"session before _session_id and cursor_id",
       Json{{"cursor_id", "c"}, {"_session_id", "s-internal"}, {"session", "s"}},
       [](const ClickRequest& r) { EXPECT_EQ(r.session_label, "s"); }},
      {"a non-string session falls through", Json{{"session", 3}, {"cursor_id", "c"}},
       [](const ClickRequest& r) { EXPECT_EQ(r.session_label, "c"); }},
      {"scope and action are exact strings", Json{{"scope", "Desktop"}, {"action", "expand"}},
       [](const ClickRequest& r) {
         EXPECT_EQ(r.scope, "Desktop");
         EXPECT_EQ(r.action, "expand");
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    row.check(read_click_request(row.arguments));
  }
}

TEST(ClickRequest, PidButtonAndVerb) {
  auto pid = read_click_pid(Json{{"pid", 4294967296ull}});
  ASSERT_FALSE(pid.has_value());
  EXPECT_EQ(std::get<contract::TextContent>(pid.error().content.at(0)).text,
            "Field pid is out of range for u32: 4294967296");
  pid = read_click_pid(Json{{"pid", nullptr}});
  ASSERT_FALSE(pid.has_value());
  EXPECT_EQ(std::get<contract::TextContent>(pid.error().content.at(0)).text, "Missing required integer field: pid");
  EXPECT_EQ(read_click_pid(Json{{"pid", 4242}}).value_or(0), 4242u);

  for (const char* ok : {"left", "right", "middle"}) EXPECT_FALSE(refuse_unknown_button(ok)) << ok;
  auto refused = refuse_unknown_button("Left");
  ASSERT_TRUE(refused);
  EXPECT_TRUE(refused->is_error.value_or(false));
  EXPECT_EQ(std::get<contract::TextContent>(refused->content.at(0)).text,
            "click: unknown button \"Left\" — expected one of left, right, middle.");

  EXPECT_EQ(click_verb(3), "triple-click");
  EXPECT_EQ(click_verb(2), "double-click");
  EXPECT_EQ(click_verb(1), "click");
  EXPECT_EQ(click_verb(0), "click");
  EXPECT_EQ(click_verb(4), "click");
}

TEST(ClickResolvedElement, FromASnapshotRow) {
  const core::snapshot::SnapshotRow uia(core::snapshot::SnapshotRowPayload{
      platform::ElementRef{}, core::snapshot::ElementBounds{10, 20, 31, 41, 20, 30}});
  const ResolvedElement element = resolved_element_from_row("s0000002a:4", 4, uia);
  EXPECT_TRUE(element.in_cache());
  EXPECT_FALSE(element.msaa);
  EXPECT_NE(element.uia_element(), nullptr);
  EXPECT_EQ(element.click_point, (platform::Point{20, 30}));
  EXPECT_EQ(element.bounds, (platform::Rect{10, 20, 31, 41}));

  EXPECT_FALSE(element.msaa_role);
  EXPECT_FALSE(element.read_while_minimized);
  EXPECT_FALSE(element.in_web_content);

  const core::snapshot::SnapshotRow page(core::snapshot::SnapshotRowPayload{
      .element = platform::ElementRef{}, .in_web_content = true});
  EXPECT_TRUE(resolved_element_from_row("s0000002a:7", 7, page).in_web_content);

  const core::snapshot::SnapshotRow msaa(core::snapshot::SnapshotRowPayload{
      .element = platform::AccessibleRef{}, .msaa_role = 62, .read_while_minimized = true});
  const ResolvedElement accessible = resolved_element_from_row("s0000002a:5", 5, msaa);
  EXPECT_TRUE(accessible.msaa);
  EXPECT_EQ(accessible.uia_element(), nullptr);
  EXPECT_FALSE(accessible.bounds);
  EXPECT_EQ(accessible.msaa_role, 62);
  EXPECT_TRUE(accessible.read_while_minimized);

  const ResolvedElement gone = resolved_element_from_row("s0000002a:6", 6, core::snapshot::SnapshotRow());
  EXPECT_FALSE(gone.in_cache());
  EXPECT_EQ(gone.uia_element(), nullptr);
}

constexpr const char* kBracketDesktop = R"({
  "processes": [{"pid": 100, "image": "C:\\Apps\\App.exe", "threads": [200]}],
  "windows": [
    {"id": "plain", "class": "Plain", "pid": 100, "children": [{"id": "child", "class": "Child"}]},
    {"id": "marked", "class": "Marked", "pid": 100, "ex_style": ["no_activate"]}
  ]
})";

TEST(ClickNoActivateBracket, RemovesOnlyWhatThisCallAddedOnEveryExit) {
  ManualClock clock;
  auto loaded = SimDesktop::from_text(kBracketDesktop, clock);
  ASSERT_TRUE(loaded) << loaded.error();
  SimDesktop& desktop = **loaded;
  const auto style = [&](const char* id) {
    return *desktop.windows().window_long(desktop.window(id), platform::WindowLong::ex_style) & xs::no_activate;
  };
  // A thread of its own: the style check joins the multithreaded apartment.
  std::thread([&] {
    {
      NoActivateBracket bracket = NoActivateBracket::open(desktop, desktop.window("child"));
      EXPECT_TRUE(bracket.applied());
      EXPECT_EQ(bracket.root(), desktop.window("plain"));
      EXPECT_NE(style("plain"), 0);
      // Moving hands the duty on; the moved-from bracket removes nothing.
      NoActivateBracket moved = std::move(bracket);
      bracket.close();
      EXPECT_NE(style("plain"), 0);
    }  // an early exit: the destructor removes it
    EXPECT_EQ(style("plain"), 0);
    {
      NoActivateBracket bracket = NoActivateBracket::open(desktop, desktop.window("marked"));
      EXPECT_FALSE(bracket.applied());
    }
    EXPECT_NE(style("marked"), 0);  // it was there before: it stays
    NoActivateBracket closed = NoActivateBracket::open(desktop, desktop.window("plain"));
    closed.close();
    EXPECT_EQ(style("plain"), 0);
    closed.close();  // a second close does nothing
  }).join();
}

}  // namespace
}  // namespace zor::driver::platform_windows::tools::click
