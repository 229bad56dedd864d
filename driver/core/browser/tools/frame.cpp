#include "driver/core/browser/tools/frame.h"

#include <cstdint>
#include <limits>
#include <utility>

#include "common/sha256.h"
#include "common/utf8.h"
#include "driver/contract/tool_result.h"
#include "driver/core/browser/cdp_call.h"
#include "driver/core/browser/engine/ownership.h"
#include "driver/core/browser/engine/revalidate.h"
#include "driver/core/browser/engine/targets.h"
#include "driver/core/session/runtime_namespace.h"
#include "lib/url/url.h"

namespace zor::driver::core::browser {

namespace {

const Json* frame_arg(const Json& arguments, std::string_view key) {
  if (!arguments.is_object()) return nullptr;
  const auto found = arguments.find(std::string(key));
  return found == arguments.end() ? nullptr : &*found;
}

const std::string* non_empty_string(const Json& arguments, std::string_view key) {
  const Json* value = frame_arg(arguments, key);
  if (value == nullptr || !value->is_string() || value->get_ref<const std::string&>().empty()) return nullptr;
  return &value->get_ref<const std::string&>();
}

bool has_tuple_origin(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp";
}

std::string tuple_origin(const url::ParsedUrl& parsed) {
  std::string out = parsed.scheme + "://" + parsed.host.value_or("");
  if (parsed.port) out += ":" + std::to_string(*parsed.port);
  return out;
}

// What follows a blob: URL's scheme (its path, which names the URL it was
// made for), the C0-and-space trim the parser applies to the whole text
// taken first.
std::string_view blob_inner(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  const auto colon = text.find(':');
  return colon == std::string_view::npos ? std::string_view{} : text.substr(colon + 1);
}

bool ascii_starts_with_about(std::string_view text) {
  constexpr std::string_view about = "about:";
  if (text.size() < about.size()) return false;
  for (std::size_t i = 0; i < about.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != about[i]) return false;
  }
  return true;
}

tool::ProtectedResourceError refusal_error(const BrowserRefusal& refusal) {
  return tool::ProtectedResourceError(refusal.message, std::string(browser_refusal_code(refusal.kind)));
}

}  // namespace

std::expected<std::string, tool::ToolResult> require_explicit_browser_session(const Json& arguments) {
  std::string session = "default";
  if (const Json* given = frame_arg(arguments, "session"); given != nullptr && given->is_string()) {
    session = given->get<std::string>();
  } else if (const Json* internal = frame_arg(arguments, "_session_id"); internal != nullptr && internal->is_string()) {
    session = internal->get<std::string>();
  }
  if (session.empty() || session == "default") {
    return std::unexpected(contract::tool_error_result_from_str(kExplicitBrowserSessionText));
  }
  return session;
}

std::optional<std::string> json_arg_string(const Json& arguments, std::string_view key) {
  const Json* value = frame_arg(arguments, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::string browser_session_key(const tool::CallContext& context, std::string_view session) {
  if (!context.runtime_namespace) return std::string(session);
  return session::namespace_session_label(
      std::string(session::kRuntimeNamespaceMarker) + *context.runtime_namespace + ":", session);
}

bool browser_target_is_driver_owned(BrowserToolState& state, const tool::CallContext& context,
                                    const Json& arguments) {
  const std::string* session = non_empty_string(arguments, "session");
  if (session == nullptr) return false;
  const std::string key = browser_session_key(context, *session);
  std::optional<std::int64_t> pid;
  if (const Json* given = frame_arg(arguments, "pid"); given != nullptr && given->is_number_integer()) {
    if (given->is_number_unsigned()) {
      if (given->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return false;
      }
      pid = static_cast<std::int64_t>(given->get<std::uint64_t>());
    } else {
      pid = given->get<std::int64_t>();
    }
  } else if (const Json* target = frame_arg(arguments, "target_id"); target != nullptr && target->is_string()) {
    const auto record = browser_store_target_lookup(*state.store, key, target->get_ref<const std::string&>());
    if (!record) return false;
    pid = static_cast<std::int64_t>(record->pid);
  }
  if (!pid) return false;
  if (is_driver_launched_browser(state, key, *pid, context.stop)) return true;
  return key != *session && is_driver_launched_browser(state, *session, *pid, context.stop);
}

std::optional<std::string> url_origin_serialization(std::string_view url) {
  const auto parsed = url::parse_url(url);
  if (!parsed) return std::nullopt;
  if (has_tuple_origin(parsed->scheme)) return tuple_origin(*parsed);
  if (parsed->scheme == "blob") {
    const auto inner = url::parse_url(blob_inner(url));
    if (inner && (inner->scheme == "http" || inner->scheme == "https")) return tuple_origin(*inner);
  }
  return std::string("null");
}

std::expected<std::string, tool::ProtectedResourceError> browser_live_origin(std::string_view live_url) {
  if (unicode_trim(live_url) == "about:blank") return std::string("about:blank");
  const auto parsed = url::parse_url(live_url);
  auto origin = url_origin_serialization(live_url);
  if (!parsed || !origin) {
    return std::unexpected(tool::ProtectedResourceError("the live top-level browser URL is invalid",
                                                        std::string(browser_refusal_code(
                                                            BrowserRefusalKind::wrong_target_refused))));
  }
  if (*origin == "null") return parsed->scheme + ":sha256:" + sha256_hex(live_url);
  return std::move(*origin);
}

std::expected<std::string, tool::ProtectedResourceError> browser_requested_origin(std::string_view url) {
  if (ascii_starts_with_about(url)) return std::string("about:");
  auto origin = url_origin_serialization(url);
  if (!origin) return std::unexpected(tool::ProtectedResourceError("the destination URL is invalid"));
  return std::move(*origin);
}

std::string_view browser_action_class(std::string_view tool_name) {
  if (tool_name == "browser_dialog") return "page_dialog_resolution";
  if (tool_name == "browser_navigate") return "navigation";
  if (tool_name == "get_browser_state") return "page_observation";
  return "page_input";
}

std::expected<Json, tool::ProtectedResourceError> describe_browser_protected_resource(
    BrowserEngine& engine, const tool::CallContext& context, const Json& arguments, std::string_view tool_name) {
  const std::string* session = non_empty_string(arguments, "session");
  if (session == nullptr) {
    return std::unexpected(tool::ProtectedResourceError("the browser operation requires an explicit session"));
  }
  const std::string* target_id = non_empty_string(arguments, "target_id");
  if (target_id == nullptr) {
    return std::unexpected(tool::ProtectedResourceError("the browser operation requires an exact target_id"));
  }
  const std::string* tab_id = non_empty_string(arguments, "tab_id");
  if (tab_id == nullptr) {
    return std::unexpected(tool::ProtectedResourceError("the browser operation requires an exact tab_id"));
  }
  const std::string key = browser_session_key(context, *session);

  auto binding = revalidate_browser_binding(engine, key, *target_id, *tab_id, context);
  if (!binding) return std::unexpected(refusal_error(binding.error()));
  auto live_url = prove_top_level_document(*binding->connection, binding->page_session_id,
                                           binding->tab.page_target_id, cdp_call_wait(context));
  if (!live_url) return std::unexpected(refusal_error(live_url.error()));
  auto live_origin = browser_live_origin(*live_url);
  if (!live_origin) return std::unexpected(std::move(live_origin.error()));

  Json requested_origin = nullptr;
  if (tool_name == "browser_navigate") {
    const Json* url = frame_arg(arguments, "url");
    if (url == nullptr || !url->is_string()) {
      return std::unexpected(tool::ProtectedResourceError("browser_navigate requires a destination URL"));
    }
    auto origin = browser_requested_origin(url->get_ref<const std::string&>());
    if (!origin) return std::unexpected(std::move(origin.error()));
    requested_origin = std::move(*origin);
  }

  // The fingerprint is the process as recorded at bind time, which the
  // revalidation has just proven is still the one running.
  const consent::ProcessIdentity& process = binding->target.process;
  authz::ProcessFingerprint fingerprint;
  fingerprint.pid = static_cast<std::int64_t>(binding->target.pid);
  fingerprint.start_time = process.start_time;
  fingerprint.executable = process.executable;

  Json resource = Json::object();
  resource["kind"] = kBrowserTabResourceKind;
  resource["target_id"] = *target_id;
  resource["tab_id"] = *tab_id;
  resource["pid"] = static_cast<std::int64_t>(binding->target.pid);
  resource["process_fingerprint"] = authz::process_identity_to_json(fingerprint);
  resource["binding_generation"] = binding->target.generation;
  resource["cdp_target_id"] = binding->tab.page_target_id;
  resource["tab_generation"] = binding->tab.generation;
  resource["live_origin"] = std::move(*live_origin);
  resource["requested_origin"] = std::move(requested_origin);
  resource["action_class"] = browser_action_class(tool_name);
  if (tool_name == "browser_dialog") {
    const Json* dialog_id = frame_arg(arguments, "dialog_id");
    const Json* action = frame_arg(arguments, "action");
    const Json* delivery = frame_arg(arguments, "delivery_mode");
    const Json* prompt = frame_arg(arguments, "prompt_text");
    resource["dialog_id"] = dialog_id != nullptr ? *dialog_id : Json(nullptr);
    resource["dialog_action"] = action != nullptr ? *action : Json(nullptr);
    resource["delivery_mode"] = delivery != nullptr && delivery->is_string() ? *delivery : Json("background");
    resource["prompt_text_present"] = prompt != nullptr && prompt->is_string();
  }
  return resource;
}

std::expected<HeldBoundTab, BrowserBodyOutcome> hold_bound_tab(BrowserEngine& engine, const tool::CallContext& context,
                                                               std::string_view session_key, std::string_view target_id,
                                                               std::string_view tab_id, BrowserBodyOutcome stopped) {
  BrowserToolState& state = *engine.state;
  auto gate = acquire_browser_keyed_gate(*state.store, engine.operation_gates, state.clock, session_key, target_id,
                                         tab_id, context.stop);
  if (!gate) {
    if (auto* refusal = std::get_if<BrowserRefusal>(&gate.error())) return std::unexpected(std::move(*refusal));
    return std::unexpected(std::move(stopped));
  }
  auto binding =
      revalidate_browser_binding(engine, session_key, target_id, std::optional<std::string>(tab_id), context);
  if (!binding) return std::unexpected(std::move(binding.error()));
  return HeldBoundTab{std::move(*gate), std::move(*binding)};
}

}  // namespace zor::driver::core::browser
