#pragma once

// The computer history as the tool-call sequence sees it: a sink that opens
// a record when a call starts, writes it with the call's outcome when the
// call completes, and records the start and end of sessions.
//
// The sink is optional: a driver without one (the only production answer
// until the history store exists) records nothing, and the sequence skips
// every step below. Failures of the sink are its own to report; they never
// change a call's result.
//
// The start record carries the call's reviewed arguments as they are: text
// a call types is in them, and removing it is the history store's own
// redaction.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/json.h"

namespace zor::driver::contract::outputs {
struct ActionRecord;
}  // namespace zor::driver::contract::outputs

namespace zor::driver::core::history {

// What a call's history record starts from, kept by the call until it
// completes.
struct ActionStartRecord {
  std::string tool;  // canonical
  Json arguments;    // the reviewed arguments
  std::optional<std::string> session_label;
};

class HistorySink {
 public:
  virtual ~HistorySink() = default;

  // The start record of a call, or none when the sink keeps no record of it.
  virtual std::optional<ActionStartRecord> action_started(std::string_view tool, const Json& reviewed_arguments,
                                                          std::optional<std::string_view> session_label) = 0;
  // Appends the call's records. `action_record` is null when it has none.
  virtual void record_tool_call(ActionStartRecord start, const contract::outputs::ActionRecord* action_record,
                                bool is_error) = 0;
  // Appends the session-started or session-ended record.
  virtual void session_lifecycle_event(std::optional<std::string_view> session_label, bool started) = 0;
};

inline std::optional<ActionStartRecord> history_action_started(HistorySink& sink, std::string_view tool,
                                                               const Json& reviewed_arguments,
                                                               std::optional<std::string_view> session_label) {
  return sink.action_started(tool, reviewed_arguments, session_label);
}

inline void history_record_tool_call(HistorySink& sink, ActionStartRecord start,
                                     const contract::outputs::ActionRecord* action_record, bool is_error) {
  sink.record_tool_call(std::move(start), action_record, is_error);
}

inline void history_session_lifecycle_event(HistorySink& sink, std::optional<std::string_view> session_label,
                                            bool started) {
  sink.session_lifecycle_event(session_label, started);
}

}  // namespace zor::driver::core::history
