#include "driver/core/tool/registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "driver/core/pipeline/driver_context.h"

namespace zor::driver::core::tool {
namespace {

// A tool that overrides nothing but its definition and body.
class PlainTool : public Tool {
 public:
  PlainTool(std::string name, std::string answer, std::atomic<int>* destroyed = nullptr)
      : answer_(std::move(answer)), destroyed_(destroyed) {
    definition_.name = std::move(name);
  }
  ~PlainTool() override {
    if (destroyed_ != nullptr) {
      ++*destroyed_;
    }
  }
  const ToolDefinition& definition() const override { return definition_; }
  ToolResult call(const CallContext&, Json) const override { return contract::tool_result_text(answer_); }

 private:
  ToolDefinition definition_;
  std::string answer_;
  std::atomic<int>* destroyed_;
};

// A tool whose protected resource identity is scripted.
class IdentityTool : public PlainTool {
 public:
  explicit IdentityTool(std::expected<std::optional<Json>, ProtectedResourceError> identity)
      : PlainTool("kill_app", "ok"), identity_(std::move(identity)) {}
  std::expected<std::optional<Json>, ProtectedResourceError> protected_resource_identity(const CallContext&,
                                                                              std::string_view,
                                                                              const Json&) const override {
    return identity_;
  }

 private:
  std::expected<std::optional<Json>, ProtectedResourceError> identity_;
};

std::string answer_of(const Tool* tool) {
  auto result = tool->call(CallContext{}, Json::object());
  return std::get<TextContent>(result.content.at(0)).text;
}

TEST(ToolRegistry, KeepsRegistrationOrderAndLooksUpExactNames) {
  ToolRegistry registry;
  registry.register_tool(std::make_unique<PlainTool>("click", "c"));
  registry.register_tool(std::make_unique<PlainTool>("run_steps", "r"));
  registry.register_tool(std::make_unique<PlainTool>("get_window_state", "g"));

  EXPECT_EQ(registry.names(), (std::vector<std::string>{"click", "run_steps", "get_window_state"}));
  ASSERT_NE(registry.lookup("run_steps"), nullptr);
  EXPECT_EQ(answer_of(registry.lookup("run_steps")), "r");
  // Aliases and other spellings are the caller's business.
  EXPECT_EQ(registry.lookup("run_actions"), nullptr);
  EXPECT_EQ(registry.lookup("Click"), nullptr);
  EXPECT_EQ(registry.lookup(""), nullptr);
}

TEST(ToolRegistry, ReplacingANameKeepsItsFirstPlaceOnce) {
  std::atomic<int> destroyed{0};
  ToolRegistry registry;
  registry.register_tool(std::make_unique<PlainTool>("a", "first", &destroyed));
  registry.register_tool(std::make_unique<PlainTool>("b", "b"));
  registry.register_tool(std::make_unique<PlainTool>("a", "second"));

  EXPECT_EQ(registry.names(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(answer_of(registry.lookup("a")), "second");
  EXPECT_EQ(destroyed.load(), 1);  // the replaced tool is gone
}

// A tool with a closed schema declaring `properties`.
class SchemaTool : public Tool {
 public:
  SchemaTool(std::string name, std::string answer, const Json& properties) : answer_(std::move(answer)) {
    definition_.name = std::move(name);
    definition_.input_schema = Json{{"type", "object"}, {"properties", properties}, {"additionalProperties", false}};
  }
  const ToolDefinition& definition() const override { return definition_; }
  ToolResult call(const CallContext&, Json) const override { return contract::tool_result_text(answer_); }

 private:
  ToolDefinition definition_;
  std::string answer_;
};

TEST(ToolRegistry, DeclaredArgumentsFollowTheToolRegisteredNow) {
  ToolRegistry registry;
  registry.register_tool(std::make_unique<SchemaTool>("zoom", "old", Json{{"x", Json::object()}}));
  const RegisteredTool* first = registry.find("zoom");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->tool().get(), registry.lookup("zoom"));
  EXPECT_TRUE(first->declared_arguments().closed);
  EXPECT_EQ(first->declared_arguments().names, (std::vector<std::string>{"x", "session"}));
  // Asked again, the same derived value: nothing is rebuilt per call.
  EXPECT_EQ(&first->declared_arguments(), &registry.find("zoom")->declared_arguments());

  // A later registration under the name brings its own schema, though the
  // earlier one was already derived.
  registry.register_tool(std::make_unique<SchemaTool>("zoom", "new", Json{{"y", Json::object()}}));
  const RegisteredTool* second = registry.find("zoom");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(answer_of(second->tool().get()), "new");
  EXPECT_EQ(second->declared_arguments().names, (std::vector<std::string>{"y", "session"}));
  EXPECT_EQ(registry.find("nope"), nullptr);
}

TEST(ToolRegistry, SharedToolsOutliveTheRegistryWhileHeld) {
  std::atomic<int> destroyed{0};
  std::shared_ptr<Tool> held;
  {
    ToolRegistry registry;
    registry.register_shared(std::make_shared<PlainTool>("list_windows", "l", &destroyed));
    registry.register_tool(std::make_unique<PlainTool>("click", "c", &destroyed));
    held = registry.shared("list_windows");
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held.get(), registry.lookup("list_windows"));
    EXPECT_NE(registry.shared("click"), nullptr);
    EXPECT_EQ(registry.shared("nope"), nullptr);
  }
  EXPECT_EQ(destroyed.load(), 1);  // click went with the registry
  EXPECT_EQ(answer_of(held.get()), "l");
  held.reset();
  EXPECT_EQ(destroyed.load(), 2);
}

TEST(Tool, DefaultOperations) {
  PlainTool tool("plain", "ok");
  const CallContext context;
  EXPECT_FALSE(tool.background_call_needs_no_lane(Json::object()));
  EXPECT_FALSE(tool.holds_standing_grant(context, "private_observation", Json::object()));
  auto identity = tool.protected_resource_identity(context, "process_control", Json::object());
  ASSERT_TRUE(identity.has_value());
  EXPECT_FALSE(identity->has_value());
  auto reproof = tool.reprove_protected_resource(context, "process_control", Json::object(), Json::object());
  ASSERT_FALSE(reproof.has_value());
  EXPECT_EQ(reproof.error().message, "the protected resource identity cannot be re-proven");
  EXPECT_FALSE(reproof.error().code.has_value());
}

TEST(Tool, ReproveComparesTheFreshIdentityStrictly) {
  const CallContext context;
  const Json confirmed = Json::parse(R"({"kind":"process_instance","fingerprint":{"pid":7,"start_time":1}})");

  IdentityTool same(std::optional<Json>(
      Json::parse(R"({"fingerprint":{"start_time":1,"pid":7},"kind":"process_instance"})")));
  EXPECT_TRUE(same.reprove_protected_resource(context, "process_control", Json::object(), confirmed).has_value());

  // 1 and 1.0 are different identities.
  IdentityTool changed(std::optional<Json>(
      Json::parse(R"({"kind":"process_instance","fingerprint":{"pid":7,"start_time":1.0}})")));
  auto differs = changed.reprove_protected_resource(context, "process_control", Json::object(), confirmed);
  ASSERT_FALSE(differs.has_value());
  EXPECT_EQ(differs.error().message, "the protected resource identity changed before dispatch");
  EXPECT_FALSE(differs.error().code.has_value());

  // A failed description is passed on unchanged, its own code included.
  IdentityTool failing(std::unexpected(ProtectedResourceError("capture_id is missing", "capture_invalid")));
  auto failed = failing.reprove_protected_resource(context, "x", Json::object(), confirmed);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), ProtectedResourceError("capture_id is missing", "capture_invalid"));
}

TEST(RegistrySlot, AnswersOnlyWhileTheRegistryLives) {
  RegistrySlot slot;
  EXPECT_EQ(slot.get(), nullptr);
  auto registry = std::make_shared<ToolRegistry>();
  slot.set(registry);
  EXPECT_EQ(slot.get().get(), registry.get());
  registry.reset();
  EXPECT_EQ(slot.get(), nullptr);
}

TEST(RegistrySlot, YieldsTheDriverContextOnlyWhileItsOwnerLives) {
  RegistrySlot slot;
  auto registry = std::make_shared<ToolRegistry>();
  slot.set(registry);
  EXPECT_EQ(slot.driver(), nullptr);

  // The context is part of a larger owner (the runtime): the slot's
  // reference keeps that owner, not a copy.
  struct Owner {
    pipeline::DriverContext driver;
  };
  auto owner = std::make_shared<Owner>();
  slot.set(registry, std::shared_ptr<const pipeline::DriverContext>(owner, &owner->driver));
  EXPECT_EQ(slot.get().get(), registry.get());
  {
    const auto held = slot.driver();
    EXPECT_EQ(held.get(), &owner->driver);
    const std::weak_ptr<Owner> watch = owner;
    owner.reset();
    EXPECT_FALSE(watch.expired()) << "a context in use keeps its owner";
  }
  EXPECT_EQ(slot.driver(), nullptr);
  EXPECT_EQ(slot.get().get(), registry.get());
}

class TableCatalog : public ContractCatalogView {
 public:
  std::optional<ContractEntryView> find_entry(std::string_view name) const override {
    if (name != "run_script") {
      return std::nullopt;
    }
    return ContractEntryView{"run_script", "Runs a script.", &schema_, ToolAnnotations{false, true, false, true}};
  }

 private:
  Json schema_ = Json::parse(R"({"type":"object","properties":{"script":{"type":"string"}}})");
};

TEST(ToolDefinition, FromContractCopiesTheEntry) {
  TableCatalog catalog;
  const ToolDefinition definition = definition_from_contract(catalog, "run_script");
  EXPECT_EQ(definition.name, "run_script");
  EXPECT_EQ(definition.description, "Runs a script.");
  EXPECT_EQ(compact(definition.input_schema), R"({"type":"object","properties":{"script":{"type":"string"}}})");
  EXPECT_FALSE(definition.annotations.read_only_hint);
  EXPECT_TRUE(definition.annotations.destructive_hint);
  EXPECT_FALSE(definition.annotations.idempotent_hint);
  EXPECT_TRUE(definition.annotations.open_world_hint);
}

TEST(ToolDefinitionDeathTest, MissingContractEntryStops) {
  TableCatalog catalog;
  EXPECT_DEATH(definition_from_contract(catalog, "no_such_tool"), "canonical contract missing no_such_tool");
}

TEST(ToolDefinition, LazyDefinitionIsBuiltOnce) {
  LazyToolDefinition lazy;
  int builds = 0;
  const auto build = [&] {
    ++builds;
    return ToolDefinition{"t", "d", Json::object(), {}};
  };
  const ToolDefinition* first = &lazy.get(build);
  const ToolDefinition* second = &lazy.get(build);
  EXPECT_EQ(first, second);
  EXPECT_EQ(builds, 1);
}

}  // namespace
}  // namespace zor::driver::core::tool
