#pragma once

// A registry of tools that only publish input schemas (small ones of the
// batchable tools, the window read and zoom) and count the calls they get:
// parsing a batch must never call one.

#include <atomic>
#include <memory>
#include <string>

#include "common/json.h"
#include "driver/core/tool/registry.h"

namespace zor::driver::core::steps::testing {

class SchemaTool final : public tool::Tool {
 public:
  SchemaTool(std::string name, Json schema) {
    definition_.name = std::move(name);
    definition_.input_schema = std::move(schema);
  }
  const tool::ToolDefinition& definition() const override { return definition_; }
  tool::ToolResult call(const tool::CallContext&, Json) const override {
    ++calls;
    return contract::tool_error_result_from_string("not expected");
  }
  mutable std::atomic<int> calls{0};

 private:
  tool::ToolDefinition definition_;
};

inline std::shared_ptr<tool::ToolRegistry> batch_tool_registry() {
  auto registry = std::make_shared<tool::ToolRegistry>();
  const auto add = [&](const char* name, const char* schema) {
    registry->register_shared(std::make_shared<SchemaTool>(name, Json::parse(schema)));
  };
  const char* kTarget = R"("pid":{"type":"integer"},"window_id":{"type":"integer"},"element_token":{"type":"string"},
                           "element_index":{"type":"integer"},"delivery_mode":{"type":"string"})";
  add("click", (std::string(R"({"type":"object","properties":{)") + kTarget +
                R"(,"x":{"type":"number"},"y":{"type":"number"},"count":{"type":"integer"}},
                   "required":["pid"],"additionalProperties":false})")
                   .c_str());
  add("type_text", (std::string(R"({"type":"object","properties":{)") + kTarget +
                    R"(,"text":{"type":"string"}},"required":["pid","text"],"additionalProperties":false})")
                       .c_str());
  add("press_key", R"({"type":"object","properties":{"pid":{"type":"integer"},"window_id":{"type":"integer"},
                       "element_token":{"type":"string"},"key":{"type":"string"},"modifiers":{"type":"array"}},"additionalProperties":false})");
  add("hotkey", R"({"type":"object","properties":{"pid":{"type":"integer"},"window_id":{"type":"integer"},
                    "keys":{}},"additionalProperties":false})");
  add("drag", R"({"type":"object","properties":{"pid":{"type":"integer"}}})");
  add("scroll", R"({"type":"object"})");
  add("get_window_state", R"({"type":"object","properties":{"pid":{"type":"integer"},"window_id":{"type":"integer"},
                              "include_screenshot":{"type":"boolean"},"max_elements":{"type":"integer","minimum":1},
                              "since":{"type":["string","null"]},"full_output":{"type":"boolean"},
                              "query":{"type":"string"}},
                              "required":["pid","window_id"],"additionalProperties":false})");
  add("zoom", R"({"type":"object","properties":{"pid":{"type":"integer"},"window_id":{"type":"integer"},
                  "region":{}}})");
  return registry;
}

inline int calls_seen(const tool::ToolRegistry& registry) {
  int total = 0;
  for (const std::string& name : registry.names()) {
    total += static_cast<const SchemaTool*>(registry.lookup(name))->calls.load();
  }
  return total;
}

}  // namespace zor::driver::core::steps::testing
