#pragma once

// browser_click: one primary-button click in an exactly bound tab, on a
// page ref or a viewport point, and what it provably did.
//
// Two routes. "trusted" (the default) sends the browser's own mouse press
// and release at one viewport point while focus emulation is on, so a tab
// in the background gets them without its window being raised; for a ref
// the element is scrolled into view and the point proven to hit it before
// anything is sent. "dom_event" replays the click inside the page as DOM
// events on the ref's element (never trusted events). For a ref the
// element's own state is read before and after the click
// (`click_verify.h`); only what that shows confirms the effect.
//
// A JavaScript dialog that the click opens keeps the browser from
// answering the event's command, so every command that can open one goes
// through `send_watching_dialogs`, which gives the command up once the
// tab's dialog is recorded and reports the dialog.
//
// Hit proof and the DOM route's event target come from page scripts in the
// page's main world: a page that patches getRootNode, parentNode or
// elementFromPoint can only misdirect a click within itself.

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/clock.h"
#include "common/json.h"
#include "driver/core/browser/cdp/connection.h"
#include "driver/core/browser/engine/connect.h"
#include "driver/core/browser/input/pointer_args.h"
#include "driver/core/browser/outcome.h"
#include "driver/core/browser/semantic_types.h"
#include "driver/core/tool/tool.h"

namespace zor::driver::core::browser {

// The DOM route's page function, run with the ref's element as `this`.
// Byte for byte: the length test catches a reformatting editor.
inline constexpr std::string_view kDomClickFunction = R"JS(async function() { const el = this; const doc = el.ownerDocument; const view = doc.defaultView; const r = el.getBoundingClientRect(); const x = r.left + r.width / 2, y = r.top + r.height / 2; const root = el.getRootNode(); const hit = ('elementFromPoint' in root) ? root.elementFromPoint(x, y) : null; const target = (hit && el.contains(hit)) ? hit : el; const sx = x + (view.screenX || 0), sy = y + (view.screenY || 0); const base = { bubbles: true, cancelable: true, composed: true, view, clientX: x, clientY: y, screenX: sx, screenY: sy, button: 0 }; const P = (type, buttons, extra) => target.dispatchEvent(new view.PointerEvent(type, { ...base, buttons, pointerId: 1, pointerType: 'mouse', isPrimary: true, width: 1, height: 1, pressure: buttons ? 0.5 : 0, ...extra })); const M = (type, buttons, extra) => target.dispatchEvent(new view.MouseEvent(type, { ...base, buttons, detail: 0, ...extra })); const nextTask = () => new Promise(resolve => { const channel = new view.MessageChannel(); channel.port1.onmessage = () => { channel.port1.close(); resolve(); }; channel.port2.postMessage(null); }); const counted = async phase => { const ancestors = new Set(); for (let node = el; node; node = node.parentNode || node.host) ancestors.add(node); const records = []; const observer = new view.MutationObserver(batch => { records.push(...batch); }); for (const scope of new Set([el.ownerDocument, el.getRootNode()])) observer.observe(scope, { subtree: true, childList: true, attributes: true, characterData: true }); const result = phase(); for (let turn = 0; turn < 256; turn++) await null; records.push(...observer.takeRecords()); observer.disconnect(); const mutations = records.filter(m => m.target.isConnected && !el.contains(m.target) && !(m.type === 'attributes' && ancestors.has(m.target))).length; return { result, mutations }; }; P('pointerover', 0); P('pointerenter', 0, { bubbles: false, cancelable: false }); M('mouseover', 0); M('mouseenter', 0, { bubbles: false, cancelable: false }); P('pointermove', 0); M('mousemove', 0); await nextTask(); const press = await counted(() => { const compat = P('pointerdown', 1); const focusable = (compat && M('mousedown', 1, { detail: 1 })) ? target.closest('a[href],button,input,select,textarea,summary,[tabindex],[contenteditable=""],[contenteditable="true"]') : null; return { compat, focusable }; }); const { compat, focusable } = press.result; if (focusable && typeof focusable.focus === 'function') focusable.focus({ preventScroll: true }); await nextTask(); const release = await counted(() => { P('pointerup', 0); if (compat) M('mouseup', 0, { detail: 1 }); M('click', 0, { detail: 1 }); }); return { pageMutations: press.mutations + release.mutations }; })JS";

inline constexpr std::chrono::milliseconds kDialogCheckPeriod{25};
inline constexpr std::chrono::milliseconds kFocusRestoreUnderDialog{50};

// The tab's dialog, seen while a command waited: the command was given up
// (its reply, if it ever comes, is dropped; the browser is not asked to
// cancel it).
struct CdpDialogOpened {
  DialogRecord dialog;
};
using WatchedReply = std::variant<std::expected<Json, CdpCommandError>, CdpDialogOpened>;

// Sends one command (20-second limit, the call's stop and deadline) and,
// while it is unanswered, looks at the dialog of `tab_target_id` every
// 25 ms of the connection's clock. The reply and the look are raced
// fairly: when both are there at one wake, neither always wins.
WatchedReply send_watching_dialogs(CdpConnection& connection, std::string_view tab_target_id, std::string_view method,
                                   const Json& params, std::string_view session_id, const CdpCallWait& wait);

// The call's own arguments (the target, tab and session are read before).
struct BrowserClickArgs {
  std::optional<std::string> ref;
  ViewportPoint point;  // the caller's point; with a ref it is only checked
  bool has_point = false;
  BrowserInputRoute route = BrowserInputRoute::trusted;
  InputDeliveryMode delivery_mode = InputDeliveryMode::background;
};

// input_route exactly "trusted" or "dom_event" (absent or not a string:
// trusted); both x and y or neither; a ref or a point; dom_event only with
// a ref; then delivery_mode. The first broken rule's text.
std::expected<BrowserClickArgs, std::string> read_browser_click_args(const Json& arguments);

// A coordinate as the summary shows it: rounded, a tie to the even whole
// number.
std::string click_point_text(double value);

// Where the click goes once the binding, the ref and its frame are proven.
struct ClickSite {
  CdpConnection* connection = nullptr;
  // The DevTools target id of the tab's page: its dialogs are keyed by it.
  std::string page_target_id;
  // The session that addresses the target: the ref's frame session (an
  // out-of-process frame's child session), or the page's.
  std::string session_id;
  std::string target_id;  // as the caller passed them
  std::string tab_id;
  // The ref and its element, absent for a coordinate click.
  std::optional<std::string> ref;
  std::int64_t backend_node_id = 0;
  FrameKind frame = FrameKind::main;
};

// Everything after the frame re-proof: either route, its dialogs and its
// verification, the result with its action record (or a refusal).
// `notice` is told the point before trusted input goes out (the agent
// cursor; it never fails the call).
struct ClickDelivery {
  std::optional<InputDeliveryMode> requested;  // as classified from the raw arguments
  ActionTransport route = ActionTransport::browser_cdp_input_mouse;
  std::function<void(ViewportPoint)> notice;
};
BrowserBodyOutcome deliver_browser_click(const BrowserClickArgs& args, const ClickSite& site, Clock& clock,
                                         const CdpCallWait& wait, const ClickDelivery& delivery);

// The refusal of a click on a tab whose page already shows a JavaScript
// dialog (browser_action_unavailable, the dialog's fields as detail), or
// none.
std::optional<BrowserRefusal> browser_click_open_dialog_refusal(CdpConnection& connection,
                                                                std::string_view page_target_id);

// The call body: the arguments, the explicit session, the tab's gate (held
// to the end), the binding, the background limitation, an open dialog, the
// ref and its frame, then `deliver_browser_click`.
BrowserBodyOutcome run_browser_click(BrowserEngine& engine, const tool::CallContext& call, Json arguments);

}  // namespace zor::driver::core::browser
