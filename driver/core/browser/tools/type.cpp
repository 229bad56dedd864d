#include "driver/core/browser/tools/type.h"

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>

#include "common/utf8.h"
#include "driver/contract/tool_result.h"
#include "driver/core/browser/cdp_call.h"
#include "driver/core/browser/engine/frames.h"
#include "driver/core/browser/engine/revalidate.h"
#include "driver/core/browser/gates.h"
#include "driver/core/browser/input/focus_guard.h"
#include "driver/core/browser/input/trusted.h"
#include "driver/core/browser/result_fields.h"
#include "driver/core/browser/store.h"
#include "driver/core/browser/tools/frame.h"

namespace zor::driver::core::browser {
namespace {

namespace outputs = contract::outputs;

constexpr std::string_view kNotFocusReady = "the exact editable ref did not become focus-ready under CDP emulation";

BrowserRefusal type_refusal(BrowserRefusalKind kind, std::string_view message) { return new_browser_error(kind, message); }

BrowserTypeStopped stopped(BrowserRefusalKind kind, std::string_view message) {
  return BrowserTypeStopped{type_refusal(kind, message), 0};
}

// Waits unless the call has been stopped (its next command then fails).
void pause(Clock& clock, std::stop_token stop, std::chrono::milliseconds how_long) {
  if (stop.stop_requested()) return;
  clock.sleep_for(how_long);
}

std::string with_last_error(std::string_view text, const std::optional<std::string>& last_error) {
  std::string out(text);
  if (last_error) out += ": " + *last_error;
  return out;
}

bool is_json_true(const std::optional<Json>& value) { return value && value->is_boolean() && value->get<bool>(); }

class TypingSession {
 public:
  TypingSession(TabCommands& tab, TabCommands& closing, Clock& clock, std::stop_token stop, std::int64_t node)
      : tab_(tab), guard_(tab, closing), clock_(clock), stop_(std::move(stop)), node_(node) {}

  std::expected<Json, CdpCommandError> focus() { return tab_.send("DOM.focus", Json{{"backendNodeId", node_}}); }

  std::optional<Json> run(std::string_view function) {
    return page_function_value(tab_.send("Runtime.callFunctionOn", page_function_params(object_id, function)));
  }

  // Up to twenty DOM.focus + focus-ready rounds, 25 ms apart: whether the
  // element became ready, and the last DOM.focus error.
  bool focus_loop(std::optional<std::string>& last_error) {
    for (int attempt = 0; attempt < kFocusAttempts; ++attempt) {
      if (auto focused = focus(); !focused) {
        last_error = focused.error().text;
        return false;
      }
      if (is_json_true(run(kFocusReadyCheck))) return true;
      pause(clock_, stop_, kFocusAttemptPause);
    }
    return false;
  }

  // The insert route's preparation: the reason when it fails.
  std::optional<std::string> prepare_focus() {
    if (auto on = guard_.enable(); !on) return on.error().text;
    std::optional<std::string> last_error;
    if (focus_loop(last_error)) {
      pause(clock_, stop_, kFocusSettlePause);
      auto again = focus();
      if (again) return std::nullopt;
      last_error = again.error().text;
    }
    (void)guard_.disable();
    return with_last_error(kNotFocusReady, last_error);
  }

  // R, or the failure text.
  std::expected<std::uint64_t, std::string> select_for_replace() {
    auto reply = tab_.send("Runtime.callFunctionOn", page_function_params(object_id, kSelectForReplace));
    if (!reply) return std::unexpected(reply.error().text);
    const auto value = page_function_value(reply);
    if (value && value->is_number_unsigned()) return value->get<std::uint64_t>();
    if (value && value->is_number_integer() && value->get<std::int64_t>() >= 0) {
      return static_cast<std::uint64_t>(value->get<std::int64_t>());
    }
    return std::unexpected(std::string(
        "the ref is not a text input, textarea, or contenteditable element, so its content cannot be selected for "
        "replacement"));
  }

  std::optional<std::string> key(const Json& params) {
    auto sent = tab_.send("Input.dispatchKeyEvent", params);
    if (sent) return std::nullopt;
    return std::move(sent.error().text);
  }

  // Delete down and, only when that was accepted, up.
  std::optional<std::string> press_delete() {
    if (auto failed = key(delete_key_event_params("keyDown"))) return failed;
    return key(delete_key_event_params("keyUp"));
  }

  // The three Enter events; progress 1 before the first, 2 after the third.
  std::optional<std::string> press_enter_key() {
    enter_progress = 1;
    for (const char* type : {"keyDown", "char", "keyUp"}) {
      if (auto failed = key(cdp_key_event_params(type))) return failed;
    }
    enter_progress = 2;
    return std::nullopt;
  }

  // keyDown; char only after an accepted keyDown; keyUp always. The first
  // failure in that order.
  std::optional<std::string> type_character(std::string_view c) {
    const bool enter = c == "\n";
    const auto params = [&](std::string_view type) {
      return enter ? cdp_key_event_params(type) : character_key_event_params(type, c);
    };
    std::optional<std::string> first = key(params("keyDown"));
    if (!first) first = key(params("char"));
    auto up = key(params("keyUp"));
    if (!first) first = std::move(up);
    return first;
  }

  void keystroke_pause() { pause(clock_, stop_, kKeystrokePause); }
  void settle_pause() { pause(clock_, stop_, kFocusSettlePause); }

  TabCommands& tab_;
  FocusEmulationGuard guard_;
  Clock& clock_;
  std::stop_token stop_;
  std::int64_t node_ = 0;
  std::string object_id;
  int enter_progress = 0;
};

BrowserTypeStopped incomplete(std::uint64_t requested, std::uint64_t delivered, int enter_progress,
                              const std::string& error) {
  std::string message;
  if (enter_progress == 1) {
    message = "trusted Input typed all " + std::to_string(requested) +
              " character(s), but the trailing Enter key press failed partway, so the page may or may not have "
              "acted on it; read the page before retrying: " + error;
  } else if (enter_progress == 2) {
    message = "trusted Input typed all " + std::to_string(requested) +
              " character(s) and pressed Enter, but focus emulation could not be turned off: " + error;
  } else {
    message = "trusted Input typing stopped after " + std::to_string(delivered) + " of " + std::to_string(requested) +
              " character(s): " + error;
  }
  BrowserRefusal made = type_refusal(BrowserRefusalKind::input_incomplete, message);
  Json detail = Json::object();
  detail["requested_chars"] = requested;
  detail["delivered_chars"] = delivered;
  detail["enter_pressed"] = enter_progress == 2;
  detail["enter_uncertain"] = enter_progress == 1;
  detail["retryable"] = false;
  made.detail = std::move(detail);
  return BrowserTypeStopped{std::move(made), delivered};
}

std::string_view mode_name(BrowserTypeMode mode) {
  return mode == BrowserTypeMode::keystrokes ? "keystrokes" : "insert_text";
}

std::uint32_t clamped_count(std::uint64_t count) {
  return count > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                           : static_cast<std::uint32_t>(count);
}

outputs::ActionDeliveryMode delivery_of(std::optional<InputDeliveryMode> mode) {
  if (!mode) return outputs::ActionDeliveryMode::not_applicable;
  return *mode == InputDeliveryMode::foreground ? outputs::ActionDeliveryMode::foreground
                                                : outputs::ActionDeliveryMode::background;
}

ActionRecord typing_record(outputs::ActionEffect effect, std::optional<InputDeliveryMode> delivery,
                           std::uint64_t delivered) {
  ActionRecord record;
  record.effect = effect;
  record.transport = ActionTransport::browser_cdp_input_key;
  record.requested_delivery = delivery_of(delivery);
  record.actual_delivery = delivery_of(delivery);
  record.delivered_count = clamped_count(delivered);
  auto checked = checked_action_record(std::move(record));
  if (!checked) {
    std::fprintf(stderr, "zor: %s\n", "a browser typing record satisfies the stable contract");
    std::abort();
  }
  return std::move(*checked);
}

}  // namespace

std::vector<std::string_view> split_characters(std::string_view text) {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < text.size();) {
    // A well-formed sequence is one character; any other byte is one alone.
    const Utf8Step step = decode_utf8_step(text, i);
    const std::size_t length = step.valid ? step.length : 1;
    out.push_back(text.substr(i, length));
    i += length;
  }
  return out;
}

Json character_key_event_params(std::string_view type, std::string_view c) {
  Json out = Json::object();
  out["type"] = type;
  out["key"] = c;
  if (type == "char") {
    out["text"] = c;
    out["unmodifiedText"] = c;
  }
  return out;
}

Json delete_key_event_params(std::string_view type) {
  Json out = Json::object();
  out["type"] = type;
  out["key"] = "Delete";
  out["code"] = "Delete";
  out["windowsVirtualKeyCode"] = 46;
  out["nativeVirtualKeyCode"] = 46;
  return out;
}

Json page_function_params(std::string_view object_id, std::string_view function) {
  Json out = Json::object();
  out["objectId"] = object_id;
  out["functionDeclaration"] = function;
  out["returnByValue"] = true;
  return out;
}

std::optional<Json> page_function_value(const std::expected<Json, CdpCommandError>& reply) {
  if (!reply || !reply->is_object() || reply->contains("exceptionDetails")) return std::nullopt;
  const Json* value = find_member(find_member(*reply, "result"), "value");
  if (value == nullptr) return std::nullopt;
  return *value;
}

std::expected<BrowserTyped, BrowserTypeStopped> type_into_ref(TabCommands& tab, TabCommands& closing, Clock& clock,
                                                              std::stop_token stop, const BrowserTypeRequest& request,
                                                              const std::function<void(ViewportPoint)>& notice) {
  using K = BrowserRefusalKind;
  TypingSession s(tab, closing, clock, std::move(stop), request.backend_node_id);
  if (!s.focus()) {
    return std::unexpected(stopped(K::ref_stale, "the ref's node can no longer be focused \u2014 re-snapshot the tab"));
  }
  {
    const auto resolved = tab.send("DOM.resolveNode", Json{{"backendNodeId", request.backend_node_id}});
    const Json* object = resolved ? find_member(*resolved, "object") : nullptr;
    const Json* id = find_member(object, "objectId");
    if (id == nullptr || !id->is_string()) {
      return std::unexpected(stopped(K::ref_stale, "the ref's node no longer resolves in the live page"));
    }
    s.object_id = id->get<std::string>();
  }
  if (!is_json_true(s.run(kEditableFocusCheck))) {
    return std::unexpected(stopped(K::input_trust_unavailable, "the requested ref is not a focused editable element"));
  }
  std::string_view to_type = request.text;
  bool press_enter = false;
  if (to_type.ends_with('\n')) {
    const auto single_line = s.run(kSingleLineCheck);
    if (!single_line || !single_line->is_boolean()) {
      return std::unexpected(stopped(K::input_trust_unavailable,
                                     "could not tell whether the ref is a single-line field, so the trailing newline "
                                     "was not sent; nothing was typed"));
    }
    if (single_line->get<bool>()) {
      to_type.remove_suffix(1);
      press_enter = true;
    }
  }
  if (auto centre = scroll_ref_into_view(tab, request.backend_node_id); centre && notice) notice(*centre);

  const std::vector<std::string_view> characters = split_characters(to_type);
  const std::uint64_t n = characters.size();
  std::uint64_t replaced = 0;
  std::uint64_t delivered = 0;
  std::optional<std::string> failure;

  if (request.mode == BrowserTypeMode::insert_text) {
    const bool emulate = request.replace || press_enter;
    if (emulate) {
      if (auto reason = s.prepare_focus()) {
        return std::unexpected(
            stopped(K::input_trust_unavailable, "the inactive tab could not prepare trusted key input: " + *reason));
      }
    }
    bool insert = true;
    if (request.replace) {
      auto selected = s.select_for_replace();
      if (!selected) {
        (void)s.guard_.disable();
        return std::unexpected(
            stopped(K::action_unavailable, "replace=true could not select the ref's content: " + selected.error()));
      }
      replaced = *selected;
      if (to_type.empty()) {
        insert = false;
        if (replaced > 0) failure = s.press_delete();
      }
    }
    if (insert) {
      if (auto inserted = tab.send("Input.insertText", Json{{"text", to_type}}); inserted) {
        delivered = n;
      } else {
        failure = inserted.error().text;
      }
    }
    if (!failure && press_enter) failure = s.press_enter_key();
    if (s.guard_.held()) {
      if (auto off = s.guard_.disable(); !off) failure = off.error().text;
    }
  } else {
    if (auto on = s.guard_.enable(); !on) {
      return std::unexpected(
          stopped(K::input_trust_unavailable,
                  "the inactive tab could not enter CDP focus emulation for trusted keystrokes: " + on.error().text));
    }
    std::optional<std::string> last_error;
    if (!s.focus_loop(last_error)) {
      (void)s.guard_.disable();
      return std::unexpected(stopped(K::input_trust_unavailable, with_last_error(kNotFocusReady, last_error)));
    }
    s.settle_pause();
    if (auto focused = s.focus(); !focused) {
      (void)s.guard_.disable();
      return std::unexpected(
          stopped(K::ref_stale, "the exact editable ref became stale before trusted typing: " + focused.error().text));
    }
    if (request.replace) {
      auto selected = s.select_for_replace();
      if (!selected) {
        (void)s.guard_.disable();
        return std::unexpected(
            stopped(K::action_unavailable, "replace=true could not select the ref's content: " + selected.error()));
      }
      replaced = *selected;
      if (to_type.empty() && replaced > 0) failure = s.press_delete();
    }
    for (const std::string_view c : characters) {
      if (failure) break;
      failure = s.type_character(c);
      if (failure) break;
      ++delivered;
      s.keystroke_pause();
    }
    if (!failure && press_enter) failure = s.press_enter_key();
    if (auto off = s.guard_.disable(); !off) failure = off.error().text;
  }

  if (failure) return std::unexpected(incomplete(n, delivered, s.enter_progress, *failure));
  return BrowserTyped{n, delivered, replaced, s.enter_progress == 2};
}

std::optional<BrowserRefusal> type_ref_capability_refusal(const PageRefRecord& record, std::string_view ref) {
  if (record.ref_kind != kSemanticRefKind) return std::nullopt;
  for (const NodeActionKind action : record.actions) {
    if (action == NodeActionKind::type) return std::nullopt;
  }
  return type_refusal(BrowserRefusalKind::action_unavailable,
                 "semantic ref " + std::string(ref) + " does not declare the type action");
}

BrowserBodyOutcome browser_type_outcome(const BrowserTypeCall& call,
                                        std::expected<BrowserTyped, BrowserTypeStopped> typed) {
  if (!typed) {
    if (typed.error().delivered == 0) return std::move(typed.error().refusal);
    contract::ToolResult result = build_browser_refusal(typed.error().refusal);
    result.action_record = typing_record(outputs::ActionEffect::partial, call.delivery, typed.error().delivered);
    return result;
  }
  std::string summary = "typed " + std::to_string(typed->requested) + " char(s) into " + call.tab_id;
  if (call.replace) summary += ", replacing " + std::to_string(typed->replaced) + " char(s)";
  if (typed->enter_pressed) summary += " and pressed Enter";
  Json structured = Json::object();
  structured["status"] = "ok";
  structured["target_id"] = call.target_id;
  structured["tab_id"] = call.tab_id;
  structured["ref"] = call.ref;
  structured["frame"] = frame_kind_name(call.frame);
  structured["mode"] = mode_name(call.mode);
  structured["chars"] = typed->requested;
  structured["requested_chars"] = typed->requested;
  structured["delivered_chars"] = typed->delivered;
  structured["replace"] = call.replace;
  structured["replaced_chars"] = typed->replaced;
  structured["enter_pressed"] = typed->enter_pressed;
  contract::ToolResult result = contract::tool_result_text(std::move(summary));
  result.structured_content = std::move(structured);
  result.action_record = typing_record(outputs::ActionEffect::unverifiable, call.delivery, typed->delivered);
  return result;
}

BrowserBodyOutcome run_browser_type(BrowserEngine& engine, const tool::CallContext& context, Json arguments) {
  const auto delivery = raw_action_route_and_delivery_mode(BrowserInputTool::type, arguments).second;
  auto target_id = require_string_argument(arguments, "target_id");
  auto tab_id = require_string_argument(arguments, "tab_id");
  auto text = require_string_argument(arguments, "text");
  if (!target_id) return std::move(target_id.error());
  if (!tab_id) return std::move(tab_id.error());
  if (!text) return std::move(text.error());
  auto session = require_explicit_browser_session(arguments);
  if (!session) return std::move(session.error());
  BrowserTypeMode mode = BrowserTypeMode::insert_text;
  if (const auto given = json_arg_string(arguments, "mode")) {
    if (*given == "keystrokes") {
      mode = BrowserTypeMode::keystrokes;
    } else if (*given != "insert_text") {
      return contract::tool_error_result_from_string(R"(mode must be "insert_text" or "keystrokes", got )" +
                                                     quoted_for_message(*given));
    }
  }
  const Json* replace_member = find_member(arguments, "replace");
  const bool replace = replace_member != nullptr && replace_member->is_boolean() && replace_member->get<bool>();

  BrowserToolState& state = *engine.state;
  const std::string key = browser_session_key(context, *session);
  auto held = hold_bound_tab(
      engine, context, key, *target_id, *tab_id,
      contract::tool_error_result_from_str("browser_type was stopped while waiting for the tab"));
  if (!held) return std::move(held.error());
  RevalidatedBinding* binding = &held->binding;
  auto ref = require_string_argument(arguments, "ref");
  if (!ref) return std::move(ref.error());
  auto record = resolve_page_ref(*state.store, key, *target_id, *tab_id, *ref);
  if (!record) return std::move(record.error());
  if (auto refused = type_ref_capability_refusal(*record, *ref)) return std::move(*refused);
  const CdpCallWait wait = cdp_call_wait(context);
  auto frame_session = revalidate_ref_frame(*state.store, key, *target_id, *tab_id, binding->bound_tab(),
                                            ref_frame_locator(*record), wait);
  if (!frame_session) return std::move(frame_session.error());

  CdpConnection& connection = *binding->connection;
  CdpTabSession tab(connection, *frame_session, wait);
  CdpFocusRestoreTab closing(connection, *frame_session);
  CdpTabSession page(connection, binding->page_session_id, wait);
  InputBindingView view;
  view.page_session_id = binding->page_session_id;
  view.frame_x = binding->window.left;
  view.frame_y = binding->window.top;
  view.frame_width = binding->window.width;
  view.frame_height = binding->window.height;
  view.binding_text = binding->target.target_id;
  view.window_number = binding->window.window_id;
  view.page = &page;

  BrowserTypeRequest request;
  request.backend_node_id = record->backend_node_id;
  request.text = std::move(*text);
  request.mode = mode;
  request.replace = replace;
  auto typed = type_into_ref(tab, closing, state.clock, context.stop, request, [&](ViewportPoint point) {
    report_browser_input_point(*session, tab, point, *state.platform, view, BrowserInputKind::type);
  });

  BrowserTypeCall call;
  call.target_id = std::move(*target_id);
  call.tab_id = std::move(*tab_id);
  call.ref = std::move(*ref);
  call.frame = record->frame_kind;
  call.mode = mode;
  call.replace = replace;
  call.delivery = delivery;
  return browser_type_outcome(call, std::move(typed));
}

}  // namespace zor::driver::core::browser
