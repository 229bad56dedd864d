#pragma once

// The body of browser_type: text typed into one editable element of an
// exactly bound tab over the DevTools Input domain. Before anything is
// typed the element is focused, resolved and proven to be the focused,
// editable element of its document; a trailing newline becomes a real
// Enter only on a single-line INPUT. "insert_text" inserts the whole text
// with one Input.insertText; "keystrokes" sends keyDown, char and keyUp per
// character, 15 ms apart. Focus emulation is held by a scope guard, so no
// exit (a refusal, a failed command, a stopped call) leaves it on. The
// typed text is never written into a log line or an error text.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "driver/core/browser/engine/connect.h"
#include "driver/core/browser/input/geometry.h"
#include "driver/core/browser/input/tab_session.h"
#include "driver/core/browser/outcome.h"
#include "driver/core/browser/semantic_types.h"
#include "driver/core/browser/store.h"
#include "driver/core/tool/tool.h"

namespace zor::driver::core::browser {

enum class BrowserTypeMode : std::uint8_t { insert_text, keystrokes };

// The page functions, sent as these exact texts with the element as `this`.
inline constexpr std::string_view kEditableFocusCheck =
    R"(function() { const root = this.getRootNode(); const active = ('activeElement' in root) ? root.activeElement : null; if (active !== this) return false; if (this.isContentEditable) return true; if (this.tagName === 'TEXTAREA') return !this.disabled && !this.readOnly; if (this.tagName !== 'INPUT') return false; return !this.disabled && !this.readOnly && !['button','checkbox','color','file','hidden','image','radio','range','reset','submit'].includes((this.type || 'text').toLowerCase()); })";
inline constexpr std::string_view kSingleLineCheck =
    R"(function() { return !this.isContentEditable && this.tagName === 'INPUT'; })";
inline constexpr std::string_view kFocusReadyCheck =
    R"(function() { const root = this.getRootNode(); const active = ('activeElement' in root) ? root.activeElement : null; return document.hasFocus() && active === this; })";
inline constexpr std::string_view kSelectForReplace =
    R"(function() { if (this.tagName === 'INPUT' || this.tagName === 'TEXTAREA') { const value = this.value || ''; try { this.setSelectionRange(0, value.length); } catch (e) { try { this.select(); } catch (_) { return -1; } } if (this.selectionStart !== 0 || this.selectionEnd !== value.length) return -1; return Array.from(value).length; } if (this.isContentEditable) { const root = this.getRootNode(); const owner = ('getSelection' in root) ? root : this.ownerDocument; const selection = owner.getSelection(); if (!selection) return -1; const range = this.ownerDocument.createRange(); range.selectNodeContents(this); selection.removeAllRanges(); selection.addRange(range); return Array.from(this.textContent || '').length; } return -1; })";

// The waits of the typing phase.
inline constexpr int kFocusAttempts = 20;
inline constexpr std::chrono::milliseconds kFocusAttemptPause{25};
inline constexpr std::chrono::milliseconds kFocusSettlePause{100};
inline constexpr std::chrono::milliseconds kKeystrokePause{15};

// The characters of `text` (Unicode scalar values) as slices of its UTF-8;
// a byte that starts no well-formed sequence is a character of its own.
std::vector<std::string_view> split_characters(std::string_view text);

// One Input.dispatchKeyEvent's params for character `c` (its UTF-8 text):
// "keyDown"/"keyUp" carry type and key, "char" also text and unmodifiedText.
Json character_key_event_params(std::string_view type, std::string_view c);
// The Delete key's "keyDown" or "keyUp" (key code 46).
Json delete_key_event_params(std::string_view type);

// Runtime.callFunctionOn of `function` on the object: objectId,
// functionDeclaration, returnByValue true.
Json page_function_params(std::string_view object_id, std::string_view function);
// The reply's result.value; none for a failed command, a page exception or
// no value.
std::optional<Json> page_function_value(const std::expected<Json, CdpCommandError>& reply);

// What the typing phase works on.
struct BrowserTypeRequest {
  std::int64_t backend_node_id = 0;
  std::string text;
  BrowserTypeMode mode = BrowserTypeMode::insert_text;
  bool replace = false;
};

// The counts of a typing that finished.
struct BrowserTyped {
  std::uint64_t requested = 0;  // N
  std::uint64_t delivered = 0;  // D
  std::uint64_t replaced = 0;   // R
  bool enter_pressed = false;
};

// A typing that did not finish: the refusal and the characters delivered
// before it (D > 0 only for browser_input_incomplete).
struct BrowserTypeStopped {
  BrowserRefusal refusal;
  std::uint64_t delivered = 0;
};

// From the element's "DOM.focus" to the last command, on the session of
// the ref's frame: `tab` with the call's limit, stop and deadline;
// `closing` the guard's own sender of the last {"enabled":false}. Pauses go
// on `clock`; a pause is skipped once `stop` is requested. `notice` gets
// the element's centre after it has been scrolled into view.
std::expected<BrowserTyped, BrowserTypeStopped> type_into_ref(TabCommands& tab, TabCommands& closing, Clock& clock,
                                                              std::stop_token stop, const BrowserTypeRequest& request,
                                                              const std::function<void(ViewportPoint)>& notice);

// A ref of a semantic snapshot whose node does not declare the type action:
// "semantic ref <ref> does not declare the type action"
// (browser_action_unavailable). Refs of other snapshots pass.
std::optional<BrowserRefusal> type_ref_capability_refusal(const PageRefRecord& record, std::string_view ref);

// What the result repeats of the call.
struct BrowserTypeCall {
  std::string target_id;
  std::string tab_id;
  std::string ref;
  FrameKind frame = FrameKind::main;
  BrowserTypeMode mode = BrowserTypeMode::insert_text;
  bool replace = false;
  std::optional<InputDeliveryMode> delivery;  // exactly "foreground"/"background"
};

// The success result (summary, structured content, the unverifiable
// record); a stopped typing with D > 0 as the refused result carrying the
// "partial" record; any other stop as its refusal.
BrowserBodyOutcome browser_type_outcome(const BrowserTypeCall& call,
                                        std::expected<BrowserTyped, BrowserTypeStopped> typed);

BrowserBodyOutcome run_browser_type(BrowserEngine& engine, const tool::CallContext& context, Json arguments);

}  // namespace zor::driver::core::browser
