#include "platform/sim/internal/system.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/sim/desktop.h"
#include "platform/text.h"

namespace zor::platform::sim {
namespace {

std::unique_ptr<SimDesktop> sim_system_desktop(const Json& fixture) {
  auto loaded = SimDesktop::from_json(fixture);
  EXPECT_TRUE(loaded.has_value()) << loaded.error();
  return loaded ? std::move(*loaded) : nullptr;
}

TEST(SimSystem, SystemDirectoryAnswersAsTheCallDoes) {
  const std::u16string kDefault = u"C:\\Windows\\System32";
  struct Case {
    const char* name;
    Json fixture;
    std::size_t capacity;
    SystemDirectory expected;
  };
  const std::string long_directory = "D:\\" + std::string(32765, 'x');  // 32,768 units
  const Case cases[] = {
      {"default", Json::object(), 32768, {19, kDefault}},
      {"exactly fits with its terminator", Json::object(), 20, {19, kDefault}},
      {"one unit short: the size it needs", Json::object(), 19, {20, {}}},
      {"no buffer", Json::object(), 0, {20, {}}},
      {"from the fixture", Json{{"desktop", {{"system_directory", "E:\\Sys\\"}}}}, 260, {7, u"E:\\Sys\\"}},
      {"as UTF-16 units", Json{{"desktop", {{"system_directory_units", {67, 58, 0xD800}}}}}, 260,
       {3, std::u16string{u'C', u':', char16_t{0xD800}}}},
      {"32,768 units need 32,769", Json{{"desktop", {{"system_directory", long_directory}}}}, 32768, {32769, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto desktop = sim_system_desktop(c.fixture);
    ASSERT_NE(desktop, nullptr);
    EXPECT_EQ(desktop->system().system_directory(c.capacity), c.expected);
  }
}

TEST(SimSystem, FaultsAnswerZero) {
  auto desktop = sim_system_desktop(Json::object());
  ASSERT_NE(desktop, nullptr);
  desktop->errors().set_last_error(0);
  desktop->faults().add({Call::system_directory, std::nullopt, 1, FaultAction::null_result()});
  desktop->faults().add({Call::system_directory, std::nullopt, 2, FaultAction::fail(5)});
  EXPECT_EQ(desktop->system().system_directory(260), SystemDirectory{});  // null: 0, last error untouched
  EXPECT_EQ(desktop->errors().last_error(), 0u);
  EXPECT_EQ(desktop->system().system_directory(260), SystemDirectory{});  // failed: 0 and the code
  EXPECT_EQ(desktop->errors().last_error(), 5u);
  EXPECT_EQ(desktop->system().system_directory(260).result, 19u);
}

TEST(SimSystem, FixtureRefusesANonText) {
  for (const char* fixture : {R"({"desktop": {"system_directory": 5}})", R"({"desktop": {"system_directory": null}})"}) {
    const auto loaded = SimDesktop::from_text(fixture);
    ASSERT_FALSE(loaded.has_value()) << fixture;
    EXPECT_TRUE(loaded.error().starts_with("desktop.system_directory: expected a string")) << loaded.error();
  }
  const auto loaded = SimDesktop::from_text(R"({"desktop": {"system_directry": "C:\\"}})");
  ASSERT_FALSE(loaded.has_value());
  EXPECT_NE(loaded.error().find("`system_directory`"), std::string::npos) << loaded.error();
}

}  // namespace
}  // namespace zor::platform::sim
