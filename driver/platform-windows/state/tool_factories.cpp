#include "driver/platform-windows/state/registration_table.h"

#include "driver/core/clipboard/tools.h"

namespace zor::driver::platform_windows::state {

// One entry per tool that exists; a tool's own module adds its line here
// when it is built.
const ToolFactories& windows_tool_factories() {
  static const auto* factories = new ToolFactories{
      // Both clipboard tools share the build's one backend.
      {"clipboard_read",
       [](const ToolMaterials& materials) -> std::unique_ptr<core::tool::Tool> {
         if (!materials.clipboard) return nullptr;
         return std::make_unique<core::clipboard::ClipboardReadTool>(materials.clipboard);
       }},
      {"clipboard_write",
       [](const ToolMaterials& materials) -> std::unique_ptr<core::tool::Tool> {
         if (!materials.clipboard) return nullptr;
         return std::make_unique<core::clipboard::ClipboardWriteTool>(materials.clipboard);
       }},
  };
  return *factories;
}

}  // namespace zor::driver::platform_windows::state
