#include "driver/platform-windows/launch/packaged_apps.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "platform/sim/desktop.h"

namespace zor::driver::platform_windows::launch {
namespace {

using namespace std::chrono_literals;
using single_flight::SingleFlight;
using single_flight::SingleFlightBusyUntil;
using single_flight::SingleFlightIdle;
using single_flight::SingleFlightState;
using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::FaultRule;
using platform::sim::SimDesktop;

AppsFolderEntry entry(std::string name, std::string lower, std::string id) {
  return {std::move(name), std::move(lower), std::move(id)};
}

TEST(AppsFolderMatch, LookupTable) {
  const std::vector<AppsFolderEntry> entries = {
      entry("Notepad", "notepad", "Microsoft.WindowsNotepad_8wekyb3d8bbwe!App"),
      entry("Paint 3D", "paint 3d", "Microsoft.MSPaint_8wekyb3d8bbwe!Microsoft.MSPaint"),
      entry("Paint", "paint", "Microsoft.Paint_8wekyb3d8bbwe!App"),
      entry("Panel A", "panel a", "Panel.A_1!App"),
      entry("Panel B", "panel b", "Panel.B_1!App"),
      entry("\u00c9CLAIR", "\u00e9clair", "Upper.Eclair_1!App"),
      entry("\u00e9clair", "\u00e9clair", "Lower.Eclair_1!App"),
      entry("Legacy", "legacy", "Contoso.Legacy"),
      entry("Twice", "twice", "A!B!C"),
  };
  struct Case {
    const char* name;
    AppsFolderMatch expected;
  };
  const std::vector<Case> cases = {
      {"  NOTEPAD  ", AppsFolderPackaged{"Microsoft.WindowsNotepad_8wekyb3d8bbwe!App"}},
      {"notepad.exe", AppsFolderPackaged{"Microsoft.WindowsNotepad_8wekyb3d8bbwe!App"}},
      {"Notepad.EXE", AppsFolderPackaged{"Microsoft.WindowsNotepad_8wekyb3d8bbwe!App"}},
      {"", AppsFolderNotFound{}},
      {"   ", AppsFolderNotFound{}},
      {".exe", AppsFolderNotFound{}},
      {"paint", AppsFolderPackaged{"Microsoft.Paint_8wekyb3d8bbwe!App"}},
      {"pai", AppsFolderPackaged{"Microsoft.Paint_8wekyb3d8bbwe!App"}},  // the shorter display name
      {"pan", AppsFolderPackaged{"Panel.A_1!App"}},                      // equal lengths: the first
      {"pad", AppsFolderNotFound{}},
      // Only ASCII letters fold in the exact pass: the upper-case name is
      // passed over there, and the lower-case one matches.
      {"\u00e9clair", AppsFolderPackaged{"Lower.Eclair_1!App"}},
      {"\u00c9CL", AppsFolderPackaged{"Upper.Eclair_1!App"}},  // the prefix pass takes it (lower-cased query)
      {"legacy", AppsFolderShellPath{"shell:AppsFolder\\Contoso.Legacy"}},
      {"twice", AppsFolderShellPath{"shell:AppsFolder\\A!B!C"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(match_apps_folder(entries, c.name), c.expected);
  }
  EXPECT_EQ(match_apps_folder({}, "notepad"), AppsFolderMatch{AppsFolderNotFound{}});
}

TEST(AppsFolderMatch, PackagedAumids) {
  EXPECT_TRUE(is_packaged_aumid("A!B"));
  for (const char* id : {"!B", "A!", "A", "A!B!C", ""}) EXPECT_FALSE(is_packaged_aumid(id)) << id;
}

TEST(PackagedActivation, ComFailureTexts) {
  EXPECT_EQ(com_failure_text({platform::hresult::fail, "Unspecified error"}), "Unspecified error (0x80004005)");
  EXPECT_EQ(com_failure_text({platform::hresult::fail, std::nullopt}), "0x80004005");
  EXPECT_EQ(com_failure_text({0, std::nullopt}), "0x00000000");
  EXPECT_EQ(com_failure_text({0x1234abcd, "x"}), "x (0x1234ABCD)");
}

// The calculator (pid 6120) with its frame, an editor in front, and the
// applications folder.
constexpr const char* kActivationDesktop = R"json({
  %SELF%
  "processes": [
    {"pid": 3320, "image": "C:\\Windows\\System32\\ApplicationFrameHost.exe"},
    {"pid": 6120, "image": "C:\\Apps\\CalculatorApp.exe", "package_family_name": "Calc_8w", "aumid": "Calc_8w!App"},
    {"pid": 5208, "image": "C:\\Windows\\System32\\notepad.exe"}
  ],
  "windows": [
    {"id": "editor", "class": "Notepad", "title": "notes", "pid": 5208, "foreground": true},
    {"id": "frame", "class": "ApplicationFrameWindow", "title": "Calculator", "pid": 3320,
     "children": [{"class": "Windows.UI.Core.CoreWindow", "title": "Calculator", "pid": 6120}]}
  ],
  "desktop": {"foreground_lock": "%LOCK%"},
  "apps_folder": [
    {"display_name": "Calculator", "aumid": "Calc_8w!App", "activation": {"foreground": "frame"}},
    {"display_name": "Maps", "aumid": "Maps_8w!App",
     "activation": {"pid": 7000, "image": "C:\\Apps\\Maps.exe", "reported_pid": 0}},
    {"display_name": "Broken", "aumid": "Broken_8w!App",
     "activation": {"error": "0x80270254", "description": "The app didn't start."}},
    {"display_name": "Closer", "aumid": "Closer_8w!App", "activation": {"pid": 6120, "closes": "editor"}},
    {"display_name": "Editor (desktop)", "aumid": "Contoso.Editor"}
  ]
})json";

std::string activation_fixture(const std::string& self, const std::string& lock = "allow") {
  std::string text = kActivationDesktop;
  text.replace(text.find("%SELF%"), 6, self);
  text.replace(text.find("%LOCK%"), 6, lock);
  return text;
}

std::unique_ptr<SimDesktop> load(const std::string& text, Clock& clock = system_clock()) {
  auto desktop = SimDesktop::from_text(text, clock);
  EXPECT_TRUE(desktop) << (desktop ? "" : desktop.error());
  return desktop ? std::move(*desktop) : std::make_unique<SimDesktop>(clock);
}

std::size_t noname_keys(const SimDesktop& desktop) {
  std::size_t keys = 0;
  for (const auto& record : desktop.input_log()) {
    if (record.keyboard.vk == 0xFC) ++keys;
  }
  return keys;
}

template <class Body>
auto on_thread(Body body) {
  return std::async(std::launch::async, std::move(body)).get();
}

TEST(PackagedActivation, SessionZero) {
  auto desktop = load(activation_fixture(R"("self": {"session_id": 0},)"));
  const auto activated = on_thread([&] { return activate_packaged_app(*desktop, {"Calc_8w!App", ""}); });
  ASSERT_FALSE(activated);
  EXPECT_EQ(com_failure_text(activated.error()),
            "UWP activation of Calc_8w!App requires an interactive session \u2014 current process is in Session 0 "
            "(services). Re-run from an interactive logon (RDP, console, or scheduled task in the user's session). "
            "(0x80004005)");
  AppsFolderCache cache;
  EXPECT_EQ(on_thread([&] { return lookup_apps_folder_name(*desktop, {"calculator", std::nullopt}, cache); }),
            AppsFolderMatch{AppsFolderNotFound{}});
  // A failing session query is no failure.
  auto failing = load(activation_fixture(R"("self": {"session_id": {"error": 5}},)"));
  EXPECT_EQ(on_thread([&] { return lookup_apps_folder_name(*failing, {"calculator", std::nullopt}, cache); }),
            AppsFolderMatch{AppsFolderPackaged{"Calc_8w!App"}});
  EXPECT_TRUE(on_thread([&] { return activate_packaged_app(*failing, {"Calc_8w!App", ""}); }));
}

TEST(PackagedActivation, HandsTheForegroundBack) {
  auto desktop = load(activation_fixture(""));
  const auto activated = on_thread([&] { return activate_packaged_app(*desktop, {"Calc_8w!App", "--x"}); });
  ASSERT_TRUE(activated);
  EXPECT_EQ(*activated, 6120u);
  EXPECT_EQ(desktop->windows().foreground_window(), desktop->window("editor"));
  EXPECT_EQ(noname_keys(*desktop), 2u);
  // The reported pid comes back whatever it is; the process was started.
  const auto maps = on_thread([&] { return activate_packaged_app(*desktop, {"Maps_8w!App", ""}); });
  ASSERT_TRUE(maps);
  EXPECT_EQ(*maps, 0u);
}

TEST(PackagedActivation, NothingInFrontBeforeMeansNoKeyAndNoForegroundCall) {
  auto desktop = load(activation_fixture(""));
  ASSERT_TRUE(desktop->set_foreground({}));
  const auto rule = desktop->faults().add(
      FaultRule{Call::set_foreground_window, std::nullopt, std::nullopt, FaultAction::delay(0ns)});
  ASSERT_TRUE(on_thread([&] { return activate_packaged_app(*desktop, {"Calc_8w!App", ""}); }));
  EXPECT_EQ(noname_keys(*desktop), 0u);
  EXPECT_EQ(desktop->faults().hits(rule), 0u);
  // The activation itself took the foreground.
  EXPECT_EQ(desktop->windows().foreground_window(), desktop->window("frame"));
}

TEST(PackagedActivation, ARememberedWindowClosedMeanwhileIsNotCalled) {
  auto desktop = load(activation_fixture(""));
  const auto rule = desktop->faults().add(
      FaultRule{Call::set_foreground_window, std::nullopt, std::nullopt, FaultAction::delay(0ns)});
  const auto activated = on_thread([&] { return activate_packaged_app(*desktop, {"Closer_8w!App", ""}); });
  ASSERT_TRUE(activated);
  EXPECT_EQ(*activated, 6120u);
  EXPECT_EQ(desktop->faults().hits(rule), 0u);
}

TEST(PackagedActivation, ThreeRefusedTriesFiftyMillisecondsApart) {
  ManualClock clock;
  auto desktop = load(activation_fixture("", "refuse"), clock);
  const auto rule = desktop->faults().add(
      FaultRule{Call::set_foreground_window, std::nullopt, std::nullopt, FaultAction::delay(0ns)});
  const auto before = clock.now();
  const auto activated = on_thread([&] { return activate_packaged_app(*desktop, {"Calc_8w!App", ""}); });
  ASSERT_TRUE(activated);
  EXPECT_EQ(*activated, 6120u);
  EXPECT_EQ(desktop->faults().hits(rule), 3u);
  EXPECT_EQ(clock.now() - before, 100ms);
}

TEST(PackagedActivation, Failures) {
  auto desktop = load(activation_fixture(""));
  const auto broken = on_thread([&] { return activate_packaged_app(*desktop, {"Broken_8w!App", ""}); });
  ASSERT_FALSE(broken);
  EXPECT_EQ(com_failure_text(broken.error()), "The app didn't start. (0x80270254)");
  EXPECT_EQ(desktop->windows().foreground_window(), desktop->window("editor"));
  EXPECT_EQ(noname_keys(*desktop), 0u);

  desktop->faults().add(FaultRule{Call::create_activation_manager, std::nullopt, std::nullopt,
                                  FaultAction::fail_hresult(platform::hresult::fail)});
  const auto uncreated = on_thread([&] { return activate_packaged_app(*desktop, {"Calc_8w!App", ""}); });
  ASSERT_FALSE(uncreated);
  EXPECT_EQ(com_failure_text(uncreated.error()), "Unspecified error (0x80004005)");

  desktop->faults().clear();
  desktop->faults().add(
      FaultRule{Call::create_activation_manager, std::nullopt, std::nullopt, FaultAction::null_result()});
  const auto empty = on_thread([&] { return activate_packaged_app(*desktop, {"Calc_8w!App", ""}); });
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), (ComFailureText{0, std::nullopt}));
}

TEST(AppsFolderLookup, EnumeratesOnceAndAnswersFromTheCache) {
  auto desktop = load(activation_fixture(""));
  AppsFolderCache cache;
  const auto folder = desktop->faults().add(
      FaultRule{Call::create_shell_item, std::nullopt, std::nullopt, FaultAction::delay(0ns)});
  EXPECT_EQ(on_thread([&] { return lookup_apps_folder_name(*desktop, {"editor", std::nullopt}, cache); }),
            AppsFolderMatch{AppsFolderShellPath{"shell:AppsFolder\\Contoso.Editor"}});
  EXPECT_EQ(on_thread([&] { return lookup_apps_folder_name(*desktop, {"maps.exe", std::nullopt}, cache); }),
            AppsFolderMatch{AppsFolderPackaged{"Maps_8w!App"}});
  EXPECT_EQ(desktop->faults().hits(folder), 1u);
  ASSERT_TRUE(cache.list);
  EXPECT_EQ(cache.list->size(), 5u);
  // A poisoned cache answers nothing.
  cache.poisoned = true;
  EXPECT_EQ(on_thread([&] { return lookup_apps_folder_name(*desktop, {"maps", std::nullopt}, cache); }),
            AppsFolderMatch{AppsFolderNotFound{}});
}

TEST(AppsFolderLookup, AFailedFirstEnumerationIsCachedEmpty) {
  auto desktop = load(activation_fixture(""));
  AppsFolderCache cache;
  const auto folder = desktop->faults().add(
      FaultRule{Call::create_shell_item, std::nullopt, 1u, FaultAction::fail_hresult(platform::hresult::fail)});
  EXPECT_EQ(on_thread([&] { return lookup_apps_folder_name(*desktop, {"maps", std::nullopt}, cache); }),
            AppsFolderMatch{AppsFolderNotFound{}});
  EXPECT_EQ(on_thread([&] { return lookup_apps_folder_name(*desktop, {"maps", std::nullopt}, cache); }),
            AppsFolderMatch{AppsFolderNotFound{}});
  EXPECT_EQ(desktop->faults().hits(folder), 1u);
  ASSERT_TRUE(cache.list);
  EXPECT_TRUE(cache.list->empty());
}

TEST(AppsFolderLookup, ItemsThatFailAreSkipped) {
  auto desktop = load(R"({"apps_folder": [
    {"display_name": "No id", "aumid": ""},
    {"display_name": "", "aumid": "Empty.Name!App"},
    {"display_name": "Old item", "aumid": "Old!App", "item2": false},
    {"display_name": "Bad name", "aumid": "Bad!App", "display_name_error": "0x80004005"},
    {"display_name_units": [66, 55296], "aumid": "Surrogate!App"},
    {"display_name": "Good", "aumid": "Good!App"}
  ]})");
  const auto entries = on_thread([&] { return enumerate_apps_folder(*desktop); });
  EXPECT_EQ(entries, (std::vector<AppsFolderEntry>{entry("Good", "good", "Good!App")}));
}

// The gate as the launch uses it, on a manual clock.
struct LookupGateFixture : ::testing::Test {
  ManualClock clock;
  std::unique_ptr<SimDesktop> desktop = load(activation_fixture(""), clock);
  std::shared_ptr<SingleFlight> gate = std::make_shared<SingleFlight>(clock, 30s);
  AppsFolderCache cache;
};

TEST_F(LookupGateFixture, AnOverranLookupHoldsTheGateThenTheCacheAnswers) {
  const auto folder = desktop->faults().add(
      FaultRule{Call::create_shell_item, std::nullopt, std::nullopt, FaultAction::delay(0ns)});
  const auto rule =
      desktop->faults().add(FaultRule{Call::enum_shell_items_next, std::nullopt, 1u, FaultAction::block()});
  auto permit = single_flight::single_flight_try_acquire(gate);
  ASSERT_TRUE(permit);
  const auto abandoned = permit->abandoned();
  auto late = std::async(std::launch::async, [&, permit = std::move(*permit)]() mutable {
    return lookup_apps_folder_name(*desktop, {"calculator", std::move(permit)}, cache);
  });
  // Released however the test leaves, before the lookup is joined.
  struct ReleaseOnExit {
    platform::sim::FaultPlan& plan;
    platform::sim::RuleId rule;
    ~ReleaseOnExit() { plan.release(rule); }
  } release{desktop->faults(), rule};
  ASSERT_TRUE(desktop->faults().wait_until_blocked(rule, 1, 60s));
  // A second lookup meanwhile is refused at the gate: no job starts.
  EXPECT_FALSE(single_flight::single_flight_try_acquire(gate));
  // The caller's 4 s pass: it marks the permit and leaves.
  clock.advance(4s);
  single_flight::single_flight_mark_overran(*gate, *abandoned);
  clock.advance(6s);
  const auto ended = clock.now();
  desktop->faults().release(rule);
  ASSERT_EQ(late.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(late.get(), AppsFolderMatch{AppsFolderPackaged{"Calc_8w!App"}});
  EXPECT_EQ(gate->state(), SingleFlightState{SingleFlightBusyUntil{ended + 30s}});
  clock.advance(29s);
  EXPECT_FALSE(single_flight::single_flight_try_acquire(gate));
  clock.advance(1s);
  auto next = single_flight::single_flight_try_acquire(gate);
  ASSERT_TRUE(next);
  EXPECT_EQ(on_thread([&] { return lookup_apps_folder_name(*desktop, {"maps", std::move(next)}, cache); }),
            AppsFolderMatch{AppsFolderPackaged{"Maps_8w!App"}});
  EXPECT_EQ(desktop->faults().hits(folder), 1u);  // answered from the cache: no second enumeration
  EXPECT_EQ(gate->state(), SingleFlightState{SingleFlightIdle{}});
}

TEST_F(LookupGateFixture, APermitGoesBackWhenItsRequestIsDroppedUnrun) {
  {
    AppsFolderLookupRequest request{"calculator", single_flight::single_flight_try_acquire(gate)};
    ASSERT_TRUE(request.permit);
    EXPECT_FALSE(single_flight::single_flight_try_acquire(gate));
  }
  EXPECT_EQ(gate->state(), SingleFlightState{SingleFlightIdle{}});
  // A mark after the release starts the hold at once.
  auto permit = single_flight::single_flight_try_acquire(gate);
  ASSERT_TRUE(permit);
  const auto abandoned = permit->abandoned();
  permit.reset();
  single_flight::single_flight_mark_overran(*gate, *abandoned);
  EXPECT_EQ(gate->state(), SingleFlightState{SingleFlightBusyUntil{clock.now() + 30s}});
}

TEST(AppsFolderLookup, TheProcessWideGateHoldsThirtySeconds) {
  EXPECT_EQ(single_flight::apps_folder_lookup_gate()->hold_after_overrun(), 30s);
  EXPECT_NE(single_flight::apps_folder_lookup_gate(), single_flight::package_scan_gates()[0]);
}

}  // namespace
}  // namespace zor::driver::platform_windows::launch
