// A test harness for the device agent's "/mcp" surface: serves the agent on
// 127.0.0.1 over the simulated desktop of the fixture file named by its
// argument, prints "<port> <token>" on a line of its own, serves until its
// standard input closes, then prints {"strokes": {canvas id: [stroke, ...]}}
// on a line of its own (what the driver's calls drew). Used by
// tests/peers/mcp_agent.mjs and tests/peers/check_agent_loopback.py, which
// set the listener's limits:
//   agent_mcp_server FIXTURE.json [--max-connections N] [--head-ms N] [--idle-ms N] [--terminal 0|1]
// (--terminal 1: the owner has switched running commands on).
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

#include "infra/device-agent/server/loopback_agent.h"
#include "common/json.h"
#include "platform/platform.h"
#include "platform/sim/desktop.h"

namespace {

bool number_argument(std::string_view text, unsigned long& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

int main(int argc, char** argv) {
  constexpr std::string_view kUsage =
      "usage: agent_mcp_server FIXTURE.json [--max-connections N] [--head-ms N] [--idle-ms N] [--terminal 0|1]\n";
  if (argc < 2 || argc % 2 != 0) {
    std::fputs(kUsage.data(), stderr);
    return 2;
  }
  zor::infra::device_agent::server::LoopbackAgentOptions options;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    unsigned long value = 0;
    if (!number_argument(argv[i + 1], value)) {
      std::fputs(kUsage.data(), stderr);
      return 2;
    }
    if (name == "--max-connections") {
      options.listener.max_connections = value;
    } else if (name == "--head-ms") {
      options.listener.head_limit = std::chrono::milliseconds(value);
    } else if (name == "--idle-ms") {
      options.listener.idle_limit = std::chrono::milliseconds(value);
    } else if (name == "--terminal" && value <= 1) {
      options.limits = zor::infra::device_agent::shared::OwnerLimits{.terminal = value == 1};
    } else {
      std::fputs(kUsage.data(), stderr);
      return 2;
    }
  }
  auto desktop = zor::platform::sim::SimDesktop::from_file(argv[1]);
  if (!desktop) {
    std::fprintf(stderr, "%s\n", desktop.error().c_str());
    return 1;
  }
  auto served = zor::infra::device_agent::server::start_loopback_agent(**desktop, 0, std::move(options));
  if (!served) {
    std::fprintf(stderr, "%s\n", served.error().c_str());
    return 1;
  }
  std::printf("%u %s\n", static_cast<unsigned>(served->listener->port()), served->token.c_str());
  std::fflush(stdout);
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
  served->stop();
  // What the canvases of the desktop the driver behind "/mcp" works on read
  // (the process's own demo desktop, loaded from the same fixture), for
  // the peer to check the strokes its calls drew.
  auto* driven = dynamic_cast<zor::platform::sim::SimDesktop*>(&zor::platform::default_platform());
  zor::Json canvases = zor::Json::object();
  std::ifstream file(argv[1]);
  const zor::Json fixture = zor::Json::parse(file, nullptr, false);
  for (const auto& window : fixture.is_object() ? fixture.value("windows", zor::Json::array()) : zor::Json::array()) {
    if (driven == nullptr || !window.is_object() || window.value("behaviour", "") != "canvas") continue;
    const std::string id = window.value("id", "");
    const auto strokes = driven->strokes(driven->window(id));
    if (strokes.empty()) continue;
    zor::Json list = zor::Json::array();
    for (const auto& stroke : strokes) {
      zor::Json points = zor::Json::array();
      for (const auto& point : stroke.points) points.push_back(zor::Json::array({point.x, point.y}));
      list.push_back(zor::Json{{"input", stroke.input}, {"button", stroke.button}, {"points", std::move(points)},
                               {"done", stroke.done}});
    }
    canvases[id] = std::move(list);
  }
  std::printf("%s\n", zor::compact(zor::Json{{"strokes", std::move(canvases)}}).c_str());
  return 0;
}
