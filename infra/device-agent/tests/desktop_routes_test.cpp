// The theme, restore and sync routes: the theme's argument and colour
// table, its file (written by this host's file access under a temporary
// home, compared with what Python's json.dumps(sort_keys=True) writes), the
// repeated request, the desktop's refusal; the restore's table and its
// clock arithmetic.
#include "infra/device-agent/shared/desktop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <string>

#include "infra/device-agent/platform/windows_platform.h"
#include "infra/device-agent/server/dispatch.h"
#include "infra/device-agent/shared/agent_state.h"
#include "infra/device-agent/shared/py_json.h"
#include "infra/device-agent/tests/fake_desktop_platform.h"
#include "platform/sim/desktop.h"

namespace zor::infra::device_agent::shared {
namespace {

namespace fs = std::filesystem;

// What Python's json.dumps(body, sort_keys=True) writes for kThemeBody, and
// for the same body with the Roboto font.
constexpr const char* kThemeBody =
    R"({"dark": "x", "background": " #12ABCD ", "accent": "##12abcd",
        "font": {"url": "https://fonts.googleapis.com/css2?family=Inter", "family": "Inter"},
        "note": "caf\u00e9 \u2603", "sizes": [1.5, 2, null, true]})";
constexpr const char* kThemeFileText =
    R"({"accent": "##12abcd", "background": " #12ABCD ", "dark": "x", "font": {"family": "Inter", "url": )"
    R"("https://fonts.googleapis.com/css2?family=Inter"}, "note": "caf\u00e9 \u2603", "sizes": [1.5, 2, null, true]})";
constexpr const char* kRobotoFileText =
    R"({"accent": "##12abcd", "background": " #12ABCD ", "dark": "x", "font": {"family": "Roboto", "url": )"
    R"("https://fonts.googleapis.com/css2?family=Roboto"}, "note": "caf\u00e9 \u2603", "sizes": [1.5, 2, null, true]})";

class ThemeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/zor-theme-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    home_ = folder;
    desktop_.set_theme_answer(std::vector<std::string>{"colours", "font"});
  }
  void TearDown() override { fs::remove_all(home_); }

  std::expected<Json, AgentError> theme(const Json& body) {
    const ThemeHost host{.desktop = desktop_,
                         .paths = host_paths(),
                         .home = home_,
                         .web_font_stylesheets = "https://fonts.googleapis.com/",
                         .turns = TurnAccess{turns_, clock_, {}}};
    return desktop_theme(host, body);
  }
  std::string theme_file() const { return home_ + "/.config/vorn/theme.json"; }
  std::string read_theme_file() const {
    std::ifstream in(theme_file(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::string home_;
  ManualClock clock_;
  TurnQueue turns_;
  testing_support::FakeDesktopPlatform desktop_;
};

TEST(ThemeColours, WhatIsAColour) {
  for (const char* text : {"12abcd", "##12abcd", " #12ABCD ", "#000000", "\t#ffFFff\n", "\xE2\x80\x83" "#aBcDeF"}) {
    EXPECT_TRUE(is_theme_colour(text)) << text;
  }
  for (const char* text : {"#abc", "12abcx", "", "#", "#1234567", "# 12abcd", "#12 abcd", "0x12ab", "\xEF\xBC\x91" "2abcd"}) {
    EXPECT_FALSE(is_theme_colour(text)) << text;
  }
}

TEST_F(ThemeTest, ArgumentsAndColours) {
  const auto type_error = [](const char* type) {
    return AgentError::py("TypeError", std::string("expected str, bytes or os.PathLike object, not ") + type);
  };
  const AgentError required = AgentError::bad_request("background and accent are required");
  struct Row {
    const char* body;
    AgentError error;
  };
  const Row rows[] = {
      {R"({"accent": "#000000"})", required},
      {R"({"background": "#000000"})", required},
      {R"({"background": "", "accent": "#000000"})", required},
      {R"({"background": "#000000", "accent": 0})", required},
      {R"({"background": 5, "accent": "#000000"})", type_error("int")},
      {R"({"background": "#000000", "accent": ["x"]})", type_error("list")},
      {R"({"background": "#000000", "accent": "#000000", "surface": 1.5})", type_error("float")},
      {R"({"background": "#000000", "accent": "#000000", "foreground": true})", type_error("bool")},
      {R"({"background": "#abc", "accent": "12abcx"})", AgentError::bad_request("not a #rrggbb colour: '#abc'")},
      {R"({"background": "#000000", "accent": "12abcx"})", AgentError::bad_request("not a #rrggbb colour: '12abcx'")},
      {R"({"background": "#000000", "accent": "#000000", "surface": "it's", "foreground": "#1"})",
       AgentError::bad_request("not a #rrggbb colour: \"it's\"")},
      {R"({"background": "#000000", "accent": "#000000", "foreground": "#1", "accentForeground": "#2"})",
       AgentError::bad_request("not a #rrggbb colour: '#1'")},
      {R"({"background": "#000000", "accent": "#000000", "accentForeground": "#2"})",
       AgentError::bad_request("not a #rrggbb colour: '#2'")},
  };
  for (const Row& row : rows) {
    const auto answer = theme(Json::parse(row.body));
    ASSERT_FALSE(answer) << row.body;
    EXPECT_EQ(answer.error(), row.error) << row.body;
  }
  EXPECT_EQ(theme(Json::array()).error().exception(), "AttributeError");
  EXPECT_TRUE(desktop_.themes().empty());
  EXPECT_FALSE(fs::exists(home_ + "/.config"));
}

TEST_F(ThemeTest, DefaultsAndTheFont) {
  struct Row {
    const char* body;
    platform::DesktopTheme theme;
  };
  const std::string inter = "https://fonts.googleapis.com/css2?family=Inter";
  const Row rows[] = {
      {R"({"background": "#102030", "accent": "#405060"})",
       {"#102030", "#405060", "#102030", "#111111", "#ffffff", false, std::nullopt}},
      {R"({"background": "#102030", "accent": "#405060", "dark": "x", "surface": "", "foreground": null})",
       {"#102030", "#405060", "#102030", "#f5f5f5", "#ffffff", true, std::nullopt}},
      {R"({"background": "#102030", "accent": "#405060", "dark": 0, "surface": "#aaaaaa", "accentForeground": "#000000",
           "font": {"family": "Inter", "url": "https://fonts.googleapis.com/css2?family=Inter"}})",
       {"#102030", "#405060", "#aaaaaa", "#111111", "#000000", false, platform::ThemeFont{"Inter", inter}}},
      // A family given as a number is its str().
      {R"({"background": "#102030", "accent": "#405060", "font": {"family": 7, "url": "https://fonts.googleapis.com/css2?x"}})",
       {"#102030", "#405060", "#102030", "#111111", "#ffffff", false,
        platform::ThemeFont{"7", "https://fonts.googleapis.com/css2?x"}}},
      // Fonts dropped: elsewhere, not https, no family, not an object.
      {R"({"background": "#102030", "accent": "#405060", "font": {"family": "Inter", "url": "https://fonts.example.com/css2?family=Inter"}})",
       {"#102030", "#405060", "#102030", "#111111", "#ffffff", false, std::nullopt}},
      {R"({"background": "#102030", "accent": "#405060", "font": {"family": "Inter", "url": "http://fonts.googleapis.com/css2"}})",
       {"#102030", "#405060", "#102030", "#111111", "#ffffff", false, std::nullopt}},
      {R"({"background": "#102030", "accent": "#405060", "font": {"family": "", "url": "https://fonts.googleapis.com/css2"}})",
       {"#102030", "#405060", "#102030", "#111111", "#ffffff", false, std::nullopt}},
      {R"({"background": "#102030", "accent": "#405060", "font": "Inter"})",
       {"#102030", "#405060", "#102030", "#111111", "#ffffff", false, std::nullopt}},
  };
  for (const Row& row : rows) {
    fs::remove_all(home_ + "/.config");
    const auto answer = theme(Json::parse(row.body));
    ASSERT_TRUE(answer) << row.body << ": " << answer.error().message();
    ASSERT_FALSE(desktop_.themes().empty());
    EXPECT_EQ(desktop_.themes().back(), row.theme) << row.body;
  }
  // The service's address alone is 29 characters, longer than 28: taken.
  fs::remove_all(home_ + "/.config");
  ASSERT_TRUE(theme(Json::parse(
      R"({"background": "#102030", "accent": "#405060", "font": {"family": "A", "url": "https://fonts.googleapis.com/"}})")));
  EXPECT_EQ(desktop_.themes().back().font, (platform::ThemeFont{"A", "https://fonts.googleapis.com/"}));
}

TEST_F(ThemeTest, TheFileMakesARepeatedThemeANoOp) {
  const Json body = Json::parse(kThemeBody);
  const auto first = theme(body);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(py_json_dumps(*first), R"({"applied": ["colours", "font"]})");
  EXPECT_EQ(read_theme_file(), kThemeFileText);
  ASSERT_EQ(desktop_.themes().size(), 1u);

  // The same theme, its keys in another order: nothing to do.
  const Json reordered = Json::parse(
      R"({"sizes": [1.5, 2, null, true], "note": "caf\u00e9 \u2603", "font": {"family": "Inter",
          "url": "https://fonts.googleapis.com/css2?family=Inter"}, "accent": "##12abcd", "background": " #12ABCD ",
          "dark": "x"})");
  const auto again = theme(reordered);
  ASSERT_TRUE(again);
  EXPECT_EQ(py_json_dumps(*again), R"({"applied": [], "unchanged": true})");
  EXPECT_EQ(desktop_.themes().size(), 1u);

  // Another font only: applied again and recorded.
  Json roboto = body;
  roboto["font"] = Json{{"url", "https://fonts.googleapis.com/css2?family=Roboto"}, {"family", "Roboto"}};
  ASSERT_TRUE(theme(roboto));
  EXPECT_EQ(desktop_.themes().size(), 2u);
  EXPECT_EQ(read_theme_file(), kRobotoFileText);

  // A file that holds more than the theme is not the theme.
  { std::ofstream(theme_file(), std::ios::binary | std::ios::trunc) << kRobotoFileText << "\n"; }
  ASSERT_TRUE(theme(roboto));
  EXPECT_EQ(desktop_.themes().size(), 3u);
  EXPECT_EQ(read_theme_file(), kRobotoFileText);
}

TEST_F(ThemeTest, AnUnreadableFileIsNotARecordAndAFailedWriteIsAPyError) {
  fs::create_directories(theme_file());  // a folder where the file goes
  const auto answer = theme(Json::parse(kThemeBody));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().status(), 500);
  EXPECT_NE(answer.error().message().find("theme.json"), std::string::npos) << answer.error().message();
  // Applied, but not recorded.
  EXPECT_EQ(desktop_.themes().size(), 1u);
}

TEST_F(ThemeTest, TheDesktopsRefusalWritesNothing) {
  auto sim_desktop = zor::platform::sim::SimDesktop::from_text("{}");
  ASSERT_TRUE(sim_desktop);
  platform::WindowsPlatform windows(**sim_desktop);
  const ThemeHost host{.desktop = windows,
                       .paths = host_paths(),
                       .home = home_,
                       .web_font_stylesheets = "https://fonts.googleapis.com/",
                       .turns = TurnAccess{turns_, clock_, {}}};
  const auto answer = desktop_theme(host, Json::parse(kThemeBody));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), AgentError::bad_request("not on this computer: the desktop's theme is for Vorn's cloud "
                                                    "computer, not a Windows PC"));
  EXPECT_FALSE(fs::exists(home_ + "/.config"));
}

TEST(RestoredTest, ArgumentsAndTheDesktopsRefusal) {
  auto sim_desktop = zor::platform::sim::SimDesktop::from_text("{}");
  ASSERT_TRUE(sim_desktop);
  platform::WindowsPlatform windows(**sim_desktop);
  ManualClock clock;
  const std::string seed64(64, 'a');
  const AgentError refused = AgentError::bad_request("epochMs and a hex seed of at least 32 bytes are required");
  const AgentError not_here =
      AgentError::bad_request("not on this computer: /restored is for Vorn's cloud computer, not a Windows PC");
  struct Row {
    Json body;
    AgentError error;
  };
  const Row rows[] = {
      {Json{{"epochMs", 0}, {"seed", seed64}}, refused},
      {Json{{"epochMs", -5}, {"seed", seed64}}, refused},
      {Json{{"seed", seed64}}, refused},
      {Json{{"epochMs", false}, {"seed", seed64}}, refused},
      {Json{{"epochMs", 1700000000000}, {"seed", std::string(63, 'a')}}, refused},
      {Json{{"epochMs", 1700000000000}}, refused},
      {Json{{"epochMs", 1700000000000}, {"seed", std::string(64, 'A')}}, refused},
      {Json{{"epochMs", 1700000000000}, {"seed", std::string(63, 'a') + "g"}}, refused},
      {Json{{"epochMs", "x"}, {"seed", seed64}},
       AgentError::py("ValueError", "invalid literal for int() with base 10: 'x'")},
      {Json{{"epochMs", 1700000000000}, {"seed", seed64}}, not_here},
      {Json{{"epochMs", 1700000000000}, {"seed", std::string(65, 'f')}}, not_here},
      {Json{{"epochMs", "1700000000000"}, {"seed", seed64}}, not_here},
      {Json{{"epochMs", 1.7e12}, {"seed", seed64}}, not_here},
  };
  for (const Row& row : rows) {
    const auto answer = agent_restored(windows, clock, row.body);
    ASSERT_FALSE(answer) << row.body.dump();
    EXPECT_EQ(answer.error(), row.error) << row.body.dump();
  }
  EXPECT_EQ(agent_restored(windows, clock, Json(5)).error().exception(), "AttributeError");
  EXPECT_EQ(py_json_dumps(agent_sync()), R"({"ok": true})");
}

TEST(RestoredTest, HowFarTheClockWasBehind) {
  using std::chrono::microseconds;
  using std::chrono::milliseconds;
  const Clock::System at_1700 = Clock::System(milliseconds(1700000000000));
  struct Row {
    std::int64_t epoch_ms;
    Clock::System now;
    std::int64_t behind;
  };
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const Row rows[] = {
      {1700000000005, at_1700 + microseconds(2500), 2},   // 2.5: to the even 2
      {1700000000005, at_1700 + microseconds(1500), 4},   // 3.5: to the even 4
      {1700000000005, at_1700 + microseconds(2400), 3},   // 2.6
      {1700000000000, at_1700 + microseconds(2500), -2},  // ahead by 2.5
      {1700000000000, at_1700 + microseconds(3500), -4},
      {1700000000000, at_1700 + microseconds(3400), -3},
      {1700000000000, at_1700, 0},
      // Before 1970 counts as 1970.
      {5, Clock::System(-milliseconds(1000)), 5},
      {kMax, Clock::System(), kMax},
      {1, Clock::System(milliseconds(kMax / 1'000'000)), 1 - kMax / 1'000'000},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(clock_behind_ms(row.epoch_ms, row.now), row.behind)
        << row.epoch_ms << " at " << row.now.time_since_epoch().count();
  }
}

TEST(SyncTest, DispatchedRoutesAnswer) {
  auto agent = std::make_shared<AgentState>();
  agent->platform = std::make_shared<testing_support::FakeDesktopPlatform>();
  const auto sync = server::agent_dispatch_route(*agent, 23, Json::object(), std::nullopt, RequestContext{});
  ASSERT_TRUE(sync);
  EXPECT_EQ(py_json_dumps(*sync), R"({"ok": true})");
  const auto restored = server::agent_dispatch_route(*agent, 22, Json::object(), std::nullopt, RequestContext{});
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error().message(), "epochMs and a hex seed of at least 32 bytes are required");
}

}  // namespace
}  // namespace zor::infra::device_agent::shared
