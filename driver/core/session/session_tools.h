#pragma once

// The lifecycle session tools: `start_session`, `get_session`,
// `list_sessions` and `end_session`, and the shape they share.
//
// Every session tool is stateless apart from the registry it reads: its
// definition is the contract entry of its name, built once per process; it
// keeps the default hooks (so a protected-resource re-proof always fails
// with "the protected resource identity cannot be re-proven"). It runs
// inside the call pipeline, which has bound the call and written the
// internal arguments `_session_id`, `_transport_session_id` and
// `_public_session_label` (and `_session_idle_ttl_ms` when the binding has
// an idle time-to-live); the tool reads its input record from a copy of
// the arguments without the "_" members (members the record does not name
// are ignored) and the internal arguments from the arguments themselves.
//
// Refusals carry the error flag, the message as the one text item and a
// structured object whose first member is `code` (no refusal wrapper).
//
// Locks: the registry lock is taken alone, once per look; the status
// providers and the cleanup hooks run outside it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "driver/core/session/registry.h"
#include "driver/core/tool/tool.h"

namespace zor::driver::core::session {

inline constexpr std::string_view kStartSessionTool = "start_session";
inline constexpr std::string_view kGetSessionTool = "get_session";
inline constexpr std::string_view kListSessionsTool = "list_sessions";
inline constexpr std::string_view kEndSessionTool = "end_session";

// The label a session tool acts on: `session` when it is a non-empty text
// other than "default", else `_session_id` under the same rule, else none.
std::optional<std::string> lifecycle_session_label(const Json& arguments);

// The caller's transport: `_transport_session_id` when it is a non-empty
// text, else `label`.
std::string session_caller_transport(const Json& arguments, std::string_view label);

// A copy of the arguments without the members whose names begin with "_".
Json session_tool_input(const Json& arguments);

// "<tool>: invalid arguments: <detail>", with {"code":"invalid_arguments",
// "tool","detail"}.
tool::ToolResult session_invalid_arguments(std::string_view tool, std::string_view detail);

// A refusal whose structured content is {"code": code}.
tool::ToolResult session_code_refusal(std::string_view code, std::string_view message);

// A `list_sessions` page cursor: "o:", an optional single "+", then one or
// more decimal digits naming a position up to 2^64 - 1, nothing after.
std::optional<std::uint64_t> parse_list_sessions_cursor(std::string_view cursor);

// Asks the registry to end `label` (empty and "default" are ignored). A live
// entry of `owner` (of anyone when no owner is given) ends now, or is marked
// ending while calls of it are in flight (the last one finishes the end); a
// live entry of another transport is left alone; an ended entry of `owner`
// has its cleanup retried.
void end_registered_session(SessionRegistry& registry, std::string_view label,
                            std::optional<std::string_view> owner);

// The definition shared by the session tools: the contract entry of `name`.
class SessionTool : public tool::Tool {
 public:
  SessionTool(SessionRegistry& registry, std::string_view name) : registry_(registry), name_(name) {}
  const tool::ToolDefinition& definition() const override;

 protected:
  SessionRegistry& registry_;

 private:
  std::string_view name_;
};

// Creates, returns or revives a session before the caller acts, and stores
// the session's deprecated capture-scope policy once. The call pipeline
// takes no lease for it: the two admissions of its body are the only ones.
//
// The registry lock is held for each admission and for the registration
// (one hold with the second admission); the ended session's cleanup, the
// policy store and the revival hooks run with it released. The policy
// store's lock is never taken while this tool holds the registry lock.
class StartSessionTool final : public SessionTool {
 public:
  explicit StartSessionTool(SessionRegistry& registry) : SessionTool(registry, kStartSessionTool) {}
  tool::ToolResult call(const tool::CallContext& context, Json arguments) const override;
};

// Reads the status of one session the caller's transport owns.
class GetSessionTool final : public SessionTool {
 public:
  explicit GetSessionTool(SessionRegistry& registry) : SessionTool(registry, kGetSessionTool) {}
  tool::ToolResult call(const tool::CallContext& context, Json arguments) const override;
};

// Lists, a page at a time, the sessions of the caller's transport lease.
class ListSessionsTool final : public SessionTool {
 public:
  explicit ListSessionsTool(SessionRegistry& registry) : SessionTool(registry, kListSessionsTool) {}
  tool::ToolResult call(const tool::CallContext& context, Json arguments) const override;
};

// Ends a session the caller's transport owns. Idempotent: a label that is
// already ended, unknown, or another transport's answers success and
// nothing of that session changes.
class EndSessionTool final : public SessionTool {
 public:
  explicit EndSessionTool(SessionRegistry& registry) : SessionTool(registry, kEndSessionTool) {}
  tool::ToolResult call(const tool::CallContext& context, Json arguments) const override;
};

}  // namespace zor::driver::core::session
