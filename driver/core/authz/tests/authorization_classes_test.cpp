#include "driver/core/authz/authorization_classes.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "driver/contract/catalog.h"
#include "driver/core/args/normalize.h"
#include "driver/core/authz/call_risk.h"
#include "driver/core/authz/tool_risk.h"

namespace zor::driver::core::authz {
namespace {

// The ids of the classification, comma-separated, in order.
std::string adapter_ids(std::string_view tool, const Json& arguments) {
  std::string out;
  for (const EnforcementAdapter* row : classify_tool_authorization(tool, arguments)) {
    // Every entry is the registry's own row.
    EXPECT_EQ(row, find_enforcement_adapter(row->id));
    out += out.empty() ? "" : ",";
    out += row->id;
  }
  return out;
}

struct ClassesCase {
  std::string_view tool;
  const char* arguments;
  std::string_view expected;
};

TEST(ClassifyToolAuthorization, RulesAndTheirArgumentConditions) {
  const std::vector<ClassesCase> cases = {
      {"click", "{}", "desktop_input,os_security_prompt"},
      {"click", "null", "desktop_input,os_security_prompt"},
      {"type_text_chars", "{}", "desktop_input,os_security_prompt"},
      {"move_cursor", "{}", "desktop_input"},
      {"bring_to_front", "{}", "desktop_input"},
      {"set_window_frame", "{}", "desktop_input"},
      {"invoke_menu", "{}", "os_security_prompt"},
      {"history_query", "{}", "computer_history"},
      {"clipboard_read", "{}", "clipboard"},
      {"set_config", "{}", "driver_configuration"},
      {"kill_app", R"({"pid":1})", "process_control"},
      {"browser_pointer", "{}", "browser_bound_input"},
      {"browser_download", "{}", "file_transfer_and_output"},
      {"zoom", "{}", "private_observation"},
      // page
      {"page", R"({"action":"get_text"})", "private_observation"},
      {"page", R"({"action":"query_dom"})", "private_observation"},
      {"page", R"({"action":"GET_TEXT"})", ""},
      {"page", R"({"action":5})", ""},
      {"page", "{}", ""},
      {"page", R"({"action":"navigate"})", ""},
      {"page", R"({"action":"execute_javascript"})", "browser_unbounded_script"},
      {"page", R"({"action":"enable_javascript_apple_events"})", "browser_unbounded_script"},
      {"page", R"(["action","execute_javascript"])", ""},
      // browser_dialog
      {"browser_dialog", R"({"action":"inspect"})", "private_observation"},
      {"browser_dialog", R"({"action":"accept"})", "browser_consequential_action"},
      {"browser_dialog", R"({"action":"dismiss"})", "browser_consequential_action"},
      {"browser_dialog", R"({"action":"Accept"})", ""},
      // browser_prepare: "/strategy/kind" wins over "/profile/mode".
      {"browser_prepare", R"({"strategy":{"kind":"existing_profile"},"profile":{"mode":"isolated_new"}})",
       "browser_prepare.existing_profile"},
      {"browser_prepare", R"({"profile":{"mode":"isolated_new"}})", "browser_prepare.isolated"},
      {"browser_prepare", R"({"strategy":{"kind":"fresh"},"profile":{"mode":"isolated_named"}})",
       "browser_prepare.isolated"},
      {"browser_prepare", R"({"profile":{"mode":"isolated"}})", ""},
      {"browser_prepare", R"({"strategy":"existing_profile"})", ""},
      {"browser_prepare", R"({"profile":"isolated_new"})", ""},
      {"browser_prepare", R"({"strategy":{"kind":null},"profile":{"mode":["isolated_new"]}})", ""},
      // The state tools' screenshot file.
      {"get_window_state", R"({"screenshot_out_file":"C:\\shot.png"})", "private_observation,file_transfer_and_output"},
      {"get_desktop_state", R"({"screenshot_out_file":"s.png"})", "private_observation,file_transfer_and_output"},
      {"get_window_state", R"({"screenshot_out_file":""})", "private_observation"},
      {"get_window_state", R"({"screenshot_out_file":5})", "private_observation"},
      // The installers.
      {"install_extension", R"({"confirm":true})", "file_transfer_and_output"},
      {"install_extension", R"({"confirm":"true"})", ""},
      {"install_ffmpeg", R"({"confirm":1})", ""},
      {"install_ffmpeg", "{}", ""},
      // clipboard_write: a string path of either kind, the empty one included.
      {"clipboard_write", R"({"image_path":null})", "clipboard"},
      {"clipboard_write", R"({"image_path":""})", "clipboard,file_transfer_and_output"},
      {"clipboard_write", R"({"image_path":null,"file_path":"/tmp/a"})", "clipboard,file_transfer_and_output"},
      // What the registry's published column says but the rules do not.
      {"parse_visual_regions", "{}", ""},
      {"check_permissions", R"({"prompt":true})", ""},
      // Steps are classified as they run; names are compared exactly.
      {"run_steps", R"({"steps":[{"tool":"click"}]})", ""},
      {"run_actions", "{}", ""},
      {"run_script", "{}", ""},
      {"launch_app", "{}", ""},
      {"Click", "{}", ""},
      {"click ", "{}", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(adapter_ids(c.tool, Json::parse(c.arguments)), c.expected) << c.tool << " " << c.arguments;
  }
}

// Every tool name of the driver, each with arguments that meet every
// argument condition the rules know: only these lists have more than one
// adapter.
TEST(ClassifyToolAuthorization, TheOnlyListsWithSeveralAdapters) {
  const std::vector<std::string_view> tools = {
      "agent_display", "bring_to_front", "browser_click", "browser_dialog", "browser_download",
      "browser_motion_policy", "browser_navigate", "browser_pointer", "browser_prepare", "browser_select",
      "browser_set_input_files", "browser_type", "check_for_update", "check_permissions", "click",
      "clipboard_read", "clipboard_write", "create_space", "debug_window_info", "delete_space", "double_click",
      "drag", "end_session", "fork_space", "get_accessibility_tree", "get_agent_cursor_state", "get_browser_state",
      "get_config", "get_cursor_position", "get_desktop_state", "get_guide", "get_recording_state",
      "get_screen_size", "get_session", "get_window_state", "health_report", "history_query", "history_status",
      "hotkey", "install_extension", "install_ffmpeg", "invoke_menu", "kill_app", "launch_app", "list_apps",
      "list_sessions", "list_spaces", "list_tcp_shares", "list_windows", "mouse_button_down", "mouse_button_up",
      "mouse_drag", "move_cursor", "page", "parallel_mouse_drag", "parse_visual_regions", "press_key", "probe",
      "replay_trajectory", "right_click", "run_script", "run_steps", "scroll", "set_agent_cursor_badge",
      "set_agent_cursor_enabled", "set_agent_cursor_motion", "set_agent_cursor_theme", "set_config", "set_value",
      "set_window_frame", "share_tcp_port", "space_bash", "start_recording", "start_session", "start_space",
      "stop_recording", "stop_space", "stop_tcp_share", "type_text", "type_text_chars", "verify_state", "zoom"};
  const std::vector<Json> argument_sets = {
      Json::object(),
      Json::parse(R"({"screenshot_out_file":"s.png","confirm":true,"image_path":"i.png","prompt":true,
                      "strategy":{"kind":"existing_profile"},"profile":{"mode":"isolated_new"},"action":"get_text"})"),
      Json::parse(R"({"file_path":"f","profile":{"mode":"isolated_named"},"action":"execute_javascript"})"),
      Json::parse(R"({"action":"inspect"})"),
      Json::parse(R"({"action":"accept"})"),
  };
  const std::string input = "desktop_input,os_security_prompt";
  const std::map<std::string_view, std::string> expected = {
      {"click", input}, {"double_click", input}, {"right_click", input}, {"drag", input}, {"scroll", input},
      {"mouse_button_down", input}, {"mouse_button_up", input}, {"mouse_drag", input},
      {"parallel_mouse_drag", input}, {"type_text", input}, {"type_text_chars", input}, {"press_key", input},
      {"hotkey", input}, {"set_value", input},
      {"start_recording", "private_observation,file_transfer_and_output"},
      {"replay_trajectory", "desktop_input,file_transfer_and_output"},
      {"get_window_state", "private_observation,file_transfer_and_output"},
      {"get_desktop_state", "private_observation,file_transfer_and_output"},
      {"clipboard_write", "clipboard,file_transfer_and_output"},
  };
  std::map<std::string_view, std::set<std::string>> found;
  for (const std::string_view tool : tools) {
    for (const Json& arguments : argument_sets) {
      if (const std::string ids = adapter_ids(tool, arguments); ids.find(',') != std::string::npos) {
        found[tool].insert(ids);
      }
    }
  }
  std::map<std::string_view, std::set<std::string>> wanted;
  for (const auto& [tool, ids] : expected) {
    wanted[tool].insert(ids);
  }
  EXPECT_EQ(found, wanted);
}

TEST(HasEnforcementAdapter, ComparesIdsExactly) {
  const AuthorizationClasses observation =
      classify_tool_authorization("get_window_state", Json::parse(R"({"screenshot_out_file":"s.png"})"));
  EXPECT_TRUE(has_enforcement_adapter(observation, "private_observation"));
  EXPECT_TRUE(has_enforcement_adapter(observation, "file_transfer_and_output"));
  EXPECT_FALSE(has_enforcement_adapter(observation, "private_observation "));
  EXPECT_FALSE(has_enforcement_adapter(observation, "Private_observation"));
  EXPECT_FALSE(has_enforcement_adapter(observation, "clipboard"));
  EXPECT_FALSE(has_enforcement_adapter({}, "private_observation"));
}

TEST(RequireEnforcementAdapterDeathTest, AMissingRowStopsTheProcess) {
  EXPECT_EQ(require_enforcement_adapter("process_control").id, "process_control");
  EXPECT_DEATH(require_enforcement_adapter("no_such_adapter"), "adapter 'no_such_adapter'");
}

// ---- Every published tool ---------------------------------------------------

// The contract catalog drives the table, so a tool published later is
// checked without anyone adding it here: it has a risk class (by name and for
// a call without arguments), its authorization classes are rows of the
// registry, each once, and a tool that takes keys has them read by the key
// name reader (a navigation key written "Page Down" reaches it as
// "pagedown").
TEST(ContractCatalogClasses, EveryPublishedToolIsClassified) {
  const auto& tools = contract::contract_catalog().tools;
  ASSERT_FALSE(tools.empty());
  std::size_t key_tools = 0;
  for (const contract::ToolContractEntry& entry : tools) {
    SCOPED_TRACE(entry.name);
    const ToolRisk risk = classify_tool_risk(entry.name);
    EXPECT_NE(risk.risk_class, RiskClass::unclassified);
    EXPECT_NE(risk.risk_class, RiskClass::r4) << "no classifier gives r4";
    EXPECT_EQ(risk.operation_sensitive, risk.risk_class == RiskClass::r2 || risk.risk_class == RiskClass::r3);
    const Json no_arguments = Json::object();
    EXPECT_NE(classify_call_risk(entry.name, no_arguments).risk_class, RiskClass::unclassified);

    std::set<std::string_view> seen;
    for (const EnforcementAdapter* row : classify_tool_authorization(entry.name, no_arguments)) {
      ASSERT_NE(row, nullptr);
      EXPECT_EQ(row, find_enforcement_adapter(row->id)) << row->id;
      EXPECT_TRUE(seen.insert(row->id).second) << row->id << " listed twice";
    }
    // What the tool needs is of no lower class than its name: a tool read
    // as harmless (r0) needs no protected class.
    if (risk.risk_class == RiskClass::r0) {
      EXPECT_EQ(adapter_ids(entry.name, no_arguments), "");
    }

    const Json* properties = entry.input_schema.is_object() ? find_member(entry.input_schema, "properties") : nullptr;
    const bool takes_key_list = properties != nullptr && find_member(*properties, "keys") != nullptr;
    const bool takes_key_with_modifiers = properties != nullptr && find_member(*properties, "key") != nullptr &&
                                          find_member(*properties, "modifiers") != nullptr;
    if (takes_key_list) {
      ++key_tools;
      Json arguments{{"keys", Json::array({"Page Down", "ctrl"})}};
      ASSERT_TRUE(args::normalize_tool_arguments(entry.name, arguments));
      EXPECT_EQ(compact(arguments), R"({"keys":["pagedown","ctrl"]})");
    }
    if (takes_key_with_modifiers) {
      ++key_tools;
      Json arguments{{"key", "Page Down"}};
      ASSERT_TRUE(args::normalize_tool_arguments(entry.name, arguments));
      EXPECT_EQ(compact(arguments), R"({"key":"pagedown"})");
    }
  }
  // The walk met the keyboard tools (hotkey and press_key today).
  EXPECT_GE(key_tools, 2u);
}

}  // namespace
}  // namespace zor::driver::core::authz
