#include "driver/core/pipeline/dispatch.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>
#include <variant>
#include <vector>

#include "driver/contract/catalog.h"
#include "driver/core/args/call_activity.h"
#include "driver/core/args/runtime_output_keys.h"
#include "driver/core/args/ui_tree_revision.h"
#include "driver/core/authz/call_authorization.h"
#include "driver/core/authz/session_authorization.h"
#include "driver/core/capture/desktop_scale.h"
#include "driver/core/capture/turn_capture.h"
#include "driver/core/confirm/exact_operation.h"
#include "driver/core/consent/launched_processes.h"
#include "driver/core/history/sink.h"
#include "driver/core/manifest/attestation.h"
#include "driver/core/pipeline/admission.h"
#include "driver/core/pipeline/completion.h"
#include "driver/core/pipeline/consent_phase.h"
#include "driver/core/pipeline/tool_roles.h"
#include "driver/core/recording/holder.h"
#include "driver/core/tool/action_record.h"
#include "driver/core/tool/input_lane.h"
#include "driver/core/window_state/revision_tracker.h"

namespace zor::driver::core::pipeline {

// Named rather than anonymous: the library is built as one unit.
namespace dispatch_steps {

using contract::ToolResult;

namespace {

Step go_on() { return StepEnd::next; }
Step end_with(Dispatch& dispatch, ToolResult result) {
  dispatch.result = std::move(result);
  return StepEnd::ended;
}
Step cancelled() { return StepEnd::cancelled; }
Completed done() { return StepEnd::next; }
Completed call_cancelled() { return StepEnd::cancelled; }

}  // namespace

bool is_error(const ToolResult& result) { return result.is_error.value_or(false); }

// A JSON integer of at least 1.
std::optional<std::uint64_t> positive_integer(const Json* value) {
  if (value == nullptr || !value->is_number_integer()) {
    return std::nullopt;
  }
  if (value->is_number_unsigned()) {
    const auto n = value->get<std::uint64_t>();
    return n >= 1 ? std::optional(n) : std::nullopt;
  }
  const auto n = value->get<std::int64_t>();
  return n >= 1 ? std::optional(static_cast<std::uint64_t>(n)) : std::nullopt;
}

// The application pids `list_apps` saw before a launch, sorted, each once;
// none when the registry has no `list_apps`, it failed or its answer has no
// `apps` list.
std::optional<std::vector<std::uint64_t>> pre_launch_snapshot(const tool::ToolRegistry& tools,
                                                              const tool::CallContext& context) {
  const std::shared_ptr<tool::Tool> list_apps = tools.shared("list_apps");
  if (!list_apps) {
    return std::nullopt;
  }
  const ToolResult listed = list_apps->call(context, Json::object());
  if (is_error(listed) || !listed.structured_content) {
    return std::nullopt;
  }
  const Json* apps = find_member(*listed.structured_content, "apps");
  if (apps == nullptr || !apps->is_array()) {
    return std::nullopt;
  }
  std::vector<std::uint64_t> pids;
  for (const Json& app : *apps) {
    if (auto pid = positive_integer(find_member(app, "pid"))) {
      pids.push_back(*pid);
    }
  }
  std::ranges::sort(pids);
  pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
  return pids;
}

bool is_existing_profile_prepare(std::string_view tool, const Json& reviewed) {
  return keeps_state_out_of_turn(contract::find_tool_facts(tool), reviewed);
}

std::optional<std::string_view> optional_view(const std::optional<std::string>& text) {
  return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

std::string first_text_of(const ToolResult& result) {
  for (const contract::ContentItem& item : result.content) {
    if (const auto* text = std::get_if<contract::TextContent>(&item)) {
      return text->text;
    }
  }
  return {};
}

void append_text(ToolResult& result, std::string text) {
  result.content.push_back(contract::TextContent{std::move(text), std::nullopt});
}

// The turn capture of a recorded call: through the capture registry, which
// also tells the recording whether a click's capture will be found, or
// straight from the recording when the driver keeps no registry.
std::shared_ptr<capture::TurnCapture> capture_turn(const DriverContext& driver, const AdmittedCall& call,
                                                   bool existing_profile, std::uint64_t started_unix_ms) {
  if (driver.captures != nullptr) {
    const session::BoundSession binding{call.binding.session_label, call.binding.transport_label};
    return capture::capture_turn_before(binding, existing_profile, *driver.captures, *driver.recording,
                                        call.canonical_name, call.redacted_arguments, started_unix_ms,
                                        call.working_arguments);
  }
  const capture::TurnCaptureRequest request{
      .tool_name = call.canonical_name,
      .recorded_arguments = call.redacted_arguments,
      .started_unix_ms = started_unix_ms,
      .session_id = optional_view(call.binding.session_label),
      .transport_session_id = optional_view(call.binding.transport_label),
      .state_capture_allowed = !existing_profile,
      .capture_status = std::nullopt,
  };
  return driver.recording->capture_turn_before_state(request);
}

Dispatch::Dispatch(const DriverContext& driver, AdmittedCall& call, const CallAuthority& authority,
                   tool::CallContext& context)
    : driver(driver),
      call(call),
      authority(authority),
      context(context),
      clock(driver.clock != nullptr ? *driver.clock : system_clock()),
      scales(driver.capture_scales != nullptr ? *driver.capture_scales : capture::desktop_capture_scale_map()) {
  lanes.emplace(driver.text_input_claims != nullptr ? *driver.text_input_claims : tool::busy_targets(),
                driver.desktop_lane != nullptr ? *driver.desktop_lane : tool::desktop_input_lane());
  // Admission looked the record up; a call made some other way is looked up
  // here.
  facts = call.facts != nullptr && call.facts->name == call.canonical_name
              ? call.facts
              : contract::find_tool_facts(call.canonical_name);
}

Step refuse_ending_session(Dispatch& dispatch) {
  const AdmittedCall& call = dispatch.call;
  const DriverContext& driver = dispatch.driver;
  if (call.lease && call.binding.session_label && driver.sessions != nullptr &&
      confirm::session_ending(*driver.sessions, *call.binding.session_label)) {
    return end_with(dispatch, contract::tool_refusal_result("session_ended", kSessionEndingText));
  }
  return go_on();
}

Step take_text_input_lane(Dispatch& dispatch) {
  const AdmittedCall& call = dispatch.call;
  if (auto pid = tool::text_input_pid(dispatch.facts, call.reviewed_arguments)) {
    if (auto taken = tool::acquire_input_lane(tool::PidLane{*pid}, *dispatch.lanes, dispatch.context.stop); !taken) {
      if (!taken.error().refusal) {
        return cancelled();
      }
      ToolResult refusal = std::move(*taken.error().refusal);
      args::restore_runtime_output_keys(refusal, call.binding.namespace_prefix);
      return end_with(dispatch, std::move(refusal));
    }
  }
  return go_on();
}

Step recheck_authorization(Dispatch& dispatch) {
  const CallAuthority& authority = dispatch.authority;
  if (!authority.context || !authority.context->authorization) {
    return end_with(dispatch, authz::permission_denied_refusal(kAuthorizationNotActiveText));
  }
  const authz::SessionAuthorizationState state =
      authz::session_authorization_current_state(*authority.context->authorization);
  if (state.kind != authz::SessionAuthorizationState::Kind::active) {
    std::optional<ToolResult> refusal = tool::refuse_if_authorization_revoked(state);
    return end_with(dispatch,
                    refusal ? std::move(*refusal) : authz::permission_denied_refusal(kAuthorizationNotActiveText));
  }
  return go_on();
}

Step take_pre_launch_snapshot(Dispatch& dispatch) {
  if (registers_launched_process(dispatch.facts) && dispatch.driver.tools) {
    dispatch.snapshot = pre_launch_snapshot(*dispatch.driver.tools, dispatch.context);
    if (dispatch.context.stop.stop_requested()) {
      return cancelled();
    }
  }
  return go_on();
}

Step record_the_start(Dispatch& dispatch) {
  const AdmittedCall& call = dispatch.call;
  dispatch.started_unix_ms = authz::unix_time_ms(dispatch.clock);
  dispatch.announced = args::announce_call_activity(call.canonical_name, call.working_arguments);
  if (dispatch.driver.history != nullptr) {
    dispatch.history_start =
        history::history_action_started(*dispatch.driver.history, call.canonical_name, call.reviewed_arguments);
  }
  return go_on();
}

Step decide_recording(Dispatch& dispatch) {
  const AdmittedCall& call = dispatch.call;
  dispatch.recorded =
      !never_recorded_as_turn(dispatch.facts) && !call.tool->definition().annotations.read_only_hint;
  dispatch.existing_profile = keeps_state_out_of_turn(dispatch.facts, call.reviewed_arguments);
  return go_on();
}

Step take_desktop_lane(Dispatch& dispatch) {
  const AdmittedCall& call = dispatch.call;
  const bool lane_hint = call.tool->background_call_needs_no_lane(call.working_arguments);
  if (tool::needs_desktop_input_lane(dispatch.facts, call.working_arguments, lane_hint)) {
    if (auto taken = tool::acquire_input_lane(tool::DesktopLane{}, *dispatch.lanes, dispatch.context.stop); !taken) {
      if (!taken.error().refusal) {
        return cancelled();
      }
      dispatch.pre_call_refusal = std::move(*taken.error().refusal);
    }
  }
  return go_on();
}

Step check_ui_tree_revision(Dispatch& dispatch) {
  const AdmittedCall& call = dispatch.call;
  if (dispatch.pre_call_refusal || !call.ui_tree_revision) {
    return go_on();
  }
  const std::string& name = call.canonical_name;
  dispatch.pre_call_refusal = dispatch.driver.revisions != nullptr
                                  ? args::check_ui_tree_revision(name, *call.ui_tree_revision, call.working_arguments,
                                                                 *dispatch.driver.revisions)
                                  : args::check_ui_tree_revision(name, *call.ui_tree_revision, call.working_arguments);
  return go_on();
}

Step prepare_the_call(Dispatch& dispatch) {
  AdmittedCall& call = dispatch.call;
  if (dispatch.recorded && dispatch.driver.recording != nullptr) {
    dispatch.turn = capture_turn(dispatch.driver, call, dispatch.existing_profile, dispatch.started_unix_ms);
  }
  capture::scale_desktop_coordinates(call.working_arguments, dispatch.scales);
  if (authz::has_enforcement_adapter(call.classification, "os_security_prompt")) {
    const CallAuthority& authority = dispatch.authority;
    manifest::mark_security_prompt_input_allowed(
        authority.context && authority.context->permission_mode == authz::PermissionMode::unrestricted,
        call.working_arguments);
  }
  return go_on();
}

Completed call_the_tool(Dispatch& dispatch) {
  tool::CallContext& context = dispatch.context;
  if (dispatch.pre_call_refusal) {
    dispatch.result = std::move(*dispatch.pre_call_refusal);
  } else {
    context.turn_capture = dispatch.turn;
    context.pointer_capture = dispatch.turn ? dispatch.turn->click_source() : nullptr;
    context.input_lane = dispatch.lanes->guard();
    dispatch.result = dispatch.call.tool->call(context, dispatch.call.working_arguments);
    context.input_lane.reset();
    context.turn_capture.reset();
    context.pointer_capture.reset();
  }
  if (context.stop.stop_requested()) {
    return call_cancelled();
  }
  dispatch.failed = is_error(dispatch.result);
  return done();
}

Completed keep_capture_scale(Dispatch& dispatch) {
  const AdmittedCall& call = dispatch.call;
  if (ends_session(dispatch.facts) && call.binding.session_label) {
    capture::forget_session_capture_scale(*call.binding.session_label, dispatch.scales);
  }
  if (records_desktop_capture_scale(dispatch.facts) && !dispatch.failed) {
    const ToolResult& result = dispatch.result;
    capture::record_desktop_capture_scale(
        call.working_arguments, result.structured_content ? &*result.structured_content : nullptr, dispatch.scales);
  }
  return done();
}

Completed release_session_lease(Dispatch& dispatch) {
  dispatch.call.lease.reset();
  return done();
}

Completed derive_action_record(Dispatch& dispatch) {
  ToolResult& result = dispatch.result;
  if (!result.action_record && (result.structured_content || !dispatch.failed)) {
    result.action_record = tool::derive_action_record(dispatch.call.canonical_name, dispatch.call.reviewed_arguments,
                                                      result.structured_content ? *result.structured_content : Json());
  }
  return done();
}

Completed register_launched_process(Dispatch& dispatch) {
  const DriverContext& driver = dispatch.driver;
  const AdmittedCall& call = dispatch.call;
  const ToolResult& result = dispatch.result;
  const CallAuthority& authority = dispatch.authority;
  if (!registers_launched_process(dispatch.facts) || !dispatch.snapshot || dispatch.failed ||
      !result.structured_content || driver.launched == nullptr || !driver.tools || !authority.context) {
    return done();
  }
  const auto pid = positive_integer(find_member(*result.structured_content, "pid"));
  if (pid && !std::ranges::binary_search(*dispatch.snapshot, *pid) &&
      *pid <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    const auto fingerprint =
        authz::launched_process_fingerprint(*driver.tools, dispatch.context, static_cast<std::int64_t>(*pid));
    const auto identity = fingerprint ? authz::launched_process_identity(*fingerprint) : std::nullopt;
    if (identity) {
      driver.launched->remember_launched_process(launched_process_registry_key(call.binding, *authority.context),
                                                 *identity);
    }
    if (dispatch.context.stop.stop_requested()) {
      return call_cancelled();
    }
  }
  return done();
}

Completed finish_activity_and_release_lanes(Dispatch& dispatch) {
  args::finish_call_activity(dispatch.announced);
  dispatch.lanes.reset();
  return done();
}

Completed restore_runtime_output_keys(Dispatch& dispatch) {
  args::restore_runtime_output_keys(dispatch.result, dispatch.call.binding.namespace_prefix);
  dispatch.first_text = first_text_of(dispatch.result);
  dispatch.failed = is_error(dispatch.result);
  return done();
}

Completed check_against_contract(Dispatch& dispatch) {
  const std::string& name = dispatch.call.canonical_name;
  ToolResult& result = dispatch.result;
  if (!dispatch.failed && dispatch.facts != nullptr && dispatch.facts->action_result.value) {
    if (auto summarized = tool::action_result_summary_text(result); !summarized) {
      result = output_mismatch_result(OutputMismatch::action_outcome, name, summarized.error());
      dispatch.failed = true;
    }
  }
  if (!dispatch.failed && result.structured_content) {
    const contract::StructuredOutputCheck check =
        contract::validate_tool_structured_output(name, *result.structured_content);
    if (check.outcome == contract::StructuredOutputCheck::Outcome::invalid) {
      result = output_mismatch_result(OutputMismatch::typed_output, name, check.text);
      dispatch.failed = true;
    }
  }
  return done();
}

Completed append_deprecation_note(Dispatch& dispatch) {
  if (std::string note = deprecation_note(dispatch.facts); !note.empty()) {
    append_text(dispatch.result, std::move(note));
  }
  return done();
}

Completed record_history(Dispatch& dispatch) {
  const DriverContext& driver = dispatch.driver;
  const AdmittedCall& call = dispatch.call;
  const ToolResult& result = dispatch.result;
  const contract::outputs::ActionRecord* action_record = result.action_record ? &*result.action_record : nullptr;
  if (dispatch.history_start) {
    history::history_record_tool_call(*driver.history, std::move(*dispatch.history_start), action_record,
                                      dispatch.failed);
  }
  const bool starts = starts_session(dispatch.facts);
  if (!dispatch.failed && (starts || ends_session(dispatch.facts)) && driver.history != nullptr) {
    std::optional<std::string_view> label;
    const Json* session = find_member(call.reviewed_arguments, "session");
    if (session != nullptr && session->is_string()) {
      label = session->get_ref<const std::string&>();
    } else {
      label = optional_view(call.binding.session_label);
    }
    history::history_session_lifecycle_event(*driver.history, label, starts);
  }
  return done();
}

Completed write_recorded_turn(Dispatch& dispatch) {
  if (dispatch.turn) {
    const ToolResult& result = dispatch.result;
    const contract::outputs::ActionRecord* action_record = result.action_record ? &*result.action_record : nullptr;
    dispatch.driver.recording->write_recorded_turn(
        dispatch.turn, recording::RecordedTurnOutcome{dispatch.first_text, action_record, dispatch.failed});
  }
  return done();
}

Completed append_legacy_name_note(Dispatch& dispatch) {
  const AdmittedCall& call = dispatch.call;
  if (alias_gets_legacy_name_note(call.requested_name)) {
    append_text(dispatch.result, legacy_name_note(call.requested_name, call.canonical_name));
  }
  return done();
}

std::expected<ToolResult, Cancelled> dispatch_and_complete(const DriverContext& driver, AdmittedCall& call,
                                                           const CallAuthority& authority, tool::CallContext& context) {
  Dispatch dispatch(driver, call, authority, context);
  for (const BeforeTheCallStep step : kBeforeTheCall) {
    switch (step(dispatch)) {
      case StepEnd::next:
        continue;
      case StepEnd::ended:
        call.lease.reset();
        dispatch.lanes.reset();
        return std::move(dispatch.result);
      case StepEnd::cancelled:
        return std::unexpected(Cancelled{});
    }
  }
  for (const CompletionStep step : kTheCallAndItsCompletion) {
    if (step(dispatch) == StepEnd::cancelled) {
      return std::unexpected(Cancelled{});
    }
  }
  return std::move(dispatch.result);
}

}  // namespace dispatch_steps

}  // namespace zor::driver::core::pipeline
