#include "driver/core/browser/tools/navigate.h"

#include <chrono>
#include <string>
#include <utility>

#include "driver/contract/tool_result.h"
#include "driver/core/browser/cdp/call.h"
#include "driver/core/browser/engine/revalidate.h"
#include "driver/core/browser/gates.h"
#include "driver/core/browser/result_fields.h"
#include "driver/core/browser/tools/frame.h"
#include "driver/core/url/url.h"

namespace zor::driver::core::browser {

namespace {

constexpr std::chrono::seconds kNavigateLimit{20};

}  // namespace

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
  auto gate = acquire_browser_keyed_gate(*state.store, engine.operation_gates, state.clock, key, *target_id, *tab_id,
                                         context.stop);
  if (!gate) {
    if (auto* refusal = std::get_if<BrowserRefusal>(&gate.error())) return std::move(*refusal);
    return contract::tool_error_result_from_str("browser_navigate was stopped while waiting for the tab");
  }
  auto binding = revalidate_browser_binding(engine, key, *target_id, *tab_id, context);
  if (!binding) return std::move(binding.error());

  Json params = Json::object();
  params["url"] = *destination;
  auto reply = cdp_send_command(*binding->connection, "Page.navigate", params, binding->page_session_id,
                                kNavigateLimit, cdp_call_wait(context));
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
