// Feeds arbitrary bytes as one window's element tree to the simulated
// desktop and walks what it accepts with the agent's accessibility backend
// (editable texts, focused nodes, every child of the window). Nothing may
// crash; the walks stay within their bounds (3,000 nodes, the first 1,000
// children), so the time per input is bounded whatever the tree's shape.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "common/clock.h"
#include "common/json.h"
#include "infra/device-agent/platform/app_windows.h"
#include "infra/device-agent/platform/windows/uia/uia_backend.h"
#include "platform/sim/desktop.h"

namespace {

namespace agent = zor::infra::device_agent::platform;
namespace sim = zor::platform::sim;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 18)) return 0;
  zor::Json tree = zor::Json::parse(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size,
                                    nullptr, false);
  if (tree.is_discarded()) return 0;
  zor::Json fixture = {{"processes", {{{"pid", 100}, {"image", "C:\\Apps\\fuzz.exe"}}}},
                       {"windows",
                        {{{"id", "w"},
                          {"class", "Fuzz"},
                          {"title", "fuzz"},
                          {"pid", 100},
                          {"rect", {0, 0, 400, 300}},
                          {"foreground", true},
                          {"uia", std::move(tree)}}}}};
  zor::ManualClock clock;
  auto loaded = sim::SimDesktop::from_json(fixture, clock);
  if (!loaded) return 0;
  sim::SimDesktop& desktop = **loaded;
  {
    zor::infra::device_agent::audio::DisplayNameCache names;
    agent::uia::UiaBackend backend(desktop, names, clock);
    agent::WindowRecord record;
    record.id = agent::window_id_text(desktop.window("w"));
    (void)backend.editable_texts(record);
    (void)backend.focused_nodes(record);
    backend.wake_window(record);
    if (auto pair = backend.app_and_window(record)) {
      backend.walk(pair->second, [&](const agent::AccessibleNode& node) {
        (void)backend.node_role(node);
        (void)backend.node_name(node);
        (void)backend.node_states(node);
        (void)backend.selected_text(node);
        (void)backend.node_extents(node);
      });
    }
  }
  if (desktop.live_accessibility_references() != 0) std::abort();
  return 0;
}
