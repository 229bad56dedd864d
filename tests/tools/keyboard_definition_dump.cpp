// Writes the keyboard tools' published definitions, each input schema as a
// call is checked against it (augmented with the properties every call may
// carry), and what each tool's typed reading answers for a window-scope
// call, for the peer test:
// {"tools": [{"name", "description", "input_schema", "annotations",
//             "window_scope_detail"}, ...]}
#include <cstdio>
#include <string>

#include "common/json.h"
#include "driver/core/tool/input_schema.h"
#include "driver/platform-windows/tools/hotkey/hotkey_tool.h"
#include "driver/platform-windows/tools/press_key/press_key_definition.h"
#include "driver/platform-windows/tools/type_text/type_text_definition.h"

namespace {

using zor::Json;
using zor::driver::core::tool::ToolDefinition;
namespace tools = zor::driver::platform_windows::tools;

template <class R>
Json detail_of(const R& read) {
  if (read) return "read";
  return read.error().structured_content.value_or(Json()).value("detail", "");
}

Json entry(const ToolDefinition& definition, Json window_scope_detail) {
  Json out = Json::object();
  out["name"] = definition.name;
  out["description"] = definition.description;
  out["input_schema"] = zor::driver::core::tool::augment_tool_input_schema(definition.name, definition.input_schema);
  out["annotations"] = {{"readOnlyHint", definition.annotations.read_only_hint},
                        {"destructiveHint", definition.annotations.destructive_hint},
                        {"idempotentHint", definition.annotations.idempotent_hint},
                        {"openWorldHint", definition.annotations.open_world_hint}};
  out["window_scope_detail"] = std::move(window_scope_detail);
  return out;
}

}  // namespace

int main() {
  Json list = Json::array();
  list.push_back(entry(tools::hotkey::hotkey_tool_definition(),
                       detail_of(tools::hotkey::parse_hotkey_typed_input(
                           Json::parse(R"({"keys":["ctrl","c"],"scope":"window"})")))));
  list.push_back(entry(tools::press_key::press_key_tool_definition(),
                       detail_of(tools::press_key::read_press_key_typed_input(
                           Json::parse(R"({"key":"a","scope":"window"})")))));
  list.push_back(entry(tools::type_text::type_text_tool_definition(),
                       detail_of(tools::type_text::read_type_text_typed_input(
                           Json::parse(R"({"text":"a","scope":"window"})")))));
  Json out = Json::object();
  out["tools"] = std::move(list);
  std::puts(zor::compact(out).c_str());
  return 0;
}
