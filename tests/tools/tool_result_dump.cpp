// Writes every shape of tool result the driver core produces, in the exact
// text form the driver hands its hosts, for the MCP SDK peer test:
// {"results": [{"label": "...", "wire": "<tools/call result text>"}, ...]}
#include <cstdio>

#include "common/json.h"
#include "driver/contract/tool_result.h"
#include "driver/core/args/runtime_output_keys.h"
#include "driver/core/session/call_session.h"
#include "driver/core/tool/refusals.h"

int main() {
  using namespace zor::driver;
  using contract::ToolResult;
  using zor::Json;
  std::vector<std::pair<std::string, ToolResult>> results;

  results.emplace_back("text", contract::tool_result_text("ok"));
  results.emplace_back("empty", ToolResult{});
  results.emplace_back("plain_error", contract::tool_error_result_from_str("Unknown tool: nope"));
  results.emplace_back("refusal", contract::tool_refusal_result("stale_element_token", "the element token is stale"));
  results.emplace_back("lane_busy_pid", core::tool::lane_busy_refusal(core::tool::PidLane{4242}));
  results.emplace_back("lane_busy_desktop", core::tool::lane_busy_refusal(core::tool::DesktopLane{}));
  using Kind = core::authz::SessionAuthorizationState::Kind;
  for (auto kind : {Kind::idle_expired, Kind::expired, Kind::revoked}) {
    results.emplace_back("authorization", *core::tool::refuse_if_authorization_revoked({kind, {}}));
  }
  {
    const std::string prefix = "__zor_runtime_0123456789abcdef0123456789abcdef:";
    ToolResult collided = contract::tool_result_text("done");
    collided.structured_content = Json::object({{prefix + "a", 1}, {"a", 2}});
    core::args::restore_runtime_output_keys(collided, prefix);
    results.emplace_back("runtime_output_key_collision", std::move(collided));
  }
  {
    const core::session::SessionCaptureScope scope{false, core::session::CaptureScope::window};
    results.emplace_back("capture_scope_refusal",
                         contract::tool_result_set_structured(
                             contract::tool_error_result_from_str("desktop-scope tool 'get_desktop_state' is disabled"),
                             core::session::capture_scope_refusal_detail("desktop_scope_disabled", scope, "work")));
  }
  {
    ToolResult images = contract::tool_result_text("Screenshot \"quoted\" \\ line\nbreak \x01 \xE2\x9C\x85");
    images.content.push_back(contract::new_png_image_content("iVBORw0KGgoAAAANSUhEUg=="));
    images.content.push_back(contract::new_jpeg_image_content("/9j/4AAQSkZJRg=="));
    images.content.push_back(contract::TextContent{"annotated", Json{{"audience", {"user"}}, {"priority", 0.5}}});
    images.is_error = false;
    images.structured_content = Json{{"status", "ok"}, {"hint", "look"}, {"next_call", {{"tool", "click"},
                                                                                        {"arguments", Json::object()}}}};
    results.emplace_back("images_and_structured", std::move(images));
  }

  Json out = Json::object();
  out["results"] = Json::array();
  for (auto& [label, result] : results) {
    out["results"].push_back(Json{{"label", label}, {"wire", contract::tool_result_to_mcp_text(result)}});
  }
  std::puts(zor::compact(out).c_str());
  return 0;
}
