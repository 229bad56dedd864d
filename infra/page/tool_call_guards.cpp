#include "infra/page/tool_call_guards.h"

#include <utility>
#include <vector>

namespace zor::infra::page {
namespace {

constexpr std::string_view kWebPageDescription =
    R"desc(A tab in a Chromium browser on this computer (Chrome, Edge, Brave), worked as Playwright works a page: one action a call. goto with no tab opens a tab of Vorn's own (the person's own tabs are never worked); its id is in every answer and names it after. An element is named by a locator, steps read in the page on every action (get_by_role("button", name="Book").first is [{by: role, value: button, name: Book}, {by: nth, n: 0}]); an action waits for its element (there, alone, visible, enabled, nothing over it), uses the browser's own mouse and keys, and answers when the page has loaded and stopped changing. In a script, vn.browser.on_computer(<this computer>) gives Playwright's API on these tabs. Safari and Firefox aren't reached here: work their windows with the other tools.)desc";

constexpr std::string_view kValueDescription =
    R"desc(fill: the words (a {{placeholder}} from the person's vault is typed here alone); press: the key ("Enter", "Control+A"); select_option: the option's value or label; get_attribute: the name; evaluate: the expression or function)desc";

bool lower_letter(char c) { return c >= 'a' && c <= 'z'; }
bool name_char(char c) { return lower_letter(c) || (c >= '0' && c <= '9') || c == '_'; }

bool ends_with_out_file(std::string_view name) { return name.size() >= 8 && name.ends_with("out_file"); }

// Sets "include_screenshot" to false in an object that lacks it.
void default_no_screenshot(Json& value) {
  if (value.is_object() && !value.contains("include_screenshot")) {
    value["include_screenshot"] = false;
  }
}

Json property(std::string_view type, std::vector<std::string_view> values, std::string_view description) {
  Json schema = Json::object();
  schema["type"] = type;
  if (!values.empty()) {
    Json listed = Json::array();
    for (const std::string_view value : values) {
      listed.push_back(value);
    }
    schema["enum"] = std::move(listed);
  }
  if (!description.empty()) {
    schema["description"] = description;
  }
  return schema;
}

Json object_schema(std::string_view required, Json properties) {
  Json schema = Json::object();
  schema["type"] = "object";
  schema["required"] = Json::array({required});
  schema["properties"] = std::move(properties);
  schema["additionalProperties"] = false;
  return schema;
}

}  // namespace

namespace {

// The placeholder starting at `open` ("{{"): its name and the offset after
// its "}}"; none when "{{" starts no placeholder there.
std::optional<std::pair<std::string_view, std::size_t>> placeholder_at(std::string_view text, std::size_t open) {
  std::size_t at = open + 2;
  while (at < text.size() && text[at] == ' ') {
    ++at;
  }
  if (at >= text.size() || !lower_letter(text[at])) {
    return std::nullopt;
  }
  const std::size_t name_start = at;
  while (at < text.size() && name_char(text[at])) {
    ++at;
  }
  const std::string_view name = text.substr(name_start, at - name_start);
  while (at < text.size() && text[at] == ' ') {
    ++at;
  }
  if (text.substr(at, 2) != "}}") {
    return std::nullopt;
  }
  return std::pair{name, at + 2};
}

// Calls `found` with each placeholder's name, start and end until it
// answers false.
template <class Found>
void scan_placeholders(std::string_view text, Found&& found) {
  std::size_t from = 0;
  while (true) {
    const std::size_t open = text.find("{{", from);
    if (open == std::string_view::npos) {
      return;
    }
    if (const auto placeholder = placeholder_at(text, open)) {
      if (!found(placeholder->first, open, placeholder->second)) {
        return;
      }
      from = placeholder->second;
    } else {
      from = open + 1;
    }
  }
}

// Whether `member_hit(name, value)` holds for some object member anywhere in
// `value`, or `text_hit(text)` for some string value. Walked with a stack of
// its own so a deeply nested document cannot exhaust the call stack.
template <class MemberHit, class TextHit>
bool any_in_tree(const Json& value, MemberHit&& member_hit, TextHit&& text_hit) {
  std::vector<const Json*> stack{&value};
  while (!stack.empty()) {
    const Json* current = stack.back();
    stack.pop_back();
    if (current->is_string()) {
      if (text_hit(current->get_ref<const std::string&>())) {
        return true;
      }
    } else if (current->is_object()) {
      for (auto it = current->begin(); it != current->end(); ++it) {
        if (member_hit(it.key(), it.value())) {
          return true;
        }
        stack.push_back(&it.value());
      }
    } else if (current->is_array()) {
      for (const Json& element : *current) {
        stack.push_back(&element);
      }
    }
  }
  return false;
}

}  // namespace

std::vector<std::string> placeholder_names(std::string_view text) {
  std::vector<std::string> names;
  scan_placeholders(text, [&](std::string_view name, std::size_t, std::size_t) {
    names.emplace_back(name);
    return true;
  });
  return names;
}

std::vector<PlaceholderSpan> find_placeholders(std::string_view text) {
  std::vector<PlaceholderSpan> spans;
  scan_placeholders(text, [&](std::string_view name, std::size_t start, std::size_t end) {
    spans.push_back(PlaceholderSpan{start, end, std::string(name)});
    return true;
  });
  return spans;
}

bool text_has_placeholder(std::string_view text) {
  bool any = false;
  scan_placeholders(text, [&](std::string_view, std::size_t, std::size_t) {
    any = true;
    return false;
  });
  return any;
}

std::optional<std::string> find_placeholder_argument(const Json& arguments) {
  for (const std::string_view key : {"value", "text"}) {
    const Json* member = find_member(arguments, key);
    if (member != nullptr && member->is_string() && text_has_placeholder(member->get_ref<const std::string&>())) {
      return std::string(key);
    }
  }
  return std::nullopt;
}

bool json_has_placeholder(const Json& value) {
  return any_in_tree(
      value, [](const std::string& key, const Json&) { return text_has_placeholder(key); },
      [](const std::string& text) { return text_has_placeholder(text); });
}

bool json_has_out_file_argument(const Json& value) {
  return any_in_tree(
      value, [](const std::string& key, const Json& member) { return ends_with_out_file(key) && !member.is_null(); },
      [](const std::string&) { return false; });
}

Json mcp_call_argument_defaults(std::string_view tool, Json arguments) {
  if (tool == "get_window_state") {
    default_no_screenshot(arguments);
    return arguments;
  }
  if (tool != "run_steps" || !arguments.is_object()) {
    return arguments;
  }
  if (const auto observe = arguments.find("observe"); observe != arguments.end()) {
    default_no_screenshot(*observe);
  }
  const auto steps = arguments.find("steps");
  if (steps == arguments.end() || !steps->is_array()) {
    return arguments;
  }
  for (Json& step : *steps) {
    if (!step.is_object()) {
      continue;
    }
    const auto named = step.find("tool");
    if (named != step.end() && named->is_string() && named->get_ref<const std::string&>() == "get_window_state") {
      const auto args = step.find("args");
      if (args == step.end()) {
        step["args"] = Json{{"include_screenshot", false}};
      } else {
        default_no_screenshot(*args);
      }
    } else if (const auto inline_args = step.find("get_window_state"); inline_args != step.end()) {
      default_no_screenshot(*inline_args);
    }
  }
  return arguments;
}

bool result_has_image(const Json& result) {
  const Json* content = find_member(result, "content");
  if (content == nullptr || !content->is_array()) {
    return false;
  }
  for (const Json& item : *content) {
    const Json* type = find_member(item, "type");
    if (type != nullptr && type->is_string() && type->get_ref<const std::string&>() == "image") {
      return true;
    }
  }
  return false;
}

Json web_page_tool_schemas() {
  Json step = Json::object();
  step["by"] = property("string",
                        {"css", "role", "text", "label", "placeholder", "alt", "title", "test_id", "frame", "has_text",
                         "has_not_text", "visible", "nth"},
                        "");
  step["value"] = property("string", {},
                           "css: the selector; role: the role; text, label, placeholder, alt, title, has_text, "
                           "has_not_text: the words; test_id: the id; frame: the frame's selector");
  step["name"] = property("string", {}, "role: the accessible name");
  step["exact"] = property("boolean", {}, "");
  step["regex"] = property("boolean", {}, "value (role: name) is a regular expression");
  step["flags"] = property("string", {}, "");
  step["n"] = property("integer", {}, "nth: which, from 0; -1 the last");
  const Json step_schema = object_schema("by", std::move(step));

  Json properties = Json::object();
  properties["action"] = property(
      "string",
      {"goto", "reload", "go_back", "go_forward", "click", "dblclick", "hover", "fill", "press", "select_option",
       "check", "uncheck", "scroll_into_view", "wait_for", "wait_for_load_state", "count", "inner_text",
       "all_inner_texts", "text_content", "input_value", "get_attribute", "is_visible", "is_checked", "evaluate",
       "screenshot", "text", "close"},
      "");
  properties["tab"] = property("string", {}, "The tab, as an earlier answer named it; none for goto opens a new one");
  properties["browser"] = property("string", {"chrome", "edge", "brave", "chromium"},
                                   "goto with no tab: which browser (the one running, when left out)");
  properties["url"] = property("string", {}, "goto: where to");
  Json locator = Json::object();
  locator["type"] = "array";
  locator["items"] = step_schema;
  properties["locator"] = std::move(locator);
  properties["value"] = property("string", {}, kValueDescription);
  properties["state"] = property("string", {},
                                 "wait_for: visible, hidden, attached or detached; goto, reload and "
                                 "wait_for_load_state: commit, domcontentloaded, load or networkidle");
  properties["timeout"] = property("integer", {}, "milliseconds an action waits for its element or its page (10000)");
  properties["arg"] = Json{{"description", "evaluate: what's handed to the function"}};
  properties["full_page"] = property("boolean", {}, "screenshot: the whole page");
  properties["max_chars"] =
      property("integer", {}, "text, inner_text, all_inner_texts, evaluate: how much comes back (12000)");

  Json annotations = Json::object();
  annotations["readOnlyHint"] = false;
  annotations["destructiveHint"] = false;
  annotations["openWorldHint"] = true;

  Json tool = Json::object();
  tool["name"] = "web_page";
  tool["description"] = kWebPageDescription;
  tool["inputSchema"] = object_schema("action", std::move(properties));
  tool["annotations"] = std::move(annotations);
  return tool;
}

}  // namespace zor::infra::page
