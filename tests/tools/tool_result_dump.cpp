// Writes every shape of tool result the driver core produces, in the exact
// text form the driver hands its hosts, for the MCP SDK peer test:
// {"results": [{"label": "...", "wire": "<tools/call result text>"}, ...]}
#include <cmath>
#include <cstdio>
#include <limits>

#include "common/json.h"
#include "driver/contract/tool_result.h"
#include "driver/core/args/runtime_output_keys.h"
#include "driver/core/session/call_session.h"
#include "driver/core/steps/element_token_check.h"
#include "driver/core/targeting/window_target.h"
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

  // Shapes of the form itself. Texts that must read back unchanged are
  // listed beside the wire text.
  std::vector<std::pair<std::string, std::vector<std::string>>> texts;
  {
    ToolResult flagged = contract::tool_result_text("no flag");
    results.emplace_back("flag_absent", flagged);
    flagged.is_error = false;
    results.emplace_back("flag_false", std::move(flagged));
  }
  {
    ToolResult numbers = contract::tool_result_text("numbers");
    numbers.structured_content = Json{{"nan", std::nan("")},
                                      {"inf", std::numeric_limits<double>::infinity()},
                                      {"tenth", 0.1},
                                      {"whole", 5.0},
                                      {"u64", 18446744073709551615u}};
    results.emplace_back("non_finite_numbers", std::move(numbers));
  }
  {
    const std::vector<std::string> written = {"\"quoted\" \\back\\slash\\ \"\"", "line\nbreak\r\nCRLF\ttab",
                                              "\xE2\x9C\x85 \x7f \x01 /"};
    ToolResult many;
    for (const auto& text : written) {
      many.content.push_back(contract::TextContent{text, std::nullopt});
    }
    many.content.push_back(contract::ImageContent{"/9j/", "image/jpeg", Json{{"audience", {"assistant"}}}});
    results.emplace_back("texts_read_back", std::move(many));
    texts.emplace_back("texts_read_back", written);
  }
  // The refusals of window target resolution and of a stale element token.
  results.emplace_back("window_target_not_found", core::targeting::window_target_not_found_refusal(-5));
  results.emplace_back("ambiguous_window_target", core::targeting::ambiguous_window_target_refusal(
                                                      1234, {{10, "Main \"doc\"", true}, {20, "Save As", false}}));
  results.emplace_back("window_target_resolution_failed",
                       core::targeting::window_target_resolution_failed_refusal(1234, "the listing task was cancelled"));
  results.emplace_back("stale_element_token_unattributed", core::steps::check_element_token_current({}));
  results.emplace_back("stale_element_token_with_pid",
                       core::steps::check_element_token_current({{{"s0000002a", 77}}, 1234, false}));
  // The form writes present-but-null structured content as null; the
  // protocol's result schema wants an object there, so the SDK refuses it.
  const std::string refused_by_protocol = "structured_null";
  {
    ToolResult null_structured = contract::tool_result_text("null");
    null_structured.structured_content = Json(nullptr);
    results.emplace_back(refused_by_protocol, std::move(null_structured));
  }

  Json out = Json::object();
  out["results"] = Json::array();
  for (auto& [label, result] : results) {
    Json item{{"label", label}, {"wire", contract::tool_result_to_mcp_text(result)}};
    for (const auto& [texts_label, written] : texts) {
      if (texts_label == label) {
        item["texts"] = written;
      }
    }
    if (label == refused_by_protocol) {
      item["protocol_refuses"] = true;
    }
    out["results"].push_back(std::move(item));
  }
  std::puts(zor::compact(out).c_str());
  return 0;
}
