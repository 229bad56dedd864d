// Writes the drag tool's published definition with its input schema as a
// call is checked against it (augmented with the properties every call may
// carry), for the peer test: {"name", "description", "input_schema",
// "annotations"}.
#include <cstdio>

#include "common/json.h"
#include "driver/core/tool/input_schema.h"
#include "driver/platform-windows/tools/drag/drag_definition.h"

int main() {
  const auto& definition = zor::driver::platform_windows::tools::drag::drag_tool_definition();
  zor::Json out = zor::Json::object();
  out["name"] = definition.name;
  out["description"] = definition.description;
  out["input_schema"] = zor::driver::core::tool::augment_tool_input_schema(definition.name, definition.input_schema);
  out["annotations"] = {{"readOnlyHint", definition.annotations.read_only_hint},
                        {"destructiveHint", definition.annotations.destructive_hint},
                        {"idempotentHint", definition.annotations.idempotent_hint},
                        {"openWorldHint", definition.annotations.open_world_hint}};
  std::puts(zor::compact(out).c_str());
  return 0;
}
