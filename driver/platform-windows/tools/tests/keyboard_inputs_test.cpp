// The keyboard tools' typed inputs: each record handed its arguments
// directly (no contract filter) through the typed reading, and the tools'
// own readings, which keep only the members their contract entry declares.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/json.h"
#include "driver/contract/inputs/keyboard.h"
#include "driver/core/tool/frame.h"
#include "driver/platform-windows/tools/hotkey/hotkey_tool.h"
#include "driver/platform-windows/tools/press_key/press_key_definition.h"
#include "driver/platform-windows/tools/type_text/type_text_definition.h"

namespace zor::driver::platform_windows::tools {
namespace {

using contract::ToolResult;
using contract::inputs::ActionTarget;
using contract::inputs::DesktopScope;
using contract::inputs::HotkeyInput;
using contract::inputs::PressKeyInput;
using contract::inputs::TypeTextInput;

// A refusal's detail, after checking that the result is the tool's
// "invalid arguments" refusal carrying that detail in both places.
template <class R>
std::string refusal_detail(std::string_view tool, const std::expected<R, ToolResult>& read) {
  if (read) return "(read)";
  const ToolResult& result = read.error();
  EXPECT_TRUE(result.is_error.value_or(false));
  const Json structured = result.structured_content.value_or(Json());
  EXPECT_EQ(compact(structured), compact(Json{{"code", "invalid_arguments"},
                                              {"tool", tool},
                                              {"detail", structured.value("detail", "")}}));
  const std::string detail = structured.value("detail", "");
  EXPECT_EQ(result.content.size(), 1u);
  if (!result.content.empty()) {
    const auto* text = std::get_if<contract::TextContent>(&result.content[0]);
    EXPECT_EQ(text != nullptr ? text->text : "", std::string(tool) + ": invalid arguments: " + detail);
  }
  return detail;
}

std::expected<HotkeyInput, ToolResult> hotkey_reader(const Json& value) {
  return core::tool::read_typed_tool_input("hotkey", contract::inputs::hotkey_input_record(), value);
}
std::expected<PressKeyInput, ToolResult> press_key_reader(const Json& value) {
  return core::tool::read_typed_tool_input("press_key", contract::inputs::press_key_input_record(), value);
}
std::expected<TypeTextInput, ToolResult> type_text_reader(const Json& value) {
  return core::tool::read_typed_tool_input("type_text", contract::inputs::type_text_input_record(), value);
}

struct RefusalCase {
  const char* arguments;
  const char* detail;
};

TEST(HotkeyInputReader, ReadsTheFourFieldsAndRefusesWithExactDetails) {
  const auto read = hotkey_reader(Json::parse(R"({"keys":["ctrl","c"],"scope":"desktop"})"));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->keys, (std::vector<std::string>{"ctrl", "c"}));
  EXPECT_EQ(read->scope, DesktopScope::desktop);
  EXPECT_FALSE(read->target.has_value());
  EXPECT_FALSE(read->session.has_value());

  const auto nulls = hotkey_reader(Json::parse(R"({"scope":null,"target":null,"session":null,"keys":["alt","f4"]})"));
  ASSERT_TRUE(nulls.has_value());
  EXPECT_FALSE(nulls->scope || nulls->target || nulls->session);

  const auto sequence = hotkey_reader(Json::parse(R"([["ctrl","c"]])"));
  ASSERT_TRUE(sequence.has_value());
  EXPECT_EQ(sequence->keys, (std::vector<std::string>{"ctrl", "c"}));
  EXPECT_FALSE(sequence->scope || sequence->target || sequence->session);

  const auto full = hotkey_reader(Json::parse(
      R"({"keys":["ctrl","v"],"target":{"kind":"window","pid":7,"window_id":9},"scope":{"desktop":null},"session":"s"})"));
  ASSERT_TRUE(full.has_value());
  ASSERT_TRUE(full->target.has_value());
  EXPECT_EQ(full->target->kind, ActionTarget::Kind::window);
  EXPECT_EQ(full->target->window.pid, 7u);
  EXPECT_EQ(full->target->window.window_id, 9u);
  EXPECT_EQ(full->scope, DesktopScope::desktop);
  EXPECT_EQ(full->session, "s");

  const RefusalCase cases[] = {
      {R"({"keys":["c"],"scope":"desktop"})", "hotkey.keys must contain at least two keys"},
      {R"({"keys":[],"scope":"desktop"})", "hotkey.keys must contain at least two keys"},
      {R"({"keys":"ctrl+c"})", R"(invalid type: string "ctrl+c", expected a sequence)"},
      {R"({"keys":["ctrl",3]})", "invalid type: integer `3`, expected a string"},
      {R"({"scope":"window","keys":["ctrl","c"]})", "unknown variant `window`, expected `desktop`"},
      {R"({"scope":"desktop"})", "missing field `keys`"},
      {R"({"keys":["ctrl","c"],"pid":1})",
       "unknown field `pid`, expected one of `keys`, `target`, `scope`, `session`"},
      {R"({"keys":["ctrl","c"],"session":5})", "invalid type: integer `5`, expected a string"},
      {R"(["ctrl","c"])", R"(invalid type: string "ctrl", expected a sequence)"},
      {R"([])", "invalid length 0, expected struct HotkeyInput with 4 elements"},
      {R"([["ctrl","c"],null,null,null,null])", "invalid length 5, expected fewer elements in array"},
      {R"("ctrl+c")", R"(invalid type: string "ctrl+c", expected struct HotkeyInput)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    EXPECT_EQ(refusal_detail("hotkey", hotkey_reader(Json::parse(c.arguments))), c.detail);
  }
}

TEST(PressKeyInputReader, ReadsTheFiveFieldsAndRefusesWithExactDetails) {
  const auto read = press_key_reader(Json::parse(R"({"key":"s","modifiers":["ctrl"],"scope":"desktop","session":"a"})"));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->key, "s");
  EXPECT_EQ(read->modifiers, (std::vector<std::string>{"ctrl"}));
  EXPECT_EQ(read->scope, DesktopScope::desktop);
  EXPECT_EQ(read->session, "a");
  EXPECT_FALSE(read->target.has_value());

  const auto nulls =
      press_key_reader(Json::parse(R"({"key":"a","scope":null,"target":null,"session":null,"modifiers":null})"));
  ASSERT_TRUE(nulls.has_value());
  EXPECT_FALSE(nulls->scope || nulls->target || nulls->session || nulls->modifiers);

  const auto wrapped = press_key_reader(Json::parse(R"({"key":"a","scope":{"desktop":null}})"));
  ASSERT_TRUE(wrapped.has_value());
  EXPECT_EQ(wrapped->scope, DesktopScope::desktop);

  const auto empty_modifiers = press_key_reader(Json::parse(R"({"key":"a","modifiers":[]})"));
  ASSERT_TRUE(empty_modifiers.has_value());
  EXPECT_EQ(empty_modifiers->modifiers, std::vector<std::string>{});

  const auto sequence = press_key_reader(Json::parse(R"(["tab"])"));
  ASSERT_TRUE(sequence.has_value());
  EXPECT_EQ(sequence->key, "tab");
  EXPECT_FALSE(sequence->scope || sequence->target || sequence->session || sequence->modifiers);

  const auto desktop_target =
      press_key_reader(Json::parse(R"(["f5",{"kind":"desktop","display_id":"primary"},"desktop","s",["shift"]])"));
  ASSERT_TRUE(desktop_target.has_value());
  ASSERT_TRUE(desktop_target->target.has_value());
  EXPECT_EQ(desktop_target->target->kind, ActionTarget::Kind::desktop);
  EXPECT_EQ(desktop_target->target->desktop.display_id, "primary");
  EXPECT_EQ(desktop_target->modifiers, (std::vector<std::string>{"shift"}));

  const RefusalCase cases[] = {
      {R"({"scope":"desktop"})", "missing field `key`"},
      {R"({"key":5})", "invalid type: integer `5`, expected a string"},
      {R"({"key":null})", "invalid type: null, expected a string"},
      {R"({"key":"a","modifiers":"ctrl"})", R"(invalid type: string "ctrl", expected a sequence)"},
      {R"({"key":"a","modifiers":["ctrl",1]})", "invalid type: integer `1`, expected a string"},
      {R"({"key":"a","scope":"window"})", "unknown variant `window`, expected `desktop`"},
      {R"({"key":"a","scope":"Desktop"})", "unknown variant `Desktop`, expected `desktop`"},
      {R"({"key":"a","pid":12})",
       "unknown field `pid`, expected one of `key`, `target`, `scope`, `session`, `modifiers`"},
      {R"([])", "invalid length 0, expected struct PressKeyInput with 5 elements"},
      {R"(["a",null,null,null,null,null])", "invalid length 6, expected fewer elements in array"},
      {R"(5)", "invalid type: integer `5`, expected struct PressKeyInput"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    EXPECT_EQ(refusal_detail("press_key", press_key_reader(Json::parse(c.arguments))), c.detail);
  }
}

TEST(TypeTextInputReader, ReadsTheFourFieldsAndRefusesWithExactDetails) {
  const auto read = type_text_reader(Json::parse(R"({"text":"hello","scope":"desktop"})"));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->text, "hello");
  EXPECT_EQ(read->scope, DesktopScope::desktop);
  EXPECT_FALSE(read->target || read->session);

  const auto nulls = type_text_reader(Json::parse(R"({"text":"a","scope":null,"target":null,"session":null})"));
  ASSERT_TRUE(nulls.has_value());
  EXPECT_FALSE(nulls->scope || nulls->target || nulls->session);

  const auto wrapped = type_text_reader(Json::parse(R"({"text":"a","scope":{"desktop":null}})"));
  ASSERT_TRUE(wrapped.has_value());
  EXPECT_EQ(wrapped->scope, DesktopScope::desktop);

  const auto sequence = type_text_reader(Json::parse(R"(["hi"])"));
  ASSERT_TRUE(sequence.has_value());
  EXPECT_EQ(sequence->text, "hi");

  const RefusalCase cases[] = {
      {R"({"scope":"desktop"})", "missing field `text`"},
      {R"({"text":5})", "invalid type: integer `5`, expected a string"},
      {R"({"text":"a","scope":"window"})", "unknown variant `window`, expected `desktop`"},
      {R"({"text":"a","pid":12})", "unknown field `pid`, expected one of `text`, `target`, `scope`, `session`"},
      {R"({"text":"a","session":["s"]})", "invalid type: sequence, expected a string"},
      {R"([])", "invalid length 0, expected struct TypeTextInput with 4 elements"},
      {R"(["a",null,null,null,null])", "invalid length 5, expected fewer elements in array"},
      {R"({"target":{"kind":"pane"},"text":"a"})", "unknown variant `pane`, expected `window` or `desktop`"},
      {R"({"text":"a","target":"window"})", R"(invalid type: string "window", expected internally tagged enum ActionTarget)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    EXPECT_EQ(refusal_detail("type_text", type_text_reader(Json::parse(c.arguments))), c.detail);
  }
}

// The tools' readings keep only what the contract declares: `pid` and
// `window_id` are the run's, never the record's, and never refuse it.
TEST(KeyboardTypedInput, TheToolsReadOnlyTheMembersTheirContractDeclares) {
  const auto press = press_key::read_press_key_typed_input(
      Json::parse(R"({"key":"a","pid":12,"window_id":3,"scope":"desktop","delivery_mode":"foreground"})"));
  ASSERT_TRUE(press.has_value());
  EXPECT_EQ(press->key, "a");
  EXPECT_EQ(press->scope, DesktopScope::desktop);

  const auto typed = type_text::read_type_text_typed_input(
      Json::parse(R"({"text":"hi","pid":12,"window_id":3,"delay_ms":5,"literal":true,"x":1,"y":2})"));
  ASSERT_TRUE(typed.has_value());
  EXPECT_EQ(typed->text, "hi");

  const auto hotkey = hotkey::parse_hotkey_typed_input(
      Json::parse(R"({"keys":["ctrl","c"],"pid":12,"element_token":"s0000002a:1","_session_id":"x"})"));
  ASSERT_TRUE(hotkey.has_value());
  EXPECT_EQ(hotkey->keys, (std::vector<std::string>{"ctrl", "c"}));

  // Every field of each record survives the filter.
  const auto press_all = press_key::read_press_key_typed_input(Json::parse(
      R"({"key":"a","target":{"kind":"desktop","display_id":"primary"},"scope":"desktop","session":"s","modifiers":["alt"]})"));
  ASSERT_TRUE(press_all.has_value());
  EXPECT_TRUE(press_all->target && press_all->scope && press_all->session && press_all->modifiers);
  const auto type_all = type_text::read_type_text_typed_input(Json::parse(
      R"({"text":"a","target":{"kind":"window","pid":1,"window_id":2},"scope":"desktop","session":"s"})"));
  ASSERT_TRUE(type_all.has_value());
  EXPECT_TRUE(type_all->target && type_all->scope && type_all->session);
  const auto hotkey_all = hotkey::parse_hotkey_typed_input(Json::parse(
      R"({"keys":["a","b"],"target":{"kind":"window","pid":1,"window_id":2},"scope":"desktop","session":"s"})"));
  ASSERT_TRUE(hotkey_all.has_value());
  EXPECT_TRUE(hotkey_all->target && hotkey_all->scope && hotkey_all->session);

  // What the contract declares is still read by the record's rules.
  EXPECT_EQ(refusal_detail("press_key", press_key::read_press_key_typed_input(
                                            Json::parse(R"({"key":"a","pid":12,"scope":"window"})"))),
            "unknown variant `window`, expected `desktop`");
  EXPECT_EQ(refusal_detail("type_text", type_text::read_type_text_typed_input(Json::parse(R"({"pid":12})"))),
            "missing field `text`");

  // An array is read in sequence form, as it stands.
  const auto sequence = press_key::read_press_key_typed_input(Json::parse(R"(["tab",null,"desktop"])"));
  ASSERT_TRUE(sequence.has_value());
  EXPECT_EQ(sequence->key, "tab");
  EXPECT_EQ(sequence->scope, DesktopScope::desktop);
  EXPECT_EQ(refusal_detail("type_text", type_text::read_type_text_typed_input(Json::parse(R"(["a",null,null,null,12])"))),
            "invalid length 5, expected fewer elements in array");
}

// The hotkey keeps the interface's identity hook: its call with context can
// never re-prove a protected resource.
TEST(KeyboardTypedInput, TheHotkeyCannotReproveAProtectedResource) {
  const hotkey::HotkeyTool tool(hotkey::HotkeyEnv{});
  const core::tool::CallContext context{};
  const auto reproof = tool.reprove_protected_resource(context, "process_control", Json::object(), Json::object());
  ASSERT_FALSE(reproof.has_value());
  EXPECT_EQ(reproof.error().message, "the protected resource identity cannot be re-proven");
}

}  // namespace
}  // namespace zor::driver::platform_windows::tools
