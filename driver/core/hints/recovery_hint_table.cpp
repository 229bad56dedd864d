#include "driver/core/hints/recovery_hint_table.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <set>
#include <utility>

namespace zor::driver::core::hints {
namespace {

[[noreturn]] void table_fault(const std::string& message) {
  std::fprintf(stderr, "zor: recovery hint table: %s\n", message.c_str());
  std::abort();
}

const Json* path(const Json& object, std::initializer_list<std::string_view> keys) {
  const Json* at = &object;
  for (std::string_view key : keys) {
    at = find_member(*at, key);
    if (at == nullptr) {
      return nullptr;
    }
  }
  return at;
}

std::optional<std::string_view> text_at(const Json& object, std::initializer_list<std::string_view> keys) {
  const Json* value = path(object, keys);
  if (value == nullptr || !value->is_string()) {
    return std::nullopt;
  }
  return std::string_view(value->get_ref<const std::string&>());
}

// A non-negative integer of integer kind, held signed or unsigned.
std::optional<std::uint64_t> count_at(const Json& object, std::initializer_list<std::string_view> keys) {
  const Json* value = path(object, keys);
  if (value == nullptr) {
    return std::nullopt;
  }
  if (value->is_number_unsigned()) {
    return value->get<std::uint64_t>();
  }
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value->get<std::int64_t>());
  }
  return std::nullopt;
}

Json window_arguments(const RecoveryHintContext& context) {
  Json arguments = Json::object();
  arguments["pid"] = *context.pid;
  arguments["window_id"] = *context.window_id;
  if (context.target.session) {
    arguments["session"] = *context.target.session;
  }
  return arguments;
}

std::string fill(std::string_view text, std::string_view value) {
  const std::string_view values[] = {value};
  return fill_template(text, values);
}

RecoveryHint advice(std::string hint, const NextCallForm* call, const RecoveryHintContext& context) {
  RecoveryHint out{std::move(hint), std::nullopt};
  if (call != nullptr) {
    out.next_call = build_next_call(*call, context);
  }
  return out;
}

// The browser_prepare call a refusal carries for the agent, when it does.
const Json* refusal_prepare_arguments(const Json& result) {
  const auto tool = text_at(result, {"refusal", "detail", "next_call", "tool"});
  const Json* arguments = path(result, {"refusal", "detail", "next_call", "arguments"});
  if (!tool || *tool != "browser_prepare" || arguments == nullptr || !arguments->is_object()) {
    return nullptr;
  }
  return arguments;
}

// Builders of the rows whose advice depends on the result. Each names its
// calls by their position in its row.

// Background delivery was not possible: why, and what works instead.
RecoveryHint background_route_advice(const RecoveryHintContext& c, std::span<const NextCallForm> calls) {
  const NextCallForm* without_tree = &calls[0];
  const NextCallForm* window_state = &calls[1];
  const NextCallForm* page_by_window = &calls[2];
  const std::string& retry = foreground_retry_sentence();

  if (find_member(c.result, "window") != nullptr) {
    return advice(
        "That desktop point is over a background app, so the action would use the user's pointer. Target the "
        "window instead: target {kind:\"window\", pid, window_id} with pixels from its own screenshot.",
        without_tree, c);
  }
  if (c.target.desktop) {
    return advice(
        "Desktop input uses the real pointer, so it has no background mode. To stay in the background, act inside "
        "the window: target {kind:\"window\", pid, window_id} with pixels from its screenshot. Foreground only if "
        "the user allows the pointer to move.",
        without_tree, c);
  }
  if (const auto reason = text_at(c.result, {"reason"})) {
    if (*reason == "drag_and_drop_session") {
      return advice(fill("No drop landed: the drag-and-drop session did not end at the drop point. Try a route that "
                         "is not a drag first (Move button, menu item, shortcut). {}",
                         retry),
                    window_state, c);
    }
    if (*reason == "pointer_reading_toolkit") {
      return advice(fill("This app's toolkit reads the real pointer, so background pixel clicks miss. Act by element "
                         "(get_window_state, then element_token) or invoke_menu. {}",
                         retry),
                    window_state, c);
    }
    if (*reason == "windowserver_connection_invalid") {
      return advice(
          "The daemon has no valid WindowServer connection. Run the app-bundle daemon (not a bare `zor-driver "
          "serve`) and retry.",
          nullptr, c);
    }
    if (*reason == "electron_main_process_unavailable") {
      return advice(fill("This Electron window cannot take a background drag. Use the app's own controls (button, "
                         "menu item or keyboard route). {}",
                         retry),
                    window_state, c);
    }
    if (reason->find("Electron") != std::string_view::npos) {
      if (c.tool == "scroll") {
        return advice(fill("Electron windows drop background scrolling. Query get_window_state for the item and act "
                           "by element_token, or enlarge the window with set_window_frame. {}",
                           retry),
                      window_state, c);
      }
      if (c.tool == "type_text") {
        return advice(fill("Electron windows drop background typing into web fields. Write the field with "
                           "set_value(element_token, text), or type_text with the field's x,y. {}",
                           retry),
                      window_state, c);
      }
      return advice(fill("Electron windows drop background keystrokes. Act by element_token, write fields with "
                         "set_value, and run menu commands with invoke_menu. {}",
                         retry),
                    window_state, c);
    }
  }
  if (c.tool == "invoke_menu") {
    return advice(fill("macOS keeps this menu item disabled while the app is behind the user's window. Use the same "
                       "control in the window (get_window_state, then click by element_token). bring_to_front first "
                       "{}.",
                       kAllowancePhrase),
                  window_state, c);
  }
  if (c.tool == "browser_prepare") {
    return advice(fill("Not blocked: read the page through the window's accessibility tree with get_window_state "
                       "and act by element_token. Use foreground delivery {}.",
                       kAllowancePhrase),
                  window_state, c);
  }
  if (c.tool == "scroll") {
    return advice(fill("This window drops background wheel events. Find the item with a get_window_state query and "
                       "act on it by element_token, with no scroll. {}",
                       retry),
                  window_state, c);
  }
  const auto recommended = text_at(c.result, {"escalation", "recommended"});
  if (recommended == "page") {
    return advice(
        "This is a web page: use the browser tools, which leave the user's pointer alone. Read it with "
        "get_browser_state, then browser_click, browser_type or browser_pointer.",
        page_by_window, c);
  }
  if (recommended == "px") {
    return advice("Use the pixel form instead: x,y from a fresh screenshot of this window (get_window_state).",
                  without_tree, c);
  }
  return advice(fill("No background route for this action. Try an element action, invoke_menu, a shortcut or the "
                     "browser tools first. {} Otherwise report the step as blocked.",
                     retry),
                window_state, c);
}

RecoveryHint desktop_changed_advice(const RecoveryHintContext& c, std::span<const NextCallForm> calls) {
  RecoveryHint out = advice(
      "The screen changed since your last read, so nothing was sent. Read it again and aim from the fresh state.",
      &calls[0], c);
  if (!out.next_call && c.target.desktop) {
    out.next_call = build_next_call(calls[1], c);
  }
  return out;
}

RecoveryHint type_text_incomplete_advice(const RecoveryHintContext& c, std::span<const NextCallForm> calls) {
  std::string hint;
  if (const auto delivered = count_at(c.result, {"delivered_chars"})) {
    hint = "Only the first " + std::to_string(*delivered) + " characters landed. ";
  }
  hint += "Read the field to confirm, then type only the missing rest; do not resend it all.";
  return advice(std::move(hint), &calls[0], c);
}

RecoveryHint element_disabled_advice(const RecoveryHintContext& c, std::span<const NextCallForm> calls) {
  if (text_at(c.result, {"escalation", "recommended"}) == "foreground") {
    return advice(fill("The app disables this control while it is behind the user's window. Use the same control by "
                       "element_token or invoke_menu. bring_to_front first {}.",
                       kAllowancePhrase),
                  &calls[0], c);
  }
  return advice(
      "The app disables this control for now, so nothing was sent. Read the window: it usually enables after you "
      "select a row or fill a required field. Do that first, or use a menu item or shortcut for the same action.",
      &calls[0], c);
}

// Attaching to a browser needs consent.
RecoveryHint browser_attachment_advice(const RecoveryHintContext& c, std::span<const NextCallForm> calls) {
  const NextCallForm* existing_profile = &calls[0];
  const NextCallForm* window_state = &calls[1];
  const NextCallForm* refusal_prepare = &calls[2];
  if (c.tool == "browser_prepare") {
    if (text_at(c.result, {"refusal", "detail", "reason"}) == "browser_consent_unanswered") {
      return advice(
          "Nobody answered the browser's \"Allow remote debugging?\" prompt in time, so the driver closed it. Ask "
          "the user to click Allow, then retry browser_prepare once. Meanwhile read the page with get_window_state.",
          existing_profile, c);
    }
    return advice(
        "Attaching to this browser needs authorization from the user or the host. Retrying will not change that. "
        "Read the page through get_window_state and the accessibility tree instead, or ask the user to authorize it.",
        window_state, c);
  }
  return advice(
      "Attach to this browser window first: make the browser_prepare call in next_call. It attaches, or refuses with "
      "nothing changed and says why. Do not switch to desktop pointer tools; they move the user's pointer.",
      refusal_prepare_arguments(c.result) != nullptr ? refusal_prepare : existing_profile, c);
}

RecoveryHint browser_requires_setup_advice(const RecoveryHintContext& c, std::span<const NextCallForm> calls) {
  if (refusal_prepare_arguments(c.result) != nullptr) {
    return advice(
        "No browser endpoint is attached to this window yet. Make the browser_prepare call in next_call; it "
        "attaches, or refuses with nothing changed and says why. Do not switch to desktop pointer tools.",
        &calls[0], c);
  }
  return advice(
      "No browser endpoint is attached to this window yet. Call browser_prepare with this pid and window_id; it "
      "attaches, or refuses with nothing changed and says why. Do not switch to desktop pointer tools.",
      &calls[1], c);
}

RecoveryHint browser_input_trust_advice(const RecoveryHintContext& c, std::span<const NextCallForm> calls) {
  if (const auto route = text_at(c.result, {"refusal", "detail", "alternative_route"})) {
    const std::string_view values[] = {*route, kAllowancePhrase};
    return advice(fill_template("Trusted input is not available in the background here. For a ref, retry with "
                                "input_route:\"{}\" (a synthetic click). Foreground delivery {}.",
                                values),
                  nullptr, c);
  }
  return advice(fill("Trusted browser input is not available right now. Read the page again with get_browser_state "
                     "and retry once, or act through the accessibility tree. Foreground delivery {}.",
                     kAllowancePhrase),
                &calls[0], c);
}

RecoveryHint browser_input_incomplete_advice(const RecoveryHintContext& c, std::span<const NextCallForm> calls) {
  std::string hint;
  const auto delivered = count_at(c.result, {"refusal", "detail", "delivered_chars"});
  const auto requested = count_at(c.result, {"refusal", "detail", "requested_chars"});
  if (delivered && requested) {
    hint = "Typing stopped after " + std::to_string(*delivered) + " of " + std::to_string(*requested) +
           " characters. ";
  }
  hint += "Read the field with get_browser_state, then type only what is missing.";
  return advice(std::move(hint), &calls[0], c);
}

RecoveryHintRow fixed(std::vector<std::string_view> codes, std::string hint, std::optional<NextCallForm> call) {
  RecoveryHintRow row;
  row.codes = std::move(codes);
  row.hint = std::move(hint);
  if (call) {
    row.calls.push_back(*call);
  }
  return row;
}

RecoveryHintRow built(std::vector<std::string_view> codes, RecoveryHintBuilder build,
                      std::vector<NextCallForm> calls) {
  RecoveryHintRow row;
  row.codes = std::move(codes);
  row.build = build;
  row.calls = std::move(calls);
  return row;
}

std::vector<RecoveryHintRow> table_rows() {
  using namespace forms;
  const auto allow = [](std::string_view text) { return fill(text, kAllowancePhrase); };
  constexpr std::optional<NextCallForm> none;
  std::vector<RecoveryHintRow> rows;
  rows.reserve(53);
  rows.push_back(built({"background_unavailable", "background_occluded"}, background_route_advice,
                       {window_state_without_tree, window_state, page_state_by_window}));
  rows.push_back(fixed({"foreground_unavailable"},
                       "The window could not be brought forward, so nothing was sent. List the app's windows, check "
                       "the window still exists, then retry or act by element instead.",
                       window_list));
  rows.push_back(fixed({"target_occluded"},
                       allow("Another window covers that point, so a background click would land on it. Act by "
                             "element (get_window_state, then element_token). Bring the window forward {}."),
                       window_state));
  rows.push_back(fixed({"stale_element_token"},
                       "That element_token comes from an older read. Read the window again for fresh tokens, then "
                       "act with the new one.",
                       window_state));
  rows.push_back(fixed({"element_not_visible", "element_bounds_unavailable"},
                       "The element has no on-screen bounds right now. Scroll it into view, or read the window again "
                       "and pick a visible element. Use pixel x,y only if it is missing from the tree.",
                       window_state));
  rows.push_back(fixed({"target_changed", "stale_target", "stale_observation"},
                       "The window changed since your last read, so nothing was sent. Read it again and aim from the "
                       "fresh state.",
                       window_state));
  rows.push_back(built({"desktop_changed"}, desktop_changed_advice, {window_state, desktop_state}));
  rows.push_back(fixed({"point_outside_window"},
                       "x,y are pixels of that window's latest screenshot, and this point falls outside it. Look at "
                       "the window to see its size, then aim inside it.",
                       window_state_without_tree));
  rows.push_back(fixed({"px_frame_mismatch"},
                       "The window's screenshot does not match its on-screen size, so no pixel was sent. Read the "
                       "window again, or act by element_token instead of pixels.",
                       window_state));
  rows.push_back(fixed({"px_capture_unavailable"},
                       "The window could not be captured. Check Screen Recording with check_permissions, and act by "
                       "element_token while it is missing.",
                       permissions));
  rows.push_back(fixed({"window_target_not_found", "window_id_not_found", "px_window_not_found"},
                       "No window matches that target now. List the app's windows and use a current window_id; "
                       "launch or restore the app if it has none.",
                       window_list));
  rows.push_back(fixed({"window_id_required"},
                       "This action is addressed to one exact window. Take its window_id from list_windows for this "
                       "pid and retry with it.",
                       window_list));
  rows.push_back(fixed({"ambiguous_window_target"},
                       "The app has several windows. Choose the window_id you mean from the candidates (or "
                       "list_windows) and retry with it.",
                       window_list));
  rows.push_back(fixed({"window_minimized"},
                       allow("The window is minimized, so input would miss. Restore it (bring_to_front {}), then "
                             "list the windows and retry."),
                       window_list));
  rows.push_back(fixed({"permission_denied", "authorization_required", "authorization_declined",
                        "authorization_canceled", "authorization_expired", "authorization_scope_mismatch",
                        "authorization_host_failed", "authorization_suspended", "authorization_revoked",
                        "bounded_resource_outside_manifest", "foreign_process_termination_denied",
                        "unbounded_operation_requires_unrestricted", "pending_operator_approval"},
                       "This session's permission rules, or the user, refused the call. Do not retry it or work "
                       "around it. Tell the user what was refused and ask them to allow it if the task needs it.",
                       none));
  rows.push_back(fixed({"security_prompt_protected"},
                       "That is a system security or consent prompt, and answering it is the user's call. Do not "
                       "click, type into or work around it: tell the user what it asks and wait.",
                       none));
  rows.push_back(fixed({"os_permission_prompt_requires_trusted_host"},
                       "Operating-system permission prompts are raised by the user or the host, not by tools. Check "
                       "which grants are missing with check_permissions (prompt:false) and ask the user to grant "
                       "them.",
                       permissions));
  rows.push_back(fixed({"permission_required"},
                       "A permission is still pending. Ask the user to approve it, check what is missing with "
                       "check_permissions (prompt:false), then retry.",
                       permissions));
  rows.push_back(fixed({"session_ended"},
                       "That session has ended. Start it again with start_session (same label), or use a new "
                       "session label.",
                       session_start));
  rows.push_back(fixed({"session_owned_by_other_transport"},
                       "That session is live on another connection, so it has not ended and start_session with its "
                       "label is refused too. Make the call from that connection, or use a new session label.",
                       none));
  rows.push_back(fixed({"session_not_started", "session_required"},
                       "This call needs a started session. Call start_session with a short label, then repeat that "
                       "label on later calls.",
                       session_start));
  rows.push_back(fixed({"menu_path_unavailable", "option_not_found"},
                       "That menu path or option does not exist in the app right now. Read the window to see the "
                       "exact menu titles, then retry with them.",
                       window_state));
  rows.push_back(built({"type_text_incomplete"}, type_text_incomplete_advice, {window_state_since_latest}));
  rows.push_back(fixed({"write_not_applied", "set_value_unavailable"},
                       allow("The control did not take that value. Click it and use type_text, or use a keyboard "
                             "shortcut. Bring the window forward {}."),
                       none));
  rows.push_back(fixed({"select_menu_would_raise_window"},
                       allow("Choose the option with set_value(element_token, option text); it never opens the "
                             "menu. Open the menu with delivery_mode:\"foreground\" {}."),
                       none));
  rows.push_back(fixed({"paste_target_is_browser_chrome"},
                       "The focused field is the browser's own address bar, not the page. Focus the page field first "
                       "(click it by element_token), or use browser_type for page text.",
                       none));
  rows.push_back(fixed({"popup_keyboard_grab"},
                       "A popup holds the keyboard. Dismiss it (click an item in it, or outside it), then send the "
                       "keys again.",
                       window_state));
  rows.push_back(fixed({"target_focus_unconfirmed"},
                       "The window did not confirm keyboard focus, so no key was sent. Read the window, click a field "
                       "in it by element_token, then send the keys.",
                       window_state));
  rows.push_back(fixed({"delivery_failed", "foreground_partial_unknown"},
                       "The input may have partly landed. Read the window before repeating anything.",
                       window_state_since_latest));
  rows.push_back(fixed({"typed_output_mismatch", "action_outcome_mismatch", "tool_output_invalid"},
                       "The driver could not confirm its own result, so the action may have run. Read the window "
                       "before repeating it.",
                       window_state_since_latest));
  rows.push_back(fixed({"lane_busy", "primary_target_busy"},
                       "Another action is using this window's input. Wait a moment and retry once; do not fire "
                       "parallel actions at one window.",
                       none));
  rows.push_back(fixed({"desktop_coordinate_scope_required"},
                       "x,y with no pid or window_id mean screen pixels, which need scope:\"desktop\". To act in one "
                       "window, pass its pid and window_id with that window's screenshot pixels.",
                       none));
  rows.push_back(fixed({"invalid_arguments"},
                       "An argument is missing, misspelled or the wrong type. Check the tool's input schema "
                       "(tools/list, or `zor-driver describe <tool>`) and resend valid arguments.",
                       none));
  rows.push_back(built({"element_disabled"}, element_disabled_advice, {window_state}));
  rows.push_back(fixed({"invalid_element_token"},
                       "Use element_token exactly as <snapshot_id>:<row> from the latest read of this window. Read "
                       "it again to get current tokens.",
                       window_state));
  rows.push_back(fixed({"window_target_mismatch", "window_owner_pid_mismatch", "window_scope_unproven",
                        "surface_identity_unproven", "bring_to_front_window_not_found",
                        "bring_to_front_window_pid_mismatch", "bring_to_front_window_id_out_of_range",
                        "bring_to_front_pid_out_of_range"},
                       "That window could not be matched to the app. List the app's windows and use a current pid "
                       "and window_id.",
                       window_list));
  rows.push_back(fixed({"input_delivery_unavailable"},
                       "This window cannot take typed text reliably, so nothing was sent. Run the command in a "
                       "process or terminal session instead, or open a terminal app whose input can be read back.",
                       none));
  rows.push_back(fixed({"modified_pointer_unavailable"},
                       "This pointer route cannot hold Shift, Ctrl or Alt during a drag. Drag without the modifier, "
                       "or use the app's own menu item or keyboard shortcut for the same action.",
                       window_state));
  rows.push_back(fixed({"ax_timeout"},
                       "The app did not answer in time, so the effect is unknown. Read what changed before "
                       "repeating, then retry once or aim by pixel x,y from a fresh screenshot.",
                       window_state_since_latest));
  rows.push_back(built({"browser_consent_required"}, browser_attachment_advice,
                       {existing_profile_prepare, window_state, refusal_prepare}));
  rows.push_back(built({"browser_requires_setup"}, browser_requires_setup_advice,
                       {refusal_prepare, existing_profile_prepare}));
  rows.push_back(fixed({"browser_ref_stale"},
                       "That page ref no longer matches the live page. Read the page again with get_browser_state "
                       "for fresh refs, then act on a new one.",
                       page_state));
  rows.push_back(fixed({"browser_binding_stale"},
                       "The browser window or process changed since you bound it. Bind again with get_browser_state "
                       "(pid and window_id from list_windows) and use the new target_id and tab_id.",
                       page_state_by_window));
  rows.push_back(fixed({"browser_binding_ambiguous"},
                       "Several browser pages match this window, so none was chosen. Bind again with "
                       "get_browser_state once the page you mean is the only match, or tell the user.",
                       none));
  rows.push_back(fixed({"browser_tab_required", "browser_tab_not_found"},
                       "This call needs a current tab_id. Bind the window with get_browser_state (pid and "
                       "window_id); it returns target_id and tab_id.",
                       page_state_by_window));
  rows.push_back(fixed({"browser_wrong_target_refused"},
                       "The driver could not prove this page belongs to that window, so it did nothing. Bind again "
                       "with get_browser_state, using the browser's main window and pid, not a helper.",
                       page_state_by_window));
  rows.push_back(fixed({"browser_route_unavailable"},
                       "This window has no browser-tool route. Act on it through the accessibility tree instead: "
                       "get_window_state, then click or set_value by element_token.",
                       window_state));
  rows.push_back(built({"browser_input_trust_unavailable"}, browser_input_trust_advice, {page_state}));
  rows.push_back(built({"browser_input_incomplete"}, browser_input_incomplete_advice, {page_state}));
  rows.push_back(fixed({"browser_action_unavailable"},
                       "That ref does not support this action. Read the page again with get_browser_state and pick a "
                       "ref that lists it, or use another browser tool such as browser_pointer.",
                       page_state));
  rows.push_back(fixed({"browser_reconnect_exhausted"},
                       "The browser connection dropped and did not come back. Bind again with get_browser_state; if "
                       "it refuses, run browser_prepare from its next_call.",
                       page_state_by_window));
  rows.push_back(fixed({"browser_endpoint_owner_mismatch"},
                       "The DevTools endpoint found is not provably this browser's, so it was refused. Act through "
                       "get_window_state and the accessibility tree instead.",
                       window_state));
  rows.push_back(fixed({"browser_consent_revoked", "browser_origin_outside_scope"},
                       "Browser access was turned off or the page left the approved sites. Do not work around it. "
                       "Tell the user, and continue without browser tools or ask them to allow it.",
                       none));
  return rows;
}

}  // namespace

const std::string& foreground_retry_sentence() {
  static const std::string sentence = fill("Retry with delivery_mode:\"foreground\" {}.", kAllowancePhrase);
  return sentence;
}

std::string fill_template(std::string_view text, std::span<const std::string_view> values) {
  std::string out;
  out.reserve(text.size());
  std::size_t next = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t hole = text.find("{}", at);
    if (hole == std::string_view::npos || next == values.size()) {
      out.append(text.substr(at));
      break;
    }
    out.append(text.substr(at, hole - at));
    out.append(values[next++]);
    at = hole + 2;
  }
  return out;
}

std::optional<NextCall> build_next_call(const NextCallForm& form, const RecoveryHintContext& context) {
  const bool window_known = context.pid && context.window_id;
  Json arguments = Json::object();
  switch (form.shape) {
    case CallShape::window:
    case CallShape::window_without_tree:
    case CallShape::window_since_latest:
    case CallShape::existing_profile:
      if (!window_known) {
        return std::nullopt;
      }
      arguments = window_arguments(context);
      if (form.shape == CallShape::window_without_tree) {
        arguments["include_accessibility_tree"] = false;
      } else if (form.shape == CallShape::window_since_latest) {
        arguments["since"] = "latest";
      } else if (form.shape == CallShape::existing_profile) {
        arguments["strategy"] = Json{{"kind", "existing_profile"}};
      }
      break;
    case CallShape::window_list:
      if (!context.pid) {
        return std::nullopt;
      }
      arguments["pid"] = *context.pid;
      break;
    case CallShape::permissions:
      arguments["prompt"] = false;
      break;
    case CallShape::session_start:
      if (context.target.session) {
        arguments["session"] = *context.target.session;
      }
      break;
    case CallShape::empty:
      break;
    case CallShape::page:
      if (context.target.target_id && context.target.tab_id) {
        arguments["target_id"] = *context.target.target_id;
        arguments["tab_id"] = *context.target.tab_id;
        if (context.target.session) {
          arguments["session"] = *context.target.session;
        }
      } else if (window_known) {
        arguments = window_arguments(context);
      } else {
        return std::nullopt;
      }
      break;
    case CallShape::refusal_prepare: {
      const Json* own = refusal_prepare_arguments(context.result);
      if (own == nullptr) {
        return std::nullopt;
      }
      arguments = *own;
      break;
    }
  }
  return NextCall{std::string(form.tool), std::move(arguments)};
}

std::vector<RecoveryHintRow> checked_recovery_hint_rows(std::vector<RecoveryHintRow> rows) {
  std::set<std::string_view> seen;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const RecoveryHintRow& row = rows[i];
    const std::string where = "row " + std::to_string(i + 1);
    if (row.codes.empty()) {
      table_fault(where + " lists no code");
    }
    for (std::string_view code : row.codes) {
      if (!seen.insert(code).second) {
        table_fault("code '" + std::string(code) + "' is listed twice (again in " + where + ")");
      }
    }
    if (row.build == nullptr && (row.hint.empty() || row.calls.size() > 1)) {
      table_fault(where + " has neither one text with at most one call nor a builder");
    }
    if (row.hint.find("{}") != std::string::npos) {
      table_fault(where + " has an unfilled template");
    }
    for (const NextCallForm& call : row.calls) {
      if (std::ranges::find(kNextCallTools, call.tool) == std::end(kNextCallTools)) {
        table_fault(where + " offers a next call to '" + std::string(call.tool) +
                    "', which is not a read or preparation tool");
      }
    }
  }
  return rows;
}

std::span<const RecoveryHintRow> recovery_hint_table() {
  static const std::vector<RecoveryHintRow> table = checked_recovery_hint_rows(table_rows());
  return table;
}

const RecoveryHintRow* find_recovery_hint_row(std::string_view code) {
  for (const RecoveryHintRow& row : recovery_hint_table()) {
    if (std::ranges::find(row.codes, code) != row.codes.end()) {
      return &row;
    }
  }
  return nullptr;
}

RecoveryHint recovery_hint_of(const RecoveryHintRow& row, const RecoveryHintContext& context) {
  if (row.build != nullptr) {
    return row.build(context, row.calls);
  }
  return advice(row.hint, row.calls.empty() ? nullptr : &row.calls.front(), context);
}

}  // namespace zor::driver::core::hints
