#pragma once

// The Esc stop: the person takes the computer back from the agent. The
// global shortcut's handler accepts a press of Esc (no modifiers, key down)
// only when no acting action runs and the last one ended at least 400 ms
// ago; then it stops the agent's current work on a thread of its own (one
// per accepted press, so the shortcut's delivery never waits on the stop)
// and the service hears that the person stopped the turn, once:
// "vorn.stopOn" {"computer", "how"} with the active account's token.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/json.h"
#include "src/app/app.h"
#include "src/shell/shell.h"
#include "src/shell/shortcut.h"

namespace zor::infra::device_agent::shared {
struct AgentState;
}

namespace zor::app {

struct App;
struct Session;

inline constexpr char kStopProcedure[] = "vorn.stopOn";
inline constexpr char kEscLogLine[] = "vorn: esc: stopping the turn";
inline constexpr char kStopFailedPrefix[] = "vorn: the turn wasn't stopped: ";

// How the stop reports leave the program; the shell may manage one (tests
// do), else the service's `trpc_post` and standard error.
struct StopReports {
  std::function<boost::asio::awaitable<std::expected<void, std::string>>(std::string token, std::string procedure,
                                                                         Json input)>
      post;
  std::function<void(std::string_view)> log;
};

// The agent's stop: the person takes the computer (true) unless it already
// was theirs or the agent runs unattended (false); then the interrupted
// work's clean-up.
bool agent_stop_current_work(infra::device_agent::shared::AgentState& agent);

// The global shortcut's handler.
void esc_shortcut_handler(shell::Shell& shell, const shell::Shortcut& shortcut, shell::KeyState state);

// With an active account and a paired computer, starts the report on the
// application's runtime and returns; otherwise nothing.
void report_person_stopped(shell::Shell& shell, std::string_view how);
// The same with the shell's parts taken out beforehand (a thread that may
// outlive the shell).
void report_person_stopped(const std::shared_ptr<Session>& session, const std::shared_ptr<App>& app,
                           StopReports reports, std::string_view how);

// The report itself; a failure is one log line.
boost::asio::awaitable<void> report_stop_task(std::string token, std::string computer, std::string how,
                                              StopReports reports);

}  // namespace zor::app
