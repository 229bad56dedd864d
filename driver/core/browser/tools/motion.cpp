#include "driver/core/browser/tools/motion.h"

#include <chrono>
#include <mutex>
#include <utility>

#include "driver/contract/tool_result.h"
#include "driver/core/browser/cdp_call.h"
#include "driver/core/browser/binding/attachment.h"
#include "driver/core/browser/engine/page_session.h"
#include "driver/core/browser/engine/revalidate.h"
#include "driver/core/browser/gates.h"
#include "driver/core/browser/result_fields.h"
#include "driver/core/browser/store.h"
#include "driver/core/browser/tools/frame.h"

namespace zor::driver::core::browser {

namespace {

constexpr std::chrono::seconds kMotionEmulationLimit{20};

std::optional<std::string> motion_session_of(CdpConnection& connection, std::string_view page_target_id) {
  CdpStringTable& table = connection.shared->motion_sessions;
  std::lock_guard lock(table.mutex);
  auto found = table.map.find(std::string(page_target_id));
  if (found == table.map.end()) return std::nullopt;
  return found->second;
}

BrowserBodyOutcome emulation_failed(const std::string& text) {
  return contract::tool_error_result_from_string("Emulation.setEmulatedMedia failed: " + text);
}

BrowserBodyOutcome motion_ok(const BoundTab& tab, std::string_view target_id, std::string_view tab_id,
                             std::string_view mode) {
  Json structured = Json::object();
  structured["status"] = "ok";
  structured["target_id"] = target_id;
  structured["tab_id"] = tab_id;
  structured["mode"] = mode;
  structured["prefer_reduced_motion"] = mode == "reduce";
  structured["browser_generation"] = tab.binding_generation;
  structured["scope"] = "driver_owned_tab";
  structured["css_injected"] = false;
  contract::ToolResult result =
      contract::tool_result_text("browser motion policy for " + std::string(tab_id) + ": " + std::string(mode));
  result.structured_content = std::move(structured);
  return result;
}

}  // namespace

MotionMediaOutcome apply_reduced_motion_media(CdpConnection& connection, std::string_view session_id,
                                              std::string_view page_target_id, std::string_view mode,
                                              const CdpCallWait& wait) {
  Json features = Json::array();
  if (mode == "reduce") features.push_back(Json{{"name", "prefers-reduced-motion"}, {"value", "reduce"}});
  Json params = Json::object();
  params["media"] = "";
  params["features"] = std::move(features);
  auto sent =
      cdp_send_command(connection, "Emulation.setEmulatedMedia", params, session_id, kMotionEmulationLimit, wait);
  MotionMediaOutcome out;
  if (!sent) {
    out.error = sent.error().text;
    out.unknown_session = out.error->find("(-32001)") != std::string::npos;
  }
  if ((mode == "default" && !out.error) || out.unknown_session) {
    CdpStringTable& table = connection.shared->motion_sessions;
    std::lock_guard lock(table.mutex);
    if (auto found = table.map.find(std::string(page_target_id));
        found != table.map.end() && found->second == session_id) {
      table.map.erase(found);
    }
  }
  return out;
}

BrowserBodyOutcome browser_motion_policy_on_tab(const BoundTab& tab, std::string_view target_id,
                                                std::string_view tab_id, std::string_view mode,
                                                const CdpCallWait& wait) {
  if (tab.endpoint_access_class != EndpointAccessClass::driver_owned) {
    BrowserRefusal refusal = new_browser_error(
        BrowserRefusalKind::wrong_target_refused,
        "browser_motion_policy v0 is limited to driver-owned isolated browser tabs; existing user profiles and "
        "embedded applications are unchanged");
    refusal.detail = Json{{"reason", "motion_policy_driver_owned_only"},
                          {"endpoint_access_class", std::string(endpoint_access_class_name(tab.endpoint_access_class))},
                          {"requested_mode", mode}};
    return refusal;
  }
  CdpConnection& connection = *tab.connection;
  // A hint: the reader may drop the entry at any time; the reply decides.
  const std::optional<std::string> stored = motion_session_of(connection, tab.page_target_id);
  if (mode == "default") {
    if (!stored) return motion_ok(tab, target_id, tab_id, mode);
    const auto undone = apply_reduced_motion_media(connection, *stored, tab.page_target_id, mode, wait);
    // A session the browser no longer knows took its emulation with it.
    if (undone.error && !undone.unknown_session) return emulation_failed(*undone.error);
    // The session an earlier call left attached for its emulation is given
    // back now that nothing needs it (this call's own goes with the call).
    if (!undone.error && *stored != tab.page_session_id && !cdp_connection_keeps_session(connection, *stored)) {
      (void)cdp_detach_page_session(connection, *stored);
    }
    return motion_ok(tab, target_id, tab_id, mode);
  }
  if (stored) {
    const auto again = apply_reduced_motion_media(connection, *stored, tab.page_target_id, mode, wait);
    if (!again.error) return motion_ok(tab, target_id, tab_id, mode);
    if (!again.unknown_session) return emulation_failed(*again.error);
  }
  cdp_map_insert(connection.shared->motion_sessions, tab.page_target_id, tab.page_session_id);
  const auto applied = apply_reduced_motion_media(connection, tab.page_session_id, tab.page_target_id, mode, wait);
  if (applied.error) return emulation_failed(*applied.error);
  return motion_ok(tab, target_id, tab_id, mode);
}

BrowserBodyOutcome run_browser_motion_policy(BrowserEngine& engine, const tool::CallContext& context,
                                             Json arguments) {
  auto target_id = require_string_argument(arguments, "target_id");
  if (!target_id) return std::move(target_id.error());
  auto tab_id = require_string_argument(arguments, "tab_id");
  if (!tab_id) return std::move(tab_id.error());
  auto mode = require_string_argument(arguments, "mode");
  if (!mode) return std::move(mode.error());
  if (*mode != "reduce" && *mode != "default") {
    return contract::tool_error_result_from_string("mode must be \"reduce\" or \"default\", got " +
                                                   quoted_for_message(*mode));
  }
  auto session = require_explicit_browser_session(arguments);
  if (!session) return std::move(session.error());

  const std::string key = browser_session_key(context, *session);
  auto held = hold_bound_tab(
      engine, context, key, *target_id, *tab_id,
      contract::tool_error_result_from_str("browser_motion_policy was stopped while waiting for the tab"));
  if (!held) return std::move(held.error());
  RevalidatedBinding* binding = &held->binding;
  return browser_motion_policy_on_tab(binding->bound_tab(), *target_id, *tab_id, *mode,
                                      cdp_call_wait(context));
}

}  // namespace zor::driver::core::browser
