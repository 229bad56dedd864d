#include "driver/core/tool/frame.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "driver/contract/inputs/actions.h"
#include "driver/contract/inputs/desktop.h"
#include "driver/core/args/members.h"

namespace zor::driver::core::tool {
namespace {

using contract::inputs::get_cursor_position_input_record;
using contract::inputs::get_desktop_state_input_record;
using contract::inputs::move_cursor_input_record;

std::string text_of(const ToolResult& result) { return std::get<TextContent>(result.content.at(0)).text; }

TEST(HandBuiltDefinition, KeysInTheirOrderWithSessionFirst) {
  Json mode = Json::object();
  mode["type"] = "string";
  mode["enum"] = Json::array({"a", "b"});
  mode["description"] = "The mode.";
  const ToolDefinition with_required = hand_built_definition({
      .name = "demo",
      .description = "A demo.",
      .required = {"x"},
      .properties = {{"mode", mode}, {"x", described_property("number", "Across.")}},
      .annotations = {.destructive_hint = true, .open_world_hint = true},
  });
  EXPECT_EQ(with_required.name, "demo");
  EXPECT_EQ(with_required.description, "A demo.");
  EXPECT_EQ(compact(with_required.input_schema),
            R"({"type":"object","required":["x"],"properties":{"session":{"type":"string","description":)"
            R"("For multi-call work, prefer a short public session label and repeat it on every call that accepts )"
            R"(it."},"mode":{"type":"string","enum":["a","b"],"description":"The mode."},"x":{"type":"number",)"
            R"("description":"Across."}},"additionalProperties":false})");
  EXPECT_FALSE(with_required.annotations.read_only_hint);
  EXPECT_TRUE(with_required.annotations.destructive_hint);
  EXPECT_FALSE(with_required.annotations.idempotent_hint);
  EXPECT_TRUE(with_required.annotations.open_world_hint);

  // No required property: no "required" key; without the session, only the
  // tool's own properties.
  const ToolDefinition bare = hand_built_definition({.name = "bare", .description = "", .with_session = false});
  EXPECT_EQ(compact(bare.input_schema), R"({"type":"object","properties":{},"additionalProperties":false})");
  const ToolDefinition session_only = hand_built_definition({.name = "s", .description = ""});
  EXPECT_EQ(session_only.input_schema.at("properties").size(), 1u);
  EXPECT_EQ(session_only.input_schema.find("required"), session_only.input_schema.end());
}

class LazyTool final : public Tool {
 public:
  const ToolDefinition& definition() const override {
    return definition_.get([this] {
      builds.fetch_add(1);
      return hand_built_definition({.name = "lazy", .description = "Built once."});
    });
  }
  ToolResult call(const CallContext&, Json) const override { return contract::tool_result_text(""); }

  mutable std::atomic<int> builds{0};

 private:
  LazyToolDefinition definition_;
};

TEST(HandBuiltDefinition, TwoThreadsAskingAtOnceGetTheOneRecord) {
  for (int round = 0; round < 50; ++round) {
    LazyTool tool;
    std::barrier start(2);
    const ToolDefinition* seen[2] = {nullptr, nullptr};
    std::vector<std::jthread> threads;
    for (int i = 0; i < 2; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        seen[i] = &tool.definition();
      });
    }
    threads.clear();
    ASSERT_NE(seen[0], nullptr);
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(tool.builds.load(), 1);
    EXPECT_EQ(seen[0]->name, "lazy");
  }
}

// A tool that names a fixed identity, or fails to.
class IdentityTool final : public Tool {
 public:
  explicit IdentityTool(std::expected<std::optional<Json>, ProtectedResourceError> identity)
      : identity_(std::move(identity)) {}
  const ToolDefinition& definition() const override {
    static const ToolDefinition definition{"identity", "", Json::object(), {}};
    return definition;
  }
  std::expected<std::optional<Json>, ProtectedResourceError> protected_resource_identity(const CallContext&,
                                                                                         std::string_view,
                                                                                         const Json&) const override {
    return identity_;
  }
  ToolResult call(const CallContext&, Json) const override { return contract::tool_result_text(""); }

 private:
  std::expected<std::optional<Json>, ProtectedResourceError> identity_;
};

class PlainTool final : public Tool {
 public:
  const ToolDefinition& definition() const override {
    static const ToolDefinition definition{"plain", "", Json::object(), {}};
    return definition;
  }
  ToolResult call(const CallContext&, Json) const override { return contract::tool_result_text(""); }
};

TEST(ProtectedResourceGuard, ReprovesTheIdentityOrRefuses) {
  const CallContext context;
  const Json confirmed = Json::parse(R"({"pid": 7, "image": {"path": "C:\\a.exe", "size": 10}})");
  const auto guard = [&](const Tool& tool) {
    return tool.reprove_protected_resource(context, "process_control", Json::object(), confirmed);
  };

  // The default identity is none: never re-provable.
  const auto plain = guard(PlainTool{});
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().message, "the protected resource identity cannot be re-proven");
  EXPECT_FALSE(plain.error().code);

  // The same identity with members in another order is the same.
  EXPECT_TRUE(guard(IdentityTool(std::optional<Json>(Json::parse(R"({"image": {"size": 10, "path": "C:\\a.exe"}, "pid": 7})")))));

  for (const char* changed : {R"({"pid": 8, "image": {"path": "C:\\a.exe", "size": 10}})",
                              R"({"pid": 7, "image": {"path": "C:\\a.exe", "size": 10.0}})",
                              R"({"pid": 7, "image": {"path": "C:\\a.exe"}})"}) {
    const auto result = guard(IdentityTool(std::optional<Json>(Json::parse(changed))));
    ASSERT_FALSE(result) << changed;
    EXPECT_EQ(result.error().message, "the protected resource identity changed before dispatch") << changed;
  }

  // The tool's own failure passes unchanged.
  const ProtectedResourceError own("the process is gone", "process_exited");
  const auto failed = guard(IdentityTool(std::unexpected(own)));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), own);
}

TEST(ReadTypedToolInput, RefusesWithTheReadingKitsText) {
  struct Case {
    const char* label;
    std::string tool;
    const char* arguments;
    const char* detail;  // nullptr: read
  };
  const Case cases[] = {
      {"unknown member", "get_cursor_position", R"({"cursor_id": "c"})",
       "unknown field `cursor_id`, expected `session`"},
      {"private members are dropped first", "get_cursor_position",
       R"({"_session_id": "s", "session": "s1", "_native_window_pixels": true})", nullptr},
      {"array form", "get_cursor_position", R"(["s1"])", nullptr},
      {"array too long", "get_cursor_position", R"(["s1", 2])", "invalid length 2, expected fewer elements in array"},
      {"not an object", "get_cursor_position", R"(5)",
       "invalid type: integer `5`, expected struct GetCursorPositionInput"},
      {"session not a string", "get_cursor_position", R"({"session": 1})",
       "invalid type: integer `1`, expected a string"},
      {"a float for a u32", "get_desktop_state", R"({"max_image_dimension": 1.5})",
       "invalid type: floating point `1.5`, expected u32"},
      {"a negative integer for a u32", "get_desktop_state", R"({"max_image_dimension": -1})",
       "invalid value: integer `-1`, expected u32"},
      {"beyond u32", "get_desktop_state", R"({"max_image_dimension": 4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {"a string for an f64", "move_cursor", R"({"x": "a", "y": 1})", "invalid type: string \"a\", expected f64"},
      {"a missing field", "move_cursor", R"({"x": 1})", "missing field `y`"},
      {"more than two names", "move_cursor", R"({"x": 1, "y": 1, "z": 1})",
       "unknown field `z`, expected one of `x`, `y`, `target`, `scope`, `session`"},
  };
  for (const Case& c : cases) {
    const Json arguments = Json::parse(c.arguments);
    std::optional<ToolResult> refused;
    if (c.tool == "get_cursor_position") {
      auto read = read_typed_tool_input(c.tool, get_cursor_position_input_record(), arguments);
      if (read) {
        EXPECT_EQ(read->session, "s1") << c.label;
      } else {
        refused = std::move(read.error());
      }
    } else if (c.tool == "get_desktop_state") {
      auto read = read_typed_tool_input(c.tool, get_desktop_state_input_record(), arguments);
      if (!read) {
        refused = std::move(read.error());
      }
    } else {
      auto read = read_typed_tool_input(c.tool, move_cursor_input_record(), arguments);
      if (!read) {
        refused = std::move(read.error());
      }
    }
    if (c.detail == nullptr) {
      EXPECT_FALSE(refused) << c.label;
      continue;
    }
    ASSERT_TRUE(refused) << c.label;
    EXPECT_EQ(text_of(*refused), c.tool + ": invalid arguments: " + c.detail) << c.label;
    EXPECT_TRUE(refused->is_error.value_or(false)) << c.label;
    EXPECT_FALSE(refused->action_record) << c.label;
    Json want = Json::object();
    want["code"] = "invalid_arguments";
    want["tool"] = c.tool;
    want["detail"] = c.detail;
    EXPECT_EQ(compact(*refused->structured_content), compact(want)) << c.label;
  }
}

TEST(ReadTypedToolInput, TheCallersArgumentsStayAsTheyCame) {
  const Json arguments = Json::parse(R"({"_session_id": "s", "session": "s1"})");
  ASSERT_TRUE(read_typed_tool_input("get_cursor_position", get_cursor_position_input_record(), arguments));
  EXPECT_EQ(compact(arguments), R"({"_session_id":"s","session":"s1"})");
}

TEST(ContractMembers, KeepsOnlyDeclaredMembersInTheirOrder) {
  const Json arguments =
      Json::parse(R"({"session": "s", "cursor_id": "c", "y": 2, "_session_id": "x", "x": 1, "scope": "desktop"})");
  EXPECT_EQ(compact(keep_contract_members("move_cursor", arguments)), R"({"session":"s","y":2,"x":1,"scope":"desktop"})");
  // Values that are not objects are the reader's to refuse.
  for (const char* other : {"[1, 2]", "null", "\"x\""}) {
    EXPECT_EQ(keep_contract_members("move_cursor", Json::parse(other)), Json::parse(other)) << other;
  }
}

TEST(PrivateArguments, DroppedKeepingTheOthersOrder) {
  Json arguments = Json::parse(R"({"b": 1, "_a": 2, "a": 3, "_": 4, "c_": 5})");
  EXPECT_TRUE(args::has_private_arguments(arguments));
  args::drop_private_arguments(arguments);
  EXPECT_EQ(compact(arguments), R"({"b":1,"a":3,"c_":5})");
  EXPECT_FALSE(args::has_private_arguments(arguments));
  Json array = Json::parse(R"(["_a"])");
  args::drop_private_arguments(array);
  EXPECT_EQ(compact(array), R"(["_a"])");
}

}  // namespace
}  // namespace zor::driver::core::tool
