#include "driver/platform-windows/desktop_session/session_facts.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/sim/desktop.h"
#include "platform/sim/faults.h"
#include "platform/station.h"

namespace zor::driver::platform_windows::desktop_session {
namespace {

std::unique_ptr<platform::sim::SimDesktop> session_desktop(const std::string& self) {
  auto desktop = platform::sim::SimDesktop::from_text(R"({"self": )" + self + "}");
  EXPECT_TRUE(desktop) << desktop.error();
  return desktop ? std::move(*desktop) : nullptr;
}

struct FactsCase {
  const char* self;
  std::optional<std::uint32_t> session_id;
  bool station_ok;
  std::optional<std::string> station_error;
  std::optional<std::string> desktop_name;
  std::optional<std::string> desktop_error;
};

TEST(SessionFactsTest, ReportsEachFactOrItsFailure) {
  const std::string denied = "Access is denied. (0x80070005)";
  const FactsCase cases[] = {
      {R"({})", 1, true, std::nullopt, "Default", std::nullopt},
      {R"({"session_id": 0})", 0, true, std::nullopt, "Default", std::nullopt},
      {R"({"session_id": {"error": 5}, "thread_desktop": "Winlogon"})", std::nullopt, true, std::nullopt, "Winlogon",
       std::nullopt},
      {R"({"window_station": "null"})", 1, false, std::nullopt, "Default", std::nullopt},
      {R"({"window_station": {"error": 5}})", 1, false, "GetProcessWindowStation: " + denied, "Default",
       std::nullopt},
      {R"({"session_id": 3, "thread_desktop": {"error": 5}})", 3, true, std::nullopt, std::nullopt,
       "GetThreadDesktop: " + denied},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.self);
    auto desktop = session_desktop(c.self);
    ASSERT_NE(desktop, nullptr);
    const DesktopSessionFacts facts = check_interactive_window_station(*desktop);
    EXPECT_EQ(facts.session_id, c.session_id);
    EXPECT_EQ(facts.window_station_ok, c.station_ok);
    EXPECT_EQ(facts.window_station_error, c.station_error);
    EXPECT_EQ(facts.thread_desktop_name, c.desktop_name);
    EXPECT_EQ(facts.thread_desktop_error, c.desktop_error);
  }
}

TEST(SessionFactsTest, ReadsTheInputDesktopAndClosesIt) {
  const std::string denied = "Access is denied. (0x80070005)";
  const struct {
    const char* self;
    std::optional<std::string> name;
    std::optional<std::string> error;
  } cases[] = {
      {R"({})", "Default", std::nullopt},
      {R"({"input_desktop": "Winlogon"})", "Winlogon", std::nullopt},
      {R"({"input_desktop": {"error": 5}})", std::nullopt, "OpenInputDesktop: " + denied},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.self);
    auto desktop = session_desktop(c.self);
    ASSERT_NE(desktop, nullptr);
    const auto closes = desktop->faults().add(
        {.call = platform::sim::Call::close_desktop, .action = platform::sim::FaultAction::delay({})});
    const DesktopSessionFacts facts = check_interactive_window_station(*desktop);
    EXPECT_EQ(facts.input_desktop_name, c.name);
    EXPECT_EQ(facts.input_desktop_error, c.error);
    EXPECT_FALSE(facts.foreground_window.has_value()) << "the fixture has no windows";
    EXPECT_EQ(desktop->faults().hits(closes), c.name ? 1u : 0u) << "an opened input desktop is closed";
  }
  // A name that cannot be read, and the handle still closed.
  auto desktop = session_desktop(R"({"input_desktop": "Default"})");
  ASSERT_NE(desktop, nullptr);
  desktop->faults().add({.call = platform::sim::Call::user_object_name, .nth = 2,
                         .action = platform::sim::FaultAction::fail(5)});
  const auto closes = desktop->faults().add(
      {.call = platform::sim::Call::close_desktop, .action = platform::sim::FaultAction::delay({})});
  const DesktopSessionFacts facts = check_interactive_window_station(*desktop);
  EXPECT_EQ(facts.thread_desktop_name, "Default");
  EXPECT_EQ(facts.input_desktop_error, "OpenInputDesktop name: " + denied);
  EXPECT_FALSE(facts.input_desktop_name.has_value());
  EXPECT_EQ(desktop->faults().hits(closes), 1u);
}

TEST(SessionFactsTest, ReportsTheForegroundWindow) {
  auto desktop = platform::sim::SimDesktop::from_text(
      R"({"processes": [{"pid": 100, "image": "C:\\a.exe"}],
          "windows": [{"id": "w", "hwnd": 4660, "class": "A", "pid": 100, "rect": [0, 0, 10, 10], "foreground": true}]})");
  ASSERT_TRUE(desktop) << desktop.error();
  const DesktopSessionFacts facts = check_interactive_window_station(**desktop);
  EXPECT_EQ(facts.foreground_window, platform::WindowId{4660});
}

TEST(SessionFactsTest, ErrorTextShowsTheCodeAloneWithoutASystemText) {
  platform::sim::SimDesktop desktop;
  EXPECT_EQ(windows_error_text(desktop.errors(), 0x12345), "(0x80072345)");
  EXPECT_EQ(windows_error_text(desktop.errors(), 5), "Access is denied. (0x80070005)");
}

TEST(SessionFactsTest, RefusesMalformedFixtureFields) {
  for (const char* self : {R"({"window_station": "broken"})", R"({"session_id": {"error": 0}})",
                           R"({"thread_desktop": 5})", R"({"session_id": -1})", R"({"connect_state": "gone"})",
                           R"({"connect_state": {"error": 0}})", R"({"connect_state": 4})"}) {
    SCOPED_TRACE(self);
    EXPECT_FALSE(platform::sim::SimDesktop::from_text(std::string(R"({"self": )") + self + "}"));
  }
  for (const char* dpi : {"-1", "4294967296", "96.0", "\"96\""}) {
    SCOPED_TRACE(dpi);
    EXPECT_FALSE(platform::sim::SimDesktop::from_text(std::string(R"({"desktop": {"dpi": )") + dpi + "}}"));
  }
  auto zero = platform::sim::SimDesktop::from_text(R"({"desktop": {"dpi": 0}})");
  ASSERT_TRUE(zero) << zero.error();
  EXPECT_EQ((*zero)->dpi().dpi_for_system(), 0u);
  auto unset = platform::sim::SimDesktop::from_text("{}");
  ASSERT_TRUE(unset);
  EXPECT_EQ((*unset)->dpi().dpi_for_system(), 96u);
}

}  // namespace
}  // namespace zor::driver::platform_windows::desktop_session
