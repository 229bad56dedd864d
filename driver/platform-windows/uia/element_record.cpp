#include "driver/platform-windows/uia/element_record.h"

#include <array>
#include <charconv>
#include <utility>

#include "platform/text.h"

namespace zor::driver::platform_windows::uia {
namespace {

namespace property = platform::uia_property;
namespace pattern = platform::uia_pattern;

// What the row reader reads, in the order the request asks for it.
constexpr std::array<platform::PropertyId, 11> kRowProperties{
    property::control_type,       property::name,
    property::value_value,        property::automation_id,
    property::help_text,          property::is_enabled,
    property::is_offscreen,       property::is_password,
    property::bounding_rectangle, property::toggle_toggle_state,
    property::selection_item_is_selected,
};

struct PatternAction {
  platform::PatternId id;
  std::string_view action;
};

// The patterns, in the order the request asks for them and the actions are
// listed (Value and RangeValue both mean "set_value").
constexpr std::array<PatternAction, 8> kRowPatterns{{
    {pattern::invoke, "invoke"},
    {pattern::toggle, "toggle"},
    {pattern::selection_item, "select"},
    {pattern::expand_collapse, "expand"},
    {pattern::value, "set_value"},
    {pattern::range_value, "set_value"},
    {pattern::text, "text"},
    {pattern::scroll, "scroll"},
}};

bool has_cached_pattern(platform::UiaElement& element, platform::PatternId id) {
  const auto found = element.cached_pattern(id);
  return found && *found;
}

std::optional<bool> cached_bool(platform::UiaElement& element, platform::PropertyId id) {
  const auto value = element.cached_property(id);
  return value ? value->as_bool() : std::nullopt;
}

std::string_view control_type_role(platform::UiaElement& element) {
  const auto value = element.cached_property(property::control_type);
  if (value) {
    if (const auto id = value->as_int32()) {
      return platform::control_type_name(*id).value_or("Unknown");
    }
  }
  return "Unknown";
}

// Toggle first, then SelectionItem; a state other than On or Off, or a read
// that fails, leaves it unset.
std::optional<bool> selected_state(platform::UiaElement& element, bool toggle, bool selection_item) {
  if (toggle) {
    const auto state = element.cached_property(property::toggle_toggle_state);
    const auto number = state ? state->as_int32() : std::nullopt;
    if (number == platform::toggle_state::on) return true;
    if (number == platform::toggle_state::off) return false;
    return std::nullopt;
  }
  if (selection_item) {
    return cached_bool(element, property::selection_item_is_selected);
  }
  return std::nullopt;
}

bool is_structural_role(std::string_view role) { return role == "Pane" || role == "Custom" || role == "Group"; }

// Line breaks of an application's text written as "\n" and "\r".
void append_text(std::string& out, std::string_view text) {
  std::size_t from = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (c != '\n' && c != '\r') continue;
    out.append(text, from, at - from);
    out.append(c == '\n' ? "\\n" : "\\r");
    from = at + 1;
  }
  out.append(text, from);
}

void append_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  append_text(out, text);
  out.push_back('"');
}

void append_number(std::string& out, std::uint64_t number) {
  char digits[20];
  const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  out.append(digits, end);
}

// The bracketed extras; `with_index` adds value, help and actions.
void append_extras(std::string& out, const UiaElementRecord& record, bool with_index) {
  bool open = false;
  const auto next = [&] {
    out.append(open ? " " : " [");
    open = true;
  };
  if (with_index && record.value) {
    next();
    out.append("value=");
    append_quoted(out, *record.value);
  }
  if (record.automation_id) {
    next();
    out.append("id=");
    append_text(out, *record.automation_id);
  }
  if (with_index && record.help_text) {
    next();
    out.append("help=");
    append_quoted(out, *record.help_text);
  }
  if (record.enabled == false) {
    next();
    out.append("enabled=false");
  }
  if (record.selected) {
    next();
    out.append(*record.selected ? "selected=true" : "selected=false");
  }
  if (record.is_password == true) {
    next();
    out.append("password");
  }
  if (with_index && !record.actions.empty()) {
    next();
    out.append("actions=[");
    for (std::size_t i = 0; i < record.actions.size(); ++i) {
      if (i > 0) out.push_back(',');
      out.append(record.actions[i]);
    }
    out.push_back(']');
  }
  if (open) out.push_back(']');
}

}  // namespace

platform::HrResult<ElementCacheRequest> build_element_cache_request(platform::UiaAutomation& automation) {
  auto created = automation.create_cache_request();
  if (!created) return std::unexpected(created.error());
  if (!*created) return std::unexpected(platform::HResult{platform::hresult::ok});
  ElementCacheRequest out{std::move(*created), true};
  for (platform::PropertyId id : kRowProperties) {
    if (!out.request->add_property(id)) out.complete = false;
  }
  for (const auto& entry : kRowPatterns) {
    if (!out.request->add_pattern(entry.id)) out.complete = false;
  }
  return out;
}

std::optional<std::string> read_cached_string_property(platform::UiaElement& element, platform::PropertyId id) {
  const auto value = element.cached_property(id);
  if (!value) return std::nullopt;
  const std::u16string* text = value->as_string();
  if (text == nullptr) return std::nullopt;
  std::string utf8 = platform::utf16_to_utf8(*text);
  if (platform::is_blank(utf8)) return std::nullopt;
  return utf8;
}

ElementBounds bounds_with_centre(platform::Rect rect) {
  // Summed in 64 bits: the mid-point of two 32-bit edges always fits.
  const auto mid = [](std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>((static_cast<std::int64_t>(a) + b) / 2);
  };
  return {rect.left, rect.top, rect.right, rect.bottom, mid(rect.left, rect.right), mid(rect.top, rect.bottom)};
}

RowWalkInfo read_uia_element_record(const platform::ElementRef& element, std::size_t depth,
                                    std::optional<std::size_t> parent_index, bool in_web_content,
                                    std::vector<UiaElementRecord>& elements, std::vector<TreeRowLine>& lines,
                                    std::size_t& counter) {
  platform::UiaElement& e = *element;
  UiaElementRecord record;
  record.role = control_type_role(e);
  record.name = read_cached_string_property(e, property::name);
  record.value = read_cached_string_property(e, property::value_value);
  record.automation_id = read_cached_string_property(e, property::automation_id);
  record.help_text = read_cached_string_property(e, property::help_text);
  record.enabled = cached_bool(e, property::is_enabled);

  std::array<bool, kRowPatterns.size()> has{};
  for (std::size_t i = 0; i < kRowPatterns.size(); ++i) {
    has[i] = has_cached_pattern(e, kRowPatterns[i].id);
    if (has[i]) record.actions.emplace_back(kRowPatterns[i].action);
  }
  record.selected = selected_state(e, has[1], has[2]);
  if (record.actions.empty() && record.role == "MenuItem") {
    record.actions.emplace_back("invoke");
  }

  // Read without the default, so an element that does not say is not taken
  // for one that says false.
  const auto password = e.cached_property_ex(property::is_password, true);
  const auto is_password = password ? password->as_bool() : std::nullopt;
  if (is_password == true) {
    record.is_password = true;
    record.value.reset();
  } else if (is_password == false && record.role == "Edit") {
    record.is_password = false;
  }

  RowWalkInfo info;
  info.role = record.role;
  const bool has_texts = record.name || record.value || record.automation_id || record.help_text;
  info.structural = is_structural_role(record.role) && record.actions.empty() && !has_texts;
  info.parent_index = parent_index;
  if (!record.name && !record.value && record.actions.empty()) {
    return info;
  }

  if (!record.actions.empty()) {
    record.element_index = counter++;
    info.parent_index = record.element_index;
    const auto rect = e.cached_property(property::bounding_rectangle);
    const auto edges = rect ? rect->as_rect() : std::nullopt;
    if (edges && edges->left < edges->right && edges->top < edges->bottom) {
      record.bounds = bounds_with_centre(*edges);
    }
  }
  record.element = element;
  record.depth = depth;
  record.parent_index = parent_index;
  record.in_web_content = in_web_content;
  lines.push_back({depth, format_tree_row_line(record)});
  elements.push_back(std::move(record));
  return info;
}

std::string msaa_role_name(std::optional<std::int32_t> role) {
  if (!role) return "Unknown";
  switch (*role) {
    case 0: return "Unknown";
    case 1: return "TitleBar";
    case 2: return "MenuBar";
    case 3: return "ScrollBar";
    case 9: return "Window";
    case 10: return "Pane";
    case 11: return "Menu";
    case 12: return "MenuItem";
    case 13: return "ToolTip";
    case 18: return "Window";
    case 20: return "Group";
    case 22: return "ToolBar";
    case 23: return "StatusBar";
    case 30: return "Hyperlink";
    case 33: return "List";
    case 34: return "ListItem";
    case 37: return "TabItem";
    case 40: return "Image";
    case 41: return "Text";
    case 42: return "Edit";
    case 43: return "Button";
    case 44: return "CheckBox";
    case 45: return "RadioButton";
    case 46: return "ComboBox";
    case 48: return "ProgressBar";
    case 51: return "Slider";
    case 56:
    case 57:
    case 58:
    case 62: return "SplitButton";
    case 60: return "Tab";
    default: break;
  }
  char digits[8];
  const auto end = std::to_chars(digits, digits + sizeof digits, static_cast<std::uint32_t>(*role), 16).ptr;
  std::string out = "Role_0x";
  for (const char* c = digits; c != end; ++c) {
    out.push_back(*c >= 'a' && *c <= 'f' ? static_cast<char>(*c - 'a' + 'A') : *c);
  }
  return out;
}

std::string format_tree_row_line(const UiaElementRecord& record) {
  std::string out;
  out.reserve(32 + record.role.size() + (record.name ? record.name->size() : 0));
  const bool with_index = record.element_index.has_value();
  if (with_index) {
    out.append("- [");
    append_number(out, *record.element_index);
    out.append("] ");
  } else {
    out.append("- ");
  }
  out.append(record.role);
  if (record.name) {
    out.push_back(' ');
    append_quoted(out, *record.name);
  }
  if (!with_index && record.value) {
    out.append(" = ");
    append_quoted(out, *record.value);
  }
  append_extras(out, record, with_index);
  return out;
}

std::string join_tree_rows(std::span<const TreeRowLine> lines) {
  std::size_t size = 0;
  for (const auto& line : lines) size += 2 * line.depth + line.text.size() + 1;
  std::string out;
  out.reserve(size);
  for (const auto& line : lines) {
    out.append(2 * line.depth, ' ');
    out.append(line.text);
    out.push_back('\n');
  }
  return out;
}

void release_element_records(std::vector<UiaElementRecord>& records) {
  records.clear();
  records.shrink_to_fit();
}

}  // namespace zor::driver::platform_windows::uia
