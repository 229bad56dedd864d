#include "driver/sdk/runtime/stand_ins.h"

#include <string>

#include "driver/platform-windows/tools/screen_size_stand_in.h"
#include "driver/sdk/runtime/runtime.h"

namespace zor::driver::sdk::runtime {

core::pipeline::SessionRecordingStop runtime_recording_stop(EmbeddedRuntime& runtime) {
  return [recordings = runtime.state->recordings](std::string_view session_key) {
    if (recordings) {
      // A stop that fails leaves the call's result as it is.
      (void)recordings->stop_matching_recording(RecordingSelector::session(std::string(session_key)));
    }
  };
}

void drop_runtime_snapshots(std::string_view) {}

platform_windows::state::ToolFactories runtime_tool_factories() {
  platform_windows::state::ToolFactories factories = platform_windows::state::windows_tool_factories();
  factories.try_emplace("get_screen_size",
                        [](const platform_windows::state::ToolMaterials& materials) -> std::unique_ptr<core::tool::Tool> {
                          if (materials.platform == nullptr) return nullptr;
                          return platform_windows::tools::make_get_screen_size_stand_in(*materials.platform);
                        });
  return factories;
}

}  // namespace zor::driver::sdk::runtime
