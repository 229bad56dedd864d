// Feeds arbitrary bytes to the device agent's clipboard as a PNG picture on
// a simulated desktop. Nothing may crash; bytes that are not a PNG are a
// BadRequest that leaves the clipboard untouched; whatever happens, the
// clipboard is closed afterwards and no block is left that the clipboard
// did not take.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "common/clock.h"
#include "infra/device-agent/platform/windows/clipboard.h"
#include "platform/sim/clipboard.h"
#include "platform/sim/desktop.h"

namespace {

namespace agent = zor::infra::device_agent::platform;
namespace sim = zor::platform::sim;

sim::SimDesktop& desktop() {
  static zor::ManualClock clock;
  static std::unique_ptr<sim::SimDesktop> made = [] {
    auto loaded = sim::SimDesktop::from_text(R"({})", clock);
    if (!loaded) std::abort();
    return std::move(*loaded);
  }();
  return *made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  auto& sim_desktop = desktop();
  auto& side = sim_desktop.clipboard_side();
  const auto before = side.counters();
  const auto written = agent::clipboard_write(
      sim_desktop, agent::ClipboardContent{"image/png", std::string(reinterpret_cast<const char*>(data), size)});
  const auto after = side.counters();
  if (after.opens != after.closes || after.live_blocks != before.live_blocks) std::abort();
  if (!written) {
    const auto& error = written.error();
    const bool refused_bytes = error.message().rfind("not a PNG: ", 0) == 0;
    if (refused_bytes && after.opens != before.opens) std::abort();
    if (!refused_bytes) std::abort();
  }
  return 0;
}
