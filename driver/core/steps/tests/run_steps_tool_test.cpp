#include "driver/core/steps/run_steps_tool.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "driver/core/args/schema_check.h"
#include "driver/core/steps/tests/batch_tools.h"
#include "driver/core/tool/descriptor.h"

namespace zor::driver::core::steps {
namespace {

std::string file_text(const char* path) {
  std::ifstream file(path, std::ios::binary);
  EXPECT_TRUE(file.good()) << path;
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string first_text(const contract::ToolResult& result) {
  return result.content.empty() ? "" : std::get<contract::TextContent>(result.content[0]).text;
}

TEST(RunStepsDefinition, DescriptionAndSchemaAreThePublishedOnes) {
  const tool::ToolDefinition& definition = run_steps_definition();
  EXPECT_EQ(definition.name, "run_steps");
  const std::string description = file_text("driver/core/steps/tests/data/run_steps_description.txt");
  EXPECT_EQ(description.size(), 4050u);
  EXPECT_EQ(definition.description, description);
  EXPECT_EQ(compact(definition.input_schema), file_text("driver/core/steps/tests/data/run_steps_input_schema.json"));
  EXPECT_FALSE(definition.annotations.read_only_hint);
  EXPECT_TRUE(definition.annotations.destructive_hint);
  EXPECT_FALSE(definition.annotations.idempotent_hint);
  EXPECT_TRUE(definition.annotations.open_world_hint);
}

TEST(RunStepsDefinition, OneDefinitionForEveryThread) {
  std::vector<const tool::ToolDefinition*> seen(8, nullptr);
  {
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
      threads.emplace_back([&seen, i] { seen[i] = &run_steps_definition(); });
    }
  }
  for (const tool::ToolDefinition* definition : seen) EXPECT_EQ(definition, seen[0]);
}

TEST(RunStepsDefinition, TheToolListAndThePipelinesArgumentCheck) {
  tool::ToolRegistry registry;
  registry.register_shared(std::make_shared<RunStepsTool>(std::make_shared<tool::RegistrySlot>()));
  tool::ToolListEntries entries(registry, tool::ToolListPolicies{});
  const std::optional<Json> entry = next_tool_list_entry(entries);
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ((*entry)["name"], "run_steps");
  EXPECT_EQ(compact((*entry)["annotations"]),
            R"({"readOnlyHint":false,"destructiveHint":true,"idempotentHint":false,"openWorldHint":true})");
  EXPECT_FALSE(entry->contains("outputSchema"));

  const tool::ToolDefinition& definition = run_steps_definition();
  const auto refused = args::check_arguments_against_schema(
      definition, Json::parse(R"({"steps":[{"click":{"x":1}}],"step":{}})"));
  ASSERT_TRUE(refused.has_value());
  EXPECT_TRUE(refused->starts_with("argument step; accepted: ")) << *refused;
  EXPECT_EQ(args::check_arguments_against_schema(
                definition, Json::parse(R"({"steps":[{"click":{"x":1,"role":"button"},"note":1}],"pid":4})")),
            std::nullopt);
}

TEST(RunStepsTool, CallsAnswerWithoutThrowingAndRunNothingWithoutADriver) {
  auto tools = testing::batch_tool_registry();
  auto slot = std::make_shared<tool::RegistrySlot>();
  const RunStepsTool run_steps(slot);

  const auto unset = run_steps.call({}, Json::parse(R"({"steps":[{"click":{"x":1}}],"pid":4})"));
  EXPECT_TRUE(unset.is_error.value_or(false));
  EXPECT_EQ(first_text(unset), "run_steps is not available: registry not initialised yet.");
  EXPECT_FALSE(unset.structured_content.has_value());

  slot->set(tools);
  const auto array = run_steps.call({}, Json::array({1, 2}));
  EXPECT_TRUE(array.is_error.value_or(false));
  EXPECT_EQ(first_text(array), "run_steps rejected before running anything: arguments must be a JSON object");

  const auto accepted = run_steps.call({}, Json::parse(R"({"steps":[{"click":{"x":1}}],"pid":4})"));
  EXPECT_TRUE(accepted.is_error.value_or(false));
  EXPECT_EQ(first_text(accepted), "run_steps is not available: registry not initialised yet.");
  EXPECT_EQ(testing::calls_seen(*tools), 0);
}

}  // namespace
}  // namespace zor::driver::core::steps
