// A test harness for the device agent's "/mcp" surface: serves the agent on
// 127.0.0.1 over the simulated desktop of the fixture file named by its
// argument, prints "<port> <token>" on a line of its own, and serves until
// its standard input closes. Used by tests/peers/mcp_agent.mjs.
#include <cstdio>
#include <iostream>
#include <string>

#include "infra/device-agent/server/loopback_agent.h"
#include "platform/sim/desktop.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: agent_mcp_server FIXTURE.json\n", stderr);
    return 2;
  }
  auto desktop = zor::platform::sim::SimDesktop::from_file(argv[1]);
  if (!desktop) {
    std::fprintf(stderr, "%s\n", desktop.error().c_str());
    return 1;
  }
  auto served = zor::infra::device_agent::server::start_loopback_agent(**desktop, 0);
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
  return 0;
}
