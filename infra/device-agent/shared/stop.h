#pragma once

// The request task: the seam between the HTTP side and the desktop side.
// Every admitted request except the raw-file route runs through
// `agent_dispatch_blocking_task` on a worker thread. It reads the body as
// JSON, answers the two use routes itself, tells the person what the agent
// is about to do (an `AgentActivity` at the start and one at the end, with
// one id), takes or settles the computer's use state around actions, counts
// the actions in progress and calls the dispatcher.
//
// Also here: the window a request aims at (`resolve_aimed_window`), the tool
// a "/mcp" request calls, and the summaries shown to the person.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "infra/device-agent/platform/desktop_platform.h"
#include "infra/device-agent/server/dispatch.h"
#include "infra/device-agent/server/routes.h"
#include "infra/device-agent/shared/agent_state.h"
#include "infra/device-agent/shared/error.h"
#include "infra/device-agent/shared/request_context.h"

namespace zor::infra::device_agent::shared {

// The request task. `body` is the request body as received (empty counts as
// {}); the answer is the dispatcher's, or the task's own refusal. An
// exception of the dispatcher goes through, after the end of the action was
// published (phase 0) and the action was uncounted.
server::DispatchResult agent_dispatch_blocking_task(const RequestContext& context, std::string body,
                                                    const std::shared_ptr<AgentState>& agent,
                                                    server::AgentRoute route,
                                                    const server::RouteDispatcher& dispatch);

// The same on the caller's own body: released once read, except for
// "/vault/secret", whose body (it carries the secret) is left overwritten
// with zeros, and whose read tree has every text overwritten before it goes.
server::DispatchResult agent_dispatch_blocking_task_in_place(const RequestContext& context, std::string& body,
                                                             const std::shared_ptr<AgentState>& agent,
                                                             server::AgentRoute route,
                                                             const server::RouteDispatcher& dispatch);

// Overwrites with zeros, in place, every text of `value` (member names
// stay): what a request that carried a secret read.
void wipe_json_texts(Json& value);

// An action on the activity broadcast between its start and its end. The
// end goes out once: from `activity_finish`, or when the guard is dropped
// (an exception on the way), with the outcome set so far.
class ActivityGuard {
 public:
  // Sends the start record.
  ActivityGuard(Broadcast<AgentActivity>& sender, AgentActivity record);
  ActivityGuard(const ActivityGuard&) = delete;
  ActivityGuard& operator=(const ActivityGuard&) = delete;
  ~ActivityGuard();

  // The phase the end record carries: failed until set.
  void set_outcome(std::uint8_t phase) { outcome_ = phase; }
  friend void activity_finish(ActivityGuard& guard);

 private:
  Broadcast<AgentActivity>* sender_;
  AgentActivity record_;
  std::uint8_t outcome_ = kActivityFailed;
  bool finished_ = false;
};

// Sends a copy of the record with phase "started" and keeps the record.
ActivityGuard activity_begin(Broadcast<AgentActivity>& sender, AgentActivity record);
// Sends the record with the guard's outcome as its phase.
void activity_finish(ActivityGuard& guard);

// The most values and member names (arrays, objects, scalars and names) a
// request body may hold; its nesting is bounded by the reader's default
// depth, 128. Both are checked as the body is read: a body past them is
// refused before its tree grows past them.
inline constexpr std::size_t kMaxRequestValues = 1'000'000;

// The tool call of a "/mcp" body: for a message whose "method" is
// "tools/call", the text "name" of its "params" (empty when absent or not a
// text) and its "arguments" as they are, in the body (null when absent);
// for anything else an empty name and null.
struct McpToolCall {
  std::string name;
  const Json* arguments = nullptr;
  // The arguments, or JSON null.
  const Json& arguments_or_null() const;
};
McpToolCall mcp_tool_call_of_body(const Json& body);

// The text of the value's member "key", when the value is an object and the
// member a text.
std::optional<std::string> key_member_text(const Json& value);

// The texts among the values, in order: first `leading`, then the elements
// of `array` (when it is an array), then `trailing`; other values skipped.
std::vector<std::string> collect_text_items(std::span<const Json> leading, const Json* array,
                                            std::span<const Json> trailing);

// The one-line summary of a driver tool call, and of the page tool's action.
std::string mcp_tool_summary(std::string_view tool, const Json& arguments);
std::string web_page_summary(const Json& arguments);

// The window a screen request aims at, from the body's "window" (a window id
// text) and "app" (an application label): none without "window"; otherwise
// the first listed window with that id (and, with "app", whose label is
// exactly "app"). No such window: NotFound "window {label} isn't open any
// more. Open now: {list}", the list naming the listed windows as
// label:id "title" (app), joined with "; ", or "none". While the owner's
// limits name the applications the agent may use, the list names only
// windows of those.
std::expected<std::optional<platform::WindowRecord>, AgentError> resolve_aimed_window(AgentState& agent,
                                                                                      const Json& body);

}  // namespace zor::infra::device_agent::shared
