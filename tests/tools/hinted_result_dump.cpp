// Writes structured results after the steps that complete a call's result
// (the fast-path fold, the recovery hint and the batching advice), for the
// ajv peer test, in the form check_action_results.mjs reads:
// {"schemas": {"<tool>": <published output schema>, ...},
//  "results": [{"label", "tool", "structured", "valid"}, ...]}
// For every refusal code: an action tool's refused action result and its
// refusal, the same code at the top level of an error, and a refusal of a
// read; for every action tool, its unconfirmed effects; and the driver's own
// refusal builders. All must stay valid. Results with the error flag set get
// no fast-path fold (the pipeline folds only into results that are not
// errors). A few broken results are expected invalid, so a peer that
// accepts everything fails; one of them is the fold into a result that had
// no structured content, which leaves an object that is neither an action
// result nor a refusal.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/clock.h"
#include "common/json.h"
#include "driver/contract/catalog.h"
#include "driver/core/args/action_target.h"
#include "driver/core/hints/batching_hint.h"
#include "driver/core/hints/fast_path.h"
#include "driver/core/hints/recovery_hint.h"
#include "driver/core/hints/recovery_hint_table.h"
#include "driver/core/tool/refusals.h"

namespace {

using namespace zor::driver;
using contract::ToolResult;
using zor::Json;

const Json kArguments = Json::parse(
    R"({"pid":4242,"window_id":77,"session":"s1","target_id":"T1","tab_id":"tab-1"})");

ToolResult observation() {
  ToolResult read = contract::tool_result_text("Window state");
  read.structured_content = Json{{"snapshot_id", "s0000000a"}, {"since_status", "changed"}};
  return read;
}

// The steps of a completed call, in their order. The batching table sees
// two counted calls, so a result that can take its advice gets it.
Json completed(std::string_view tool, ToolResult result) {
  static zor::ManualClock clock;
  core::hints::ConsecutiveActionCounts counts(clock);
  if (!result.is_error.value_or(false)) {
    core::hints::apply_fast_path_delta(result, observation(), core::hints::FastPathMode::on);
  }
  core::hints::attach_recovery_hint(tool, core::args::parse_action_target(kArguments), result);
  const Json target = Json{{"pid", 4242}, {"window_id", 77}};
  ToolResult earlier = contract::tool_result_text("Done.");
  counts.attach_batching_hint(tool, "s1", false, target, earlier);
  counts.attach_batching_hint(tool, "s1", false, target, result);
  return result.structured_content.value_or(Json(nullptr));
}

ToolResult with_structured(bool error, Json structured) {
  ToolResult result = error ? contract::tool_error_result_from_str("Refused.") : contract::tool_result_text("Sent.");
  result.structured_content = std::move(structured);
  return result;
}

}  // namespace

int main() {
  Json schemas = Json::object();
  Json results = Json::array();
  const auto add = [&](const std::string& label, const std::string& tool, Json structured, bool valid) {
    if (!schemas.contains(tool)) {
      auto schema = contract::tool_output_schema(tool);
      if (!schema) {
        std::fprintf(stderr, "no output schema for %s\n", tool.c_str());
        std::exit(1);
      }
      schemas[tool] = std::move(*schema);
    }
    results.push_back(Json{{"label", label}, {"tool", tool}, {"structured", std::move(structured)}, {"valid", valid}});
  };
  const auto must_carry_advice = [](const std::string& label, const Json& structured, bool folded) {
    if (!structured.is_object() || !structured.contains("hint") || !structured.contains("next_call") ||
        folded != structured.contains("fast_path")) {
      std::fprintf(stderr, "%s: not the advice expected\n", label.c_str());
      std::exit(1);
    }
  };

  // Known identities: every code of the table offers a next call except
  // the rows that never do; those are checked for the hint alone.
  for (const auto& row : core::hints::recovery_hint_table()) {
    for (std::string_view code_view : row.codes) {
      const std::string code(code_view);
      const auto check = [&](const std::string& label, const Json& structured, bool folded) {
        if (row.calls.empty()) {
          if (!structured.contains("hint") || folded != structured.contains("fast_path")) {
            std::fprintf(stderr, "%s: not the advice expected\n", label.c_str());
            std::exit(1);
          }
          return;
        }
        must_carry_advice(label, structured, folded);
      };
      Json action = completed("click", with_structured(false, Json{{"effect", "refused"},
                                                                   {"route", "synthetic_events"},
                                                                   {"error", Json{{"code", code}}}}));
      check(code + "/action_result", action, true);
      add(code + "/action_result", "click", std::move(action), true);
      Json refusal = completed("drag", with_structured(false, contract::tool_refusal_json(code, "Refused.")));
      check(code + "/refusal", refusal, true);
      add(code + "/refusal", "drag", std::move(refusal), true);
      Json top = completed("type_text", with_structured(true, Json{{"effect", "refused"}, {"code", code}}));
      check(code + "/top_level_code", top, false);
      add(code + "/top_level_code", "type_text", std::move(top), true);
      Json read = completed("get_window_state", contract::tool_refusal_result(code, "Refused."));
      check(code + "/read_refusal", read, false);
      add(code + "/read_refusal", "get_window_state", std::move(read), true);
    }
  }

  for (std::string_view tool : {"drag", "click", "scroll", "hotkey", "type_text", "press_key", "set_value",
                                "mouse_drag", "right_click", "move_cursor", "invoke_menu", "double_click",
                                "browser_type", "browser_click", "mouse_button_up", "browser_pointer",
                                "set_window_frame", "mouse_button_down", "parallel_mouse_drag"}) {
    for (const char* effect : {"unverifiable", "suspected_noop"}) {
      Json unconfirmed =
          completed(tool, with_structured(false, Json{{"effect", effect},
                                                      {"route", "synthetic_events"},
                                                      {"delivery", Json{{"mode", "background"}}}}));
      must_carry_advice(std::string(tool), unconfirmed, true);
      add(std::string(tool) + "/" + effect, std::string(tool), std::move(unconfirmed), true);
    }
  }

  // The driver's own refusals, completed.
  add("lane_busy", "click", completed("click", core::tool::lane_busy_refusal(core::tool::DesktopLane{})), true);
  add("invalid_action_target", "scroll",
      completed("scroll", core::args::invalid_action_target_result("window target requires a positive window_id")),
      true);
  add("background_unavailable", "click",
      completed("click", core::args::background_unavailable_result("no background clicks", "desktop_pointer",
                                                                  Json{{"effect", "refused"}})),
      true);
  ToolResult missing = contract::tool_error_result_from_str("Missing required parameter: text");
  add("missing_parameter", "type_text", completed("type_text", std::move(missing)), true);

  // Controls.
  ToolResult bare = contract::tool_result_text("Clicked.");
  core::hints::apply_fast_path_delta(bare, observation(), core::hints::FastPathMode::on);
  add("control_fold_into_result_without_structured_content", "click", std::move(*bare.structured_content), false);
  add("control_next_call_without_arguments", "click",
      Json{{"effect", "unverifiable"}, {"route", "dom"}, {"next_call", Json{{"tool", "get_window_state"}}}}, false);
  add("control_fast_path_not_object", "click", Json{{"effect", "confirmed"}, {"route", "dom"}, {"fast_path", 5}},
      false);
  add("control_hint_not_string", "scroll", Json{{"effect", "confirmed"}, {"route", "dom"}, {"hint", 5}}, false);

  Json out = Json::object();
  out["schemas"] = std::move(schemas);
  out["results"] = std::move(results);
  std::puts(zor::compact(out).c_str());
  return 0;
}
