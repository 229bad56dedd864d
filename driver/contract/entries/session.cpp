#include "driver/contract/entries/entries.h"
#include "driver/contract/inputs/session.h"
#include "driver/contract/outputs/session.h"

namespace zor::driver::contract::entries {
namespace {

constexpr std::string_view kStartSession =
    "Optionally create or return a lifecycle session before acting. For multi-call work, prefer a short public "
    "`session` label and repeat it on every call that accepts it; an omitted value uses the authenticated "
    "transport lease's implicit session instead. This tool is optional because an ordinary action can create or "
    "reuse a named run directly. Use it to set the initial cursor theme before acting or to revive a public name "
    "after it has ended; ordinary actions never revive ended names. `capture_scope` is deprecated compatibility "
    "input; new callers select window or desktop modality per action. Idempotent.";
constexpr std::string_view kGetSession =
    "Read content-free lifecycle, cursor, recording, and idle status for one session visible to this "
    "authenticated transport. Omit `session` to inspect its implicit session.";
constexpr std::string_view kListSessions =
    "List content-free lifecycle summaries attached to this authenticated transport lease. It does not enumerate "
    "other callers' sessions.";
constexpr std::string_view kEndSession =
    "End one visible lifecycle session and run its cursor, recording, configuration, and other cleanup hooks "
    "exactly once. Omit `session` to end the authenticated transport's implicit session. Idempotent.";

static_assert(kStartSession.size() == 605);
static_assert(kGetSession.size() == 168);
static_assert(kListSessions.size() == 132);
static_assert(kEndSession.size() == 199);

ToolContractEntry session_entry(std::string_view name, std::string_view description,
                                std::vector<std::string> capability_ids, Hints hints, Json input,
                                std::string_view input_title, Json output, std::string_view output_title,
                                OutputValidator validator) {
  return with_output(entry_of(name, description, std::move(capability_ids),
                              hints, false, std::move(input),
                              input_title),
                     std::move(output), output_title, validator);
}

}  // namespace

std::vector<ToolContractEntry> session_entries() {
  std::vector<ToolContractEntry> out;
  out.push_back(session_entry("start_session", kStartSession, {"session.lifecycle.start", "session.capture_scope"},
                              {false, false, true, false}, inputs::start_session_input_json_schema(), "StartSessionInput",
                              outputs::start_session_output_json_schema(), "StartSessionOutput",
                              outputs::validate_start_session_output));
  out.push_back(session_entry("get_session", kGetSession, {"session.lifecycle.read"}, {true, false, true, false},
                              inputs::get_session_input_json_schema(), "GetSessionInput",
                              outputs::session_output_json_schema(), "SessionOutput",
                              outputs::validate_get_session_output));
  out.push_back(session_entry("list_sessions", kListSessions, {"session.lifecycle.list"}, {true, false, true, false},
                              inputs::list_sessions_input_json_schema(), "ListSessionsInput",
                              outputs::list_sessions_output_json_schema(), "ListSessionsOutput",
                              outputs::validate_list_sessions_output));
  out.push_back(session_entry("end_session", kEndSession, {"session.lifecycle.end"}, {false, true, true, false},
                              inputs::end_session_input_json_schema(), "EndSessionInput",
                              outputs::end_session_output_json_schema(), "EndSessionOutput",
                              outputs::validate_end_session_output));
  return out;
}

}  // namespace zor::driver::contract::entries
