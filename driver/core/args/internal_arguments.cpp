#include "driver/core/args/internal_arguments.h"

#include <optional>
#include <string>
#include <string_view>

#include "driver/core/args/members.h"
#include "driver/core/session/runtime_namespace.h"

namespace zor::driver::core::args {
namespace {

void set_or_remove(Json& arguments, std::string_view key, const std::optional<std::string>& value) {
  if (value) {
    arguments[key] = *value;
  } else {
    take_member(arguments, key);
  }
}

void qualify_text_member(Json& arguments, std::string_view key, std::string_view prefix) {
  const auto found = arguments.find(key);
  if (found == arguments.end() || !found->is_string()) {
    return;
  }
  std::string& text = found->get_ref<std::string&>();
  text = session::namespace_session_label(prefix, text);
}

}  // namespace

void apply_internal_call_arguments(Json& arguments, const session::CallSessionIdentity& binding,
                                   const authz::SessionAuthorization& authorization, bool bound,
                                   InternalCallOptions options) {
  if (!arguments.is_object()) {
    return;
  }
  if (options.browser_download_host_approved) {
    arguments["_zor_browser_download_mcp_host_approved"] = true;
  }
  if (options.native_window_pixels) {
    arguments["_native_window_pixels"] = true;
  }
  set_or_remove(arguments, "_session_id", binding.session_label);
  set_or_remove(arguments, "_transport_session_id", binding.transport_label);
  set_or_remove(arguments, "_public_session_label", binding.public_label);
  if (binding.bound && binding.session_label && arguments.contains("session")) {
    // A bound call runs in its bound session whatever it names: the tool
    // sees that one only.
    arguments["session"] = *binding.session_label;
  } else {
    qualify_text_member(arguments, "session", binding.namespace_prefix);
  }
  qualify_text_member(arguments, "cursor_id", binding.namespace_prefix);
  if (bound) {
    if (const auto& idle_timeout = authorization.limits().idle_timeout) {
      arguments["_session_idle_ttl_ms"] = authz::span_ms(*idle_timeout);
    }
  }
}

}  // namespace zor::driver::core::args
