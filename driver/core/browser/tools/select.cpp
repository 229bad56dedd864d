#include "driver/core/browser/tools/select.h"

#include <string>
#include <utility>

#include "driver/contract/tool_result.h"
#include "driver/core/browser/cdp_call.h"
#include "driver/core/browser/engine/frames.h"
#include "driver/core/browser/engine/revalidate.h"
#include "driver/core/browser/gates.h"
#include "driver/core/browser/result_fields.h"
#include "driver/core/browser/store.h"
#include "driver/core/browser/tools/frame.h"

namespace zor::driver::core::browser {
namespace {

BrowserRefusal unavailable(std::string_view message) {
  return new_browser_error(BrowserRefusalKind::action_unavailable, message);
}

Json member_or_null(const Json& object, std::string_view key) {
  const Json* found = find_member(object, key);
  return found != nullptr ? *found : Json(nullptr);
}

}  // namespace

BrowserBodyOutcome select_in_ref(TabCommands& tab, std::int64_t backend_node_id, const BrowserSelectCall& call) {
  const auto resolved = tab.send("DOM.resolveNode", Json{{"backendNodeId", backend_node_id}});
  const Json* id = find_member(resolved ? find_member(*resolved, "object") : nullptr, "objectId");
  if (id == nullptr || !id->is_string()) {
    return new_browser_error(BrowserRefusalKind::ref_stale, "the ref's node no longer resolves in the live page");
  }
  Json params = Json::object();
  params["objectId"] = *id;
  params["functionDeclaration"] = kSelectOptionFunction;
  params["arguments"] = Json::array({Json{{"value", call.field}}, Json{{"value", call.wanted}}});
  params["returnByValue"] = true;
  const auto reply = tab.send("Runtime.callFunctionOn", params);
  if (!reply) return unavailable("the select script could not run on the ref: " + reply.error().text);
  // A page exception is no report, whatever its value holds.
  Json value = nullptr;
  if (reply->is_object() && !reply->contains("exceptionDetails")) {
    if (const Json* found = find_member(find_member(*reply, "result"), "value")) value = *found;
  }
  const Json* refused = find_member(value, "refused");
  if (refused != nullptr && refused->is_string()) return unavailable(refused->get<std::string>());
  const Json* changed = find_member(value, "changed");
  if (changed == nullptr || !changed->is_boolean()) {
    return unavailable("the select script failed before reporting a selection");
  }
  const Json label = member_or_null(value, "label");
  const std::string label_text = label.is_string() ? label.dump() : "null";
  const bool did_change = changed->get<bool>();
  std::string summary = did_change ? "selected " + label_text + " in " + call.tab_id +
                                         " and dispatched synthetic input and change events"
                                   : label_text + " was already selected in " + call.tab_id;
  Json structured = Json::object();
  structured["status"] = "ok";
  structured["target_id"] = call.target_id;
  structured["tab_id"] = call.tab_id;
  structured["ref"] = call.ref;
  structured["frame"] = frame_kind_name(call.frame);
  structured["changed"] = did_change;
  structured["value"] = member_or_null(value, "value");
  structured["label"] = label;
  contract::ToolResult result = contract::tool_result_text(std::move(summary));
  result.structured_content = std::move(structured);
  return result;
}

BrowserBodyOutcome run_browser_select(BrowserEngine& engine, const tool::CallContext& context, Json arguments) {
  auto target_id = require_string_argument(arguments, "target_id");
  auto tab_id = require_string_argument(arguments, "tab_id");
  auto ref = require_string_argument(arguments, "ref");
  if (!target_id) return std::move(target_id.error());
  if (!tab_id) return std::move(tab_id.error());
  if (!ref) return std::move(ref.error());
  auto label = json_arg_string(arguments, "label");
  auto value = json_arg_string(arguments, "value");
  if (label.has_value() == value.has_value()) {
    return contract::tool_error_result_from_str("pass exactly one of label or value");
  }
  auto session = require_explicit_browser_session(arguments);
  if (!session) return std::move(session.error());

  BrowserToolState& state = *engine.state;
  const std::string key = browser_session_key(context, *session);
  auto held = hold_bound_tab(
      engine, context, key, *target_id, *tab_id,
      contract::tool_error_result_from_str("browser_select was stopped while waiting for the tab"));
  if (!held) return std::move(held.error());
  RevalidatedBinding* binding = &held->binding;
  auto record = resolve_page_ref(*state.store, key, *target_id, *tab_id, *ref);
  if (!record) return std::move(record.error());
  const CdpCallWait wait = cdp_call_wait(context);
  auto frame_session = revalidate_ref_frame(*state.store, key, *target_id, *tab_id, binding->bound_tab(),
                                            ref_frame_locator(*record), wait);
  if (!frame_session) return std::move(frame_session.error());

  BrowserSelectCall call;
  call.target_id = std::move(*target_id);
  call.tab_id = std::move(*tab_id);
  call.ref = std::move(*ref);
  call.frame = record->frame_kind;
  call.field = label ? "label" : "value";
  call.wanted = label ? std::move(*label) : std::move(*value);
  CdpTabSession tab(*binding->connection, *frame_session, wait);
  return select_in_ref(tab, record->backend_node_id, call);
}

}  // namespace zor::driver::core::browser
