#include "src/app/esc_stop.h"

#include <cstdio>
#include <system_error>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "infra/device-agent/screen/front.h"
#include "infra/device-agent/shared/agent_state.h"
#include "src/app/app.h"
#include "src/service/client.h"
#include "src/session/session.h"

namespace zor::app {

namespace asio = boost::asio;
namespace shared = infra::device_agent::shared;

namespace {

StopReports reports_of(shell::Shell& shell) {
  StopReports reports;
  if (auto managed = shell.try_state<StopReports>()) reports = *managed;
  if (!reports.post) {
    reports.post = [](std::string token, std::string procedure, Json input) {
      return service::trpc_post(std::move(token), std::move(procedure), std::move(input));
    };
  }
  if (!reports.log) {
    reports.log = [](std::string_view line) {
      std::string text(line);
      text.push_back('\n');
      std::fputs(text.c_str(), stderr);
    };
  }
  return reports;
}

}  // namespace

bool agent_stop_current_work(shared::AgentState& agent) {
  const bool stopped = infra::device_agent::screen::agent_release_to_person(agent, shared::kUsePaused);
  infra::device_agent::screen::agent_settle_handback(agent);
  return stopped;
}

void esc_shortcut_handler(shell::Shell& shell, const shell::Shortcut& shortcut, shell::KeyState state) {
  if (shortcut != shell::Shortcut{0, "Escape"} || state != shell::KeyState::down) return;
  auto app = shell.try_state<App>();
  if (!app) return;
  if (agent_counts_as_acting(*app->activity_clock)) return;
  reports_of(shell).log(kEscLogLine);
  std::lock_guard lock(app->agent_mutex);
  if (!app->device_agent) {
    report_person_stopped(shell, "esc");
    return;
  }
  try {
    // The thread is detached and may outlive the shell: it takes what the
    // report needs with it, never the shell itself.
    std::thread([session = shell.try_state<Session>(), app, reports = reports_of(shell),
                 agent = app->device_agent]() mutable {
      const bool stopped = agent_stop_current_work(*agent);
      // Taken back: the hand-back side hears it and reports.
      if (!stopped) report_person_stopped(session, app, std::move(reports), "esc");
      agent.reset();
    }).detach();
  } catch (const std::system_error&) {
    // No thread: the press stops nothing.
  }
}

void report_person_stopped(shell::Shell& shell, std::string_view how) {
  report_person_stopped(shell.try_state<Session>(), shell.try_state<App>(), reports_of(shell), how);
}

void report_person_stopped(const std::shared_ptr<Session>& session, const std::shared_ptr<App>& app,
                           StopReports reports, std::string_view how) {
  if (!session || !app) return;
  auto token = session_active_token(*session);
  if (!token) return;
  auto computer = app_computer_id(*app);
  if (!computer) return;
  asio::co_spawn(app->runtime, report_stop_task(std::move(*token), std::move(*computer), std::string(how), std::move(reports)),
                 asio::detached);
}

asio::awaitable<void> report_stop_task(std::string token, std::string computer, std::string how, StopReports reports) {
  Json input = Json::object();
  input["computer"] = std::move(computer);
  input["how"] = std::move(how);
  auto posted = co_await reports.post(std::move(token), kStopProcedure, std::move(input));
  if (!posted) reports.log(kStopFailedPrefix + posted.error());
}

}  // namespace zor::app
