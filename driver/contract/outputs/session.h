#pragma once

// The results of the session tools: the content-free summary of one session
// (`get_session`, and each row of `list_sessions`), the `start_session`
// result, and the `end_session` result; their readers, validators and
// schemas.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "driver/contract/inputs/cursor_selection.h"
#include "driver/contract/inputs/session.h"
#include "driver/contract/reading.h"

namespace zor::driver::contract::outputs {

enum class SessionLifecycleState { active, ending };
enum class SessionClientKindOutput { cli, direct, mcp, python_sdk, typescript_sdk };
enum class SessionTransportOutput { cli, daemon, mcp_stdio, mcp_http };
enum class EffectiveScope { window, desktop };

// Content-free lifecycle state safe for an ordinary agent transport.
struct SessionOutput {
  // Sanitized public label; none for an unnamed implicit session.
  std::optional<std::string> session;
  bool implicit = false;
  SessionLifecycleState state{};
  SessionClientKindOutput client_kind{};
  SessionTransportOutput transport{};
  bool cursor_visible = false;
  bool recording_active = false;
  std::uint64_t idle_seconds = 0;
  std::uint64_t expires_in_seconds = 0;
};

// The `start_session` result. Its first five members are the session's
// capture-scope state, written at the top level of the object.
struct StartSessionOutput {
  std::string session;
  inputs::CaptureScope capture_scope{};
  EffectiveScope effective_scope{};
  bool desktop_capture_authorized = false;
  bool desktop_unlocked = false;
  bool active = false;
  bool revived = false;
  // The selections the call applied, echoed as sent.
  std::optional<inputs::CursorMotionSelection> cursor_motion;
  std::optional<inputs::CursorBadgeSelection> cursor_badge;
};

struct ListSessionsOutput {
  std::vector<SessionOutput> sessions;
  std::optional<std::string> next_cursor;
};

struct EndSessionOutput {
  std::string session;
  bool active = false;  // always false in a result
};

// Object, or array of exactly nine elements; a missing `session` is none.
Read<SessionOutput> deserialize_session_output(const Json& value);
// Object only. `active`, `revived` and the echoed selections are read first,
// then the capture-scope members.
Read<StartSessionOutput> deserialize_start_session_output(const Json& value);
// Object, or array of exactly two elements.
Read<ListSessionsOutput> read_list_sessions_output(const Json& value);
Read<EndSessionOutput> read_end_session_output(const Json& value);

// The result validators of the four session tools.
Verdict validate_start_session_output(const Json& value);
Verdict validate_get_session_output(const Json& value);
Verdict validate_list_sessions_output(const Json& value);
// Also refuses an `active` of true: "active must be false".
Verdict validate_end_session_output(const Json& value);

// Schemas as generated, descriptions included.
Json session_output_json_schema();
Json start_session_output_json_schema();
Json list_sessions_output_json_schema();
Json end_session_output_json_schema();

// The JSON form producers write. A summary always carries all nine members
// (`session` null when there is no label); the `start_session` result leaves
// out a selection that is none; `next_cursor` is written as null when none.
Json to_json(const SessionOutput& output);
Json to_json(const StartSessionOutput& output);
Json to_json(const ListSessionsOutput& output);
Json to_json(const EndSessionOutput& output);

}  // namespace zor::driver::contract::outputs

namespace zor::driver::contract {
template <>
struct EnumNames<outputs::SessionLifecycleState> {
  static constexpr std::array<std::string_view, 2> values{"active", "ending"};
};
template <>
struct EnumNames<outputs::SessionClientKindOutput> {
  static constexpr std::array<std::string_view, 5> values{"cli", "direct", "mcp", "python_sdk", "typescript_sdk"};
};
template <>
struct EnumNames<outputs::SessionTransportOutput> {
  static constexpr std::array<std::string_view, 4> values{"cli", "daemon", "mcp_stdio", "mcp_http"};
};
template <>
struct EnumNames<outputs::EffectiveScope> {
  static constexpr std::array<std::string_view, 2> values{"window", "desktop"};
};
}  // namespace zor::driver::contract
