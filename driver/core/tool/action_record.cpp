#include "driver/core/tool/action_record.h"

#include <algorithm>
#include <array>
#include <limits>
#include <variant>

#include "driver/contract/catalog.h"
#include "lib/unicode/unicode.h"

namespace zor::driver::core::tool {
namespace {

using contract::enum_name;
using contract::EnumNames;
using contract::outputs::ActionCommit;
using contract::outputs::ActionDelivery;
using contract::outputs::ActionDeliveryMode;
using contract::outputs::ActionEffect;
using contract::outputs::ActionError;
using contract::outputs::ActionEscalation;
using contract::outputs::ActionEscalationReason;
using contract::outputs::ActionEscalationTarget;
using contract::outputs::ActionEvidence;
using contract::outputs::ActionEvidenceKind;
using contract::outputs::ActionRecordEscalation;
using contract::outputs::ActionRecordEscalationKind;
using contract::outputs::ActionRecordEvidence;
using contract::outputs::ActionRecordEvidenceKind;
using contract::outputs::ActionRefusal;
using contract::outputs::ActionResult;
using contract::outputs::ActionTransport;

// ---- Reading the structured content ------------------------------------------

const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) {
    return nullptr;
  }
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const std::string* record_string_member(const Json& object, const char* key) {
  const Json* value = member(object, key);
  return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

bool string_member_is(const Json& object, const char* key, std::string_view expected) {
  const std::string* value = record_string_member(object, key);
  return value != nullptr && *value == expected;
}

// The first string at `outer`/`inner` (or at `outer` when `inner` is null).
const std::string* string_at(const Json& object, const char* outer, const char* inner) {
  if (inner == nullptr) {
    return record_string_member(object, outer);
  }
  const Json* nested = member(object, outer);
  return nested == nullptr ? nullptr : record_string_member(*nested, inner);
}

template <class E>
std::optional<E> enum_of(std::string_view name) {
  const auto& names = EnumNames<E>::values;
  const auto it = std::find(names.begin(), names.end(), name);
  if (it == names.end()) {
    return std::nullopt;
  }
  return static_cast<E>(it - names.begin());
}

bool is_one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// ---- Route words -------------------------------------------------------------

// How a route word picks its path: always the same one, or the first path
// when the tool writes values / is `scroll` / the call asked for foreground
// delivery, the second otherwise.
enum class Pick : std::uint8_t { always, value_tools, scroll_tool, foreground };

struct RouteWord {
  std::string_view word;
  Pick pick;
  ActionTransport first;
  ActionTransport second;
};

constexpr RouteWord fixed(std::string_view word, ActionTransport transport) {
  return {word, Pick::always, transport, transport};
}

using enum ActionTransport;
constexpr std::array kRouteWords{
    RouteWord{"ax", Pick::value_tools, windows_uia_value, windows_uia_invoke},
    RouteWord{"ax_fg", Pick::value_tools, windows_uia_value, windows_uia_invoke},
    RouteWord{"uia", Pick::scroll_tool, windows_uia_scroll, windows_uia_invoke},
    fixed("uia_expand_collapse", windows_uia_expand_collapse),
    fixed("msaa", windows_msaa_action),
    fixed("PostMessage", windows_post_message),
    fixed("post_message", windows_post_message),
    fixed("SendInput", windows_send_input),
    fixed("key_events_fg", windows_send_input),
    RouteWord{"key_events", Pick::foreground, windows_send_input, windows_post_message},
    RouteWord{"pixel", Pick::foreground, windows_send_input, windows_targeted_injection},
    fixed("hid", macos_cg_event_hid),
    fixed("cgevent_fg", macos_cg_event_hid),
    fixed("cgevent_hid", macos_cg_event_hid),
    RouteWord{"cgevent", Pick::foreground, macos_cg_event_hid, macos_cg_event_pid},
    fixed("appkit_activated", macos_cg_event_pid),
    fixed("trusted", browser_cdp_input_mouse),
    fixed("pty", linux_pty),
    fixed("atspi", linux_at_spi_action),
    fixed("x11_atspi", linux_at_spi_action),
    fixed("wayland_atspi", linux_at_spi_action),
    fixed("xtest", linux_x_test),
    fixed("x11_pixel", linux_x_test),
    fixed("x11_pixel_fg", linux_x_test),
    fixed("x11_xtest_fg", linux_x_test),
    fixed("xtest_desktop", linux_x_test),
    fixed("xtest_core_grab", linux_x_test),
    fixed("click_type_fg", linux_x_test),
    fixed("click_select_fg", linux_x_test),
    fixed("x11_xsendevent", linux_x_send_event),
    fixed("mpx_uinput", linux_x11_mpx_uinput),
    fixed("mpx_pointer", linux_x11_mpx_uinput),
    fixed("click_type_mpx", linux_x11_mpx_uinput),
    fixed("click_select_mpx", linux_x11_mpx_uinput),
    fixed("wayland_focused", linux_libei),
    fixed("wayland_activate", linux_libei),
    fixed("wayland_desktop", linux_wayland_virtual_pointer),
    fixed("zor_compositor_inject", linux_zor_compositor_inject),
    fixed("wayland_zor_compositor", linux_zor_compositor_inject),
};

// Route words are short identifiers; nothing longer names a path.
constexpr std::size_t kMaxRouteWord = 22;
static_assert(std::ranges::all_of(kRouteWords, [](const RouteWord& r) { return r.word.size() <= kMaxRouteWord; }));

bool is_value_tool(std::string_view tool) { return is_one_of(tool, {"type_text", "type_text_chars", "set_value"}); }

// Tools whose input is a pointer event when nothing else says how it went.
bool is_pointer_tool(std::string_view tool) {
  return is_one_of(tool, {"drag", "click", "scroll", "mouse_drag", "right_click", "double_click", "mouse_button_down",
                          "mouse_button_up", "parallel_mouse_drag"});
}

bool is_key_tool(std::string_view tool) {
  return is_one_of(tool, {"hotkey", "type_text", "type_text_chars", "press_key"});
}

std::optional<ActionTransport> transport_of_route_word(std::string_view word, std::string_view tool, bool foreground) {
  if (word.size() > kMaxRouteWord) {
    return std::nullopt;
  }
  for (const RouteWord& r : kRouteWords) {
    if (r.word != word) {
      continue;
    }
    switch (r.pick) {
      case Pick::always: return r.first;
      case Pick::value_tools: return is_value_tool(tool) ? r.first : r.second;
      case Pick::scroll_tool: return tool == "scroll" ? r.first : r.second;
      case Pick::foreground: return foreground ? r.first : r.second;
    }
  }
  return std::nullopt;
}

// The path when the result names no route word.
std::optional<ActionTransport> default_transport(std::string_view tool, const Json& arguments, bool foreground,
                                                 bool refused) {
  if (string_member_is(arguments, "scope", "desktop")) {
    return windows_send_input;
  }
  if (is_pointer_tool(tool)) {
    return foreground ? windows_send_input : windows_targeted_injection;
  }
  if (is_key_tool(tool)) {
    return foreground ? windows_send_input : windows_post_message;
  }
  if (tool == "set_value") {
    return windows_uia_value;
  }
  if (tool == "move_cursor" && refused) {
    return agent_cursor_overlay;
  }
  return std::nullopt;
}

// Words whose input went to the foreground window.
bool route_word_is_foreground(std::string_view word) {
  return word.ends_with("_fg") || is_one_of(word, {"hid", "SendInput", "cgevent_hid", "wayland_focused",
                                                   "wayland_activate"});
}

ActionEffect effect_of(const Json& structured) {
  if (string_member_is(structured, "status", "refused")) {
    return ActionEffect::refused;
  }
  const std::string* effect = record_string_member(structured, "effect");
  if (effect != nullptr) {
    if (*effect == "confirmed") return ActionEffect::confirmed;
    if (*effect == "partial") return ActionEffect::partial;
    if (*effect == "refused") return ActionEffect::refused;
    if (*effect == "suspected_noop") return ActionEffect::suspected_noop;
  }
  return ActionEffect::unverifiable;
}

std::optional<ActionDeliveryMode> actual_delivery_of(const Json& arguments, const Json& structured,
                                                     const std::string* route_word) {
  if (string_member_is(arguments, "scope", "desktop")) {
    return ActionDeliveryMode::not_applicable;
  }
  const std::string* from_result = record_string_member(structured, "delivery_mode");
  const std::string* mode = from_result != nullptr ? from_result : record_string_member(arguments, "delivery_mode");
  if (mode != nullptr && *mode == "foreground") {
    return ActionDeliveryMode::foreground;
  }
  // Only the tool can say its input stayed in the background; the call's
  // request is no proof of that.
  if (mode == from_result && mode != nullptr && *mode == "background") {
    return ActionDeliveryMode::background;
  }
  if (route_word == nullptr) {
    return ActionDeliveryMode::unknown;
  }
  return route_word_is_foreground(*route_word) ? ActionDeliveryMode::foreground : ActionDeliveryMode::background;
}

std::optional<std::uint32_t> delivered_count_of(const Json& structured) {
  const Json* count = member(structured, "delivered_chars");
  if (count == nullptr || !count->is_number_integer()) {
    return std::nullopt;
  }
  if (count->is_number_unsigned()) {
    const auto value = count->get<std::uint64_t>();
    if (value > std::numeric_limits<std::uint32_t>::max()) {
      return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
  }
  const auto value = count->get<std::int64_t>();
  if (value < 0 || value > std::int64_t{std::numeric_limits<std::uint32_t>::max()}) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

bool has_evidence_kind(const std::vector<ActionRecordEvidence>& evidence, ActionRecordEvidenceKind kind) {
  return std::ranges::any_of(evidence, [kind](const ActionRecordEvidence& item) { return item.kind == kind; });
}

// Whether the result's own "evidence" list holds an item of `kind`.
bool result_lists_evidence(const Json& structured, std::string_view kind) {
  const Json* evidence = member(structured, "evidence");
  if (evidence == nullptr || !evidence->is_array()) {
    return false;
  }
  return std::ranges::any_of(*evidence, [kind](const Json& item) { return string_member_is(item, "kind", kind); });
}

std::optional<ActionRecordEscalation> escalation_of(const Json& structured) {
  const Json* escalation = member(structured, "escalation");
  if (escalation == nullptr) {
    return std::nullopt;
  }
  const std::string* recommended = record_string_member(*escalation, "recommended");
  if (recommended == nullptr) {
    return std::nullopt;
  }
  ActionRecordEscalation out;
  if (*recommended == "px" || *recommended == "pixel") {
    out.kind = ActionRecordEscalationKind::retry_with_pixel_target;
  } else if (*recommended == "page") {
    out.kind = ActionRecordEscalationKind::retry_with_page_action;
  } else if (*recommended == "session") {
    out.kind = ActionRecordEscalationKind::expand_capture_scope;
  } else if (*recommended == "foreground") {
    out.kind = ActionRecordEscalationKind::retry_with_foreground_delivery;
  } else {
    return std::nullopt;
  }
  if (const std::string* reason = record_string_member(*escalation, "reason")) {
    out.detail = *reason;
  }
  return out;
}

std::optional<ActionRefusal> refusal_of(const Json& structured) {
  const std::string* code = string_at(structured, "refusal", "code");
  if (code == nullptr) {
    code = record_string_member(structured, "code");
  }
  if (code == nullptr) {
    return std::nullopt;
  }
  ActionRefusal out{*code, std::nullopt};
  static constexpr std::array<std::pair<const char*, const char*>, 4> kHintPlaces{
      {{"refusal", "hint"}, {"refusal", "message"}, {"hint", nullptr}, {"message", nullptr}}};
  for (const auto& [outer, inner] : kHintPlaces) {
    if (const std::string* hint = string_at(structured, outer, inner)) {
      out.hint = *hint;
      break;
    }
  }
  return out;
}

// ---- The public projection -------------------------------------------------------

constexpr std::string_view kCheckMark = "\xE2\x9C\x85";  // U+2705

std::optional<std::string_view> check_mark_prefix(ActionEffect effect) {
  switch (effect) {
    case ActionEffect::confirmed: return std::nullopt;
    case ActionEffect::partial: return "Partly done:";
    case ActionEffect::unverifiable: return "Sent, effect not verified:";
    case ActionEffect::suspected_noop: return "Sent, but probably had no effect:";
    case ActionEffect::refused: return "Refused:";
  }
  return std::nullopt;
}

ActionEscalation public_escalation(ActionRecordEscalationKind kind, ActionEffect effect) {
  using Kind = ActionRecordEscalationKind;
  ActionEscalation out;
  switch (kind) {
    case Kind::activate_target:
    case Kind::retry_with_foreground_delivery:
      out = {ActionEscalationTarget::foreground, ActionEscalationReason::delivery_failed};
      break;
    case Kind::retry_with_pixel_target:
      out = {ActionEscalationTarget::pixel, ActionEscalationReason::effect_unconfirmed};
      break;
    case Kind::retry_with_page_action:
      out = {ActionEscalationTarget::page, ActionEscalationReason::effect_unconfirmed};
      break;
    case Kind::refresh_page_state:
      out = {ActionEscalationTarget::page, ActionEscalationReason::route_unavailable};
      break;
    case Kind::request_permission:
    case Kind::elevate_access:
      // A missing permission stays the reason even when nothing happened.
      return {ActionEscalationTarget::session, ActionEscalationReason::permission_required};
    case Kind::expand_capture_scope:
    case Kind::prepare_session:
      out = {ActionEscalationTarget::session, ActionEscalationReason::route_unavailable};
      break;
  }
  if (effect == ActionEffect::suspected_noop) {
    out.reason = ActionEscalationReason::suspected_noop;
  }
  return out;
}

// "✅   Done" becomes "<prefix> Done": the mark and the white space after it
// give way to the effect.
void prefix_check_mark_texts(std::vector<contract::ContentItem>& content, std::string_view prefix) {
  for (auto& item : content) {
    auto* text = std::get_if<contract::TextContent>(&item);
    if (text == nullptr || !text->text.starts_with(kCheckMark)) {
      continue;
    }
    const std::string_view rest = std::string_view(text->text).substr(kCheckMark.size());
    // Trimming both ends finds where the leading white space stops; the
    // trailing end is kept.
    const std::string_view trimmed = unicode::trim_unicode_space(rest);
    const std::string_view kept = rest.substr(static_cast<std::size_t>(trimmed.data() - rest.data()));
    std::string rewritten;
    rewritten.reserve(prefix.size() + 1 + kept.size());
    rewritten.append(prefix).push_back(' ');
    rewritten.append(kept);
    text->text = std::move(rewritten);
  }
}

std::optional<std::string> summary_of(const std::vector<contract::ContentItem>& content) {
  for (const auto& item : content) {
    const auto* text = std::get_if<contract::TextContent>(&item);
    if (text != nullptr && !unicode::trim_unicode_space(text->text).empty()) {
      return text->text;
    }
  }
  return std::nullopt;
}

}  // namespace

ActionDeliveryMode requested_delivery_of_arguments(const Json& arguments) {
  const std::string* mode = record_string_member(arguments, "delivery_mode");
  if (mode != nullptr && *mode == "foreground") {
    return ActionDeliveryMode::foreground;
  }
  if (mode != nullptr && *mode == "background") {
    return ActionDeliveryMode::background;
  }
  if (string_member_is(arguments, "scope", "desktop")) {
    return ActionDeliveryMode::not_applicable;
  }
  return ActionDeliveryMode::background;
}

std::optional<ActionRecord> derive_action_record(std::string_view tool, const Json& arguments,
                                                 const Json& structured) {
  if (!contract::is_action_result_tool(tool) || tool.starts_with("browser_")) {
    return std::nullopt;
  }
  ActionRecord record;
  record.effect = effect_of(structured);
  const bool refused = record.effect == ActionEffect::refused;
  if (tool == "move_cursor" && !refused) {
    return std::nullopt;
  }
  record.requested_delivery = requested_delivery_of_arguments(arguments);
  const bool foreground = string_member_is(arguments, "delivery_mode", "foreground");

  const std::string* route_word = record_string_member(structured, "path");
  if (route_word == nullptr) {
    route_word = record_string_member(structured, "route");
  }
  // An empty word names no path, but it still says how the input went.
  std::optional<ActionTransport> transport =
      route_word != nullptr && !route_word->empty() ? transport_of_route_word(*route_word, tool, foreground)
                                                    : default_transport(tool, arguments, foreground, refused);
  if (!transport) {
    return std::nullopt;
  }
  record.transport = *transport;
  if (!refused) {
    record.actual_delivery = actual_delivery_of(arguments, structured, route_word);
  }

  if (structured.is_object()) {
    record.delivered_count = delivered_count_of(structured);
    if (const std::string* committed = record_string_member(structured, "committed")) {
      record.commit = enum_of<ActionCommit>(*committed);
    }
    // A verified write was read back through the accessibility tree; that
    // read-back comes first.
    const bool writes_value = is_value_tool(tool) || (tool == "click" && result_lists_evidence(
                                                                              structured, "accessibility_readback"));
    const Json* verified = member(structured, "verified");
    if (writes_value && verified != nullptr && verified->is_boolean() && verified->get<bool>() &&
        string_member_is(structured, "effect", "confirmed")) {
      const std::string* verify = record_string_member(structured, "verify");
      record.evidence.push_back({ActionRecordEvidenceKind::accessibility_readback, verify ? *verify : std::string()});
    }
    record.escalation = escalation_of(structured);
    if (const Json* evidence = member(structured, "evidence"); evidence != nullptr && evidence->is_array()) {
      for (const Json& item : *evidence) {
        const std::string* kind_name = record_string_member(item, "kind");
        const auto kind = kind_name ? enum_of<ActionRecordEvidenceKind>(*kind_name) : std::nullopt;
        if (!kind || has_evidence_kind(record.evidence, *kind)) {
          continue;
        }
        const std::string* detail = record_string_member(item, "detail");
        record.evidence.push_back({*kind, detail ? *detail : std::string()});
      }
    }
    if (refused) {
      record.refusal = refusal_of(structured);
    }
  }

  if (action_record_contract_violation(record)) {
    return std::nullopt;
  }
  return record;
}

std::string_view action_record_violation_name(ActionRecordViolation violation) {
  switch (violation) {
    case ActionRecordViolation::confirmed_requires_evidence: return "ConfirmedRequiresEvidence";
    case ActionRecordViolation::partial_requires_delivered_count: return "PartialRequiresDeliveredCount";
    case ActionRecordViolation::refused_cannot_have_delivery: return "RefusedCannotHaveDelivery";
    case ActionRecordViolation::refused_cannot_have_evidence: return "RefusedCannotHaveEvidence";
  }
  return "";
}

std::optional<ActionRecordViolation> action_record_contract_violation(const ActionRecord& record) {
  switch (record.effect) {
    case ActionEffect::refused:
      if (record.actual_delivery) {
        return ActionRecordViolation::refused_cannot_have_delivery;
      }
      if (!record.evidence.empty()) {
        return ActionRecordViolation::refused_cannot_have_evidence;
      }
      return std::nullopt;
    case ActionEffect::partial:
      if (!record.actual_delivery || !record.delivered_count) {
        return ActionRecordViolation::partial_requires_delivered_count;
      }
      return std::nullopt;
    case ActionEffect::confirmed: {
      const bool proven = std::ranges::any_of(record.evidence, [](const ActionRecordEvidence& item) {
        using Kind = ActionRecordEvidenceKind;
        return item.kind == Kind::accessibility_readback || item.kind == Kind::browser_readback ||
               item.kind == Kind::value_readback || item.kind == Kind::window_change;
      });
      if (!proven) {
        return ActionRecordViolation::confirmed_requires_evidence;
      }
      return std::nullopt;
    }
    case ActionEffect::unverifiable:
    case ActionEffect::suspected_noop:
      return std::nullopt;
  }
  return std::nullopt;
}

std::expected<PublicActionRecord, ActionRecordViolation> public_action_record(const ActionRecord& record) {
  if (auto violation = action_record_contract_violation(record)) {
    return std::unexpected(*violation);
  }
  PublicActionRecord view;
  view.effect = record.effect;
  view.route = contract::outputs::action_transport_route(record.transport);
  if (record.delivered_count) {
    view.delivery_presence = DeliveryPresence::mode_and_count;
    view.delivered_count = *record.delivered_count;
  } else if (record.actual_delivery) {
    view.delivery_presence = DeliveryPresence::mode_only;
  }
  view.delivery_mode = record.actual_delivery.value_or(ActionDeliveryMode::unknown);
  if (!record.evidence.empty()) {
    auto& entries = view.evidence.emplace();
    entries.reserve(record.evidence.size());
    for (const auto& item : record.evidence) {
      entries.push_back({item.detail, item.kind});
    }
  }
  if (record.escalation) {
    view.escalation = PublicEscalation{record.escalation->kind, record.escalation->detail};
  }
  return view;
}

std::expected<void, std::string> action_result_summary_text(contract::ToolResult& result) {
  if (!result.action_record) {
    return std::unexpected(std::string("successful action omitted its internal execution record"));
  }
  const ActionRecord& record = *result.action_record;
  auto view = public_action_record(record);
  if (!view) {
    return std::unexpected("invalid internal execution record: " +
                           std::string(action_record_violation_name(view.error())));
  }

  ActionResult out;
  out.effect = view->effect;
  out.route = view->route;
  if (view->delivery_presence != DeliveryPresence::none) {
    out.delivery = ActionDelivery{view->delivery_mode, std::nullopt};
    if (view->delivery_presence == DeliveryPresence::mode_and_count) {
      out.delivery->delivered_count = view->delivered_count;
    }
  }
  if (view->evidence) {
    auto& evidence = out.evidence.emplace();
    evidence.reserve(view->evidence->size());
    for (auto& entry : *view->evidence) {
      ActionEvidence item;
      // The public vocabulary knows a window change and, for every other
      // kind, a value read back.
      item.kind = entry.kind == ActionRecordEvidenceKind::window_change ? ActionEvidenceKind::window_change
                                                                         : ActionEvidenceKind::value_readback;
      if (!entry.detail.empty()) {
        item.detail = std::move(entry.detail);
      }
      evidence.push_back(std::move(item));
    }
  }
  if (view->escalation) {
    out.escalation = public_escalation(view->escalation->kind, view->effect);
  }
  if (view->effect == ActionEffect::refused && record.refusal) {
    out.error = ActionError{record.refusal->code, record.refusal->hint};
  }
  if (const auto prefix = check_mark_prefix(view->effect)) {
    prefix_check_mark_texts(result.content, *prefix);
  }
  out.summary = summary_of(result.content);
  out.committed = record.commit;

  if (auto consistent = contract::outputs::validate_action_result(out); !consistent) {
    return std::unexpected("invalid public projection: " + consistent.error());
  }
  result.structured_content = contract::outputs::to_json(out);
  return {};
}

}  // namespace zor::driver::core::tool
