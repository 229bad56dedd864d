#include "src/commands/settings_commands.h"

#include <cstdio>
#include <exception>
#include <utility>

#include <boost/asio/co_spawn.hpp>

#include "infra/device-agent/shared/agent_state.h"
#include "infra/device-agent/shared/pathx.h"
#include "src/activity/aura.h"
#include "src/activity/render.h"
#include "src/app/agent_limits.h"
#include "src/app/app.h"
#include "src/app/esc_stop.h"
#include "src/app/setup.h"
#include "src/app/status.h"
#include "src/device/registration.h"
#include "src/device/supervisor.h"
#include "src/session/session.h"

namespace zor::app::commands {

namespace asio = boost::asio;
namespace web = shell::web;
namespace shared = infra::device_agent::shared;

namespace {

std::vector<std::string> texts_of(const Json& value) {
  std::vector<std::string> out;
  if (value.is_array()) {
    for (const Json& item : value) out.push_back(item.get<std::string>());
  }
  return out;
}

// The status as JSON, answered.
void answer_status(App& app, web::Reply& reply) { reply.ok(app_status_json(app_status_snapshot(app))); }

// Stores one change under the settings lock and writes the file; the
// failure's text for the person. The change stays in memory either way.
template <class Change>
std::expected<void, std::string> store(App& app, Change change) {
  std::lock_guard lock(app.settings_mutex);
  change(app.settings);
  if (auto saved = settings_save(app.settings, app.settings_path); !saved) {
    return std::unexpected(kSaveFailedPrefix + saved.error());
  }
  return {};
}

// A limit change: stored, saved, then the agent's limits rebuilt and the
// fresh status answered.
template <class Change>
void limit_change(App& app, web::Reply& reply, Change change) {
  if (auto stored = store(app, std::move(change)); !stored) {
    reply.error(Json(stored.error()));
    return;
  }
  AppStatus status = app_status_snapshot(app);
  apply_agent_limits(app);
  reply.ok(app_status_json(status));
}

}  // namespace

void set_paused_command(shell::Shell& shell, bool paused) {
  auto app = shell.try_state<App>();
  if (!app) return;
  app->paused.store(paused);
  if (auto stored = store(*app, [paused](AppSettings& settings) { settings.paused = paused; }); !stored) {
    std::fprintf(stderr, "vorn: %s\n", stored.error().c_str());
    std::fflush(stderr);
  } else {
    (void)app_status_snapshot(*app);
  }
  {
    std::lock_guard lock(app->agent_mutex);
    if (app->device_agent) {
      app->device_agent->paused.store(paused);
      if (paused) (void)agent_stop_current_work(*app->device_agent);
    }
  }
  if (paused) activity::aura_clear(*app, [&shell] { activity::aura_refresh(shell); });
  emit_tray_changed(shell);
}

void apply_agent_limits(App& app) {
  shared::OwnerLimits limits;
  {
    std::lock_guard lock(app.settings_mutex);
    limits = agent_limits_from_settings(app.settings);
  }
  std::lock_guard lock(app.agent_mutex);
  if (app.device_agent) shared::set_owner_limits(*app.device_agent, std::move(limits));
}

std::expected<void, std::string> folders_allowed(const CommandContext& context, App& app,
                                                 const std::vector<std::string>& folders) {
  if (context.data_folder.empty()) return {};
  AppSettings probe;
  probe.folders = folders;
  const shared::OwnerLimits limits = agent_limits_from_settings(probe);
  // The agent's own paths when it runs (its "~" is its home), else the
  // same view made here.
  const shared::HostPathsWithEnvironment own_paths({{"HOME", context.agent_home}});
  const shared::PathHost* paths = &own_paths;
  std::shared_ptr<shared::AgentState> agent = app_agent(app);
  if (agent && agent->paths != nullptr) paths = agent->paths;
  return agent_folders_check(limits, *paths, context.data_folder, context.agent_home);
}

Body pause_body() {
  return [](CommandContext& context, const web::PageCall&, const Json&, web::Reply reply) {
    set_paused_command(*context.shell, true);
    report_person_stopped(*context.shell, "pause");
    reply.ok(Json(nullptr));
  };
}

Body resume_body() {
  return [](CommandContext& context, const web::PageCall&, const Json&, web::Reply reply) {
    set_paused_command(*context.shell, false);
    reply.ok(Json(nullptr));
  };
}

Body set_folders_body() {
  return [](CommandContext& context, const web::PageCall& call, const Json& args, web::Reply reply) {
    auto app = context.shell->try_state<App>();
    std::vector<std::string> folders = texts_of(args["folders"]);
    if (auto allowed = folders_allowed(context, *app, folders); !allowed) {
      reply.error(Json("invalid args `folders` for command `" + call.command + "`: " + allowed.error()));
      return;
    }
    limit_change(*app, reply, [&folders](AppSettings& settings) { settings.folders = std::move(folders); });
  };
}

Body set_terminal_body() {
  return [](CommandContext& context, const web::PageCall&, const Json& args, web::Reply reply) {
    auto app = context.shell->try_state<App>();
    const bool on = args["on"].get<bool>();
    limit_change(*app, reply, [on](AppSettings& settings) { settings.terminal = on; });
  };
}

Body set_apps_body() {
  return [](CommandContext& context, const web::PageCall&, const Json& args, web::Reply reply) {
    auto app = context.shell->try_state<App>();
    std::optional<std::vector<std::string>> apps;
    if (args["apps"].is_array()) apps = texts_of(args["apps"]);
    limit_change(*app, reply, [&apps](AppSettings& settings) { settings.apps = std::move(apps); });
  };
}

Body set_share_internet_body() {
  return [](CommandContext& context, const web::PageCall&, const Json& args, web::Reply reply) {
    auto app = context.shell->try_state<App>();
    const bool on = args["on"].get<bool>();
    if (auto stored = store(*app, [on](AppSettings& settings) { settings.share_internet = on; }); !stored) {
      reply.error(Json(stored.error()));
      return;
    }
    (void)app_status_snapshot(*app);
    app->link->share->sharing->store(on);
    answer_status(*app, reply);
  };
}

Body alerts_live_body() {
  return [](CommandContext&, const web::PageCall&, const Json&, web::Reply reply) { reply.ok(Json(nullptr)); };
}

namespace {

// The store and save of step four, outside the coroutine (no lock or
// temporary of its own lives across a suspension).
std::expected<void, std::string> store_computer_id(App& app, const std::string& id) {
  std::lock_guard lock(app.settings_mutex);
  app.settings.computer_id = id;
  auto saved = settings_save(app.settings, app.settings_path);
  if (!saved) return std::unexpected(kSaveFailedPrefix + saved.error());
  return {};
}

asio::awaitable<std::expected<std::string, std::string>> ask_to_register(CommandContext& context, std::string token) {
  if (context.register_device) co_return co_await context.register_device(std::move(token));
  co_return co_await device::device_register(std::move(token));
}

asio::awaitable<std::expected<Json, std::string>> register_device_task(CommandContext& context,
                                                                       std::shared_ptr<App> app) {
  auto session = context.shell->try_state<Session>();
  std::optional<std::string> token;
  if (session) token = session_active_token(*session);
  if (!token) co_return std::unexpected(std::string(kSignInFirst));
  std::expected<std::string, std::string> id = co_await ask_to_register(context, std::move(*token));
  if (!id) co_return std::unexpected(id.error());
  std::expected<void, std::string> stored = store_computer_id(*app, *id);
  if (!stored) co_return std::unexpected(stored.error());
  (void)app_status_snapshot(*app);
  device::spawn_device_tunnel(*app, *id);
  co_return app_status_json(app_status_snapshot(*app));
}

}  // namespace

Body register_body() {
  return [](CommandContext& context, const web::PageCall&, const Json&, web::Reply reply) {
    auto app = context.shell->try_state<App>();
    asio::co_spawn(app->runtime, register_device_task(context, app),
                   [reply](std::exception_ptr failure, std::expected<Json, std::string> result) mutable {
                     if (failure) {
                       reply.error(Json("Vorn couldn't add this computer. Try again."));
                     } else if (result) {
                       reply.ok(std::move(*result));
                     } else {
                       reply.error(Json(std::move(result.error())));
                     }
                   });
  };
}

}  // namespace zor::app::commands
