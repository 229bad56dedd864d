// Feeds arbitrary requests to the device agent's request task, as they reach
// it from the router: a route, the pause setting, a body and a window title
// of the desktop (the same bytes also serve as a held vault secret). The task
// must end in an answer or an error (a crash, sanitizer report or libFuzzer
// timeout is a failure), and:
//   - every action it publishes ends, with the id it started with;
//   - the busy count is back to zero;
//   - the answer and the error, masked for the secret, are valid UTF-8 and
//     the masked answer is still written as JSON.
#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <span>
#include <memory>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/json.h"
#include "infra/device-agent/shared/agent_state.h"
#include "infra/device-agent/shared/py_json.h"
#include "infra/device-agent/shared/stop.h"
#include "infra/device-agent/shared/vault_state.h"
#include "platform/random.h"
#include "infra/device-agent/tests/fake_desktop_platform.h"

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

bool is_utf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t at = 0; at < length;) {
    UChar32 c = 0;
    U8_NEXT(bytes, at, length, c);
    if (c < 0) {
      return false;
    }
  }
  return true;
}

// Bytes from a counter: the fuzzer's runs stay repeatable.
class CountingRandom final : public zor::platform::Random {
 public:
  zor::platform::NtStatus system_preferred(std::span<std::uint8_t> bytes) override {
    for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(next_++ * 151u + 7u);
    return {};
  }
  bool rtl_gen_random(std::span<std::uint8_t> bytes) override { return system_preferred(bytes).value == 0; }
  std::optional<std::string> status_description(zor::platform::NtStatus) const override { return std::nullopt; }

 private:
  std::uint32_t next_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) {
    return 0;
  }
  const auto route = static_cast<server::AgentRoute>(data[0] % (server::kAgentRouteCount + 1));
  const bool paused = (data[1] & 1) != 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
  const std::size_t split = rest.find('\0');
  const std::string body(rest.substr(0, split));
  const std::string secret(split == std::string_view::npos ? std::string_view() : rest.substr(split + 1));

  zor::ManualClock clock;
  auto desktop = std::make_shared<zor::infra::device_agent::testing_support::FakeDesktopPlatform>();
  platform::WindowRecord window;
  window.id = "17";
  window.app = secret;
  window.name = secret;
  window.pid = 40;
  desktop->set_windows({window});
  auto agent = std::make_shared<shared::AgentState>();
  agent->clock = &clock;
  agent->platform = desktop;
  agent->paused = paused;
  auto records = agent->activity_sender.subscribe();

  const server::RouteDispatcher dispatch = [](shared::AgentState&, server::AgentRoute, const Json& request,
                                              const std::optional<platform::WindowRecord>&,
                                              const shared::RequestContext&) -> server::DispatchResult {
    return Json{{"echo", request}};
  };
  auto result = shared::agent_dispatch_blocking_task({}, body, agent, route, dispatch);

  std::map<std::uint64_t, int> open;
  while (auto record = records.try_receive()) {
    if (record->phase == shared::kActivityStarted) {
      check(open[record->id]++ == 0);
    } else {
      check(open[record->id]-- == 1);
    }
  }
  for (const auto& [id, count] : open) {
    check(count == 0);
  }
  check(shared::agent_busy_count(*agent) == 0);

  // The secret held as a given one when it is one (a held value masks,
  // anything else is only repaired to UTF-8).
  CountingRandom random;
  shared::VaultState held = shared::vault_state_new(random);
  const auto now = shared::vault_instant(clock.now());
  (void)shared::vault_put_secret(held, random, "s", secret, "text", now);
  if (result) {
    const Json masked = shared::vault_mask_json(held, std::move(*result));
    check(!shared::py_json_dumps(masked).empty());
  } else {
    check(is_utf8(shared::vault_mask_text(held, result.error().message())));
  }
  return 0;
}
