#include "infra/device-agent/platform/windows/uia/uia_backend.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "infra/device-agent/platform/app_windows.h"
#include "infra/device-agent/platform/desktop_platform.h"
#include "infra/device-agent/platform/listed_windows.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace zor::infra::device_agent::platform::uia {
namespace {

namespace seam = zor::platform;
namespace prop = zor::platform::uia_property;
namespace pat = zor::platform::uia_pattern;
using seam::ElementRef;
using seam::HResult;
using seam::PatternRef;

// The element cache's properties and patterns, in the order they are asked
// for.
constexpr std::array<seam::PropertyId, 21> kCachedProperties{
    prop::name,
    prop::automation_id,
    prop::help_text,
    prop::control_type,
    prop::bounding_rectangle,
    prop::is_enabled,
    prop::has_keyboard_focus,
    prop::is_keyboard_focusable,
    prop::is_offscreen,
    prop::is_password,
    prop::framework_id,
    prop::native_window_handle,
    prop::process_id,
    prop::is_required_for_form,
    prop::toggle_toggle_state,
    prop::value_value,
    prop::value_is_read_only,
    prop::selection_item_is_selected,
    prop::expand_collapse_state,
    prop::range_value_value,
    prop::window_is_modal,
};
constexpr std::array<seam::PatternId, 8> kCachedPatterns{
    pat::invoke, pat::toggle, pat::value, pat::selection_item, pat::expand_collapse, pat::range_value, pat::window,
    pat::text,
};

// Control types to role names.
struct RoleRow {
  seam::ControlTypeId type;
  std::string_view role;
};
constexpr std::array<RoleRow, 39> kRoles{{
    {50000, "push button"},  {50031, "push button"},     {50001, "calendar"},     {50002, "check box"},
    {50003, "combo box"},    {50005, "link"},            {50006, "image"},        {50007, "list item"},
    {50029, "list item"},    {50008, "list"},            {50009, "menu"},         {50010, "menu bar"},
    {50011, "menu item"},    {50012, "progress bar"},    {50013, "radio button"}, {50014, "scroll bar"},
    {50015, "slider"},       {50016, "spin button"},     {50017, "status bar"},   {50018, "page tab list"},
    {50019, "page tab"},     {50020, "static"},          {50021, "tool bar"},     {50040, "tool bar"},
    {50022, "tool tip"},     {50023, "tree"},            {50024, "tree item"},    {50025, "unknown"},
    {50027, "unknown"},      {50026, "panel"},           {50033, "panel"},        {50034, "panel"},
    {50039, "panel"},        {50028, "table"},           {50036, "table"},        {50035, "table column header"},
    {50037, "title bar"},    {50038, "separator"},       {50004, "entry"},
}};

// Each thread joins the multithreaded apartment once, on its first call;
// the answer is not looked at.
thread_local bool t_apartment_joined = false;

bool in(std::string_view role, std::initializer_list<std::string_view> roles) {
  return std::find(roles.begin(), roles.end(), role) != roles.end();
}

seam::Variant cached(const ElementRef& element, seam::PropertyId id) {
  if (!element) return {};
  auto value = element->cached_property(id);
  return value ? std::move(*value) : seam::Variant{};
}

std::optional<bool> cached_bool(const ElementRef& element, seam::PropertyId id) {
  return cached(element, id).as_bool();
}

std::optional<std::int32_t> cached_int(const ElementRef& element, seam::PropertyId id) {
  return cached(element, id).as_int32();
}

std::optional<std::u16string> cached_text(const ElementRef& element, seam::PropertyId id) {
  const seam::Variant value = cached(element, id);
  if (const std::u16string* text = value.as_string()) return *text;
  return std::nullopt;
}

bool has_cached_pattern(const ElementRef& element, seam::PatternId id) {
  if (!element) return false;
  auto pattern = element->cached_pattern(id);
  return pattern && *pattern;
}

std::optional<seam::WindowId> native_handle(const ElementRef& element) {
  const auto handle = cached_int(element, prop::native_window_handle);
  if (!handle || *handle == 0) return std::nullopt;
  // The property carries the handle's 32 significant bits.
  return seam::WindowId{static_cast<std::uint32_t>(*handle)};
}

// UTF-16 to Unicode scalar values; an unpaired surrogate stands as U+FFFD.
std::u32string scalars(std::u16string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      out.push_back(0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      out.push_back(0xFFFD);
    } else {
      out.push_back(unit);
    }
  }
  return out;
}

std::string utf8_of_scalars(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char32_t c : text) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::unexpected<shared::AgentError> uia_error(std::string message) {
  return std::unexpected(shared::AgentError::py("UIAError", std::move(message)));
}

bool equal_ignoring_ascii_case(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A window id as a decimal 64-bit number, optionally signed.
std::optional<std::int64_t> decimal_id(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

const WinNode& win_node(const AccessibleNode& node) {
  const auto* ours = dynamic_cast<const WinNode*>(node.state());
  if (ours == nullptr) {
    std::fprintf(stderr, "vorn-agent: broken invariant: an accessibility operation expected %.*s\n",
                 static_cast<int>(kForeignNodeText.size()), kForeignNodeText.data());
    std::abort();
  }
  return *ours;
}

std::optional<std::vector<ElementRef>> WinNode::children() const {
  std::lock_guard lock(mutex_);
  return children_;
}

std::vector<ElementRef> WinNode::store_children(std::vector<ElementRef> children) {
  std::vector<ElementRef> loser;
  std::vector<ElementRef> kept;
  {
    std::lock_guard lock(mutex_);
    if (children_) {
      loser = std::move(children);  // released outside the lock
    } else {
      children_ = std::move(children);
    }
    kept = *children_;
  }
  return kept;
}

std::optional<std::string> WinNode::role() const {
  std::lock_guard lock(mutex_);
  return role_;
}

void WinNode::store_role(const std::string& role) const {
  std::lock_guard lock(mutex_);
  if (!role_) role_ = role;
}

UiaBackend::UiaBackend(seam::Platform& desktop, audio::DisplayNameCache& names, const Clock& clock)
    : desktop_(desktop), names_(names), clock_(clock) {}

UiaBackend::~UiaBackend() = default;

void UiaBackend::drop_error_info() { (void)desktop_.accessibility().take_error_info(); }

shared::AgentError UiaBackend::com_error(std::string_view word, HResult code) {
  drop_error_info();
  const auto text = seam::system_message_text(desktop_.errors(), code.bits());
  return shared::AgentError::py("UIAError", std::string(word) + ": " + text.value_or(seam::hex_code(code.bits())));
}

AccessResult<const UiaContext*> UiaBackend::context() {
  seam::Accessibility& accessibility = desktop_.accessibility();
  if (!t_apartment_joined) {
    (void)accessibility.initialize_com(seam::Apartment::multithreaded);
    t_apartment_joined = true;
  }
  std::call_once(context_once_, [&] {
    const auto fail = [&](HResult code) {
      drop_error_info();
      const auto text = seam::system_message_text(desktop_.errors(), code.bits());
      context_.failure = text.value_or(seam::hex_code(code.bits()));
    };
    const HResult null_answer{seam::hresult::invalid_pointer};
    auto automation = accessibility.create_automation();
    if (!automation || !*automation) return fail(automation ? null_answer : automation.error());
    // Unresponsive providers: calls end after 1.5 s (an automation object
    // without the second interface keeps its own timeouts).
    if (!(*automation)->set_transaction_timeout(kProviderTimeoutMs)) drop_error_info();
    if (!(*automation)->set_connection_timeout(kProviderTimeoutMs)) drop_error_info();
    const auto build_request = [&](seam::TreeScope scope) -> seam::HrResult<seam::CacheRequestRef> {
      auto request = (*automation)->create_cache_request();
      if (!request) return request;
      if (!*request) return std::unexpected(null_answer);
      for (const seam::PropertyId id : kCachedProperties) {
        if (auto added = (*request)->add_property(id); !added) return std::unexpected(added.error());
      }
      for (const seam::PatternId id : kCachedPatterns) {
        if (auto added = (*request)->add_pattern(id); !added) return std::unexpected(added.error());
      }
      if (auto set = (*request)->set_tree_scope(scope); !set) return std::unexpected(set.error());
      auto condition = (*automation)->control_view_condition();
      if (!condition) return std::unexpected(condition.error());
      if (auto set = (*request)->set_tree_filter(*condition); !set) return std::unexpected(set.error());
      return request;
    };
    auto element_request = build_request(seam::tree_scope::element);
    if (!element_request) return fail(element_request.error());
    auto children_request = build_request(seam::tree_scope::element | seam::tree_scope::children);
    if (!children_request) return fail(children_request.error());
    auto walker = (*automation)->control_view_walker();
    if (!walker || !*walker) return fail(walker ? null_answer : walker.error());
    auto root = (*automation)->root_element();
    if (!root || !*root) return fail(root ? null_answer : root.error());
    context_.automation = std::move(*automation);
    context_.element_request = std::move(*element_request);
    context_.children_request = std::move(*children_request);
    context_.walker = std::move(*walker);
    context_.root = std::move(*root);
  });
  if (context_.failure) return uia_error(std::string(kUnavailablePrefix) + *context_.failure);
  return &context_;
}

AccessibleNode UiaBackend::element_node(ElementRef element) const {
  return AccessibleNode(std::make_shared<WinNode>(std::move(element), clock_.now()));
}

bool UiaBackend::fresh(const WinNode& node) const { return clock_.now() - node.read_at() < kFreshFor; }

std::string UiaBackend::process_name(std::uint32_t pid) {
  if (pid == 0) return {};
  return process_display_name(desktop_, names_, pid);
}

// --- Node facts from the cache ---

std::string UiaBackend::role_of(const WinNode& node) {
  if (auto known = node.role()) return std::move(*known);
  std::string role = read_role(node);
  node.store_role(role);
  return role;
}

std::string UiaBackend::read_role(const WinNode& node) {
  const ElementRef& element = node.element();
  const auto type = cached_int(element, prop::control_type);
  if (!type) return "unknown";
  switch (*type) {
    case 50004:
      return cached_bool(element, prop::is_password).value_or(false) ? "password text" : "entry";
    case 50030: {
      const auto framework = cached_text(element, prop::framework_id);
      return framework && (*framework == u"Gecko" || *framework == u"Chrome") ? "document web" : "text";
    }
    case 50032:
      return has_cached_pattern(element, pat::window) && cached_bool(element, prop::window_is_modal).value_or(false)
                 ? "dialog"
                 : "window";
    default:
      break;
  }
  for (const RoleRow& row : kRoles) {
    if (row.type == *type) return std::string(row.role);
  }
  return "unknown";
}

bool UiaBackend::editable(const WinNode& node, std::string_view role) {
  if (!in(role, {"text", "entry", "combo box", "document web", "password text"})) return false;
  if (!has_cached_pattern(node.element(), pat::value)) return false;
  return cached_bool(node.element(), prop::value_is_read_only) != std::optional<bool>(true);
}

std::optional<seam::WindowId> UiaBackend::top_level_window_of(const WinNode& node) {
  if (cached_int(node.element(), prop::control_type) != std::optional<std::int32_t>(50032)) return std::nullopt;
  const auto handle = native_handle(node.element());
  if (!handle) return std::nullopt;
  if (desktop_.windows().ancestor(*handle, seam::Ancestor::root_owner) != *handle) return std::nullopt;
  return handle;
}

std::vector<std::string> UiaBackend::node_actions(const WinNode& node) {
  std::vector<std::string> actions;
  if (node.application()) return actions;
  const ElementRef& element = node.element();
  if (has_cached_pattern(element, pat::invoke)) actions.emplace_back("click");
  if (has_cached_pattern(element, pat::toggle)) actions.emplace_back("toggle");
  if (has_cached_pattern(element, pat::expand_collapse)) {
    const auto state = cached_int(element, prop::expand_collapse_state);
    if (state == seam::expand_collapse_state::expanded) {
      actions.emplace_back("collapse");
    } else if (state == seam::expand_collapse_state::collapsed ||
               state == seam::expand_collapse_state::partially_expanded) {
      actions.emplace_back("expand");
    }
  }
  if (has_cached_pattern(element, pat::selection_item)) actions.emplace_back("select");
  return actions;
}

std::optional<std::u16string> UiaBackend::node_text(const WinNode& node) {
  const ElementRef& element = node.element();
  if (has_cached_pattern(element, pat::value)) {
    auto pattern = element->current_pattern(pat::value);
    if (!pattern || !*pattern) {
      if (!pattern) drop_error_info();
      return std::nullopt;
    }
    auto value = (*pattern)->query_value();
    if (!value || !*value) {
      if (!value) drop_error_info();
      return std::nullopt;
    }
    auto text = (*value)->current_value();
    if (!text) {
      drop_error_info();
      return std::nullopt;
    }
    return std::move(*text);
  }
  if (role_of(node) != "text") return std::nullopt;
  auto pattern = element->current_pattern(pat::text);
  if (!pattern || !*pattern) {
    if (!pattern) drop_error_info();
    return std::nullopt;
  }
  auto text_pattern = (*pattern)->query_text();
  if (!text_pattern || !*text_pattern) {
    if (!text_pattern) drop_error_info();
    return std::nullopt;
  }
  auto range = (*text_pattern)->document_range();
  if (!range || !*range) {
    if (!range) drop_error_info();
    return std::nullopt;
  }
  auto text = (*range)->get_text(kDocumentTextLimit);
  if (!text) {
    drop_error_info();
    return std::nullopt;
  }
  return std::move(*text);
}

AccessResult<std::vector<ElementRef>> UiaBackend::node_children(const WinNode& node) {
  auto ctx = context();
  if (!ctx) return std::unexpected(ctx.error());
  if (auto stored = node.children()) return std::move(*stored);
  auto updated = node.element()->build_updated_cache((*ctx)->children_request);
  if (!updated) return std::unexpected(com_error("children", updated.error()));
  std::vector<ElementRef> children;
  if (*updated) {
    auto array = (*updated)->cached_children();
    if (!array) return std::unexpected(com_error("children", array.error()));
    if (*array) {
      auto length = (*array)->length();
      if (!length) return std::unexpected(com_error("children", length.error()));
      children.reserve(static_cast<std::size_t>(std::max(*length, 0)));
      for (std::int32_t i = 0; i < *length; ++i) {
        auto child = (*array)->element(i);
        if (!child) {
          drop_error_info();
          continue;
        }
        if (*child) children.push_back(std::move(*child));
      }
    }
  }
  return const_cast<WinNode&>(node).store_children(std::move(children));
}

// --- Operations ---

AccessResult<std::vector<AccessiblePair>> UiaBackend::app_windows() {
  auto ctx = context();
  if (!ctx) return std::unexpected(ctx.error());
  std::vector<AccessiblePair> pairs;
  for (const ListedWindow& listed : enum_listed_windows(desktop_, names_)) {
    auto element = (*ctx)->automation->element_from_handle_build_cache(listed.handle, (*ctx)->element_request);
    if (!element) {
      drop_error_info();
      continue;
    }
    if (!*element) continue;
    pairs.emplace_back(AccessibleNode(std::make_shared<WinNode>(listed.app)), element_node(std::move(*element)));
  }
  return pairs;
}

std::optional<AccessiblePair> UiaBackend::foreground_pair() { return std::nullopt; }

std::string UiaBackend::foreground_title() {
  seam::Windows& windows = desktop_.windows();
  const seam::WindowId front = windows.foreground_window();
  if (!front) return {};
  const seam::WindowId owner = windows.ancestor(front, seam::Ancestor::root_owner);
  return window_title(desktop_, owner ? owner : front);
}

bool UiaBackend::is_address_bar(std::string_view role, std::string_view name) {
  return role == "entry" && (name == "Search or enter web address" || name == "Address and search bar");
}

AccessResult<std::string> UiaBackend::node_name(const AccessibleNode& handle) {
  const WinNode& node = win_node(handle);
  if (node.application()) return node.name();
  auto value = node.element()->cached_property(prop::name);
  if (!value) return std::unexpected(com_error("Name", value.error()));
  const std::u16string* text = value->as_string();
  return text != nullptr ? seam::utf16_to_utf8(*text) : std::string();
}

std::string UiaBackend::node_role(const AccessibleNode& handle) {
  const WinNode& node = win_node(handle);
  return node.application() ? "application" : role_of(node);
}

std::uint32_t UiaBackend::node_states(const AccessibleNode& handle) {
  const WinNode& node = win_node(handle);
  if (node.application()) return 0;
  const ElementRef& element = node.element();
  const std::string role = role_of(node);
  std::uint32_t states = 0;
  const auto set_if = [&](bool condition, std::uint32_t bit) {
    if (condition) states |= bit;
  };
  set_if(cached_bool(element, prop::has_keyboard_focus).value_or(false), node_state::focused);
  const bool toggled_on = has_cached_pattern(element, pat::toggle) &&
                          cached_int(element, prop::toggle_toggle_state) == seam::toggle_state::on;
  const bool item_selected = has_cached_pattern(element, pat::selection_item) &&
                             cached_bool(element, prop::selection_item_is_selected).value_or(false);
  set_if(toggled_on || (item_selected && role == "radio button"), node_state::checked);
  set_if(item_selected && role != "radio button", node_state::selected);
  set_if(has_cached_pattern(element, pat::expand_collapse) &&
             cached_int(element, prop::expand_collapse_state) == seam::expand_collapse_state::expanded,
         node_state::expanded);
  set_if(editable(node, role), node_state::editable);
  set_if(cached_bool(element, prop::is_required_for_form).value_or(false), node_state::required);
  set_if(cached_bool(element, prop::is_enabled).value_or(false), node_state::enabled);
  set_if(cached_bool(element, prop::is_keyboard_focusable).value_or(false), node_state::focusable);
  if (const auto top = top_level_window_of(node)) {
    seam::Windows& windows = desktop_.windows();
    set_if(windows.is_visible(*top) && !windows.is_minimized(*top), node_state::showing);
    const seam::WindowId front = windows.foreground_window();
    set_if(front && (front == *top || windows.ancestor(front, seam::Ancestor::root_owner) == *top),
           node_state::active);
  } else {
    // An off-screen state that cannot be read counts as showing.
    set_if(cached_bool(element, prop::is_offscreen) != std::optional<bool>(true), node_state::showing);
  }
  return states;
}

AccessResult<std::int32_t> UiaBackend::child_count(const AccessibleNode& handle) {
  const WinNode& node = win_node(handle);
  if (node.application()) return 0;
  auto children = node_children(node);
  if (!children) return std::unexpected(children.error());
  return static_cast<std::int32_t>(std::min<std::size_t>(children->size(), INT32_MAX));
}

AccessResult<std::optional<AccessibleNode>> UiaBackend::child_at(const AccessibleNode& handle, std::int32_t index) {
  const WinNode& node = win_node(handle);
  if (node.application()) return std::optional<AccessibleNode>();
  auto children = node_children(node);
  if (!children) return std::unexpected(children.error());
  const auto at = static_cast<std::size_t>(std::max(index, 0));
  if (at >= children->size()) return std::optional<AccessibleNode>();
  return std::optional<AccessibleNode>(element_node((*children)[at]));
}

AccessResult<std::optional<AccessibleNode>> UiaBackend::node_parent(const AccessibleNode& handle) {
  const WinNode& node = win_node(handle);
  if (node.application()) return std::optional<AccessibleNode>();
  auto ctx = context();
  if (!ctx) return std::unexpected(ctx.error());
  auto parent = (*ctx)->walker->parent_element_build_cache(node.element(), (*ctx)->element_request);
  if (!parent) {
    drop_error_info();
    return std::optional<AccessibleNode>();
  }
  if (!*parent) return std::optional<AccessibleNode>();
  auto is_root = (*ctx)->automation->compare_elements(*parent, (*ctx)->root);
  if (!is_root) {
    drop_error_info();
    return std::optional<AccessibleNode>();
  }
  if (*is_root) {
    std::uint32_t pid = 0;
    if (const auto window = native_handle(node.element())) {
      pid = window_process_id(desktop_, *window);
    } else if (const auto cached_pid = cached_int(node.element(), prop::process_id)) {
      pid = static_cast<std::uint32_t>(*cached_pid);
    }
    return std::optional<AccessibleNode>(AccessibleNode(std::make_shared<WinNode>(process_name(pid))));
  }
  return std::optional<AccessibleNode>(element_node(std::move(*parent)));
}

bool UiaBackend::is_application(const AccessibleNode& handle) { return win_node(handle).application(); }

std::uint32_t UiaBackend::node_interfaces(const AccessibleNode& handle) {
  const WinNode& node = win_node(handle);
  if (node.application()) return 0;
  const ElementRef& element = node.element();
  const std::string role = role_of(node);
  std::uint32_t interfaces = 0;
  if ((in(role, {"text", "entry", "combo box"}) && has_cached_pattern(element, pat::value)) ||
      (role == "text" && has_cached_pattern(element, pat::text))) {
    interfaces |= node_interface::text;
  }
  if (in(role, {"slider", "scroll bar", "spin button", "progress bar"}) &&
      has_cached_pattern(element, pat::range_value)) {
    interfaces |= node_interface::value;
  }
  if (!node_actions(node).empty()) interfaces |= node_interface::action;
  if (editable(node, role)) interfaces |= node_interface::editable_text;
  return interfaces;
}

AccessResult<std::int64_t> UiaBackend::char_count(const AccessibleNode& handle) {
  const WinNode& node = win_node(handle);
  if (node.application()) return uia_error(std::string(kApplicationNotControlText));
  const auto text = node_text(node);
  return text ? static_cast<std::int64_t>(scalars(*text).size()) : 0;
}

AccessResult<std::string> UiaBackend::text_range(const AccessibleNode& handle, std::int32_t start, std::int32_t end) {
  const WinNode& node = win_node(handle);
  if (node.application()) return uia_error(std::string(kApplicationNotControlText));
  const auto text = node_text(node);
  if (!text) return std::string();
  const std::u32string all = scalars(*text);
  const std::size_t from = std::min<std::size_t>(static_cast<std::size_t>(std::max(start, 0)), all.size());
  const std::size_t to = end < 0 ? all.size() : std::min<std::size_t>(static_cast<std::size_t>(end), all.size());
  if (to <= from) return std::string();
  return utf8_of_scalars(std::u32string_view(all).substr(from, to - from));
}

AccessResult<double> UiaBackend::numeric_value(const AccessibleNode& handle) {
  const WinNode& node = win_node(handle);
  if (node.application()) return uia_error(std::string(kApplicationNotControlText));
  if (!has_cached_pattern(node.element(), pat::range_value)) return uia_error(std::string(kNoValueText));
  const auto value = cached(node.element(), prop::range_value_value).as_double();
  if (!value) return uia_error(std::string(kNoValueText));
  return *value;
}

std::int32_t UiaBackend::action_count(const AccessibleNode& handle) {
  return static_cast<std::int32_t>(node_actions(win_node(handle)).size());
}

AccessResult<std::string> UiaBackend::action_name(const AccessibleNode& handle, std::int32_t index) {
  const WinNode& node = win_node(handle);
  if (node.application()) return uia_error(std::string(kApplicationNotControlText));
  const auto actions = node_actions(node);
  const auto at = static_cast<std::size_t>(std::max(index, 0));
  if (at >= actions.size()) return uia_error(std::string(kNoSuchActionText));
  return actions[at];
}

AccessResult<bool> UiaBackend::do_action(const AccessibleNode& handle, std::int32_t index) {
  const WinNode& node = win_node(handle);
  if (node.application()) return uia_error(std::string(kApplicationNotControlText));
  const auto actions = node_actions(node);
  const auto at = static_cast<std::size_t>(std::max(index, 0));
  if (at >= actions.size()) return uia_error(std::string(kNoSuchActionText));
  const std::string& action = actions[at];
  struct Route {
    std::string_view action;
    seam::PatternId pattern;
    std::string_view word;
  };
  constexpr std::array<Route, 4> kRoutes{{{"click", pat::invoke, "Invoke"},
                                          {"toggle", pat::toggle, "Toggle"},
                                          {"expand", pat::expand_collapse, "Expand"},
                                          {"collapse", pat::expand_collapse, "Collapse"}}};
  Route route{action, pat::selection_item, "Select"};
  for (const Route& known : kRoutes) {
    if (known.action == action) route = known;
  }
  const HResult missing{seam::hresult::no_interface};
  auto pattern = node.element()->current_pattern(route.pattern);
  if (!pattern) return std::unexpected(com_error(route.word, pattern.error()));
  if (!*pattern) return std::unexpected(com_error(route.word, missing));
  seam::HrResult<void> done;
  const auto run = [&](auto query, auto call) -> std::optional<shared::AgentError> {
    auto object = ((**pattern).*query)();
    if (!object) return com_error(route.word, object.error());
    if (!*object) return com_error(route.word, missing);
    done = ((**object).*call)();
    return std::nullopt;
  };
  std::optional<shared::AgentError> failed;
  if (route.pattern == pat::invoke) {
    failed = run(&seam::UiaPattern::query_invoke, &seam::UiaInvokePattern::invoke);
  } else if (route.pattern == pat::toggle) {
    failed = run(&seam::UiaPattern::query_toggle, &seam::UiaTogglePattern::toggle);
  } else if (action == "expand") {
    failed = run(&seam::UiaPattern::query_expand_collapse, &seam::UiaExpandCollapsePattern::expand);
  } else if (action == "collapse") {
    failed = run(&seam::UiaPattern::query_expand_collapse, &seam::UiaExpandCollapsePattern::collapse);
  } else {
    failed = run(&seam::UiaPattern::query_selection_item, &seam::UiaSelectionItemPattern::select);
  }
  if (failed) return std::unexpected(std::move(*failed));
  if (!done) return std::unexpected(com_error(action, done.error()));
  return true;
}

AccessResult<NodeExtents> UiaBackend::node_extents(const AccessibleNode& handle) {
  const WinNode& node = win_node(handle);
  if (node.application()) return uia_error(std::string(kApplicationNotControlText));
  seam::Rect rect;
  if (fresh(node)) {
    auto value = node.element()->cached_property(prop::bounding_rectangle);
    if (!value) return std::unexpected(com_error("BoundingRectangle", value.error()));
    rect = value->as_rect().value_or(seam::Rect{});
  } else {
    auto live = node.element()->current_bounding_rectangle();
    if (!live) return std::unexpected(com_error("BoundingRectangle", live.error()));
    rect = *live;
  }
  const auto span = [](std::int32_t from, std::int32_t to) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(to) - static_cast<std::uint32_t>(from));
  };
  return NodeExtents{rect.left, rect.top, span(rect.left, rect.right), span(rect.top, rect.bottom)};
}

AccessResult<bool> UiaBackend::grab_focus(const AccessibleNode& handle) {
  const WinNode& node = win_node(handle);
  if (node.application()) return uia_error(std::string(kApplicationNotControlText));
  if (const auto top = top_level_window_of(node)) return bring_window_to_front(desktop_, *top);
  if (auto focused = node.element()->set_focus(); !focused) {
    drop_error_info();
    return false;
  }
  return true;
}

AccessResult<bool> UiaBackend::set_text(const AccessibleNode& handle, std::string_view text) {
  const WinNode& node = win_node(handle);
  if (node.application()) return uia_error(std::string(kApplicationNotControlText));
  auto pattern = node.element()->current_pattern(pat::value);
  if (!pattern || !*pattern) {
    if (!pattern) drop_error_info();
    return false;
  }
  auto value = (*pattern)->query_value();
  if (!value || !*value) {
    if (!value) drop_error_info();
    return false;
  }
  auto read_only = (*value)->current_is_read_only();
  if (!read_only) drop_error_info();
  if (read_only && *read_only) return false;
  if (auto set = (*value)->set_value(seam::utf8_to_utf16(text)); !set) {
    drop_error_info();
    return false;
  }
  return true;
}

std::optional<std::string> UiaBackend::selected_text(const AccessibleNode& handle) {
  const WinNode& node = win_node(handle);
  if (node.application()) return std::nullopt;
  const ElementRef& element = node.element();
  std::u16string joined;
  bool any = false;
  if (auto pattern = element->current_pattern(pat::text); pattern && *pattern) {
    if (auto text = (*pattern)->query_text(); text && *text) {
      if (auto ranges = (*text)->selection(); ranges && *ranges) {
        auto length = (*ranges)->length();
        if (!length) drop_error_info();
        const std::int32_t count =
            length ? std::min<std::int32_t>(*length, static_cast<std::int32_t>(kSelectionRangeLimit)) : 0;
        for (std::int32_t i = 0; i < count; ++i) {
          auto range = (*ranges)->element(i);
          if (!range || !*range) {
            if (!range) drop_error_info();
            continue;
          }
          auto part = (*range)->get_text(-1);
          if (!part) {
            drop_error_info();
            continue;
          }
          if (part->empty()) continue;
          if (any) joined.push_back(u'\n');
          joined += *part;
          any = true;
        }
      } else if (!ranges) {
        drop_error_info();
      }
    } else if (!text) {
      drop_error_info();
    }
  } else if (!pattern) {
    drop_error_info();
  }
  if (any) return seam::utf16_to_utf8(joined);
  // A classic edit control: its own selection.
  const auto window = native_handle(element);
  if (!window) return std::nullopt;
  auto real_class = desktop_.windows().real_class_name(*window, 256);
  if (!real_class || !equal_ignoring_ascii_case(*real_class, u"Edit")) return std::nullopt;
  auto answer = desktop_.messages().send_message_timeout(*window, seam::window_message::edit_get_selection, 0, 0,
                                                         seam::send_message_flags::abort_if_hung,
                                                         kEditSelectionTimeoutMs);
  if (!answer) return std::nullopt;
  const auto bits = static_cast<std::uint64_t>(*answer);
  const std::size_t start = bits & 0xFFFFu;
  const std::size_t end = (bits >> 16) & 0xFFFFu;
  if (start >= end) return std::nullopt;
  const auto text = node_text(node);
  if (!text || start >= text->size()) return std::nullopt;
  const std::u16string part = text->substr(start, std::min(end, text->size()) - start);
  if (part.empty()) return std::nullopt;
  return seam::utf16_to_utf8(part);
}

std::optional<std::string> UiaBackend::automation_id(const AccessibleNode& handle) {
  const WinNode& node = win_node(handle);
  if (node.application()) return std::nullopt;
  const auto id = cached_text(node.element(), prop::automation_id);
  if (!id || id->empty()) return std::nullopt;
  return seam::utf16_to_utf8(*id);
}

std::optional<std::string> UiaBackend::node_description(const AccessibleNode& handle) {
  const WinNode& node = win_node(handle);
  if (node.application()) return std::nullopt;
  const auto help = cached_text(node.element(), prop::help_text);
  if (!help) return std::nullopt;
  std::string text = seam::utf16_to_utf8(*help);
  if (seam::is_blank(text)) return std::nullopt;
  return text;
}

bool UiaBackend::scroll_into_view(const AccessibleNode& handle) {
  const WinNode& node = win_node(handle);
  if (node.application()) return false;
  auto pattern = node.element()->current_pattern(seam::uia_pattern::scroll_item);
  if (!pattern || !*pattern) {
    if (!pattern) drop_error_info();
    return false;
  }
  auto item = (*pattern)->query_scroll_item();
  if (!item || !*item) {
    if (!item) drop_error_info();
    return false;
  }
  if (auto scrolled = (*item)->scroll_into_view(); !scrolled) {
    drop_error_info();
    return false;
  }
  return true;
}

std::optional<AccessibleNode> UiaBackend::refresh_node(const AccessibleNode& handle) {
  const WinNode& node = win_node(handle);
  if (node.application() || fresh(node)) return handle;
  auto ctx = context();
  if (!ctx) return std::nullopt;
  auto updated = node.element()->build_updated_cache((*ctx)->element_request);
  if (!updated) {
    drop_error_info();
    return std::nullopt;
  }
  if (!*updated) return std::nullopt;
  return element_node(std::move(*updated));
}

std::optional<AccessibleNode> UiaBackend::app_node(const WindowRecord& window) {
  auto pair = app_and_window(window);
  if (!pair) return std::nullopt;
  return std::move(pair->first);
}

std::optional<AccessiblePair> UiaBackend::app_and_window(const WindowRecord& window) {
  const auto handle = parse_window_id(desktop_, window.id);
  if (!handle) return std::nullopt;
  auto ctx = context();
  if (!ctx) return std::nullopt;
  auto element = (*ctx)->automation->element_from_handle_build_cache(*handle, (*ctx)->element_request);
  if (!element) {
    drop_error_info();
    return std::nullopt;
  }
  if (!*element) return std::nullopt;
  std::string app = window.app.empty() ? process_name(window_process_id(desktop_, *handle)) : window.app;
  return AccessiblePair(AccessibleNode(std::make_shared<WinNode>(std::move(app))), element_node(std::move(*element)));
}

void UiaBackend::wake_window(const WindowRecord& window) {
  const auto id = decimal_id(window.id);
  if (!id) return;
  const seam::WindowId top{static_cast<std::uint64_t>(*id)};
  std::vector<seam::WindowId> handles{top};
  seam::Windows& windows = desktop_.windows();
  (void)windows.enum_children(top, [&](seam::WindowId child) {
    if (handles.size() < kWakeWindowLimit) handles.push_back(child);
    return true;
  });
  seam::Accessibility& accessibility = desktop_.accessibility();
  if (!t_apartment_joined) {
    (void)accessibility.initialize_com(seam::Apartment::multithreaded);
    t_apartment_joined = true;
  }
  for (const seam::WindowId handle : handles) {
    const auto rect = windows.window_rect(handle);
    if (!rect || rect->left >= rect->right || rect->top >= rect->bottom) continue;
    auto object = accessibility.accessible_object_from_window(handle, seam::msaa_object_id::client);
    if (!object || !*object) {
      if (!object) drop_error_info();
      continue;
    }
    const auto centre = [](std::int32_t a, std::int32_t b) {
      return static_cast<std::int32_t>((std::int64_t{a} + b) / 2);
    };
    if (!(*object)->hit_test(centre(rect->left, rect->right), centre(rect->top, rect->bottom))) drop_error_info();
  }
  desktop_.threads().sleep(kWakePauseMs);
}

void UiaBackend::walk(const AccessibleNode& root, const std::function<void(const AccessibleNode&)>& examine) {
  // Frames of children still to visit, so a wide tree costs no more than
  // the nodes examined.
  struct Frame {
    std::vector<ElementRef> children;
    std::size_t next = 0;
  };
  std::vector<Frame> frames;
  std::size_t examined = 0;
  const auto visit = [&](const AccessibleNode& node) {
    ++examined;
    examine(node);
    const WinNode& state = win_node(node);
    if (state.application()) return;
    auto children = node_children(state);
    if (!children || children->empty()) return;
    if (children->size() > kWalkChildLimit) children->resize(kWalkChildLimit);
    frames.push_back(Frame{std::move(*children), 0});
  };
  visit(root);
  while (!frames.empty() && examined < kWalkNodeLimit) {
    Frame& top = frames.back();
    if (top.next >= top.children.size()) {
      frames.pop_back();
      continue;
    }
    ElementRef child = top.children[top.next++];
    visit(element_node(std::move(child)));
  }
}

std::vector<AccessibleNode> UiaBackend::focused_nodes(const WindowRecord& window) {
  const auto handle = parse_window_id(desktop_, window.id);
  seam::Windows& windows = desktop_.windows();
  // 1. The window in front: the system's focused element.
  if (handle && windows.foreground_window() == *handle) {
    if (auto ctx = context()) {
      auto focused = (*ctx)->automation->focused_element_build_cache((*ctx)->element_request);
      if (!focused) drop_error_info();
      if (focused && *focused) return {element_node(std::move(*focused))};
    }
  }
  // 2. The focused nodes of the window's tree.
  if (auto pair = app_and_window(window)) {
    std::vector<AccessibleNode> found;
    walk(pair->second, [&](const AccessibleNode& node) {
      if ((node_states(node) & node_state::focused) != 0) found.push_back(node);
    });
    if (!found.empty()) return found;
  }
  // 3. The focus window of the window's thread, when it is a leaf.
  if (handle) {
    const auto owner = windows.thread_process(*handle);
    if (owner) {
      auto info = desktop_.messages().gui_thread_info(owner->thread, seam::kGuiThreadInfoSize);
      if (info && info->focus && info->focus != *handle) {
        if (auto ctx = context()) {
          auto element = (*ctx)->automation->element_from_handle_build_cache(info->focus, (*ctx)->element_request);
          if (!element) drop_error_info();
          if (element && *element) {
            auto raw = (*ctx)->automation->raw_view_walker();
            if (!raw) drop_error_info();
            if (raw && *raw) {
              auto first = (*raw)->first_child_element(*element);
              if (!first) drop_error_info();
              if (first && *first) return {};
            }
            return {element_node(std::move(*element))};
          }
        }
      }
    }
  }
  return {};
}

std::optional<std::vector<std::string>> UiaBackend::editable_texts(const WindowRecord& window) {
  auto pair = app_and_window(window);
  if (!pair) return std::nullopt;
  std::vector<std::string> texts;
  walk(pair->second, [&](const AccessibleNode& node) {
    if ((node_states(node) & node_state::editable) == 0 || (node_interfaces(node) & node_interface::text) == 0) {
      return;
    }
    const auto count = char_count(node);
    if (!count) return;
    auto text = text_range(node, 0, static_cast<std::int32_t>(std::min<std::int64_t>(*count, INT32_MAX)));
    if (text) texts.push_back(std::move(*text));
  });
  if (texts.empty()) return std::nullopt;
  return texts;
}

}  // namespace zor::infra::device_agent::platform::uia
