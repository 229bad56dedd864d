#include "src/app/main_task_stand_in.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "infra/device-agent/server/loopback_agent.h"
#include "infra/device-agent/shared/agent_state.h"
#include "infra/device-agent/shared/pathx.h"
#include "infra/device-agent/shared/zor/bridge.h"
#include "platform/platform.h"
#include "src/app/agent_limits.h"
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

}  // namespace

MainTaskStandIn::MainTaskStandIn(MainTaskOptions options) : options_(std::move(options)) {}

MainTaskStandIn::~MainTaskStandIn() { stop(); }

void MainTaskStandIn::run(shell::Shell& shell, std::shared_ptr<App> app) {
  // The agent's home is its data root; every other variable is the
  // process's. It outlives the agent (the process's life).
  static const shared::HostPathsWithEnvironment agent_paths({{"HOME", options_.agent_home}});
  AppSettings settings;
  {
    std::lock_guard lock(app->settings_mutex);
    settings = app->settings;
  }
  auto limits = agent_limits_at_start(settings, agent_paths, options_.data_folder, options_.agent_home);
  if (!limits) {
    std::fprintf(stderr, "zor: the agent does not start: %s\n", limits.error().c_str());
    std::fflush(stderr);
    shell.exit(1);
    return;
  }
  infra::device_agent::server::LoopbackAgentOptions agent_options;
  agent_options.paths = &agent_paths;
  agent_options.limits = *limits;
  agent_options.streams_port = options_.streams_port;
  auto served = infra::device_agent::server::start_loopback_agent(platform::default_platform(), options_.port,
                                                                  std::move(agent_options));
  if (!served) {
    std::fprintf(stderr, "zor: %s\n", served.error().c_str());
    std::fflush(stderr);
    shell.exit(1);
    return;
  }
  if (app->paused.load()) served->agent->paused.store(true);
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
  if (auto bridge = shared::driver_bridge_get(); !bridge) {
    std::fprintf(stderr, "zor: the driver refuses every call: %s\n", shared::agent_error_text(bridge.error()).c_str());
  }

  {
    std::lock_guard lock(app->agent_mutex);
    app->device_agent = served->agent;
  }
  {
    std::lock_guard lock(mutex_);
    served_ = std::make_unique<infra::device_agent::server::LoopbackAgent>(std::move(*served));
  }
  if (const auto computer_id = app_computer_id(*app)) {
    std::printf("The device link connects computer %s to %s.\n", computer_id->c_str(),
                service::app_base_url().c_str());
    std::fflush(stdout);
    device::spawn_device_tunnel(*app, *computer_id);
  }
  if (!options_.after_lines.empty()) {
    std::fputs(options_.after_lines.c_str(), stdout);
    std::fflush(stdout);
  }
}

bool MainTaskStandIn::stop() {
  std::unique_ptr<infra::device_agent::server::LoopbackAgent> served;
  {
    std::lock_guard lock(mutex_);
    served = std::move(served_);
  }
  if (!served) return false;
  served->stop();
  return true;
}

}  // namespace zor::app
