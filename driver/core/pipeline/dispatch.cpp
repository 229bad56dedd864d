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
#include "driver/core/recording/holder.h"
#include "driver/core/tool/action_record.h"
#include "driver/core/tool/input_lane.h"
#include "driver/core/window_state/revision_tracker.h"

namespace zor::driver::core::pipeline {

// Named rather than anonymous: the library is built as one unit.
namespace dispatch_steps {

using contract::ToolResult;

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
  if (tool != "browser_prepare") {
    return false;
  }
  const Json* strategy = find_member(reviewed, "strategy");
  const Json* strategy_kind = strategy != nullptr ? find_member(*strategy, "kind") : nullptr;
  return strategy_kind != nullptr && strategy_kind->is_string() &&
         strategy_kind->get_ref<const std::string&>() == "existing_profile";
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
                                        call.canonical_name,
                                        call.redacted_arguments, started_unix_ms, call.working_arguments);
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

// Steps 30 to 40: the re-checks after consent, the lanes, the history and
// recording records, the tool's call and the completion of its result.
std::expected<ToolResult, Cancelled> dispatch_and_complete(const DriverContext& driver, AdmittedCall& call,
                                                           const CallAuthority& authority,
                                                           tool::CallContext& context) {
  const std::string& name = call.canonical_name;
  const std::string& prefix = call.binding.namespace_prefix;
  const Clock& clock = driver.clock != nullptr ? *driver.clock : system_clock();
  capture::DesktopCaptureScaleMap& scales =
      driver.capture_scales != nullptr ? *driver.capture_scales : capture::desktop_capture_scale_map();
  // Dropping the holder releases whatever lane the call took, on every
  // exit.
  std::optional<tool::InputLaneHolder> lanes;
  lanes.emplace(driver.text_input_claims != nullptr ? *driver.text_input_claims : tool::busy_targets(),
                driver.desktop_lane != nullptr ? *driver.desktop_lane : tool::desktop_input_lane());
  const auto end_early = [&](ToolResult result) -> std::expected<ToolResult, Cancelled> {
    call.lease.reset();
    lanes.reset();
    return result;
  };

  // 30. The session began ending while consent was asked.
  if (call.lease && call.binding.session_label && driver.sessions != nullptr &&
      confirm::session_ending(*driver.sessions, *call.binding.session_label)) {
    return end_early(contract::tool_refusal_result("session_ended", kSessionEndingText));
  }

  // 31. Text input into one process.
  if (auto pid = tool::text_input_pid(name, call.reviewed_arguments)) {
    if (auto taken = tool::acquire_input_lane(tool::PidLane{*pid}, *lanes, context.stop); !taken) {
      if (!taken.error().refusal) {
        return std::unexpected(Cancelled{});
      }
      ToolResult refusal = std::move(*taken.error().refusal);
      args::restore_runtime_output_keys(refusal, prefix);
      return end_early(std::move(refusal));
    }
  }

  // 32. The authorization may have lapsed while consent was asked.
  {
    std::optional<ToolResult> refusal;
    if (!authority.context || !authority.context->authorization) {
      refusal = authz::permission_denied_refusal(kAuthorizationNotActiveText);
    } else {
      const authz::SessionAuthorizationState state =
          authz::session_authorization_current_state(*authority.context->authorization);
      if (state.kind != authz::SessionAuthorizationState::Kind::active) {
        refusal = tool::refuse_if_authorization_revoked(state);
        if (!refusal) {
          refusal = authz::permission_denied_refusal(kAuthorizationNotActiveText);
        }
      }
    }
    if (refusal) {
      return end_early(std::move(*refusal));
    }
  }

  // 33. Which applications ran before a launch.
  std::optional<std::vector<std::uint64_t>> snapshot;
  if (name == "launch_app" && driver.tools) {
    snapshot = pre_launch_snapshot(*driver.tools, context);
    if (context.stop.stop_requested()) {
      return std::unexpected(Cancelled{});
    }
  }

  // 34. The start: notices and the history's start record.
  const std::uint64_t started_unix_ms = authz::unix_time_ms(clock);
  const std::optional<args::CallActivityEnd> announced = args::announce_call_activity(name, call.working_arguments);
  std::optional<history::ActionContext> history_start;
  if (driver.history != nullptr) {
    history_start = history::history_action_started(*driver.history, name, call.reviewed_arguments);
  }

  // 35. Whether the call becomes a recorded turn.
  const bool recorded = !never_recorded_as_turn(name) && !call.tool->definition().annotations.read_only_hint;
  const bool existing_profile = is_existing_profile_prepare(name, call.reviewed_arguments);

  // 36-37. The desktop lane and the tree revision; a refusal of either
  // takes the place of the tool's call and is completed like its result.
  std::optional<ToolResult> pre_call_refusal;
  const bool lane_hint = call.tool->background_call_needs_no_lane(call.working_arguments);
  if (tool::needs_desktop_input_lane(name, call.working_arguments, lane_hint)) {
    if (auto taken = tool::acquire_input_lane(tool::DesktopLane{}, *lanes, context.stop); !taken) {
      if (!taken.error().refusal) {
        return std::unexpected(Cancelled{});
      }
      pre_call_refusal = std::move(*taken.error().refusal);
    }
  }
  if (!pre_call_refusal && call.ui_tree_revision) {
    pre_call_refusal = driver.revisions != nullptr
                           ? args::check_ui_tree_revision(name, *call.ui_tree_revision, call.working_arguments,
                                                          *driver.revisions)
                           : args::check_ui_tree_revision(name, *call.ui_tree_revision, call.working_arguments);
  }

  // 38. Before the call.
  std::shared_ptr<capture::TurnCapture> turn;
  if (recorded && driver.recording != nullptr) {
    turn = capture_turn(driver, call, existing_profile, started_unix_ms);
  }
  capture::scale_desktop_coordinates(call.working_arguments, scales);
  if (authz::has_enforcement_adapter(call.classification, "os_security_prompt")) {
    manifest::mark_security_prompt_input_allowed(
        authority.context && authority.context->permission_mode == authz::PermissionMode::unrestricted,
        call.working_arguments);
  }

  // 39. The call.
  ToolResult result;
  if (pre_call_refusal) {
    result = std::move(*pre_call_refusal);
  } else {
    context.turn_capture = turn;
    context.pointer_capture = turn ? turn->click_source() : nullptr;
    context.input_lane = lanes->guard();
    result = call.tool->call(context, call.working_arguments);
    context.input_lane.reset();
    context.turn_capture.reset();
    context.pointer_capture.reset();
  }
  if (context.stop.stop_requested()) {
    return std::unexpected(Cancelled{});
  }

  // 40. Completion.
  bool failed = is_error(result);
  // 40.1 The session's desktop capture scale.
  if (name == "end_session" && call.binding.session_label) {
    capture::forget_session_capture_scale(*call.binding.session_label, scales);
  }
  if (name == "get_desktop_state" && !failed) {
    capture::record_desktop_capture_scale(
        call.working_arguments, result.structured_content ? &*result.structured_content : nullptr, scales);
  }
  // 40.2 The lease goes first, so the session's next call need not wait
  // for the records below.
  call.lease.reset();
  // 40.3 The action record, unless the tool made one.
  if (!result.action_record && (result.structured_content || !failed)) {
    result.action_record = tool::derive_action_record(
        name, call.reviewed_arguments, result.structured_content ? *result.structured_content : Json());
  }
  // 40.4 A process this launch started.
  if (name == "launch_app" && snapshot && !failed && result.structured_content && driver.launched != nullptr &&
      driver.tools && authority.context) {
    const auto pid = positive_integer(find_member(*result.structured_content, "pid"));
    if (pid && !std::ranges::binary_search(*snapshot, *pid) &&
        *pid <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      const auto fingerprint =
          authz::launched_process_fingerprint(*driver.tools, context, static_cast<std::int64_t>(*pid));
      const auto identity = fingerprint ? authz::launched_process_identity(*fingerprint) : std::nullopt;
      if (identity) {
        driver.launched->remember_launched_process(launched_process_registry_key(call.binding, *authority.context),
                                                   *identity);
      }
      if (context.stop.stop_requested()) {
        return std::unexpected(Cancelled{});
      }
    }
  }
  // 40.5-40.6 The overlay hears the action finished, then both lanes go.
  args::finish_call_activity(announced);
  lanes.reset();
  // 40.7-40.8
  args::restore_runtime_output_keys(result, prefix);
  const std::string first_text = first_text_of(result);
  failed = is_error(result);
  // 40.9-40.10 The result against the contract. A failure replaces it: the
  // tool may already have acted, and its caller is told to look.
  if (!failed && contract::is_action_result_tool(name)) {
    if (auto summarized = tool::action_result_summary_text(result); !summarized) {
      result = output_mismatch_result(OutputMismatch::action_outcome, name, summarized.error());
      failed = true;
    }
  }
  if (!failed && result.structured_content) {
    const contract::StructuredOutputCheck check =
        contract::validate_tool_structured_output(name, *result.structured_content);
    if (check.outcome == contract::StructuredOutputCheck::Outcome::invalid) {
      result = output_mismatch_result(OutputMismatch::typed_output, name, check.text);
      failed = true;
    }
  }
  // 40.11
  if (std::string note = deprecation_note(name); !note.empty()) {
    append_text(result, std::move(note));
  }
  // 40.12-40.13 History.
  const contract::outputs::ActionRecord* action_record = result.action_record ? &*result.action_record : nullptr;
  if (history_start) {
    history::history_record_tool_call(*driver.history, std::move(*history_start), action_record, failed);
  }
  if (!failed && (name == "start_session" || name == "end_session") && driver.history != nullptr) {
    std::optional<std::string_view> label;
    const Json* session = find_member(call.reviewed_arguments, "session");
    if (session != nullptr && session->is_string()) {
      label = session->get_ref<const std::string&>();
    } else {
      label = optional_view(call.binding.session_label);
    }
    history::history_session_lifecycle_event(*driver.history, label, name == "start_session");
  }
  // 40.14 The recorded turn, through the capture that began it.
  if (turn) {
    driver.recording->write_recorded_turn(turn, recording::RecordedTurnOutcome{first_text, action_record, failed});
  }
  // 40.15
  if (call.requested_name == "run_actions") {
    append_text(result, legacy_name_note(call.requested_name, name));
  }
  return result;
}

}  // namespace dispatch_steps

}  // namespace zor::driver::core::pipeline
