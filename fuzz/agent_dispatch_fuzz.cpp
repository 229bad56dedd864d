// Feeds arbitrary requests and owner's limits to the device agent's
// dispatcher over a fake desktop and a fake file system with links (a cycle
// and a link out of the home folder among them), and the same bytes to the
// Python-style conversions and the site key. Everything must end (a crash,
// sanitizer report or libFuzzer timeout is a failure), and:
//   - an empty folder list refuses every file route;
//   - int() of a text it accepted reads back from its decimal form;
//   - a site key starts "web:https://" and is its own key again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/json.h"
#include "common/json_text.h"
#include "infra/device-agent/server/dispatch.h"
#include "infra/device-agent/shared/agent_state.h"
#include "infra/device-agent/shared/py.h"
#include "infra/device-agent/tests/fake_desktop_platform.h"
#include "infra/device-agent/tests/fake_path_host.h"

namespace {

namespace shared = zor::infra::device_agent::shared;
namespace server = zor::infra::device_agent::server;
namespace platform = zor::infra::device_agent::platform;
using zor::Json;

void check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

std::string_view take_part(std::string_view& rest) {
  const std::size_t split = rest.find('\0');
  const std::string_view part = rest.substr(0, split);
  rest = split == std::string_view::npos ? std::string_view() : rest.substr(split + 1);
  return part;
}

void convert_all(const Json& value) {
  if (const auto number = shared::py_int_from_value(value); number && value.is_string()) {
    check(shared::py_int_from_value(Json(std::to_string(*number))).value() == *number);
  }
  (void)shared::py_float_from_value(value);
  (void)shared::py_str_of_value(value);
  (void)shared::py_repr_of_value(value);
  (void)shared::py_truthy(&value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) {
    return 0;
  }
  const auto route = static_cast<server::AgentRoute>(data[0] % (server::kAgentRouteCount + 1));
  const std::uint8_t flags = data[1];
  std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
  const std::string_view body_text = take_part(rest);
  const std::string_view folder = take_part(rest);
  const std::string_view app = take_part(rest);

  zor::ManualClock clock;
  zor::infra::device_agent::testing_support::FakePathHost paths;
  paths.env["HOME"] = "C:/Users/me";
  paths.entries = {"C:/Users/me", "C:/Users/me/a", "C:/Users/me/a/b"};
  paths.links["C:/Users/me/out"] = "D:/x";
  paths.links["C:/Users/me/l1"] = "l2";
  paths.links["C:/Users/me/l2"] = "./l1/..";
  paths.links["C:/Users/me/up"] = "../../..";
  auto desktop = std::make_shared<zor::infra::device_agent::testing_support::FakeDesktopPlatform>();
  desktop->set_windows_summary(Json{{"windows", Json::array({Json{{"app", std::string(app)}}, Json(1)})}});
  shared::AgentState agent;
  agent.clock = &clock;
  agent.platform = desktop;
  agent.paths = &paths;
  agent.home = "C:/Users/me";
  agent.home_resolved = "C:/Users/me";

  shared::OwnerLimits limits;
  limits.terminal = (flags & 1) != 0;
  if ((flags & 2) != 0) {
    limits.apps = std::vector<std::string>{std::string(app)};
  }
  if ((flags & 4) != 0) {
    limits.folders = std::vector<shared::OwnerFolder>{};
    if ((flags & 8) != 0) {
      limits.folders->push_back({.path = std::string(folder), .flag = 0});
    }
  }
  shared::set_owner_limits(agent, limits);

  const auto parsed = zor::read_json_text(body_text);
  const Json body = parsed ? *parsed : Json(std::string(body_text));
  std::optional<platform::WindowRecord> aim;
  if ((flags & 16) != 0) {
    aim = platform::WindowRecord{};
    aim->app = std::string(app);
  }
  const auto result = server::agent_dispatch_route(agent, route, body, aim, shared::RequestContext{});
  if (limits.folders && limits.folders->empty() && route >= 9 && route <= 20) {
    check(!result && result.error().kind() == shared::AgentErrorKind::forbidden);
  }

  convert_all(body);
  if (body.is_object()) {
    for (const auto& [key, value] : body.items()) {
      convert_all(value);
    }
  }
  if (const auto key = server::site_key_of_address(body_text)) {
    check(key->starts_with("web:https://"));
    check(server::site_key_of_address(std::string_view(*key).substr(4)) == key);
  }
  return 0;
}
