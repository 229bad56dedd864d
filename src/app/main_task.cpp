#include "src/app/main_task.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "common/utf8.h"
#include "infra/device-agent/screen/front.h"
#include "infra/device-agent/server/loopback_agent.h"
#include "infra/device-agent/shared/agent_state.h"
#include "infra/device-agent/shared/pathx.h"
#include "infra/device-agent/shared/driver_bridge/bridge.h"
#include "platform/dpi.h"
#include "platform/platform.h"
#include "src/activity/aura.h"
#include "src/activity/hand_back.h"
#include "src/activity/relay.h"
#include "src/activity/timer.h"
#include "src/activity/render.h"
#include "src/activity/window_frames.h"
#include "src/app/activity_loop.h"
#include "src/app/agent_limits.h"
#include "src/app/esc_stop.h"
#include "src/update/update.h"
#include "src/device/supervisor.h"
#include "src/service/client.h"

namespace zor::app {

namespace {

namespace shared = infra::device_agent::shared;

// Writes the token to <data folder>/agent-token, owner read and write only.
// Answers the path, or the reason it could not.
std::string write_token_file(const std::filesystem::path& folder, const std::string& token, std::string& error) {
  std::error_code code;
  if (std::filesystem::create_directories(folder, code)) {
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, code);
  }
  if (code) {
    error = folder.string() + ": " + code.message();
    return {};
  }
  const std::filesystem::path path = folder / "agent-token";
  ::unlink(path.c_str());  // a file left by another run may have looser bits
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = path.string() + ": " + std::generic_category().message(errno);
    return {};
  }
  const std::string line = token + "\n";
  const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ::close(fd);
  if (!written) {
    error = path.string() + ": the token could not be written";
    return {};
  }
  return path.string();
}

std::string allowed_folders_text(const shared::OwnerLimits& limits) {
  if (!limits.folders || limits.folders->empty()) return "no folder";
  std::string text;
  for (const auto& folder : *limits.folders) {
    text += text.empty() ? "" : ", ";
    text += folder.path;
  }
  return text;
}

bool environment_text_is_utf8(std::string_view text) { return is_valid_utf8(text); }

}  // namespace

std::optional<std::string> process_environment_utf8(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !environment_text_is_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::string main_task_home(const EnvironmentReader& environment) {
  std::optional<std::string> home = environment("USERPROFILE");
  if (!home) home = environment("HOME");
  return shared::pathx_normalize_separators(home.value_or("C:/Users/Public"));
}

bool main_task_unattended(const EnvironmentReader& environment) {
  return environment("VORN_UNATTENDED") == std::optional<std::string>("1");
}

MainTask::MainTask(MainTaskOptions options) : options_(std::move(options)) {}

MainTask::~MainTask() { stop(); }

void MainTask::run(shell::Shell& shell, std::shared_ptr<App> app) {
  // 1. Per-monitor DPI awareness for the process; a failure (already made
  // aware) changes nothing.
  (void)shell.platform().dpi().set_process_dpi_awareness_context(platform::dpi_context::per_monitor_aware_v2);
  // 2, 3. The environment, read once here for the whole program. The
  // agent's own home stays its data root (its "~" is never the person's
  // home); the person's home is what the activity windows' defaults name.
  (void)main_task_home(options_.environment);
  const bool unattended = main_task_unattended(options_.environment);
  // The agent's paths: HOME is the data root, VORN_UNATTENDED as decided
  // here, every other variable the process's. They outlive the agent (the
  // process's life).
  static const shared::HostPathsWithEnvironment agent_paths(
      {{"HOME", options_.agent_home}, {"VORN_UNATTENDED", unattended ? "1" : ""}});
  // 7. The owner's limits from the settings, built under their lock.
  std::expected<shared::OwnerLimits, std::string> limits;
  {
    std::lock_guard lock(app->settings_mutex);
    limits = agent_limits_at_start(app->settings, agent_paths, options_.data_folder, options_.agent_home);
  }
  if (!limits) {
    std::fprintf(stderr, "zor: the agent does not start: %s\n", limits.error().c_str());
    std::fflush(stderr);
    shell.exit(1);
    return;
  }
  // 4, 6, 7. The agent, paused as the state says and with its limits before
  // its listener takes a request.
  infra::device_agent::server::LoopbackAgentOptions agent_options;
  agent_options.paths = &agent_paths;
  agent_options.limits = *limits;
  agent_options.streams_port = options_.streams_port;
  agent_options.paused = app->paused.load();
  agent_options.unattended = unattended;
  auto served =
      infra::device_agent::server::start_loopback_agent(shell.platform(), options_.port, std::move(agent_options));
  if (!served) {
    std::fprintf(stderr, "zor: %s\n", served.error().c_str());
    std::fflush(stderr);
    shell.exit(1);
    return;
  }
  std::shared_ptr<shared::AgentState> agent = served->agent;
  if (app->paused.load()) (void)agent_stop_current_work(*agent);
  // 8. The update hook over the slot.
  {
    std::lock_guard lock(app->updates_mutex);
    if (app->updates) {
      std::unique_lock hook(agent->updater_mutex);
      agent->updater = std::make_shared<update::AgentUpdateHook>(app->updates, shell.context().version);
    }
  }
  // 9. The activity subscription (and the hand-back's turn subscription),
  // taken before anyone can reach the agent through the state.
  auto activity = std::make_shared<shared::Broadcast<shared::AgentActivity>::Receiver>(agent->activity_sender.subscribe());
  auto turns = std::make_shared<shared::Broadcast<std::uint8_t>::Receiver>(agent->use_sender.subscribe());
  const std::string address = "http://127.0.0.1:" + std::to_string(served->listener->port());
  std::string error;
  const std::string token_file = write_token_file(options_.data_folder, served->token, error);
  std::printf("The device agent serves %s/mcp on the demo desktop.\n", address.c_str());
  std::printf("Bearer token: %s\n", served->token.c_str());
  std::printf("The agent's home folder: %s\n", options_.agent_home.c_str());
  std::printf("It may use %s; running commands is %s (the settings file %s/settings.json changes that at the "
              "next start).\n",
              allowed_folders_text(*limits).c_str(), limits->terminal ? "on" : "off", options_.data_folder.c_str());
  if (served->streams) {
    std::printf("Its screen, events and audio websockets: ws://127.0.0.1:%u/ (the token as "
                "'Authorization: Bearer', or the subprotocol 'bearer.<token>')\n",
                static_cast<unsigned>(served->streams->port()));
  }
  if (!token_file.empty()) {
    std::printf("(also in %s, readable by you alone)\n", token_file.c_str());
  } else {
    std::fprintf(stderr, "zor: the token file was not written: %s\n", error.c_str());
  }
  std::printf("Try: curl -s -H 'Authorization: Bearer %s' -d '{\"message\": {\"jsonrpc\": \"2.0\", \"id\": 1, "
              "\"method\": \"tools/list\"}}' %s/mcp\n",
              served->token.c_str(), address.c_str());
  std::printf("Ctrl+C ends it.\n");
  std::fflush(stdout);

  // The driver is made now rather than at the first call, so that a setting
  // it cannot start with is told at once.
  if (options_.warm_driver) {
    if (auto bridge = shared::driver_bridge_get(); !bridge) {
      std::fprintf(stderr, "zor: the driver refuses every call: %s\n", shared::agent_error_text(bridge.error()).c_str());
    }
  }

  // 10. Published.
  {
    std::lock_guard lock(app->agent_mutex);
    app->device_agent = agent;
  }
  {
    std::lock_guard lock(mutex_);
    served_ = std::make_unique<infra::device_agent::server::LoopbackAgent>(std::move(*served));
  }
  // 11. The device link when the computer is paired (settings, then the
  // agent inside `spawn_device_tunnel`).
  {
    std::lock_guard lock(app->settings_mutex);
    if (app->settings.computer_id) {
      std::printf("The device link connects computer %s to %s.\n", app->settings.computer_id->c_str(),
                  service::app_base_url().c_str());
      std::fflush(stdout);
      device::spawn_device_tunnel(*app, *app->settings.computer_id);
    }
  }
  if (!options_.after_lines.empty()) {
    std::fputs(options_.after_lines.c_str(), stdout);
    std::fflush(stdout);
  }
  // 12, 13. The activity windows' tasks, the hold listener with its own
  // turn subscription, then 14. the loop, each on a thread of its own (they
  // wait for the agent's channels for the life of the process).
  std::lock_guard lock(mutex_);
  timer_ = std::jthread([app, hooks = activity::shell_timer_hooks(shell)](std::stop_token stop) {
    activity::aura_timer_task(*app, system_clock(), hooks, stop);
  });
  hold_listener_ = std::jthread([&shell, app, turns](std::stop_token stop) {
    const activity::HandBackHooks hooks{.refresh = [&shell] { activity::aura_refresh(shell); },
                                        .report = [&shell](std::string_view how) { report_person_stopped(shell, how); }};
    activity::aura_hold_listener(*turns, *app, system_clock(), hooks, stop);
  });
  aim_relay_ = std::jthread([app, hooks = activity::shell_aim_hooks(shell)](std::stop_token stop) {
    auto aims = activity::aim_channel().subscribe();
    activity::aim_relay_task(aims, *app, hooks, stop);
  });
  // The slots are the process's and outlive this task: the hooks hold the
  // state weakly and do nothing once it is gone.
  (void)activity::offer_press_hook(
      [weak = std::weak_ptr<App>(app), hooks = activity::shell_press_hooks(shell)](std::int64_t x, std::int64_t y) {
        if (const auto held = weak.lock()) activity::card_press_hook(*held, x, y, system_clock(), hooks);
      });
  (void)activity::offer_mask_hook(
      [weak = std::weak_ptr<App>(app), hooks = activity::shell_mask_hooks(shell)](std::string_view handle) {
        if (const auto held = weak.lock()) activity::mask_person_window_hook(*held, handle, system_clock(), hooks);
      });
  loop_ = std::jthread([&shell, app, activity](std::stop_token stop) {
    ActivityLoop loop(*app, system_clock(),
                      ActivityHooks{.refresh = [&shell] { activity::aura_refresh(shell); },
                                    .frame = [&shell](std::string_view handle) {
                                      return activity::read_target_window_frame(shell.platform(), handle);
                                    },
                                    .covers = [&shell](std::string_view handle) {
                                      return activity::covering_window_frames(shell.platform(), handle);
                                    },
                                    .corner = [&shell](double radius) { shell.emit_to("ring", "corner", Json(radius)); }});
    loop.run(*activity, stop);
  });
}

bool MainTask::stop() {
  std::unique_ptr<infra::device_agent::server::LoopbackAgent> served;
  std::jthread loop;
  std::jthread hold;
  std::jthread timer;
  std::jthread aims;
  {
    std::lock_guard lock(mutex_);
    served = std::move(served_);
    loop = std::move(loop_);
    hold = std::move(hold_listener_);
    timer = std::move(timer_);
    aims = std::move(aim_relay_);
  }
  loop = {};  // requests the stop and joins
  hold = {};
  timer = {};
  aims = {};
  if (!served) return false;
  served->stop();
  return true;
}

}  // namespace zor::app
