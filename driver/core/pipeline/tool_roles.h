#pragma once

// What the call sequence asks about a tool beyond its classification: the
// few tools whose calls a step treats on their own. Each question is one
// predicate over the tool's record (`ToolFacts`), so the steps never
// compare tool names themselves. A name without a record answers no to
// every question. The steps hold the record of the call's tool and ask with
// it; the forms taking a name look the record up.

#include <string_view>

#include "common/json.h"
#include "driver/contract/facts/tool_facts.h"

namespace zor::driver::core::pipeline {

using contract::ToolFacts;

// The requested name of an alias whose every call writes a deprecation
// line to the diagnostics ("type_text_chars").
inline bool alias_writes_deprecation_line(std::string_view requested) {
  const contract::ToolAlias* alias = contract::find_tool_alias(requested).alias;
  return alias != nullptr && alias->writes_deprecation_line;
}

// The requested name of an alias whose result ends with a note naming the
// tool to call instead ("run_actions").
inline bool alias_gets_legacy_name_note(std::string_view requested) {
  const contract::ToolAlias* alias = contract::find_tool_alias(requested).alias;
  return alias != nullptr && alias->gets_legacy_name_note;
}

// The tool that starts a session: it needs no session lease, runs on a
// session that has ended, and its success is a lifecycle record.
inline bool starts_session(const ToolFacts* tool) {
  return tool != nullptr && tool->session_lifecycle.value == contract::SessionLifecycle::starts;
}
inline bool starts_session(std::string_view tool) { return starts_session(contract::find_tool_facts(tool)); }

// The tool that ends a session: it runs on a session that has ended, its
// session's capture scale is forgotten, and its success is a lifecycle
// record.
inline bool ends_session(const ToolFacts* tool) {
  return tool != nullptr && tool->session_lifecycle.value == contract::SessionLifecycle::ends;
}
inline bool ends_session(std::string_view tool) { return ends_session(contract::find_tool_facts(tool)); }

// The configuration tool, whose arguments may not name the retired and the
// operator-only keys.
inline bool guards_configuration_keys(const ToolFacts* tool) {
  return tool != nullptr && tool->guards_configuration_keys.value;
}
inline bool guards_configuration_keys(std::string_view tool) {
  return guards_configuration_keys(contract::find_tool_facts(tool));
}

// The tool whose new process is registered as launched by this runtime,
// against the applications that ran before it.
inline bool registers_launched_process(const ToolFacts* tool) {
  return tool != nullptr && tool->registers_launched_process.value;
}
inline bool registers_launched_process(std::string_view tool) {
  return registers_launched_process(contract::find_tool_facts(tool));
}

// A call whose state a recorded turn must not capture (the browser's
// preparation attaching to the person's own profile), from its reviewed
// arguments.
inline bool keeps_state_out_of_turn(const ToolFacts* tool, const Json& reviewed) {
  return tool != nullptr && tool->keeps_state_out_of_turn.value(&reviewed);
}

// The tool whose successful result sets its session's desktop capture
// scale.
inline bool records_desktop_capture_scale(const ToolFacts* tool) {
  return tool != nullptr && tool->records_desktop_capture_scale.value;
}
inline bool records_desktop_capture_scale(std::string_view tool) {
  return records_desktop_capture_scale(contract::find_tool_facts(tool));
}

// The recording tool: a call of it that names no window, no process and no
// video asks consent to record the session's trajectory, not to observe the
// desktop.
inline bool asks_trajectory_recording_consent(const ToolFacts* tool) {
  return tool != nullptr && tool->trajectory_recording_consent.value;
}
inline bool asks_trajectory_recording_consent(std::string_view tool) {
  return asks_trajectory_recording_consent(contract::find_tool_facts(tool));
}

// The clipboard tool that reads: its consent asks to read the clipboard;
// every other clipboard call asks to replace it.
inline bool reads_clipboard(const ToolFacts* tool) {
  return tool != nullptr && tool->clipboard_access.value == contract::ClipboardAccess::read;
}
inline bool reads_clipboard(std::string_view tool) { return reads_clipboard(contract::find_tool_facts(tool)); }

// The clipboard tool that writes from a file: its confirmed path is the
// image or file it puts on the clipboard.
inline bool writes_clipboard_from_path(const ToolFacts* tool) {
  return tool != nullptr && tool->clipboard_access.value == contract::ClipboardAccess::write;
}
inline bool writes_clipboard_from_path(std::string_view tool) {
  return writes_clipboard_from_path(contract::find_tool_facts(tool));
}

// The screenshot tools, which write their picture only at the confirmed
// `screenshot_out_file`.
inline bool confirms_screenshot_path(const ToolFacts* tool) {
  return tool != nullptr && tool->confirms_screenshot_path.value;
}
inline bool confirms_screenshot_path(std::string_view tool) {
  return confirms_screenshot_path(contract::find_tool_facts(tool));
}

// The tool whose desktop input consent is always for foreground delivery,
// whatever `delivery_mode` says.
inline bool takes_foreground_input(const ToolFacts* tool) { return tool != nullptr && tool->foreground_input.value; }
inline bool takes_foreground_input(std::string_view tool) {
  return takes_foreground_input(contract::find_tool_facts(tool));
}

}  // namespace zor::driver::core::pipeline
