#include "driver/core/browser/tools/navigate.h"

#include <string>
#include <utility>

#include "driver/contract/tool_result.h"
#include "driver/core/browser/cdp_call.h"
#include "driver/core/browser/engine/revalidate.h"
#include "driver/core/browser/gates.h"
#include "driver/core/browser/result_fields.h"
#include "driver/core/browser/tools/click.h"
#include "driver/core/browser/tools/frame.h"
#include "lib/url/url.h"

namespace zor::driver::core::browser {

std::optional<std::string> browser_navigable_url(std::string_view input) {
  const auto parsed = url::parse_url(input);
  if (!parsed) return std::nullopt;
  if (parsed->scheme != "http" && parsed->scheme != "https" && parsed->scheme != "about") return std::nullopt;
  return url::url_href(input);
}

BrowserBodyOutcome run_browser_navigate(BrowserEngine& engine, const tool::CallContext& context, Json arguments) {
  auto target_id = require_string_argument(arguments, "target_id");
  auto tab_id = require_string_argument(arguments, "tab_id");
  auto url = require_string_argument(arguments, "url");
  if (!target_id) return std::move(target_id.error());
  if (!tab_id) return std::move(tab_id.error());
  if (!url) return std::move(url.error());
  auto session = require_explicit_browser_session(arguments);
  if (!session) return std::move(session.error());
  const auto destination = browser_navigable_url(*url);
  if (!destination) {
    return contract::tool_error_result_from_string("browser_navigate only accepts http/https/about URLs, got: " +
                                                   *url);
  }

  BrowserToolState& state = *engine.state;
  const std::string key = browser_session_key(context, *session);
  auto held = hold_bound_tab(
      engine, context, key, *target_id, *tab_id,
      contract::tool_error_result_from_str("browser_navigate was stopped while waiting for the tab"));
  if (!held) return std::move(held.error());
  RevalidatedBinding* binding = &held->binding;

  // An open dialog blocks the page: it is resolved first.
  CdpConnection& connection = *binding->connection;
  const std::string& page_target = binding->tab.page_target_id;
  if (const auto open = cdp_dialogs_get(connection, page_target)) {
    const std::string step = open->detached
                                 ? "its CDP session was detached, so browser_dialog cannot resolve it; close it in "
                                   "the browser"
                                 : "resolve it with browser_dialog before navigating";
    BrowserRefusal refusal = new_browser_error(BrowserRefusalKind::action_unavailable,
                                               "a " + open->kind + " dialog is open on the exact tab; " + step);
    refusal.detail = Json{{"dialog", dialog_state_fields(*open)}};
    return refusal;
  }
  // The document being left gets its JS context first. A document that ran
  // no script has none, and leaving such a document tells the JS engine
  // nothing: its nodes and layout, unreachable, wait for a collection that
  // only the engine's own allocations schedule, and a tab going from
  // script-free page to script-free page piles up hundreds of them. Leaving
  // a document that has a context has the renderer collect it soon. Best
  // effort: a failure, or a page too busy to answer in time, does not stop
  // the navigation.
  Json nothing = Json::object();
  nothing["expression"] = "void 0";
  nothing["silent"] = true;
  (void)cdp_send_command(connection, "Runtime.evaluate", nothing, binding->page_session_id, kDocumentContextLimit,
                         cdp_call_wait(context));
  Json params = Json::object();
  params["url"] = *destination;
  // The page may ask before it is left: the browser answers the command
  // only once its beforeunload dialog is resolved, so the call ends when
  // that dialog is recorded and hands it to browser_dialog.
  auto watched = send_watching_dialogs(connection, page_target, "Page.navigate", params, binding->page_session_id,
                                       cdp_call_wait(context));
  if (const auto* opened = std::get_if<CdpDialogOpened>(&watched)) {
    BrowserRefusal refusal = new_browser_error(
        BrowserRefusalKind::action_unavailable,
        "the navigation waits for the page's " + opened->dialog.kind + " dialog; accept it with browser_dialog " +
            "(dialog_id \"dialog-" + std::to_string(opened->dialog.seq) +
            "\") to leave the page, or dismiss it to stay");
    refusal.detail = Json{{"dialog", dialog_state_fields(opened->dialog)}};
    return refusal;
  }
  auto& reply = std::get<std::expected<Json, CdpCommandError>>(watched);
  if (!reply) return contract::tool_error_result_from_string("Page.navigate failed: " + reply.error().text);
  if (reply->is_object()) {
    if (const auto error = reply->find("errorText"); error != reply->end() && error->is_string()) {
      return contract::tool_error_result_from_string("navigation failed: " + error->get<std::string>());
    }
  }
  browser_store_invalidate_tab_refs(*state.store, key, *target_id, *tab_id);

  Json structured = Json::object();
  structured["status"] = "ok";
  structured["target_id"] = *target_id;
  structured["tab_id"] = *tab_id;
  structured["url"] = *url;
  structured["refs_invalidated"] = true;
  contract::ToolResult result = contract::tool_result_text("navigated " + *tab_id + " to " + *url);
  result.structured_content = std::move(structured);
  return result;
}

}  // namespace zor::driver::core::browser
