// The records of the driver's tools, one block per tool, and the argument
// rules their facts name. Adding a tool adds its block here and its name to
// `kRecords` (kept sorted by name; checked below).

#include <algorithm>
#include <array>
#include <string>

#include "driver/contract/facts/tool_facts.h"

namespace zor::driver::contract {
namespace {

using Rules = std::span<const AuthorizationRule>;
using Operations = std::span<const AdapterOperation>;
using Ids = std::span<const std::string_view>;
using Aliases = std::span<const ToolAlias>;
constexpr std::optional<ActivityKind> kNoActivity{};
constexpr ScriptUse kNoScript{};
constexpr std::optional<std::uint8_t> kNotBatched{};

// ---- Reading the arguments -------------------------------------------------
// Conditions hold only for the exact JSON type and value they name: the
// string "true" is not true, a `strategy` that is a plain string has no
// "kind".

bool is_text(const Json* value, std::string_view text) {
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == text;
}

bool is_string(const Json* value) { return value != nullptr && value->is_string(); }

bool is_true(const Json* value) { return value != nullptr && value->is_boolean() && value->get<bool>(); }

bool action_is(const Json* args, std::string_view action) { return is_text(find_member(args, "action"), action); }

// ---- Conditions of the authorization rules ---------------------------------

namespace when {

bool always(const Json*) { return true; }

bool never(const Json*) { return false; }

// "/strategy/kind": only a `kind` member of an object `strategy`.
bool existing_profile(const Json* args) {
  return is_text(find_member(find_member(args, "strategy"), "kind"), "existing_profile");
}

// The two profile choices exclude each other: an existing profile wins.
bool isolated_profile(const Json* args) {
  if (existing_profile(args)) return false;
  const Json* mode = find_member(find_member(args, "profile"), "mode");
  return is_text(mode, "isolated_new") || is_text(mode, "isolated_named");
}

bool page_reads(const Json* args) { return action_is(args, "get_text") || action_is(args, "query_dom"); }

bool dialog_inspects(const Json* args) { return action_is(args, "inspect"); }

bool dialog_acts(const Json* args) { return action_is(args, "accept") || action_is(args, "dismiss"); }

// "enable_javascript_apple_events" is a wire value: kept byte for byte.
bool unbounded_script(const Json* args) {
  const Json* action = find_member(args, "action");
  return std::ranges::any_of(std::array<std::string_view, 5>{"execute_javascript", "click_element", "insert_text",
                                                             "type_keystrokes", "enable_javascript_apple_events"},
                             [&](std::string_view name) { return is_text(action, name); });
}

bool file_output(const Json* args) {
  const Json* out_file = find_member(args, "screenshot_out_file");
  return is_string(out_file) && !out_file->get_ref<const std::string&>().empty();
}

bool confirmed(const Json* args) { return is_true(find_member(args, "confirm")); }

// The empty path counts too: the class brings the path check that refuses it.
bool file_input(const Json* args) {
  return is_string(find_member(args, "image_path")) || is_string(find_member(args, "file_path"));
}

}  // namespace when

// ---- The risk of one call ----------------------------------------------------

namespace call_risk {

constexpr ToolRisk risk(bool sensitive, RiskEnforcement enforcement, RiskClass risk_class) {
  return ToolRisk{.risk_class = risk_class, .enforcement = enforcement, .operation_sensitive = sensitive};
}

using E = RiskEnforcement;
using R = RiskClass;

ToolRisk as_named(const ToolRisk& named, const Json*) { return named; }

// Desktop input: the name-only class, always actively enforced.
ToolRisk as_named_active(const ToolRisk& named, const Json*) {
  ToolRisk out = named;
  out.enforcement = E::active;
  return out;
}

// Reads of the desktop, the history and the clipboard.
ToolRisk observation(const ToolRisk&, const Json*) { return risk(true, E::active, R::r2); }

// Files in and out of the machine, recordings and replays.
ToolRisk transfer(const ToolRisk&, const Json*) { return risk(true, E::active, R::r3); }

ToolRisk page(const ToolRisk&, const Json* args) {
  return when::page_reads(args) ? risk(true, E::active, R::r2) : risk(true, E::metadata_only, R::r3);
}

ToolRisk dialog(const ToolRisk&, const Json* args) {
  return when::dialog_inspects(args) ? risk(true, E::metadata_only, R::r2) : risk(true, E::metadata_only, R::r3);
}

ToolRisk prepare(const ToolRisk&, const Json* args) {
  return when::existing_profile(args) ? risk(true, E::active, R::r2) : risk(true, E::active, R::r1);
}

ToolRisk clipboard_write(const ToolRisk&, const Json* args) {
  return when::file_input(args) ? risk(true, E::active, R::r3) : risk(true, E::active, R::r1);
}

ToolRisk state_read(const ToolRisk&, const Json* args) {
  return when::file_output(args) ? risk(true, E::active, R::r3) : risk(true, E::active, R::r2);
}

ToolRisk installer(const ToolRisk&, const Json* args) {
  return when::confirmed(args) ? risk(true, E::active, R::r3) : risk(false, E::metadata_only, R::r0);
}

ToolRisk permission_check(const ToolRisk&, const Json*) { return risk(false, E::metadata_only, R::r0); }

}  // namespace call_risk

// ---- The capture scope of one call ---------------------------------------------

namespace scope {

CaptureScope none(const Json*) { return CaptureScope::none; }
CaptureScope window(const Json*) { return CaptureScope::window; }
CaptureScope desktop(const Json*) { return CaptureScope::desktop; }

// The input tools: desktop when `scope` is the string "desktop" and none of
// `pid`, `window_id` and `element_token` is present (whatever its value),
// else window.
CaptureScope by_target(const Json* args) {
  const bool desktop = is_text(find_member(args, "scope"), "desktop") && find_member(args, "pid") == nullptr &&
                       find_member(args, "window_id") == nullptr && find_member(args, "element_token") == nullptr;
  return desktop ? CaptureScope::desktop : CaptureScope::window;
}

}  // namespace scope

// ---- The records, one block per tool, in name order --------------------------

namespace agent_display {
constexpr std::string_view capability_ids[] = {"display.virtual"};
constexpr ToolFacts facts{
    .name = "agent_display",
    .risk_class = RiskClass::r2,
    .call_risk = call_risk::as_named,
    .authorization = Rules{},
    .adapter_operations = Operations{},
    .capture_scope = scope::none,
    .session_tool = false,
    .history_capability_ids = capability_ids,
    .activity = ActivityKind::applications_and_windows,
    .batch_read = BatchRead::none,
    .batch_step = kNotBatched,
    .action_result = false,
    .device_agent = DeviceAgentService::served,
    .argument_form = ArgumentForm::plain,
    .script = kNoScript,
    .guards_own_process = false,
    .session_lifecycle = SessionLifecycle::none,
    .guards_configuration_keys = false,
    .registers_launched_process = false,
    .keeps_state_out_of_turn = when::never,
    .records_desktop_capture_scale = false,
    .aliases = Aliases{},
    .never_recorded_as_turn = false,
    .deprecated_instead = std::string_view{},
    .accepts_ui_tree_revision = false,
    .session_binding = true,
    .text_input_lane = false,
    .desktop_input_lane = false,
    .trajectory_recording_consent = false,
    .clipboard_access = ClipboardAccess::none,
    .confirms_screenshot_path = false,
    .foreground_input = false,
    .read_after_action = false,
};
}  // namespace agent_display

namespace bring_to_front {
constexpr AuthorizationRule authorization[] = {{"desktop_input", when::always}};
constexpr AdapterOperation operations[] = {{"desktop_input", "bring_to_front", 16}};
constexpr std::string_view capability_ids[] = {"window.activate"};
constexpr ToolFacts facts{
    .name = "bring_to_front",
    .risk_class = RiskClass::r1,
    .call_risk = call_risk::as_named_active,
    .authorization = authorization,
    .adapter_operations = operations,
    .capture_scope = scope::none,
    .session_tool = false,
    .history_capability_ids = capability_ids,
    .activity = ActivityKind::applications_and_windows,
    .batch_read = BatchRead::none,
    .batch_step = kNotBatched,
    .action_result = false,
    .device_agent = DeviceAgentService::served,
    .argument_form = ArgumentForm::plain,
    .script = kNoScript,
    .guards_own_process = true,
    .session_lifecycle = SessionLifecycle::none,
    .guards_configuration_keys = false,
    .registers_launched_process = false,
    .keeps_state_out_of_turn = when::never,
    .records_desktop_capture_scale = false,
    .aliases = Aliases{},
    .never_recorded_as_turn = false,
    .deprecated_instead = std::string_view{},
    .accepts_ui_tree_revision = false,
    .session_binding = true,
    .text_input_lane = false,
    .desktop_input_lane = true,
    .trajectory_recording_consent = false,
    .clipboard_access = ClipboardAccess::none,
    .confirms_screenshot_path = false,
    .foreground_input = true,
    .read_after_action = false,
};
}  // namespace bring_to_front

namespace browser_click {
constexpr AuthorizationRule authorization[] = {{"browser_bound_input", when::always}};
constexpr AdapterOperation operations[] = {{"browser_bound_input", "browser_click", 2}};
constexpr std::string_view capability_ids[] = {"browser.input.click"};
constexpr ToolFacts facts{
    .name = "browser_click",
    .risk_class = RiskClass::r2,
    .call_risk = call_risk::as_named,
    .authorization = authorization,
    .adapter_operations = operations,
    .capture_scope = scope::window,
    .session_tool = false,
    .history_capability_ids = capability_ids,
    .activity = ActivityKind::clicking,
    .batch_read = BatchRead::none,
    .batch_step = kNotBatched,
    .action_result = true,
    .device_agent = DeviceAgentService::withheld_browser,
    .argument_form = ArgumentForm::plain,
    .script = kNoScript,
    .guards_own_process = false,
    .session_lifecycle = SessionLifecycle::none,
    .guards_configuration_keys = false,
    .registers_launched_process = false,
    .keeps_state_out_of_turn = when::never,
    .records_desktop_capture_scale = false,
    .aliases = Aliases{},
    .never_recorded_as_turn = false,
    .deprecated_instead = std::string_view{},
    .accepts_ui_tree_revision = false,
    .session_binding = true,
    .text_input_lane = false,
    .desktop_input_lane = false,
    .trajectory_recording_consent = false,
    .clipboard_access = ClipboardAccess::none,
    .confirms_screenshot_path = false,
    .foreground_input = false,
    .read_after_action = false,
};
}  // namespace browser_click

namespace browser_dialog {
constexpr AuthorizationRule authorization[] = {{"private_observation", when::dialog_inspects}, {"browser_consequential_action", when::dialog_acts}};
constexpr AdapterOperation operations[] = {{"private_observation", "browser_dialog[action=inspect]", 9}, {"browser_consequential_action", "browser_dialog[action=accept|dismiss]", 0}};
constexpr std::string_view capability_ids[] = {"browser.dialog"};
constexpr ToolFacts facts{
    .name = "browser_dialog",
    .risk_class = RiskClass::r3,
    .call_risk = call_risk::dialog,
    .authorization = authorization,
    .adapter_operations = operations,
    .capture_scope = scope::window,
    .session_tool = false,
    .history_capability_ids = capability_ids,
    .activity = kNoActivity,
    .batch_read = BatchRead::none,
    .batch_step = kNotBatched,
    .action_result = false,
    .device_agent = DeviceAgentService::withheld_browser,
    .argument_form = ArgumentForm::plain,
    .script = kNoScript,
    .guards_own_process = false,
    .session_lifecycle = SessionLifecycle::none,
    .guards_configuration_keys = false,
    .registers_launched_process = false,
    .keeps_state_out_of_turn = when::never,
    .records_desktop_capture_scale = false,
    .aliases = Aliases{},
    .never_recorded_as_turn = false,
    .deprecated_instead = std::string_view{},
    .accepts_ui_tree_revision = false,
    .session_binding = true,
    .text_input_lane = false,
    .desktop_input_lane = false,
    .trajectory_recording_consent = false,
    .clipboard_access = ClipboardAccess::none,
    .confirms_screenshot_path = false,
    .foreground_input = false,
    .read_after_action = false,
};
}  // namespace browser_dialog

namespace browser_download {
constexpr AuthorizationRule authorization[] = {{"file_transfer_and_output", when::always}};
constexpr AdapterOperation operations[] = {{"file_transfer_and_output", "browser_download", 1}};
constexpr std::string_view capability_ids[] = {"browser.download"};
constexpr ToolFacts facts{
    .name = "browser_download",
    .risk_class = RiskClass::r3,
    .call_risk = call_risk::transfer,
    .authorization = authorization,
    .adapter_operations = operations,
    .capture_scope = scope::none,
    .session_tool = false,
    .history_capability_ids = capability_ids,
    .activity = kNoActivity,
    .batch_read = BatchRead::none,
    .batch_step = kNotBatched,
    .action_result = false,
    .device_agent = DeviceAgentService::withheld_browser,
    .argument_form = ArgumentForm::plain,
    .script = kNoScript,
    .guards_own_process = false,
    .session_lifecycle = SessionLifecycle::none,
    .guards_configuration_keys = false,
    .registers_launched_process = false,
    .keeps_state_out_of_turn = when::never,
    .records_desktop_capture_scale = false,
    .aliases = Aliases{},
    .never_recorded_as_turn = false,
    .deprecated_instead = std::string_view{},
    .accepts_ui_tree_revision = false,
    .session_binding = true,
    .text_input_lane = false,
    .desktop_input_lane = false,
    .trajectory_recording_consent = false,
    .clipboard_access = ClipboardAccess::none,
    .confirms_screenshot_path = false,
    .foreground_input = false,
    .read_after_action = false,
};
}  // namespace browser_download

namespace browser_motion_policy {
constexpr AuthorizationRule authorization[] = {{"browser_bound_input", when::always}};
constexpr AdapterOperation operations[] = {{"browser_bound_input", "browser_motion_policy", 1}};
constexpr std::string_view capability_ids[] = {"browser.motion.policy"};
constexpr ToolFacts facts{
    .name = "browser_motion_policy",
    .risk_class = RiskClass::r2,
    .call_risk = call_risk::as_named,
    .authorization = authorization,
    .adapter_operations = operations,
    .capture_scope = scope::window,
    .session_tool = false,
    .history_capability_ids = capability_ids,
    .activity = kNoActivity,
    .batch_read = BatchRead::none,
    .batch_step = kNotBatched,
    .action_result = false,
    .device_agent = DeviceAgentService::withheld_browser,
    .argument_form = ArgumentForm::plain,
    .script = kNoScript,
    .guards_own_process = false,
    .session_lifecycle = SessionLifecycle::none,
    .guards_configuration_keys = false,
    .registers_launched_process = false,
    .keeps_state_out_of_turn = when::never,
    .records_desktop_capture_scale = false,
    .aliases = Aliases{},
    .never_recorded_as_turn = false,
    .deprecated_instead = std::string_view{},
    .accepts_ui_tree_revision = false,
    .session_binding = true,
    .text_input_lane = false,
    .desktop_input_lane = false,
    .trajectory_recording_consent = false,
    .clipboard_access = ClipboardAccess::none,
    .confirms_screenshot_path = false,
    .foreground_input = false,
    .read_after_action = false,
};
}  // namespace browser_motion_policy

namespace browser_navigate {
constexpr AuthorizationRule authorization[] = {{"browser_bound_input", when::always}};
constexpr AdapterOperation operations[] = {{"browser_bound_input", "browser_navigate", 0}};
constexpr std::string_view capability_ids[] = {"browser.navigate"};
constexpr ToolFacts facts{
    .name = "browser_navigate",
    .risk_class = RiskClass::r2,
    .call_risk = call_risk::as_named,
    .authorization = authorization,
    .adapter_operations = operations,
    .capture_scope = scope::window,
    .session_tool = false,
    .history_capability_ids = capability_ids,
    .activity = ActivityKind::moving_and_navigating,
    .batch_read = BatchRead::none,
    .batch_step = kNotBatched,
    .action_result = false,
    .device_agent = DeviceAgentService::withheld_browser,
    .argument_form = ArgumentForm::plain,
    .script = kNoScript,
    .guards_own_process = false,
    .session_lifecycle = SessionLifecycle::none,
    .guards_configuration_keys = false,
    .registers_launched_process = false,
    .keeps_state_out_of_turn = when::never,
    .records_desktop_capture_scale = false,
    .aliases = Aliases{},
    .never_recorded_as_turn = false,
    .deprecated_instead = std::string_view{},
    .accepts_ui_tree_revision = false,
    .session_binding = true,
    .text_input_lane = false,
    .desktop_input_lane = false,
    .trajectory_recording_consent = false,
    .clipboard_access = ClipboardAccess::none,
    .confirms_screenshot_path = false,
    .foreground_input = false,
    .read_after_action = false,
};
}  // namespace browser_navigate

namespace browser_pointer {
constexpr AuthorizationRule authorization[] = {{"browser_bound_input", when::always}};
constexpr AdapterOperation operations[] = {{"browser_bound_input", "browser_pointer", 5}};
constexpr std::string_view capability_ids[] = {"browser.input.pointer"};
constexpr ToolFacts facts{
    .name = "browser_pointer",
    .risk_class = RiskClass::r2,
    .call_risk = call_risk::as_named,
    .authorization = authorization,
    .adapter_operations = operations,
    .capture_scope = scope::window,
    .session_tool = false,
    .history_capability_ids = capability_ids,
    .activity = kNoActivity,
    .batch_read = BatchRead::none,
    .batch_step = kNotBatched,
    .action_result = true,
    .device_agent = DeviceAgentService::withheld_browser,
    .argument_form = ArgumentForm::plain,
    .script = kNoScript,
    .guards_own_process = false,
    .session_lifecycle = SessionLifecycle::none,
    .guards_configuration_keys = false,
    .registers_launched_process = false,
    .keeps_state_out_of_turn = when::never,
    .records_desktop_capture_scale = false,
    .aliases = Aliases{},
    .never_recorded_as_turn = false,
    .deprecated_instead = std::string_view{},
    .accepts_ui_tree_revision = false,
    .session_binding = true,
    .text_input_lane = false,
    .desktop_input_lane = false,
    .trajectory_recording_consent = false,
    .clipboard_access = ClipboardAccess::none,
    .confirms_screenshot_path = false,
    .foreground_input = false,
    .read_after_action = false,
};
}  // namespace browser_pointer

namespace browser_prepare {
constexpr AuthorizationRule authorization[] = {{"browser_prepare.existing_profile", when::existing_profile}, {"browser_prepare.isolated", when::isolated_profile}};
constexpr AdapterOperation operations[] = {{"browser_prepare.isolated", "browser_prepare[profile.mode=isolated]", 0}, {"browser_prepare.existing_profile", "browser_prepare[strategy.kind=existing_profile]", 0}};
constexpr std::string_view capability_ids[] = {"browser.prepare"};
constexpr ToolFacts facts{
    .name = "browser_prepare",
    .risk_class = RiskClass::r2,
    .call_risk = call_risk::prepare,
    .authorization = authorization,
    .adapter_operations = operations,
    .capture_scope = scope::none,
    .session_tool = false,
    .history_capability_ids = capability_ids,
    .activity = ActivityKind::sessions_and_upkeep,
    .batch_read = BatchRead::none,
    .batch_step = kNotBatched,
    .action_result = false,
    .device_agent = DeviceAgentService::withheld_browser,
    .argument_form = ArgumentForm::plain,
    .script = kNoScript,
    .guards_own_process = true,
    .session_lifecycle = SessionLifecycle::none,
    .guards_configuration_keys = false,
    .registers_launched_process = false,
    .keeps_state_out_of_turn = when::existing_profile,
    .records_desktop_capture_scale = false,
    .aliases = Aliases{},
    .never_recorded_as_turn = false,
    .deprecated_instead = std::string_view{},
    .accepts_ui_tree_revision = false,
    .session_binding = true,
    .text_input_lane = false,
    .desktop_input_lane = false,
    .trajectory_recording_consent = false,
    .clipboard_access = ClipboardAccess::none,
    .confirms_screenshot_path = false,
    .foreground_input = false,
    .read_after_action = false,
};
}  // namespace browser_prepare

namespace browser_select {
constexpr AuthorizationRule authorization[] = {{"browser_bound_input", when::always}};
constexpr AdapterOperation operations[] = {{"browser_bound_input", "browser_select", 4}};
constexpr std::string_view capability_ids[] = {"browser.input.select"};
constexpr ToolFacts facts{
    .name = "browser_select",
    .risk_class = RiskClass::r2,
    .call_risk = call_risk::as_named,
    .authorization = authorization,
    .adapter_operations = operations,
    .capture_scope = scope::window,
    .session_tool = false,
    .history_capability_ids = capability_ids,
    .activity = kNoActivity,
    .batch_read = BatchRead::none,
    .batch_step = kNotBatched,
    .action_result = false,
    .device_agent = DeviceAgentService::withheld_browser,
    .argument_form = ArgumentForm::plain,
    .script = kNoScript,
    .guards_own_process = false,
    .session_lifecycle = SessionLifecycle::none,
    .guards_configuration_keys = false,
    .registers_launched_process = false,
    .keeps_state_out_of_turn = when::never,
    .records_desktop_capture_scale = false,
    .aliases = Aliases{},
    .never_recorded_as_turn = false,
    .deprecated_instead = std::string_view{},
    .accepts_ui_tree_revision = false,
    .session_binding = true,
    .text_input_lane = false,
    .desktop_input_lane = false,
    .trajectory_recording_consent = false,
    .clipboard_access = ClipboardAccess::none,
    .confirms_screenshot_path = false,
    .foreground_input = false,
    .read_after_action = false,
};
}  // namespace browser_select

namespace browser_set_input_files {
constexpr AuthorizationRule authorization[] = {{"file_transfer_and_output", when::always}};
constexpr AdapterOperation operations[] = {{"file_transfer_and_output", "browser_set_input_files", 0}};
constexpr std::string_view capability_ids[] = {"browser.input.files"};
constexpr ToolFacts facts{
    .name = "browser_set_input_files",
    .risk_class = RiskClass::r3,
    .call_risk = call_risk::transfer,
    .authorization = authorization,
    .adapter_operations = operations,
    .capture_scope = scope::window,
    .session_tool = false,
    .history_capability_ids = capability_ids,
    .activity = kNoActivity,
    .batch_read = BatchRead::none,
    .batch_step = kNotBatched,
    .action_result = false,
    .device_agent = DeviceAgentService::withheld_browser,
    .argument_form = ArgumentForm::plain,
    .script = kNoScript,
    .guards_own_process = false,
    .session_lifecycle = SessionLifecycle::none,
    .guards_configuration_keys = false,
    .registers_launched_process = false,
    .keeps_state_out_of_turn = when::never,
    .records_desktop_capture_scale = false,
    .aliases = Aliases{},
    .never_recorded_as_turn = false,
    .deprecated_instead = std::string_view{},
    .accepts_ui_tree_revision = false,
    .session_binding = true,
    .text_input_lane = false,
    .desktop_input_lane = false,
    .trajectory_recording_consent = false,
    .clipboard_access = ClipboardAccess::none,
    .confirms_screenshot_path = false,
    .foreground_input = false,
    .read_after_action = false,
};
}  // namespace browser_set_input_files

namespace browser_type {
constexpr AuthorizationRule authorization[] = {{"browser_bound_input", when::always}};
constexpr AdapterOperation operations[] = {{"browser_bound_input", "browser_type", 3}};
constexpr std::string_view capability_ids[] = {"browser.input.type"};
constexpr ToolFacts facts{
    .name = "browser_type",
    .risk_class = RiskClass::r2,
    .call_risk = call_risk::as_named,
    .authorization = authorization,
    .adapter_operations = operations,
    .capture_scope = scope::window,
    .session_tool = false,
    .history_capability_ids = capability_ids,
    .activity = ActivityKind::typing,
    .batch_read = BatchRead::none,
    .batch_step = kNotBatched,
    .action_result = true,
    .device_agent = DeviceAgentService::withheld_browser,
    .argument_form = ArgumentForm::plain,
    .script = kNoScript,
    .guards_own_process = false,
    .session_lifecycle = SessionLifecycle::none,
    .guards_configuration_keys = false,
    .registers_launched_process = false,
    .keeps_state_out_of_turn = when::never,
    .records_desktop_capture_scale = false,
    .aliases = Aliases{},
    .never_recorded_as_turn = false,
    .deprecated_instead = std::string_view{},
    .accepts_ui_tree_revision = false,
    .session_binding = true,
    .text_input_lane = false,
    .desktop_input_lane = false,
    .trajectory_recording_consent = false,
    .clipboard_access = ClipboardAccess::none,
    .confirms_screenshot_path = false,
    .foreground_input = false,
    .read_after_action = false,
};
}  // namespace browser_type

namespace check_for_update {
constexpr std::string_view capability_ids[] = {"driver.update_check"};
constexpr ToolFacts facts{
    .name = "check_for_update",
    .risk_class = RiskClass::r0,
    .call_risk = call_risk::as_named,
    .authorization = Rules{},
    .adapter_operations = Operations{},
    .capture_scope = scope::none,
    .session_tool = false,
    .history_capability_ids = capability_ids,
    .activity = kNoActivity,
    .batch_read = BatchRead::none,
    .batch_step = kNotBatched,
    .action_result = false,
    .device_agent = DeviceAgentService::served,
    .argument_form = ArgumentForm::plain,
    .script = kNoScript,
    .guards_own_process = false,
    .session_lifecycle = SessionLifecycle::none,
    .guards_configuration_keys = false,
    .registers_launched_process = false,
    .keeps_state_out_of_turn = when::never,
    .records_desktop_capture_scale = false,
    .aliases = Aliases{},
    .never_recorded_as_turn = false,
    .deprecated_instead = std::string_view{},
    .accepts_ui_tree_revision = false,
    .session_binding = true,
    .text_input_lane = false,
    .desktop_input_lane = false,
    .trajectory_recording_consent = false,
    .clipboard_access = ClipboardAccess::none,
    .confirms_screenshot_path = false,
    .foreground_input = false,
    .read_after_action = false,
};
}  // namespace check_for_update

namespace check_permissions {
constexpr AdapterOperation operations[] = {{"os_permission_prompt", "check_permissions[prompt=true]", 0}};
constexpr std::string_view capability_ids[] = {"system.permissions.tcc", "system.permissions.tcc.accessibility", "system.permissions.tcc.screen_recording"};
constexpr ToolFacts facts{
    .name = "check_permissions",
    .risk_class = RiskClass::r2,
    .call_risk = call_risk::permission_check,
    .authorization = Rules{},
    .adapter_operations = operations,
    .capture_scope = scope::none,
    .session_tool = false,
    .history_capability_ids = capability_ids,
    .activity = ActivityKind::sessions_and_upkeep,
    .batch_read = BatchRead::none,
    .batch_step = kNotBatched,
    .action_result = false,
    .device_agent = DeviceAgentService::served,
    .argument_form = ArgumentForm::plain,
    .script = kNoScript,
    .guards_own_process = false,
    .session_lifecycle = SessionLifecycle::none,
    .guards_configuration_keys = false,
    .registers_launched_process = false,
    .keeps_state_out_of_turn = when::never,
    .records_desktop_capture_scale = false,
    .aliases = Aliases{},
    .never_recorded_as_turn = false,
    .deprecated_instead = std::string_view{},
    .accepts_ui_tree_revision = false,
    .session_binding = false,
    .text_input_lane = false,
    .desktop_input_lane = false,
    .trajectory_recording_consent = false,
    .clipboard_access = ClipboardAccess::none,
    .confirms_screenshot_path = false,
    .foreground_input = false,
    .read_after_action = false,
};
}  // namespace check_permissions

namespace click {
constexpr AuthorizationRule authorization[] = {{"desktop_input", when::always}, {"os_security_prompt", when::always}};
constexpr AdapterOperation operations[] = {{"desktop_input", "click", 0}, {"os_security_prompt", "click", 0}};
constexpr ToolFacts facts{
    .name = "click",
    .risk_class = RiskClass::r1,
    .call_risk = call_risk::as_named_active,
    .authorization = authorization,
    .adapter_operations = operations,
    .capture_scope = scope::by_target,
    .session_tool = false,
    .history_capability_ids = Ids{},
    .activity = ActivityKind::clicking,
    .batch_read = BatchRead::none,
    .batch_step = std::uint8_t{0},
    .action_result = true,
    .device_agent = DeviceAgentService::served,
    .argument_form = ArgumentForm::plain,
    .script = ScriptUse{ScriptCall::action, 0},
    .guards_own_process = true,
    .session_lifecycle = SessionLifecycle::none,
    .guards_configuration_keys = false,
    .registers_launched_process = false,
    .keeps_state_out_of_turn = when::never,
    .records_desktop_capture_scale = false,
    .aliases = Aliases{},
    .never_recorded_as_turn = false,
    .deprecated_instead = std::string_view{},
    .accepts_ui_tree_revision = true,
    .session_binding = true,
    .text_input_lane = false,
    .desktop_input_lane = true,
    .trajectory_recording_consent = false,
    .clipboard_access = ClipboardAccess::none,
    .confirms_screenshot_path = false,
    .foreground_input = false,
    .read_after_action = true,
};
}  // namespace click

namespace clipboard_read {
constexpr AuthorizationRule authorization[] = {{"clipboard", when::always}};
constexpr AdapterOperation operations[] = {{"clipboard", "clipboard_read", 0}};
constexpr ToolFacts facts{
    .name = "clipboard_read",
    .risk_class = RiskClass::r2,
    .call_risk = call_risk::observation,
    .authorization = authorization,
    .adapter_operations = operations,
    .capture_scope = scope::none,
    .session_tool = false,
    .history_capability_ids = Ids{},
    .activity = kNoActivity,
    .batch_read = BatchRead::none,
    .batch_step = kNotBatched,
    .action_result = false,
    .device_agent = DeviceAgentService::served,
    .argument_form = ArgumentForm::plain,
    .script = kNoScript,
    .guards_own_process = false,
    .session_lifecycle = SessionLifecycle::none,
    .guards_configuration_keys = false,
    .registers_launched_process = false,
    .keeps_state_out_of_turn = when::never,
    .records_desktop_capture_scale = false,
    .aliases = Aliases{},
    .never_recorded_as_turn = false,
    .deprecated_instead = std::string_view{},
    .accepts_ui_tree_revision = false,
    .session_binding = true,
    .text_input_lane = false,
    .desktop_input_lane = false,
    .trajectory_recording_consent = false,
    .clipboard_access = ClipboardAccess::read,
    .confirms_screenshot_path = false,
    .foreground_input = false,
    .read_after_action = false,
};
}  // namespace clipboard_read

namespace clipboard_write {
constexpr AuthorizationRule authorization[] = {{"clipboard", when::always}, {"file_transfer_and_output", when::file_input}};
constexpr AdapterOperation operations[] = {{"clipboard", "clipboard_write", 1}};
constexpr ToolFacts facts{
    .name = "clipboard_write",
    .risk_class = RiskClass::r1,
    .call_risk = call_risk::clipboard_write,
    .authorization = authorization,
    .adapter_operations = operations,
    .capture_scope = scope::none,
    .session_tool = false,
    .history_capability_ids = Ids{},
    .activity = kNoActivity,
    .batch_read = BatchRead::none,
    .batch_step = kNotBatched,
    .action_result = false,
    .device_agent = DeviceAgentService::served,
    .argument_form = ArgumentForm::plain,
    .script = kNoScript,
    .guards_own_process = false,
    .session_lifecycle = SessionLifecycle::none,
    .guards_configuration_keys = false,
    .registers_launched_process = false,
    .keeps_state_out_of_turn = when::never,
    .records_desktop_capture_scale = false,
    .aliases = Aliases{},
    .never_recorded_as_turn = false,
    .deprecated_instead = std::string_view{},
    .accepts_ui_tree_revision = false,
    .session_binding = true,
    .text_input_lane = false,
    .desktop_input_lane = false,
    .trajectory_recording_consent = false,
    .clipboard_access = ClipboardAccess::write,
    .confirms_screenshot_path = false,
    .foreground_input = false,
    .read_after_action = false,
};
}  // namespace clipboard_write

namespace create_space {
constexpr ToolFacts facts{
    .name = "create_space",
    .risk_class = RiskClass::r3,
    .call_risk = call_risk::as_named,
    .authorization = Rules{},
    .adapter_operations = Operations{},
    .capture_scope = scope::none,
    .session_tool = false,
    .history_capability_ids = Ids{},
    .activity = kNoActivity,
    .batch_read = BatchRead::none,
    .batch_step = kNotBatched,
    .action_result = false,
    .device_agent = DeviceAgentService::served,
    .argument_form = ArgumentForm::plain,
    .script = kNoScript,
    .guards_own_process = false,
    .session_lifecycle = SessionLifecycle::none,
    .guards_configuration_keys = false,
    .registers_launched_process = false,
    .keeps_state_out_of_turn = when::never,
    .records_desktop_capture_scale = false,
    .aliases = Aliases{},
    .never_recorded_as_turn = false,
    .deprecated_instead = std::string_view{},
    .accepts_ui_tree_revision = false,
    .session_binding = true,
    .text_input_lane = false,
    .desktop_input_lane = false,
    .trajectory_recording_consent = false,
    .clipboard_access = ClipboardAccess::none,
    .confirms_screenshot_path = false,
    .foreground_input = false,
    .read_after_action = false,
};
}  // namespace create_space

namespace debug_window_info {
constexpr AuthorizationRule authorization[] = {{"private_observation", when::always}};
constexpr AdapterOperation operations[] = {{"private_observation", "debug_window_info", 7}};
constexpr std::string_view capability_ids[] = {"window.debug_info"};
constexpr ToolFacts facts{
    .name = "debug_window_info",
    .risk_class = RiskClass::r2,
    .call_risk = call_risk::observation,
    .authorization = authorization,
    .adapter_operations = operations,
    .capture_scope = scope::none,
    .session_tool = false,
    .history_capability_ids = capability_ids,
    .activity = kNoActivity,
    .batch_read = BatchRead::none,
    .batch_step = kNotBatched,
    .action_result = false,
    .device_agent = DeviceAgentService::served,
    .argument_form = ArgumentForm::plain,
    .script = kNoScript,
    .guards_own_process = false,
    .session_lifecycle = SessionLifecycle::none,
    .guards_configuration_keys = false,
    .registers_launched_process = false,
    .keeps_state_out_of_turn = when::never,
    .records_desktop_capture_scale = false,
    .aliases = Aliases{},
    .never_recorded_as_turn = false,
    .deprecated_instead = std::string_view{},
    .accepts_ui_tree_revision = false,
    .session_binding = true,
    .text_input_lane = false,
    .desktop_input_lane = false,
    .trajectory_recording_consent = false,
    .clipboard_access = ClipboardAccess::none,
    .confirms_screenshot_path = false,
    .foreground_input = false,
    .read_after_action = false,
};
}  // namespace debug_window_info

namespace delete_space {
constexpr ToolFacts facts{
    .name = "delete_space",
    .risk_class = RiskClass::r3,
    .call_risk = call_risk::as_named,
    .authorization = Rules{},
    .adapter_operations = Operations{},
    .capture_scope = scope::none,
    .session_tool = false,
    .history_capability_ids = Ids{},
    .activity = kNoActivity,
    .batch_read = BatchRead::none,
    .batch_step = kNotBatched,
    .action_result = false,
    .device_agent = DeviceAgentService::served,
    .argument_form = ArgumentForm::plain,
    .script = kNoScript,
    .guards_own_process = false,
    .session_lifecycle = SessionLifecycle::none,
    .guards_configuration_keys = false,
    .registers_launched_process = false,
    .keeps_state_out_of_turn = when::never,
    .records_desktop_capture_scale = false,
    .aliases = Aliases{},
    .never_recorded_as_turn = false,
    .deprecated_instead = std::string_view{},
    .accepts_ui_tree_revision = false,
    .session_binding = true,
    .text_input_lane = false,
    .desktop_input_lane = false,
    .trajectory_recording_consent = false,
    .clipboard_access = ClipboardAccess::none,
    .confirms_screenshot_path = false,
    .foreground_input = false,
    .read_after_action = false,
};
}  // namespace delete_space

namespace double_click {
constexpr AuthorizationRule authorization[] = {{"desktop_input", when::always}, {"os_security_prompt", when::always}};
constexpr AdapterOperation operations[] = {{"desktop_input", "double_click", 1}, {"os_security_prompt", "double_click", 1}};
constexpr std::string_view capability_ids[] = {"input.pointer.click", "input.pointer.click.left", "input.pointer.click.double", "accessibility.element_tokens"};
constexpr ToolFacts facts{
    .name = "double_click",
    .risk_class = RiskClass::r1,
    .call_risk = call_risk::as_named_active,
    .authorization = authorization,
    .adapter_operations = operations,
    .capture_scope = scope::by_target,
    .session_tool = false,
    .history_capability_ids = capability_ids,
    .activity = ActivityKind::clicking,
    .batch_read = BatchRead::none,
    .batch_step = std::uint8_t{1},
    .action_result = true,
    .device_agent = DeviceAgentService::served,
    .argument_form = ArgumentForm::plain,
    .script = ScriptUse{ScriptCall::action, 1},
    .guards_own_process = true,
    .session_lifecycle = SessionLifecycle::none,
    .guards_configuration_keys = false,
    .registers_launched_process = false,
    .keeps_state_out_of_turn = when::never,
    .records_desktop_capture_scale = false,
    .aliases = Aliases{},
    .never_recorded_as_turn = false,
    .deprecated_instead = std::string_view{},
    .accepts_ui_tree_revision = true,
    .session_binding = true,
    .text_input_lane = false,
    .desktop_input_lane = true,
    .trajectory_recording_consent = false,
    .clipboard_access = ClipboardAccess::none,
    .confirms_screenshot_path = false,
    .foreground_input = false,
    .read_after_action = true,
};
}  // namespace double_click

namespace drag {
constexpr AuthorizationRule authorization[] = {{"desktop_input", when::always}, {"os_security_prompt", when::always}};
constexpr AdapterOperation operations[] = {{"desktop_input", "drag", 3}, {"os_security_prompt", "drag", 3}};
constexpr ToolFacts facts{
    .name = "drag",
    .risk_class = RiskClass::r1,
    .call_risk = call_risk::as_named_active,
    .authorization = authorization,
    .adapter_operations = operations,
    .capture_scope = scope::by_target,
    .session_tool = false,
    .history_capability_ids = Ids{},
    .activity = ActivityKind::dragging,
    .batch_read = BatchRead::none,
    .batch_step = std::uint8_t{8},
    .action_result = true,
    .device_agent = DeviceAgentService::served,
    .argument_form = ArgumentForm::plain,
    .script = ScriptUse{ScriptCall::action, 8},
    .guards_own_process = true,
    .session_lifecycle = SessionLifecycle::none,
    .guards_configuration_keys = false,
    .registers_launched_process = false,
    .keeps_state_out_of_turn = when::never,
    .records_desktop_capture_scale = false,
    .aliases = Aliases{},
    .never_recorded_as_turn = false,
    .deprecated_instead = std::string_view{},
    .accepts_ui_tree_revision = true,
    .session_binding = true,
    .text_input_lane = false,
    .desktop_input_lane = true,
    .trajectory_recording_consent = false,
    .clipboard_access = ClipboardAccess::none,
    .confirms_screenshot_path = false,
    .foreground_input = false,
    .read_after_action = true,
};
}  // namespace drag

namespace end_session {
constexpr ToolFacts facts{
    .name = "end_session",
    .risk_class = RiskClass::r1,
    .call_risk = call_risk::as_named,
    .authorization = Rules{},
    .adapter_operations = Operations{},
    .capture_scope = scope::none,
    .session_tool = true,
    .history_capability_ids = Ids{},
    .activity = ActivityKind::sessions_and_upkeep,
    .batch_read = BatchRead::none,
    .batch_step = kNotBatched,
    .action_result = false,
    .device_agent = DeviceAgentService::withheld_session,
    .argument_form = ArgumentForm::plain,
    .script = kNoScript,
    .guards_own_process = false,
    .session_lifecycle = SessionLifecycle::ends,
    .guards_configuration_keys = false,
    .registers_launched_process = false,
    .keeps_state_out_of_turn = when::never,
    .records_desktop_capture_scale = false,
    .aliases = Aliases{},
    .never_recorded_as_turn = true,
    .deprecated_instead = std::string_view{},
    .accepts_ui_tree_revision = false,
    .session_binding = false,
    .text_input_lane = false,
    .desktop_input_lane = false,
    .trajectory_recording_consent = false,
    .clipboard_access = ClipboardAccess::none,
    .confirms_screenshot_path = false,
    .foreground_input = false,
    .read_after_action = false,
};
}  // namespace end_session

namespace fork_space {
constexpr ToolFacts facts{
    .name = "fork_space",
    .risk_class = RiskClass::r3,
    .call_risk = call_risk::as_named,
    .authorization = Rules{},
    .adapter_operations = Operations{},
    .capture_scope = scope::none,
    .session_tool = false,
    .history_capability_ids = Ids{},
    .activity = kNoActivity,
    .batch_read = BatchRead::none,
    .batch_step = kNotBatched,
    .action_result = false,
    .device_agent = DeviceAgentService::served,
    .argument_form = ArgumentForm::plain,
    .script = kNoScript,
    .guards_own_process = false,
    .session_lifecycle = SessionLifecycle::none,
    .guards_configuration_keys = false,
    .registers_launched_process = false,
    .keeps_state_out_of_turn = when::never,
    .records_desktop_capture_scale = false,
    .aliases = Aliases{},
    .never_recorded_as_turn = false,
    .deprecated_instead = std::string_view{},
    .accepts_ui_tree_revision = false,
    .session_binding = true,
    .text_input_lane = false,
    .desktop_input_lane = false,
    .trajectory_recording_consent = false,
    .clipboard_access = ClipboardAccess::none,
    .confirms_screenshot_path = false,
    .foreground_input = false,
    .read_after_action = false,
};
}  // namespace fork_space

namespace get_accessibility_tree {
constexpr AuthorizationRule authorization[] = {{"private_observation", when::always}};
constexpr AdapterOperation operations[] = {{"private_observation", "get_accessibility_tree", 1}};
constexpr std::string_view capability_ids[] = {"accessibility.tree", "accessibility.tree.structured"};
constexpr std::string_view instead =
    "list_windows and list_apps for what is open, and get_window_state for one window's "
    "accessibility tree";
constexpr ToolFacts facts{
    .name = "get_accessibility_tree",
    .risk_class = RiskClass::r2,
    .call_risk = call_risk::observation,
    .authorization = authorization,
    .adapter_operations = operations,
    .capture_scope = scope::window,
    .session_tool = false,
    .history_capability_ids = capability_ids,
    .activity = ActivityKind::looking,
    .batch_read = BatchRead::skipped,
    .batch_step = kNotBatched,
    .action_result = false,
    .device_agent = DeviceAgentService::served,
    .argument_form = ArgumentForm::plain,
    .script = kNoScript,
    .guards_own_process = true,
    .session_lifecycle = SessionLifecycle::none,
    .guards_configuration_keys = false,
    .registers_launched_process = false,
    .keeps_state_out_of_turn = when::never,
    .records_desktop_capture_scale = false,
    .aliases = Aliases{},
    .never_recorded_as_turn = false,
    .deprecated_instead = instead,
    .accepts_ui_tree_revision = false,
    .session_binding = true,
    .text_input_lane = false,
    .desktop_input_lane = false,
    .trajectory_recording_consent = false,
    .clipboard_access = ClipboardAccess::none,
    .confirms_screenshot_path = false,
    .foreground_input = false,
    .read_after_action = false,
};
}  // namespace get_accessibility_tree

namespace get_agent_cursor_state {
constexpr std::string_view capability_ids[] = {"agent_cursor.state"};
constexpr ToolFacts facts{
    .name = "get_agent_cursor_state",
    .risk_class = RiskClass::r0,
    .call_risk = call_risk::as_named,
    .authorization = Rules{},
    .adapter_operations = Operations{},
    .capture_scope = scope::none,
    .session_tool = false,
    .history_capability_ids = capability_ids,
    .activity = kNoActivity,
    .batch_read = BatchRead::none,
    .batch_step = kNotBatched,
    .action_result = false,
    .device_agent = DeviceAgentService::served,
    .argument_form = ArgumentForm::plain,
    .script = kNoScript,
    .guards_own_process = false,
    .session_lifecycle = SessionLifecycle::none,
    .guards_configuration_keys = false,
    .registers_launched_process = false,
    .keeps_state_out_of_turn = when::never,
    .records_desktop_capture_scale = false,
    .aliases = Aliases{},
    .never_recorded_as_turn = false,
    .deprecated_instead = std::string_view{},
    .accepts_ui_tree_revision = false,
    .session_binding = true,
    .text_input_lane = false,
    .desktop_input_lane = false,
    .trajectory_recording_consent = false,
    .clipboard_access = ClipboardAccess::none,
    .confirms_screenshot_path = false,
    .foreground_input = false,
    .read_after_action = false,
};
}  // namespace get_agent_cursor_state

namespace get_browser_state {
constexpr AuthorizationRule authorization[] = {{"private_observation", when::always}};
constexpr AdapterOperation operations[] = {{"private_observation", "get_browser_state", 8}};
constexpr std::string_view capability_ids[] = {"browser.state"};
constexpr ToolFacts facts{
    .name = "get_browser_state",
    .risk_class = RiskClass::r2,
    .call_risk = call_risk::observation,
    .authorization = authorization,
    .adapter_operations = operations,
    .capture_scope = scope::window,
    .session_tool = false,
    .history_capability_ids = capability_ids,
    .activity = kNoActivity,
    .batch_read = BatchRead::skipped,
    .batch_step = kNotBatched,
    .action_result = false,
    .device_agent = DeviceAgentService::withheld_browser,
    .argument_form = ArgumentForm::plain,
    .script = kNoScript,
    .guards_own_process = false,
    .session_lifecycle = SessionLifecycle::none,
    .guards_configuration_keys = false,
    .registers_launched_process = false,
    .keeps_state_out_of_turn = when::never,
    .records_desktop_capture_scale = false,
    .aliases = Aliases{},
    .never_recorded_as_turn = false,
    .deprecated_instead = std::string_view{},
    .accepts_ui_tree_revision = false,
    .session_binding = true,
    .text_input_lane = false,
    .desktop_input_lane = false,
    .trajectory_recording_consent = false,
    .clipboard_access = ClipboardAccess::none,
    .confirms_screenshot_path = false,
    .foreground_input = false,
    .read_after_action = false,
};
}  // namespace get_browser_state

namespace get_config {
constexpr std::string_view capability_ids[] = {"system.config.read"};
constexpr ToolFacts facts{
    .name = "get_config",
    .risk_class = RiskClass::r0,
    .call_risk = call_risk::as_named,
    .authorization = Rules{},
    .adapter_operations = Operations{},
    .capture_scope = scope::none,
    .session_tool = false,
    .history_capability_ids = capability_ids,
    .activity = ActivityKind::sessions_and_upkeep,
    .batch_read = BatchRead::none,
    .batch_step = kNotBatched,
    .action_result = false,
    .device_agent = DeviceAgentService::served,
    .argument_form = ArgumentForm::plain,
    .script = kNoScript,
    .guards_own_process = false,
    .session_lifecycle = SessionLifecycle::none,
    .guards_configuration_keys = false,
    .registers_launched_process = false,
    .keeps_state_out_of_turn = when::never,
    .records_desktop_capture_scale = false,
    .aliases = Aliases{},
    .never_recorded_as_turn = false,
    .deprecated_instead = std::string_view{},
    .accepts_ui_tree_revision = false,
    .session_binding = true,
    .text_input_lane = false,
    .desktop_input_lane = false,
    .trajectory_recording_consent = false,
    .clipboard_access = ClipboardAccess::none,
    .confirms_screenshot_path = false,
    .foreground_input = false,
    .read_after_action = false,
};
}  // namespace get_config

namespace get_cursor_position {
constexpr ToolFacts facts{
    .name = "get_cursor_position",
    .risk_class = RiskClass::r0,
    .call_risk = call_risk::as_named,
    .authorization = Rules{},
    .adapter_operations = Operations{},
    .capture_scope = scope::desktop,
    .session_tool = false,
    .history_capability_ids = Ids{},
    .activity = ActivityKind::looking,
    .batch_read = BatchRead::none,
    .batch_step = kNotBatched,
    .action_result = false,
    .device_agent = DeviceAgentService::served,
    .argument_form = ArgumentForm::plain,
    .script = kNoScript,
    .guards_own_process = false,
    .session_lifecycle = SessionLifecycle::none,
    .guards_configuration_keys = false,
    .registers_launched_process = false,
    .keeps_state_out_of_turn = when::never,
    .records_desktop_capture_scale = false,
    .aliases = Aliases{},
    .never_recorded_as_turn = false,
    .deprecated_instead = std::string_view{},
    .accepts_ui_tree_revision = false,
    .session_binding = true,
    .text_input_lane = false,
    .desktop_input_lane = false,
    .trajectory_recording_consent = false,
    .clipboard_access = ClipboardAccess::none,
    .confirms_screenshot_path = false,
    .foreground_input = false,
    .read_after_action = false,
};
}  // namespace get_cursor_position

namespace get_desktop_state {
constexpr AuthorizationRule authorization[] = {{"private_observation", when::always}, {"file_transfer_and_output", when::file_output}};
constexpr AdapterOperation operations[] = {{"private_observation", "get_desktop_state", 0}, {"file_transfer_and_output", "get_desktop_state[with_file_output]", 2}};
constexpr ToolFacts facts{
    .name = "get_desktop_state",
    .risk_class = RiskClass::r3,
    .call_risk = call_risk::state_read,
    .authorization = authorization,
    .adapter_operations = operations,
    .capture_scope = scope::desktop,
    .session_tool = false,
    .history_capability_ids = Ids{},
    .activity = ActivityKind::looking,
    .batch_read = BatchRead::skipped,
    .batch_step = kNotBatched,
    .action_result = false,
    .device_agent = DeviceAgentService::served,
    .argument_form = ArgumentForm::plain,
    .script = kNoScript,
    .guards_own_process = false,
    .session_lifecycle = SessionLifecycle::none,
    .guards_configuration_keys = false,
    .registers_launched_process = false,
    .keeps_state_out_of_turn = when::never,
    .records_desktop_capture_scale = true,
    .aliases = Aliases{},
    .never_recorded_as_turn = false,
    .deprecated_instead = std::string_view{},
    .accepts_ui_tree_revision = false,
    .session_binding = true,
    .text_input_lane = false,
    .desktop_input_lane = false,
    .trajectory_recording_consent = false,
    .clipboard_access = ClipboardAccess::none,
    .confirms_screenshot_path = true,
    .foreground_input = false,
    .read_after_action = false,
};
}  // namespace get_desktop_state

namespace get_guide {
constexpr std::string_view capability_ids[] = {"driver.guide"};
constexpr ToolFacts facts{
    .name = "get_guide",
    .risk_class = RiskClass::r0,
    .call_risk = call_risk::as_named,
    .authorization = Rules{},
    .adapter_operations = Operations{},
    .capture_scope = scope::none,
    .session_tool = false,
    .history_capability_ids = capability_ids,
    .activity = kNoActivity,
    .batch_read = BatchRead::none,
    .batch_step = kNotBatched,
    .action_result = false,
    .device_agent = DeviceAgentService::served,
    .argument_form = ArgumentForm::plain,
    .script = kNoScript,
    .guards_own_process = false,
    .session_lifecycle = SessionLifecycle::none,
    .guards_configuration_keys = false,
    .registers_launched_process = false,
    .keeps_state_out_of_turn = when::never,
    .records_desktop_capture_scale = false,
    .aliases = Aliases{},
    .never_recorded_as_turn = false,
    .deprecated_instead = std::string_view{},
    .accepts_ui_tree_revision = false,
    .session_binding = false,
    .text_input_lane = false,
    .desktop_input_lane = false,
    .trajectory_recording_consent = false,
    .clipboard_access = ClipboardAccess::none,
    .confirms_screenshot_path = false,
    .foreground_input = false,
    .read_after_action = false,
};
}  // namespace get_guide

namespace get_recording_state {
constexpr std::string_view capability_ids[] = {"recording.state"};
constexpr ToolFacts facts{
    .name = "get_recording_state",
    .risk_class = RiskClass::r0,
    .call_risk = call_risk::as_named,
    .authorization = Rules{},
    .adapter_operations = Operations{},
    .capture_scope = scope::none,
    .session_tool = false,
    .history_capability_ids = capability_ids,
    .activity = ActivityKind::recording,
    .batch_read = BatchRead::none,
    .batch_step = kNotBatched,
    .action_result = false,
    .device_agent = DeviceAgentService::withheld_recording,
    .argument_form = ArgumentForm::plain,
    .script = kNoScript,
    .guards_own_process = false,
    .session_lifecycle = SessionLifecycle::none,
    .guards_configuration_keys = false,
    .registers_launched_process = false,
    .keeps_state_out_of_turn = when::never,
    .records_desktop_capture_scale = false,
    .aliases = Aliases{},
    .never_recorded_as_turn = true,
    .deprecated_instead = std::string_view{},
    .accepts_ui_tree_revision = false,
    .session_binding = true,
    .text_input_lane = false,
    .desktop_input_lane = false,
    .trajectory_recording_consent = false,
    .clipboard_access = ClipboardAccess::none,
    .confirms_screenshot_path = false,
    .foreground_input = false,
    .read_after_action = false,
};
}  // namespace get_recording_state

namespace get_screen_size {
constexpr ToolFacts facts{
    .name = "get_screen_size",
    .risk_class = RiskClass::r0,
    .call_risk = call_risk::as_named,
    .authorization = Rules{},
    .adapter_operations = Operations{},
    .capture_scope = scope::desktop,
    .session_tool = false,
    .history_capability_ids = Ids{},
    .activity = ActivityKind::looking,
    .batch_read = BatchRead::none,
    .batch_step = kNotBatched,
    .action_result = false,
    .device_agent = DeviceAgentService::served,
    .argument_form = ArgumentForm::plain,
    .script = kNoScript,
    .guards_own_process = false,
    .session_lifecycle = SessionLifecycle::none,
    .guards_configuration_keys = false,
    .registers_launched_process = false,
    .keeps_state_out_of_turn = when::never,
    .records_desktop_capture_scale = false,
    .aliases = Aliases{},
    .never_recorded_as_turn = false,
    .deprecated_instead = std::string_view{},
    .accepts_ui_tree_revision = false,
    .session_binding = true,
    .text_input_lane = false,
    .desktop_input_lane = false,
    .trajectory_recording_consent = false,
    .clipboard_access = ClipboardAccess::none,
    .confirms_screenshot_path = false,
    .foreground_input = false,
    .read_after_action = false,
};
}  // namespace get_screen_size

namespace get_session {
constexpr ToolFacts facts{
    .name = "get_session",
    .risk_class = RiskClass::r0,
    .call_risk = call_risk::as_named,
    .authorization = Rules{},
    .adapter_operations = Operations{},
    .capture_scope = scope::none,
    .session_tool = true,
    .history_capability_ids = Ids{},
    .activity = kNoActivity,
    .batch_read = BatchRead::none,
    .batch_step = kNotBatched,
    .action_result = false,
    .device_agent = DeviceAgentService::withheld_session,
    .argument_form = ArgumentForm::plain,
    .script = kNoScript,
    .guards_own_process = false,
    .session_lifecycle = SessionLifecycle::none,
    .guards_configuration_keys = false,
    .registers_launched_process = false,
    .keeps_state_out_of_turn = when::never,
    .records_desktop_capture_scale = false,
    .aliases = Aliases{},
    .never_recorded_as_turn = false,
    .deprecated_instead = std::string_view{},
    .accepts_ui_tree_revision = false,
    .session_binding = false,
    .text_input_lane = false,
    .desktop_input_lane = false,
    .trajectory_recording_consent = false,
    .clipboard_access = ClipboardAccess::none,
    .confirms_screenshot_path = false,
    .foreground_input = false,
    .read_after_action = false,
};
}  // namespace get_session

namespace get_window_state {
constexpr AuthorizationRule authorization[] = {{"private_observation", when::always}, {"file_transfer_and_output", when::file_output}};
constexpr AdapterOperation operations[] = {{"private_observation", "get_window_state", 2}, {"file_transfer_and_output", "get_window_state[with_file_output]", 3}};
constexpr std::string_view capability_ids[] = {"accessibility.window_state", "accessibility.tree", "accessibility.tree.structured", "accessibility.tree.bounded", "accessibility.element_tokens", "screen.capture", "screen.capture.window"};
constexpr ToolFacts facts{
    .name = "get_window_state",
    .risk_class = RiskClass::r3,
    .call_risk = call_risk::state_read,
    .authorization = authorization,
    .adapter_operations = operations,
    .capture_scope = scope::window,
    .session_tool = false,
    .history_capability_ids = capability_ids,
    .activity = ActivityKind::looking,
    .batch_read = BatchRead::observe,
    .batch_step = kNotBatched,
    .action_result = false,
    .device_agent = DeviceAgentService::served,
    .argument_form = ArgumentForm::plain,
    .script = ScriptUse{ScriptCall::read, 3},
    .guards_own_process = true,
    .session_lifecycle = SessionLifecycle::none,
    .guards_configuration_keys = false,
    .registers_launched_process = false,
    .keeps_state_out_of_turn = when::never,
    .records_desktop_capture_scale = false,
    .aliases = Aliases{},
    .never_recorded_as_turn = false,
    .deprecated_instead = std::string_view{},
    .accepts_ui_tree_revision = false,
    .session_binding = true,
    .text_input_lane = false,
    .desktop_input_lane = false,
    .trajectory_recording_consent = false,
    .clipboard_access = ClipboardAccess::none,
    .confirms_screenshot_path = true,
    .foreground_input = false,
    .read_after_action = false,
};
}  // namespace get_window_state

namespace health_report {
constexpr ToolFacts facts{
    .name = "health_report",
    .risk_class = RiskClass::r0,
    .call_risk = call_risk::as_named,
    .authorization = Rules{},
    .adapter_operations = Operations{},
    .capture_scope = scope::none,
    .session_tool = false,
    .history_capability_ids = Ids{},
    .activity = ActivityKind::sessions_and_upkeep,
    .batch_read = BatchRead::none,
    .batch_step = kNotBatched,
    .action_result = false,
    .device_agent = DeviceAgentService::served,
    .argument_form = ArgumentForm::plain,
    .script = kNoScript,
    .guards_own_process = false,
    .session_lifecycle = SessionLifecycle::none,
    .guards_configuration_keys = false,
    .registers_launched_process = false,
    .keeps_state_out_of_turn = when::never,
    .records_desktop_capture_scale = false,
    .aliases = Aliases{},
    .never_recorded_as_turn = false,
    .deprecated_instead = std::string_view{},
    .accepts_ui_tree_revision = false,
    .session_binding = false,
    .text_input_lane = false,
    .desktop_input_lane = false,
    .trajectory_recording_consent = false,
    .clipboard_access = ClipboardAccess::none,
    .confirms_screenshot_path = false,
    .foreground_input = false,
    .read_after_action = false,
};
}  // namespace health_report

namespace history_query {
constexpr AuthorizationRule authorization[] = {{"computer_history", when::always}};
constexpr AdapterOperation operations[] = {{"computer_history", "history_query", 1}};
constexpr std::string_view capability_ids[] = {"history.query"};
constexpr ToolFacts facts{
    .name = "history_query",
    .risk_class = RiskClass::r2,
    .call_risk = call_risk::observation,
    .authorization = authorization,
    .adapter_operations = operations,
    .capture_scope = scope::none,
    .session_tool = false,
    .history_capability_ids = capability_ids,
    .activity = kNoActivity,
    .batch_read = BatchRead::none,
    .batch_step = kNotBatched,
    .action_result = false,
    .device_agent = DeviceAgentService::served,
    .argument_form = ArgumentForm::plain,
    .script = kNoScript,
    .guards_own_process = false,
    .session_lifecycle = SessionLifecycle::none,
    .guards_configuration_keys = false,
    .registers_launched_process = false,
    .keeps_state_out_of_turn = when::never,
    .records_desktop_capture_scale = false,
    .aliases = Aliases{},
    .never_recorded_as_turn = false,
    .deprecated_instead = std::string_view{},
    .accepts_ui_tree_revision = false,
    .session_binding = true,
    .text_input_lane = false,
    .desktop_input_lane = false,
    .trajectory_recording_consent = false,
    .clipboard_access = ClipboardAccess::none,
    .confirms_screenshot_path = false,
    .foreground_input = false,
    .read_after_action = false,
};
}  // namespace history_query

namespace history_status {
constexpr AuthorizationRule authorization[] = {{"computer_history", when::always}};
constexpr AdapterOperation operations[] = {{"computer_history", "history_status", 0}};
constexpr std::string_view capability_ids[] = {"history.status"};
constexpr ToolFacts facts{
    .name = "history_status",
    .risk_class = RiskClass::r2,
    .call_risk = call_risk::observation,
    .authorization = authorization,
    .adapter_operations = operations,
    .capture_scope = scope::none,
    .session_tool = false,
    .history_capability_ids = capability_ids,
    .activity = kNoActivity,
    .batch_read = BatchRead::none,
    .batch_step = kNotBatched,
    .action_result = false,
    .device_agent = DeviceAgentService::served,
    .argument_form = ArgumentForm::plain,
    .script = kNoScript,
    .guards_own_process = false,
    .session_lifecycle = SessionLifecycle::none,
    .guards_configuration_keys = false,
    .registers_launched_process = false,
    .keeps_state_out_of_turn = when::never,
    .records_desktop_capture_scale = false,
    .aliases = Aliases{},
    .never_recorded_as_turn = false,
    .deprecated_instead = std::string_view{},
    .accepts_ui_tree_revision = false,
    .session_binding = true,
    .text_input_lane = false,
    .desktop_input_lane = false,
    .trajectory_recording_consent = false,
    .clipboard_access = ClipboardAccess::none,
    .confirms_screenshot_path = false,
    .foreground_input = false,
    .read_after_action = false,
};
}  // namespace history_status

namespace hotkey {
constexpr AuthorizationRule authorization[] = {{"desktop_input", when::always}, {"os_security_prompt", when::always}};
constexpr AdapterOperation operations[] = {{"desktop_input", "hotkey", 14}, {"os_security_prompt", "hotkey", 12}};
constexpr ToolFacts facts{
    .name = "hotkey",
    .risk_class = RiskClass::r1,
    .call_risk = call_risk::as_named_active,
    .authorization = authorization,
    .adapter_operations = operations,
    .capture_scope = scope::by_target,
    .session_tool = false,
    .history_capability_ids = Ids{},
    .activity = ActivityKind::pressing_keys,
    .batch_read = BatchRead::none,
    .batch_step = std::uint8_t{6},
    .action_result = true,
    .device_agent = DeviceAgentService::served,
    .argument_form = ArgumentForm::key_chord,
    .script = ScriptUse{ScriptCall::action, 6},
    .guards_own_process = true,
    .session_lifecycle = SessionLifecycle::none,
    .guards_configuration_keys = false,
    .registers_launched_process = false,
    .keeps_state_out_of_turn = when::never,
    .records_desktop_capture_scale = false,
    .aliases = Aliases{},
    .never_recorded_as_turn = false,
    .deprecated_instead = std::string_view{},
    .accepts_ui_tree_revision = true,
    .session_binding = true,
    .text_input_lane = false,
    .desktop_input_lane = true,
    .trajectory_recording_consent = false,
    .clipboard_access = ClipboardAccess::none,
    .confirms_screenshot_path = false,
    .foreground_input = false,
    .read_after_action = true,
};
}  // namespace hotkey

namespace install_extension {
constexpr AuthorizationRule authorization[] = {{"file_transfer_and_output", when::confirmed}};
constexpr AdapterOperation operations[] = {{"file_transfer_and_output", "install_extension", 8}};
constexpr std::string_view capability_ids[] = {"extension.install"};
constexpr ToolFacts facts{
    .name = "install_extension",
    .risk_class = RiskClass::r3,
    .call_risk = call_risk::installer,
    .authorization = authorization,
    .adapter_operations = operations,
    .capture_scope = scope::none,
    .session_tool = false,
    .history_capability_ids = capability_ids,
    .activity = ActivityKind::sessions_and_upkeep,
    .batch_read = BatchRead::none,
    .batch_step = kNotBatched,
    .action_result = false,
    .device_agent = DeviceAgentService::served,
    .argument_form = ArgumentForm::plain,
    .script = kNoScript,
    .guards_own_process = false,
    .session_lifecycle = SessionLifecycle::none,
    .guards_configuration_keys = false,
    .registers_launched_process = false,
    .keeps_state_out_of_turn = when::never,
    .records_desktop_capture_scale = false,
    .aliases = Aliases{},
    .never_recorded_as_turn = false,
    .deprecated_instead = std::string_view{},
    .accepts_ui_tree_revision = false,
    .session_binding = true,
    .text_input_lane = false,
    .desktop_input_lane = false,
    .trajectory_recording_consent = false,
    .clipboard_access = ClipboardAccess::none,
    .confirms_screenshot_path = false,
    .foreground_input = false,
    .read_after_action = false,
};
}  // namespace install_extension

namespace install_ffmpeg {
constexpr AuthorizationRule authorization[] = {{"file_transfer_and_output", when::confirmed}};
constexpr AdapterOperation operations[] = {{"file_transfer_and_output", "install_ffmpeg", 7}};
constexpr std::string_view capability_ids[] = {"recording.install_dependency"};
constexpr std::string_view instead =
    "install ffmpeg with your package manager (brew install ffmpeg, winget install "
    "Gyan.FFmpeg, or apt/dnf/pacman install ffmpeg)";
constexpr ToolFacts facts{
    .name = "install_ffmpeg",
    .risk_class = RiskClass::r3,
    .call_risk = call_risk::installer,
    .authorization = authorization,
    .adapter_operations = operations,
    .capture_scope = scope::none,
    .session_tool = false,
    .history_capability_ids = capability_ids,
    .activity = ActivityKind::sessions_and_upkeep,
    .batch_read = BatchRead::none,
    .batch_step = kNotBatched,
    .action_result = false,
    .device_agent = DeviceAgentService::served,
    .argument_form = ArgumentForm::plain,
    .script = kNoScript,
    .guards_own_process = false,
    .session_lifecycle = SessionLifecycle::none,
    .guards_configuration_keys = false,
    .registers_launched_process = false,
    .keeps_state_out_of_turn = when::never,
    .records_desktop_capture_scale = false,
    .aliases = Aliases{},
    .never_recorded_as_turn = false,
    .deprecated_instead = instead,
    .accepts_ui_tree_revision = false,
    .session_binding = true,
    .text_input_lane = false,
    .desktop_input_lane = false,
    .trajectory_recording_consent = false,
    .clipboard_access = ClipboardAccess::none,
    .confirms_screenshot_path = false,
    .foreground_input = false,
    .read_after_action = false,
};
}  // namespace install_ffmpeg

namespace invoke_menu {
constexpr AuthorizationRule authorization[] = {{"os_security_prompt", when::always}};
constexpr AdapterOperation operations[] = {{"os_security_prompt", "invoke_menu", 14}};
constexpr ToolFacts facts{
    .name = "invoke_menu",
    .risk_class = RiskClass::r1,
    .call_risk = call_risk::as_named,
    .authorization = authorization,
    .adapter_operations = operations,
    .capture_scope = scope::none,
    .session_tool = false,
    .history_capability_ids = Ids{},
    .activity = ActivityKind::applications_and_windows,
    .batch_read = BatchRead::none,
    .batch_step = kNotBatched,
    .action_result = true,
    .device_agent = DeviceAgentService::served,
    .argument_form = ArgumentForm::menu_path,
    .script = kNoScript,
    .guards_own_process = false,
    .session_lifecycle = SessionLifecycle::none,
    .guards_configuration_keys = false,
    .registers_launched_process = false,
    .keeps_state_out_of_turn = when::never,
    .records_desktop_capture_scale = false,
    .aliases = Aliases{},
    .never_recorded_as_turn = false,
    .deprecated_instead = std::string_view{},
    .accepts_ui_tree_revision = false,
    .session_binding = true,
    .text_input_lane = false,
    .desktop_input_lane = true,
    .trajectory_recording_consent = false,
    .clipboard_access = ClipboardAccess::none,
    .confirms_screenshot_path = false,
    .foreground_input = false,
    .read_after_action = false,
};
}  // namespace invoke_menu

namespace kill_app {
constexpr AuthorizationRule authorization[] = {{"process_control", when::always}};
constexpr AdapterOperation operations[] = {{"process_control", "kill_app", 0}};
constexpr std::string_view capability_ids[] = {"app.kill"};
constexpr ToolFacts facts{
    .name = "kill_app",
    .risk_class = RiskClass::r3,
    .call_risk = call_risk::as_named,
    .authorization = authorization,
    .adapter_operations = operations,
    .capture_scope = scope::none,
    .session_tool = false,
    .history_capability_ids = capability_ids,
    .activity = ActivityKind::applications_and_windows,
    .batch_read = BatchRead::none,
    .batch_step = kNotBatched,
    .action_result = false,
    .device_agent = DeviceAgentService::served,
    .argument_form = ArgumentForm::plain,
    .script = kNoScript,
    .guards_own_process = true,
    .session_lifecycle = SessionLifecycle::none,
    .guards_configuration_keys = false,
    .registers_launched_process = false,
    .keeps_state_out_of_turn = when::never,
    .records_desktop_capture_scale = false,
    .aliases = Aliases{},
    .never_recorded_as_turn = false,
    .deprecated_instead = std::string_view{},
    .accepts_ui_tree_revision = false,
    .session_binding = true,
    .text_input_lane = false,
    .desktop_input_lane = false,
    .trajectory_recording_consent = false,
    .clipboard_access = ClipboardAccess::none,
    .confirms_screenshot_path = false,
    .foreground_input = false,
    .read_after_action = false,
};
}  // namespace kill_app

namespace launch_app {
constexpr std::string_view capability_ids[] = {"app.launch"};
constexpr ToolFacts facts{
    .name = "launch_app",
    .risk_class = RiskClass::r1,
    .call_risk = call_risk::as_named,
    .authorization = Rules{},
    .adapter_operations = Operations{},
    .capture_scope = scope::none,
    .session_tool = false,
    .history_capability_ids = capability_ids,
    .activity = ActivityKind::applications_and_windows,
    .batch_read = BatchRead::none,
    .batch_step = kNotBatched,
    .action_result = false,
    .device_agent = DeviceAgentService::served,
    .argument_form = ArgumentForm::plain,
    .script = ScriptUse{ScriptCall::read, 0},
    .guards_own_process = false,
    .session_lifecycle = SessionLifecycle::none,
    .guards_configuration_keys = false,
    .registers_launched_process = true,
    .keeps_state_out_of_turn = when::never,
    .records_desktop_capture_scale = false,
    .aliases = Aliases{},
    .never_recorded_as_turn = false,
    .deprecated_instead = std::string_view{},
    .accepts_ui_tree_revision = false,
    .session_binding = true,
    .text_input_lane = false,
    .desktop_input_lane = false,
    .trajectory_recording_consent = false,
    .clipboard_access = ClipboardAccess::none,
    .confirms_screenshot_path = false,
    .foreground_input = false,
    .read_after_action = false,
};
}  // namespace launch_app

namespace list_apps {
constexpr AuthorizationRule authorization[] = {{"private_observation", when::always}};
constexpr AdapterOperation operations[] = {{"private_observation", "list_apps", 5}};
constexpr std::string_view capability_ids[] = {"app.list"};
constexpr ToolFacts facts{
    .name = "list_apps",
    .risk_class = RiskClass::r2,
    .call_risk = call_risk::observation,
    .authorization = authorization,
    .adapter_operations = operations,
    .capture_scope = scope::none,
    .session_tool = false,
    .history_capability_ids = capability_ids,
    .activity = ActivityKind::applications_and_windows,
    .batch_read = BatchRead::none,
    .batch_step = kNotBatched,
    .action_result = false,
    .device_agent = DeviceAgentService::served,
    .argument_form = ArgumentForm::plain,
    .script = ScriptUse{ScriptCall::read, 1},
    .guards_own_process = false,
    .session_lifecycle = SessionLifecycle::none,
    .guards_configuration_keys = false,
    .registers_launched_process = false,
    .keeps_state_out_of_turn = when::never,
    .records_desktop_capture_scale = false,
    .aliases = Aliases{},
    .never_recorded_as_turn = false,
    .deprecated_instead = std::string_view{},
    .accepts_ui_tree_revision = false,
    .session_binding = true,
    .text_input_lane = false,
    .desktop_input_lane = false,
    .trajectory_recording_consent = false,
    .clipboard_access = ClipboardAccess::none,
    .confirms_screenshot_path = false,
    .foreground_input = false,
    .read_after_action = false,
};
}  // namespace list_apps

namespace list_sessions {
constexpr ToolFacts facts{
    .name = "list_sessions",
    .risk_class = RiskClass::r0,
    .call_risk = call_risk::as_named,
    .authorization = Rules{},
    .adapter_operations = Operations{},
    .capture_scope = scope::none,
    .session_tool = true,
    .history_capability_ids = Ids{},
    .activity = kNoActivity,
    .batch_read = BatchRead::none,
    .batch_step = kNotBatched,
    .action_result = false,
    .device_agent = DeviceAgentService::withheld_session,
    .argument_form = ArgumentForm::plain,
    .script = kNoScript,
    .guards_own_process = false,
    .session_lifecycle = SessionLifecycle::none,
    .guards_configuration_keys = false,
    .registers_launched_process = false,
    .keeps_state_out_of_turn = when::never,
    .records_desktop_capture_scale = false,
    .aliases = Aliases{},
    .never_recorded_as_turn = false,
    .deprecated_instead = std::string_view{},
    .accepts_ui_tree_revision = false,
    .session_binding = false,
    .text_input_lane = false,
    .desktop_input_lane = false,
    .trajectory_recording_consent = false,
    .clipboard_access = ClipboardAccess::none,
    .confirms_screenshot_path = false,
    .foreground_input = false,
    .read_after_action = false,
};
}  // namespace list_sessions

namespace list_spaces {
constexpr ToolFacts facts{
    .name = "list_spaces",
    .risk_class = RiskClass::r2,
    .call_risk = call_risk::as_named,
    .authorization = Rules{},
    .adapter_operations = Operations{},
    .capture_scope = scope::none,
    .session_tool = false,
    .history_capability_ids = Ids{},
    .activity = kNoActivity,
    .batch_read = BatchRead::none,
    .batch_step = kNotBatched,
    .action_result = false,
    .device_agent = DeviceAgentService::served,
    .argument_form = ArgumentForm::plain,
    .script = kNoScript,
    .guards_own_process = false,
    .session_lifecycle = SessionLifecycle::none,
    .guards_configuration_keys = false,
    .registers_launched_process = false,
    .keeps_state_out_of_turn = when::never,
    .records_desktop_capture_scale = false,
    .aliases = Aliases{},
    .never_recorded_as_turn = false,
    .deprecated_instead = std::string_view{},
    .accepts_ui_tree_revision = false,
    .session_binding = true,
    .text_input_lane = false,
    .desktop_input_lane = false,
    .trajectory_recording_consent = false,
    .clipboard_access = ClipboardAccess::none,
    .confirms_screenshot_path = false,
    .foreground_input = false,
    .read_after_action = false,
};
}  // namespace list_spaces

namespace list_tcp_shares {
constexpr ToolFacts facts{
    .name = "list_tcp_shares",
    .risk_class = RiskClass::r2,
    .call_risk = call_risk::as_named,
    .authorization = Rules{},
    .adapter_operations = Operations{},
    .capture_scope = scope::none,
    .session_tool = false,
    .history_capability_ids = Ids{},
    .activity = kNoActivity,
    .batch_read = BatchRead::none,
    .batch_step = kNotBatched,
    .action_result = false,
    .device_agent = DeviceAgentService::served,
    .argument_form = ArgumentForm::plain,
    .script = kNoScript,
    .guards_own_process = false,
    .session_lifecycle = SessionLifecycle::none,
    .guards_configuration_keys = false,
    .registers_launched_process = false,
    .keeps_state_out_of_turn = when::never,
    .records_desktop_capture_scale = false,
    .aliases = Aliases{},
    .never_recorded_as_turn = false,
    .deprecated_instead = std::string_view{},
    .accepts_ui_tree_revision = false,
    .session_binding = true,
    .text_input_lane = false,
    .desktop_input_lane = false,
    .trajectory_recording_consent = false,
    .clipboard_access = ClipboardAccess::none,
    .confirms_screenshot_path = false,
    .foreground_input = false,
    .read_after_action = false,
};
}  // namespace list_tcp_shares

namespace list_windows {
constexpr AuthorizationRule authorization[] = {{"private_observation", when::always}};
constexpr AdapterOperation operations[] = {{"private_observation", "list_windows", 6}};
constexpr std::string_view capability_ids[] = {"window.list"};
constexpr ToolFacts facts{
    .name = "list_windows",
    .risk_class = RiskClass::r2,
    .call_risk = call_risk::observation,
    .authorization = authorization,
    .adapter_operations = operations,
    .capture_scope = scope::none,
    .session_tool = false,
    .history_capability_ids = capability_ids,
    .activity = ActivityKind::applications_and_windows,
    .batch_read = BatchRead::skipped,
    .batch_step = kNotBatched,
    .action_result = false,
    .device_agent = DeviceAgentService::served,
    .argument_form = ArgumentForm::plain,
    .script = ScriptUse{ScriptCall::read, 2},
    .guards_own_process = false,
    .session_lifecycle = SessionLifecycle::none,
    .guards_configuration_keys = false,
    .registers_launched_process = false,
    .keeps_state_out_of_turn = when::never,
    .records_desktop_capture_scale = false,
    .aliases = Aliases{},
    .never_recorded_as_turn = false,
    .deprecated_instead = std::string_view{},
    .accepts_ui_tree_revision = false,
    .session_binding = true,
    .text_input_lane = false,
    .desktop_input_lane = false,
    .trajectory_recording_consent = false,
    .clipboard_access = ClipboardAccess::none,
    .confirms_screenshot_path = false,
    .foreground_input = false,
    .read_after_action = false,
};
}  // namespace list_windows

namespace mouse_button_down {
constexpr AuthorizationRule authorization[] = {{"desktop_input", when::always}, {"os_security_prompt", when::always}};
constexpr AdapterOperation operations[] = {{"desktop_input", "mouse_button_down", 6}, {"os_security_prompt", "mouse_button_down", 5}};
constexpr std::string_view capability_ids[] = {"input.pointer.button"};
constexpr ToolFacts facts{
    .name = "mouse_button_down",
    .risk_class = RiskClass::r1,
    .call_risk = call_risk::as_named_active,
    .authorization = authorization,
    .adapter_operations = operations,
    .capture_scope = scope::window,
    .session_tool = false,
    .history_capability_ids = capability_ids,
    .activity = kNoActivity,
    .batch_read = BatchRead::none,
    .batch_step = kNotBatched,
    .action_result = true,
    .device_agent = DeviceAgentService::served,
    .argument_form = ArgumentForm::plain,
    .script = kNoScript,
    .guards_own_process = false,
    .session_lifecycle = SessionLifecycle::none,
    .guards_configuration_keys = false,
    .registers_launched_process = false,
    .keeps_state_out_of_turn = when::never,
    .records_desktop_capture_scale = false,
    .aliases = Aliases{},
    .never_recorded_as_turn = false,
    .deprecated_instead = std::string_view{},
    .accepts_ui_tree_revision = false,
    .session_binding = true,
    .text_input_lane = false,
    .desktop_input_lane = true,
    .trajectory_recording_consent = false,
    .clipboard_access = ClipboardAccess::none,
    .confirms_screenshot_path = false,
    .foreground_input = false,
    .read_after_action = false,
};
}  // namespace mouse_button_down

namespace mouse_button_up {
constexpr AuthorizationRule authorization[] = {{"desktop_input", when::always}, {"os_security_prompt", when::always}};
constexpr AdapterOperation operations[] = {{"desktop_input", "mouse_button_up", 7}, {"os_security_prompt", "mouse_button_up", 6}};
constexpr std::string_view capability_ids[] = {"input.pointer.button"};
constexpr ToolFacts facts{
    .name = "mouse_button_up",
    .risk_class = RiskClass::r1,
    .call_risk = call_risk::as_named_active,
    .authorization = authorization,
    .adapter_operations = operations,
    .capture_scope = scope::window,
    .session_tool = false,
    .history_capability_ids = capability_ids,
    .activity = kNoActivity,
    .batch_read = BatchRead::none,
    .batch_step = kNotBatched,
    .action_result = true,
    .device_agent = DeviceAgentService::served,
    .argument_form = ArgumentForm::plain,
    .script = kNoScript,
    .guards_own_process = false,
    .session_lifecycle = SessionLifecycle::none,
    .guards_configuration_keys = false,
    .registers_launched_process = false,
    .keeps_state_out_of_turn = when::never,
    .records_desktop_capture_scale = false,
    .aliases = Aliases{},
    .never_recorded_as_turn = false,
    .deprecated_instead = std::string_view{},
    .accepts_ui_tree_revision = false,
    .session_binding = true,
    .text_input_lane = false,
    .desktop_input_lane = true,
    .trajectory_recording_consent = false,
    .clipboard_access = ClipboardAccess::none,
    .confirms_screenshot_path = false,
    .foreground_input = false,
    .read_after_action = false,
};
}  // namespace mouse_button_up

namespace mouse_drag {
constexpr AuthorizationRule authorization[] = {{"desktop_input", when::always}, {"os_security_prompt", when::always}};
constexpr AdapterOperation operations[] = {{"desktop_input", "mouse_drag", 8}, {"os_security_prompt", "mouse_drag", 7}};
constexpr std::string_view capability_ids[] = {"input.pointer.drag"};
constexpr ToolFacts facts{
    .name = "mouse_drag",
    .risk_class = RiskClass::r1,
    .call_risk = call_risk::as_named_active,
    .authorization = authorization,
    .adapter_operations = operations,
    .capture_scope = scope::by_target,
    .session_tool = false,
    .history_capability_ids = capability_ids,
    .activity = kNoActivity,
    .batch_read = BatchRead::none,
    .batch_step = kNotBatched,
    .action_result = true,
    .device_agent = DeviceAgentService::served,
    .argument_form = ArgumentForm::plain,
    .script = kNoScript,
    .guards_own_process = false,
    .session_lifecycle = SessionLifecycle::none,
    .guards_configuration_keys = false,
    .registers_launched_process = false,
    .keeps_state_out_of_turn = when::never,
    .records_desktop_capture_scale = false,
    .aliases = Aliases{},
    .never_recorded_as_turn = false,
    .deprecated_instead = std::string_view{},
    .accepts_ui_tree_revision = false,
    .session_binding = true,
    .text_input_lane = false,
    .desktop_input_lane = true,
    .trajectory_recording_consent = false,
    .clipboard_access = ClipboardAccess::none,
    .confirms_screenshot_path = false,
    .foreground_input = false,
    .read_after_action = false,
};
}  // namespace mouse_drag

namespace move_cursor {
constexpr AuthorizationRule authorization[] = {{"desktop_input", when::always}};
constexpr AdapterOperation operations[] = {{"desktop_input", "move_cursor", 5}};
constexpr ToolFacts facts{
    .name = "move_cursor",
    .risk_class = RiskClass::r1,
    .call_risk = call_risk::as_named_active,
    .authorization = authorization,
    .adapter_operations = operations,
    .capture_scope = scope::by_target,
    .session_tool = false,
    .history_capability_ids = Ids{},
    .activity = ActivityKind::moving_and_navigating,
    .batch_read = BatchRead::none,
    .batch_step = std::uint8_t{9},
    .action_result = true,
    .device_agent = DeviceAgentService::served,
    .argument_form = ArgumentForm::plain,
    .script = ScriptUse{ScriptCall::action, 9},
    .guards_own_process = false,
    .session_lifecycle = SessionLifecycle::none,
    .guards_configuration_keys = false,
    .registers_launched_process = false,
    .keeps_state_out_of_turn = when::never,
    .records_desktop_capture_scale = false,
    .aliases = Aliases{},
    .never_recorded_as_turn = false,
    .deprecated_instead = std::string_view{},
    .accepts_ui_tree_revision = false,
    .session_binding = true,
    .text_input_lane = false,
    .desktop_input_lane = true,
    .trajectory_recording_consent = false,
    .clipboard_access = ClipboardAccess::none,
    .confirms_screenshot_path = false,
    .foreground_input = false,
    .read_after_action = false,
};
}  // namespace move_cursor

namespace page {
constexpr AuthorizationRule authorization[] = {{"private_observation", when::page_reads}, {"browser_unbounded_script", when::unbounded_script}};
constexpr AdapterOperation operations[] = {{"private_observation", "page[action=get_text|query_dom]", 10}, {"browser_unbounded_script", "page[action=execute_javascript|click_element|insert_text|type_keystrokes|enable_javascript_apple_events]", 0}};
constexpr std::string_view capability_ids[] = {"page.action"};
constexpr ToolFacts facts{
    .name = "page",
    .risk_class = RiskClass::r3,
    .call_risk = call_risk::page,
    .authorization = authorization,
    .adapter_operations = operations,
    .capture_scope = scope::window,
    .session_tool = false,
    .history_capability_ids = capability_ids,
    .activity = kNoActivity,
    .batch_read = BatchRead::none,
    .batch_step = kNotBatched,
    .action_result = false,
    .device_agent = DeviceAgentService::served,
    .argument_form = ArgumentForm::plain,
    .script = kNoScript,
    .guards_own_process = true,
    .session_lifecycle = SessionLifecycle::none,
    .guards_configuration_keys = false,
    .registers_launched_process = false,
    .keeps_state_out_of_turn = when::never,
    .records_desktop_capture_scale = false,
    .aliases = Aliases{},
    .never_recorded_as_turn = false,
    .deprecated_instead = std::string_view{},
    .accepts_ui_tree_revision = false,
    .session_binding = true,
    .text_input_lane = false,
    .desktop_input_lane = false,
    .trajectory_recording_consent = false,
    .clipboard_access = ClipboardAccess::none,
    .confirms_screenshot_path = false,
    .foreground_input = false,
    .read_after_action = false,
};
}  // namespace page

namespace parallel_mouse_drag {
constexpr AuthorizationRule authorization[] = {{"desktop_input", when::always}, {"os_security_prompt", when::always}};
constexpr AdapterOperation operations[] = {{"desktop_input", "parallel_mouse_drag", 9}, {"os_security_prompt", "parallel_mouse_drag", 8}};
constexpr std::string_view capability_ids[] = {"input.pointer.drag"};
constexpr ToolFacts facts{
    .name = "parallel_mouse_drag",
    .risk_class = RiskClass::r1,
    .call_risk = call_risk::as_named_active,
    .authorization = authorization,
    .adapter_operations = operations,
    .capture_scope = scope::by_target,
    .session_tool = false,
    .history_capability_ids = capability_ids,
    .activity = kNoActivity,
    .batch_read = BatchRead::none,
    .batch_step = kNotBatched,
    .action_result = true,
    .device_agent = DeviceAgentService::served,
    .argument_form = ArgumentForm::plain,
    .script = kNoScript,
    .guards_own_process = false,
    .session_lifecycle = SessionLifecycle::none,
    .guards_configuration_keys = false,
    .registers_launched_process = false,
    .keeps_state_out_of_turn = when::never,
    .records_desktop_capture_scale = false,
    .aliases = Aliases{},
    .never_recorded_as_turn = false,
    .deprecated_instead = std::string_view{},
    .accepts_ui_tree_revision = false,
    .session_binding = true,
    .text_input_lane = false,
    .desktop_input_lane = true,
    .trajectory_recording_consent = false,
    .clipboard_access = ClipboardAccess::none,
    .confirms_screenshot_path = false,
    .foreground_input = false,
    .read_after_action = false,
};
}  // namespace parallel_mouse_drag

namespace parse_visual_regions {
constexpr AdapterOperation operations[] = {{"private_observation", "parse_visual_regions", 3}};
constexpr std::string_view capability_ids[] = {"screen.perception.visual_regions"};
constexpr ToolFacts facts{
    .name = "parse_visual_regions",
    .risk_class = RiskClass::r2,
    .call_risk = call_risk::as_named,
    .authorization = Rules{},
    .adapter_operations = operations,
    .capture_scope = scope::none,
    .session_tool = false,
    .history_capability_ids = capability_ids,
    .activity = kNoActivity,
    .batch_read = BatchRead::none,
    .batch_step = kNotBatched,
    .action_result = false,
    .device_agent = DeviceAgentService::served,
    .argument_form = ArgumentForm::plain,
    .script = kNoScript,
    .guards_own_process = false,
    .session_lifecycle = SessionLifecycle::none,
    .guards_configuration_keys = false,
    .registers_launched_process = false,
    .keeps_state_out_of_turn = when::never,
    .records_desktop_capture_scale = false,
    .aliases = Aliases{},
    .never_recorded_as_turn = false,
    .deprecated_instead = std::string_view{},
    .accepts_ui_tree_revision = false,
    .session_binding = true,
    .text_input_lane = false,
    .desktop_input_lane = false,
    .trajectory_recording_consent = false,
    .clipboard_access = ClipboardAccess::none,
    .confirms_screenshot_path = false,
    .foreground_input = false,
    .read_after_action = false,
};
}  // namespace parse_visual_regions

namespace press_key {
constexpr AuthorizationRule authorization[] = {{"desktop_input", when::always}, {"os_security_prompt", when::always}};
constexpr AdapterOperation operations[] = {{"desktop_input", "press_key", 13}, {"os_security_prompt", "press_key", 11}};
constexpr ToolFacts facts{
    .name = "press_key",
    .risk_class = RiskClass::r1,
    .call_risk = call_risk::as_named_active,
    .authorization = authorization,
    .adapter_operations = operations,
    .capture_scope = scope::by_target,
    .session_tool = false,
    .history_capability_ids = Ids{},
    .activity = ActivityKind::pressing_keys,
    .batch_read = BatchRead::none,
    .batch_step = std::uint8_t{5},
    .action_result = true,
    .device_agent = DeviceAgentService::served,
    .argument_form = ArgumentForm::key_press,
    .script = ScriptUse{ScriptCall::action, 5},
    .guards_own_process = true,
    .session_lifecycle = SessionLifecycle::none,
    .guards_configuration_keys = false,
    .registers_launched_process = false,
    .keeps_state_out_of_turn = when::never,
    .records_desktop_capture_scale = false,
    .aliases = Aliases{},
    .never_recorded_as_turn = false,
    .deprecated_instead = std::string_view{},
    .accepts_ui_tree_revision = true,
    .session_binding = true,
    .text_input_lane = false,
    .desktop_input_lane = true,
    .trajectory_recording_consent = false,
    .clipboard_access = ClipboardAccess::none,
    .confirms_screenshot_path = false,
    .foreground_input = false,
    .read_after_action = true,
};
}  // namespace press_key

namespace probe {
constexpr std::string_view capability_ids[] = {"driver.probe"};
constexpr ToolFacts facts{
    .name = "probe",
    .risk_class = RiskClass::r0,
    .call_risk = call_risk::as_named,
    .authorization = Rules{},
    .adapter_operations = Operations{},
    .capture_scope = scope::none,
    .session_tool = false,
    .history_capability_ids = capability_ids,
    .activity = kNoActivity,
    .batch_read = BatchRead::none,
    .batch_step = kNotBatched,
    .action_result = false,
    .device_agent = DeviceAgentService::served,
    .argument_form = ArgumentForm::plain,
    .script = kNoScript,
    .guards_own_process = false,
    .session_lifecycle = SessionLifecycle::none,
    .guards_configuration_keys = false,
    .registers_launched_process = false,
    .keeps_state_out_of_turn = when::never,
    .records_desktop_capture_scale = false,
    .aliases = Aliases{},
    .never_recorded_as_turn = false,
    .deprecated_instead = std::string_view{},
    .accepts_ui_tree_revision = false,
    .session_binding = true,
    .text_input_lane = false,
    .desktop_input_lane = false,
    .trajectory_recording_consent = false,
    .clipboard_access = ClipboardAccess::none,
    .confirms_screenshot_path = false,
    .foreground_input = false,
    .read_after_action = false,
};
}  // namespace probe

namespace replay_trajectory {
constexpr AuthorizationRule authorization[] = {{"desktop_input", when::always}, {"file_transfer_and_output", when::always}};
constexpr AdapterOperation operations[] = {{"desktop_input", "replay_trajectory", 10}, {"file_transfer_and_output", "replay_trajectory", 6}};
constexpr std::string_view capability_ids[] = {"recording.replay"};
constexpr std::string_view instead =
    "call the recorded steps yourself with run_steps (replay clicks blindly from old "
    "coordinates; keep start_recording for recording)";
constexpr ToolFacts facts{
    .name = "replay_trajectory",
    .risk_class = RiskClass::r3,
    .call_risk = call_risk::transfer,
    .authorization = authorization,
    .adapter_operations = operations,
    .capture_scope = scope::none,
    .session_tool = false,
    .history_capability_ids = capability_ids,
    .activity = ActivityKind::recording,
    .batch_read = BatchRead::none,
    .batch_step = kNotBatched,
    .action_result = false,
    .device_agent = DeviceAgentService::withheld_recording,
    .argument_form = ArgumentForm::plain,
    .script = kNoScript,
    .guards_own_process = false,
    .session_lifecycle = SessionLifecycle::none,
    .guards_configuration_keys = false,
    .registers_launched_process = false,
    .keeps_state_out_of_turn = when::never,
    .records_desktop_capture_scale = false,
    .aliases = Aliases{},
    .never_recorded_as_turn = true,
    .deprecated_instead = instead,
    .accepts_ui_tree_revision = false,
    .session_binding = true,
    .text_input_lane = false,
    .desktop_input_lane = false,
    .trajectory_recording_consent = false,
    .clipboard_access = ClipboardAccess::none,
    .confirms_screenshot_path = false,
    .foreground_input = false,
    .read_after_action = false,
};
}  // namespace replay_trajectory

namespace right_click {
constexpr AuthorizationRule authorization[] = {{"desktop_input", when::always}, {"os_security_prompt", when::always}};
constexpr AdapterOperation operations[] = {{"desktop_input", "right_click", 2}, {"os_security_prompt", "right_click", 2}};
constexpr std::string_view capability_ids[] = {"input.pointer.click", "input.pointer.click.right", "accessibility.element_tokens"};
constexpr ToolFacts facts{
    .name = "right_click",
    .risk_class = RiskClass::r1,
    .call_risk = call_risk::as_named_active,
    .authorization = authorization,
    .adapter_operations = operations,
    .capture_scope = scope::by_target,
    .session_tool = false,
    .history_capability_ids = capability_ids,
    .activity = ActivityKind::clicking,
    .batch_read = BatchRead::none,
    .batch_step = std::uint8_t{2},
    .action_result = true,
    .device_agent = DeviceAgentService::served,
    .argument_form = ArgumentForm::plain,
    .script = ScriptUse{ScriptCall::action, 2},
    .guards_own_process = true,
    .session_lifecycle = SessionLifecycle::none,
    .guards_configuration_keys = false,
    .registers_launched_process = false,
    .keeps_state_out_of_turn = when::never,
    .records_desktop_capture_scale = false,
    .aliases = Aliases{},
    .never_recorded_as_turn = false,
    .deprecated_instead = std::string_view{},
    .accepts_ui_tree_revision = true,
    .session_binding = true,
    .text_input_lane = false,
    .desktop_input_lane = true,
    .trajectory_recording_consent = false,
    .clipboard_access = ClipboardAccess::none,
    .confirms_screenshot_path = false,
    .foreground_input = false,
    .read_after_action = true,
};
}  // namespace right_click

namespace run_script {
constexpr std::string_view capability_ids[] = {"input.script"};
constexpr ToolFacts facts{
    .name = "run_script",
    .risk_class = RiskClass::r1,
    .call_risk = call_risk::as_named,
    .authorization = Rules{},
    .adapter_operations = Operations{},
    .capture_scope = scope::none,
    .session_tool = false,
    .history_capability_ids = capability_ids,
    .activity = kNoActivity,
    .batch_read = BatchRead::none,
    .batch_step = kNotBatched,
    .action_result = false,
    .device_agent = DeviceAgentService::served,
    .argument_form = ArgumentForm::plain,
    .script = kNoScript,
    .guards_own_process = false,
    .session_lifecycle = SessionLifecycle::none,
    .guards_configuration_keys = false,
    .registers_launched_process = false,
    .keeps_state_out_of_turn = when::never,
    .records_desktop_capture_scale = false,
    .aliases = Aliases{},
    .never_recorded_as_turn = true,
    .deprecated_instead = std::string_view{},
    .accepts_ui_tree_revision = false,
    .session_binding = true,
    .text_input_lane = false,
    .desktop_input_lane = false,
    .trajectory_recording_consent = false,
    .clipboard_access = ClipboardAccess::none,
    .confirms_screenshot_path = false,
    .foreground_input = false,
    .read_after_action = false,
};
}  // namespace run_script

namespace run_steps {
constexpr std::string_view capability_ids[] = {"input.batch"};
constexpr ToolAlias aliases[] = {{"run_actions", false, true}};
constexpr ToolFacts facts{
    .name = "run_steps",
    .risk_class = RiskClass::r1,
    .call_risk = call_risk::as_named,
    .authorization = Rules{},
    .adapter_operations = Operations{},
    .capture_scope = scope::none,
    .session_tool = false,
    .history_capability_ids = capability_ids,
    .activity = kNoActivity,
    .batch_read = BatchRead::none,
    .batch_step = kNotBatched,
    .action_result = false,
    .device_agent = DeviceAgentService::served,
    .argument_form = ArgumentForm::plain,
    .script = kNoScript,
    .guards_own_process = false,
    .session_lifecycle = SessionLifecycle::none,
    .guards_configuration_keys = false,
    .registers_launched_process = false,
    .keeps_state_out_of_turn = when::never,
    .records_desktop_capture_scale = false,
    .aliases = aliases,
    .never_recorded_as_turn = true,
    .deprecated_instead = std::string_view{},
    .accepts_ui_tree_revision = false,
    .session_binding = true,
    .text_input_lane = false,
    .desktop_input_lane = false,
    .trajectory_recording_consent = false,
    .clipboard_access = ClipboardAccess::none,
    .confirms_screenshot_path = false,
    .foreground_input = false,
    .read_after_action = false,
};
}  // namespace run_steps

namespace scroll {
constexpr AuthorizationRule authorization[] = {{"desktop_input", when::always}, {"os_security_prompt", when::always}};
constexpr AdapterOperation operations[] = {{"desktop_input", "scroll", 4}, {"os_security_prompt", "scroll", 4}};
constexpr ToolFacts facts{
    .name = "scroll",
    .risk_class = RiskClass::r1,
    .call_risk = call_risk::as_named_active,
    .authorization = authorization,
    .adapter_operations = operations,
    .capture_scope = scope::by_target,
    .session_tool = false,
    .history_capability_ids = Ids{},
    .activity = ActivityKind::scrolling,
    .batch_read = BatchRead::none,
    .batch_step = std::uint8_t{7},
    .action_result = true,
    .device_agent = DeviceAgentService::served,
    .argument_form = ArgumentForm::scroll,
    .script = ScriptUse{ScriptCall::action, 7},
    .guards_own_process = true,
    .session_lifecycle = SessionLifecycle::none,
    .guards_configuration_keys = false,
    .registers_launched_process = false,
    .keeps_state_out_of_turn = when::never,
    .records_desktop_capture_scale = false,
    .aliases = Aliases{},
    .never_recorded_as_turn = false,
    .deprecated_instead = std::string_view{},
    .accepts_ui_tree_revision = true,
    .session_binding = true,
    .text_input_lane = false,
    .desktop_input_lane = true,
    .trajectory_recording_consent = false,
    .clipboard_access = ClipboardAccess::none,
    .confirms_screenshot_path = false,
    .foreground_input = false,
    .read_after_action = true,
};
}  // namespace scroll

namespace set_agent_cursor_badge {
constexpr std::string_view capability_ids[] = {"agent_cursor.set_badge"};
constexpr ToolFacts facts{
    .name = "set_agent_cursor_badge",
    .risk_class = RiskClass::r1,
    .call_risk = call_risk::as_named,
    .authorization = Rules{},
    .adapter_operations = Operations{},
    .capture_scope = scope::none,
    .session_tool = false,
    .history_capability_ids = capability_ids,
    .activity = kNoActivity,
    .batch_read = BatchRead::none,
    .batch_step = kNotBatched,
    .action_result = false,
    .device_agent = DeviceAgentService::served,
    .argument_form = ArgumentForm::plain,
    .script = kNoScript,
    .guards_own_process = false,
    .session_lifecycle = SessionLifecycle::none,
    .guards_configuration_keys = false,
    .registers_launched_process = false,
    .keeps_state_out_of_turn = when::never,
    .records_desktop_capture_scale = false,
    .aliases = Aliases{},
    .never_recorded_as_turn = false,
    .deprecated_instead = std::string_view{},
    .accepts_ui_tree_revision = false,
    .session_binding = true,
    .text_input_lane = false,
    .desktop_input_lane = false,
    .trajectory_recording_consent = false,
    .clipboard_access = ClipboardAccess::none,
    .confirms_screenshot_path = false,
    .foreground_input = false,
    .read_after_action = false,
};
}  // namespace set_agent_cursor_badge

namespace set_agent_cursor_enabled {
constexpr std::string_view capability_ids[] = {"agent_cursor.set_enabled"};
constexpr ToolFacts facts{
    .name = "set_agent_cursor_enabled",
    .risk_class = RiskClass::r1,
    .call_risk = call_risk::as_named,
    .authorization = Rules{},
    .adapter_operations = Operations{},
    .capture_scope = scope::none,
    .session_tool = false,
    .history_capability_ids = capability_ids,
    .activity = kNoActivity,
    .batch_read = BatchRead::none,
    .batch_step = kNotBatched,
    .action_result = false,
    .device_agent = DeviceAgentService::served,
    .argument_form = ArgumentForm::plain,
    .script = kNoScript,
    .guards_own_process = false,
    .session_lifecycle = SessionLifecycle::none,
    .guards_configuration_keys = false,
    .registers_launched_process = false,
    .keeps_state_out_of_turn = when::never,
    .records_desktop_capture_scale = false,
    .aliases = Aliases{},
    .never_recorded_as_turn = false,
    .deprecated_instead = std::string_view{},
    .accepts_ui_tree_revision = false,
    .session_binding = true,
    .text_input_lane = false,
    .desktop_input_lane = false,
    .trajectory_recording_consent = false,
    .clipboard_access = ClipboardAccess::none,
    .confirms_screenshot_path = false,
    .foreground_input = false,
    .read_after_action = false,
};
}  // namespace set_agent_cursor_enabled

namespace set_agent_cursor_motion {
constexpr std::string_view capability_ids[] = {"agent_cursor.set_motion"};
constexpr ToolFacts facts{
    .name = "set_agent_cursor_motion",
    .risk_class = RiskClass::r1,
    .call_risk = call_risk::as_named,
    .authorization = Rules{},
    .adapter_operations = Operations{},
    .capture_scope = scope::none,
    .session_tool = false,
    .history_capability_ids = capability_ids,
    .activity = kNoActivity,
    .batch_read = BatchRead::none,
    .batch_step = kNotBatched,
    .action_result = false,
    .device_agent = DeviceAgentService::served,
    .argument_form = ArgumentForm::plain,
    .script = kNoScript,
    .guards_own_process = false,
    .session_lifecycle = SessionLifecycle::none,
    .guards_configuration_keys = false,
    .registers_launched_process = false,
    .keeps_state_out_of_turn = when::never,
    .records_desktop_capture_scale = false,
    .aliases = Aliases{},
    .never_recorded_as_turn = false,
    .deprecated_instead = std::string_view{},
    .accepts_ui_tree_revision = false,
    .session_binding = true,
    .text_input_lane = false,
    .desktop_input_lane = false,
    .trajectory_recording_consent = false,
    .clipboard_access = ClipboardAccess::none,
    .confirms_screenshot_path = false,
    .foreground_input = false,
    .read_after_action = false,
};
}  // namespace set_agent_cursor_motion

namespace set_agent_cursor_theme {
constexpr std::string_view capability_ids[] = {"agent_cursor.set_theme"};
constexpr ToolFacts facts{
    .name = "set_agent_cursor_theme",
    .risk_class = RiskClass::r1,
    .call_risk = call_risk::as_named,
    .authorization = Rules{},
    .adapter_operations = Operations{},
    .capture_scope = scope::none,
    .session_tool = false,
    .history_capability_ids = capability_ids,
    .activity = kNoActivity,
    .batch_read = BatchRead::none,
    .batch_step = kNotBatched,
    .action_result = false,
    .device_agent = DeviceAgentService::served,
    .argument_form = ArgumentForm::plain,
    .script = kNoScript,
    .guards_own_process = false,
    .session_lifecycle = SessionLifecycle::none,
    .guards_configuration_keys = false,
    .registers_launched_process = false,
    .keeps_state_out_of_turn = when::never,
    .records_desktop_capture_scale = false,
    .aliases = Aliases{},
    .never_recorded_as_turn = false,
    .deprecated_instead = std::string_view{},
    .accepts_ui_tree_revision = false,
    .session_binding = true,
    .text_input_lane = false,
    .desktop_input_lane = false,
    .trajectory_recording_consent = false,
    .clipboard_access = ClipboardAccess::none,
    .confirms_screenshot_path = false,
    .foreground_input = false,
    .read_after_action = false,
};
}  // namespace set_agent_cursor_theme

namespace set_config {
constexpr AuthorizationRule authorization[] = {{"driver_configuration", when::always}};
constexpr AdapterOperation operations[] = {{"driver_configuration", "set_config", 0}};
constexpr std::string_view capability_ids[] = {"system.config.write"};
constexpr ToolFacts facts{
    .name = "set_config",
    .risk_class = RiskClass::r2,
    .call_risk = call_risk::as_named,
    .authorization = authorization,
    .adapter_operations = operations,
    .capture_scope = scope::none,
    .session_tool = false,
    .history_capability_ids = capability_ids,
    .activity = ActivityKind::sessions_and_upkeep,
    .batch_read = BatchRead::none,
    .batch_step = kNotBatched,
    .action_result = false,
    .device_agent = DeviceAgentService::served,
    .argument_form = ArgumentForm::config_entry,
    .script = kNoScript,
    .guards_own_process = false,
    .session_lifecycle = SessionLifecycle::none,
    .guards_configuration_keys = true,
    .registers_launched_process = false,
    .keeps_state_out_of_turn = when::never,
    .records_desktop_capture_scale = false,
    .aliases = Aliases{},
    .never_recorded_as_turn = false,
    .deprecated_instead = std::string_view{},
    .accepts_ui_tree_revision = false,
    .session_binding = true,
    .text_input_lane = false,
    .desktop_input_lane = false,
    .trajectory_recording_consent = false,
    .clipboard_access = ClipboardAccess::none,
    .confirms_screenshot_path = false,
    .foreground_input = false,
    .read_after_action = false,
};
}  // namespace set_config

namespace set_value {
constexpr AuthorizationRule authorization[] = {{"desktop_input", when::always}, {"os_security_prompt", when::always}};
constexpr AdapterOperation operations[] = {{"desktop_input", "set_value", 15}, {"os_security_prompt", "set_value", 13}};
constexpr std::string_view capability_ids[] = {"input.keyboard.type", "accessibility.element_tokens"};
constexpr ToolFacts facts{
    .name = "set_value",
    .risk_class = RiskClass::r1,
    .call_risk = call_risk::as_named_active,
    .authorization = authorization,
    .adapter_operations = operations,
    .capture_scope = scope::by_target,
    .session_tool = false,
    .history_capability_ids = capability_ids,
    .activity = ActivityKind::typing,
    .batch_read = BatchRead::none,
    .batch_step = std::uint8_t{3},
    .action_result = true,
    .device_agent = DeviceAgentService::served,
    .argument_form = ArgumentForm::plain,
    .script = ScriptUse{ScriptCall::action, 3},
    .guards_own_process = true,
    .session_lifecycle = SessionLifecycle::none,
    .guards_configuration_keys = false,
    .registers_launched_process = false,
    .keeps_state_out_of_turn = when::never,
    .records_desktop_capture_scale = false,
    .aliases = Aliases{},
    .never_recorded_as_turn = false,
    .deprecated_instead = std::string_view{},
    .accepts_ui_tree_revision = true,
    .session_binding = true,
    .text_input_lane = false,
    .desktop_input_lane = true,
    .trajectory_recording_consent = false,
    .clipboard_access = ClipboardAccess::none,
    .confirms_screenshot_path = false,
    .foreground_input = false,
    .read_after_action = true,
};
}  // namespace set_value

namespace set_window_frame {
constexpr AuthorizationRule authorization[] = {{"desktop_input", when::always}};
constexpr AdapterOperation operations[] = {{"desktop_input", "set_window_frame", 17}};
constexpr std::string_view capability_ids[] = {"window.frame.set"};
constexpr ToolFacts facts{
    .name = "set_window_frame",
    .risk_class = RiskClass::r1,
    .call_risk = call_risk::as_named_active,
    .authorization = authorization,
    .adapter_operations = operations,
    .capture_scope = scope::none,
    .session_tool = false,
    .history_capability_ids = capability_ids,
    .activity = ActivityKind::applications_and_windows,
    .batch_read = BatchRead::none,
    .batch_step = kNotBatched,
    .action_result = true,
    .device_agent = DeviceAgentService::served,
    .argument_form = ArgumentForm::plain,
    .script = kNoScript,
    .guards_own_process = false,
    .session_lifecycle = SessionLifecycle::none,
    .guards_configuration_keys = false,
    .registers_launched_process = false,
    .keeps_state_out_of_turn = when::never,
    .records_desktop_capture_scale = false,
    .aliases = Aliases{},
    .never_recorded_as_turn = false,
    .deprecated_instead = std::string_view{},
    .accepts_ui_tree_revision = false,
    .session_binding = true,
    .text_input_lane = false,
    .desktop_input_lane = true,
    .trajectory_recording_consent = false,
    .clipboard_access = ClipboardAccess::none,
    .confirms_screenshot_path = false,
    .foreground_input = false,
    .read_after_action = false,
};
}  // namespace set_window_frame

namespace share_tcp_port {
constexpr ToolFacts facts{
    .name = "share_tcp_port",
    .risk_class = RiskClass::r3,
    .call_risk = call_risk::as_named,
    .authorization = Rules{},
    .adapter_operations = Operations{},
    .capture_scope = scope::none,
    .session_tool = false,
    .history_capability_ids = Ids{},
    .activity = kNoActivity,
    .batch_read = BatchRead::none,
    .batch_step = kNotBatched,
    .action_result = false,
    .device_agent = DeviceAgentService::served,
    .argument_form = ArgumentForm::plain,
    .script = kNoScript,
    .guards_own_process = false,
    .session_lifecycle = SessionLifecycle::none,
    .guards_configuration_keys = false,
    .registers_launched_process = false,
    .keeps_state_out_of_turn = when::never,
    .records_desktop_capture_scale = false,
    .aliases = Aliases{},
    .never_recorded_as_turn = false,
    .deprecated_instead = std::string_view{},
    .accepts_ui_tree_revision = false,
    .session_binding = true,
    .text_input_lane = false,
    .desktop_input_lane = false,
    .trajectory_recording_consent = false,
    .clipboard_access = ClipboardAccess::none,
    .confirms_screenshot_path = false,
    .foreground_input = false,
    .read_after_action = false,
};
}  // namespace share_tcp_port

namespace space_bash {
constexpr ToolFacts facts{
    .name = "space_bash",
    .risk_class = RiskClass::r3,
    .call_risk = call_risk::as_named,
    .authorization = Rules{},
    .adapter_operations = Operations{},
    .capture_scope = scope::none,
    .session_tool = false,
    .history_capability_ids = Ids{},
    .activity = kNoActivity,
    .batch_read = BatchRead::none,
    .batch_step = kNotBatched,
    .action_result = false,
    .device_agent = DeviceAgentService::served,
    .argument_form = ArgumentForm::plain,
    .script = kNoScript,
    .guards_own_process = false,
    .session_lifecycle = SessionLifecycle::none,
    .guards_configuration_keys = false,
    .registers_launched_process = false,
    .keeps_state_out_of_turn = when::never,
    .records_desktop_capture_scale = false,
    .aliases = Aliases{},
    .never_recorded_as_turn = false,
    .deprecated_instead = std::string_view{},
    .accepts_ui_tree_revision = false,
    .session_binding = true,
    .text_input_lane = false,
    .desktop_input_lane = false,
    .trajectory_recording_consent = false,
    .clipboard_access = ClipboardAccess::none,
    .confirms_screenshot_path = false,
    .foreground_input = false,
    .read_after_action = false,
};
}  // namespace space_bash

namespace start_recording {
constexpr AuthorizationRule authorization[] = {{"private_observation", when::always}, {"file_transfer_and_output", when::always}};
constexpr AdapterOperation operations[] = {{"private_observation", "start_recording", 12}, {"file_transfer_and_output", "start_recording", 4}};
constexpr std::string_view capability_ids[] = {"recording.start"};
constexpr ToolFacts facts{
    .name = "start_recording",
    .risk_class = RiskClass::r2,
    .call_risk = call_risk::transfer,
    .authorization = authorization,
    .adapter_operations = operations,
    .capture_scope = scope::none,
    .session_tool = false,
    .history_capability_ids = capability_ids,
    .activity = ActivityKind::recording,
    .batch_read = BatchRead::none,
    .batch_step = kNotBatched,
    .action_result = false,
    .device_agent = DeviceAgentService::withheld_recording,
    .argument_form = ArgumentForm::plain,
    .script = kNoScript,
    .guards_own_process = false,
    .session_lifecycle = SessionLifecycle::none,
    .guards_configuration_keys = false,
    .registers_launched_process = false,
    .keeps_state_out_of_turn = when::never,
    .records_desktop_capture_scale = false,
    .aliases = Aliases{},
    .never_recorded_as_turn = true,
    .deprecated_instead = std::string_view{},
    .accepts_ui_tree_revision = false,
    .session_binding = true,
    .text_input_lane = false,
    .desktop_input_lane = false,
    .trajectory_recording_consent = true,
    .clipboard_access = ClipboardAccess::none,
    .confirms_screenshot_path = false,
    .foreground_input = false,
    .read_after_action = false,
};
}  // namespace start_recording

namespace start_session {
constexpr ToolFacts facts{
    .name = "start_session",
    .risk_class = RiskClass::r1,
    .call_risk = call_risk::as_named,
    .authorization = Rules{},
    .adapter_operations = Operations{},
    .capture_scope = scope::none,
    .session_tool = true,
    .history_capability_ids = Ids{},
    .activity = ActivityKind::sessions_and_upkeep,
    .batch_read = BatchRead::none,
    .batch_step = kNotBatched,
    .action_result = false,
    .device_agent = DeviceAgentService::withheld_session,
    .argument_form = ArgumentForm::plain,
    .script = kNoScript,
    .guards_own_process = false,
    .session_lifecycle = SessionLifecycle::starts,
    .guards_configuration_keys = false,
    .registers_launched_process = false,
    .keeps_state_out_of_turn = when::never,
    .records_desktop_capture_scale = false,
    .aliases = Aliases{},
    .never_recorded_as_turn = true,
    .deprecated_instead = std::string_view{},
    .accepts_ui_tree_revision = false,
    .session_binding = true,
    .text_input_lane = false,
    .desktop_input_lane = false,
    .trajectory_recording_consent = false,
    .clipboard_access = ClipboardAccess::none,
    .confirms_screenshot_path = false,
    .foreground_input = false,
    .read_after_action = false,
};
}  // namespace start_session

namespace start_space {
constexpr ToolFacts facts{
    .name = "start_space",
    .risk_class = RiskClass::r3,
    .call_risk = call_risk::as_named,
    .authorization = Rules{},
    .adapter_operations = Operations{},
    .capture_scope = scope::none,
    .session_tool = false,
    .history_capability_ids = Ids{},
    .activity = kNoActivity,
    .batch_read = BatchRead::none,
    .batch_step = kNotBatched,
    .action_result = false,
    .device_agent = DeviceAgentService::served,
    .argument_form = ArgumentForm::plain,
    .script = kNoScript,
    .guards_own_process = false,
    .session_lifecycle = SessionLifecycle::none,
    .guards_configuration_keys = false,
    .registers_launched_process = false,
    .keeps_state_out_of_turn = when::never,
    .records_desktop_capture_scale = false,
    .aliases = Aliases{},
    .never_recorded_as_turn = false,
    .deprecated_instead = std::string_view{},
    .accepts_ui_tree_revision = false,
    .session_binding = true,
    .text_input_lane = false,
    .desktop_input_lane = false,
    .trajectory_recording_consent = false,
    .clipboard_access = ClipboardAccess::none,
    .confirms_screenshot_path = false,
    .foreground_input = false,
    .read_after_action = false,
};
}  // namespace start_space

namespace stop_recording {
constexpr AuthorizationRule authorization[] = {{"file_transfer_and_output", when::always}};
constexpr AdapterOperation operations[] = {{"file_transfer_and_output", "stop_recording", 5}};
constexpr std::string_view capability_ids[] = {"recording.stop"};
constexpr ToolFacts facts{
    .name = "stop_recording",
    .risk_class = RiskClass::r3,
    .call_risk = call_risk::transfer,
    .authorization = authorization,
    .adapter_operations = operations,
    .capture_scope = scope::none,
    .session_tool = false,
    .history_capability_ids = capability_ids,
    .activity = ActivityKind::recording,
    .batch_read = BatchRead::none,
    .batch_step = kNotBatched,
    .action_result = false,
    .device_agent = DeviceAgentService::withheld_recording,
    .argument_form = ArgumentForm::plain,
    .script = kNoScript,
    .guards_own_process = false,
    .session_lifecycle = SessionLifecycle::none,
    .guards_configuration_keys = false,
    .registers_launched_process = false,
    .keeps_state_out_of_turn = when::never,
    .records_desktop_capture_scale = false,
    .aliases = Aliases{},
    .never_recorded_as_turn = true,
    .deprecated_instead = std::string_view{},
    .accepts_ui_tree_revision = false,
    .session_binding = true,
    .text_input_lane = false,
    .desktop_input_lane = false,
    .trajectory_recording_consent = false,
    .clipboard_access = ClipboardAccess::none,
    .confirms_screenshot_path = false,
    .foreground_input = false,
    .read_after_action = false,
};
}  // namespace stop_recording

namespace stop_space {
constexpr ToolFacts facts{
    .name = "stop_space",
    .risk_class = RiskClass::r3,
    .call_risk = call_risk::as_named,
    .authorization = Rules{},
    .adapter_operations = Operations{},
    .capture_scope = scope::none,
    .session_tool = false,
    .history_capability_ids = Ids{},
    .activity = kNoActivity,
    .batch_read = BatchRead::none,
    .batch_step = kNotBatched,
    .action_result = false,
    .device_agent = DeviceAgentService::served,
    .argument_form = ArgumentForm::plain,
    .script = kNoScript,
    .guards_own_process = false,
    .session_lifecycle = SessionLifecycle::none,
    .guards_configuration_keys = false,
    .registers_launched_process = false,
    .keeps_state_out_of_turn = when::never,
    .records_desktop_capture_scale = false,
    .aliases = Aliases{},
    .never_recorded_as_turn = false,
    .deprecated_instead = std::string_view{},
    .accepts_ui_tree_revision = false,
    .session_binding = true,
    .text_input_lane = false,
    .desktop_input_lane = false,
    .trajectory_recording_consent = false,
    .clipboard_access = ClipboardAccess::none,
    .confirms_screenshot_path = false,
    .foreground_input = false,
    .read_after_action = false,
};
}  // namespace stop_space

namespace stop_tcp_share {
constexpr ToolFacts facts{
    .name = "stop_tcp_share",
    .risk_class = RiskClass::r3,
    .call_risk = call_risk::as_named,
    .authorization = Rules{},
    .adapter_operations = Operations{},
    .capture_scope = scope::none,
    .session_tool = false,
    .history_capability_ids = Ids{},
    .activity = kNoActivity,
    .batch_read = BatchRead::none,
    .batch_step = kNotBatched,
    .action_result = false,
    .device_agent = DeviceAgentService::served,
    .argument_form = ArgumentForm::plain,
    .script = kNoScript,
    .guards_own_process = false,
    .session_lifecycle = SessionLifecycle::none,
    .guards_configuration_keys = false,
    .registers_launched_process = false,
    .keeps_state_out_of_turn = when::never,
    .records_desktop_capture_scale = false,
    .aliases = Aliases{},
    .never_recorded_as_turn = false,
    .deprecated_instead = std::string_view{},
    .accepts_ui_tree_revision = false,
    .session_binding = true,
    .text_input_lane = false,
    .desktop_input_lane = false,
    .trajectory_recording_consent = false,
    .clipboard_access = ClipboardAccess::none,
    .confirms_screenshot_path = false,
    .foreground_input = false,
    .read_after_action = false,
};
}  // namespace stop_tcp_share

namespace type_text {
constexpr AuthorizationRule authorization[] = {{"desktop_input", when::always}, {"os_security_prompt", when::always}};
constexpr AdapterOperation operations[] = {{"desktop_input", "type_text", 11}, {"os_security_prompt", "type_text", 9}};
constexpr ToolAlias aliases[] = {{"type_text_chars", true, false}};
constexpr ToolFacts facts{
    .name = "type_text",
    .risk_class = RiskClass::r1,
    .call_risk = call_risk::as_named_active,
    .authorization = authorization,
    .adapter_operations = operations,
    .capture_scope = scope::by_target,
    .session_tool = false,
    .history_capability_ids = Ids{},
    .activity = ActivityKind::typing,
    .batch_read = BatchRead::none,
    .batch_step = std::uint8_t{4},
    .action_result = true,
    .device_agent = DeviceAgentService::served,
    .argument_form = ArgumentForm::plain,
    .script = ScriptUse{ScriptCall::action, 4},
    .guards_own_process = true,
    .session_lifecycle = SessionLifecycle::none,
    .guards_configuration_keys = false,
    .registers_launched_process = false,
    .keeps_state_out_of_turn = when::never,
    .records_desktop_capture_scale = false,
    .aliases = aliases,
    .never_recorded_as_turn = false,
    .deprecated_instead = std::string_view{},
    .accepts_ui_tree_revision = true,
    .session_binding = true,
    .text_input_lane = true,
    .desktop_input_lane = true,
    .trajectory_recording_consent = false,
    .clipboard_access = ClipboardAccess::none,
    .confirms_screenshot_path = false,
    .foreground_input = false,
    .read_after_action = true,
};
}  // namespace type_text

namespace type_text_chars {
constexpr AuthorizationRule authorization[] = {{"desktop_input", when::always}, {"os_security_prompt", when::always}};
constexpr AdapterOperation operations[] = {{"desktop_input", "type_text_chars", 12}, {"os_security_prompt", "type_text_chars", 10}};
constexpr std::string_view capability_ids[] = {"input.keyboard.type", "accessibility.element_tokens"};
constexpr ToolFacts facts{
    .name = "type_text_chars",
    .risk_class = RiskClass::r1,
    .call_risk = call_risk::as_named_active,
    .authorization = authorization,
    .adapter_operations = operations,
    .capture_scope = scope::by_target,
    .session_tool = false,
    .history_capability_ids = capability_ids,
    .activity = kNoActivity,
    .batch_read = BatchRead::none,
    .batch_step = kNotBatched,
    .action_result = true,
    .device_agent = DeviceAgentService::served,
    .argument_form = ArgumentForm::plain,
    .script = kNoScript,
    .guards_own_process = true,
    .session_lifecycle = SessionLifecycle::none,
    .guards_configuration_keys = false,
    .registers_launched_process = false,
    .keeps_state_out_of_turn = when::never,
    .records_desktop_capture_scale = false,
    .aliases = Aliases{},
    .never_recorded_as_turn = false,
    .deprecated_instead = std::string_view{},
    .accepts_ui_tree_revision = false,
    .session_binding = true,
    .text_input_lane = false,
    .desktop_input_lane = true,
    .trajectory_recording_consent = false,
    .clipboard_access = ClipboardAccess::none,
    .confirms_screenshot_path = false,
    .foreground_input = false,
    .read_after_action = false,
};
}  // namespace type_text_chars

namespace verify_state {
constexpr AuthorizationRule authorization[] = {{"private_observation", when::always}};
constexpr AdapterOperation operations[] = {{"private_observation", "verify_state", 4}};
constexpr ToolFacts facts{
    .name = "verify_state",
    .risk_class = RiskClass::r2,
    .call_risk = call_risk::observation,
    .authorization = authorization,
    .adapter_operations = operations,
    .capture_scope = scope::window,
    .session_tool = false,
    .history_capability_ids = Ids{},
    .activity = kNoActivity,
    .batch_read = BatchRead::skipped,
    .batch_step = kNotBatched,
    .action_result = false,
    .device_agent = DeviceAgentService::served,
    .argument_form = ArgumentForm::plain,
    .script = ScriptUse{ScriptCall::read, 4},
    .guards_own_process = true,
    .session_lifecycle = SessionLifecycle::none,
    .guards_configuration_keys = false,
    .registers_launched_process = false,
    .keeps_state_out_of_turn = when::never,
    .records_desktop_capture_scale = false,
    .aliases = Aliases{},
    .never_recorded_as_turn = false,
    .deprecated_instead = std::string_view{},
    .accepts_ui_tree_revision = false,
    .session_binding = true,
    .text_input_lane = false,
    .desktop_input_lane = false,
    .trajectory_recording_consent = false,
    .clipboard_access = ClipboardAccess::none,
    .confirms_screenshot_path = false,
    .foreground_input = false,
    .read_after_action = false,
};
}  // namespace verify_state

namespace zoom {
constexpr AuthorizationRule authorization[] = {{"private_observation", when::always}};
constexpr AdapterOperation operations[] = {{"private_observation", "zoom", 11}};
constexpr std::string_view capability_ids[] = {"screen.capture", "screen.capture.window", "screen.capture.region"};
constexpr ToolFacts facts{
    .name = "zoom",
    .risk_class = RiskClass::r2,
    .call_risk = call_risk::observation,
    .authorization = authorization,
    .adapter_operations = operations,
    .capture_scope = scope::window,
    .session_tool = false,
    .history_capability_ids = capability_ids,
    .activity = ActivityKind::looking,
    .batch_read = BatchRead::after_observe,
    .batch_step = kNotBatched,
    .action_result = false,
    .device_agent = DeviceAgentService::served,
    .argument_form = ArgumentForm::region,
    .script = ScriptUse{ScriptCall::read, 5},
    .guards_own_process = false,
    .session_lifecycle = SessionLifecycle::none,
    .guards_configuration_keys = false,
    .registers_launched_process = false,
    .keeps_state_out_of_turn = when::never,
    .records_desktop_capture_scale = false,
    .aliases = Aliases{},
    .never_recorded_as_turn = false,
    .deprecated_instead = std::string_view{},
    .accepts_ui_tree_revision = false,
    .session_binding = true,
    .text_input_lane = false,
    .desktop_input_lane = false,
    .trajectory_recording_consent = false,
    .clipboard_access = ClipboardAccess::none,
    .confirms_screenshot_path = false,
    .foreground_input = false,
    .read_after_action = false,
};
}  // namespace zoom

constexpr std::array kRecords = std::to_array<ToolFacts>({
    agent_display::facts,
    bring_to_front::facts,
    browser_click::facts,
    browser_dialog::facts,
    browser_download::facts,
    browser_motion_policy::facts,
    browser_navigate::facts,
    browser_pointer::facts,
    browser_prepare::facts,
    browser_select::facts,
    browser_set_input_files::facts,
    browser_type::facts,
    check_for_update::facts,
    check_permissions::facts,
    click::facts,
    clipboard_read::facts,
    clipboard_write::facts,
    create_space::facts,
    debug_window_info::facts,
    delete_space::facts,
    double_click::facts,
    drag::facts,
    end_session::facts,
    fork_space::facts,
    get_accessibility_tree::facts,
    get_agent_cursor_state::facts,
    get_browser_state::facts,
    get_config::facts,
    get_cursor_position::facts,
    get_desktop_state::facts,
    get_guide::facts,
    get_recording_state::facts,
    get_screen_size::facts,
    get_session::facts,
    get_window_state::facts,
    health_report::facts,
    history_query::facts,
    history_status::facts,
    hotkey::facts,
    install_extension::facts,
    install_ffmpeg::facts,
    invoke_menu::facts,
    kill_app::facts,
    launch_app::facts,
    list_apps::facts,
    list_sessions::facts,
    list_spaces::facts,
    list_tcp_shares::facts,
    list_windows::facts,
    mouse_button_down::facts,
    mouse_button_up::facts,
    mouse_drag::facts,
    move_cursor::facts,
    page::facts,
    parallel_mouse_drag::facts,
    parse_visual_regions::facts,
    press_key::facts,
    probe::facts,
    replay_trajectory::facts,
    right_click::facts,
    run_script::facts,
    run_steps::facts,
    scroll::facts,
    set_agent_cursor_badge::facts,
    set_agent_cursor_enabled::facts,
    set_agent_cursor_motion::facts,
    set_agent_cursor_theme::facts,
    set_config::facts,
    set_value::facts,
    set_window_frame::facts,
    share_tcp_port::facts,
    space_bash::facts,
    start_recording::facts,
    start_session::facts,
    start_space::facts,
    stop_recording::facts,
    stop_space::facts,
    stop_tcp_share::facts,
    type_text::facts,
    type_text_chars::facts,
    verify_state::facts,
    zoom::facts,
});
static_assert(kRecords.size() == 82);
static_assert(std::ranges::is_sorted(kRecords, {}, &ToolFacts::name));
static_assert(std::ranges::adjacent_find(kRecords, {}, &ToolFacts::name) == kRecords.end());

}  // namespace

std::span<const ToolFacts> all_tool_facts() { return kRecords; }

namespace {

// The lookup order: by length, then by bytes. Most steps of a search are
// then settled by the lengths alone, which is what a call's several lookups
// of its tool's facts mostly compare.
constexpr bool shorter_or_before(std::string_view a, std::string_view b) {
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

constexpr std::array<const ToolFacts*, kRecords.size()> kByLength = [] {
  std::array<const ToolFacts*, kRecords.size()> out{};
  for (std::size_t i = 0; i < kRecords.size(); ++i) out[i] = &kRecords[i];
  std::ranges::sort(out, shorter_or_before, &ToolFacts::name);
  return out;
}();

}  // namespace

const ToolFacts* find_tool_facts(std::string_view name) {
  const auto found = std::ranges::lower_bound(kByLength, name, shorter_or_before, &ToolFacts::name);
  return found != kByLength.end() && (*found)->name == name ? *found : nullptr;
}

std::vector<std::string> missing_tool_facts(const ToolFacts& facts) {
  std::vector<std::string> missing;
  const auto check = [&](bool stated, std::string_view field) {
    if (!stated) missing.emplace_back(field);
  };
  check(!facts.name.empty(), "name");
  check(facts.risk_class.stated, "risk_class");
  check(facts.call_risk.stated && facts.call_risk.value != nullptr, "call_risk");
  check(facts.authorization.stated, "authorization");
  check(facts.adapter_operations.stated, "adapter_operations");
  check(facts.capture_scope.stated && facts.capture_scope.value != nullptr, "capture_scope");
  check(facts.session_tool.stated, "session_tool");
  check(facts.history_capability_ids.stated, "history_capability_ids");
  check(facts.activity.stated, "activity");
  check(facts.batch_read.stated, "batch_read");
  check(facts.batch_step.stated, "batch_step");
  check(facts.action_result.stated, "action_result");
  check(facts.device_agent.stated, "device_agent");
  check(facts.argument_form.stated, "argument_form");
  check(facts.script.stated, "script");
  check(facts.guards_own_process.stated, "guards_own_process");
  check(facts.session_lifecycle.stated, "session_lifecycle");
  check(facts.guards_configuration_keys.stated, "guards_configuration_keys");
  check(facts.registers_launched_process.stated, "registers_launched_process");
  check(facts.keeps_state_out_of_turn.stated && facts.keeps_state_out_of_turn.value != nullptr,
        "keeps_state_out_of_turn");
  check(facts.records_desktop_capture_scale.stated, "records_desktop_capture_scale");
  check(facts.aliases.stated, "aliases");
  check(facts.never_recorded_as_turn.stated, "never_recorded_as_turn");
  check(facts.deprecated_instead.stated, "deprecated_instead");
  check(facts.accepts_ui_tree_revision.stated, "accepts_ui_tree_revision");
  check(facts.session_binding.stated, "session_binding");
  check(facts.text_input_lane.stated, "text_input_lane");
  check(facts.desktop_input_lane.stated, "desktop_input_lane");
  check(facts.trajectory_recording_consent.stated, "trajectory_recording_consent");
  check(facts.clipboard_access.stated, "clipboard_access");
  check(facts.confirms_screenshot_path.stated, "confirms_screenshot_path");
  check(facts.foreground_input.stated, "foreground_input");
  check(facts.read_after_action.stated, "read_after_action");
  for (const ToolAlias& alias : facts.aliases.value) {
    check(!alias.name.empty(), "aliases");
  }
  for (const AuthorizationRule& rule : facts.authorization.value) {
    check(!rule.adapter_id.empty() && rule.applies != nullptr, "authorization");
  }
  return missing;
}

ResolvedAlias find_tool_alias(std::string_view requested) {
  // The aliases of all records, gathered once: a short list.
  static const std::vector<ResolvedAlias> known = [] {
    std::vector<ResolvedAlias> out;
    for (const ToolFacts& facts : kRecords) {
      for (const ToolAlias& alias : facts.aliases.value) out.push_back({&facts, &alias});
    }
    return out;
  }();
  for (const ResolvedAlias& entry : known) {
    if (entry.alias->name == requested) return entry;
  }
  return {};
}

}  // namespace zor::driver::contract
