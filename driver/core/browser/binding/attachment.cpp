#include "driver/core/browser/binding/attachment.h"

#include <string>
#include <utility>

namespace zor::driver::core::browser {

std::string_view endpoint_access_class_name(EndpointAccessClass access) {
  switch (access) {
    case EndpointAccessClass::driver_owned: return "driver_owned";
    case EndpointAccessClass::existing_profile_approved: return "existing_profile_approved";
    case EndpointAccessClass::embedded_application: return "embedded_application";
    case EndpointAccessClass::external_consumer_browser: return "external_consumer_browser";
  }
  return "driver_owned";
}

std::string_view endpoint_transport_name(EndpointTransport transport) {
  switch (transport) {
    case EndpointTransport::spawned_exact: return "spawned_exact";
    case EndpointTransport::dev_tools_active_port: return "dev_tools_active_port";
    case EndpointTransport::legacy_json_version: return "legacy_json_version";
    case EndpointTransport::embedded_descendant: return "embedded_descendant";
  }
  return "spawned_exact";
}

std::expected<EndpointAccessClass, BrowserRefusal> browser_not_attached_refusal(bool approved_endpoint, bool attached,
                                                                              BrowserProcessRole role) {
  if (approved_endpoint) return EndpointAccessClass::existing_profile_approved;
  if (attached) return EndpointAccessClass::driver_owned;
  switch (role) {
    case BrowserProcessRole::embedded_application: return EndpointAccessClass::embedded_application;
    case BrowserProcessRole::helper_process:
      return std::unexpected(new_browser_error(
          BrowserRefusalKind::wrong_target_refused,
          "the requested pid is a browser renderer, GPU, or utility helper; select the exact top-level browser "
          "process instead"));
    case BrowserProcessRole::ambiguous:
      return std::unexpected(new_browser_error(
          BrowserRefusalKind::route_unavailable,
          "the browser process role is ambiguous, so endpoint access cannot be authorized"));
    case BrowserProcessRole::top_level_browser: break;
  }
  BrowserRefusal refusal = new_browser_error(
      BrowserRefusalKind::consent_required,
      "Zor is not attached to this browser window yet. Call browser_prepare with this pid and window_id and strategy "
      "{\"kind\":\"existing_profile\"} (detail.next_call has the exact arguments). It attaches the browser tools, or "
      "refuses with nothing changed and says why; any approval the host requires is handled there. Do not switch to "
      "desktop pointer tools for this page: they move the user's pointer.");
  Json detail = Json::object();
  detail["reason"] = "consumer_profile_endpoint_requires_grant";
  detail["supported_strategies"] = Json::array({"existing_profile"});
  detail["next_action"] = "browser_prepare";
  refusal.detail = std::move(detail);
  return std::unexpected(std::move(refusal));
}

BrowserRefusal endpoint_closed_refusal(BrowserRefusal error, std::string_view session, std::int64_t pid) {
  if (error.kind != BrowserRefusalKind::requires_setup) return error;
  BrowserRefusal refusal = new_browser_error(
      BrowserRefusalKind::requires_setup,
      "pid " + std::to_string(pid) +
          " is an Electron app with no DevTools endpoint. To read and drive a copy of it, call browser_prepare in "
          "detail.next_call: it launches a separate driver-owned instance on a fresh profile (the user's open window "
          "and its data are not attached), then bind that instance's window. To attach the user's own instance "
          "instead, it must be restarted with --remote-debugging-port=0; only the user can decide that.");
  Json arguments = Json::object();
  arguments["pid"] = pid;
  arguments["session"] = session;
  arguments["allow_launch"] = true;
  arguments["profile"] = Json{{"mode", "isolated_new"}};
  Json next = Json::object();
  next["tool"] = "browser_prepare";
  next["arguments"] = std::move(arguments);
  Json detail = Json::object();
  detail["reason"] = "embedded_application_endpoint_closed";
  detail["supported_strategies"] = Json::array({"isolated_new", "remote_debugging_port_at_launch"});
  detail["next_call"] = std::move(next);
  refusal.detail = std::move(detail);
  return refusal;
}

}  // namespace zor::driver::core::browser
