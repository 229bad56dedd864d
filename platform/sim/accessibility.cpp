#include "platform/sim/accessibility.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace zor::platform::sim {
namespace {

using Kind = FaultOutcome::Kind;

thread_local ComState t_com;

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
    IdName{uia_property::is_enabled, "IsEnabled"},
    IdName{uia_property::automation_id, "AutomationId"},
    IdName{uia_property::help_text, "HelpText"},
    IdName{uia_property::is_password, "IsPassword"},
    IdName{uia_property::is_offscreen, "IsOffscreen"},
    IdName{uia_property::value_value, "Value.Value"},
    IdName{uia_property::selection_item_is_selected, "SelectionItem.IsSelected"},
    IdName{uia_property::toggle_toggle_state, "Toggle.ToggleState"},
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

std::optional<PropertyValue> read_property(const World& world, const ElementNode& node, PropertyId id) {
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
      if (f.rect) return PropertyValue{Variant::from_rect(*f.rect), true};
      if (w != nullptr) {
        return PropertyValue{Variant::from_rect(w->minimized && world.is_top_level(*w) ? w->minimized_rect : w->rect),
                             true};
      }
      return PropertyValue{Variant::from_rect(Rect{}), false};
    case uia_property::process_id:
      return PropertyValue{Variant::from_int32(static_cast<std::int32_t>(f.pid)), true};
    case uia_property::control_type:
      if (f.control_type) return PropertyValue{Variant::from_int32(*f.control_type), true};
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
    case uia_property::help_text:
      return text(f.help_text, nullptr);
    case uia_property::value_value:
      return text(f.value, nullptr);
    // Providers answer these for every element (as they do ControlType).
    case uia_property::is_enabled:
      return flag(f.enabled, w != nullptr ? std::optional<bool>(w->enabled) : std::nullopt, true, true);
    case uia_property::is_offscreen:
      return flag(f.offscreen,
                  w != nullptr ? std::optional<bool>(!on_screen(world, *w)) : std::nullopt, false,
                  true);
    case uia_property::is_password:
      return flag(f.password, std::nullopt, false, false);
    case uia_property::selection_item_is_selected:
      return flag(f.selected, std::nullopt, false, false);
    case uia_property::toggle_toggle_state:
      if (f.toggle_state) return PropertyValue{Variant::from_int32(*f.toggle_state), true};
      return PropertyValue{Variant::from_int32(toggle_state::off), false};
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
  if (!node.follows_child_windows) {
    out = node.children;
    return;
  }
  const WindowState* w = world.find(node.window);
  if (w == nullptr) return;
  for (WindowId child : w->children) {
    const WindowState* c = world.find(child);
    if (c != nullptr && c->shown && c->uia) out.push_back(c->uia);
  }
}

// --- Cache snapshots ---

// One element of a cache: what the request asked of it, as it was.
struct CacheEntry {
  std::shared_ptr<ElementNode> node;
  bool properties = false;             // its properties and patterns are cached
  std::vector<PropertyValue> values;   // in the order of CacheSnapshot::properties
  std::vector<bool> patterns;          // in the order of CacheSnapshot::patterns
  bool children_cached = false;
  std::vector<std::uint32_t> children;  // entries
};

// What one cache build took, never changed afterwards: any thread reads it
// without a lock, also after the desktop is gone. Flat, so even a deep
// tree's cache goes without recursion.
struct CacheSnapshot {
  std::vector<PropertyId> properties;
  std::vector<PatternId> patterns;
  std::vector<CacheEntry> entries;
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
  const auto add = [&](const std::shared_ptr<ElementNode>& node, bool properties) {
    CacheEntry entry;
    entry.node = node;
    entry.properties = properties;
    if (properties) {
      for (PropertyId id : request.properties) {
        entry.values.push_back(read_property(world, *node, id).value_or(PropertyValue{}));
      }
      for (PatternId id : request.patterns) {
        entry.patterns.push_back(has_pattern(*node, id));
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
    entries[work.parent].children.push_back(index);
    if (descendants) {
      entries[index].children_cached = true;
      push_children(*work.node, index);
    }
  }
  return snapshot;
}

// --- Objects ---

// The reference count every object shares, counted on the desktop's link
// too. The link is held to the end: an object may outlive the desktop.
template <class Interface>
class SimObject : public Interface {
 public:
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

class SimCondition final : public SimObject<UiaCondition> {
 public:
  SimCondition(std::shared_ptr<WorldLink> link, ConditionKind kind) : SimObject(std::move(link), false), kind_(kind) {}
  ConditionKind kind() const { return kind_; }

 private:
  ConditionKind kind_;
};

class SimPattern final : public SimObject<UiaPattern> {
 public:
  explicit SimPattern(std::shared_ptr<WorldLink> link) : SimObject(std::move(link), false) {}
};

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
    if (!entry->patterns[static_cast<std::size_t>(at - ids.begin())]) return PatternRef{};
    return PatternRef::adopt(new SimPattern(shared_link()));
  }

  HrResult<ElementArrayRef> cached_children() override {
    LinkedCall call(link());
    const auto gate = enter(call, Call::get_cached_children, target());
    if (gate.kind == Kind::fail) return fail_hr(gate.code);
    if (gate.kind == Kind::null_result) return ElementArrayRef{};
    const CacheEntry* entry = cached_entry();
    if (entry == nullptr || !entry->children_cached) return fail_hr(hresult::invalid_arg);
    if (entry->children.empty()) return ElementArrayRef{};
    std::vector<ArrayItem> items;
    items.reserve(entry->children.size());
    for (std::uint32_t child : entry->children) {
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

  HrResult<ElementArrayRef> find_all(TreeScope scope, const ConditionRef& condition) override {
    LinkedCall call(link());
    if (call.world() == nullptr) return fail_hr(hresult::uia_element_not_available);
    const auto gate = enter(call, Call::find_all, target());
    if (gate.kind == Kind::fail) return fail_hr(gate.code);
    if (gate.kind == Kind::null_result) return ElementArrayRef{};
    if (!condition) return fail_hr(hresult::invalid_pointer);
    const auto kind = condition_kind(condition);
    if (!kind) return fail_hr(hresult::invalid_arg);
    if (!valid_scope(scope)) return fail_hr(hresult::invalid_arg);
    std::vector<ArrayItem> found;
    {
      const World& world = *call.world();
      std::shared_lock lock(world.mutex);
      if (node_->removed) return fail_hr(hresult::uia_element_not_available);
      if ((scope & tree_scope::element) != 0 && in_view(*node_, *kind)) {
        found.push_back({node_, nullptr, 0});
      }
      if ((scope & (tree_scope::children | tree_scope::descendants)) != 0) {
        // Pre-order over the raw view, iteratively.
        const bool descendants = (scope & tree_scope::descendants) != 0;
        std::vector<std::shared_ptr<ElementNode>> stack;
        std::vector<std::shared_ptr<ElementNode>> children;
        raw_children(world, *node_, children);
        stack.assign(children.rbegin(), children.rend());
        while (!stack.empty()) {
          std::shared_ptr<ElementNode> next = std::move(stack.back());
          stack.pop_back();
          if (in_view(*next, *kind)) found.push_back({next, nullptr, 0});
          if (descendants) {
            raw_children(world, *next, children);
            stack.insert(stack.end(), children.rbegin(), children.rend());
          }
        }
      }
    }
    return ElementArrayRef::adopt(new SimElementArray(shared_link(), target(), std::move(found)));
  }

 private:
  std::optional<FaultTarget> target() const { return element_target(node_->id); }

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
    const PropertyValue& value = entry->values[static_cast<std::size_t>(at - ids.begin())];
    if (ignore_default && !value.supplied) return Variant::other(vartype::unknown);
    return value.value;
  }

  std::shared_ptr<ElementNode> node_;
  std::shared_ptr<const CacheSnapshot> cache_;
  std::uint32_t entry_;
};

HrResult<ElementRef> SimElementArray::element(std::int32_t index) {
  LinkedCall call(link());
  const auto gate = enter(call, Call::element_array_get, target_);
  if (gate.kind == Kind::fail) return fail_hr(gate.code);
  if (gate.kind == Kind::null_result) return ElementRef{};
  if (index < 0 || static_cast<std::size_t>(index) >= items_.size()) return fail_hr(hresult::invalid_arg);
  const ArrayItem& item = items_[static_cast<std::size_t>(index)];
  return ElementRef::adopt(new SimElement(shared_link(), item.node, item.cache, item.entry));
}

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
    return ElementRef::adopt(new SimElement(shared_link(), std::move(node)));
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

HrResult<AutomationRef> SimAccessibility::create_automation() {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::create_automation, std::nullopt);
  if (gate.kind == Kind::fail) return fail_hr(gate.code);
  if (gate.kind == Kind::null_result) return AutomationRef{};
  if (t_com.initializations == 0) return fail_hr(hresult::co_not_initialized);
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

}  // namespace zor::platform::sim
