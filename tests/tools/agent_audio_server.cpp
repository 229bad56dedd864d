// A test harness for the agent's speaking websockets: the agent as the
// program serves it (its loopback listener and its stream listener behind
// the bearer token) over a simulated desktop whose sound runs on the
// process clock, so what is played takes the time it lasts.
//
//   agent_audio_server
//
// Prints "streams PORT TOKEN" once it listens. Then reads commands on
// standard input, one a line, each answered with one line:
//   recording ID PATH  writes what the render endpoint ID has played so far
//                      (its mix format's raw frames) to PATH; answers the
//                      byte count
//   default            the console role's default recording endpoint id
//                      (or "none")
// and ends when standard input closes.
//
// The desktop's sound: the speakers "spk" (the default playback endpoint)
// and the cable's two ends ("cable-in" to play into, "cable-out" to record
// from), both 32-bit float stereo at 48 kHz, and a microphone "mic", the
// default recording endpoint of every role.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "infra/device-agent/server/loopback_agent.h"
#include "infra/device-agent/server/loopback_listener.h"
#include "infra/device-agent/shared/agent_state.h"
#include "platform/sim/audio.h"
#include "platform/sim/desktop.h"

namespace {

namespace server = zor::infra::device_agent::server;
using zor::platform::sim::SimDesktop;

constexpr const char* kFixture = R"json({"self": {"pid": 4242},
  "audio": {"endpoints": [
      {"id": "spk", "name": "Speakers (Sim Audio)", "flow": "render"},
      {"id": "cable-in", "name": "CABLE Input (VB-Audio Virtual Cable)", "flow": "render"},
      {"id": "cable-out", "name": "CABLE Output (VB-Audio Virtual Cable)", "flow": "capture"},
      {"id": "mic", "name": "Microphone (Sim Audio)", "flow": "capture"}],
    "defaults": {"render": "spk", "capture": "mic"}}})json";

std::string narrow(const std::u16string& text) {
  std::string out;
  for (const char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

}  // namespace

int main() {
  auto desktop = SimDesktop::from_text(kFixture);
  if (!desktop) {
    std::fprintf(stderr, "agent_audio_server: %s\n", desktop.error().c_str());
    return 1;
  }
  server::LoopbackAgentOptions options;
  options.streams_port = 0;
  auto served = server::start_loopback_agent(**desktop, 0, std::move(options));
  if (!served) {
    std::fprintf(stderr, "agent_audio_server: %s\n", served.error().c_str());
    return 1;
  }
  std::printf("streams %u %s\n", static_cast<unsigned>(served->streams->port()), served->token.c_str());
  std::fflush(stdout);

  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "recording") {
      std::string id;
      std::string path;
      words >> id >> path;
      const auto bytes = (*desktop)->audio().recording(std::u16string(id.begin(), id.end()));
      std::ofstream out(path, std::ios::binary);
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      std::printf("%zu\n", bytes.size());
    } else if (command == "default") {
      const auto id = (*desktop)->audio().default_endpoint(zor::platform::AudioFlow::capture,
                                                           zor::platform::AudioRole::console);
      std::printf("%s\n", id ? narrow(*id).c_str() : "none");
    } else {
      std::printf("unknown command\n");
    }
    std::fflush(stdout);
  }
  served->stop();
  return 0;
}
