// The audio routes through the loopback agent, asked with curl.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "infra/device-agent/server/loopback_agent.h"
#include "infra/device-agent/shared/agent_state.h"
#include "platform/sim/desktop.h"

namespace zor::infra::device_agent::audio {
namespace {

namespace sim = zor::platform::sim;
namespace seam = zor::platform;

bool have_curl() { return std::system("command -v curl > /dev/null 2>&1") == 0; }

// The status code, a space, and the body (the agent's JSON, with Python's
// separators).
std::string curl(const server::LoopbackAgent& served, const std::string& method, const std::string& path,
                 const std::string& body = "") {
  std::string command = "curl -s --max-time 30 -w ' %{http_code}' -X " + method + " -H 'Authorization: Bearer " +
                        served.token + "' -H 'Content-Type: application/json'";
  if (!body.empty()) command += " --data-binary '" + body + "'";
  command += " http://127.0.0.1:" + std::to_string(served.listener->port()) + path;
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
  }
  // Body, then " code": turned around so the code comes first.
  const auto space = out.rfind(' ');
  if (space == std::string::npos) return out;
  return out.substr(space + 1) + " " + out.substr(0, space);
}

TEST(AudioRoutesCurl, TheDemoDesktopsSourcesAndTheMicRoundTrip) {
  if (!have_curl()) GTEST_SKIP() << "curl is not installed (scripts/setup.sh installs it)";
  auto desktop = sim::SimDesktop::from_file("platform/sim/fixtures/demo.json");
  ASSERT_TRUE(desktop) << desktop.error();
  auto served = server::start_loopback_agent(**desktop, 0);
  ASSERT_TRUE(served) << served.error();

  EXPECT_EQ(curl(*served, "GET", "/audio/sources"),
            R"j(200 {"playing": [], "room": "Microphone (Realtek(R) Audio)", "speak": true, "speakers": true})j");
  EXPECT_EQ(curl(*served, "POST", "/audio/sources"),
            R"j(200 {"playing": [], "room": "Microphone (Realtek(R) Audio)", "speak": true, "speakers": true})j");

  const auto capture_default = [&] {
    return (*desktop)->audio().default_endpoint(seam::AudioFlow::capture, seam::AudioRole::console);
  };
  const auto before = capture_default();
  EXPECT_EQ(curl(*served, "POST", "/audio/mic", R"({"take": true})"), R"(200 {"ok": true})");
  EXPECT_NE(capture_default(), before);
  EXPECT_EQ(curl(*served, "POST", "/audio/mic", R"({"take": false})"), R"(200 {"ok": true})");
  EXPECT_EQ(capture_default(), before);

  EXPECT_EQ(curl(*served, "POST", "/audio/mic", R"({"take": "true"})"),
            R"(400 {"error": "say take: true to take the mic, or take: false to give it back"})");
  EXPECT_EQ(curl(*served, "POST", "/audio/mic", "[1]"),
            R"(500 {"error": "AttributeError: 'list' object has no attribute 'get'"})");

  served->agent->paused = true;
  EXPECT_EQ(curl(*served, "GET", "/audio/sources").substr(0, 4), "423 ");
  EXPECT_EQ(curl(*served, "POST", "/audio/mic", R"({"take": true})").substr(0, 4), "423 ");
  EXPECT_EQ(capture_default(), before);
  served->stop();
}

}  // namespace
}  // namespace zor::infra::device_agent::audio
