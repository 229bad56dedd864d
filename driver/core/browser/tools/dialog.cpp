#include "driver/core/browser/tools/dialog.h"

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "driver/contract/tool_result.h"
#include "driver/core/browser/cdp_call.h"
#include "driver/core/browser/engine/revalidate.h"
#include "driver/core/browser/gates.h"
#include "driver/core/browser/result_fields.h"
#include "driver/core/browser/tools/frame.h"

namespace zor::driver::core::browser {

namespace {

constexpr std::chrono::seconds kDialogEnableLimit{2};
constexpr std::chrono::seconds kDialogResolveLimit{20};

BrowserRefusal dialog_unavailable(std::string_view message) {
  return new_browser_error(BrowserRefusalKind::action_unavailable, message);
}

std::string dialog_id_of(const DialogRecord& record) { return "dialog-" + std::to_string(record.seq); }

contract::ToolResult ok_result(std::string summary, Json structured) {
  contract::ToolResult result = contract::tool_result_text(std::move(summary));
  result.structured_content = std::move(structured);
  return result;
}

Json head(std::string_view target_id, std::string_view tab_id) {
  Json out = Json::object();
  out["status"] = "ok";
  out["target_id"] = target_id;
  out["tab_id"] = tab_id;
  return out;
}

}  // namespace

BrowserBodyOutcome browser_dialog_on_tab(const BoundTab& tab, const Json& arguments, std::string_view target_id,
                                         std::string_view tab_id, std::string_view action,
                                         const CdpCallWait& wait) {
  CdpConnection& connection = *tab.connection;
  const std::string& page_target = tab.page_target_id;

  // Dialog events are recorded only for a mapped session: map the tab's
  // own and let the browser announce a dialog that is already open.
  if (!cdp_dialogs_get(connection, page_target) && !cdp_sessions_contains(connection, page_target)) {
    cdp_sessions_insert(connection, tab.page_session_id, page_target);
    auto enabled =
        cdp_send_command(connection, "Page.enable", Json::object(), tab.page_session_id, kDialogEnableLimit, wait);
    if (!enabled && !cdp_dialogs_get(connection, page_target)) {
      cdp_sessions_remove(connection, tab.page_session_id, page_target);
      return dialog_unavailable("the exact tab does not expose JavaScript dialog events: " + enabled.error().text);
    }
    // The reader routes in arrival order: an announcement that came before
    // the reply is already recorded; one more turn for anything it holds.
    std::this_thread::yield();
  }

  const std::optional<DialogRecord> record = cdp_dialogs_get(connection, page_target);
  if (!record) {
    if (action == "inspect") {
      Json structured = head(target_id, tab_id);
      structured["present"] = false;
      return ok_result("no page-owned JavaScript dialog is open in " + std::string(tab_id), std::move(structured));
    }
    return dialog_unavailable("no current page-owned JavaScript dialog exists on the exact tab");
  }
  const std::string dialog_id = dialog_id_of(*record);
  if (action == "inspect") {
    Json structured = head(target_id, tab_id);
    structured["present"] = true;
    structured["dialog_id"] = dialog_id;
    structured["kind"] = record->kind;
    structured["resolvable"] = !record->detached;
    return ok_result(record->kind + " dialog is open in " + std::string(tab_id), std::move(structured));
  }
  if (record->detached) {
    BrowserRefusal refusal = dialog_unavailable(
        "the dialog's CDP session was detached, so the driver cannot resolve it; close it in the browser");
    refusal.detail = Json{{"dialog", dialog_state_fields(*record)}};
    return refusal;
  }
  auto presented = require_string_argument(arguments, "dialog_id");
  if (!presented) return std::move(presented.error());
  if (*presented != dialog_id) return dialog_unavailable("the dialog capability is stale or belongs to another dialog");

  const bool accept = action == "accept";
  const std::optional<std::string> prompt_text = json_arg_string(arguments, "prompt_text");
  if (prompt_text && !(accept && record->kind == "prompt")) {
    return contract::tool_error_result_from_str("prompt_text is valid only when accepting a prompt dialog");
  }
  Json params = Json::object();
  params["accept"] = accept;
  if (prompt_text) params["promptText"] = *prompt_text;
  auto resolved = cdp_send_command(connection, "Page.handleJavaScriptDialog", params, record->session_id,
                                   kDialogResolveLimit, wait);
  if (!resolved) {
    const std::string& text = resolved.error().text;
    if (text.find("(-32602)") != std::string::npos && text.find("No dialog is showing") != std::string::npos) {
      cdp_dialogs_remove_if_seq(connection, page_target, record->seq);
      BrowserRefusal refusal = dialog_unavailable("the dialog is no longer showing on the exact tab; refresh page state");
      refusal.detail = Json{{"dialog", Json{{"present", false}}}};
      return refusal;
    }
    return dialog_unavailable("the exact JavaScript dialog could not be resolved: " + text);
  }
  cdp_dialogs_remove_if_seq(connection, page_target, record->seq);
  Json structured = head(target_id, tab_id);
  structured["dialog_id"] = dialog_id;
  structured["kind"] = record->kind;
  structured["action"] = action;
  return ok_result(std::string(action) + "ed " + record->kind + " dialog in " + std::string(tab_id),
                   std::move(structured));
}

BrowserBodyOutcome run_browser_dialog(BrowserEngine& engine, const tool::CallContext& context, Json arguments) {
  auto target_id = require_string_argument(arguments, "target_id");
  if (!target_id) return std::move(target_id.error());
  auto tab_id = require_string_argument(arguments, "tab_id");
  if (!tab_id) return std::move(tab_id.error());
  auto action = require_string_argument(arguments, "action");
  if (!action) return std::move(action.error());
  if (*action != "inspect" && *action != "accept" && *action != "dismiss") {
    return contract::tool_error_result_from_str("action must be inspect, accept, or dismiss");
  }
  // Both postures resolve over DevTools alike: no window is raised.
  if (const auto delivery = json_arg_string(arguments, "delivery_mode");
      delivery && *delivery != "background" && *delivery != "foreground") {
    return contract::tool_error_result_from_str("delivery_mode must be background or foreground");
  }
  auto session = require_explicit_browser_session(arguments);
  if (!session) return std::move(session.error());

  const std::string key = browser_session_key(context, *session);
  auto held = hold_bound_tab(
      engine, context, key, *target_id, *tab_id,
      contract::tool_error_result_from_str("browser_dialog was stopped while waiting for the tab"));
  if (!held) return std::move(held.error());
  RevalidatedBinding* binding = &held->binding;
  return browser_dialog_on_tab(binding->bound_tab(), arguments, *target_id, *tab_id, *action,
                               cdp_call_wait(context));
}

}  // namespace zor::driver::core::browser
