#include "driver/core/pipeline/consent_phase.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <variant>

#include "driver/core/args/internal_arguments.h"
#include "driver/core/args/recorded_arguments.h"
#include "driver/core/authz/call_authorization.h"
#include "driver/core/confirm/exact_operation.h"
#include "driver/core/confirm/file_transfer.h"
#include "driver/core/consent/approvals.h"
#include "driver/core/consent/operator_consent.h"
#include "driver/core/consent/scopes.h"
#include "driver/core/pipeline/tool_roles.h"
#include "driver/core/session/history_consent.h"

namespace zor::driver::core::pipeline {

// Named rather than anonymous: the library is built as one unit.
namespace consent_steps {

using authz::PermissionMode;
using consent::ConfirmationError;
using contract::ToolResult;

// How a step ends: nothing (go on), a result, or cancelled.
using Step = ConsentPhaseOutcome;

Step go_on() { return std::optional<ToolResult>(); }
Step end_with(ToolResult result) { return std::optional<ToolResult>(std::move(result)); }
Step cancelled() { return std::unexpected(Cancelled{}); }

Step end_with_failure(ConfirmationError failure) {
  return end_with(authz::authorization_failure_refusal(std::move(failure)));
}

// A failure the sequence finds itself while building a question.
Step provider_failure(std::string_view text) {
  return end_with_failure(ConfirmationError::provider_failed(std::string(text)));
}

// A tool's own failure to describe its target: its text, under its own code
// when it gave one.
Step description_failure(const tool::ProtectedResourceError& error) {
  return end_with_failure(ConfirmationError::other(error.message, error.code));
}

struct Lifetimes {
  std::uint64_t idle = 0;
  std::uint64_t absolute = 0;
};
constexpr Lifetimes kLongGrant{1800, 28800};
constexpr Lifetimes kShortGrant{300, 1800};

// Everything the steps read, gathered once.
struct Phase {
  const DriverContext& driver;
  AdmittedCall& call;
  const authz::SessionAuthorizationContext& authority;
  bool bound = false;
  const CallOptions& options;
  tool::CallContext& context;

  bool manifest() const { return authority.manifest != nullptr; }
  PermissionMode mode() const { return authority.permission_mode; }
  bool holds(std::string_view operation) const {
    return authz::has_enforcement_adapter(call.classification, operation);
  }
  bool stopped() const { return context.stop.stop_requested(); }
  const Json& reviewed() const { return call.reviewed_arguments; }
  const std::string& tool_name() const { return call.canonical_name; }
  // The record of the call's tool: the one admission found, or the one of
  // its name for a call built without it.
  const contract::ToolFacts* facts() const {
    return call.facts != nullptr && call.facts->name == call.canonical_name
               ? call.facts
               : contract::find_tool_facts(call.canonical_name);
  }
};

// ---- Readers of the reviewed arguments ----

// A JSON integer that fits a signed 64-bit value; negative ones included.
std::optional<std::int64_t> signed_integer(const Json* value) {
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned()) {
    const auto n = value->get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(n);
  }
  return value->get<std::int64_t>();
}

std::optional<std::uint64_t> unsigned_integer(const Json* value) {
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  const auto n = value->get<std::int64_t>();
  if (n < 0) return std::nullopt;
  return static_cast<std::uint64_t>(n);
}

std::optional<std::string> text_member(const Json& arguments, std::string_view key) {
  const Json* value = find_member(arguments, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

bool is_true(const Json* value) { return value != nullptr && value->is_boolean() && value->get<bool>(); }

Json pid_or_null(const std::optional<std::int64_t>& pid) { return pid ? Json(*pid) : Json(nullptr); }

// ---- Asking ----

Step ask(const Phase& phase, Json subject, std::string_view operation, std::string title, Lifetimes lifetimes,
         authz::RiskClass risk) {
  if (phase.driver.consent == nullptr) {
    return end_with_failure(ConfirmationError::no_provider());
  }
  consent::OperatorConsentCall question;
  question.subject = std::move(subject);
  question.idle_lifetime = authz::SecondsNanos{lifetimes.idle, 0};
  question.absolute_lifetime = authz::SecondsNanos{lifetimes.absolute, 0};
  question.adapter_id = std::string(operation);
  question.human_summary = std::move(title);
  question.risk_class = risk;
  if (phase.driver.consent_questions) phase.driver.consent_questions(question);
  auto outcome = consent::request_operator_consent(*phase.driver.consent, phase.authority, phase.call.binding,
                                                   question,
                                                   consent::ConsentWait{phase.context.stop, phase.context.deadline});
  if (phase.stopped()) return cancelled();
  if (!outcome) return end_with_failure(std::move(outcome.error()));
  return go_on();
}

std::string using_tool(std::string title, const Phase& phase) {
  title += " using ";
  title += phase.tool_name();
  return title;
}

// Under a capability manifest a subject naming a process carries that
// process's fingerprint and application facts.
bool complete_subject(const Phase& phase, Json& subject) {
  if (!phase.manifest()) return true;
  const auto pid = signed_integer(find_member(subject, "pid"));
  if (!pid) return true;
  authz::FingerprintSources sources;
  sources.tools = phase.driver.tools.get();
  sources.window_owner = phase.driver.window_owner;
  authz::add_process_fingerprint(sources, phase.context, subject, *pid);
  return !phase.stopped();
}

// The desktop's identity from the `get_screen_size` tool: width and height
// when non-negative integers, the scale factor when a finite number, null
// otherwise. Fails with one of the three provider failures.
std::expected<Json, Step> read_display(const Phase& phase) {
  const tool::Tool* screen = phase.driver.tools ? phase.driver.tools->lookup("get_screen_size") : nullptr;
  if (auto present = consent::require_display_identity(screen); !present) {
    return std::unexpected(end_with_failure(std::move(present.error())));
  }
  const ToolResult result = screen->call(phase.context, Json::object());
  if (phase.stopped()) return std::unexpected(cancelled());
  if (result.is_error.value_or(false)) return std::unexpected(provider_failure(kDisplayUnreadableText));
  if (!result.structured_content) return std::unexpected(provider_failure(kDisplayNotReturnedText));
  const Json& read = *result.structured_content;
  const auto dimension = [&](std::string_view key) {
    const auto value = unsigned_integer(find_member(read, key));
    return value ? Json(*value) : Json(nullptr);
  };
  Json scale(nullptr);
  if (const Json* factor = find_member(read, "scale_factor"); factor != nullptr && factor->is_number()) {
    const double value = factor->get<double>();
    if (std::isfinite(value)) scale = value;
  }
  Json display = Json::object();
  display["width"] = dimension("width");
  display["height"] = dimension("height");
  display["scale_factor"] = std::move(scale);
  return display;
}

// ---- 21. Observation ----

Step observation(Phase& phase) {
  const bool history = phase.holds("computer_history");
  const bool observation = phase.holds("private_observation");
  if (!history && !observation) return go_on();
  std::string_view operation = "computer_history";
  if (!history) {
    operation = "private_observation";
    if (phase.call.launched_by_runtime) {
      if (!phase.manifest()) return go_on();
    } else {
      const bool attested =
          phase.call.tool->holds_standing_grant(phase.context, "private_observation", phase.reviewed());
      if (phase.stopped()) return cancelled();
      if (attested && !phase.manifest()) return go_on();
    }
  }
  if (phase.mode() == PermissionMode::unrestricted && !phase.manifest()) return go_on();

  const std::optional<std::string> target_id = text_member(phase.reviewed(), "target_id");
  const std::optional<std::string> tab_id = text_member(phase.reviewed(), "tab_id");
  const auto describe = [&] {
    return phase.call.tool->protected_resource_identity(phase.context, "private_observation", phase.reviewed());
  };

  // Standard mode without a manifest asks nobody: only a browser target must
  // be one the tool can vouch for.
  if (operation == "private_observation" && phase.mode() == PermissionMode::standard && !phase.manifest()) {
    if (!target_id) return go_on();
    auto described = describe();
    if (phase.stopped()) return cancelled();
    if (!described) return description_failure(described.error());
    if (!described->has_value()) return provider_failure(kNoLiveOriginText);
    return go_on();
  }

  Json subject;
  std::string title;
  if (auto prepared = session::history_consent_subject(phase.tool_name())) {
    subject = std::move(prepared->subject);
    title = std::move(prepared->title);
  } else {
    auto described = describe();
    if (phase.stopped()) return cancelled();
    if (!described) return description_failure(described.error());
    const std::optional<std::int64_t> pid = signed_integer(find_member(phase.reviewed(), "pid"));
    const std::optional<std::uint64_t> window_id = unsigned_integer(find_member(phase.reviewed(), "window_id"));
    if (described->has_value()) {
      subject = std::move(**described);
      title = "Allow Zor to observe browser target " + target_id.value_or("unknown");
      if (tab_id) title += ", tab " + *tab_id;
    } else if (target_id) {
      return provider_failure(kNoLiveOriginText);
    } else if (window_id) {
      subject = Json::object();
      subject["kind"] = "window";
      subject["pid"] = pid_or_null(pid);
      subject["window_id"] = *window_id;
      title = "Allow Zor to observe window " + std::to_string(*window_id);
      if (pid) title += " of process " + std::to_string(*pid);
    } else if (pid) {
      subject = Json::object();
      subject["kind"] = "application";
      subject["pid"] = *pid;
      title = "Allow Zor to observe process " + std::to_string(*pid);
    } else if (asks_trajectory_recording_consent(phase.facts()) &&
               !is_true(find_member(phase.reviewed(), "record_video"))) {
      subject = Json::object();
      subject["kind"] = "session_trajectory_recording";
      subject["record_video"] = false;
      title = "Allow Zor to record separately authorized actions in this session";
    } else {
      auto display = read_display(phase);
      if (!display) return std::move(display.error());
      subject = Json::object();
      subject["kind"] = "display";
      for (auto& [key, value] : display->items()) subject[key] = std::move(value);
      title = "Allow Zor to observe the current desktop";
    }
  }
  if (!complete_subject(phase, subject)) return cancelled();
  return ask(phase, std::move(subject), operation, using_tool(std::move(title), phase), kLongGrant,
             authz::RiskClass::r2);
}

// ---- 22. Clipboard ----

Step clipboard(Phase& phase) {
  if (!phase.holds("clipboard")) return go_on();
  if (phase.mode() != PermissionMode::bounded && !phase.manifest()) return go_on();
  Json subject = Json::object();
  subject["kind"] = "system_clipboard";
  std::string title;
  if (reads_clipboard(phase.facts())) {
    subject["operation"] = "read";
    subject["content_kind"] = is_true(find_member(phase.reviewed(), "include_text")) ? "text_and_types" : "types";
    title = "Allow Zor to read the current system clipboard";
  } else {
    subject["operation"] = "write";
    if (text_member(phase.reviewed(), "text")) {
      subject["content_kind"] = "text";
    } else if (text_member(phase.reviewed(), "image_path")) {
      subject["content_kind"] = "image";
    } else {
      subject["content_kind"] = "file_url";
    }
    title = "Allow Zor to replace the current system clipboard";
  }
  return ask(phase, std::move(subject), "clipboard", using_tool(std::move(title), phase), kLongGrant,
             authz::RiskClass::r2);
}

// ---- 23. File transfers and outputs ----

Step file_transfer(Phase& phase) {
  if (!phase.holds("file_transfer_and_output")) return go_on();
  const DriverContext& driver = phase.driver;
  if (driver.consent == nullptr || driver.platform == nullptr || driver.environment == nullptr ||
      driver.recording == nullptr) {
    return end_with_failure(ConfirmationError::no_provider());
  }
  // Paths that admission could not settle: something was to decide on
  // them, so the call ends here in every mode.
  SettledTransferPaths& paths = phase.call.transfer_paths;
  if (paths.refusal) return end_with(std::move(*paths.refusal));
  const confirm::ConfirmationServices services{*driver.consent, *driver.platform, *driver.environment,
                                               *driver.recording};
  auto confirmed = confirm::confirm_protected_resources(
      services, phase.tool_name(), phase.call.reviewed_arguments, phase.authority, phase.call.binding,
      consent::ConsentWait{phase.context.stop, phase.context.deadline},
      paths.settled ? confirm::PathArguments::settled : confirm::PathArguments::as_given);
  if (phase.stopped()) return cancelled();
  if (!confirmed) return end_with(std::move(confirmed.error()));

  // The tool acts on exactly the reviewed copy as the confirmation settled it.
  Json working = phase.call.reviewed_arguments;
  args::apply_internal_call_arguments(
      working, phase.call.binding, *phase.authority.authorization, phase.bound,
      args::InternalCallOptions{phase.options.browser_download_host_approved, phase.options.native_window_pixels});
  phase.call.working_arguments = std::move(working);

  // Without a settled path (unrestricted mode without a manifest or a
  // policy, where nothing decides on it) the tool gets no confirmed path.
  const bool settled = paths.settled || phase.mode() != PermissionMode::unrestricted || phase.manifest();
  if (settled && writes_clipboard_from_path(phase.facts())) {
    if (auto image = text_member(phase.reviewed(), "image_path")) {
      phase.context.confirmed_path = std::move(*image);
    } else if (auto file = text_member(phase.reviewed(), "file_path")) {
      phase.context.confirmed_path = std::move(*file);
    }
  }
  // The screenshot tools write their picture only at the output path that
  // was confirmed.
  if (settled && confirms_screenshot_path(phase.facts())) {
    if (auto out_file = text_member(phase.reviewed(), "screenshot_out_file")) {
      phase.context.confirmed_path = std::move(*out_file);
    }
  }
  return go_on();
}

// ---- 25. Desktop input ----

Step desktop_input(Phase& phase) {
  if (!phase.holds("desktop_input")) return go_on();
  if (phase.call.launched_by_runtime && !phase.manifest()) return go_on();
  if (phase.mode() != PermissionMode::bounded && !phase.manifest()) return go_on();

  std::string ceiling = "foreground";
  if (!takes_foreground_input(phase.facts())) {
    ceiling = text_member(phase.reviewed(), "delivery_mode").value_or("background");
  }
  const std::optional<std::int64_t> pid = signed_integer(find_member(phase.reviewed(), "pid"));
  const std::optional<std::uint64_t> window_id = unsigned_integer(find_member(phase.reviewed(), "window_id"));
  Json subject = Json::object();
  std::string title;
  if (window_id) {
    subject["kind"] = "window_input";
    subject["pid"] = pid_or_null(pid);
    subject["window_id"] = *window_id;
    title = "Allow Zor to control window " + std::to_string(*window_id);
    if (pid) title += " of process " + std::to_string(*pid);
  } else if (pid) {
    subject["kind"] = "application_input";
    subject["pid"] = *pid;
    title = "Allow Zor to control process " + std::to_string(*pid);
  } else {
    auto display = read_display(phase);
    if (!display) return std::move(display.error());
    subject["kind"] = "display_input";
    for (auto& [key, value] : display->items()) subject[key] = std::move(value);
    title = "Allow Zor to control the current desktop";
  }
  subject["delivery_mode_ceiling"] = ceiling;
  title += " in " + ceiling + " mode";
  if (!complete_subject(phase, subject)) return cancelled();
  return ask(phase, std::move(subject), "desktop_input", using_tool(std::move(title), phase), kLongGrant,
             authz::RiskClass::r1);
}

// ---- 26 to 28. Exact operations ----

Step exact_operation(Phase& phase, std::string_view operation) {
  if (!phase.holds(operation)) return go_on();
  const bool process_control = operation == "process_control";
  if (process_control) {
    if (phase.call.launched_by_runtime && !phase.manifest()) return go_on();
  } else {
    const bool attested = phase.call.tool->holds_standing_grant(phase.context, operation, phase.reviewed());
    if (phase.stopped()) return cancelled();
    if (attested && !phase.manifest()) return go_on();
  }
  if (phase.driver.consent == nullptr) return end_with_failure(ConfirmationError::no_provider());
  const confirm::ExactOperation* exact = confirm::find_exact_operation(operation);
  const confirm::ExactOperationServices services{*phase.driver.consent, phase.driver.launched};
  auto confirmed = confirm::check_protected_resource_scope(services, *phase.call.tool, phase.context, *exact,
                                                           phase.reviewed(), phase.authority);
  if (phase.stopped()) return cancelled();
  if (!confirmed) return end_with(std::move(confirmed.error()));
  auto fresh = confirm::check_protected_resource_stale(services, *phase.call.tool, phase.context, operation,
                                                       phase.reviewed(), phase.authority, *confirmed);
  if (phase.stopped()) return cancelled();
  if (!fresh) return end_with(std::move(fresh.error()));
  if (process_control && phase.mode() != PermissionMode::unrestricted && phase.call.working_arguments.is_object()) {
    const Json* fingerprint = find_member(*confirmed, "fingerprint");
    phase.call.working_arguments["_protected_process_fingerprint"] = fingerprint ? *fingerprint : Json(nullptr);
  }
  return go_on();
}

// ---- 29. Driver configuration ----

Step scope_invalid(std::string message) {
  return end_with(contract::tool_refusal_result(consent::kScopeInvalidCode, message));
}

Step driver_configuration(Phase& phase) {
  if (!phase.holds("driver_configuration")) return go_on();
  if (phase.mode() == PermissionMode::unrestricted && !phase.manifest()) return go_on();
  const Json* properties = find_member(phase.call.tool->definition().input_schema, "properties");
  if (properties == nullptr || !properties->is_object()) {
    return scope_invalid("set_config has no reviewable input schema");
  }
  if (!phase.reviewed().is_object()) return scope_invalid("set_config arguments must be an object");
  Json changes = Json::object();
  std::string fields;
  for (const auto& [key, value] : phase.reviewed().items()) {
    if (key == "session" || key.starts_with('_')) continue;
    if (!properties->contains(key)) {
      return scope_invalid("set_config field '" + key + "' is not present in the concrete tool schema");
    }
    changes[key] = value;
    if (!fields.empty()) fields += ", ";
    fields += key;
  }
  if (changes.empty()) return scope_invalid("set_config did not contain a reviewed configuration field");
  Json subject = Json::object();
  subject["kind"] = "driver_configuration";
  subject["exact_changes"] = std::move(changes);
  return ask(phase, std::move(subject), "driver_configuration",
             "Allow Zor to change exact driver configuration field(s): " + fields, kShortGrant, authz::RiskClass::r2);
}

}  // namespace consent_steps

SettledTransferPaths settle_transfer_paths(const DriverContext& driver, std::string_view tool, Json& arguments,
                                           const authz::SessionAuthorizationContext& authority,
                                           const authz::PermissionPolicies& policies) {
  SettledTransferPaths out;
  if (!authz::has_enforcement_adapter(authz::classify_tool_authorization(tool, arguments),
                                      "file_transfer_and_output")) {
    return out;
  }
  const auto loaded = [](const policy::PolicySlot* slot) {
    return slot != nullptr && std::holds_alternative<policy::LoadedPermissionPolicy>(*slot);
  };
  const bool confirmed =
      authority.permission_mode != authz::PermissionMode::unrestricted || authority.manifest != nullptr;
  if (!confirmed && !loaded(policies.managed) && !loaded(policies.user)) {
    return out;
  }
  if (driver.platform == nullptr || driver.environment == nullptr) {
    out.refusal = authz::authorization_failure_refusal(consent::ConfirmationError::no_provider());
    return out;
  }
  auto settled = confirm::settle_file_transfer_paths(*driver.platform, *driver.environment, tool, arguments);
  if (!settled) {
    out.refusal = std::move(settled.error());
    return out;
  }
  out.settled = true;
  return out;
}

ConsentPhaseOutcome run_consent_phase(const DriverContext& driver, AdmittedCall& call, const CallAuthority& authority,
                                      const CallOptions& options, tool::CallContext& context) {
  using namespace consent_steps;
  Phase phase{driver, call, *authority.context, authority.bound, options, context};
  for (Step (*step)(Phase&) : {observation, clipboard, file_transfer}) {
    Step outcome = step(phase);
    if (!outcome || *outcome) return outcome;
  }
  call.redacted_arguments = args::redact_recorded_arguments(call.canonical_name, call.reviewed_arguments);
  if (Step outcome = desktop_input(phase); !outcome || *outcome) return outcome;
  for (std::string_view operation : {"browser_consequential_action", "browser_bound_input", "process_control"}) {
    if (Step outcome = exact_operation(phase, operation); !outcome || *outcome) return outcome;
  }
  return driver_configuration(phase);
}

}  // namespace zor::driver::core::pipeline
