#include "driver/core/script/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/uuid.h"

namespace zor::driver::core::script {
namespace {

TEST(SwitchValue, WordsInAnyCaseBetweenWhiteSpace) {
  const struct {
    std::string text;
    std::optional<bool> expected;
  } cases[] = {
      {"1", true},
      {"true", true},
      {" YES ", true},
      {"On", true},
      {"\t\n tRuE \r", true},
      {"\u00a0yes\u2003", true},  // no-break space, em space
      {"\u3000on\u0085", true},   // ideographic space, next line
      {"0", false},
      {"FALSE", false},
      {"no", false},
      {" off\n", false},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"2", std::nullopt},
      {"y", std::nullopt},
      {"o n", std::nullopt},
      {"yes!", std::nullopt},
      {"01", std::nullopt},
      {"\u200byes", std::nullopt},  // a zero-width space is not white space
      {"yes\xff", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_switch_value(c.text), c.expected);
  }
}

class RunScriptSwitches : public ::testing::Test {
 protected:
  RunScriptSwitches()
      : home(std::filesystem::temp_directory_path() / ("zor-script-switches-" + random_uuid_v4_text())) {}
  void TearDown() override { std::filesystem::remove_all(home); }

  // Writes config.json under `folder`'s ".zor-driver".
  static void write_config(const std::filesystem::path& folder, const std::string& text) {
    std::filesystem::create_directories(folder / ".zor-driver");
    std::ofstream(folder / ".zor-driver" / "config.json", std::ios::binary | std::ios::trunc) << text;
  }

  std::filesystem::path home;
};

TEST_F(RunScriptSwitches, EnvironmentAndFileTable) {
  const std::string huge_disabling =
      R"({"disable_run_script": true, "pad": ")" + std::string(4u * 1024u * 1024u, 'a') + "\"}";
  const struct {
    std::string label;
    std::vector<std::pair<std::string, std::string>> variables;
    std::optional<std::string> file;  // config.json under HOME
    std::optional<std::string> expected;
  } cases[] = {
      {"nothing set", {}, std::nullopt, std::nullopt},
      {"disable YES between spaces", {{"ZOR_DRIVER_DISABLE_RUN_SCRIPT", " YES "}}, std::nullopt,
       "ZOR_DRIVER_DISABLE_RUN_SCRIPT=1"},
      {"disable on", {{"ZOR_DRIVER_DISABLE_RUN_SCRIPT", "on"}}, std::nullopt, "ZOR_DRIVER_DISABLE_RUN_SCRIPT=1"},
      {"disable 2 ignored", {{"ZOR_DRIVER_DISABLE_RUN_SCRIPT", "2"}}, std::nullopt, std::nullopt},
      {"disable empty ignored", {{"ZOR_DRIVER_DISABLE_RUN_SCRIPT", ""}}, std::nullopt, std::nullopt},
      {"disable not UTF-8 ignored", {{"ZOR_DRIVER_DISABLE_RUN_SCRIPT", "\xff" "1"}}, std::nullopt, std::nullopt},
      {"disable false does not switch on", {{"ZOR_DRIVER_DISABLE_RUN_SCRIPT", "0"}},
       R"({"disable_run_script": true})", "\"disable_run_script\": true in config.json"},
      {"experimental off", {{"ZOR_DRIVER_EXPERIMENTAL_SCRIPT", "off"}}, std::nullopt,
       "ZOR_DRIVER_EXPERIMENTAL_SCRIPT=0"},
      {"experimental off, disable yes: disable named",
       {{"ZOR_DRIVER_EXPERIMENTAL_SCRIPT", "off"}, {"ZOR_DRIVER_DISABLE_RUN_SCRIPT", "yes"}}, std::nullopt,
       "ZOR_DRIVER_DISABLE_RUN_SCRIPT=1"},
      {"experimental true does not outweigh the file", {{"ZOR_DRIVER_EXPERIMENTAL_SCRIPT", "true"}},
       R"({"disable_run_script": true})", "\"disable_run_script\": true in config.json"},
      {"experimental not UTF-8 ignored", {{"ZOR_DRIVER_EXPERIMENTAL_SCRIPT", "off\xc3"}}, std::nullopt,
       std::nullopt},
      {"the text true in the file ignored", {}, R"({"disable_run_script": "true"})", std::nullopt},
      {"disable 1 in the file ignored", {}, R"({"disable_run_script": 1})", std::nullopt},
      {"disable false in the file", {}, R"({"disable_run_script": false})", std::nullopt},
      {"experimental false in the file", {}, R"({"experimental_script": false})",
       "\"experimental_script\": false in config.json"},
      {"experimental 0 in the file ignored", {}, R"({"experimental_script": 0})", std::nullopt},
      {"both in the file: disable named", {}, R"({"experimental_script": false, "disable_run_script": true})",
       "\"disable_run_script\": true in config.json"},
      {"the environment before the file", {{"ZOR_DRIVER_EXPERIMENTAL_SCRIPT", "no"}},
       R"({"disable_run_script": true})", "ZOR_DRIVER_EXPERIMENTAL_SCRIPT=0"},
      {"a nested member does not count", {}, R"({"script": {"disable_run_script": true}})", std::nullopt},
      {"an array file: on", {}, R"([{"disable_run_script": true}])", std::nullopt},
      {"invalid JSON: on", {}, R"({"disable_run_script": true,})", std::nullopt},
      {"null: on", {}, "null", std::nullopt},
      {"over 4 MiB: on", {}, huge_disabling, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    if (c.file) {
      write_config(home, *c.file);
    }
    home::MapEnvironment environment{{"HOME", home.string()}};
    for (const auto& [name, value] : c.variables) {
      environment.set(name, value);
    }
    EXPECT_EQ(load_run_script_settings(environment), c.expected);
  }
}

TEST_F(RunScriptSwitches, TheFileIsFoundUnderHomeElseUserProfile) {
  const auto profile = home / "profile";
  const auto own = home / "own";
  write_config(profile, R"({"experimental_script": false})");
  std::filesystem::create_directories(own);

  home::MapEnvironment environment{{"USERPROFILE", profile.string()}};
  EXPECT_EQ(load_run_script_settings(environment), "\"experimental_script\": false in config.json");
  // HOME comes first, even when its folder holds no file.
  environment.set("HOME", own.string());
  EXPECT_EQ(load_run_script_settings(environment), std::nullopt);

  // Neither set: only the environment decides.
  home::MapEnvironment bare;
  EXPECT_EQ(load_run_script_settings(bare), std::nullopt);
  bare.set("ZOR_DRIVER_DISABLE_RUN_SCRIPT", "TRUE");
  EXPECT_EQ(load_run_script_settings(bare), "ZOR_DRIVER_DISABLE_RUN_SCRIPT=1");
}

TEST_F(RunScriptSwitches, ReadAfreshAtEveryCall) {
  std::filesystem::create_directories(home);
  home::MapEnvironment environment{{"HOME", home.string()}};
  EXPECT_EQ(load_run_script_settings(environment), std::nullopt);
  write_config(home, R"({"disable_run_script": true})");
  EXPECT_EQ(load_run_script_settings(environment), "\"disable_run_script\": true in config.json");
  write_config(home, R"({"disable_run_script": false})");
  EXPECT_EQ(load_run_script_settings(environment), std::nullopt);
  environment.set("ZOR_DRIVER_EXPERIMENTAL_SCRIPT", "0");
  EXPECT_EQ(load_run_script_settings(environment), "ZOR_DRIVER_EXPERIMENTAL_SCRIPT=0");
}

}  // namespace
}  // namespace zor::driver::core::script
