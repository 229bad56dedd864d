#pragma once

// The computer history as the tool-call sequence sees it: a sink that opens
// an action's context when an action tool's call starts, records the call's
// completion with that context, and records the start and end of sessions.
//
// The sink is optional: a driver without one records nothing, and the
// sequence skips every step below. Failures of the sink are its own to
// report; they never change or delay a call's result.
//
// The sink sees the call's reviewed arguments but keeps none of them: a
// record carries ids, a capability name and a pseudonym of the session
// label, never what the call typed or read (`records.h`).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/json.h"

namespace zor::driver::contract::outputs {
struct ActionRecord;
}  // namespace zor::driver::contract::outputs

namespace zor::driver::core::history {

// What a call's completion record is built from, made when the call
// starts and kept by the call until it completes.
struct ActionContext {
  std::string tool;                       // the tool it was made for
  std::optional<std::string> session_id;  // the session label's pseudonym
  std::string action_id;                  // 32 lower-case hexadecimal digits
  std::string capability;
  std::optional<std::uint64_t> pid;
  std::optional<std::uint64_t> window_id;
};

class HistorySink {
 public:
  virtual ~HistorySink() = default;

  // The context of an action tool's call (its start record is submitted
  // then), or none when no record is made.
  virtual std::optional<ActionContext> action_started(std::string_view tool, const Json& reviewed_arguments) = 0;
  // Submits the call's completion record. `action_record` is null when the
  // call has none.
  virtual void record_tool_call(ActionContext context, const contract::outputs::ActionRecord* action_record,
                                bool is_error) = 0;
  // Appends the session-started or session-ended record.
  virtual void session_lifecycle_event(std::optional<std::string_view> session_label, bool started) = 0;
};

inline std::optional<ActionContext> history_action_started(HistorySink& sink, std::string_view tool,
                                                           const Json& reviewed_arguments) {
  return sink.action_started(tool, reviewed_arguments);
}

inline void history_record_tool_call(HistorySink& sink, ActionContext context,
                                     const contract::outputs::ActionRecord* action_record, bool is_error) {
  sink.record_tool_call(std::move(context), action_record, is_error);
}

inline void history_session_lifecycle_event(HistorySink& sink, std::optional<std::string_view> session_label,
                                            bool started) {
  sink.session_lifecycle_event(session_label, started);
}

}  // namespace zor::driver::core::history
