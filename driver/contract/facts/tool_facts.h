#pragma once

// One record per tool of the driver: every fact about a tool that the
// driver's modules read by its name (its risk, the classes of authority a
// call needs, the adapter operations it is published under, its capture
// scope, the capability ids the history names, the activity the overlay
// shows, whether a batch takes it as a read, its result kind, whether the
// device agent serves it). The modules answer their questions with lookups
// over these records; a tool's facts are written once, here.
//
// Facts that depend on a call's arguments are functions of the arguments
// (an object, or null for arguments that are not one): the record holds the
// function. The records are constant data, sorted by name as bytes; every
// field is stated in every record (`missing_tool_facts` names the ones that
// are not, and the completeness test fails on any).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/json.h"

namespace zor::driver::contract {

// How risky an operation is. Declaration order is the published numbering.
enum class RiskClass : std::uint8_t { r0 = 0, r1 = 1, r2 = 2, r3 = 3, r4 = 4, unclassified = 5 };

// How a risk is enforced. Declaration order is the published numbering.
enum class RiskEnforcement : std::uint8_t { active = 0, metadata_only = 1, not_exposed = 2 };

// A risk classification: its class, how it is enforced, whether the
// operation is sensitive.
struct ToolRisk {
  RiskClass risk_class = RiskClass::unclassified;
  RiskEnforcement enforcement = RiskEnforcement::metadata_only;
  bool operation_sensitive = false;

  friend bool operator==(const ToolRisk&, const ToolRisk&) = default;
};

// What an action does, as the agent cursor overlay shows it. The codes are
// what the embedder receives.
enum class ActivityKind : std::uint8_t {
  looking = 1,
  clicking = 2,
  dragging = 3,
  scrolling = 4,
  typing = 5,
  pressing_keys = 6,
  moving_and_navigating = 7,
  applications_and_windows = 8,
  files = 9,
  recording = 10,
  sessions_and_upkeep = 11,
};

// The scope a call works in, for the per-session capture policy.
enum class CaptureScope : std::uint8_t { none, window, desktop };

// What a batch does with a step naming the tool when the step is a read:
// the tool is no read (the batch runs it or refuses it by its own list),
// a read the batch skips, the read that becomes the batch's `observe`, or a
// read the batch makes after its `observe`.
enum class BatchRead : std::uint8_t { none, skipped, observe, after_observe };

// Whether the device agent lists and calls the tool, and why not.
enum class DeviceAgentService : std::uint8_t { served, withheld_recording, withheld_session, withheld_browser };

// How a call's arguments are normalised before they are checked: left as
// written, a region given by origin and size turned into corners, a key
// chord, a key press, a menu path, a scroll's deltas, or a configuration
// entry given as `key` and `value`.
enum class ArgumentForm : std::uint8_t { plain, region, key_chord, key_press, menu_path, scroll, config_entry };

// How a script may call the tool: not at all, as an action (its element
// found first), or as a read. `place` orders each kind in the list a
// refusal names (actions first, then reads).
enum class ScriptCall : std::uint8_t { none, action, read };
struct ScriptUse {
  ScriptCall call = ScriptCall::none;
  std::uint8_t place = 0;
};

// A condition on a call's arguments: an object, or null.
using ArgumentCondition = bool (*)(const Json* arguments);
// The risk of one call, from the tool's name-only risk and the arguments.
using CallRiskRule = ToolRisk (*)(const ToolRisk& named, const Json* arguments);
// The capture scope of one call.
using CaptureScopeRule = CaptureScope (*)(const Json* arguments);

// A class of authority (an adapter id of the enforcement registry) a call
// needs when the condition holds.
struct AuthorizationRule {
  std::string_view adapter_id;
  ArgumentCondition applies = nullptr;
};

// An operation pattern an adapter publishes for the tool ("zoom",
// "page[action=get_text|query_dom]"), and its place in that adapter's
// published list (0 first).
struct AdapterOperation {
  std::string_view adapter_id;
  std::string_view pattern;
  std::uint8_t place = 0;
};

// A fact a record states. A field left out of a record's initialiser stays
// unstated, which the completeness test reports by tool and field.
template <typename T>
struct Fact {
  bool stated = false;
  T value{};

  constexpr Fact() = default;
  template <typename U>
    requires(!std::is_same_v<std::remove_cvref_t<U>, Fact>)
  constexpr Fact(U&& stated_value) : stated(true), value(std::forward<U>(stated_value)) {}  // NOLINT: implicit
};

// Where a tool stands in a session's life: it starts one, it ends one, or
// neither.
enum class SessionLifecycle : std::uint8_t { none, starts, ends };

// Which way a clipboard tool moves the clipboard's content, if it is one.
enum class ClipboardAccess : std::uint8_t { none, read, write };

// An older name a tool still answers to, and what a call by that name gets
// besides: a deprecation line in the diagnostics, or a note at the end of
// its result naming the tool to call instead.
struct ToolAlias {
  std::string_view name;
  bool writes_deprecation_line = false;
  bool gets_legacy_name_note = false;
};

struct ToolFacts {
  std::string_view name;
  // The class in the reviewed risk table (the name-only risk).
  Fact<RiskClass> risk_class;
  // The risk of one call (`named` is the name-only risk).
  Fact<CallRiskRule> call_risk;
  // The classes of authority a call needs, each with its condition.
  Fact<std::span<const AuthorizationRule>> authorization;
  // The operation patterns the enforcement adapters publish for the tool.
  Fact<std::span<const AdapterOperation>> adapter_operations;
  // The scope a call works in.
  Fact<CaptureScopeRule> capture_scope;
  // A session tool, which the capture-scope check always passes.
  Fact<bool> session_tool;
  // The capability ids the history names for the tool's action records.
  Fact<std::span<const std::string_view>> history_capability_ids;
  // The activity the overlay shows while a call runs, or none.
  Fact<std::optional<ActivityKind>> activity;
  // What a batch does with a step that reads with the tool.
  Fact<BatchRead> batch_read;
  // A batch runs the tool as a step: its place in the list of batchable
  // tools that messages name; none when a batch does not run it.
  Fact<std::optional<std::uint8_t>> batch_step;
  // The structured result is an ActionResult.
  Fact<bool> action_result;
  // Whether the device agent serves the tool.
  Fact<DeviceAgentService> device_agent;
  // How a call's arguments are normalised.
  Fact<ArgumentForm> argument_form;
  // How a script may call the tool.
  Fact<ScriptUse> script;
  // The tool acts on or reads one process named by `pid`: the authorization
  // check refuses it when that is the driver's own process.
  Fact<bool> guards_own_process;
  // Whether a call starts or ends a session: such a call runs on a session
  // that has ended, starting takes no session lease, ending forgets the
  // session's capture scale, and a success is a lifecycle record.
  Fact<SessionLifecycle> session_lifecycle;
  // The arguments may not name the retired and the operator-only
  // configuration keys.
  Fact<bool> guards_configuration_keys;
  // The process a call starts is registered as launched by this runtime.
  Fact<bool> registers_launched_process;
  // Whether a call's state stays out of a recorded turn (it may attach to
  // the person's own browser profile), from the reviewed arguments.
  Fact<ArgumentCondition> keeps_state_out_of_turn;
  // A successful result sets the session's desktop capture scale.
  Fact<bool> records_desktop_capture_scale;
  // The older names the tool answers to.
  Fact<std::span<const ToolAlias>> aliases;
  // Calls are never recorded as turns (whatever the tool's read-only hint).
  Fact<bool> never_recorded_as_turn;
  // For a deprecated tool, what to do instead (its result ends with a
  // deprecation note saying so); empty for any other.
  Fact<std::string_view> deprecated_instead;
  // The tool takes `ui_tree_revision`, and a call is refused when the tree
  // it names is not the current one.
  Fact<bool> accepts_ui_tree_revision;
  // A call is bound to a session (its label resolved, its lease taken).
  Fact<bool> session_binding;
  // A call that names a `pid` takes that process's text-input lane.
  Fact<bool> text_input_lane;
  // A call may take the desktop input lane (unless it is a background
  // window call without the lane hint).
  Fact<bool> desktop_input_lane;
  // A call that names no window, no process and no video asks consent to
  // record the session's trajectory rather than to observe the desktop.
  Fact<bool> trajectory_recording_consent;
  // Whether the tool reads or writes the clipboard. A reading call's consent
  // asks to read it (any other clipboard call asks to replace it); a writing
  // call's confirmed path is the image or file it puts on the clipboard.
  Fact<ClipboardAccess> clipboard_access;
  // The picture a call writes goes only to the confirmed
  // `screenshot_out_file`.
  Fact<bool> confirms_screenshot_path;
  // Desktop input consent is for foreground delivery, whatever
  // `delivery_mode` says.
  Fact<bool> foreground_input;
  // While the fast path is on, an action on a named window is followed by a
  // read of that window, folded into the action's result.
  Fact<bool> read_after_action;
};

// Every record, sorted by name as bytes.
std::span<const ToolFacts> all_tool_facts();
// The record of exactly this name (no trimming, no case folding, no
// aliases), or null.
const ToolFacts* find_tool_facts(std::string_view name);
// The names of the fields a record leaves unstated, in declaration order.
std::vector<std::string> missing_tool_facts(const ToolFacts& facts);

// The stated value of a fact of the named tool, or `fallback` for a name
// without a record.
template <typename T>
T tool_fact(std::string_view name, Fact<T> ToolFacts::*field, T fallback) {
  const ToolFacts* facts = find_tool_facts(name);
  return facts != nullptr ? (facts->*field).value : fallback;
}

// The tool an older name resolves to, and the alias it is.
struct ResolvedAlias {
  const ToolFacts* tool = nullptr;
  const ToolAlias* alias = nullptr;
};
// The record whose `aliases` name exactly `requested`, or none (both null).
ResolvedAlias find_tool_alias(std::string_view requested);

}  // namespace zor::driver::contract
