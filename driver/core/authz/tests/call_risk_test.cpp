#include "driver/core/authz/call_risk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zor::driver::core::authz {
namespace {

// "class enforcement sensitive|routine", e.g. "r2 active sensitive".
std::string call_risk(std::string_view tool, const char* arguments) {
  const RiskClassification risk = classify_call_risk(tool, Json::parse(arguments));
  std::string out(risk_class_text(risk.risk_class));
  out += ' ';
  out += risk_enforcement_text(risk.enforcement);
  out += risk.operation_sensitive ? " sensitive" : " routine";
  return out;
}

struct CallRiskCase {
  std::string_view tool;
  const char* arguments;
  std::string_view expected;
};

TEST(ClassifyCallRisk, OneRowPerToolGroupAndItsArguments) {
  const std::vector<CallRiskCase> cases = {
      // Desktop input: the name-only class, actively enforced.
      {"click", "{}", "r1 active routine"},
      {"type_text_chars", "{}", "r1 active routine"},
      {"bring_to_front", "{}", "r1 active routine"},
      {"parallel_mouse_drag", "null", "r1 active routine"},
      // Observation, history, clipboard reads.
      {"zoom", "{}", "r2 active sensitive"},
      {"history_status", "{}", "r2 active sensitive"},
      {"clipboard_read", "{}", "r2 active sensitive"},
      {"get_accessibility_tree", "{}", "r2 active sensitive"},
      // Files, recordings, replays (start_recording is r2 by name alone).
      {"start_recording", "{}", "r3 active sensitive"},
      {"browser_set_input_files", "{}", "r3 active sensitive"},
      {"replay_trajectory", "{}", "r3 active sensitive"},
      // page: only the two reads are active reads.
      {"page", R"({"action":"get_text"})", "r2 active sensitive"},
      {"page", R"({"action":"query_dom"})", "r2 active sensitive"},
      {"page", R"({"action":"navigate"})", "r3 metadata_only sensitive"},
      {"page", "{}", "r3 metadata_only sensitive"},
      {"page", R"({"action":5})", "r3 metadata_only sensitive"},
      {"page", R"({"action":"GET_TEXT"})", "r3 metadata_only sensitive"},
      {"page", R"(["action","get_text"])", "r3 metadata_only sensitive"},
      // browser_dialog: never actively enforced.
      {"browser_dialog", R"({"action":"inspect"})", "r2 metadata_only sensitive"},
      {"browser_dialog", R"({"action":"accept"})", "r3 metadata_only sensitive"},
      {"browser_dialog", "{}", "r3 metadata_only sensitive"},
      // browser_prepare: "/strategy/kind".
      {"browser_prepare", R"({"strategy":{"kind":"existing_profile"}})", "r2 active sensitive"},
      {"browser_prepare", R"({"strategy":{"kind":"isolated"},"profile":{"mode":"isolated_new"}})",
       "r1 active sensitive"},
      {"browser_prepare", R"({"strategy":"existing_profile"})", "r1 active sensitive"},
      {"browser_prepare", R"({"strategy":[{"kind":"existing_profile"}]})", "r1 active sensitive"},
      // clipboard_write: any string path, the empty one included.
      {"clipboard_write", R"({"image_path":null,"file_path":"C:\\Users\\Ana\\a.txt"})", "r3 active sensitive"},
      {"clipboard_write", R"({"image_path":""})", "r3 active sensitive"},
      {"clipboard_write", R"({"image_path":null,"text":"x"})", "r1 active sensitive"},
      {"clipboard_write", "{}", "r1 active sensitive"},
      // The state tools: a non-empty screenshot file.
      {"get_window_state", R"({"screenshot_out_file":""})", "r2 active sensitive"},
      {"get_window_state", R"({"screenshot_out_file":"C:\\shot.png"})", "r3 active sensitive"},
      {"get_desktop_state", R"({"screenshot_out_file":5})", "r2 active sensitive"},
      {"get_desktop_state", R"({"screenshot_out_file":"/tmp/s.png"})", "r3 active sensitive"},
      // The installers: the boolean true only.
      {"install_extension", R"({"confirm":"true"})", "r0 metadata_only routine"},
      {"install_extension", R"({"confirm":true})", "r3 active sensitive"},
      {"install_ffmpeg", R"({"confirm":1})", "r0 metadata_only routine"},
      {"install_ffmpeg", "{}", "r0 metadata_only routine"},
      {"check_permissions", R"({"prompt":true})", "r0 metadata_only routine"},
      // Every other tool: the name alone.
      {"kill_app", R"({"pid":4})", "r3 active sensitive"},
      {"browser_click", "{}", "r2 active sensitive"},
      {"get_guide", "{}", "r0 metadata_only routine"},
      {"run_steps", "{}", "r1 metadata_only routine"},
      {"parse_visual_regions", "{}", "r2 active sensitive"},
      {"space_bash", "{}", "r3 metadata_only sensitive"},
      // Canonical names only.
      {"run_actions", "{}", "unclassified metadata_only routine"},
      {"Click", "{}", "unclassified metadata_only routine"},
      {"unknown_tool", R"({"confirm":true})", "unclassified metadata_only routine"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call_risk(c.tool, c.arguments), c.expected) << c.tool << " " << c.arguments;
  }
}

TEST(ClassifyCallRisk, PublishedForm) {
  EXPECT_EQ(compact(tool_risk_json(classify_call_risk("page", Json::parse(R"({"action":"navigate"})")))),
            R"({"class":"r3","enforcement":"metadata_only","operation_sensitive":true})");
}

}  // namespace
}  // namespace zor::driver::core::authz
