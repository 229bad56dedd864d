#include "platform/sim/accessibility.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <type_traits>
#include <utility>

#include "platform/sim/applications.h"
#include "platform/sim/internal/gui_threads.h"
#include "platform/sim/scrolling.h"

namespace zor::platform::sim {
namespace {

using Kind = FaultOutcome::Kind;

thread_local ComState t_com;
// The calling thread's error information (SetErrorInfo by a provider whose
// call failed), taken by GetErrorInfo.
thread_local std::optional<std::u16string> t_error_info;
thread_local std::optional<ErrorObject> t_error_object;

struct IdName {
  std::int32_t id;
  std::string_view name;
};

constexpr std::array kProperties{
    IdName{uia_property::bounding_rectangle, "BoundingRectangle"},
    IdName{uia_property::process_id, "ProcessId"},
    IdName{uia_property::control_type, "ControlType"},
    IdName{uia_property::name, "Name"},
    IdName{uia_property::accelerator_key, "AcceleratorKey"},
    IdName{uia_property::has_keyboard_focus, "HasKeyboardFocus"},
    IdName{uia_property::is_enabled, "IsEnabled"},
    IdName{uia_property::automation_id, "AutomationId"},
    IdName{uia_property::class_name, "ClassName"},
    IdName{uia_property::help_text, "HelpText"},
    IdName{uia_property::is_password, "IsPassword"},
    IdName{uia_property::native_window_handle, "NativeWindowHandle"},
    IdName{uia_property::is_offscreen, "IsOffscreen"},
    IdName{uia_property::value_value, "Value.Value"},
    IdName{uia_property::selection_item_is_selected, "SelectionItem.IsSelected"},
    IdName{uia_property::toggle_toggle_state, "Toggle.ToggleState"},
    IdName{uia_property::is_keyboard_focusable, "IsKeyboardFocusable"},
    IdName{uia_property::framework_id, "FrameworkId"},
    IdName{uia_property::is_required_for_form, "IsRequiredForForm"},
    IdName{uia_property::value_is_read_only, "Value.IsReadOnly"},
    IdName{uia_property::range_value_value, "RangeValue.Value"},
    IdName{uia_property::expand_collapse_state, "ExpandCollapse.ExpandCollapseState"},
    IdName{uia_property::window_is_modal, "Window.IsModal"},
};

constexpr std::array kPatterns{
    IdName{uia_pattern::invoke, "Invoke"},
    IdName{uia_pattern::toggle, "Toggle"},
    IdName{uia_pattern::selection_item, "SelectionItem"},
    IdName{uia_pattern::expand_collapse, "ExpandCollapse"},
    IdName{uia_pattern::value, "Value"},
    IdName{uia_pattern::range_value, "RangeValue"},
    IdName{uia_pattern::text, "Text"},
    IdName{uia_pattern::scroll, "Scroll"},
    IdName{uia_pattern::scroll_item, "ScrollItem"},
    IdName{uia_pattern::legacy_iaccessible, "LegacyIAccessible"},
    IdName{uia_pattern::window, "Window"},
};

template <std::size_t N>
std::optional<std::int32_t> id_from_name(const std::array<IdName, N>& table, std::string_view name) {
  for (const auto& entry : table) {
    if (entry.name == name) return entry.id;
  }
  return std::nullopt;
}

template <std::size_t N>
bool known(const std::array<IdName, N>& table, std::int32_t id) {
  return std::any_of(table.begin(), table.end(), [&](const IdName& entry) { return entry.id == id; });
}

std::unexpected<HResult> fail_hr(std::int32_t code) { return std::unexpected(HResult{code}); }
std::unexpected<HResult> fail_hr(std::uint32_t code) { return fail_hr(static_cast<std::int32_t>(code)); }

bool valid_scope(TreeScope scope) { return scope > 0 && (scope & ~tree_scope::subtree) == 0; }

// The fault plan of a call made through a link; a gone desktop has none.
FaultOutcome enter(const LinkedCall& call, Call which, std::optional<FaultTarget> target) {
  if (call.world() == nullptr) return {};
  return call.world()->faults.enter(which, std::move(target));
}

std::optional<FaultTarget> element_target(std::uint64_t id) {
  return id == 0 ? std::nullopt : std::optional<FaultTarget>(FaultTarget::element(id));
}

// --- Reading the live trees (under the world's lock) ---

// A property as the element answers it now, and whether the element supplies
// it (rather than leaving the property's default); nothing for an id the
// system does not know.
struct PropertyValue {
  Variant value;
  bool supplied = false;
};

// The window and every ancestor are visible and none is minimised. The tree
// is acyclic and finite: every step goes to a parent.
bool on_screen(const World& world, const WindowState& target) {
  for (const WindowState* w = &target; w != nullptr; w = world.find(w->parent)) {
    if (!w->shown || w->minimized) return false;
    if (w->id == world.desktop) return true;
  }
  return false;
}

// The element with the keyboard focus now: one whose SetFocus has come due
// takes it.
std::shared_ptr<ElementNode> keyboard_focus_node(const World& world) {
  if (world.pending_focus && world.clock.now() >= world.pending_focus->due) {
    return world.pending_focus->node.lock();
  }
  return world.focused_element.lock();
}

// Makes a SetFocus that has come due the focus for good. The caller holds
// the world's lock for writing.
void settle_pending_focus(World& world) {
  if (world.pending_focus && world.clock.now() >= world.pending_focus->due) {
    world.focused_element = world.pending_focus->node;
    world.pending_focus.reset();
  }
}

// Scroll containers. A container's rectangle is its viewport; the
// rectangles of its descendants are written as at offset 0 and show moved
// up (and left) by the offsets of every container above them, a scroll
// window's own element counting with its bars (platform/sim/scrolling.h).

Rect shown_rect(const World& world, const ElementNode& node, const Rect& rect) {
  const Point offset = element_scroll_offset(world, node);
  const auto moved = [](std::int32_t edge, std::int32_t by) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t{edge} - by, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
  };
  return Rect{moved(rect.left, offset.x), moved(rect.top, offset.y), moved(rect.right, offset.x), moved(rect.bottom, offset.y)};
}

// The nearest container above `node` that has a rectangle.
std::shared_ptr<ElementNode> scroll_container_of(const ElementNode& node) {
  for (auto up = node.parent.lock(); up; up = up->parent.lock()) {
    if (up->fields.scroll && up->fields.rect) return up;
  }
  return nullptr;
}

// Whether an element inside a container shows outside the container's
// viewport (nothing for one outside any container, or without a rectangle).
std::optional<bool> outside_viewport(const World& world, const ElementNode& node) {
  if (!node.fields.rect) return std::nullopt;
  const auto container = scroll_container_of(node);
  if (!container) return std::nullopt;
  const Rect shown = shown_rect(world, node, *node.fields.rect);
  const Rect view = shown_rect(world, *container, *container->fields.rect);
  return shown.bottom <= view.top || shown.top >= view.bottom || shown.right <= view.left ||
         shown.left >= view.right;
}

// A taskbar button's own answers: a button named for its window, where the
// taskbar lays it, of the taskbar's process; nothing for the rest.
std::optional<PropertyValue> read_button_property(const World& world, const ElementNode& node, PropertyId id) {
  const WindowState* shown_for = world.find(node.button_of);
  const WindowState* bar = world.taskbar();
  switch (id) {
    case uia_property::control_type:
      return PropertyValue{Variant::from_int32(uia_control_type::button), true};
    case uia_property::name:
      return PropertyValue{Variant::from_string(shown_for != nullptr ? taskbar_button_name(*shown_for) : u""), true};
    case uia_property::process_id:
      return PropertyValue{Variant::from_int32(static_cast<std::int32_t>(bar != nullptr ? bar->pid : 0)), true};
    case uia_property::bounding_rectangle:
      if (bar != nullptr) {
        for (const World::TaskbarButton& button : world.taskbar_buttons(*bar)) {
          if (button.window == shown_for) return PropertyValue{Variant::from_rect(button.rect), true};
        }
      }
      return PropertyValue{Variant::from_rect(Rect{}), false};
    default:
      return std::nullopt;
  }
}

std::optional<PropertyValue> read_property(const World& world, const ElementNode& node, PropertyId id) {
  if (node.button_of) {
    if (auto answered = read_button_property(world, node, id)) return answered;
  }
  const ElementFields& f = node.fields;
  const WindowState* w = node.window ? world.find(node.window) : nullptr;
  const auto text = [](const std::optional<std::u16string>& field, const std::u16string* fallback) {
    if (field) return PropertyValue{Variant::from_string(*field), true};
    if (fallback != nullptr) return PropertyValue{Variant::from_string(*fallback), true};
    return PropertyValue{Variant::from_string(u""), false};
  };
  const auto flag = [](const std::optional<bool>& field, std::optional<bool> fallback, bool missing,
                       bool supplied_when_missing) {
    if (field) return PropertyValue{Variant::from_bool(*field), true};
    if (fallback) return PropertyValue{Variant::from_bool(*fallback), true};
    return PropertyValue{Variant::from_bool(missing), supplied_when_missing};
  };
  switch (id) {
    case uia_property::bounding_rectangle:
      if (f.rect) return PropertyValue{Variant::from_rect(shown_rect(world, node, *f.rect)), true};
      if (w != nullptr) {
        return PropertyValue{Variant::from_rect(w->minimized && world.is_top_level(*w) ? w->minimized_rect : w->rect),
                             true};
      }
      return PropertyValue{Variant::from_rect(Rect{}), false};
    case uia_property::process_id:
      return PropertyValue{Variant::from_int32(static_cast<std::int32_t>(f.pid)), true};
    case uia_property::control_type:
      if (f.control_type) return PropertyValue{Variant::from_int32(*f.control_type), true};
      if (w != nullptr && w->behaviour == WindowBehaviour::combo && w->uia.get() == &node) {
        return PropertyValue{Variant::from_int32(uia_control_type::combo_box), true};
      }
      if (w != nullptr) {
        return PropertyValue{
            Variant::from_int32(world.is_top_level(*w) ? uia_control_type::window : uia_control_type::pane), true};
      }
      return PropertyValue{Variant::from_int32(uia_control_type::custom), true};
    case uia_property::name:
      return text(f.name, w != nullptr ? &w->title : nullptr);
    case uia_property::accelerator_key:
      return text(f.accelerator_key, nullptr);
    case uia_property::automation_id:
      return text(f.automation_id, nullptr);
    case uia_property::class_name:
      return text(f.class_name, w != nullptr ? &w->class_name : nullptr);
    case uia_property::help_text:
      return text(f.help_text, nullptr);
    case uia_property::value_value:
      // An edit window's own element shows the edit's text.
      if (const EditState* edit = element_edit(world, node)) return PropertyValue{Variant::from_string(edit->text), true};
      // A combo box's own element shows what the combo shows.
      if (w != nullptr && w->behaviour == WindowBehaviour::combo && w->uia.get() == &node && !f.value) {
        return PropertyValue{Variant::from_string(combo_shown_text(world, *w)), true};
      }
      return text(f.value, nullptr);
    // Providers answer these for every element (as they do ControlType).
    case uia_property::is_enabled:
      return flag(f.enabled, w != nullptr ? std::optional<bool>(w->enabled) : std::nullopt, true, true);
    case uia_property::is_offscreen:
      if (!f.offscreen) {
        if (const auto outside = outside_viewport(world, node); outside && *outside) {
          return PropertyValue{Variant::from_bool(true), true};
        }
      }
      return flag(f.offscreen,
                  w != nullptr ? std::optional<bool>(!on_screen(world, *w)) : std::nullopt, false,
                  true);
    case uia_property::is_password:
      return flag(f.password, std::nullopt, false, false);
    case uia_property::selection_item_is_selected:
      return flag(f.selected, std::nullopt, false, false);
    case uia_property::has_keyboard_focus:
      return PropertyValue{Variant::from_bool(keyboard_focus_node(world).get() == &node), true};
    case uia_property::native_window_handle:
      // A window's own element answers its window; the system hands out the
      // handle's low 32 bits.
      if (w != nullptr) {
        return PropertyValue{Variant::from_int32(static_cast<std::int32_t>(static_cast<std::uint32_t>(w->id.value))),
                             true};
      }
      return PropertyValue{Variant::from_int32(0), false};
    case uia_property::toggle_toggle_state:
      if (f.toggle_state) return PropertyValue{Variant::from_int32(*f.toggle_state), true};
      return PropertyValue{Variant::from_int32(toggle_state::off), false};
    case uia_property::is_keyboard_focusable:
      return flag(f.focusable, std::nullopt, false, true);
    case uia_property::framework_id:
      return text(f.framework_id, nullptr);
    case uia_property::is_required_for_form:
      return flag(f.required, std::nullopt, false, false);
    case uia_property::value_is_read_only:
      return flag(f.read_only, std::nullopt, false, false);
    case uia_property::range_value_value:
      if (f.range) return PropertyValue{Variant::from_double(f.range->value), true};
      return PropertyValue{Variant::from_double(0), false};
    case uia_property::expand_collapse_state:
      if (f.expand_state) return PropertyValue{Variant::from_int32(*f.expand_state), true};
      if (f.collapsed) {
        return PropertyValue{Variant::from_int32(*f.collapsed ? expand_collapse_state::collapsed
                                                              : expand_collapse_state::expanded),
                             true};
      }
      return PropertyValue{Variant::from_int32(expand_collapse_state::leaf_node), false};
    case uia_property::window_is_modal:
      return flag(f.modal, std::nullopt, false, false);
    default:
      return std::nullopt;
  }
}

bool has_pattern(const ElementNode& node, PatternId id) {
  return std::find(node.fields.patterns.begin(), node.fields.patterns.end(), id) != node.fields.patterns.end();
}

// The element's children in the raw view, in their order.
void raw_children(const World& world, const ElementNode& node, std::vector<std::shared_ptr<ElementNode>>& out) {
  out.clear();
  if (node.fields.collapsed == std::optional<bool>(true) || node.fields.awaits_hit_test) return;
  if (!node.follows_child_windows) {
    out = node.children;
    return;
  }
  const WindowState* w = world.find(node.window);
  if (w == nullptr) return;
  // The taskbar's own element: its buttons.
  if (w->class_name == u"Shell_TrayWnd") {
    for (const World::TaskbarButton& button : world.taskbar_buttons(*w)) out.push_back(button.window->taskbar_button);
    return;
  }
  for (WindowId child : w->children) {
    const WindowState* c = world.find(child);
    if (c != nullptr && c->shown && c->uia) out.push_back(c->uia);
  }
}

// The same, as references to the children's slots (valid while the world's
// lock is held): a walk need not copy every node's reference.
void raw_children_refs(const World& world, const ElementNode& node,
                       std::vector<const std::shared_ptr<ElementNode>*>& out) {
  out.clear();
  if (node.fields.collapsed == std::optional<bool>(true) || node.fields.awaits_hit_test) return;
  if (!node.follows_child_windows) {
    for (const auto& child : node.children) out.push_back(&child);
    return;
  }
  const WindowState* w = world.find(node.window);
  if (w == nullptr) return;
  if (w->class_name == u"Shell_TrayWnd") {
    for (const World::TaskbarButton& button : world.taskbar_buttons(*w)) out.push_back(&button.window->taskbar_button);
    return;
  }
  for (WindowId child : w->children) {
    const WindowState* c = world.find(child);
    if (c != nullptr && c->shown && c->uia) out.push_back(&c->uia);
  }
}

// --- Cache snapshots ---

// One cached property value, as it was read: the variant's type and its
// payload, a string's text as a range of the snapshot's text store.
struct CachedValue {
  Variant::Type type = Variant::Type::empty;
  std::uint16_t vartype = vartype::empty;
  bool supplied = false;
  bool boolean = false;
  std::int32_t int32 = 0;
  double real = 0;
  Rect rect;
  std::uint32_t text_begin = 0;
  std::uint32_t text_size = 0;
};

// One element of a cache: what the request asked of it, as it was. Its
// values, patterns and children are ranges of the snapshot's flat arrays.
struct CacheEntry {
  std::shared_ptr<ElementNode> node;
  bool properties = false;  // its properties and patterns are cached
  bool children_cached = false;
  std::uint32_t values_begin = 0;    // CacheSnapshot::properties.size() of them
  std::uint32_t patterns_begin = 0;  // CacheSnapshot::patterns.size() of them
  std::uint32_t children_begin = 0;
  std::uint32_t children_size = 0;
};

// What one cache build took, never changed afterwards: any thread reads it
// without a lock, also after the desktop is gone. Flat, so even a deep
// tree's cache goes without recursion, and its release is a few blocks
// (the entries, the values, the texts, the patterns, the children) and one
// reference per element node.
struct CacheSnapshot {
  std::vector<PropertyId> properties;
  std::vector<PatternId> patterns;
  std::vector<CacheEntry> entries;
  std::vector<CachedValue> values;     // per entry with properties, in the order of `properties`
  std::u16string texts;                // the string values' texts, end to end
  std::vector<std::uint8_t> has_pattern;  // per entry with properties, in the order of `patterns`
  std::vector<std::uint32_t> children;    // entries, each entry's children in their order

  const CachedValue& value(const CacheEntry& entry, std::size_t property) const {
    return values[entry.values_begin + property];
  }
  bool pattern(const CacheEntry& entry, std::size_t index) const {
    return has_pattern[entry.patterns_begin + index] != 0;
  }
  // The value as it was read.
  Variant variant(const CachedValue& value) const {
    switch (value.type) {
      case Variant::Type::empty:
        return Variant{};
      case Variant::Type::boolean:
        return Variant::from_bool(value.boolean);
      case Variant::Type::int32:
        return Variant::from_int32(value.int32);
      case Variant::Type::string:
        return Variant::from_string(std::u16string(texts, value.text_begin, value.text_size));
      case Variant::Type::rect:
        return Variant::from_rect(value.rect);
      case Variant::Type::real:
        return Variant::from_double(value.real);
      case Variant::Type::other:
        return Variant::other(value.vartype);
    }
    return Variant{};
  }
};

enum class ConditionKind { raw_view, control_view };

struct RequestState {
  std::vector<PropertyId> properties;
  std::vector<PatternId> patterns;
  TreeScope scope = tree_scope::element;
  ConditionKind filter = ConditionKind::control_view;
};

bool in_view(const ElementNode& node, ConditionKind view) {
  return view == ConditionKind::raw_view || !node.fields.raw_only;
}

// Builds the cache of `root` for `request`, iteratively. The root is always
// taken; below it the filter decides, an element it leaves out giving its
// place to its children.
std::shared_ptr<const CacheSnapshot> build_cache(const World& world, const std::shared_ptr<ElementNode>& root,
                                                 const RequestState& request) {
  auto snapshot = std::make_shared<CacheSnapshot>();
  snapshot->properties = request.properties;
  snapshot->patterns = request.patterns;
  auto& entries = snapshot->entries;
  const auto store = [&](const PropertyValue& read) {
    CachedValue value;
    value.type = read.value.type();
    value.vartype = read.value.vartype();
    value.supplied = read.supplied;
    switch (value.type) {
      case Variant::Type::boolean:
        value.boolean = *read.value.as_bool();
        break;
      case Variant::Type::int32:
        value.int32 = *read.value.as_int32();
        break;
      case Variant::Type::string: {
        const std::u16string& text = *read.value.as_string();
        value.text_begin = static_cast<std::uint32_t>(snapshot->texts.size());
        value.text_size = static_cast<std::uint32_t>(text.size());
        snapshot->texts.append(text);
        break;
      }
      case Variant::Type::rect:
        value.rect = *read.value.as_rect();
        break;
      case Variant::Type::real:
        value.real = *read.value.as_double();
        break;
      case Variant::Type::empty:
      case Variant::Type::other:
        break;
    }
    snapshot->values.push_back(value);
  };
  const auto add = [&](const std::shared_ptr<ElementNode>& node, bool properties) {
    CacheEntry entry;
    entry.node = node;
    entry.properties = properties;
    if (properties) {
      entry.values_begin = static_cast<std::uint32_t>(snapshot->values.size());
      entry.patterns_begin = static_cast<std::uint32_t>(snapshot->has_pattern.size());
      for (PropertyId id : request.properties) {
        store(read_property(world, *node, id).value_or(PropertyValue{}));
      }
      for (PatternId id : request.patterns) {
        snapshot->has_pattern.push_back(has_pattern(*node, id) ? 1 : 0);
      }
    }
    entries.push_back(std::move(entry));
    return static_cast<std::uint32_t>(entries.size() - 1);
  };
  add(root, (request.scope & tree_scope::element) != 0);
  if ((request.scope & (tree_scope::children | tree_scope::descendants)) == 0) {
    return snapshot;
  }
  const bool descendants = (request.scope & tree_scope::descendants) != 0;
  struct Work {
    std::shared_ptr<ElementNode> node;
    std::uint32_t parent;
  };
  std::vector<Work> stack;
  std::vector<std::shared_ptr<ElementNode>> children;
  // Each taken entry's parent, in the order taken (a parent's children in
  // their order); grouped by parent into `children` at the end.
  std::vector<std::uint32_t> parent_of;
  const auto push_children = [&](const ElementNode& node, std::uint32_t parent) {
    raw_children(world, node, children);
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back({*it, parent});
  };
  entries[0].children_cached = true;
  push_children(*root, 0);
  while (!stack.empty()) {
    Work work = std::move(stack.back());
    stack.pop_back();
    if (!in_view(*work.node, request.filter)) {
      push_children(*work.node, work.parent);
      continue;
    }
    const std::uint32_t index = add(work.node, true);
    parent_of.push_back(work.parent);
    ++entries[work.parent].children_size;
    if (descendants) {
      entries[index].children_cached = true;
      push_children(*work.node, index);
    }
  }
  // Entries 1, 2, … were taken in order; each parent's children go to its
  // range in that order.
  std::uint32_t next = 0;
  for (CacheEntry& entry : entries) {
    entry.children_begin = next;
    next += entry.children_size;
  }
  snapshot->children.resize(next);
  std::vector<std::uint32_t> filled(entries.size(), 0);
  for (std::size_t i = 0; i < parent_of.size(); ++i) {
    const std::uint32_t parent = parent_of[i];
    snapshot->children[entries[parent].children_begin + filled[parent]++] = static_cast<std::uint32_t>(i + 1);
  }
  return snapshot;
}

// --- Objects ---

// The reference count every object shares, counted on the desktop's link
// too. The link is held to the end: an object may outlive the desktop.
template <class Interface>
class SimObject : public Interface {
 public:
  using interface_type = Interface;

  void add_ref() noexcept override {
    refs_.fetch_add(1, std::memory_order_relaxed);
    count(1);
  }
  void release() noexcept override {
    count(-1);
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      delete this;
    }
  }

 protected:
  SimObject(std::shared_ptr<WorldLink> link, bool element) : link_(std::move(link)), element_(element) { count(1); }

  WorldLink& link() const { return *link_; }
  const std::shared_ptr<WorldLink>& shared_link() const { return link_; }

 private:
  void count(std::int64_t by) {
    link_->references.fetch_add(by, std::memory_order_relaxed);
    if (element_) link_->element_references.fetch_add(by, std::memory_order_relaxed);
  }

  std::shared_ptr<WorldLink> link_;
  bool element_;
  std::atomic<std::uint32_t> refs_{1};
};

// A view condition, or a property condition (the raw view, narrowed to the
// elements whose current property equals the value).
class SimCondition final : public SimObject<UiaCondition> {
 public:
  SimCondition(std::shared_ptr<WorldLink> link, ConditionKind kind) : SimObject(std::move(link), false), kind_(kind) {}
  SimCondition(std::shared_ptr<WorldLink> link, PropertyId property, Variant value)
      : SimObject(std::move(link), false), kind_(ConditionKind::raw_view), property_(property), value_(std::move(value)) {}
  ConditionKind kind() const { return kind_; }

  // Whether `node` satisfies the condition; the caller holds the lock.
  bool matches(const World& world, const ElementNode& node) const {
    if (!in_view(node, kind_)) return false;
    if (!property_) return true;
    const auto value = read_property(world, node, *property_);
    return value && value->value == value_;
  }

 private:
  ConditionKind kind_;
  std::optional<PropertyId> property_;
  Variant value_;
};

// --- Acting on elements: patterns, documents ---

// The text of a document: an edit's own, or the element's value.
std::u16string document_text(const World& world, const ElementNode& node) {
  if (const EditState* edit = element_edit(world, node)) return edit->text;
  return node.fields.value.value_or(std::u16string());
}

// The text a read answers: the old one while a late write is still
// unpublished (each read counts), else the current one.
std::u16string read_document_text(const World& world, ElementNode& node) {
  if (node.stale_reads_left > 0) {
    --node.stale_reads_left;
    return node.stale_text;
  }
  return document_text(world, node);
}

// Arms a late write: the next `stale_reads` reads answer `before`.
void hold_back_write(ElementNode& node, std::u16string before) {
  if (node.fields.write.stale_reads <= 0) return;
  node.stale_text = std::move(before);
  node.stale_reads_left = node.fields.write.stale_reads;
}

// Lone CR and CR LF become LF.
std::u16string with_line_feeds(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'\r') {
      out.push_back(u'\n');
      if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// What an application does after a tool acted on one of its elements. The
// caller holds the world's lock for writing. Effects were checked when the
// fixture was read; one that no longer applies (a gone element or window) is
// skipped.
void apply_effects(World& world, const std::vector<ActEffect>& effects) {
  for (const ActEffect& effect : effects) {
    switch (effect.kind) {
      case ActEffect::Kind::change:
        if (const Json fields = Json::parse(effect.fields, nullptr, false); !fields.is_discarded()) {
          (void)change_element(world, effect.element, fields);
        }
        break;
      case ActEffect::Kind::remove:
        (void)remove_element(world, effect.element);
        break;
      case ActEffect::Kind::show: {
        const auto name = world.names.find(effect.window);
        if (name == world.names.end()) break;
        if (WindowState* w = world.find(name->second)) {
          w->shown = true;
          application_shown(world, *w);
        }
        break;
      }
      case ActEffect::Kind::focus: {
        world.pending_focus.reset();
        const auto it = world.element_ids.find(effect.element);
        world.focused_element = it == world.element_ids.end() ? std::weak_ptr<ElementNode>() : it->second;
        break;
      }
      case ActEffect::Kind::foreground: {
        // The effects say where the accessibility focus goes ("focus"); this
        // one moves only the foreground.
        const auto name = world.names.find(effect.window);
        change_foreground(world,
                          name == world.names.end() || world.find(name->second) == nullptr ? WindowId{} : name->second,
                          false);
        break;
      }
    }
  }
}

// A provider's failed call leaves its description as the calling thread's
// error information, when the element has one. The caller holds the lock.
void leave_error_info(const ElementNode& node) {
  if (node.fields.error_description) t_error_info = *node.fields.error_description;
}

// A call of an element's pattern: the fault plan, then `body` on the live
// element under the world's lock (shared, or exclusive for a call that
// changes the application). A gone element answers
// UIA_E_ELEMENTNOTAVAILABLE.
// A call that fails leaves the element's error information (fixture
// `error_description`) with the calling thread; every call first clears what
// an earlier one left.
template <class T, bool Exclusive, class Body>
HrResult<T> pattern_call(WorldLink& link, const std::shared_ptr<ElementNode>& node, Call which, Body body) {
  LinkedCall call(link);
  if (call.world() == nullptr) return fail_hr(hresult::uia_element_not_available);
  const auto gate = enter(call, which, element_target(node->id));
  if (gate.kind == Kind::fail) {
    std::shared_lock lock(call.world()->mutex);
    leave_error_info(*node);
    return fail_hr(gate.code);
  }
  if (gate.kind == Kind::null_result) {
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      return T{};
    }
  }
  World& world = *call.world();
  if constexpr (Exclusive) {
    std::unique_lock lock(world.mutex);
    if (node->removed) return fail_hr(hresult::uia_element_not_available);
    auto result = body(world, *node);
    if (!result) leave_error_info(*node);
    return result;
  } else {
    std::shared_lock lock(world.mutex);
    if (node->removed) return fail_hr(hresult::uia_element_not_available);
    auto result = body(static_cast<const World&>(world), static_cast<const ElementNode&>(*node));
    if (!result) leave_error_info(*node);
    return result;
  }
}

// Records an act; the log keeps the latest ones, so a desktop that runs for
// long does not grow it without end.
void log_act(World& world, Call which, std::uint64_t element) {
  if (world.acts.size() >= World::kActLogLimit) world.acts.erase(world.acts.begin());
  world.acts.push_back({which, element});
}

// An act that reached the application: recorded, then its effects.
void record_act(World& world, ElementNode& node, Call which,
                const std::vector<ActEffect> ElementFields::*effects) {
  log_act(world, which, node.id);
  const std::vector<ActEffect> copy = node.fields.*effects;  // effects may change the node's fields
  apply_effects(world, copy);
}

class SimInvokePattern final : public SimObject<UiaInvokePattern> {
 public:
  SimInvokePattern(std::shared_ptr<WorldLink> link, std::shared_ptr<ElementNode> node)
      : SimObject(std::move(link), false), node_(std::move(node)) {}
  HrResult<void> invoke() override {
    return pattern_call<void, true>(link(), node_, Call::invoke, [](World& world, ElementNode& node) -> HrResult<void> {
      // A disabled control refuses, as its provider does.
      const auto enabled = read_property(world, node, uia_property::is_enabled);
      if (enabled && enabled->value.as_bool() == std::optional<bool>(false)) return fail_hr(kUiaElementNotEnabled);
      record_act(world, node, Call::invoke, &ElementFields::on_invoke);
      application_invoked(world, node);
      return {};
    });
  }

 private:
  std::shared_ptr<ElementNode> node_;
};

class SimTogglePattern final : public SimObject<UiaTogglePattern> {
 public:
  SimTogglePattern(std::shared_ptr<WorldLink> link, std::shared_ptr<ElementNode> node)
      : SimObject(std::move(link), false), node_(std::move(node)) {}
  HrResult<void> toggle() override {
    return pattern_call<void, true>(link(), node_, Call::toggle, [](World& world, ElementNode& node) -> HrResult<void> {
      // Off goes On; On and Indeterminate go Off.
      const std::int32_t state = node.fields.toggle_state.value_or(toggle_state::off);
      node.fields.toggle_state = state == toggle_state::off ? toggle_state::on : toggle_state::off;
      record_act(world, node, Call::toggle, &ElementFields::on_toggle);
      return {};
    });
  }

 private:
  std::shared_ptr<ElementNode> node_;
};

class SimExpandCollapsePattern final : public SimObject<UiaExpandCollapsePattern> {
 public:
  SimExpandCollapsePattern(std::shared_ptr<WorldLink> link, std::shared_ptr<ElementNode> node)
      : SimObject(std::move(link), false), node_(std::move(node)) {}
  HrResult<void> expand() override {
    return pattern_call<void, true>(link(), node_, Call::expand, [](World& world, ElementNode& node) -> HrResult<void> {
      // A closed menu opens: its items are in the next tree read.
      if (node.fields.collapsed) node.fields.collapsed = false;
      if (node.fields.expand_state) node.fields.expand_state = expand_collapse_state::expanded;
      record_act(world, node, Call::expand, &ElementFields::on_expand);
      application_expanded(world, node);
      return {};
    });
  }
  HrResult<void> collapse() override {
    return pattern_call<void, true>(link(), node_, Call::collapse, [](World& world, ElementNode& node) -> HrResult<void> {
      if (node.fields.collapsed) node.fields.collapsed = true;
      if (node.fields.expand_state) node.fields.expand_state = expand_collapse_state::collapsed;
      log_act(world, Call::collapse, node.id);
      return {};
    });
  }

 private:
  std::shared_ptr<ElementNode> node_;
};

class SimScrollPattern final : public SimObject<UiaScrollPattern> {
 public:
  SimScrollPattern(std::shared_ptr<WorldLink> link, std::shared_ptr<ElementNode> node)
      : SimObject(std::move(link), false), node_(std::move(node)) {}
  HrResult<void> scroll(ScrollAmount horizontal, ScrollAmount vertical) override {
    return pattern_call<void, true>(link(), node_, Call::scroll,
                                    [horizontal, vertical](World& world, ElementNode& node) -> HrResult<void> {
      if (auto& container = node.fields.scroll) {
        if (!scroll_container_by_amount(*container, horizontal, vertical)) return fail_hr(hresult::invalid_arg);
      } else if (ScrollState* bars = element_window_bars(world, node)) {
        if (!scroll_surface_by_amount(*bars, horizontal, vertical)) return fail_hr(hresult::invalid_arg);
      } else {
        // A provider without anything to scroll takes the call and moves
        // nothing.
        ScrollState scratch;
        if (!scroll_surface_by_amount(scratch, horizontal, vertical)) return fail_hr(hresult::invalid_arg);
      }
      record_act(world, node, Call::scroll, &ElementFields::on_scroll);
      return {};
    });
  }
  HrResult<bool> current_vertically_scrollable() override {
    return pattern_call<bool, false>(link(), node_, Call::scroll_vertically_scrollable,
                                     [](const World& world, const ElementNode& node) -> HrResult<bool> {
                                       if (node.fields.scroll) return node.fields.scroll->vertical;
                                       // A scroll window's own element: whether its bars go down.
                                       const WindowState* w = node.window ? world.find(node.window) : nullptr;
                                       return w != nullptr && w->behaviour == WindowBehaviour::scroll &&
                                              w->scroll.vertical.max > 0;
                                     });
  }

 private:
  std::shared_ptr<ElementNode> node_;
};

class SimScrollItemPattern final : public SimObject<UiaScrollItemPattern> {
 public:
  SimScrollItemPattern(std::shared_ptr<WorldLink> link, std::shared_ptr<ElementNode> node)
      : SimObject(std::move(link), false), node_(std::move(node)) {}
  // The nearest container moves so that the element's top shows at the
  // top of its viewport (as far as the content goes).
  HrResult<void> scroll_into_view() override {
    return pattern_call<void, true>(link(), node_, Call::scroll_into_view,
                                    [](World& world, ElementNode& node) -> HrResult<void> {
      const auto container = scroll_container_of(node);
      if (container && node.fields.rect) {
        const Rect shown = shown_rect(world, node, *node.fields.rect);
        const Rect view = shown_rect(world, *container, *container->fields.rect);
        auto& state = *container->fields.scroll;
        state.offset = static_cast<std::int32_t>(std::clamp<std::int64_t>(
            std::int64_t{state.offset} + shown.top - view.top, 0, state.max_offset));
      }
      log_act(world, Call::scroll_into_view, node.id);
      return {};
    });
  }

 private:
  std::shared_ptr<ElementNode> node_;
};

class SimSelectionItemPattern final : public SimObject<UiaSelectionItemPattern> {
 public:
  SimSelectionItemPattern(std::shared_ptr<WorldLink> link, std::shared_ptr<ElementNode> node)
      : SimObject(std::move(link), false), node_(std::move(node)) {}
  HrResult<void> select() override {
    return pattern_call<void, true>(link(), node_, Call::select, [](World& world, ElementNode& node) -> HrResult<void> {
      // The item becomes the container's one selected item: its selected
      // siblings are deselected first, as a single-selection list does.
      if (const auto parent = node.parent.lock()) {
        for (const auto& sibling : parent->children) {
          if (sibling.get() != &node && sibling->fields.selected == std::optional<bool>(true)) {
            sibling->fields.selected = false;
          }
        }
      }
      node.fields.selected = true;
      record_act(world, node, Call::select, &ElementFields::on_select);
      return {};
    });
  }

 private:
  std::shared_ptr<ElementNode> node_;
};

class SimValuePattern final : public SimObject<UiaValuePattern> {
 public:
  SimValuePattern(std::shared_ptr<WorldLink> link, std::shared_ptr<ElementNode> node)
      : SimObject(std::move(link), false), node_(std::move(node)) {}
  HrResult<bool> current_is_read_only() override {
    return pattern_call<bool, false>(link(), node_, Call::value_is_read_only,
                                     [](const World&, const ElementNode& node) -> HrResult<bool> {
                                       return node.fields.read_only.value_or(false);
                                     });
  }
  HrResult<std::u16string> current_value() override {
    // Exclusive: a read may count down a late write.
    return pattern_call<std::u16string, true>(link(), node_, Call::value_current_value,
                                              [](World& world, ElementNode& node) -> HrResult<std::u16string> {
                                                return read_document_text(world, node);
                                              });
  }
  HrResult<void> set_value(std::u16string_view value) override {
    return pattern_call<void, true>(
        link(), node_, Call::set_value, [value](World& world, ElementNode& node) -> HrResult<void> {
          // A read-only value refuses the write, as its provider does.
          if (node.fields.read_only.value_or(false)) return fail_hr(kUiaInvalidOperation);
          // An edit control takes the text as WM_SETTEXT does; more than it
          // holds is refused.
          if (EditState* edit = element_edit(world, node)) {
            if (!edit_replace_text(*edit, value)) return fail_hr(kUiaInvalidOperation);
            record_act(world, node, Call::set_value, &ElementFields::on_set_value);
            return {};
          }
          const DocumentWrite& write = node.fields.write;
          std::u16string before = document_text(world, node);
          std::u16string stored = write.line_feeds ? with_line_feeds(value) : std::u16string(value);
          stored += write.append;
          node.fields.value = std::move(stored);
          // The write leaves the caret at the start; placing it is the
          // writer's business.
          node.caret_start = 0;
          node.caret_end = 0;
          node.selections = write.selections.value_or(1);
          hold_back_write(node, std::move(before));
          record_act(world, node, Call::set_value, &ElementFields::on_set_value);
          return {};
        });
  }

 private:
  std::shared_ptr<ElementNode> node_;
};

// The RangeValue pattern over the element's `range`: SetValue of a number
// outside the bounds, or NaN, fails with E_INVALIDARG and changes nothing.
class SimRangeValuePattern final : public SimObject<UiaRangeValuePattern> {
 public:
  SimRangeValuePattern(std::shared_ptr<WorldLink> link, std::shared_ptr<ElementNode> node)
      : SimObject(std::move(link), false), node_(std::move(node)) {}
  HrResult<double> current_value() override { return read(Call::range_value_current_value, &ElementFields::Range::value); }
  HrResult<double> current_minimum() override { return read(Call::range_value_minimum, &ElementFields::Range::minimum); }
  HrResult<double> current_maximum() override { return read(Call::range_value_maximum, &ElementFields::Range::maximum); }
  HrResult<void> set_value(double value) override {
    return pattern_call<void, true>(
        link(), node_, Call::range_value_set_value, [value](World& world, ElementNode& node) -> HrResult<void> {
          const ElementFields::Range range = node.fields.range.value_or(ElementFields::Range{});
          if (!(value >= range.minimum && value <= range.maximum)) return fail_hr(hresult::invalid_arg);
          ElementFields::Range changed = range;
          changed.value = value;
          node.fields.range = changed;
          record_act(world, node, Call::range_value_set_value, &ElementFields::on_set_value);
          return {};
        });
  }

 private:
  HrResult<double> read(Call which, double ElementFields::Range::*field) {
    return pattern_call<double, false>(link(), node_, which, [field](const World&, const ElementNode& node) -> HrResult<double> {
      return node.fields.range.value_or(ElementFields::Range{}).*field;
    });
  }
  std::shared_ptr<ElementNode> node_;
};

std::int64_t document_length(const World& world, const ElementNode& node) {
  if (const EditState* edit = element_edit(world, node)) return static_cast<std::int64_t>(edit->text.size());
  return node.fields.value ? static_cast<std::int64_t>(node.fields.value->size()) : 0;
}

// A document's selection, in UTF-16 units: an edit's own, or the element's
// caret.
std::pair<std::int64_t, std::int64_t> document_selection(const World& world, const ElementNode& node) {
  if (const EditState* edit = element_edit(world, node)) {
    return {static_cast<std::int64_t>(edit->selection_start), static_cast<std::int64_t>(edit->selection_end)};
  }
  return {node.caret_start, node.caret_end};
}

class SimTextRange final : public SimObject<UiaTextRange> {
 public:
  SimTextRange(std::shared_ptr<WorldLink> link, std::shared_ptr<ElementNode> node, std::int64_t start,
               std::int64_t end)
      : SimObject(std::move(link), false), node_(std::move(node)), start_(start), end_(end) {}

  HrResult<TextRangeRef> clone() override {
    auto span = this->span();
    auto link = shared_link();
    auto node = node_;
    return pattern_call<TextRangeRef, false>(
        this->link(), node_, Call::text_range_clone, [&](const World&, const ElementNode&) -> HrResult<TextRangeRef> {
          return TextRangeRef::adopt(new SimTextRange(link, node, span.first, span.second));
        });
  }

  HrResult<std::u16string> get_text(std::int32_t max_length) override {
    const auto span = this->span();
    // Exclusive: a read may count down a late write.
    return pattern_call<std::u16string, true>(
        link(), node_, Call::text_range_get_text,
        [&](World& world, ElementNode& node) -> HrResult<std::u16string> {
          if (max_length < -1) return fail_hr(hresult::invalid_arg);
          const std::u16string text = read_document_text(world, node);
          const auto len = static_cast<std::int64_t>(text.size());
          const std::int64_t from = std::clamp<std::int64_t>(span.first, 0, len);
          std::int64_t to = std::clamp<std::int64_t>(span.second, from, len);
          if (max_length >= 0) to = std::min<std::int64_t>(to, from + max_length);
          return text.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
        });
  }

  HrResult<void> move_endpoint_by_range(TextEndpoint endpoint, const TextRangeRef& target,
                                        TextEndpoint target_endpoint) override {
    const auto* other = dynamic_cast<const SimTextRange*>(target.get());
    return pattern_call<void, false>(
        link(), node_, Call::text_range_move_endpoint, [&](const World&, const ElementNode&) -> HrResult<void> {
          if (other == nullptr) return fail_hr(target ? hresult::invalid_arg : hresult::invalid_pointer);
          if (other->node_ != node_) return fail_hr(hresult::invalid_arg);
          const std::int64_t to = other->position(target_endpoint);
          std::lock_guard lock(mutex_);
          if (endpoint == TextEndpoint::start) {
            start_ = to;
            end_ = std::max(end_, to);
          } else {
            end_ = to;
            start_ = std::min(start_, to);
          }
          return {};
        });
  }

  HrResult<void> select() override {
    const auto span = this->span();
    return pattern_call<void, true>(link(), node_, Call::text_range_select,
                                    [&](World& world, ElementNode& node) -> HrResult<void> {
                                      log_act(world, Call::text_range_select, node.id);
                                      const std::int64_t len = document_length(world, node);
                                      if (EditState* edit = element_edit(world, node)) {
                                        edit->selection_start =
                                            static_cast<std::size_t>(std::clamp<std::int64_t>(span.first, 0, len));
                                        edit->selection_end = static_cast<std::size_t>(std::clamp<std::int64_t>(
                                            span.second, static_cast<std::int64_t>(edit->selection_start), len));
                                        return {};
                                      }
                                      if (node.fields.write.select_ignored) return {};
                                      node.caret_start = std::clamp<std::int64_t>(span.first, 0, len);
                                      node.caret_end = std::clamp<std::int64_t>(span.second, node.caret_start, len);
                                      // A provider that reports several ranges after a
                                      // write keeps doing so.
                                      node.selections = node.fields.write.selections.value_or(1);
                                      return {};
                                    });
  }

  HrResult<std::int32_t> compare_endpoints(TextEndpoint endpoint, const TextRangeRef& target,
                                           TextEndpoint target_endpoint) override {
    const auto* other = dynamic_cast<const SimTextRange*>(target.get());
    return pattern_call<std::int32_t, false>(
        link(), node_, Call::text_range_compare_endpoints,
        [&](const World& world, const ElementNode& node) -> HrResult<std::int32_t> {
          if (other == nullptr) return fail_hr(target ? hresult::invalid_arg : hresult::invalid_pointer);
          if (other->node_ != node_) return fail_hr(hresult::invalid_arg);
          const std::int64_t len = document_length(world, node);
          const std::int64_t mine = std::clamp<std::int64_t>(position(endpoint), 0, len);
          const std::int64_t theirs = std::clamp<std::int64_t>(other->position(target_endpoint), 0, len);
          return mine < theirs ? -1 : (mine > theirs ? 1 : 0);
        });
  }

 private:
  std::pair<std::int64_t, std::int64_t> span() const {
    std::lock_guard lock(mutex_);
    return {start_, end_};
  }
  std::int64_t position(TextEndpoint endpoint) const {
    std::lock_guard lock(mutex_);
    return endpoint == TextEndpoint::start ? start_ : end_;
  }

  std::shared_ptr<ElementNode> node_;
  mutable std::mutex mutex_;
  std::int64_t start_;
  std::int64_t end_;
};

class SimTextRangeArray final : public SimObject<UiaTextRangeArray> {
 public:
  SimTextRangeArray(std::shared_ptr<WorldLink> link, std::shared_ptr<ElementNode> node,
                    std::vector<std::pair<std::int64_t, std::int64_t>> spans)
      : SimObject(std::move(link), false), node_(std::move(node)), spans_(std::move(spans)) {}

  HrResult<std::int32_t> length() override {
    LinkedCall call(link());
    const auto gate = enter(call, Call::text_range_array_length, element_target(node_->id));
    if (gate.kind == Kind::fail) return fail_hr(gate.code);
    if (gate.kind == Kind::null_result) return 0;
    return static_cast<std::int32_t>(spans_.size());
  }

  HrResult<TextRangeRef> element(std::int32_t index) override {
    LinkedCall call(link());
    const auto gate = enter(call, Call::text_range_array_get, element_target(node_->id));
    if (gate.kind == Kind::fail) return fail_hr(gate.code);
    if (gate.kind == Kind::null_result) return TextRangeRef{};
    if (index < 0 || static_cast<std::size_t>(index) >= spans_.size()) return fail_hr(hresult::invalid_arg);
    const auto& span = spans_[static_cast<std::size_t>(index)];
    return TextRangeRef::adopt(new SimTextRange(shared_link(), node_, span.first, span.second));
  }

 private:
  std::shared_ptr<ElementNode> node_;
  std::vector<std::pair<std::int64_t, std::int64_t>> spans_;  // a copy, as the system's array is
};

class SimTextPattern final : public SimObject<UiaTextPattern> {
 public:
  SimTextPattern(std::shared_ptr<WorldLink> link, std::shared_ptr<ElementNode> node)
      : SimObject(std::move(link), false), node_(std::move(node)) {}

  HrResult<TextRangeRef> document_range() override {
    return pattern_call<TextRangeRef, false>(
        link(), node_, Call::text_document_range,
        [&](const World& world, const ElementNode& node) -> HrResult<TextRangeRef> {
          return TextRangeRef::adopt(new SimTextRange(shared_link(), node_, 0, document_length(world, node)));
        });
  }

  HrResult<TextRangeArrayRef> selection() override {
    return pattern_call<TextRangeArrayRef, false>(
        link(), node_, Call::text_get_selection,
        [&](const World& world, const ElementNode& node) -> HrResult<TextRangeArrayRef> {
          std::vector<std::pair<std::int64_t, std::int64_t>> spans;
          if (!node.fields.selection_ranges.empty()) {
            spans = node.fields.selection_ranges;
          } else if (node.fields.text_selection.value_or(supported_text_selection::single) !=
                     supported_text_selection::none) {
            const std::int32_t count = element_edit(world, node) != nullptr ? 1 : std::clamp(node.selections, 0, 64);
            spans.assign(static_cast<std::size_t>(count), document_selection(world, node));
          }
          return TextRangeArrayRef::adopt(new SimTextRangeArray(shared_link(), node_, std::move(spans)));
        });
  }

  HrResult<std::int32_t> supported_text_selection() override {
    return pattern_call<std::int32_t, false>(link(), node_, Call::text_supported_selection,
                                             [](const World&, const ElementNode& node) -> HrResult<std::int32_t> {
                                               return node.fields.text_selection.value_or(
                                                   supported_text_selection::single);
                                             });
  }

 private:
  std::shared_ptr<ElementNode> node_;
};

// A pattern object of one element: QueryInterface answers the interface of
// the pattern it was got for, E_NOINTERFACE for any other.
class SimPattern final : public SimObject<UiaPattern> {
 public:
  SimPattern(std::shared_ptr<WorldLink> link, std::shared_ptr<ElementNode> node, PatternId id)
      : SimObject(std::move(link), false), node_(std::move(node)), id_(id) {}

  HrResult<InvokePatternRef> query_invoke() override { return query<SimInvokePattern>(uia_pattern::invoke); }
  HrResult<TogglePatternRef> query_toggle() override { return query<SimTogglePattern>(uia_pattern::toggle); }
  HrResult<ExpandCollapsePatternRef> query_expand_collapse() override {
    return query<SimExpandCollapsePattern>(uia_pattern::expand_collapse);
  }
  HrResult<SelectionItemPatternRef> query_selection_item() override {
    return query<SimSelectionItemPattern>(uia_pattern::selection_item);
  }
  HrResult<ScrollPatternRef> query_scroll() override { return query<SimScrollPattern>(uia_pattern::scroll); }
  HrResult<ScrollItemPatternRef> query_scroll_item() override {
    return query<SimScrollItemPattern>(uia_pattern::scroll_item);
  }
  HrResult<ValuePatternRef> query_value() override { return query<SimValuePattern>(uia_pattern::value); }
  HrResult<RangeValuePatternRef> query_range_value() override {
    return query<SimRangeValuePattern>(uia_pattern::range_value);
  }
  HrResult<TextPatternRef> query_text() override { return query<SimTextPattern>(uia_pattern::text); }

 private:
  template <class Object>
  HrResult<Ref<typename Object::interface_type>> query(PatternId wanted) {
    using Result = Ref<typename Object::interface_type>;
    LinkedCall call(link());
    const auto gate = enter(call, Call::query_pattern_interface, element_target(node_->id));
    if (gate.kind == Kind::fail) return fail_hr(gate.code);
    if (gate.kind == Kind::null_result) return Result{};
    if (id_ != wanted) return fail_hr(hresult::no_interface);
    return Result::adopt(new Object(shared_link(), node_));
  }

  std::shared_ptr<ElementNode> node_;
  PatternId id_;
};

// The condition object behind a handle, when it is one of ours.
const SimCondition* sim_condition(const ConditionRef& condition) {
  return dynamic_cast<const SimCondition*>(condition.get());
}

// The condition a handle stands for, when it is one of ours.
std::optional<ConditionKind> condition_kind(const ConditionRef& condition) {
  const auto* ours = dynamic_cast<const SimCondition*>(condition.get());
  return ours == nullptr ? std::nullopt : std::optional<ConditionKind>(ours->kind());
}

class SimCacheRequest final : public SimObject<UiaCacheRequest> {
 public:
  explicit SimCacheRequest(std::shared_ptr<WorldLink> link) : SimObject(std::move(link), false) {}

  HrResult<void> add_property(PropertyId id) override {
    LinkedCall call(link());
    const auto gate = enter(call, Call::add_property, FaultTarget::property(id));
    if (gate.kind == Kind::fail) return fail_hr(gate.code);
    if (gate.kind == Kind::null_result) return {};  // reported as added, and not added
    if (!is_known_property(id)) return fail_hr(hresult::invalid_arg);
    std::lock_guard lock(mutex_);
    if (std::find(state_.properties.begin(), state_.properties.end(), id) == state_.properties.end()) {
      state_.properties.push_back(id);
    }
    return {};
  }

  HrResult<void> add_pattern(PatternId id) override {
    LinkedCall call(link());
    const auto gate = enter(call, Call::add_pattern, FaultTarget::pattern(id));
    if (gate.kind == Kind::fail) return fail_hr(gate.code);
    if (gate.kind == Kind::null_result) return {};
    if (!is_known_pattern(id)) return fail_hr(hresult::invalid_arg);
    std::lock_guard lock(mutex_);
    if (std::find(state_.patterns.begin(), state_.patterns.end(), id) == state_.patterns.end()) {
      state_.patterns.push_back(id);
    }
    return {};
  }

  HrResult<void> set_tree_scope(TreeScope scope) override {
    LinkedCall call(link());
    const auto gate = enter(call, Call::set_tree_scope, std::nullopt);
    if (gate.kind == Kind::fail) return fail_hr(gate.code);
    if (gate.kind == Kind::null_result) return {};
    if (!valid_scope(scope)) return fail_hr(hresult::invalid_arg);
    std::lock_guard lock(mutex_);
    state_.scope = scope;
    return {};
  }

  HrResult<void> set_tree_filter(const ConditionRef& filter) override {
    LinkedCall call(link());
    const auto gate = enter(call, Call::set_tree_filter, std::nullopt);
    if (gate.kind == Kind::fail) return fail_hr(gate.code);
    if (gate.kind == Kind::null_result) return {};
    if (!filter) return fail_hr(hresult::invalid_pointer);
    const auto kind = condition_kind(filter);
    if (!kind) return fail_hr(hresult::invalid_arg);
    std::lock_guard lock(mutex_);
    state_.filter = *kind;
    return {};
  }

  RequestState state() const {
    std::lock_guard lock(mutex_);
    return state_;
  }

 private:
  mutable std::mutex mutex_;
  RequestState state_;
};

class SimElement;

// An element of an array: its node, and its place in a cache when it has one.
struct ArrayItem {
  std::shared_ptr<ElementNode> node;
  std::shared_ptr<const CacheSnapshot> cache;
  std::uint32_t entry = 0;
};

class SimElementArray final : public SimObject<UiaElementArray> {
 public:
  SimElementArray(std::shared_ptr<WorldLink> link, std::optional<FaultTarget> target, std::vector<ArrayItem> items)
      : SimObject(std::move(link), false), target_(std::move(target)), items_(std::move(items)) {}

  HrResult<std::int32_t> length() override {
    LinkedCall call(link());
    const auto gate = enter(call, Call::element_array_length, target_);
    if (gate.kind == Kind::fail) return fail_hr(gate.code);
    if (gate.kind == Kind::null_result) return 0;
    return static_cast<std::int32_t>(items_.size());
  }

  HrResult<ElementRef> element(std::int32_t index) override;

 private:
  std::optional<FaultTarget> target_;
  std::vector<ArrayItem> items_;  // never changed: the array is a copy
};

class SimElement final : public SimObject<UiaElement> {
 public:
  SimElement(std::shared_ptr<WorldLink> link, std::shared_ptr<ElementNode> node,
             std::shared_ptr<const CacheSnapshot> cache = nullptr, std::uint32_t entry = 0)
      : SimObject(std::move(link), true), node_(std::move(node)), cache_(std::move(cache)), entry_(entry) {}

  HrResult<ElementRef> build_updated_cache(const CacheRequestRef& request) override {
    LinkedCall call(link());
    if (call.world() == nullptr) return fail_hr(hresult::uia_element_not_available);
    const auto gate = enter(call, Call::build_updated_cache, target());
    if (gate.kind == Kind::fail) return fail_hr(gate.code);
    if (gate.kind == Kind::null_result) return ElementRef{};
    if (!request) return fail_hr(hresult::invalid_pointer);
    const auto* ours = dynamic_cast<const SimCacheRequest*>(request.get());
    if (ours == nullptr) return fail_hr(hresult::invalid_arg);
    const RequestState state = ours->state();
    std::shared_ptr<const CacheSnapshot> snapshot;
    {
      std::shared_lock lock(call.world()->mutex);
      if (node_->removed) return fail_hr(hresult::uia_element_not_available);
      snapshot = build_cache(*call.world(), node_, state);
    }
    return ElementRef::adopt(new SimElement(shared_link(), node_, std::move(snapshot), 0));
  }

  HrResult<Variant> cached_property(PropertyId id) override { return cached(id, false); }
  HrResult<Variant> cached_property_ex(PropertyId id, bool ignore_default) override {
    return cached(id, ignore_default);
  }

  HrResult<PatternRef> cached_pattern(PatternId id) override {
    LinkedCall call(link());
    const auto gate = enter(call, Call::get_cached_pattern, target());
    if (gate.kind == Kind::fail) return fail_hr(gate.code);
    if (gate.kind == Kind::null_result) return PatternRef{};
    const CacheEntry* entry = cached_entry();
    if (entry == nullptr || !entry->properties) return fail_hr(hresult::invalid_arg);
    const auto& ids = cache_->patterns;
    const auto at = std::find(ids.begin(), ids.end(), id);
    if (at == ids.end()) return fail_hr(hresult::invalid_arg);
    if (!cache_->pattern(*entry, static_cast<std::size_t>(at - ids.begin()))) return PatternRef{};
    return PatternRef::adopt(new SimPattern(shared_link(), node_, id));
  }

  HrResult<ElementArrayRef> cached_children() override {
    LinkedCall call(link());
    const auto gate = enter(call, Call::get_cached_children, target());
    if (gate.kind == Kind::fail) return fail_hr(gate.code);
    if (gate.kind == Kind::null_result) return ElementArrayRef{};
    const CacheEntry* entry = cached_entry();
    if (entry == nullptr || !entry->children_cached) return fail_hr(hresult::invalid_arg);
    if (entry->children_size == 0) return ElementArrayRef{};
    std::vector<ArrayItem> items;
    items.reserve(entry->children_size);
    for (std::uint32_t i = 0; i < entry->children_size; ++i) {
      const std::uint32_t child = cache_->children[entry->children_begin + i];
      items.push_back({cache_->entries[child].node, cache_, child});
    }
    return ElementArrayRef::adopt(new SimElementArray(shared_link(), target(), std::move(items)));
  }

  HrResult<Variant> current_property(PropertyId id) override {
    LinkedCall call(link());
    if (call.world() == nullptr) return fail_hr(hresult::uia_element_not_available);
    const auto gate = enter(call, Call::get_current_property, target());
    if (gate.kind == Kind::fail) return fail_hr(gate.code);
    if (gate.kind == Kind::null_result) return Variant{};
    std::shared_lock lock(call.world()->mutex);
    if (node_->removed) return fail_hr(hresult::uia_element_not_available);
    auto value = read_property(*call.world(), *node_, id);
    if (!value) return fail_hr(hresult::invalid_arg);
    return std::move(value->value);
  }

  HrResult<PatternRef> current_pattern(PatternId id) override {
    LinkedCall call(link());
    if (call.world() == nullptr) return fail_hr(hresult::uia_element_not_available);
    const auto gate = enter(call, Call::get_current_pattern, target());
    if (gate.kind == Kind::fail) return fail_hr(gate.code);
    if (gate.kind == Kind::null_result) return PatternRef{};
    if (!is_known_pattern(id)) return fail_hr(hresult::invalid_arg);
    {
      std::shared_lock lock(call.world()->mutex);
      if (node_->removed) return fail_hr(hresult::uia_element_not_available);
      if (!has_pattern(*node_, id)) return PatternRef{};
    }
    return PatternRef::adopt(new SimPattern(shared_link(), node_, id));
  }

  const std::shared_ptr<ElementNode>& node() const { return node_; }

  HrResult<Rect> current_bounding_rectangle() override {
    LinkedCall call(link());
    if (call.world() == nullptr) return fail_hr(hresult::uia_element_not_available);
    const auto gate = enter(call, Call::current_bounding_rectangle, target());
    if (gate.kind == Kind::fail) return fail_hr(gate.code);
    if (gate.kind == Kind::null_result) return Rect{};
    std::shared_lock lock(call.world()->mutex);
    if (node_->removed) return fail_hr(hresult::uia_element_not_available);
    const auto value = read_property(*call.world(), *node_, uia_property::bounding_rectangle);
    return value ? value->value.as_rect().value_or(Rect{}) : Rect{};
  }

  // A copy of this element carrying the cache `request` asks for (the
  // `build_updated_cache` of the automation object's calls).
  HrResult<ElementRef> with_cache(const World& world, const CacheRequestRef& request) const;

  // The application moves the focus as the element's `set_focus` says: at
  // once, when its delay has passed (unless the focus moved elsewhere
  // first), or never; the request itself succeeds in every case.
  HrResult<void> set_focus() override {
    LinkedCall call(link());
    if (call.world() == nullptr) return fail_hr(hresult::uia_element_not_available);
    const auto gate = enter(call, Call::element_set_focus, target());
    if (gate.kind == Kind::fail) return fail_hr(gate.code);
    if (gate.kind == Kind::null_result) return {};
    World& world = *call.world();
    std::unique_lock lock(world.mutex);
    if (node_->removed) return fail_hr(hresult::uia_element_not_available);
    settle_pending_focus(world);
    if (node_->fields.focus_never) return {};
    if (node_->fields.focus_delay.count() == 0) {
      world.pending_focus.reset();
      world.focused_element = node_;
      return {};
    }
    world.pending_focus = World::PendingFocus{node_, world.clock.now() + node_->fields.focus_delay};
    return {};
  }

  HrResult<bool> current_has_keyboard_focus() override {
    LinkedCall call(link());
    if (call.world() == nullptr) return fail_hr(hresult::uia_element_not_available);
    const auto gate = enter(call, Call::element_has_keyboard_focus, target());
    if (gate.kind == Kind::fail) return fail_hr(gate.code);
    if (gate.kind == Kind::null_result) return false;
    std::shared_lock lock(call.world()->mutex);
    if (node_->removed) return fail_hr(hresult::uia_element_not_available);
    return keyboard_focus_node(*call.world()).get() == node_.get();
  }

  HrResult<ElementArrayRef> find_all(TreeScope scope, const ConditionRef& condition) override {
    LinkedCall call(link());
    if (call.world() == nullptr) return fail_hr(hresult::uia_element_not_available);
    const auto gate = enter(call, Call::find_all, target());
    if (gate.kind == Kind::fail) return fail_hr(gate.code);
    if (gate.kind == Kind::null_result) return ElementArrayRef{};
    if (!condition) return fail_hr(hresult::invalid_pointer);
    const SimCondition* ours = sim_condition(condition);
    if (ours == nullptr) return fail_hr(hresult::invalid_arg);
    if (!valid_scope(scope)) return fail_hr(hresult::invalid_arg);
    std::vector<ArrayItem> found;
    {
      const World& world = *call.world();
      std::shared_lock lock(world.mutex);
      if (node_->removed) return fail_hr(hresult::uia_element_not_available);
      search(world, scope, *ours, false, found);
    }
    return ElementArrayRef::adopt(new SimElementArray(shared_link(), target(), std::move(found)));
  }

  HrResult<ElementRef> find_first(TreeScope scope, const ConditionRef& condition) override {
    LinkedCall call(link());
    if (call.world() == nullptr) return fail_hr(hresult::uia_element_not_available);
    const auto gate = enter(call, Call::find_first, target());
    if (gate.kind == Kind::fail) return fail_hr(gate.code);
    if (gate.kind == Kind::null_result) return ElementRef{};
    if (!condition) return fail_hr(hresult::invalid_pointer);
    const SimCondition* ours = sim_condition(condition);
    if (ours == nullptr) return fail_hr(hresult::invalid_arg);
    if (!valid_scope(scope)) return fail_hr(hresult::invalid_arg);
    std::vector<ArrayItem> found;
    {
      const World& world = *call.world();
      std::shared_lock lock(world.mutex);
      if (node_->removed) return fail_hr(hresult::uia_element_not_available);
      search(world, scope, *ours, true, found);
    }
    if (found.empty()) return ElementRef{};
    return ElementRef::adopt(new SimElement(shared_link(), std::move(found.front().node)));
  }

 private:
  std::optional<FaultTarget> target() const { return element_target(node_->id); }

  // The elements of `scope` that satisfy `condition`, in pre-order over
  // the raw view (iteratively), or only the first of them. The caller holds
  // the lock.
  void search(const World& world, TreeScope scope, const SimCondition& condition, bool first_only,
              std::vector<ArrayItem>& found) const {
    if ((scope & tree_scope::element) != 0 && condition.matches(world, *node_)) {
      found.push_back({node_, nullptr, 0});
      if (first_only) return;
    }
    if ((scope & (tree_scope::children | tree_scope::descendants)) == 0) return;
    const bool descendants = (scope & tree_scope::descendants) != 0;
    std::vector<const std::shared_ptr<ElementNode>*> stack;
    std::vector<const std::shared_ptr<ElementNode>*> children;
    raw_children_refs(world, *node_, children);
    stack.assign(children.rbegin(), children.rend());
    while (!stack.empty()) {
      const std::shared_ptr<ElementNode>& next = *stack.back();
      stack.pop_back();
      if (condition.matches(world, *next)) {
        found.push_back({next, nullptr, 0});
        if (first_only) return;
      }
      if (descendants) {
        raw_children_refs(world, *next, children);
        stack.insert(stack.end(), children.rbegin(), children.rend());
      }
    }
  }

  const CacheEntry* cached_entry() const { return cache_ ? &cache_->entries[entry_] : nullptr; }

  HrResult<Variant> cached(PropertyId id, bool ignore_default) {
    LinkedCall call(link());
    const auto gate = enter(call, Call::get_cached_property, target());
    if (gate.kind == Kind::fail) return fail_hr(gate.code);
    if (gate.kind == Kind::null_result) return Variant{};
    const CacheEntry* entry = cached_entry();
    if (entry == nullptr || !entry->properties) return fail_hr(hresult::invalid_arg);
    const auto& ids = cache_->properties;
    const auto at = std::find(ids.begin(), ids.end(), id);
    if (at == ids.end()) return fail_hr(hresult::invalid_arg);
    const CachedValue& value = cache_->value(*entry, static_cast<std::size_t>(at - ids.begin()));
    if (ignore_default && !value.supplied) return Variant::other(vartype::unknown);
    return cache_->variant(value);
  }

  std::shared_ptr<ElementNode> node_;
  std::shared_ptr<const CacheSnapshot> cache_;
  std::uint32_t entry_;
};

// The cache request behind a handle, when it is one of ours.
std::optional<RequestState> request_state(const CacheRequestRef& request) {
  const auto* ours = dynamic_cast<const SimCacheRequest*>(request.get());
  if (ours == nullptr) return std::nullopt;
  return ours->state();
}

HrResult<ElementRef> SimElement::with_cache(const World& world, const CacheRequestRef& request) const {
  if (!request) return fail_hr(hresult::invalid_pointer);
  const auto state = request_state(request);
  if (!state) return fail_hr(hresult::invalid_arg);
  std::shared_ptr<const CacheSnapshot> snapshot;
  {
    std::shared_lock lock(world.mutex);
    if (node_->removed) return fail_hr(hresult::uia_element_not_available);
    snapshot = build_cache(world, node_, *state);
  }
  return ElementRef::adopt(new SimElement(shared_link(), node_, std::move(snapshot), 0));
}

HrResult<ElementRef> SimElementArray::element(std::int32_t index) {
  LinkedCall call(link());
  const auto gate = enter(call, Call::element_array_get, target_);
  if (gate.kind == Kind::fail) return fail_hr(gate.code);
  if (gate.kind == Kind::null_result) return ElementRef{};
  if (index < 0 || static_cast<std::size_t>(index) >= items_.size()) return fail_hr(hresult::invalid_arg);
  const ArrayItem& item = items_[static_cast<std::size_t>(index)];
  return ElementRef::adopt(new SimElement(shared_link(), item.node, item.cache, item.entry));
}

// A tree walker. The parent of an element of a window's tree is its node's
// parent; a window's own element has its parent window's element (a
// top-level window's: the desktop's); the desktop's element has none. The
// control view passes over raw-only elements.
class SimTreeWalker final : public SimObject<UiaTreeWalker> {
 public:
  SimTreeWalker(std::shared_ptr<WorldLink> link, ConditionKind view) : SimObject(std::move(link), false), view_(view) {}

  HrResult<ElementRef> parent_element(const ElementRef& element) override {
    LinkedCall call(link());
    if (call.world() == nullptr) return fail_hr(hresult::uia_element_not_available);
    const auto* ours = element ? dynamic_cast<const SimElement*>(element.get()) : nullptr;
    const auto gate =
        enter(call, Call::get_parent_element, ours != nullptr ? element_target(ours->node()->id) : std::nullopt);
    if (gate.kind == Kind::fail) return fail_hr(gate.code);
    if (gate.kind == Kind::null_result) return ElementRef{};
    if (!element) return fail_hr(hresult::invalid_pointer);
    if (ours == nullptr) return fail_hr(hresult::invalid_arg);
    const World& world = *call.world();
    std::shared_ptr<ElementNode> node;
    {
      std::shared_lock lock(world.mutex);
      if (ours->node()->removed) return fail_hr(hresult::uia_element_not_available);
      node = ours->node();
      // Bounded: window chains and element trees are finite and acyclic.
      while (true) {
        node = structural_parent(world, *node);
        if (!node || in_view(*node, view_)) break;
      }
    }
    if (!node) return ElementRef{};
    return ElementRef::adopt(new SimElement(shared_link(), std::move(node)));
  }

  HrResult<ElementRef> parent_element_build_cache(const ElementRef& element, const CacheRequestRef& request) override {
    {
      LinkedCall call(link());
      if (call.world() == nullptr) return fail_hr(hresult::uia_element_not_available);
      const auto* ours = element ? dynamic_cast<const SimElement*>(element.get()) : nullptr;
      const auto gate = enter(call, Call::get_parent_element_build_cache,
                              ours != nullptr ? element_target(ours->node()->id) : std::nullopt);
      if (gate.kind == Kind::fail) return fail_hr(gate.code);
      if (gate.kind == Kind::null_result) return ElementRef{};
      if (!request) return fail_hr(hresult::invalid_pointer);
    }
    auto parent = parent_in_view(element);
    if (!parent || !*parent) return parent;
    LinkedCall call(link());
    if (call.world() == nullptr) return fail_hr(hresult::uia_element_not_available);
    return static_cast<const SimElement*>(parent->get())->with_cache(*call.world(), request);
  }

  HrResult<ElementRef> first_child_element(const ElementRef& element) override {
    LinkedCall call(link());
    if (call.world() == nullptr) return fail_hr(hresult::uia_element_not_available);
    const auto* ours = element ? dynamic_cast<const SimElement*>(element.get()) : nullptr;
    const auto gate = enter(call, Call::get_first_child_element,
                            ours != nullptr ? element_target(ours->node()->id) : std::nullopt);
    if (gate.kind == Kind::fail) return fail_hr(gate.code);
    if (gate.kind == Kind::null_result) return ElementRef{};
    if (!element) return fail_hr(hresult::invalid_pointer);
    if (ours == nullptr) return fail_hr(hresult::invalid_arg);
    const World& world = *call.world();
    std::shared_ptr<ElementNode> first;
    {
      std::shared_lock lock(world.mutex);
      if (ours->node()->removed) return fail_hr(hresult::uia_element_not_available);
      // Depth first through elements the view leaves out: their children
      // stand in their place.
      std::vector<std::shared_ptr<ElementNode>> stack;
      std::vector<std::shared_ptr<ElementNode>> children;
      raw_children(world, *ours->node(), children);
      stack.assign(children.rbegin(), children.rend());
      while (!stack.empty()) {
        auto next = std::move(stack.back());
        stack.pop_back();
        if (in_view(*next, view_)) {
          first = std::move(next);
          break;
        }
        raw_children(world, *next, children);
        stack.insert(stack.end(), children.rbegin(), children.rend());
      }
    }
    if (!first) return ElementRef{};
    return ElementRef::adopt(new SimElement(shared_link(), std::move(first)));
  }

 private:
  // The walk of `parent_element` after its fault gate.
  HrResult<ElementRef> parent_in_view(const ElementRef& element) {
    LinkedCall call(link());
    if (call.world() == nullptr) return fail_hr(hresult::uia_element_not_available);
    if (!element) return fail_hr(hresult::invalid_pointer);
    const auto* ours = dynamic_cast<const SimElement*>(element.get());
    if (ours == nullptr) return fail_hr(hresult::invalid_arg);
    const World& world = *call.world();
    std::shared_ptr<ElementNode> node;
    {
      std::shared_lock lock(world.mutex);
      if (ours->node()->removed) return fail_hr(hresult::uia_element_not_available);
      node = ours->node();
      while (true) {
        node = structural_parent(world, *node);
        if (!node || in_view(*node, view_)) break;
      }
    }
    if (!node) return ElementRef{};
    return ElementRef::adopt(new SimElement(shared_link(), std::move(node)));
  }

  static std::shared_ptr<ElementNode> structural_parent(const World& world, const ElementNode& node) {
    if (node.button_of) {
      const WindowState* bar = world.taskbar();
      return bar != nullptr ? bar->uia : nullptr;
    }
    if (auto parent = node.parent.lock()) return parent;
    if (!node.window || node.window == world.desktop) return nullptr;
    const WindowState* w = world.find(node.window);
    if (w == nullptr) return nullptr;
    const WindowState* up = world.find(w->parent);
    if (up == nullptr) up = world.find(world.desktop);
    return up != nullptr ? up->uia : nullptr;
  }

  ConditionKind view_;
};

class SimAutomation final : public SimObject<UiaAutomation> {
 public:
  explicit SimAutomation(std::shared_ptr<WorldLink> link) : SimObject(std::move(link), false) {}

  HrResult<ElementRef> element_from_handle(WindowId window) override {
    LinkedCall call(link());
    if (call.world() == nullptr) return fail_hr(hresult::uia_element_not_available);
    const auto gate = enter(call, Call::element_from_handle, FaultTarget::window(window));
    if (gate.kind == Kind::fail) return fail_hr(gate.code);
    if (gate.kind == Kind::null_result) return ElementRef{};
    if (!window) return fail_hr(hresult::invalid_arg);
    return window_element_ref(*call.world(), window);
  }

  HrResult<ElementRef> root_element() override {
    LinkedCall call(link());
    if (call.world() == nullptr) return fail_hr(hresult::uia_element_not_available);
    const auto gate = enter(call, Call::get_root_element, std::nullopt);
    if (gate.kind == Kind::fail) return fail_hr(gate.code);
    if (gate.kind == Kind::null_result) return ElementRef{};
    WindowId desktop;
    {
      std::shared_lock lock(call.world()->mutex);
      desktop = call.world()->desktop;
    }
    return window_element_ref(*call.world(), desktop);
  }

  HrResult<ConditionRef> create_true_condition() override {
    return condition(Call::create_true_condition, ConditionKind::raw_view);
  }
  HrResult<ConditionRef> control_view_condition() override {
    return condition(Call::control_view_condition, ConditionKind::control_view);
  }
  HrResult<ConditionRef> create_property_condition(PropertyId id, const Variant& value) override {
    LinkedCall call(link());
    const auto gate = enter(call, Call::create_property_condition, std::nullopt);
    if (gate.kind == Kind::fail) return fail_hr(gate.code);
    if (gate.kind == Kind::null_result) return ConditionRef{};
    if (!is_known_property(id)) return fail_hr(hresult::invalid_arg);
    if (id == uia_property::control_type && !value.as_int32()) return fail_hr(hresult::invalid_arg);
    return ConditionRef::adopt(new SimCondition(shared_link(), id, value));
  }

  HrResult<TreeWalkerRef> raw_view_walker() override { return walker(Call::raw_view_walker, ConditionKind::raw_view); }
  HrResult<TreeWalkerRef> control_view_walker() override {
    return walker(Call::control_view_walker, ConditionKind::control_view);
  }

  HrResult<ElementRef> focused_element() override {
    LinkedCall call(link());
    if (call.world() == nullptr) return fail_hr(hresult::uia_element_not_available);
    const auto gate = enter(call, Call::get_focused_element, std::nullopt);
    if (gate.kind == Kind::fail) return fail_hr(gate.code);
    if (gate.kind == Kind::null_result) return ElementRef{};
    std::shared_ptr<ElementNode> node;
    {
      std::shared_lock lock(call.world()->mutex);
      node = keyboard_focus_node(*call.world());
      if (!node || node->removed) return ElementRef{};
    }
    return ElementRef::adopt(new SimElement(shared_link(), std::move(node)));
  }

  HrResult<bool> compare_elements(const ElementRef& first, const ElementRef& second) override {
    LinkedCall call(link());
    const auto gate = enter(call, Call::compare_elements, std::nullopt);
    if (gate.kind == Kind::fail) return fail_hr(gate.code);
    if (gate.kind == Kind::null_result) return false;
    if (!first || !second) return fail_hr(hresult::invalid_pointer);
    const auto* a = dynamic_cast<const SimElement*>(first.get());
    const auto* b = dynamic_cast<const SimElement*>(second.get());
    if (a == nullptr || b == nullptr) return fail_hr(hresult::invalid_arg);
    return a->node() == b->node();
  }

  HrResult<ElementRef> element_from_handle_build_cache(WindowId window, const CacheRequestRef& request) override {
    LinkedCall call(link());
    if (call.world() == nullptr) return fail_hr(hresult::uia_element_not_available);
    const auto gate = enter(call, Call::element_from_handle_build_cache, FaultTarget::window(window));
    if (gate.kind == Kind::fail) return fail_hr(gate.code);
    if (gate.kind == Kind::null_result) return ElementRef{};
    if (!window) return fail_hr(hresult::invalid_arg);
    if (!request) return fail_hr(hresult::invalid_pointer);
    auto element = window_element_ref(*call.world(), window);
    if (!element) return element;
    return static_cast<const SimElement*>(element->get())->with_cache(*call.world(), request);
  }

  HrResult<ElementRef> focused_element_build_cache(const CacheRequestRef& request) override {
    LinkedCall call(link());
    if (call.world() == nullptr) return fail_hr(hresult::uia_element_not_available);
    const auto gate = enter(call, Call::get_focused_element_build_cache, std::nullopt);
    if (gate.kind == Kind::fail) return fail_hr(gate.code);
    if (gate.kind == Kind::null_result) return ElementRef{};
    if (!request) return fail_hr(hresult::invalid_pointer);
    std::shared_ptr<ElementNode> node;
    {
      std::shared_lock lock(call.world()->mutex);
      node = keyboard_focus_node(*call.world());
      if (!node || node->removed) return ElementRef{};
    }
    const auto plain = ElementRef::adopt(new SimElement(shared_link(), std::move(node)));
    return static_cast<const SimElement*>(plain.get())->with_cache(*call.world(), request);
  }

  HrResult<void> set_transaction_timeout(std::uint32_t milliseconds) override {
    return set_timeout(Call::set_transaction_timeout, &World::transaction_timeout_ms, milliseconds);
  }
  HrResult<void> set_connection_timeout(std::uint32_t milliseconds) override {
    return set_timeout(Call::set_connection_timeout, &World::connection_timeout_ms, milliseconds);
  }

  HrResult<CacheRequestRef> create_cache_request() override {
    LinkedCall call(link());
    const auto gate = enter(call, Call::create_cache_request, std::nullopt);
    if (gate.kind == Kind::fail) return fail_hr(gate.code);
    if (gate.kind == Kind::null_result) return CacheRequestRef{};
    return CacheRequestRef::adopt(new SimCacheRequest(shared_link()));
  }

 private:
  HrResult<ElementRef> window_element_ref(const World& world, WindowId window) {
    std::shared_ptr<ElementNode> node;
    {
      std::shared_lock lock(world.mutex);
      const WindowState* w = world.find(window);
      if (w == nullptr) return fail_hr(hresult::uia_element_not_available);
      node = w->uia;
    }
    // A window whose element tree is not built (yet) has no element to give.
    if (node == nullptr) return fail_hr(hresult::uia_element_not_available);
    return ElementRef::adopt(new SimElement(shared_link(), std::move(node)));
  }

  HrResult<void> set_timeout(Call which, std::uint32_t World::*field, std::uint32_t milliseconds) {
    LinkedCall call(link());
    if (call.world() == nullptr) return fail_hr(hresult::uia_element_not_available);
    const auto gate = enter(call, which, std::nullopt);
    if (gate.kind == Kind::fail) return fail_hr(gate.code);
    if (gate.kind == Kind::null_result) return {};
    std::unique_lock lock(call.world()->mutex);
    call.world()->*field = milliseconds;
    return {};
  }

  HrResult<TreeWalkerRef> walker(Call which, ConditionKind kind) {
    LinkedCall call(link());
    const auto gate = enter(call, which, std::nullopt);
    if (gate.kind == Kind::fail) return fail_hr(gate.code);
    if (gate.kind == Kind::null_result) return TreeWalkerRef{};
    return TreeWalkerRef::adopt(new SimTreeWalker(shared_link(), kind));
  }

  HrResult<ConditionRef> condition(Call which, ConditionKind kind) {
    LinkedCall call(link());
    const auto gate = enter(call, which, std::nullopt);
    if (gate.kind == Kind::fail) return fail_hr(gate.code);
    if (gate.kind == Kind::null_result) return ConditionRef{};
    return ConditionRef::adopt(new SimCondition(shared_link(), kind));
  }
};

class SimAccessible final : public SimObject<MsaaAccessible> {
 public:
  SimAccessible(std::shared_ptr<WorldLink> link, std::shared_ptr<MsaaNode> node)
      : SimObject(std::move(link), true), node_(std::move(node)) {}

  HrResult<Variant> role() override {
    return read<Variant>(Call::get_acc_role, [](const World&, const MsaaNode& n, const WindowState* w) {
      if (n.role) return *n.role;
      return w != nullptr ? Variant::from_int32(10) : Variant{};  // ROLE_SYSTEM_CLIENT
    });
  }

  HrResult<std::u16string> name() override {
    return read<std::u16string>(Call::get_acc_name, [](const World&, const MsaaNode& n, const WindowState* w) {
      if (n.name) return *n.name;
      return w != nullptr ? w->title : std::u16string();
    });
  }

  HrResult<std::u16string> default_action() override {
    return read<std::u16string>(Call::get_acc_default_action, [](const World&, const MsaaNode& n, const WindowState*) {
      return n.default_action.value_or(std::u16string());
    });
  }

  HrResult<MsaaLocation> location() override {
    return read<MsaaLocation>(Call::acc_location, [](const World& world, const MsaaNode& n, const WindowState* w) {
      if (n.location) return *n.location;
      if (w == nullptr) return MsaaLocation{};
      const Rect r = w->minimized && world.is_top_level(*w) ? w->minimized_rect : w->rect;
      // Sizes wrap as the system's 32-bit arithmetic does.
      const auto span = [](std::int32_t from, std::int32_t to) {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(to) - static_cast<std::uint32_t>(from));
      };
      return MsaaLocation{r.left, r.top, span(r.left, r.right), span(r.top, r.bottom)};
    });
  }

  HrResult<std::int32_t> child_count() override {
    return read<std::int32_t>(Call::get_acc_child_count, [](const World&, const MsaaNode& n, const WindowState*) {
      constexpr std::size_t kMost = std::numeric_limits<std::int32_t>::max();
      return static_cast<std::int32_t>(std::min(n.children.size(), kMost));
    });
  }

  HrResult<AccessibleRef> child(std::int32_t child_id) override {
    LinkedCall call(link());
    if (call.world() == nullptr) return fail_hr(hresult::fail);
    const auto gate = enter(call, Call::get_acc_child, element_target(node_->id));
    if (gate.kind == Kind::fail) return fail_hr(gate.code);
    if (gate.kind == Kind::null_result) return AccessibleRef{};
    std::shared_ptr<MsaaNode> child;
    {
      std::shared_lock lock(call.world()->mutex);
      if (node_->removed) return fail_hr(hresult::fail);
      if (child_id < 1 || static_cast<std::size_t>(child_id) > node_->children.size()) {
        return fail_hr(hresult::invalid_arg);
      }
      child = node_->children[static_cast<std::size_t>(child_id) - 1];
    }
    if (!child) return AccessibleRef{};  // a simple child
    return AccessibleRef::adopt(new SimAccessible(shared_link(), std::move(child)));
  }

  // The object itself (child id 0) for a point inside its location, else
  // nothing. A hit test on a window's client object makes the window's
  // element tree appear when it waits for an accessibility client.
  HrResult<Variant> hit_test(std::int32_t x, std::int32_t y) override {
    auto where = location();
    if (!where) return std::unexpected(where.error());
    LinkedCall call(link());
    if (call.world() == nullptr) return fail_hr(hresult::fail);
    const auto gate = enter(call, Call::acc_hit_test, element_target(node_->id));
    if (gate.kind == Kind::fail) return fail_hr(gate.code);
    if (gate.kind == Kind::null_result) return Variant{};
    World& world = *call.world();
    std::unique_lock lock(world.mutex);
    if (node_->removed) return fail_hr(hresult::fail);
    if (node_->window) {
      if (WindowState* w = world.find(node_->window); w != nullptr && w->uia) w->uia->fields.awaits_hit_test = false;
    }
    const std::int64_t dx = std::int64_t{x} - where->x;
    const std::int64_t dy = std::int64_t{y} - where->y;
    if (dx < 0 || dy < 0 || dx >= where->width || dy >= where->height) return Variant{};
    return Variant::from_int32(0);
  }

 private:
  template <class T, class Read>
  HrResult<T> read(Call which, Read read_node) {
    LinkedCall call(link());
    if (call.world() == nullptr) return fail_hr(hresult::fail);
    const auto gate = enter(call, which, element_target(node_->id));
    if (gate.kind == Kind::fail) return fail_hr(gate.code);
    if (gate.kind == Kind::null_result) return T{};
    const World& world = *call.world();
    std::shared_lock lock(world.mutex);
    if (node_->removed) return fail_hr(hresult::fail);
    return read_node(world, *node_, node_->window ? world.find(node_->window) : nullptr);
  }

  std::shared_ptr<MsaaNode> node_;
};

}  // namespace

std::optional<PropertyId> property_from_name(std::string_view name) { return id_from_name(kProperties, name); }
std::optional<PatternId> pattern_from_name(std::string_view name) { return id_from_name(kPatterns, name); }
bool is_known_property(PropertyId id) { return known(kProperties, id); }
bool is_known_pattern(PatternId id) { return known(kPatterns, id); }

const std::vector<std::string_view>& pattern_names() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    for (const auto& entry : kPatterns) out.push_back(entry.name);
    return out;
  }();
  return names;
}

ComState thread_com_state() { return t_com; }

HResult SimAccessibility::initialize_com(Apartment apartment) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::co_initialize, std::nullopt);
  if (gate.kind == Kind::fail) return HResult{static_cast<std::int32_t>(gate.code)};
  if (gate.kind == Kind::null_result) return HResult{hresult::ok};  // reported, and nothing entered
  if (t_com.initializations == 0) {
    t_com.apartment = apartment;
    t_com.initializations = 1;
    return HResult{hresult::ok};
  }
  if (t_com.apartment != apartment) {
    return HResult{hresult::rpc_changed_mode};
  }
  ++t_com.initializations;
  return HResult{hresult::s_false};
}

void SimAccessibility::uninitialize_com() {
  if (t_com.initializations == 0) {
    ++t_com.unbalanced_uninitializations;
    return;
  }
  if (--t_com.initializations == 0) {
    t_com.apartment.reset();
  }
}

HrResult<std::int32_t> SimAccessibility::apartment_type() {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::co_get_apartment_type, std::nullopt);
  if (gate.kind == Kind::fail) return fail_hr(gate.code);
  if (gate.kind == Kind::null_result) return com_apartment_type::sta;
  if (t_com.initializations == 0) return fail_hr(hresult::co_not_initialized);
  return t_com.apartment == Apartment::multithreaded ? com_apartment_type::mta : com_apartment_type::sta;
}

HrResult<AutomationRef> SimAccessibility::create_automation() {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::create_automation, std::nullopt);
  if (gate.kind == Kind::fail) return fail_hr(gate.code);
  if (gate.kind == Kind::null_result) return AutomationRef{};
  if (t_com.initializations == 0) return fail_hr(hresult::co_not_initialized);
  {
    std::unique_lock lock(world_.mutex);
    ++world_.automation_creations;
    if (world_.automation_unavailable) return fail_hr(hresult::class_not_registered);
  }
  return AutomationRef::adopt(new SimAutomation(world_.link));
}

HrResult<AccessibleRef> SimAccessibility::accessible_object_from_window(WindowId window, std::int32_t object_id) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::accessible_object_from_window, FaultTarget::window(window));
  if (gate.kind == Kind::fail) return fail_hr(gate.code);
  if (gate.kind == Kind::null_result) return AccessibleRef{};
  std::shared_ptr<MsaaNode> node;
  {
    std::shared_lock lock(world_.mutex);
    const WindowState* w = world_.find(window);
    // Only the client object is served: the one tools ask for.
    if (w == nullptr || object_id != msaa_object_id::client) return fail_hr(hresult::invalid_arg);
    node = w->msaa;
  }
  return AccessibleRef::adopt(new SimAccessible(world_.link, std::move(node)));
}

std::optional<std::u16string> SimAccessibility::take_error_info() {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::get_error_info, std::nullopt);
  std::optional<std::u16string> taken = std::exchange(t_error_info, std::nullopt);
  if (gate.kind != Kind::proceed) return std::nullopt;
  return taken;
}

std::optional<ErrorObject> SimAccessibility::take_error_object() {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::get_error_info, std::nullopt);
  std::optional<ErrorObject> object = std::exchange(t_error_object, std::nullopt);
  std::optional<std::u16string> description = std::exchange(t_error_info, std::nullopt);
  if (gate.kind != Kind::proceed) return std::nullopt;
  if (!object && description) {
    object.emplace();
    object->description = std::move(description);
  }
  return object;
}

void leave_thread_error_object(ErrorObject object) { t_error_object = std::move(object); }

}  // namespace zor::platform::sim
