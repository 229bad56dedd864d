#include "driver/core/page/page_tool.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/core/page/tests/scripted_page_backend.h"

namespace zor::driver::core::page {
namespace {

using Call = ScriptedPageBackend::Call;

std::vector<std::string> page_texts(const tool::ToolResult& result) {
  std::vector<std::string> texts;
  for (const auto& item : result.content) {
    if (const auto* text = std::get_if<contract::TextContent>(&item)) texts.push_back(text->text);
  }
  return texts;
}

void expect_page_error(const tool::ToolResult& result, const std::string& message, const std::string& label) {
  EXPECT_EQ(result.is_error, true) << label;
  EXPECT_EQ(page_texts(result), std::vector<std::string>{message}) << label;
  EXPECT_FALSE(result.structured_content.has_value()) << label;
}

TEST(PageTool, ArgumentChecksInOrder) {
  const std::string action = "Missing required parameter: action";
  const std::string pid = "Missing required parameter: pid";
  const std::string window = "Missing required parameter: window_id";
  struct Case {
    Json arguments;
    std::string message;
  };
  const std::vector<Case> cases{
      {Json::array({"get_text"}), action},
      {Json("get_text"), action},
      {Json::object(), action},
      {Json{{"action", 1}}, action},
      {Json{{"action", nullptr}, {"pid", 1}, {"window_id", 2}}, action},
      {Json{{"action", "get_text"}}, pid},
      // The pid is checked before the action is looked at.
      {Json{{"action", "scroll"}}, pid},
      {Json{{"action", "get_text"}, {"pid", 1.5}, {"window_id", 2}}, pid},
      {Json{{"action", "get_text"}, {"pid", 12.0}, {"window_id", 2}}, pid},
      {Json{{"action", "get_text"}, {"pid", "12"}, {"window_id", 2}}, pid},
      {Json{{"action", "get_text"}, {"pid", true}, {"window_id", 2}}, pid},
      {Json{{"action", "get_text"}, {"pid", 4294967296}, {"window_id", 2}},
       "Invalid parameter: pid 4294967296 out of i32 range"},
      {Json{{"action", "get_text"}, {"pid", -2147483649LL}, {"window_id", 2}},
       "Invalid parameter: pid -2147483649 out of i32 range"},
      {Json{{"action", "get_text"}, {"pid", 9223372036854775807LL}, {"window_id", 2}},
       "Invalid parameter: pid 9223372036854775807 out of i32 range"},
      // Above the signed 64-bit range: no integer the tool can read.
      {Json{{"action", "get_text"}, {"pid", 9223372036854775808ULL}, {"window_id", 2}}, pid},
      {Json::parse(R"({"action": "get_text", "pid": 100000000000000000000, "window_id": 2})"), pid},
      {Json{{"action", "get_text"}, {"pid", 7}}, window},
      {Json{{"action", "get_text"}, {"pid", 7}, {"window_id", -1}}, window},
      {Json{{"action", "get_text"}, {"pid", 7}, {"window_id", 2.0}}, window},
      {Json{{"action", "get_text"}, {"pid", 7}, {"window_id", "2"}}, window},
      {Json{{"action", "click_element"}, {"pid", 7}, {"window_id", 2}},
       "page action \"click_element\" was removed; `page` only reads (get_text, query_dom). Use get_browser_state and "
       "the typed browser_* tools to act on a page."},
      {Json{{"action", "scroll"}, {"pid", 7}, {"window_id", 2}}, "Unknown action: scroll"},
      {Json{{"action", ""}, {"pid", 7}, {"window_id", 2}}, "Unknown action: "},
  };
  for (const auto& c : cases) {
    auto backend = std::make_shared<ScriptedPageBackend>();
    const PageTool tool(backend);
    expect_page_error(tool.call(tool::CallContext{}, c.arguments), c.message, c.arguments.dump());
    EXPECT_TRUE(backend->calls().empty()) << c.arguments.dump();
  }
  for (const char* removed :
       {"insert_text", "click_element", "type_keystrokes", "execute_javascript", "enable_javascript_apple_events"}) {
    ScriptedPageBackend backend;
    const auto result =
        page_tool_run(backend, tool::CallContext{}, Json{{"action", removed}, {"pid", 7}, {"window_id", 2}});
    ASSERT_EQ(page_texts(result).size(), 1u);
    EXPECT_TRUE(page_texts(result)[0].starts_with(std::string("page action \"") + removed + "\" was removed;")) << removed;
  }
}

TEST(PageTool, HandsTheBackendsAnswerOnUnchanged) {
  ScriptedPageBackend backend;
  auto answer = contract::tool_result_text("Hello page");
  answer.structured_content = Json{{"source", "uia"}, {"truncated", false}};
  backend.answer(answer);

  const auto text =
      page_tool_run(backend, tool::CallContext{},
                    Json::parse(R"({"action": "get_text", "pid": -4, "window_id": 18446744073709551615, "extra": 1})"));
  EXPECT_FALSE(text.is_error.has_value());
  EXPECT_EQ(page_texts(text), std::vector<std::string>{"Hello page"});
  EXPECT_EQ(text.structured_content, answer.structured_content);

  const auto all = page_tool_run(backend, tool::CallContext{},
                                 Json{{"action", "query_dom"}, {"pid", 7}, {"window_id", 0}, {"css_selector", 5}});
  EXPECT_FALSE(all.is_error.has_value());
  page_tool_run(backend, tool::CallContext{},
                Json{{"action", "query_dom"},
                     {"pid", 2147483647},
                     {"window_id", 9},
                     {"css_selector", "a"},
                     {"attributes", Json::array({"href", 3, nullptr, "title"})}});
  page_tool_run(backend, tool::CallContext{},
                Json{{"action", "query_dom"}, {"pid", -2147483648LL}, {"window_id", 9}, {"attributes", "href"}});
  EXPECT_EQ(backend.calls(), (std::vector<Call>{
                                 {"get_text", -4, 18446744073709551615ULL, std::nullopt, {}},
                                 {"query_dom", 7, 0, "*", {}},
                                 {"query_dom", 2147483647, 9, "a", {"href", "title"}},
                                 {"query_dom", -2147483648, 9, "*", {}},
                             }));

  backend.answer(std::unexpected(std::string("no browser window 9")));
  expect_page_error(
      page_tool_run(backend, tool::CallContext{}, Json{{"action", "get_text"}, {"pid", 1}, {"window_id", 9}}),
      "Page text extraction failed: no browser window 9", "get_text");
  expect_page_error(
      page_tool_run(backend, tool::CallContext{}, Json{{"action", "query_dom"}, {"pid", 1}, {"window_id", 9}}),
      "DOM query failed: no browser window 9", "query_dom");
}

TEST(PageTool, DefinitionIsByteExact) {
  const auto& definition = page_tool_definition();
  EXPECT_EQ(definition.name, "page");
  const std::string& description = definition.description;
  EXPECT_TRUE(
      description.starts_with("Read-only legacy browser compatibility tool: read a page's text or query its DOM."));
  const auto blank = description.find("\n\n");
  ASSERT_NE(blank, std::string::npos);
  EXPECT_TRUE(description.substr(0, blank).ends_with("and WKWebView/Tauri/AT-SPI fallbacks."));
  EXPECT_EQ(description.find('\n', blank + 2), description.find("Actions:\n") + 8);
  EXPECT_EQ(std::count(description.begin(), description.end(), '\n'), 4);
  EXPECT_TRUE(description.ends_with("refuses any other selector instead of returning every element."));
  EXPECT_NE(description.find("\n- get_text: Extract visible text from the page. On macOS,"), std::string::npos);
  EXPECT_NE(description.find("structuredContent.\n- query_dom: Find elements matching a CSS selector,"),
            std::string::npos);

  EXPECT_EQ(
      compact(definition.input_schema),
      R"({"type":"object","required":["action"],"properties":{"pid":{"type":"integer","description":"Target process ID."},)"
      R"("window_id":{"type":"integer","description":"Target window ID from list_windows."},)"
      R"("action":{"type":"string","enum":["get_text","query_dom"],"description":"Action to perform."},)"
      R"("css_selector":{"type":"string","description":"CSS selector for query_dom (e.g. 'a', 'button', 'input', 'h1'-'h6', 'p', 'img', 'select', '*')."},)"
      R"("attributes":{"type":"array","items":{"type":"string"},"description":"Element attributes to include in query_dom results."}},)"
      R"("additionalProperties":false})");
  EXPECT_TRUE(definition.annotations.read_only_hint);
  EXPECT_FALSE(definition.annotations.destructive_hint);
}

}  // namespace
}  // namespace zor::driver::core::page
