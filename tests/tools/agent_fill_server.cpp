// A test harness for the vault fill through the real agent: serves the agent
// on 127.0.0.1 over the process's own demo desktop (the one its driver works
// on), on a clock of its own that only moves when told, with the driver's
// `set_value` replaced in the embedded runtime's registry by a scripted one.
// Prints "<port> <token>" on a line of its own and serves until its
// standard input closes. Lines on standard input:
//   effects E...   the scripted set_value's next effects, one per call, in
//                  order ("refused": a refusal; none left: a refusal);
//                  answers "scripted"
//   calls          the arguments of every set_value call so far, as one
//                  JSON array on one line
//   advance S      moves the agent's clock S seconds on; answers "advanced"
// Used by tests/peers/check_agent_fill.py.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "infra/device-agent/server/loopback_agent.h"
#include "infra/device-agent/shared/agent_state.h"
#include "infra/device-agent/shared/driver_bridge/bridge.h"
#include "infra/device-agent/tests/scripted_set_value.h"
#include "platform/platform.h"

int main() {
  namespace shared = zor::infra::device_agent::shared;
  namespace support = zor::infra::device_agent::testing_support;
  static zor::ManualClock clock;
  auto script = std::make_shared<support::SetValueScript>();
  auto failure = std::make_shared<std::string>();
  shared::install_driver_host(
      [script, failure, inner = shared::sdk_driver_host()](const zor::driver::sdk::EmbeddedDriverOptions& options,
                                                           zor::driver::sdk::ClientKind kind) {
        auto made = inner(options, kind);
        if (made) {
          const auto runtime = support::host_driver_runtime(**made);
          if (!runtime || !support::script_runtime_set_value(*runtime, script)) {
            *failure = "the embedded runtime has no set_value to replace";
          }
        }
        return made;
      },
      clock);
  // Built now, before any request, so the scripted tool is in place before
  // the driver's first call.
  if (auto bridge = shared::driver_bridge_get(); !bridge || !failure->empty()) {
    std::fprintf(stderr, "%s\n", failure->empty() ? shared::agent_error_text(bridge.error()).c_str() : failure->c_str());
    return 1;
  }
  zor::infra::device_agent::server::LoopbackAgentOptions options;
  options.clock = &clock;
  auto served = zor::infra::device_agent::server::start_loopback_agent(zor::platform::default_platform(), 0,
                                                                       std::move(options));
  if (!served) {
    std::fprintf(stderr, "%s\n", served.error().c_str());
    return 1;
  }
  std::printf("%u %s\n", static_cast<unsigned>(served->listener->port()), served->token.c_str());
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "effects") {
      std::vector<std::string> effects;
      for (std::string effect; words >> effect;) effects.push_back(effect);
      script->push_effects(std::move(effects));
      std::puts("scripted");
    } else if (command == "calls") {
      zor::Json calls = zor::Json::array();
      for (zor::Json& call : script->calls_copy()) calls.push_back(std::move(call));
      std::puts(zor::compact(calls).c_str());
    } else if (long long seconds = 0; command == "advance" && words >> seconds && seconds >= 0) {
      clock.advance(std::chrono::seconds(seconds));
      std::puts("advanced");
    } else {
      std::puts("unknown");
    }
    std::fflush(stdout);
  }
  served->stop();
  return 0;
}
