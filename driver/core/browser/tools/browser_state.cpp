#include "driver/core/browser/tools/browser_state.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/uuid.h"
#include "driver/contract/tool_result.h"
#include "driver/core/browser/binding/attachment.h"
#include "driver/core/browser/binding/window_binding.h"
#include "driver/core/browser/cdp_call.h"
#include "driver/core/browser/engine/connect.h"
#include "driver/core/browser/engine/ownership.h"
#include "driver/core/browser/engine/revalidate.h"
#include "driver/core/browser/engine/targets.h"
#include "driver/core/browser/grants/existing_profile.h"
#include "driver/core/browser/prepare/args.h"
#include "driver/core/browser/result_fields.h"
#include "driver/core/browser/snapshot/dom_refs.h"
#include "driver/core/browser/snapshot/screenshot.h"
#include "driver/core/browser/snapshot/semantic.h"
#include "driver/core/browser/tools/browser_state_results.h"
#include "driver/core/browser/tools/frame.h"

namespace zor::driver::core::browser {

namespace {

const Json* state_arg(const Json& arguments, std::string_view key) {
  if (!arguments.is_object()) return nullptr;
  const auto found = arguments.find(std::string(key));
  return found == arguments.end() ? nullptr : &*found;
}

bool present_not_null(const Json& arguments, std::string_view key) {
  const Json* value = state_arg(arguments, key);
  return value != nullptr && !value->is_null();
}

bool present_string(const Json& arguments, std::string_view key) {
  const Json* value = state_arg(arguments, key);
  return value != nullptr && value->is_string();
}

bool any_screenshot_option(const Json& arguments) {
  for (const char* key : {"screenshot_format", "screenshot_quality", "max_image_dimension", "screenshot_clip"}) {
    if (present_not_null(arguments, key)) return true;
  }
  return false;
}

// A JSON string's text as JSON writes it, quotes included.
std::string quoted(const std::string& text) { return Json(text).dump(); }

BrowserRefusal state_refusal(BrowserRefusalKind kind, std::string message) {
  return new_browser_error(kind, message);
}

BrowserProcessRole role_of(const BrowserProcessClass& process) {
  if (process.approved_embedded_host) return BrowserProcessRole::embedded_application;
  return process.role;
}

std::string bind_text(const BrowserTargetRecord& record) {
  return "bound target " + record.target_id + " (" +
         (record.binding_quality == BindingQuality::exact ? "exact" : "heuristic") + ") with " +
         std::to_string(record.tabs.size()) + " tab(s)";
}

BrowserBodyOutcome bind_native_window(BrowserEngine& engine, const tool::CallContext& context, std::int64_t pid,
                        std::uint64_t window_id, const std::string& session,
                        const std::optional<std::string>& transport_session) {
  BrowserToolState& state = *engine.state;
  BrowserPlatformAdapter& platform = *state.platform;
  const std::string key = browser_session_key(context, session);

  // 1. What the process is.
  auto process = platform.classify_browser_process(pid, context.stop);
  if (!process) return std::move(process.error());
  if (!process->recognized_browser && !process->approved_embedded_host) {
    return state_refusal(BrowserRefusalKind::route_unavailable,
                   "pid " + std::to_string(pid) + " is not a recognized browser process");
  }
  // 2. An approved existing-profile endpoint covering this session and pid.
  const GrantCheckEnvironment environment = current_grant_environment(&context);
  auto approved = verify_reconnect_endpoint(
      state, key, transport_session ? std::optional<std::string_view>(*transport_session) : std::nullopt, pid,
      environment, context.stop);
  if (!approved) return std::move(approved.error());
  // 3. The session's own attachment: a live launch of this browser.
  bool attached = is_driver_launched_browser(state, key, pid, context.stop);
  if (!attached && key != session) attached = is_driver_launched_browser(state, session, pid, context.stop);
  if (!attached && transport_session) {
    attached = is_driver_launched_browser(state, *transport_session, pid, context.stop);
  }
  // 4. The access class.
  auto access = browser_not_attached_refusal(approved->has_value(), attached, role_of(*process));
  if (!access) {
    if (access.error().kind == BrowserRefusalKind::consent_required) {
      return add_prepare_next_call(std::move(access.error()), session, pid, window_id);
    }
    return std::move(access.error());
  }
  // 5. The native window is the process's own.
  auto native = verify_native_window_owner(platform, pid, window_id, context.stop);
  if (!native) return std::move(native.error());
  // 6. The process as it runs now.
  auto identity = platform.read_process_identity(pid, context.stop);
  if (!identity) return std::move(identity.error());
  if (!*identity) {
    return state_refusal(BrowserRefusalKind::binding_stale,
                   "browser process " + std::to_string(pid) + " exited before it could be bound");
  }
  // 7. The DevTools endpoint the process owns.
  auto endpoint = *approved ? verify_existing_profile_endpoint_owner(state, (*approved)->key, (*approved)->grant,
                                                                     context.stop)
                            : verify_endpoint_owner_pid(platform, pid, context.stop);
  if (!endpoint) {
    if (*access == EndpointAccessClass::embedded_application) {
      return endpoint_closed_refusal(std::move(endpoint.error()), session, pid);
    }
    return std::move(endpoint.error());
  }
  // 8. The connection.
  const CdpCallWait wait = cdp_call_wait(context);
  std::shared_ptr<CdpConnection> connection;
  std::uint64_t generation = 0;
  if (*approved) {
    // The approval holds only for the process, endpoint and window it named.
    const ExistingProfileGrant& grant = (*approved)->grant;
    if (!same_process_identity(**identity, grant.approved_identity) ||
        endpoint->websocket_url != grant.endpoint_url || window_id != grant.window_id) {
      return state_refusal(BrowserRefusalKind::binding_stale,
                           "the approved browser process, endpoint, or native window changed; approve the existing "
                           "profile again");
    }
    const GrantKey& grant_key = (*approved)->key;
    auto reconnected = reconnect_existing_profile(engine, grant_key.session, grant_key.session_alias, pid,
                                                  environment, wait);
    if (!reconnected) return std::move(reconnected.error());
    connection = std::move(reconnected->connection);
    generation = reconnected->snapshot.connection_generation;
  } else {
    auto owned = connect_owned_endpoint(engine, endpoint->websocket_url, wait);
    if (!owned) return std::move(owned.error());
    connection = std::move(*owned);
  }
  // 9. The page targets with their windows.
  auto targets = prove_native_window_target(*connection, wait);
  if (!targets) return std::move(targets.error());
  // 10. Which page target the window shows.
  BindingOutcome outcome = correlate_native_window(*native, *targets);
  if (std::holds_alternative<BindingAmbiguous>(outcome)) {
    auto windows = platform.list_process_windows(pid, context.stop);
    if (!windows) return std::move(windows.error());
    outcome = resolve_browser_binding(*native, *targets, *windows);
    if (const auto* ambiguous = std::get_if<BindingAmbiguous>(&outcome)) {
      BrowserRefusal refusal = state_refusal(
          BrowserRefusalKind::binding_ambiguous,
          "multiple CDP targets match the native window and the title tie-break cannot pick a unique one");
      refusal.detail = Json{{"candidate_count", ambiguous->candidate_count}};
      return refusal;
    }
  }
  const bool heuristic = std::holds_alternative<BindingBound>(outcome) && std::get<BindingBound>(outcome).heuristic;
  if (std::holds_alternative<BindingNone>(outcome) || heuristic) {
    // The single-page rule: the process shows exactly this one window and
    // the browser exactly one window.
    auto sole = platform.check_browser_windows(pid, window_id, context.stop);
    if (!sole) return std::move(sole.error());
    if (auto single = select_singleton_page_window(native->title, *targets, *sole)) {
      outcome = BindingBound{std::move(*single), false};
    }
  }
  if (std::holds_alternative<BindingNone>(outcome)) {
    return state_refusal(BrowserRefusalKind::wrong_target_refused,
                   "no CDP target correlates with native window " + std::to_string(window_id) + " of pid " +
                       std::to_string(pid) + " \u2014 refusing rather than guessing");
  }
  const BindingBound bound = std::get<BindingBound>(std::move(outcome));

  // 11. The tabs of the bound window.
  const auto active = pick_active_tab_target(native->title, *targets, bound.candidate.window_id);
  BrowserTargetRecord record;
  record.process = consent::ProcessIdentity{(*identity)->start_time, (*identity)->executable,
                                            static_cast<std::uint64_t>(pid)};
  if (bound.candidate.window_id) record.cdp_window_id = static_cast<std::uint64_t>(*bound.candidate.window_id);
  record.endpoint_url = endpoint->websocket_url;
  record.native_title = native->title;
  record.session_alias = transport_session;
  record.pid = static_cast<std::uint64_t>(pid);
  record.window_id = window_id;
  record.binding_quality = bound.heuristic ? BindingQuality::heuristic : BindingQuality::exact;
  record.endpoint_transport = endpoint_transport_of(endpoint->method);
  record.endpoint_access_class = *access;
  record.generation = generation;
  auto add_tab = [&](const PageTargetWindow& target) {
    BrowserTabRecord tab;
    tab.tab_id = "tab-" + uuid_text(random_uuid_v4());
    tab.page_target_id = target.target_id;
    tab.generation = generation;
    tab.listed_url = target.url;
    tab.listed_title = target.title;
    tab.active = !active ? TabActive::unknown
                         : (*active == target.target_id ? TabActive::selected : TabActive::unselected);
    record.tabs.insert(std::move(tab));
  };
  if (bound.candidate.window_id) {
    for (const auto& target : *targets) {
      if (target.window_id == bound.candidate.window_id) add_tab(target);
    }
  } else {
    add_tab(bound.candidate);
  }

  // 12. Recorded, then read back.
  const std::string target_id = browser_store_insert_target(*state.store, key, std::move(record));
  auto stored = browser_store_target_lookup(*state.store, key, target_id);
  if (!stored) return std::move(stored.error());

  // 13. The result.
  const bool exact = stored->binding_quality == BindingQuality::exact;
  Json tabs = Json::array();
  for (const auto& tab : stored->tabs.ordered()) tabs.push_back(tab_entry_json(tab));
  Json structured = Json::object();
  structured["status"] = "ok";
  structured["mode"] = "bind";
  structured["target_id"] = stored->target_id;
  structured["binding_quality"] = exact ? "exact" : "heuristic";
  structured["binding_route"] = stored->cdp_window_id ? "native_cdp_window" : "embedded_single_page";
  structured["endpoint_transport"] = endpoint_transport_name(stored->endpoint_transport);
  structured["endpoint_access_class"] = endpoint_access_class_name(stored->endpoint_access_class);
  structured["mutation_allowed"] = exact;
  structured["native_title"] = stored->native_title;
  structured["tabs"] = std::move(tabs);
  contract::ToolResult result = contract::tool_result_text(bind_text(*stored));
  result.structured_content = std::move(structured);
  return result;
}

// The screenshot added to `kept`, or the capture's failure alone.
BrowserBodyOutcome with_screenshot(BrowserEngine& engine, const tool::CallContext& context, const std::string& key,
                                   const std::string& target_id, const std::string& tab_id,
                                   const ScreenshotOptions& options, contract::ToolResult kept) {
  auto shot = capture_tab_screenshot(engine, context, key, target_id, tab_id, options);
  if (!shot) {
    if (auto* message = std::get_if<std::string>(&shot.error())) return browser_invalid_arguments_error(*message);
    return std::get<BrowserRefusal>(std::move(shot.error()));
  }
  return serialize_browser_screenshot_result(std::move(kept), *shot);
}

// A dom_refs_v1 snapshot, recorded, then the screenshot when asked for (a
// failed screenshot leaves the snapshot recorded and returns only its
// failure).
BrowserBodyOutcome dom_refs_snapshot(BrowserEngine& engine, const tool::CallContext& context, const std::string& key,
                                     const std::string& target_id, const std::string& tab_id,
                                     bool include_screenshot, const ScreenshotOptions& options) {
  auto snapshot = collect_dom_documents(engine, context, key, target_id, tab_id);
  if (!snapshot) return std::move(snapshot.error());
  contract::ToolResult result = dom_refs_snapshot_result(target_id, tab_id, *snapshot);
  if (!include_screenshot) return result;
  return with_screenshot(engine, context, key, target_id, tab_id, options, std::move(result));
}

// A semantic_v2 page (fresh or continued), recorded, then the screenshot
// when asked for, as for dom_refs_v1.
BrowserBodyOutcome semantic_snapshot(BrowserEngine& engine, const tool::CallContext& context, const std::string& key,
                                     const std::string& target_id, const std::string& tab_id,
                                     const Json& arguments, bool include_screenshot,
                                     const ScreenshotOptions& options) {
  SemanticSnapshotRequest request;
  auto text = [&](std::string_view name) -> std::optional<std::string> {
    if (!present_string(arguments, name)) return std::nullopt;
    return state_arg(arguments, name)->get<std::string>();
  };
  request.scope_ref = text("scope_ref");
  request.query = text("query");
  request.continuation = text("continuation");
  auto snapshot = collect_semantic_page_snapshot(engine, context, key, target_id, tab_id, request);
  if (!snapshot) return std::move(snapshot.error());
  contract::ToolResult result = semantic_snapshot_result(target_id, tab_id, snapshot->page,
                                                         !snapshot->frames_merged.has_value(),
                                                         snapshot->frames_merged.value_or(0));
  if (!include_screenshot) return result;
  return with_screenshot(engine, context, key, target_id, tab_id, options, std::move(result));
}

}  // namespace

BrowserBodyOutcome run_get_browser_state(BrowserEngine& engine, const tool::CallContext& context, Json arguments) {
  // 1, 2. The two flags.
  bool include_screenshot = false;
  if (const Json* value = state_arg(arguments, "include_screenshot"); value != nullptr) {
    if (!value->is_boolean()) {
      return contract::tool_error_result_from_str("Field include_screenshot has wrong type: expected boolean");
    }
    include_screenshot = value->get<bool>();
  }
  std::optional<bool> include_snapshot;
  if (const Json* value = state_arg(arguments, "include_snapshot"); value != nullptr && !value->is_null()) {
    if (!value->is_boolean()) {
      return contract::tool_error_result_from_str("Field include_snapshot has wrong type: expected boolean");
    }
    include_snapshot = value->get<bool>();
  }

  // 3. The mode.
  if (present_string(arguments, "target_id")) {
    auto session = require_explicit_browser_session(arguments);
    if (!session) return std::move(session.error());
    if (!present_string(arguments, "tab_id")) {
      return state_refusal(BrowserRefusalKind::tab_required, "snapshot mode requires a tab_id from a prior bind");
    }
    if (any_screenshot_option(arguments) && !include_screenshot) {
      return browser_invalid_arguments_error(
          "screenshot_format, screenshot_quality, max_image_dimension, and screenshot_clip apply only with "
          "include_screenshot: true");
    }
    auto screenshot_options = parse_screenshot_options(arguments);
    if (!screenshot_options) return std::move(screenshot_options.error());
    if (include_snapshot.value_or(true)) {
      const Json* format = state_arg(arguments, "snapshot_format");
      const std::string name = format != nullptr && format->is_string() ? format->get<std::string>() : "dom_refs_v1";
      if (name == "dom_refs_v1") {
        if (present_string(arguments, "scope_ref") || present_string(arguments, "query") ||
            present_string(arguments, "continuation")) {
          return contract::tool_error_result_from_str(
              "scope_ref, query, and continuation require snapshot_format=\"semantic_v2\"");
        }
        return dom_refs_snapshot(engine, context, browser_session_key(context, *session),
                                 state_arg(arguments, "target_id")->get<std::string>(),
                                 state_arg(arguments, "tab_id")->get<std::string>(), include_screenshot,
                                 *screenshot_options);
      }
      if (name == "semantic_v2") {
        return semantic_snapshot(engine, context, browser_session_key(context, *session),
                                 state_arg(arguments, "target_id")->get<std::string>(),
                                 state_arg(arguments, "tab_id")->get<std::string>(), arguments, include_screenshot,
                                 *screenshot_options);
      }
      return contract::tool_error_result_from_string("snapshot_format must be \"dom_refs_v1\" or \"semantic_v2\", got " +
                                                     quoted(name));
    }
    if (include_screenshot) {
      for (const char* key : {"snapshot_format", "scope_ref", "query", "continuation"}) {
        if (present_not_null(arguments, key)) {
          return browser_invalid_arguments_error(
              "snapshot_format, scope_ref, query, and continuation cannot be combined with include_snapshot: false");
        }
      }
      const std::string target_id = state_arg(arguments, "target_id")->get<std::string>();
      const std::string tab_id = state_arg(arguments, "tab_id")->get<std::string>();
      return with_screenshot(engine, context, browser_session_key(context, *session), target_id, tab_id,
                             *screenshot_options, screenshot_alone_result(target_id, tab_id));
    }
    return browser_invalid_arguments_error("include_snapshot: false requires include_screenshot: true");
  }

  // 10 to 12. Bind mode takes no snapshot options.
  if (include_screenshot) {
    return browser_invalid_arguments_error(
        "include_screenshot requires snapshot mode: call get_browser_state again with the returned target_id and "
        "tab_id");
  }
  if (any_screenshot_option(arguments)) {
    return browser_invalid_arguments_error(
        "screenshot_format, screenshot_quality, max_image_dimension, and screenshot_clip require snapshot mode with "
        "include_screenshot: true");
  }
  if (include_snapshot) {
    return browser_invalid_arguments_error("include_snapshot applies only in snapshot mode (target_id + tab_id)");
  }
  // 13. pid, window_id, then the session.
  auto pid = parse_pid_argument(arguments);
  if (!pid) return std::move(pid.error());
  const auto window_id = json_arg_u64(arguments, "window_id");
  if (!window_id) return contract::tool_error_result_from_str("Missing required integer field: window_id");
  auto session = require_explicit_browser_session(arguments);
  if (!session) return std::move(session.error());
  // 14. The caller's transport session, from the binding only.
  const std::optional<std::string> transport = json_arg_string(arguments, "_transport_session_id");
  return bind_native_window(engine, context, *pid, *window_id, *session, transport);
}

}  // namespace zor::driver::core::browser
