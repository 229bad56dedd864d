#pragma once

// What the call sequence asks about a tool beyond its classification: the
// few tools whose calls a step treats on their own. Each question is one
// predicate, so the steps never compare tool names themselves.

#include <string_view>

namespace zor::driver::core::pipeline {

// The requested name of the alias whose every call writes a deprecation
// line to the diagnostics ("type_text_chars").
inline bool alias_writes_deprecation_line(std::string_view requested) { return requested == "type_text_chars"; }

// The requested name of the alias whose result ends with a note naming the
// tool to call instead ("run_actions").
inline bool alias_gets_legacy_name_note(std::string_view requested) { return requested == "run_actions"; }

// The tool that starts a session: it needs no session lease, runs on a
// session that has ended, and its success is a lifecycle record.
inline bool starts_session(std::string_view tool) { return tool == "start_session"; }

// The tool that ends a session: it runs on a session that has ended, its
// session's capture scale is forgotten, and its success is a lifecycle
// record.
inline bool ends_session(std::string_view tool) { return tool == "end_session"; }

// The configuration tool, whose arguments may not name the retired and the
// operator-only keys.
inline bool guards_configuration_keys(std::string_view tool) { return tool == "set_config"; }

// The tool whose new process is registered as launched by this runtime,
// against the applications that ran before it.
inline bool registers_launched_process(std::string_view tool) { return tool == "launch_app"; }

// The tool that may attach to the person's own browser profile, whose
// state a recorded turn must not capture.
inline bool may_attach_existing_profile(std::string_view tool) { return tool == "browser_prepare"; }

// The tool whose successful result sets its session's desktop capture
// scale.
inline bool records_desktop_capture_scale(std::string_view tool) { return tool == "get_desktop_state"; }

}  // namespace zor::driver::core::pipeline
