#include "driver/core/tool/descriptor.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "driver/contract/catalog.h"
#include "driver/core/history/capability_ids.h"
#include "driver/core/home/environment.h"
#include "driver/core/tool/input_schema.h"

namespace zor::driver::core::tool {
namespace {
namespace fs = std::filesystem;

class DescribedTool : public Tool {
 public:
  explicit DescribedTool(ToolDefinition definition) : definition_(std::move(definition)) {}
  const ToolDefinition& definition() const override { return definition_; }
  ToolResult call(const CallContext&, Json) const override { return contract::tool_result_text("ok"); }

 private:
  ToolDefinition definition_;
};

Json object_schema(Json properties = Json::object()) {
  return Json{{"type", "object"}, {"properties", std::move(properties)}};
}

std::unique_ptr<Tool> described(std::string name, Json schema = object_schema(), std::string text = "Does it.") {
  return std::make_unique<DescribedTool>(ToolDefinition{std::move(name), std::move(text), std::move(schema), {}});
}

std::vector<std::string> listed_names(const Json& descriptor) {
  std::vector<std::string> names;
  for (const Json& entry : descriptor.at("tools")) {
    names.push_back(entry.at("name").get<std::string>());
  }
  return names;
}

std::vector<std::string> keys(const Json& object) {
  std::vector<std::string> out;
  for (auto it = object.begin(); it != object.end(); ++it) {
    out.push_back(it.key());
  }
  return out;
}

const Json& entry_named(const Json& descriptor, std::string_view name) {
  for (const Json& entry : descriptor.at("tools")) {
    if (entry.at("name") == name) {
      return entry;
    }
  }
  static const Json none;
  ADD_FAILURE() << "no entry " << name;
  return none;
}

const ToolListPolicies kNoPolicies{};

// ---- Admission ------------------------------------------------------------------

class ToolListAdmission : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(::testing::TempDir()) / ("descriptor_" + std::to_string(::getpid()) + "_" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    for (const char* name : {"click", "run_actions", "type_text_chars", "zoom", "kill_app"}) {
      registry_.register_tool(described(name));
    }
  }
  void TearDown() override { fs::remove_all(root_); }

  // Loads a policy file through the process's loader, as the driver does.
  policy::PolicySlot load(std::string_view file, std::string_view text) {
    const fs::path path = root_ / file;
    std::ofstream(path, std::ios::binary) << text;
    home::MapEnvironment environment;
    environment.set(std::string(policy::kUserPolicyVariable), path.string());
    return policy::load_permission_policy(policy::kUserPolicyVariable, environment);
  }

  std::vector<std::string> listed(const ToolListPolicies& policies) {
    return listed_names(build_authorization_descriptor(registry_, policies));
  }

  fs::path root_;
  ToolRegistry registry_;
};

TEST_F(ToolListAdmission, YamlPolicies) {
  using Names = std::vector<std::string>;
  EXPECT_EQ(listed(kNoPolicies), (Names{"click", "run_actions", "type_text_chars", "zoom", "kill_app"}));

  struct Case {
    std::string yaml;
    Names want;
  };
  const Case cases[] = {
      // The canonical name is asked; the entry keeps the registered one.
      {"allow: [run_steps, zoom]\n", {"run_actions", "zoom"}},
      {"allow: [run_actions, type_text_chars]\n", {}},
      {"allow: [click, type_text, zoom]\ndeny: [type_text]\n", {"click", "zoom"}},
      // Deny wins over allow; a rule admits by name without its constraints.
      {"allow:\n  - click\n  - tool: kill_app\n    constraints: {pid: {max: 1}}\ndeny: [click]\n", {"kill_app"}},
      {"allow: {tools: [zoom], rules: [{tool: type_text, constraints: {}}]}\n", {"type_text_chars", "zoom"}},
      // An empty allow list, or none at all, admits nothing.
      {"allow: []\n", {}},
      {"deny: [zoom]\n", {}},
  };
  for (const Case& c : cases) {
    const policy::PolicySlot slot = load("policy.yaml", c.yaml);
    ASSERT_TRUE(std::holds_alternative<policy::LoadedPermissionPolicy>(slot)) << c.yaml;
    EXPECT_EQ(listed({nullptr, &slot}), c.want) << c.yaml;
    // The same policy as the managed one.
    EXPECT_EQ(listed({&slot, nullptr}), c.want) << c.yaml;
  }
}

TEST_F(ToolListAdmission, BothPoliciesMustAdmit) {
  const policy::PolicySlot managed = load("managed.yaml", "allow: [click, zoom, run_steps]\n");
  const policy::PolicySlot user = load("user.yaml", "allow: [zoom, kill_app, run_steps]\ndeny: [run_steps]\n");
  const policy::PolicySlot absent = policy::PolicyNotConfigured{};
  EXPECT_EQ(listed({&managed, &user}), std::vector<std::string>{"zoom"});
  EXPECT_EQ(listed({&absent, &user}), (std::vector<std::string>{"zoom", "kill_app"}));
}

TEST_F(ToolListAdmission, FailedPolicyEmptiesTheListOnly) {
  const policy::PolicySlot broken = load("broken.yaml", "allow: [click\n");
  ASSERT_TRUE(std::holds_alternative<policy::PolicyLoadFailed>(broken));
  const policy::PolicySlot open = load("open.yaml", "allow: [click, zoom]\n");
  for (const ToolListPolicies& policies : {ToolListPolicies{&broken, nullptr}, ToolListPolicies{nullptr, &broken},
                                           ToolListPolicies{&broken, &open}, ToolListPolicies{&open, &broken}}) {
    const Json descriptor = build_authorization_descriptor(registry_, policies);
    EXPECT_EQ(keys(descriptor),
              (std::vector<std::string>{"tools", "capability_version", "schema_version", "enforcement_adapters"}));
    EXPECT_EQ(descriptor["tools"], Json::array());
    EXPECT_EQ(descriptor["capability_version"], "1");
    EXPECT_EQ(descriptor["schema_version"], "1");
    EXPECT_EQ(descriptor["enforcement_adapters"].size(), 16u);
  }
  EXPECT_FALSE(tool_list_has_entry(registry_, "click", {&broken, nullptr}));
}

TEST_F(ToolListAdmission, RegoPolicies) {
  // Asked with an empty argument object. zoom's rule divides by the size of
  // the arguments: an evaluation error (as is running out of budget), which
  // excludes the tool.
  const policy::PolicySlot rego = load("policy.rego", R"(package zor.policy
import rego.v1
allow if input.tool == "click"
allow if input.tool == "run_steps"
allow if { count(input.arguments) == 0; input.tool == "type_text" }
allow if { input.tool == "zoom"; 10 / count(input.arguments) > 1 }
)");
  ASSERT_TRUE(std::holds_alternative<policy::LoadedPermissionPolicy>(rego))
      << std::get<policy::PolicyLoadFailed>(rego).message;
  const auto& policy = *std::get<policy::LoadedPermissionPolicy>(rego).policy;
  ASSERT_EQ(policy.evaluate("zoom", Json::object()).kind, policy::PolicyDecision::Kind::error);
  EXPECT_EQ(listed({&rego, nullptr}), (std::vector<std::string>{"click", "run_actions", "type_text_chars"}));

  const policy::PolicySlot yaml = load("policy.yaml", "allow: [click, zoom]\n");
  EXPECT_EQ(listed({&rego, &yaml}), std::vector<std::string>{"click"});
}

TEST_F(ToolListAdmission, HasEntryAsksOnlyAboutOneName) {
  const policy::PolicySlot slot = load("policy.yaml", "allow: [zoom, parse_visual_regions]\n");
  EXPECT_TRUE(tool_list_has_entry(registry_, "zoom", {nullptr, &slot}));
  EXPECT_FALSE(tool_list_has_entry(registry_, "click", {nullptr, &slot}));
  // Admitted but not registered.
  EXPECT_FALSE(tool_list_has_entry(registry_, "parse_visual_regions", {nullptr, &slot}));
  EXPECT_TRUE(tool_list_has_entry(registry_, "run_actions", kNoPolicies));
  // Exact names: no alias lookup in the registry.
  EXPECT_FALSE(tool_list_has_entry(registry_, "run_steps", kNoPolicies));
}

// ---- Entries --------------------------------------------------------------------

TEST(ToolListEntry, DeprecatedTool) {
  ToolRegistry registry;
  registry.register_tool(described("replay_trajectory", object_schema(), "Replays a recording."));
  const Json descriptor = build_authorization_descriptor(registry, kNoPolicies);
  const Json& entry = entry_named(descriptor, "replay_trajectory");
  const std::string replacement =
      "call the recorded steps yourself with run_steps (replay clicks blindly from old coordinates; keep "
      "start_recording for recording)";
  EXPECT_EQ(entry["description"], "DEPRECATED, removed in the first release after 26 Nov 2026. Instead: " +
                                      replacement + ". Replays a recording.");
  EXPECT_EQ(compact(entry["deprecated"]), R"({"removal_after":"2026-11-26","replacement":")" + replacement + "\"}");
  EXPECT_EQ(keys(entry), (std::vector<std::string>{"name", "description", "inputSchema", "annotations", "capabilities",
                                                   "risk", "deprecated"}));
  EXPECT_EQ(entry["capabilities"], Json::array({"recording.replay"}));
  EXPECT_EQ(compact(entry["risk"]),
            R"({"class":"r3","enforcement":"active","operation_sensitive":true,"version":"1"})");
}

TEST(ToolListEntry, DescriptionsOfTheTables) {
  const std::string own = "Own text.";
  struct Case {
    std::string tool;
    std::string want;
  };
  const Case cases[] = {
      {"install_ffmpeg",
       "DEPRECATED, removed in the first release after 26 Nov 2026. Instead: install ffmpeg with your package "
       "manager (brew install ffmpeg, winget install Gyan.FFmpeg, or apt/dnf/pacman install ffmpeg). Own text."},
      {"get_accessibility_tree",
       "DEPRECATED, removed in the first release after 26 Nov 2026. Instead: list_windows and list_apps for what "
       "is open, and get_window_state for one window's accessibility tree. Own text."},
      {"click", R"(Own text. Several known actions: one `run_steps` (`get_guide({topic:"batching"})`).)"},
      {"press_key", R"(Own text. Several known actions: one `run_steps` (`get_guide({topic:"batching"})`).)"},
      {"run_script", R"(Own text. Batching rules: `get_guide({topic:"batching"})`.)"},
      {"drag", R"(Own text. Limits and fallbacks: `get_guide({topic:"drag"})`.)"},
      {"invoke_menu", R"(Own text. Menu paths and refusals: `get_guide({topic:"menus"})`.)"},
      {"get_browser_state", R"(Own text. Setup and recovery: `get_guide({topic:"browser"})`.)"},
      {"check_permissions", R"(Own text. How to get them granted: `get_guide({topic:"permissions"})`.)"},
      // Tables are keyed by the registered name.
      {"run_actions", own},
      {"type_text_chars", own},
      {"zoom", own},
  };
  ToolRegistry registry;
  for (const Case& c : cases) {
    registry.register_tool(described(c.tool, object_schema(), own));
  }
  const Json descriptor = build_authorization_descriptor(registry, kNoPolicies);
  for (const Case& c : cases) {
    const Json& entry = entry_named(descriptor, c.tool);
    EXPECT_EQ(entry["description"], c.want) << c.tool;
    EXPECT_EQ(entry.contains("deprecated"), c.want.starts_with("DEPRECATED")) << c.tool;
  }
}

TEST(ToolListEntry, ContractToolEntry) {
  ToolRegistry registry;
  registry.register_tool(
      std::make_unique<DescribedTool>(definition_from_contract(process_contract_catalog(), "click")));
  registry.register_tool(described("run_actions"));
  const Json descriptor = build_authorization_descriptor(registry, kNoPolicies);
  const Json& entry = entry_named(descriptor, "click");
  const contract::ToolContractEntry* contract_entry = contract::find_contract_entry("click");
  ASSERT_NE(contract_entry, nullptr);
  EXPECT_EQ(entry["description"], contract_entry->description +
                                      R"( Several known actions: one `run_steps` (`get_guide({topic:"batching"})`).)");
  EXPECT_EQ(keys(entry), (std::vector<std::string>{"name", "description", "inputSchema", "annotations", "capabilities",
                                                   "risk", "outputSchema"}));
  // The published input schema, not the definition's, and the output schema
  // clients are shown (refusal wrapper, string window ids).
  EXPECT_EQ(entry["inputSchema"], augment_tool_input_schema("click", contract_entry->input_schema));
  EXPECT_NE(entry["inputSchema"], contract_entry->input_schema);
  EXPECT_EQ(entry["outputSchema"], *contract::tool_output_schema("click"));
  const Json annotations{{"readOnlyHint", contract_entry->read_only_hint},
                         {"destructiveHint", contract_entry->destructive_hint},
                         {"idempotentHint", contract_entry->idempotent_hint},
                         {"openWorldHint", contract_entry->open_world_hint}};
  EXPECT_EQ(compact(entry["annotations"]), compact(annotations));
  // No built-in identifiers; the declared delivery mode gives one.
  EXPECT_EQ(entry["capabilities"], Json::array({"input.delivery_mode"}));
  EXPECT_EQ(compact(entry["risk"]),
            R"({"class":"r1","enforcement":"active","operation_sensitive":false,"version":"1"})");

  // The alias is not classified: its risk is that of an unknown name.
  EXPECT_EQ(compact(entry_named(descriptor, "run_actions")["risk"]),
            R"({"class":"unclassified","enforcement":"metadata_only","operation_sensitive":false,"version":"1"})");
}

TEST(ToolListEntry, AnnotationFlagsInOrder) {
  ToolRegistry registry;
  registry.register_tool(std::make_unique<DescribedTool>(
      ToolDefinition{"probe", "p", object_schema(), ToolAnnotations{true, false, true, false}}));
  const Json descriptor = build_authorization_descriptor(registry, kNoPolicies);
  EXPECT_EQ(compact(descriptor["tools"][0]["annotations"]),
            R"({"readOnlyHint":true,"destructiveHint":false,"idempotentHint":true,"openWorldHint":false})");
}

TEST(ToolListEntry, DerivedCapabilities) {
  const Json integer{{"type", "integer"}};
  const Json number{{"type", "number"}};
  history::register_tool_capability_ids("descriptor_test_delivery", {"input.delivery_mode", "custom.send"});
  struct Case {
    std::string label;
    std::string tool;
    Json schema;
    Json want;
  };
  const Case cases[] = {
      {"scroll x integer, y number", "scroll", object_schema({{"x", integer}, {"y", number}}),
       Json::array({"input.scroll.coordinates"})},
      {"scroll without y", "scroll", object_schema({{"x", integer}}), Json::array()},
      {"scroll y a string", "scroll", object_schema({{"x", integer}, {"y", {{"type", "string"}}}}), Json::array()},
      {"scroll y type list", "scroll", object_schema({{"x", integer}, {"y", {{"type", {"number", "null"}}}}}),
       Json::array()},
      {"not scroll", "move_cursor", object_schema({{"x", integer}, {"y", number}}), Json::array()},
      {"delivery_mode object", "hotkey", object_schema({{"delivery_mode", {{"type", "string"}}}}),
       Json::array({"input.delivery_mode"})},
      {"delivery_mode true", "hotkey", object_schema({{"delivery_mode", true}}), Json::array()},
      {"delivery_mode elsewhere", "hotkey",
       Json{{"type", "object"}, {"properties", Json::object()}, {"delivery_mode", Json::object()}}, Json::array()},
      {"no properties", "hotkey", Json{{"type", "object"}}, Json::array()},
      {"built-in row kept first", "double_click", object_schema({{"delivery_mode", Json::object()}}),
       Json::array({"input.pointer.click", "input.pointer.click.left", "input.pointer.click.double",
                    "accessibility.element_tokens", "input.delivery_mode"})},
      {"registered list already has it", "descriptor_test_delivery", object_schema({{"delivery_mode", Json::object()}}),
       Json::array({"input.delivery_mode", "custom.send"})},
      {"registered list without the property", "descriptor_test_delivery", object_schema(),
       Json::array({"input.delivery_mode", "custom.send"})},
  };
  for (const Case& c : cases) {
    ToolRegistry registry;
    registry.register_tool(described(c.tool, c.schema));
    const Json descriptor = build_authorization_descriptor(registry, kNoPolicies);
    ASSERT_EQ(descriptor["tools"].size(), 1u) << c.label;
    EXPECT_EQ(descriptor["tools"][0]["capabilities"], c.want) << c.label;
  }
}

TEST(ToolListEntry, CursorYieldsAdmittedEntriesInOrder) {
  ToolRegistry registry;
  registry.register_tool(described("zoom"));
  registry.register_tool(described("click"));
  ToolListEntries entries(registry, kNoPolicies);
  auto first = next_tool_list_entry(entries);
  auto second = next_tool_list_entry(entries);
  ASSERT_TRUE(first && second);
  EXPECT_EQ((*first)["name"], "zoom");
  EXPECT_EQ((*second)["name"], "click");
  EXPECT_FALSE(next_tool_list_entry(entries));
  EXPECT_FALSE(next_tool_list_entry(entries));
}

// ---- Adapters -------------------------------------------------------------------

TEST(AuthorizationDescriptor, AdaptersAsWrittenByHand) {
  // A reference written by hand from the adapter tables, not by the code.
  std::ifstream file("driver/core/authz/tests/data/enforcement_adapters.json", std::ios::binary);
  ASSERT_TRUE(file) << "run the tests from the repository root";
  std::stringstream text;
  text << file.rdbuf();
  const auto reference = parse_json(text.str());
  ASSERT_TRUE(reference) << reference.error();

  ToolRegistry registry;
  const Json descriptor = build_authorization_descriptor(registry, kNoPolicies);
  const Json& adapters = descriptor["enforcement_adapters"];
  // Byte for byte: member order, nulls and numbers included.
  EXPECT_EQ(compact(adapters), compact(*reference));

  ASSERT_EQ(adapters.size(), 16u);
  const Json& process_control = adapters[9];
  EXPECT_EQ(process_control["id"], "process_control");
  EXPECT_EQ(compact(process_control["idle_ttl_seconds"]), "120");
  EXPECT_EQ(compact(process_control["absolute_ttl_seconds"]), "600");
  EXPECT_EQ(compact(process_control["behavior_by_mode"]),
            R"({"standard":"deny","bounded":"manifest","unrestricted":"allow"})");
  for (const std::size_t index : {14u, 15u}) {
    const Json& row = adapters[index];
    EXPECT_EQ(row["state"], "not_exposed");
    EXPECT_TRUE(row["refusal_code"].is_null());
    EXPECT_EQ(compact(row["enforcement_by_mode"]),
              R"({"standard":"not_exposed","bounded":"not_exposed","unrestricted":"not_exposed"})");
    EXPECT_EQ(compact(row["behavior_by_mode"]), R"({"standard":"deny","bounded":"deny","unrestricted":"deny"})");
  }
}

}  // namespace
}  // namespace zor::driver::core::tool
