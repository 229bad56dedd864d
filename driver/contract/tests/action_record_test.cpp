#include "driver/contract/outputs/action_record.h"

#include <gtest/gtest.h>

#include <set>

#include "driver/contract/tool_result.h"

namespace zor::driver::contract::outputs {
namespace {

TEST(ActionRecordVocabulary, TransportsAndTheirClasses) {
  // Spot checks of the order the codes depend on, across every platform
  // group, and of each transport's class.
  const std::tuple<ActionTransport, std::size_t, std::string_view, std::string_view> rows[] = {
      {ActionTransport::agent_cursor_overlay, 0, "agent_cursor_overlay", "synthetic_events"},
      {ActionTransport::macos_cg_event_pid, 4, "macos_cg_event_pid", "synthetic_events"},
      {ActionTransport::macos_cg_event_hid, 5, "macos_cg_event_hid", "global_input"},
      {ActionTransport::macos_apple_event, 6, "macos_apple_event", "system_api"},
      {ActionTransport::windows_uia_invoke, 7, "windows_uia_invoke", "accessibility"},
      {ActionTransport::windows_msaa_action, 14, "windows_msaa_action", "accessibility"},
      {ActionTransport::windows_post_message, 15, "windows_post_message", "synthetic_events"},
      {ActionTransport::windows_send_input, 17, "windows_send_input", "global_input"},
      {ActionTransport::windows_shell_execute, 19, "windows_shell_execute", "global_input"},
      {ActionTransport::windows_set_window_pos, 20, "windows_set_window_pos", "system_api"},
      {ActionTransport::linux_at_spi_value, 22, "linux_at_spi_value", "accessibility"},
      {ActionTransport::linux_pty, 23, "linux_pty", "synthetic_events"},
      {ActionTransport::linux_zor_compositor_inject, 29, "linux_zor_compositor_inject", "global_input"},
      {ActionTransport::linux_hyprland_isolated_input, 30, "linux_hyprland_isolated_input", "synthetic_events"},
      {ActionTransport::linux_hyprland_foreground_input, 31, "linux_hyprland_foreground_input", "global_input"},
      {ActionTransport::linux_x11_configure_window, 32, "linux_x11_configure_window", "system_api"},
      {ActionTransport::browser_cdp_input_key, 34, "browser_cdp_input_key", "trusted_input"},
      {ActionTransport::browser_cdp_runtime_function, 35, "browser_cdp_runtime_function", "dom"},
  };
  for (const auto& [transport, code, name, route] : rows) {
    EXPECT_EQ(static_cast<std::size_t>(transport), code) << name;
    EXPECT_EQ(enum_name(transport), name);
    EXPECT_EQ(enum_name(action_transport_route(transport)), route) << name;
  }

  // Every name is distinct, and each of the six classes has a transport.
  std::set<std::string_view> names;
  std::set<ActionRoute> routes;
  for (const auto& info : kActionTransports) {
    names.insert(info.name);
    routes.insert(info.route);
  }
  EXPECT_EQ(names.size(), 36u);
  EXPECT_EQ(routes.size(), 6u);
  EXPECT_EQ(read_enum<ActionTransport>(Json("linux_libei")), ActionTransport::linux_libei);
}

TEST(ActionRecordVocabulary, EvidenceAndEscalationCodes) {
  // The projection reads kind 3 as a window change and kinds 4 and 5 as a
  // permission; those positions are fixed.
  EXPECT_EQ(enum_name(static_cast<ActionRecordEvidenceKind>(3)), "window_change");
  EXPECT_EQ(enum_name(ActionRecordEvidenceKind::operator_observation), "operator_observation");
  EXPECT_EQ(static_cast<int>(ActionRecordEvidenceKind::operator_observation), 7);
  EXPECT_EQ(enum_name(static_cast<ActionRecordEscalationKind>(0)), "activate_target");
  EXPECT_EQ(enum_name(static_cast<ActionRecordEscalationKind>(4)), "request_permission");
  EXPECT_EQ(enum_name(static_cast<ActionRecordEscalationKind>(5)), "elevate_access");
  EXPECT_EQ(enum_name(static_cast<ActionRecordEscalationKind>(8)), "retry_with_foreground_delivery");
  EXPECT_EQ(static_cast<int>(ActionRecordEscalationKind::retry_with_foreground_delivery), 8);
}

// The record is the driver's own account of an action; what a client gets is
// the public projection in the structured content, never the record.
TEST(ActionRecordOnToolResult, NeverOnTheWire) {
  ToolResult result = tool_result_text("done");
  result.structured_content = Json{{"effect", "unverifiable"}, {"route", "global_input"}};
  const std::string before_text = tool_result_to_mcp_text(result);
  const std::string before_tree = compact(tool_result_to_mcp_json(result));

  ActionRecord record;
  record.effect = ActionEffect::refused;
  record.transport = ActionTransport::windows_send_input;
  record.delivered_count = 12;
  record.attempts = {{ActionTransport::windows_post_message, ActionDeliveryMode::background, "secret attempt"}};
  record.fallbacks = {{ActionTransport::windows_post_message, ActionTransport::windows_send_input, "fell back"}};
  record.evidence = {{ActionRecordEvidenceKind::native_api_result, "internal detail"}};
  record.escalation = ActionRecordEscalation{ActionRecordEscalationKind::elevate_access, "why"};
  record.detail = "record detail";
  record.refusal = ActionRefusal{"input_busy", "hint"};
  record.commit = ActionCommit::unproven;
  result.action_record = record;

  EXPECT_EQ(tool_result_to_mcp_text(result), before_text);
  EXPECT_EQ(compact(tool_result_to_mcp_json(result)), before_tree);
  EXPECT_EQ(before_text, R"({"content":[{"type":"text","text":"done"}],)"
                         R"("structuredContent":{"effect":"unverifiable","route":"global_input"}})");
  // Builders that make a new result start without a record.
  EXPECT_FALSE(tool_result_set_structured(tool_result_text("x"), Json::object()).action_record);
}

}  // namespace
}  // namespace zor::driver::contract::outputs
