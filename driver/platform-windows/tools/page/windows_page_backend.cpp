#include "driver/platform-windows/tools/page/windows_page_backend.h"

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <utility>

#include "driver/contract/tool_result.h"
#include "driver/core/tool/blocking_step.h"
#include "driver/platform-windows/uia/com.h"
#include "platform/text.h"
#include "driver/platform-windows/state/tool_materials.h"
#include "driver/core/page/page_tool.h"

namespace zor::driver::platform_windows::tools::page {

namespace {

using platform::ControlTypeId;
using platform::HResult;
namespace uia_control_type = platform::uia_control_type;
namespace uia_property = platform::uia_property;

constexpr ControlTypeId kHeader = 50034;
constexpr ControlTypeId kImage = 50006;

constexpr std::string_view kDataRefusal =
    "`[data-*]` selectors are not reachable via UIA/IA2 on Windows. Use get_browser_state and the browser_* tools "
    "for full DOM access.";
constexpr std::string_view kClassRefusal =
    "`.class` selectors are not supported by the Windows UIA backend. Use a simple tag (a, button, input, textarea, "
    "h1-h6, img, li, p, span, select), a `tag#id` selector, an `[attr=value]` selector including `[role=…]`, or "
    "get_browser_state and the browser_* tools for full DOM access.";
constexpr std::string_view kSelectorRefusalTail =
    "' is not supported by the Windows UIA backend. Use a simple tag (a, button, input, textarea, h1-h6, img, li, p, "
    "span, select), a `tag#id` selector, `[role=…]`, or get_browser_state and the browser_* tools for full DOM "
    "access.";

struct TableRow {
  std::string_view key;
  ControlTypeId control_type;
};

constexpr std::array kTagTable{
    TableRow{"a", uia_control_type::hyperlink},  TableRow{"p", uia_control_type::text},
    TableRow{"span", uia_control_type::text},    TableRow{"h1", kHeader},
    TableRow{"h2", kHeader},                     TableRow{"h3", kHeader},
    TableRow{"h4", kHeader},                     TableRow{"h5", kHeader},
    TableRow{"h6", kHeader},                     TableRow{"li", uia_control_type::list_item},
    TableRow{"img", kImage},                     TableRow{"input", uia_control_type::edit},
    TableRow{"textarea", uia_control_type::edit}, TableRow{"button", uia_control_type::button},
    TableRow{"select", uia_control_type::combo_box},
};

constexpr std::array kRoleTable{
    TableRow{"img", kImage},
    TableRow{"image", kImage},
    TableRow{"link", uia_control_type::hyperlink},
    TableRow{"button", uia_control_type::button},
    TableRow{"textbox", uia_control_type::edit},
    TableRow{"searchbox", uia_control_type::edit},
    TableRow{"heading", kHeader},
    TableRow{"listitem", uia_control_type::list_item},
};

template <std::size_t N>
std::optional<ControlTypeId> look_up(const std::array<TableRow, N>& table, std::string_view key) {
  for (const TableRow& row : table) {
    if (row.key == key) return row.control_type;
  }
  return std::nullopt;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

bool is_blank(std::string_view text) { return trim(text).empty(); }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A failed call's text: the provider's description when it left one, else
// the system's text of the code.
std::string failure_text(platform::Platform& platform, HResult code) {
  if (const auto description = platform.accessibility().take_error_info()) {
    std::string text = platform::utf16_to_utf8(*description);
    while (!text.empty() && is_space(text.back())) text.pop_back();
    if (!text.empty()) return text + " (" + platform::hex_code(code.bits()) + ")";
  }
  return uia::com_error_text(platform.errors(), code);
}

// A success that handed out no object.
constexpr HResult kNoObject{0};
constexpr HResult kPointer{platform::hresult::invalid_pointer};

struct WindowElement {
  platform::AutomationRef automation;
  platform::ElementRef window;
};

std::expected<WindowElement, std::string> open_window_element(platform::Platform& platform, std::uint64_t window_id) {
  // Whatever CoInitializeEx answers, the work goes on; the thread stays in
  // the apartment.
  (void)platform.accessibility().initialize_com(platform::Apartment::multithreaded);
  auto automation = platform.accessibility().create_automation();
  if (!automation || !*automation) {
    return std::unexpected("UIA init failed: " + failure_text(platform, automation ? kNoObject : automation.error()));
  }
  auto window = (*automation)->element_from_handle(platform::WindowId{window_id});
  if (!window || !*window) {
    return std::unexpected("ElementFromHandle failed: " + failure_text(platform, window ? kNoObject : window.error()));
  }
  return WindowElement{std::move(*automation), std::move(*window)};
}

// The document element below (or at) the window, null when there is none.
std::expected<platform::ElementRef, std::string> find_document_element(platform::Platform& platform,
                                                                      const WindowElement& opened) {
  auto condition = opened.automation->create_property_condition(
      uia_property::control_type, platform::Variant::from_int32(uia_control_type::document));
  if (!condition || !*condition) return std::unexpected(failure_text(platform, condition ? kNoObject : condition.error()));
  auto found = opened.window->find_first(platform::tree_scope::subtree, *condition);
  if (!found) {
    (void)platform.accessibility().take_error_info();
    return platform::ElementRef{};
  }
  return std::move(*found);
}

std::expected<std::string, std::string> read_document_text(platform::Platform& platform,
                                                           const platform::ElementRef& element) {
  auto pattern = element->current_pattern(platform::uia_pattern::text);
  if (!pattern || !*pattern) {
    return std::unexpected("element does not support TextPattern: " +
                           failure_text(platform, pattern ? kNoObject : pattern.error()));
  }
  auto text_pattern = (*pattern)->query_text();
  if (!text_pattern || !*text_pattern) {
    return std::unexpected("cast to IUIAutomationTextPattern failed: " +
                           failure_text(platform, text_pattern ? kPointer : text_pattern.error()));
  }
  auto range = (*text_pattern)->document_range();
  if (!range || !*range) {
    return std::unexpected("DocumentRange failed: " + failure_text(platform, range ? kNoObject : range.error()));
  }
  auto text = (*range)->get_text(-1);
  if (!text) return std::unexpected("GetText(-1) failed: " + failure_text(platform, text.error()));
  return platform::utf16_to_utf8(*text);
}

// A string property as text; nothing when it cannot be read or is no string.
std::optional<std::string> string_property(const platform::ElementRef& element, platform::PropertyId id) {
  auto value = element->current_property(id);
  if (!value) return std::nullopt;
  const std::u16string* text = value->as_string();
  if (text == nullptr) return std::nullopt;
  return platform::utf16_to_utf8(*text);
}

// The window's Name and every non-blank Name of its subtree, one a line.
std::string names_of_subtree(platform::Platform& platform, const platform::ElementRef& window) {
  std::string text;
  if (const auto name = string_property(window, uia_property::name); name && !is_blank(*name)) {
    text += *name;
    text += '\n';
  }
  auto automation = platform.accessibility().create_automation();
  if (!automation || !*automation) return text;
  auto condition = (*automation)->create_true_condition();
  if (!condition || !*condition) return text;
  auto all = window->find_all(platform::tree_scope::subtree, *condition);
  if (!all || !*all) return text;
  const auto length = (*all)->length();
  if (!length) return text;
  for (std::int32_t i = 0; i < *length; ++i) {
    auto element = (*all)->element(i);
    if (!element || !*element) continue;
    const auto name = string_property(*element, uia_property::name);
    if (!name || is_blank(*name)) continue;
    text += *name;
    text += '\n';
  }
  return text;
}

std::string joined_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i != 0) out += '\n';
    out += lines[i];
  }
  return out;
}

// Runs `work` as the call's one blocking step.
std::expected<core::tool::ToolResult, std::string> run_page_step(platform::Platform& platform,
                                                                 const core::tool::CallContext& context,
                                                                 std::function<std::expected<std::string, std::string>()> work) {
  const Clock& clock = platform.clock();
  Clock::Steady deadline = clock.now() + kPageStepWait;
  bool own_deadline = true;
  if (context.deadline && *context.deadline < deadline) {
    deadline = *context.deadline;
    own_deadline = false;
  }
  auto outcome = core::tool::run_blocking_step<std::expected<std::string, std::string>>(clock, context.stop, deadline,
                                                                                        std::move(work));
  if (!outcome) {
    if (outcome.error().kind == core::tool::BlockingStepFailure::Kind::abandoned && own_deadline &&
        !context.stop.stop_requested()) {
      return std::unexpected(std::string(kPageStepTimeoutText));
    }
    return std::unexpected(std::move(outcome.error().text));
  }
  if (!*outcome) return std::unexpected(std::move(outcome->error()));
  return contract::tool_result_text(std::move(**outcome));
}

}  // namespace

std::expected<ParsedSelector, std::string> parse_selector(std::string_view selector) {
  const std::string_view trimmed = trim(selector);
  if (trimmed.empty() || trimmed == "*") return ParsedSelector{};
  if (trimmed.find("[data-") != std::string_view::npos) return std::unexpected(std::string(kDataRefusal));
  const std::size_t bracket_at = trimmed.find('[');
  const std::string_view base = trimmed.substr(0, bracket_at);
  const std::string_view bracket = bracket_at == std::string_view::npos ? std::string_view{} : trimmed.substr(bracket_at);
  if (base.find('.') != std::string_view::npos) return std::unexpected(std::string(kClassRefusal));
  ParsedSelector parsed;
  std::string_view tag = base;
  if (const std::size_t hash = base.find('#'); hash != std::string_view::npos) {
    tag = base.substr(0, hash);
    if (const std::string_view id = base.substr(hash + 1); !id.empty()) parsed.automation_id = std::string(id);
  }
  const std::string lower_tag = ascii_lower(tag);
  if (const auto hit = look_up(kTagTable, lower_tag)) {
    parsed.control_type = *hit;
    return parsed;
  }
  if (bracket.size() >= 6 && bracket.starts_with("[role=")) {
    std::string_view role = bracket.substr(6);
    while (!role.empty() && role.back() == ']') role.remove_suffix(1);
    const auto is_quote = [](char c) { return c == '"' || c == '\''; };
    while (!role.empty() && is_quote(role.front())) role.remove_prefix(1);
    while (!role.empty() && is_quote(role.back())) role.remove_suffix(1);
    if (!role.empty()) {
      if (const auto hit = look_up(kRoleTable, ascii_lower(role))) {
        parsed.control_type = *hit;
        return parsed;
      }
    }
  }
  if (parsed.automation_id) return parsed;
  if (lower_tag.empty() || lower_tag == "*") return parsed;
  std::string refusal = "Selector '";
  refusal.append(selector);
  refusal.append(kSelectorRefusalTail);
  return std::unexpected(std::move(refusal));
}

std::string control_type_label(std::optional<std::int32_t> control_type) {
  if (!control_type) return "Unknown";
  switch (*control_type) {
    case 50000: return "Button";
    case 50004: return "Edit";
    case 50005: return "Hyperlink";
    case 50006: return "Image";
    case 50007: return "ListItem";
    case 50020: return "Text";
    case 50030: return "Document";
    case 50033: return "Pane";
    case 50034: return "Header";
    default: return "ControlType(" + std::to_string(*control_type) + ")";
  }
}

std::string escape_line_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

std::expected<std::string, std::string> extract_page_text(platform::Platform& platform, std::uint64_t window_id) {
  auto opened = open_window_element(platform, window_id);
  if (!opened) return std::unexpected(std::move(opened.error()));
  auto document = find_document_element(platform, *opened);
  if (!document) return std::unexpected(std::move(document.error()));
  if (*document) return read_document_text(platform, *document);
  if (auto own = read_document_text(platform, opened->window)) return own;
  (void)platform.accessibility().take_error_info();
  return names_of_subtree(platform, opened->window);
}

std::expected<std::string, std::string> run_element_query(platform::Platform& platform, std::uint64_t window_id,
                                                          std::string_view css_selector,
                                                          std::span<const std::string> attributes) {
  auto opened = open_window_element(platform, window_id);
  if (!opened) return std::unexpected(std::move(opened.error()));
  auto document = find_document_element(platform, *opened);
  if (!document) return std::unexpected(std::move(document.error()));
  platform::ElementRef root = *document ? std::move(*document) : std::move(opened->window);
  opened->window.reset();

  auto parsed = parse_selector(css_selector);
  if (!parsed) return std::unexpected(std::move(parsed.error()));

  auto condition = parsed->control_type
                       ? opened->automation->create_property_condition(
                             uia_property::control_type, platform::Variant::from_int32(*parsed->control_type))
                       : opened->automation->create_true_condition();
  if (!condition || !*condition) return std::unexpected(failure_text(platform, condition ? kNoObject : condition.error()));
  auto found = root->find_all(platform::tree_scope::subtree, *condition);
  if (!found || !*found) return std::unexpected(failure_text(platform, found ? kNoObject : found.error()));
  const std::int32_t length = (*found)->length().value_or(0);
  const bool id_test = parsed->automation_id && !parsed->automation_id->empty();

  std::vector<std::string> lines;
  for (std::int32_t i = 0; i < length; ++i) {
    auto element = (*found)->element(i);
    if (!element || !*element) continue;
    if (id_test) {
      const auto id = string_property(*element, uia_property::automation_id);
      if (!id || *id != *parsed->automation_id) continue;
    }
    const std::string name = string_property(*element, uia_property::name).value_or(std::string());
    std::vector<std::string> entries;
    for (const std::string& attribute : attributes) {
      std::optional<std::string> value;
      if (attribute == "id") {
        value = string_property(*element, uia_property::automation_id);
        if (value && value->empty()) value.reset();
      } else if (attribute == "name" || attribute == "text" || attribute == "textContent") {
        value = name;
      } else if (attribute == "href" || attribute == "value") {
        // An empty string is how the desktop hands out a null one.
        value = string_property(*element, uia_property::value_value);
        if (value && value->empty()) value.reset();
      }
      if (value) entries.push_back(attribute + "=\"" + escape_line_text(*value) + "\"");
    }
    std::optional<std::int32_t> control_type;
    if (auto read = (*element)->current_property(uia_property::control_type)) control_type = read->as_int32();
    std::string line = "- " + control_type_label(control_type) + " \"" + escape_line_text(name) + "\"";
    if (!entries.empty()) {
      line += " [";
      for (std::size_t e = 0; e < entries.size(); ++e) {
        if (e != 0) line += ' ';
        line += entries[e];
      }
      line += ']';
    }
    lines.push_back(std::move(line));
  }
  if (lines.empty()) return std::string("No elements found.");
  return joined_lines(lines);
}

std::expected<core::tool::ToolResult, std::string> WindowsPageBackend::get_text(const core::tool::CallContext& context,
                                                                              std::int32_t /*pid*/,
                                                                              std::uint64_t window_id) {
  platform::Platform* platform = platform_;
  return run_page_step(*platform, context, [platform, window_id] { return extract_page_text(*platform, window_id); });
}

std::expected<core::tool::ToolResult, std::string> WindowsPageBackend::query_dom(
    const core::tool::CallContext& context, std::int32_t /*pid*/, std::uint64_t window_id,
    std::string_view css_selector, std::span<const std::string> attributes) {
  platform::Platform* platform = platform_;
  return run_page_step(*platform, context,
                       [platform, window_id, selector = std::string(css_selector),
                        names = std::vector<std::string>(attributes.begin(), attributes.end())] {
                         return run_element_query(*platform, window_id, selector, names);
                       });
}

std::unique_ptr<core::tool::Tool> make_page_tool(const state::ToolMaterials& materials) {
  return std::make_unique<core::page::PageTool>(std::make_shared<WindowsPageBackend>(*materials.platform));
}

}  // namespace zor::driver::platform_windows::tools::page
