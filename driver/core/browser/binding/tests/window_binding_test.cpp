// The binding decisions over hand-made windows and page targets, and the
// attachment refusals.

#include "driver/core/browser/binding/window_binding.h"

#include <gtest/gtest.h>

#include "driver/core/browser/binding/attachment.h"

namespace zor::driver::core::browser {
namespace {

NativeWindowProof native(std::uint64_t id, std::string title, double left = 0, double top = 0, double width = 800,
                         double height = 600, bool known = true) {
  return NativeWindowProof{id, std::move(title), 50, 50, left, top, width, height, known};
}

PageTargetWindow page(std::string id, std::string title, std::optional<std::int64_t> window, double left = 0,
                      double top = 0, double width = 800, double height = 600) {
  PageTargetWindow out;
  out.target_id = std::move(id);
  out.title = std::move(title);
  out.url = "https://" + out.target_id + ".test/";
  out.window_id = window;
  if (window) out.bounds = WindowBounds{left, top, width, height};
  return out;
}

std::string describe(const BindingOutcome& outcome) {
  if (const auto* bound = std::get_if<BindingBound>(&outcome)) {
    return std::string(bound->heuristic ? "heuristic " : "exact ") + bound->candidate.target_id;
  }
  if (const auto* ambiguous = std::get_if<BindingAmbiguous>(&outcome)) {
    return "ambiguous " + std::to_string(ambiguous->candidate_count);
  }
  return "none";
}

TEST(WindowBinding, FirstCorrelation) {
  struct Case {
    const char* what;
    NativeWindowProof window;
    std::vector<PageTargetWindow> targets;
    std::string expected;
  };
  const Case cases[] = {
      {"one page 8 px off on every value: exact without the title", native(1, "Other - Chromium", 8, 8, 808, 608),
       {page("a", "Docs", 10)}, "exact a"},
      {"9 px off, title matches: heuristic", native(1, "Docs - Chromium", 9, 0), {page("a", "Docs", 10)},
       "heuristic a"},
      {"9 px off, no title: none", native(1, "Other - Chromium", 0, 9), {page("a", "Docs", 10)}, "none"},
      {"8.5 px off is not a match", native(1, "x", 8.5), {page("a", "", 10)}, "none"},
      {"NaN bounds never match", native(1, "x", std::nan("")), {page("a", "", 10)}, "none"},
      {"stacked, one title matches: exact", native(1, "Mail - Chromium"),
       {page("a", "Docs", 10), page("b", "Mail", 11)}, "exact b"},
      {"stacked, both match", native(1, "Docs Home - Chromium"),
       {page("a", "Docs", 10), page("b", "Docs Home", 11)}, "ambiguous 2"},
      {"stacked, neither matches", native(1, "Chromium"), {page("a", "Docs", 10), page("b", "Mail", 11)},
       "ambiguous 2"},
      {"an empty title never matches", native(1, "Chromium"), {page("a", "", 10), page("b", "", 11)},
       "ambiguous 2"},
      {"two tabs of one window are one candidate", native(1, "Mail - Chromium"),
       {page("a", "Docs", 10), page("b", "Mail", 10)}, "exact b"},
      {"bounds unknown: title alone", native(1, "Mail - Chromium", 0, 0, 800, 600, false),
       {page("a", "Docs", 10), page("b", "Mail", 11)}, "heuristic b"},
      {"bounds unknown, two titles", native(1, "Mail Docs", 0, 0, 800, 600, false),
       {page("a", "Docs", 10), page("b", "Mail", 11)}, "ambiguous 2"},
      {"windowless page by title", native(1, "App"), {page("a", "App", std::nullopt)}, "heuristic a"},
      {"no targets", native(1, "App"), {}, "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(correlate_native_window(c.window, c.targets)), c.expected) << c.what;
}

TEST(WindowBinding, MatchingProofForcesTheRequestedWindow) {
  // Two browser windows with the same bounds: A shows Docs, B Docs Home.
  const std::vector<PageTargetWindow> targets = {page("a", "Docs", 10), page("b", "Docs Home", 11)};
  const NativeWindowProof requested = native(2, "Docs Home - Chromium");
  const NativeWindowProof other = native(3, "Docs - Chromium");
  EXPECT_EQ(describe(correlate_native_window(requested, targets)), "ambiguous 2");
  EXPECT_EQ(describe(resolve_browser_binding(requested, targets, {other, requested})), "exact b");
  // Both native windows carry the Docs Home title: a matching without the
  // pair exists.
  const NativeWindowProof twin = native(3, "Docs Home - Chromium");
  EXPECT_EQ(describe(resolve_browser_binding(requested, targets, {twin, requested})), "ambiguous 2");

  struct Case {
    const char* what;
    std::vector<PageTargetWindow> targets;
    std::vector<NativeWindowProof> windows;
  };
  std::vector<PageTargetWindow> unbounded = targets;
  unbounded.push_back(page("c", "Docs", std::nullopt));
  std::vector<PageTargetWindow> moved = targets;
  moved.push_back(page("c", "Docs", 10, 1, 0, 800, 600));  // window 10 again, other bounds
  NativeWindowProof foreign = other;
  foreign.attributed_pid = 51;
  NativeWindowProof unknown = other;
  unknown.bounds_known = false;
  NativeWindowProof retitled = requested;
  retitled.title = "Docs Home";
  std::vector<NativeWindowProof> many(33, other);
  for (std::size_t i = 0; i < many.size(); ++i) many[i].window_id = 100 + i;
  many.back() = requested;
  const Case off[] = {
      {"a page target without bounds", unbounded, {other, requested}},
      {"a window id with two sets of bounds", moved, {other, requested}},
      {"more native windows than browser windows", targets, {other, requested, native(4, "x")}},
      {"a window of another process", targets, {foreign, requested}},
      {"a window without bounds", targets, {unknown, requested}},
      {"a window listed twice", targets, {requested, requested}},
      {"the requested window not listed as proven", targets, {other, retitled}},
      {"33 native windows", targets, many},
      {"no native windows", targets, {}},
  };
  for (const auto& c : off) {
    EXPECT_EQ(describe(resolve_browser_binding(requested, c.targets, c.windows)), "ambiguous 2") << c.what;
  }
  // 32 windows with 32 browser windows: the proof runs. Each window i shows
  // "Page i"; the requested one is the last.
  std::vector<PageTargetWindow> pages;
  std::vector<NativeWindowProof> windows;
  for (int i = 0; i < 32; ++i) {
    pages.push_back(page("t" + std::to_string(i), "Page " + std::to_string(i) + (i == 31 ? " Home" : ""), 200 + i));
    windows.push_back(native(300 + i, "Page " + std::to_string(i) + (i == 31 ? " Home" : "") + " - Chromium"));
  }
  // "Page 3" is contained in "Page 31 Home": the first correlation is
  // ambiguous; the other 31 windows force the last one onto t31.
  EXPECT_EQ(describe(correlate_native_window(windows.back(), pages)).rfind("ambiguous", 0), 0u);
  EXPECT_EQ(describe(resolve_browser_binding(windows.back(), pages, windows)), "exact t31");
}

TEST(WindowBinding, KuhnMatching) {
  // Row 0 takes column 0 first and moves to 1 when row 1 needs 0.
  EXPECT_EQ(perfect_window_matching({{0, 1}, {0}}, 2), (std::vector<std::size_t>{1, 0}));
  EXPECT_EQ(perfect_window_matching({{0}, {0}}, 2), std::nullopt);
  EXPECT_EQ(perfect_window_matching({{0}, {}}, 2), std::nullopt);
  EXPECT_EQ(perfect_window_matching({{0, 1}, {0, 1}}, 2, std::pair<std::size_t, std::size_t>{0, 0}),
            (std::vector<std::size_t>{1, 0}));
  EXPECT_EQ(perfect_window_matching({{0}, {0, 1}}, 2, std::pair<std::size_t, std::size_t>{0, 0}), std::nullopt);
}

TEST(WindowBinding, ActiveTabAndEntries) {
  const std::vector<PageTargetWindow> targets = {page("a", "Docs", 10), page("b", "Mail", 10),
                                                 page("c", "Mail", 11)};
  EXPECT_EQ(pick_active_tab_target("Mail - Chromium", targets, 10), "b");
  EXPECT_EQ(pick_active_tab_target("Chromium", targets, 10), std::nullopt);
  EXPECT_EQ(pick_active_tab_target("Mail Docs", targets, 10), std::nullopt);
  const std::vector<PageTargetWindow> windowless = {page("a", "A", std::nullopt), page("b", "B", std::nullopt)};
  EXPECT_EQ(pick_active_tab_target("A", windowless, std::nullopt), std::nullopt);
  EXPECT_EQ(pick_active_tab_target("", {page("a", "", std::nullopt)}, std::nullopt), "a");

  BrowserTabRecord tab;
  tab.tab_id = "tab-1";
  tab.listed_title = "T";
  tab.listed_url = "https://u.test/";
  tab.active = TabActive::unknown;
  EXPECT_EQ(tab_entry_json(tab).dump(), R"({"tab_id":"tab-1","title":"T","url":"https://u.test/","active":null})");
  tab.active = TabActive::selected;
  EXPECT_EQ(tab_entry_json(tab)["active"], true);
  tab.active = TabActive::unselected;
  EXPECT_EQ(tab_entry_json(tab)["active"], false);
}

TEST(AttachmentRefusals, AccessClassOrRefusal) {
  using Role = BrowserProcessRole;
  EXPECT_EQ(browser_not_attached_refusal(true, true, Role::helper_process),
            EndpointAccessClass::existing_profile_approved);
  EXPECT_EQ(browser_not_attached_refusal(false, true, Role::helper_process), EndpointAccessClass::driver_owned);
  EXPECT_EQ(browser_not_attached_refusal(false, false, Role::embedded_application),
            EndpointAccessClass::embedded_application);
  const auto helper = browser_not_attached_refusal(false, false, Role::helper_process);
  ASSERT_FALSE(helper);
  EXPECT_EQ(helper.error().kind, BrowserRefusalKind::wrong_target_refused);
  EXPECT_EQ(helper.error().detail, std::nullopt);
  const auto ambiguous = browser_not_attached_refusal(false, false, Role::ambiguous);
  ASSERT_FALSE(ambiguous);
  EXPECT_EQ(ambiguous.error().message,
            "the browser process role is ambiguous, so endpoint access cannot be authorized");
  const auto top = browser_not_attached_refusal(false, false, Role::top_level_browser);
  ASSERT_FALSE(top);
  EXPECT_EQ(top.error().kind, BrowserRefusalKind::consent_required);
  EXPECT_EQ(top.error().detail->dump(),
            R"({"reason":"consumer_profile_endpoint_requires_grant","supported_strategies":["existing_profile"],)"
            R"("next_action":"browser_prepare"})");

  const BrowserRefusal other = new_browser_error(BrowserRefusalKind::route_unavailable, "no");
  EXPECT_EQ(endpoint_closed_refusal(other, "s", 7), other);
  const BrowserRefusal closed =
      endpoint_closed_refusal(new_browser_error(BrowserRefusalKind::requires_setup, "gone"), "s", 7);
  EXPECT_EQ(closed.kind, BrowserRefusalKind::requires_setup);
  EXPECT_EQ(closed.message.rfind("pid 7 is an Electron app with no DevTools endpoint.", 0), 0u);
  EXPECT_EQ(closed.detail->dump(),
            R"({"reason":"embedded_application_endpoint_closed","supported_strategies":["isolated_new",)"
            R"("remote_debugging_port_at_launch"],"next_call":{"tool":"browser_prepare","arguments":{"pid":7,)"
            R"("session":"s","allow_launch":true,"profile":{"mode":"isolated_new"}}}})");
}

}  // namespace
}  // namespace zor::driver::core::browser
