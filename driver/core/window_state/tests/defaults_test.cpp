#include "driver/core/window_state/defaults.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace zor::driver::core::window_state {
namespace {

TEST(WindowStateDefaultValidation, AcceptsClearsAndRefuses) {
  struct Case {
    std::string_view setting;
    Json value;
    std::string expected;  // "clear", a number, or the error text
  };
  const std::string elements_range = "get_window_state.max_elements must be a whole number from 1 to 5000, or 0 "
                                     "or default to clear it; got ";
  const std::string depth_range =
      "get_window_state.max_depth must be a whole number from 1 to 25, or 0 or default to clear it; got ";
  const std::vector<Case> cases = {
      {kMaxElementsSetting, 5000, "5000"},
      {kMaxElementsSetting, 5001, elements_range + "5001"},
      {kMaxElementsSetting, 0, "clear"},
      {kMaxElementsSetting, nullptr, "clear"},
      {kMaxDepthSetting, "DEFAULT", "clear"},
      {kMaxDepthSetting, " Default ", "clear"},
      {kMaxElementsSetting, "\tdefault\n", "clear"},
      {kMaxDepthSetting, "de fault", depth_range + "\"de fault\""},
      {kMaxDepthSetting, "ten", depth_range + "\"ten\""},
      {kMaxDepthSetting, 30, depth_range + "30"},
      {kMaxDepthSetting, 2.5, depth_range + "2.5"},
      {kMaxDepthSetting, 5.0, depth_range + "5.0"},
      {kMaxDepthSetting, -1, depth_range + "-1"},
      {kMaxDepthSetting, true, depth_range + "true"},
      {kMaxDepthSetting, Json::array({1}), depth_range + "[1]"},
      {kMaxDepthSetting, Json{{"a", 1}}, depth_range + "{\"a\":1}"},
      {"get_window_state.other", 25, "25"},
  };
  for (const Case& c : cases) {
    const auto checked = validate_window_state_default(c.setting, c.value);
    const std::string got = !checked ? checked.error() : *checked ? std::to_string(**checked) : "clear";
    EXPECT_EQ(got, c.expected) << c.setting << " " << c.value.dump();
  }
  EXPECT_EQ(validate_window_state_default(kMaxDepthSetting, 1000, {.max_depth = std::nullopt}).value(), 1000u);
  EXPECT_EQ(validate_window_state_default(kMaxDepthSetting, "x", {.max_depth = std::nullopt}).error(),
            "get_window_state.max_depth must be a whole number of at least 1, or 0 or default to clear it; got \"x\"");
}

class WindowStateDefaultsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = std::filesystem::temp_directory_path() /
             ("zor-defaults-test-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder);
    path = (folder / "nested" / "config.json").string();
    store_window_state_defaults({});
  }
  void TearDown() override {
    std::filesystem::remove_all(folder);
    store_window_state_defaults({});
  }
  void write(const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  std::string read() const {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }
  std::expected<std::vector<std::string>, std::string> persist(const Json& request) {
    return persist_window_state_defaults(request, {}, path);
  }

  std::filesystem::path folder;
  std::string path;
};

TEST_F(WindowStateDefaultsFileTest, PersistKeepsOtherMembersAndReportsWhatItApplied) {
  write(R"({"theme":{"x":1},"get_window_state":{"max_depth":4,"other":true}})");
  const auto applied =
      persist(Json{{"get_window_state.max_depth", "default"}, {"get_window_state.max_elements", 800}});
  ASSERT_TRUE(applied.has_value()) << applied.error();
  EXPECT_EQ(*applied,
            (std::vector<std::string>{"get_window_state.max_elements=800", "get_window_state.max_depth=default"}));
  EXPECT_EQ(read(), "{\n  \"theme\": {\n    \"x\": 1\n  },\n  \"get_window_state\": {\n    \"other\": true,\n"
                    "    \"max_elements\": 800\n  }\n}");
  EXPECT_EQ(window_state_defaults_report().dump(),
            R"({"max_elements":800,"max_depth":25,"saved":{"max_elements":800,"max_depth":null}})");
  EXPECT_EQ(saved_window_state_max_elements(), 800u);
}

TEST_F(WindowStateDefaultsFileTest, ClearingBothRemovesTheMember) {
  write(R"({"keep":1,"get_window_state":{"max_elements":9,"max_depth":3}})");
  store_window_state_defaults(load_window_state_defaults(path));
  EXPECT_EQ(saved_window_state_max_depth(), 3u);
  ASSERT_TRUE(persist(Json{{"get_window_state.max_elements", 0}, {"get_window_state.max_depth", nullptr}}));
  EXPECT_EQ(read(), "{\n  \"keep\": 1\n}");
  EXPECT_EQ(window_state_defaults_report().dump(),
            R"({"max_elements":250,"max_depth":25,"saved":{"max_elements":null,"max_depth":null}})");
}

TEST_F(WindowStateDefaultsFileTest, UntouchedOnNeitherNameAndOnRefusal) {
  write("{\"get_window_state\":{\"max_depth\":4}}");
  EXPECT_EQ(persist(Json{{"other.setting", 1}}).value(), std::vector<std::string>{});
  EXPECT_EQ(persist_window_state_defaults(Json{{"other.setting", 1}}, {}, std::nullopt).value(),
            std::vector<std::string>{});
  EXPECT_FALSE(persist(Json{{"get_window_state.max_elements", 10}, {"get_window_state.max_depth", 26}}));
  EXPECT_EQ(read(), "{\"get_window_state\":{\"max_depth\":4}}");
  EXPECT_EQ(persist_window_state_defaults(Json{{"get_window_state.max_depth", 3}}, {}, std::nullopt).error(),
            "$HOME is not set");
}

TEST_F(WindowStateDefaultsFileTest, BrokenFilesAreKeptAndLoadIgnoresBadValues) {
  // A file that is not an object holds settings this writer cannot see: it
  // is refused and left as it was, never replaced.
  const struct {
    std::string text;
    std::string refusal;  // after the path
  } broken[] = {
      {"{not json",
       " is not valid JSON ([json.exception.parse_error.101] parse error at line 1, column 3: syntax error while "
       "parsing object key - invalid literal; last read: '{no'; expected string literal); it was left unchanged"},
      {"[1,2]", " does not hold a JSON object; it was left unchanged"},
      {std::string(70, '['), " is not valid JSON (JSON nesting exceeds the limit of 64 levels); it was left unchanged"},
  };
  for (const auto& c : broken) {
    SCOPED_TRACE(c.text);
    write(c.text);
    EXPECT_EQ(load_window_state_defaults(path).max_depth, std::nullopt);
    const auto refused = persist(Json{{"get_window_state.max_depth", 7}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), path + c.refusal);
    EXPECT_EQ(read(), c.text);
    EXPECT_EQ(saved_window_state_max_depth(), std::nullopt);
  }
  write("null");
  ASSERT_TRUE(persist(Json{{"get_window_state.max_depth", 7}}));
  EXPECT_EQ(read(), "{\n  \"get_window_state\": {\n    \"max_depth\": 7\n  }\n}");
  write(R"({"get_window_state":{"max_elements":9000,"max_depth":"default"}})");
  const LoadedWindowStateDefaults loaded = load_window_state_defaults(path);
  EXPECT_EQ(loaded.max_elements, std::nullopt);
  EXPECT_EQ(loaded.max_depth, std::nullopt);
  EXPECT_EQ(load_window_state_defaults((folder / "missing.json").string()).max_elements, std::nullopt);
}

TEST_F(WindowStateDefaultsFileTest, FolderThatCannotBeMadeIsTheSystemsError) {
  write("{}");
  const std::string blocked = (std::filesystem::path(path) / "config.json").string();
  const auto failed = persist_window_state_defaults(Json{{"get_window_state.max_depth", 3}}, {}, blocked);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().ends_with("(os error 20)")) << failed.error();
}

}  // namespace
}  // namespace zor::driver::core::window_state
