// The tools list as an MCP client receives it, against the reviewed copy in
// golden/tools_list.json.
//
// After a deliberate change to the contract, regenerate the copy with
//   ZOR_UPDATE_GOLDEN=1 <build>/driver/contract/zor_driver_contract_threaded_test_program --gtest_filter='ToolsList.*'
// and review the diff against the contract before committing it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/atomic_file.h"
#include "driver/contract/catalog.h"

namespace zor::driver::contract {
namespace {

// Tests run from the repository root.
std::filesystem::path golden_path() {
  return "driver/contract/tests/golden/tools_list.json";
}

// Two-space indentation, members in their order, UTF-8 as is, one final
// line feed: readable in a review and stable across runs.
std::string golden_text(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::strict) + "\n";
}

TEST(ToolsList, MatchesTheReviewedGoldenCopy) {
  const std::string current = golden_text(contract_tools_list());
  if (const char* update = std::getenv("ZOR_UPDATE_GOLDEN"); update != nullptr && std::string_view(update) == "1") {
    auto written = write_file_atomically(golden_path(), current);
    ASSERT_TRUE(written) << written.error();
    GTEST_SKIP() << "rewrote " << golden_path();
  }
  std::ifstream in(golden_path(), std::ios::binary);
  ASSERT_TRUE(in) << "missing " << golden_path();
  std::ostringstream golden;
  golden << in.rdbuf();
  // Compare tool by tool first, so a difference names its tool.
  const Json expected = Json::parse(golden.str());
  const Json actual = contract_tools_list();
  ASSERT_EQ(expected["tools"].size(), actual["tools"].size());
  for (std::size_t i = 0; i < actual["tools"].size(); ++i) {
    EXPECT_EQ(compact(actual["tools"][i]), compact(expected["tools"][i])) << actual["tools"][i]["name"];
  }
  EXPECT_EQ(current, golden.str());
}

TEST(ToolsList, AllToolsInByteOrderOfName) {
  const Json list = contract_tools_list();
  std::vector<std::string> names;
  for (const auto& tool : list["tools"]) {
    names.push_back(tool["name"].get<std::string>());
    std::vector<std::string> members;
    for (auto it = tool.begin(); it != tool.end(); ++it) {
      members.push_back(it.key());
    }
    EXPECT_EQ(members, (std::vector<std::string>{"name", "description", "inputSchema", "outputSchema", "annotations"}))
        << names.back();
    std::vector<std::string> hints;
    for (auto it = tool["annotations"].begin(); it != tool["annotations"].end(); ++it) {
      hints.push_back(it.key());
      EXPECT_TRUE(it.value().is_boolean());
    }
    EXPECT_EQ(hints, (std::vector<std::string>{"readOnlyHint", "destructiveHint", "idempotentHint", "openWorldHint"}));
    EXPECT_EQ(tool["inputSchema"]["type"], "object");
    EXPECT_EQ(tool["outputSchema"]["type"], "object");
    EXPECT_EQ(tool["outputSchema"]["anyOf"].size(), 2u);
  }
  EXPECT_EQ(names, (std::vector<std::string>{
                       "click",
                       "clipboard_read",
                       "clipboard_write",
                       "drag",
                       "end_session",
                       "get_agent_cursor_state",
                       "get_cursor_position",
                       "get_desktop_state",
                       "get_screen_size",
                       "get_session",
                       "get_window_state",
                       "hotkey",
                       "invoke_menu",
                       "list_apps",
                       "list_sessions",
                       "list_windows",
                       "move_cursor",
                       "parse_visual_regions",
                       "press_key",
                       "scroll",
                       "set_agent_cursor_badge",
                       "set_agent_cursor_enabled",
                       "set_agent_cursor_motion",
                       "set_agent_cursor_theme",
                       "set_window_frame",
                       "start_session",
                       "type_text",
                       "verify_state",
                   }));
}

}  // namespace
}  // namespace zor::driver::contract
