// Feeds arbitrary text to the device agent's key-combination grammar and
// sends it on a simulated desktop. Nothing may crash; a text that fails to
// parse fails with the same error when sent and puts no input on the desktop
// (the release of held modifiers included); a text that parses answers
// either success or an error of its own, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "common/clock.h"
#include "infra/device-agent/platform/windows/input.h"
#include "platform/sim/desktop.h"

namespace {

namespace agent = zor::infra::device_agent::platform;
namespace sim = zor::platform::sim;

sim::SimDesktop& desktop() {
  static zor::ManualClock clock;
  static std::unique_ptr<sim::SimDesktop> made = [] {
    auto loaded = sim::SimDesktop::from_text(R"({"desktop": {"held_keys": [160, 165]},
      "processes": [{"pid": 100, "image": "C:\\Apps\\notepad.exe"}],
      "windows": [{"id": "main", "class": "Notepad", "title": "notes", "pid": 100, "rect": [0, 0, 800, 600],
                   "foreground": true}]})",
                                             clock);
    if (!loaded) std::abort();
    return std::move(*loaded);
  }();
  return *made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto& sim_desktop = desktop();
  const auto parsed = agent::parse_key_combo(text);
  if (parsed) {
    if (parsed->modifiers.size() > 4) std::abort();
    if (parsed->character.has_value() == (parsed->key != 0)) std::abort();
    return 0;
  }
  const std::size_t before = sim_desktop.input_log().size();
  const auto sent = agent::key_combo_send(sim_desktop, text, {});
  if (sent || sent.error() != parsed.error()) std::abort();
  if (sim_desktop.input_log().size() != before) std::abort();
  return 0;
}
