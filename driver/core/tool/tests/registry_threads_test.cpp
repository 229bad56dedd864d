#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/tests/bounded_wait.h"
#include "driver/core/tool/registry.h"

namespace zor::driver::core::tool {
namespace {

class ClosedSchemaTool : public Tool {
 public:
  explicit ClosedSchemaTool(std::string name) {
    definition_.name = std::move(name);
    definition_.input_schema = Json{{"type", "object"},
                                    {"properties", {{"x", Json::object()}, {"y", Json::object()}}},
                                    {"additionalProperties", false}};
  }
  const ToolDefinition& definition() const override { return definition_; }
  ToolResult call(const CallContext&, Json) const override { return contract::tool_result_text("ok"); }

 private:
  ToolDefinition definition_;
};

// Concurrent calls of a tool nobody has called yet all ask for its declared
// arguments at once: one derivation, seen whole by every caller.
TEST(ToolRegistryThreads, FirstCallsDeriveTheDeclaredArgumentsOnce) {
  constexpr int kThreads = 8;
  for (int round = 0; round < 20; ++round) {
    ToolRegistry registry;
    registry.register_shared(std::make_shared<ClosedSchemaTool>("zoom"));
    const RegisteredTool* entry = registry.find("zoom");
    ASSERT_NE(entry, nullptr);

    ::zor::testing_support::BoundedLatch start(kThreads);
    std::vector<const DeclaredArguments*> seen(kThreads, nullptr);
    std::vector<std::vector<std::string>> names(kThreads);
    {
      std::vector<std::jthread> threads;
      for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
          start.arrive_and_wait();
          const DeclaredArguments& declared = entry->declared_arguments();
          seen[i] = &declared;
          names[i] = declared.names;
        });
      }
    }
    for (int i = 0; i < kThreads; ++i) {
      EXPECT_EQ(seen[i], seen[0]);
      EXPECT_EQ(names[i], (std::vector<std::string>{"x", "y", "session"}));
    }
  }
}

}  // namespace
}  // namespace zor::driver::core::tool
