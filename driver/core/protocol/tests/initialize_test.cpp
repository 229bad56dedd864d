#include "driver/core/protocol/initialize.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/uuid.h"
#include "driver/core/script/settings.h"

namespace zor::driver::core::protocol {
namespace {

// The whole result as compact JSON, written once by hand from the
// published texts, with and without the run_script sentence.
std::string fixture(const std::string& name) {
  std::ifstream file("driver/core/protocol/tests/data/" + name, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

constexpr std::string_view kRunScriptSentence = " Loops, branches or retries: one `run_script` call.";

class InitializeResult : public ::testing::Test {
 protected:
  InitializeResult()
      : home(std::filesystem::temp_directory_path() / ("zor-initialize-" + random_uuid_v4_text())),
        on(fixture("initialize_result_run_script_on.json")),
        off(fixture("initialize_result_run_script_off.json")) {}
  void SetUp() override {
    std::filesystem::create_directories(home / ".zor-driver");
    ASSERT_FALSE(on.empty());
    ASSERT_FALSE(off.empty());
  }
  void TearDown() override { std::filesystem::remove_all(home); }
  void write_config(const std::string& text) const {
    std::ofstream(home / ".zor-driver" / "config.json", std::ios::binary | std::ios::trunc) << text;
  }

  std::filesystem::path home;
  std::string on;
  std::string off;
};

TEST_F(InitializeResult, TheFixturesDifferByTheSentenceAlone) {
  ASSERT_EQ(on.size() - off.size(), 51u);
  EXPECT_EQ(kRunScriptSentence.size(), 51u);
  const auto sentence_at = on.find(std::string("returns what changed.") + std::string(kRunScriptSentence) + "\\n5.");
  ASSERT_NE(sentence_at, std::string::npos);
  EXPECT_EQ(off.find("returns what changed.\\n5."), sentence_at);
  EXPECT_EQ(on.substr(0, sentence_at + 21) + on.substr(sentence_at + 21 + 51), off);
}

TEST_F(InitializeResult, TheWholeResultWithAndWithoutTheSentence) {
  home::MapEnvironment environment{{"HOME", home.string()}};
  EXPECT_EQ(compact(mcp_initialize_result(environment, true)), on);
  // A switch, or a build without the tool, leaves the sentence out.
  EXPECT_EQ(compact(mcp_initialize_result(environment, false)), off);
  environment.set("ZOR_DRIVER_DISABLE_RUN_SCRIPT", "1");
  EXPECT_EQ(compact(mcp_initialize_result(environment, true)), off);
  // The texts themselves, beside the JSON: no line feed after the last line.
  EXPECT_EQ(mcp_instructions(true), Json::parse(on)["instructions"].get<std::string>());
  EXPECT_EQ(mcp_instructions(false), Json::parse(off)["instructions"].get<std::string>());
  EXPECT_TRUE(mcp_instructions(false).ends_with("Session 0 isolation)."));
}

TEST_F(InitializeResult, BuiltAnewAtEveryCall) {
  home::MapEnvironment environment{{"HOME", home.string()}};
  EXPECT_EQ(compact(mcp_initialize_result(environment, true)), on);
  write_config(R"({"disable_run_script": true})");
  EXPECT_EQ(compact(mcp_initialize_result(environment, true)), off);
  write_config(R"({"disable_run_script": false, "experimental_script": true})");
  EXPECT_EQ(compact(mcp_initialize_result(environment, true)), on);
  environment.set("ZOR_DRIVER_EXPERIMENTAL_SCRIPT", "off");
  EXPECT_EQ(compact(mcp_initialize_result(environment, true)), off);
}

// This build has the script tool: the process's switches alone decide
// whether the instructions name it.
TEST(InitializeResultOfThisBuild, NamesTheScriptToolUnlessASwitchTurnsItOff) {
  EXPECT_TRUE(script::run_script_tool_built());
  const bool off = script::load_run_script_settings().has_value();
  EXPECT_EQ(compact(mcp_initialize_result()),
            fixture(off ? "initialize_result_run_script_off.json" : "initialize_result_run_script_on.json"));
}

}  // namespace
}  // namespace zor::driver::core::protocol
