#include "driver/core/browser/tools/prepare_call.h"

#include <chrono>
#include <utility>

#include "common/uuid.h"
#include "driver/core/authz/permission_modes.h"
#include "driver/core/browser/grants/grants.h"
#include "driver/core/browser/prepare/args.h"
#include "driver/core/browser/prepare/consent_flow.h"
#include "driver/core/browser/result_fields.h"
#include "driver/core/browser/tools/frame.h"
#include "driver/core/consent/launched_processes.h"
#include "driver/core/home/environment.h"

namespace zor::driver::core::browser {

namespace {

using contract::tool_error_result_from_string;

constexpr std::string_view kBackgroundSuggestion =
    "Not blocked: use get_window_state on this window and act through the accessibility tree (set_value, click by "
    "element token). If the first read shows only browser chrome and no AXWebArea, read the window again after a "
    "moment. Use delivery_mode:\"foreground\" only if that fails and nobody is using the screen.";

const std::string* text_member(const Json& arguments, std::string_view key) {
  const Json* found = find_member(arguments, key);
  return found != nullptr && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

std::expected<std::optional<ProfileRequest>, std::string> read_profile(const Json& arguments) {
  const Json* value = find_member(arguments, "profile");
  if (value == nullptr || value->is_null()) return std::optional<ProfileRequest>{};
  if (!value->is_object()) return std::unexpected("expected an object with a \"mode\" member");
  const Json* mode = find_member(*value, "mode");
  if (mode == nullptr) return std::unexpected("missing field `mode`");
  if (!mode->is_string()) return std::unexpected("field `mode` must be a string");
  ProfileRequest profile;
  if (mode->get_ref<const std::string&>() == "isolated_new") {
    profile.mode = ProfileMode::isolated_new;
  } else if (mode->get_ref<const std::string&>() == "isolated_named") {
    profile.mode = ProfileMode::isolated_named;
  } else {
    return std::unexpected("unknown variant `" + mode->get<std::string>() +
                           "` of field `mode`, expected `isolated_new` or `isolated_named`");
  }
  if (const Json* name = find_member(*value, "name"); name != nullptr && !name->is_null()) {
    if (!name->is_string()) return std::unexpected("field `name` must be a string or null");
    profile.name = name->get<std::string>();
  }
  return profile;
}

std::expected<std::optional<StrategyRequest>, std::string> read_strategy(const Json& arguments) {
  const Json* value = find_member(arguments, "strategy");
  if (value == nullptr || value->is_null()) return std::optional<StrategyRequest>{};
  if (!value->is_object()) return std::unexpected("expected an object, found " + std::string(value->type_name()));
  const Json* kind = find_member(*value, "kind");
  if (kind == nullptr) return std::unexpected("missing field `kind`");
  if (!kind->is_string() || kind->get_ref<const std::string&>() != "existing_profile") {
    return std::unexpected("field `kind` must be `existing_profile`");
  }
  return StrategyRequest{};
}

Json proof_json(const EndpointOwnershipProof& proof) {
  Json out = Json::object();
  out["method"] = endpoint_ownership_method_name(proof.method);
  out["owner_pid"] = proof.owner_pid;
  if (proof.listener_pid) out["listener_pid"] = *proof.listener_pid;
  out["detail"] = proof.detail ? Json(*proof.detail) : Json(nullptr);
  return out;
}

tool::ToolResult background_unavailable(const BrowserRefusal& refusal) {
  std::string limitation = "attaching would bring the browser to the front";
  if (refusal.detail && refusal.detail->is_object()) {
    if (const auto* text = text_member(*refusal.detail, "limitation")) limitation = *text;
  }
  auto result = tool_error_result_from_string("browser_prepare refused: " + limitation);
  Json structured = Json::object();
  structured["status"] = "refused";
  structured["refusal"] = refusal_to_json(refusal);
  structured["effect"] = "refused";
  structured["code"] = "background_unavailable";
  structured["suggestion"] = kBackgroundSuggestion;
  structured["escalation"] = Json{{"recommended", "foreground"}, {"reason", limitation}};
  result.structured_content = std::move(structured);
  return result;
}

// The advisory lifecycle of a launched isolated browser: only for a live
// session owned by the caller's transport that is not ending.
std::optional<Json> launch_lifecycle(BrowserToolState& state, const PrepareRequest& request) {
  if (state.sessions == nullptr || !request.profile) return std::nullopt;
  const std::string transport = request.transport_session_id && !request.transport_session_id->empty()
                                    ? *request.transport_session_id
                                    : request.session;
  std::optional<std::chrono::seconds> idle;
  {
    auto sessions = state.sessions->lock();
    const auto* live = sessions.find_live(request.session);
    if (live == nullptr || live->ending || live->owner != transport) return std::nullopt;
    idle = std::chrono::duration_cast<std::chrono::seconds>(live->idle_limit.value_or(session::Duration::zero()));
  }
  Json out = Json::object();
  out["owner"] = "session";
  out["idle_expires_in_seconds"] = idle->count();
  out["process_ends_with_session"] = true;
  out["profile_persists_after_session"] = request.profile->mode == ProfileMode::isolated_named;
  return out;
}

}  // namespace

std::expected<PrepareRequest, tool::ToolResult> read_prepare_request(const Json& arguments) {
  // 1. The explicit session.
  const std::string* session = text_member(arguments, "session");
  if (session == nullptr) session = text_member(arguments, "_session_id");
  if (!arguments.is_object() || session == nullptr || session->empty() || *session == "default") {
    return std::unexpected(tool_error_result_from_string(std::string(kExplicitSessionText)));
  }
  PrepareRequest request;
  request.session = *session;
  // 2. and 3.
  auto profile = read_profile(arguments);
  if (!profile) return std::unexpected(tool_error_result_from_string("invalid browser profile request: " + profile.error()));
  request.profile = std::move(*profile);
  auto strategy = read_strategy(arguments);
  if (!strategy) {
    return std::unexpected(tool_error_result_from_string(
        "invalid browser preparation strategy (" + strategy.error() +
        "). Pass an object: \"strategy\": {\"kind\": \"existing_profile\"}, with pid and window_id from "
        "list_windows."));
  }
  request.strategy = *strategy;
  // 4. and 5.
  const Json* allow = find_member(arguments, "allow_launch");
  request.allow_launch = allow != nullptr && allow->is_boolean() && allow->get<bool>();
  auto mode = parse_delivery_mode(arguments);
  if (!mode) return std::unexpected(tool_error_result_from_string(mode.error()));
  request.delivery_mode = *mode;
  // 6. The pid: required unless an isolated launch is asked for.
  if (find_member(arguments, "pid") != nullptr) {
    auto pid = parse_pid_argument(arguments);
    if (!pid) return std::unexpected(std::move(pid.error()));
    request.pid = *pid;
  } else if (request.strategy || !request.profile || !request.allow_launch) {
    return std::unexpected(tool_error_result_from_string(std::string(kMissingPidText)));
  }
  // 7. and 8.
  if (const auto* transport = text_member(arguments, "_transport_session_id")) request.transport_session_id = *transport;
  request.window_id = json_arg_u64(arguments, "window_id");
  return request;
}

tool::ToolResult prepare_outcome_result(const PrepareOutcome& outcome, const std::optional<Json>& lifecycle) {
  if (!outcome) {
    if (outcome.error().kind == BrowserRefusalKind::background_unavailable) return background_unavailable(outcome.error());
    return build_browser_refusal(outcome.error());
  }
  const PrepareSuccess& success = *outcome;
  const bool prepared = success.endpoint_ownership.has_value();
  auto result = contract::tool_result_text(std::string("browser_prepare: ") +
                                           (prepared ? "endpoint available" : "no endpoint") + " \u2014 " +
                                           success.message);
  Json structured = Json::object();
  structured["status"] = "ok";
  structured["prepared"] = prepared;
  structured["action"] = prepare_action_name(success.action);
  structured["message"] = success.message;
  structured["endpoint_ownership"] = prepared ? proof_json(*success.endpoint_ownership) : Json(nullptr);
  structured["prepared_pid"] = success.prepared_pid ? Json(*success.prepared_pid) : Json(nullptr);
  structured["side_effects"] = prepare_side_effects_json(success.side_effects);
  if (success.attachment) {
    Json attachment = Json::object();
    attachment["kind"] = "existing_profile";
    attachment["browser"] = success.attachment->browser;
    attachment["capabilities_invalidated"] = success.attachment->capabilities_invalidated;
    attachment["next_action"] = success.attachment->next_action;
    structured["attachment"] = std::move(attachment);
  } else {
    structured["attachment"] = nullptr;
  }
  if (lifecycle && success.action == PrepareAction::launched_isolated_browser) structured["lifecycle"] = *lifecycle;
  result.structured_content = std::move(structured);
  return result;
}

namespace {

tool::ToolResult run_prepare_call(BrowserToolState& state, BrowserEngine* engine, const tool::CallContext& context,
                                  Json arguments, PrepareFlowOptions options) {
  auto request = read_prepare_request(arguments);
  if (!request) return std::move(request.error());
  if (!state.profile_files) {
    return build_browser_refusal(
        new_browser_error(BrowserRefusalKind::route_unavailable, "driver-owned browser profiles are not available"));
  }
  const ProfileHost host{*state.profile_files, home::process_environment(), state.local_data_folder};
  PrepareContext flow{host, context.stop, {}, std::move(options)};
  if (context.authority) {
    flow.launched_process_key = [authority = context.authority](std::string_view key) {
      return consent::launched_process_key(*authority, key);
    };
  }
  // No embedding authorization host is installed in this driver: in
  // standard mode the attachment refuses before anything is looked at.
  flow.attach.session_key = browser_session_key(context, request->session);
  if (engine != nullptr) {
    flow.attach.claim = [engine](const std::string& url, std::uint64_t generation) {
      return claim_approved_connection(*engine, url, generation);
    };
  }
  flow.attach.authorization = context.authority;
  flow.attach.process_mode = authz::environment_permission_mode();
  flow.attach.managed_policy_file = current_managed_policy_file();
  flow.attach.policy_file = current_policy_file();
  flow.attach.stop = context.stop;
  flow.attach.consent_action = platform_consent_action_starter(state.platform);
  flow.attach.random = [](std::size_t n) { return static_cast<std::size_t>(random_uuid_v4()[0]) % n; };
  const auto outcome = execute_browser_prepare(state, *request, flow);
  std::optional<Json> lifecycle;
  if (outcome && outcome->action == PrepareAction::launched_isolated_browser) lifecycle = launch_lifecycle(state, *request);
  return prepare_outcome_result(outcome, lifecycle);
}

}  // namespace

tool::ToolResult run_browser_prepare(BrowserToolState& state, const tool::CallContext& context, Json arguments,
                                     PrepareFlowOptions options) {
  return run_prepare_call(state, nullptr, context, std::move(arguments), std::move(options));
}

tool::ToolResult run_browser_prepare(BrowserEngine& engine, const tool::CallContext& context, Json arguments,
                                     PrepareFlowOptions options) {
  return run_prepare_call(*engine.state, &engine, context, std::move(arguments), std::move(options));
}

}  // namespace zor::driver::core::browser
