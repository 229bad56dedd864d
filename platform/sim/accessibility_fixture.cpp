// The accessibility trees of fixture windows ("uia" and "msaa"), and the
// desktop side's changes to them.

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/sim/accessibility.h"
#include "platform/sim/applications.h"
#include "platform/sim/internal/displays.h"
#include "platform/sim/fixture_reading.h"
#include "platform/text.h"

namespace zor::platform::sim {
namespace {

using namespace reading;

struct TextField {
  std::string_view key;
  std::string_view units_key;
  std::optional<std::u16string> ElementFields::*field;
};

constexpr std::array kElementTexts{
    TextField{"name", "name_units", &ElementFields::name},
    TextField{"value", "value_units", &ElementFields::value},
    TextField{"automation_id", "automation_id_units", &ElementFields::automation_id},
    TextField{"help_text", "help_text_units", &ElementFields::help_text},
    TextField{"accelerator_key", "accelerator_key_units", &ElementFields::accelerator_key},
    TextField{"error_description", "error_description_units", &ElementFields::error_description},
    TextField{"class_name", "class_name_units", &ElementFields::class_name},
    TextField{"framework_id", "framework_id_units", &ElementFields::framework_id},
};

struct FlagField {
  std::string_view key;
  std::optional<bool> ElementFields::*field;
};

constexpr std::array kElementFlags{
    FlagField{"enabled", &ElementFields::enabled},
    FlagField{"offscreen", &ElementFields::offscreen},
    FlagField{"password", &ElementFields::password},
    FlagField{"selected", &ElementFields::selected},
    FlagField{"read_only", &ElementFields::read_only},
    FlagField{"collapsed", &ElementFields::collapsed},
    FlagField{"focusable", &ElementFields::focusable},
    FlagField{"required", &ElementFields::required},
    FlagField{"modal", &ElementFields::modal},
};

constexpr std::array<std::string_view, 4> kExpandStates{"Collapsed", "Expanded", "PartiallyExpanded", "LeafNode"};

constexpr std::array<std::string_view, 3> kToggleStates{"Off", "On", "Indeterminate"};

constexpr std::int64_t kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();

constexpr std::array<std::string_view, 3> kTextSelections{"None", "Single", "Multiple"};

Result<void> read_element_fields(const Json& object, const std::string& path, ElementFields& f);

// An effect: {"change": id, "fields": {…}}, {"remove": id}, {"show":
// "window"}, {"focus": id or null}, {"foreground": "window" or null}.
Result<std::vector<ActEffect>> read_effects(const Json& value, const std::string& path) {
  if (!value.is_array()) return error(path, "expected an array, found " + type_name(value));
  std::vector<ActEffect> effects;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const Json& entry = value[i];
    const std::string at = item(path, i);
    if (!entry.is_object() || entry.size() == 0) {
      return error(at, "expected an effect object, found " + type_name(entry));
    }
    if (auto ok = check_fields(entry, at, {"change", "fields", "remove", "show", "focus", "foreground"}); !ok) {
      return std::unexpected(ok.error());
    }
    ActEffect effect;
    const auto element_id = [&](std::string_view key) -> Result<std::uint64_t> {
      const Json* id = find(entry, key);
      if (id->is_null() && key == "focus") return std::uint64_t{0};
      auto n = read_number(*id, member(at, key), 1, std::numeric_limits<std::int64_t>::max());
      if (!n) return std::unexpected(n.error());
      return static_cast<std::uint64_t>(*n);
    };
    const auto window_name = [&](std::string_view key) -> Result<std::string> {
      const Json* name = find(entry, key);
      if (name->is_null() && key == "foreground") return std::string();
      if (!name->is_string() || name->get_ref<const std::string&>().empty()) {
        return error(member(at, key), "expected a window id, found " + type_name(*name));
      }
      return name->get<std::string>();
    };
    const bool has_fields = find(entry, "fields") != nullptr;
    if (entry.size() != (has_fields ? 2u : 1u) || (has_fields && find(entry, "change") == nullptr)) {
      return error(at, "an effect is one of `change` (with `fields`), `remove`, `show`, `focus`, `foreground`");
    }
    if (find(entry, "change") != nullptr) {
      effect.kind = ActEffect::Kind::change;
      auto id = element_id("change");
      if (!id) return std::unexpected(id.error());
      effect.element = *id;
      const Json* fields = find(entry, "fields");
      if (fields == nullptr) return error(at, "missing field `fields`");
      const std::string fields_at = member(at, "fields");
      // What an effect changes is read now; effects of effects are refused.
      if (auto ok = check_fields(*fields, fields_at,
                                 {"control_type", "name", "name_units", "value", "value_units", "automation_id",
                                  "automation_id_units", "help_text", "help_text_units", "accelerator_key",
                                  "accelerator_key_units", "enabled", "offscreen", "password", "rect", "toggle_state",
                                  "selected", "patterns", "raw_only", "collapsed", "error_description", "error_description_units", "class_name", "class_name_units", "read_only", "text_selection",
                                  "framework_id", "framework_id_units", "focusable", "required", "modal", "expand_state", "selection_ranges", "draw"});
          !ok) {
        return std::unexpected(ok.error());
      }
      ElementFields scratch;
      if (auto ok = read_element_fields(*fields, fields_at, scratch); !ok) return std::unexpected(ok.error());
      effect.fields = fields->dump();
    } else if (find(entry, "remove") != nullptr) {
      effect.kind = ActEffect::Kind::remove;
      auto id = element_id("remove");
      if (!id) return std::unexpected(id.error());
      effect.element = *id;
    } else if (find(entry, "focus") != nullptr) {
      effect.kind = ActEffect::Kind::focus;
      auto id = element_id("focus");
      if (!id) return std::unexpected(id.error());
      effect.element = *id;
    } else {
      const bool show = find(entry, "show") != nullptr;
      effect.kind = show ? ActEffect::Kind::show : ActEffect::Kind::foreground;
      auto name = window_name(show ? "show" : "foreground");
      if (!name) return std::unexpected(name.error());
      effect.window = std::move(*name);
    }
    effects.push_back(std::move(effect));
  }
  return effects;
}

// {"append": text, "line_feeds": bool, "selections": n, "select_ignored": bool,
//  "stale_reads": n}
Result<void> read_document_write(const Json& value, const std::string& path, DocumentWrite& write) {
  if (auto ok = check_fields(value, path,
                             {"append", "append_units", "line_feeds", "selections", "select_ignored", "stale_reads"});
      !ok) {
    return ok;
  }
  auto append = read_text(value, "append", "append_units", path);
  if (!append) return std::unexpected(append.error());
  write.append = append->value_or(std::u16string());
  for (const auto& [key, field] : {std::pair{"line_feeds", &DocumentWrite::line_feeds},
                                   std::pair{"select_ignored", &DocumentWrite::select_ignored}}) {
    if (const Json* flag = find(value, key)) {
      auto b = read_bool(*flag, member(path, key));
      if (!b) return std::unexpected(b.error());
      write.*field = *b;
    }
  }
  if (const Json* count = find(value, "selections")) {
    auto n = read_int(*count, member(path, "selections"), 0, 64);
    if (!n) return std::unexpected(n.error());
    write.selections = static_cast<std::int32_t>(*n);
  }
  if (const Json* count = find(value, "stale_reads")) {
    auto n = read_int(*count, member(path, "stale_reads"), 0, 1000);
    if (!n) return std::unexpected(n.error());
    write.stale_reads = static_cast<std::int32_t>(*n);
  }
  return {};
}

// Every field of an element but `id`, `pid`, `focused` and `children`.
Result<void> read_element_fields(const Json& object, const std::string& path, ElementFields& f) {
  for (const TextField& text : kElementTexts) {
    auto value = read_text(object, text.key, text.units_key, path);
    if (!value) return std::unexpected(value.error());
    if (*value) f.*text.field = std::move(**value);
  }
  for (const FlagField& flag : kElementFlags) {
    if (const Json* value = find(object, flag.key)) {
      auto b = read_bool(*value, member(path, flag.key));
      if (!b) return std::unexpected(b.error());
      f.*flag.field = *b;
    }
  }
  if (const Json* value = find(object, "control_type")) {
    auto id = read_named(*value, member(path, "control_type"), control_type_from_name, "control type");
    if (!id) return std::unexpected(id.error());
    f.control_type = *id;
  }
  if (const Json* value = find(object, "toggle_state")) {
    auto state = read_named(
        *value, member(path, "toggle_state"),
        [](std::string_view name) -> std::optional<std::int32_t> {
          for (std::size_t i = 0; i < kToggleStates.size(); ++i) {
            if (kToggleStates[i] == name) return static_cast<std::int32_t>(i);
          }
          return std::nullopt;
        },
        "toggle state");
    if (!state) return std::unexpected(state.error());
    f.toggle_state = *state;
  }
  if (const Json* value = find(object, "rect")) {
    auto r = read_rect(*value, member(path, "rect"));
    if (!r) return std::unexpected(r.error());
    f.rect = *r;
  }
  // {"label": text, "font_size": px, "face": "#rrggbb", "ink": "#rrggbb"}:
  // how the painter draws the element (every field may be left out).
  if (const Json* value = find(object, "draw")) {
    const std::string at = member(path, "draw");
    if (auto ok = check_fields(*value, at, {"label", "label_units", "font_size", "face", "ink"}); !ok) return ok;
    auto label = read_text(*value, "label", "label_units", at);
    if (!label) return std::unexpected(label.error());
    if (*label) f.look.label = std::move(**label);
    if (const Json* size = find(*value, "font_size")) {
      auto n = read_int(*size, member(at, "font_size"), 4, 200);
      if (!n) return std::unexpected(n.error());
      f.look.font_size = static_cast<double>(*n);
    }
    for (const auto& [key, colour] : {std::pair{"face", &ElementLook::face}, std::pair{"ink", &ElementLook::ink}}) {
      if (const Json* c = find(*value, key)) {
        auto rgb = read_colour(*c, member(at, key));
        if (!rgb) return std::unexpected(rgb.error());
        f.look.*colour = *rgb;
      }
    }
  }
  if (const Json* value = find(object, "raw_only")) {
    auto b = read_bool(*value, member(path, "raw_only"));
    if (!b) return std::unexpected(b.error());
    f.raw_only = *b;
  }
  // {"offset": n, "max_offset": n, "horizontal_offset": n,
  //  "horizontal_max_offset": n, "large_step": n, "small_step": n,
  //  "vertical": bool}: a scroll container, in pixels (every field may be
  //  left out).
  if (const Json* value = find(object, "scroll")) {
    const std::string at = member(path, "scroll");
    if (auto ok = check_fields(*value, at,
                               {"offset", "max_offset", "horizontal_offset", "horizontal_max_offset", "large_step",
                                "small_step", "vertical"});
        !ok) {
      return ok;
    }
    ElementScroll scroll;
    for (const auto& [key, field] : {std::pair{"offset", &ElementScroll::offset},
                                     std::pair{"max_offset", &ElementScroll::max_offset},
                                     std::pair{"horizontal_offset", &ElementScroll::horizontal_offset},
                                     std::pair{"horizontal_max_offset", &ElementScroll::horizontal_max_offset},
                                     std::pair{"large_step", &ElementScroll::large_step},
                                     std::pair{"small_step", &ElementScroll::small_step}}) {
      if (const Json* n = find(*value, key)) {
        auto read = read_int(*n, member(at, key), 0, std::numeric_limits<std::int32_t>::max());
        if (!read) return std::unexpected(read.error());
        scroll.*field = static_cast<std::int32_t>(*read);
      }
    }
    if (const Json* vertical = find(*value, "vertical")) {
      auto b = read_bool(*vertical, member(at, "vertical"));
      if (!b) return std::unexpected(b.error());
      scroll.vertical = *b;
    }
    if (scroll.offset > scroll.max_offset) return error(member(at, "offset"), "the offset lies past `max_offset`");
    if (scroll.horizontal_offset > scroll.horizontal_max_offset) {
      return error(member(at, "horizontal_offset"), "the offset lies past `horizontal_max_offset`");
    }
    f.scroll = scroll;
  }
  if (const Json* value = find(object, "patterns")) {
    const std::string at = member(path, "patterns");
    if (!value->is_array()) {
      return error(at, "expected an array, found " + type_name(*value));
    }
    std::vector<PatternId> patterns;
    for (std::size_t i = 0; i < value->size(); ++i) {
      const Json& entry = (*value)[i];
      const auto known_names = [] { return quoted_names(pattern_names(), [](std::string_view n) { return n; }); };
      if (entry.is_string()) {
        auto id = pattern_from_name(entry.get_ref<const std::string&>());
        if (!id) {
          return error(item(at, i), "unknown pattern `" + entry.get<std::string>() + "`, expected one of " +
                                        known_names());
        }
        patterns.push_back(*id);
        continue;
      }
      auto n = read_int(entry, item(at, i), kInt32Min, kInt32Max);
      if (!n) return std::unexpected(n.error());
      if (!is_known_pattern(static_cast<PatternId>(*n))) {
        return error(item(at, i), "unknown pattern " + std::to_string(*n) + ", expected one of " + known_names());
      }
      patterns.push_back(static_cast<PatternId>(*n));
    }
    f.patterns = std::move(patterns);
  }
  if (const Json* value = find(object, "text_selection")) {
    auto mode = read_named(
        *value, member(path, "text_selection"),
        [](std::string_view name) -> std::optional<std::int32_t> {
          for (std::size_t i = 0; i < kTextSelections.size(); ++i) {
            if (kTextSelections[i] == name) return static_cast<std::int32_t>(i);
          }
          return std::nullopt;
        },
        "text selection");
    if (!mode) return std::unexpected(mode.error());
    f.text_selection = *mode;
  }
  if (const Json* value = find(object, "write")) {
    if (auto ok = read_document_write(*value, member(path, "write"), f.write); !ok) return ok;
  }
  if (const Json* value = find(object, "expand_state")) {
    auto state = read_named(
        *value, member(path, "expand_state"),
        [](std::string_view name) -> std::optional<std::int32_t> {
          for (std::size_t i = 0; i < kExpandStates.size(); ++i) {
            if (kExpandStates[i] == name) return static_cast<std::int32_t>(i);
          }
          return std::nullopt;
        },
        "expand state");
    if (!state) return std::unexpected(state.error());
    f.expand_state = *state;
  }
  // [[start, end], …]: at most 1024 ranges of UTF-16 units, start <= end.
  if (const Json* value = find(object, "selection_ranges")) {
    const std::string at = member(path, "selection_ranges");
    if (!value->is_array()) return error(at, "expected an array, found " + type_name(*value));
    if (value->size() > 1024) return error(at, "at most 1024 ranges");
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    for (std::size_t i = 0; i < value->size(); ++i) {
      const Json& pair = (*value)[i];
      const std::string here = item(at, i);
      if (!pair.is_array() || pair.size() != 2) return error(here, "expected [start, end]");
      auto start = read_int(pair[0], item(here, 0), 0, kInt32Max);
      if (!start) return std::unexpected(start.error());
      auto end = read_int(pair[1], item(here, 1), *start, kInt32Max);
      if (!end) return std::unexpected(end.error());
      ranges.emplace_back(*start, *end);
    }
    f.selection_ranges = std::move(ranges);
  }
  // {"value", "minimum", "maximum"}: finite numbers, the value within.
  if (const Json* value = find(object, "range")) {
    const std::string at = member(path, "range");
    if (!value->is_object()) return error(at, "expected an object, found " + type_name(*value));
    if (auto ok = check_fields(*value, at, {"value", "minimum", "maximum"}); !ok) return ok;
    ElementFields::Range range = f.range.value_or(ElementFields::Range{});
    for (const auto& [key, field] : {std::pair{"value", &ElementFields::Range::value},
                                     std::pair{"minimum", &ElementFields::Range::minimum},
                                     std::pair{"maximum", &ElementFields::Range::maximum}}) {
      if (const Json* number = find(*value, key)) {
        if (!number->is_number() || !std::isfinite(number->get<double>())) {
          return error(member(at, key), "expected a finite number");
        }
        range.*field = number->get<double>();
      }
    }
    if (!(range.minimum <= range.value && range.value <= range.maximum)) {
      return error(at, "expected minimum <= value <= maximum");
    }
    f.range = range;
  }
  for (const auto& [key, field] : {std::pair{"on_invoke", &ElementFields::on_invoke},
                                   std::pair{"on_toggle", &ElementFields::on_toggle},
                                   std::pair{"on_expand", &ElementFields::on_expand},
                                   std::pair{"on_select", &ElementFields::on_select},
                                   std::pair{"on_set_value", &ElementFields::on_set_value},
                                   std::pair{"on_scroll", &ElementFields::on_scroll}}) {
    if (const Json* value = find(object, key)) {
      auto effects = read_effects(*value, member(path, key));
      if (!effects) return std::unexpected(effects.error());
      f.*field = std::move(*effects);
    }
  }
  // How SetFocus lands: "at_once", "never", or {"delay_ms": n} (at most a
  // day).
  if (const Json* value = find(object, "set_focus")) {
    const std::string at = member(path, "set_focus");
    if (value->is_string() && value->get_ref<const std::string&>() == "at_once") {
      f.focus_never = false;
      f.focus_delay = std::chrono::milliseconds(0);
    } else if (value->is_string() && value->get_ref<const std::string&>() == "never") {
      f.focus_never = true;
    } else if (value->is_object()) {
      if (auto ok = check_fields(*value, at, {"delay_ms"}); !ok) return ok;
      const Json* delay = find(*value, "delay_ms");
      if (delay == nullptr) return error(at, "missing field `delay_ms`");
      auto ms = read_int(*delay, member(at, "delay_ms"), 0, 24LL * 3600 * 1000);
      if (!ms) return std::unexpected(ms.error());
      f.focus_never = false;
      f.focus_delay = std::chrono::milliseconds(*ms);
    } else {
      return error(at, "expected \"at_once\", \"never\" or {\"delay_ms\": n}");
    }
  }
  return {};
}

// A variant as fixtures write it: null (VT_EMPTY), a boolean, a 32-bit
// integer, a string, or {"vartype": n} for a value of another type.
Result<Variant> read_variant(const Json& value, const std::string& path) {
  switch (value.type()) {
    case Json::value_t::null:
      return Variant{};
    case Json::value_t::boolean:
      return Variant::from_bool(value.get<bool>());
    case Json::value_t::string:
      return Variant::from_string(utf8_to_utf16(value.get_ref<const std::string&>()));
    case Json::value_t::object: {
      if (auto ok = check_fields(value, path, {"vartype"}); !ok) return std::unexpected(ok.error());
      const Json* type = find(value, "vartype");
      if (type == nullptr) return error(path, "missing field `vartype`");
      auto n = read_int(*type, member(path, "vartype"), 0, 0xFFFF);
      if (!n) return std::unexpected(n.error());
      const auto vt = static_cast<std::uint16_t>(*n);
      if (vt == vartype::empty || vt == vartype::i4 || vt == vartype::bstr || vt == vartype::boolean) {
        return error(member(path, "vartype"), "a value of this type is written as JSON (null, an integer, a string, "
                                              "a boolean)");
      }
      return Variant::other(vt);
    }
    default: {
      auto n = read_int(value, path, kInt32Min, kInt32Max);
      if (!n) return std::unexpected(n.error());
      return Variant::from_int32(static_cast<std::int32_t>(*n));
    }
  }
}

// Every field of an MSAA object but `id` and `children`.
Result<void> read_msaa_fields(const Json& object, const std::string& path, MsaaNode& node) {
  if (const Json* role = find(object, "role")) {
    auto v = read_variant(*role, member(path, "role"));
    if (!v) return std::unexpected(v.error());
    node.role = std::move(*v);
  }
  auto name = read_text(object, "name", "name_units", path);
  if (!name) return std::unexpected(name.error());
  if (*name) node.name = std::move(**name);
  auto action = read_text(object, "default_action", "default_action_units", path);
  if (!action) return std::unexpected(action.error());
  if (*action) node.default_action = std::move(**action);
  if (const Json* location = find(object, "location")) {
    const std::string at = member(path, "location");
    if (!location->is_array() || location->size() != 4) {
      return error(at, "expected [x, y, width, height], found " + type_name(*location));
    }
    std::array<std::int32_t, 4> parts{};
    for (std::size_t i = 0; i < 4; ++i) {
      auto n = read_int((*location)[i], item(at, i), kInt32Min, kInt32Max);
      if (!n) return std::unexpected(n.error());
      parts[i] = static_cast<std::int32_t>(*n);
    }
    node.location = MsaaLocation{parts[0], parts[1], parts[2], parts[3]};
  }
  return {};
}

// An element's or object's fixture id: unique among the live ones of the
// desktop and within the tree being read.
Result<std::uint64_t> read_id(const World& world, const Json& object, const std::string& path,
                              std::unordered_set<std::uint64_t>& taken) {
  const Json* value = find(object, "id");
  if (value == nullptr) return std::uint64_t{0};
  auto n = read_number(*value, member(path, "id"), 1, std::numeric_limits<std::int64_t>::max());
  if (!n) return std::unexpected(n.error());
  const auto id = static_cast<std::uint64_t>(*n);
  if (world.element_ids.contains(id) || world.msaa_ids.contains(id) || !taken.insert(id).second) {
    return error(member(path, "id"), "the element id " + std::to_string(id) + " is taken");
  }
  return id;
}

Result<const Json*> read_children(const Json& object, const std::string& path) {
  const Json* children = find(object, "children");
  if (children != nullptr && !children->is_array()) {
    return error(member(path, "children"), "expected an array, found " + type_name(*children));
  }
  return children;
}

std::string too_many() {
  return "a window's tree holds at most " + std::to_string(kMaxTreeElements) + " elements";
}

std::string nesting_error(int limit) {
  return "elements nest deeper than " + std::to_string(limit) + " levels below the window's own";
}

// What a tree reader works through: a member still to read, pre-order.
template <class Node>
struct Pending {
  const Json* json;
  std::string path;
  std::shared_ptr<Node> parent;
  int depth;
};

// Queues an entry's children, counted as they are queued so that an
// oversized tree fails before it is read, and links the node under its
// parent or as the window's root.
template <typename Node>
Result<void> place_node(const Json& entry, const Pending<Node>& next, const std::shared_ptr<Node>& node,
                        const WindowState& window, std::size_t& count, std::vector<Pending<Node>>& work,
                        std::shared_ptr<Node>& root) {
  auto children = read_children(entry, next.path);
  if (!children) return std::unexpected(children.error());
  if (*children != nullptr) {
    const std::string at = member(next.path, "children");
    count += (*children)->size();
    if (count > kMaxTreeElements) return error(at, too_many());
    for (std::size_t i = (*children)->size(); i-- > 0;) {
      work.push_back({&(**children)[i], item(at, i), node, next.depth + 1});
    }
  }
  if (next.parent) {
    node->parent = next.parent;
    next.parent->children.push_back(node);
  } else {
    node->window = window.id;
    root = node;
  }
  return {};
}

}  // namespace

std::shared_ptr<ElementNode> window_element(const WindowState& window) {
  auto node = std::make_shared<ElementNode>();
  node->window = window.id;
  node->follows_child_windows = true;
  node->fields.pid = window.pid;
  return node;
}

std::shared_ptr<MsaaNode> window_client_object(const WindowState& window) {
  auto node = std::make_shared<MsaaNode>();
  node->window = window.id;
  return node;
}

std::expected<std::shared_ptr<ElementNode>, std::string> read_uia_tree(World& world, const Json& tree,
                                                                      const std::string& path,
                                                                      const WindowState& window,
                                                                      std::vector<ElementPlacement>& placements) {
  std::unordered_set<std::uint64_t> taken;
  std::vector<std::shared_ptr<ElementNode>> with_ids;
  std::shared_ptr<ElementNode> root;
  std::shared_ptr<ElementNode> focus;
  std::size_t count = 1;
  // Iterative, so no nesting can exhaust the stack; the depth limit keeps
  // every later walk of the tree short.
  std::vector<Pending<ElementNode>> work{{&tree, path, nullptr, 0}};
  while (!work.empty()) {
    Pending<ElementNode> next = std::move(work.back());
    work.pop_back();
    if (next.depth > kMaxElementDepth) return error(next.path, nesting_error(kMaxElementDepth));
    const Json& entry = *next.json;
    // A descendant window's own element goes here.
    if (next.parent && entry.is_object() && find(entry, "window") != nullptr) {
      if (entry.size() != 1) {
        return error(next.path, "an element that stands for a window's own element is {\"window\": id} alone");
      }
      auto placeholder = std::make_shared<ElementNode>();
      placeholder->parent = next.parent;
      next.parent->children.push_back(placeholder);
      placements.push_back({placeholder, window.id, find(entry, "window"), member(next.path, "window")});
      continue;
    }
    // An edit's own element shows the edit's text and selection.
    if (!next.parent && window.behaviour == WindowBehaviour::edit) {
      for (const std::string_view key : {"value", "value_units", "write"}) {
        if (find(entry, key) != nullptr) {
          return error(member(next.path, key), "an edit window's element shows the edit's own text (its `text`)");
        }
      }
    }
    if (auto ok = check_fields(entry, next.path,
                               {"id", "control_type", "name", "name_units", "value", "value_units", "automation_id",
                                "automation_id_units", "help_text", "help_text_units", "accelerator_key",
                                "accelerator_key_units", "enabled", "offscreen", "password", "rect", "toggle_state",
                                "selected", "patterns", "raw_only", "collapsed", "error_description",
                                "error_description_units", "class_name", "class_name_units", "pid", "children",
                                "read_only", "scroll",
                                "text_selection", "write", "on_invoke", "on_toggle", "on_expand", "on_select",
                                "on_set_value", "focused", "set_focus", "range", "on_scroll", "framework_id", "framework_id_units", "focusable", "required", "modal", "expand_state", "selection_ranges", "awaits_hit_test", "draw"});
        !ok) {
      return std::unexpected(ok.error());
    }
    auto node = std::make_shared<ElementNode>();
    auto id = read_id(world, entry, next.path, taken);
    if (!id) return std::unexpected(id.error());
    node->id = *id;
    if (auto ok = read_element_fields(entry, next.path, node->fields); !ok) return std::unexpected(ok.error());
    if (const Json* focused = find(entry, "focused")) {
      auto b = read_bool(*focused, member(next.path, "focused"));
      if (!b) return std::unexpected(b.error());
      if (*b) {
        if (focus) return error(member(next.path, "focused"), "another element of the tree has the focus");
        focus = node;
      }
    }
    if (const Json* awaits = find(entry, "awaits_hit_test")) {
      if (next.parent) return error(member(next.path, "awaits_hit_test"), "only a window's own element waits for a hit test");
      auto flag = read_bool(*awaits, member(next.path, "awaits_hit_test"));
      if (!flag) return std::unexpected(flag.error());
      node->fields.awaits_hit_test = *flag;
    }
    if (const Json* pid = find(entry, "pid")) {
      auto n = read_u32(*pid, member(next.path, "pid"));
      if (!n) return std::unexpected(n.error());
      node->fields.pid = *n;
    } else {
      node->fields.pid = next.parent ? next.parent->fields.pid : window.pid;
    }
    if (auto placed = place_node(entry, next, node, window, count, work, root); !placed) {
      return std::unexpected(placed.error());
    }
    if (node->id != 0) with_ids.push_back(std::move(node));
  }
  for (auto& node : with_ids) {
    world.element_ids.emplace(node->id, node);
  }
  if (focus) world.focused_element = focus;
  return root;
}

std::expected<void, std::string> place_window_elements(World& world, const std::vector<ElementPlacement>& placements) {
  for (const ElementPlacement& placement : placements) {
    auto placed = resolve_window(world, *placement.window, placement.path, true);
    if (!placed) return std::unexpected(placed.error());
    const WindowState* w = world.find(*placed);
    const WindowState* up = w;
    for (std::size_t hops = 0; up != nullptr && up->id != placement.tree_window && hops <= world.windows.size();
         ++hops) {
      up = up->parent == world.desktop ? nullptr : world.find(up->parent);
    }
    if (up == nullptr || w->id == placement.tree_window) {
      return error(placement.path, "names no descendant window of the tree's window");
    }
    if (!w->uia || w->uia->parent.lock()) return error(placement.path, "the window's element is placed already");
    const auto parent = placement.placeholder->parent.lock();
    if (!parent) return error(placement.path, "the tree's element is gone");
    std::replace(parent->children.begin(), parent->children.end(), placement.placeholder, w->uia);
    w->uia->parent = parent;
    placement.placeholder->parent.reset();
  }
  return {};
}

std::expected<std::shared_ptr<MsaaNode>, std::string> read_msaa_tree(World& world, const Json& tree,
                                                                    const std::string& path,
                                                                    const WindowState& window) {
  std::unordered_set<std::uint64_t> taken;
  std::vector<std::shared_ptr<MsaaNode>> with_ids;
  std::shared_ptr<MsaaNode> root;
  std::size_t count = 1;
  std::vector<Pending<MsaaNode>> work{{&tree, path, nullptr, 0}};
  while (!work.empty()) {
    Pending<MsaaNode> next = std::move(work.back());
    work.pop_back();
    if (next.depth > kMaxElementDepth) return error(next.path, nesting_error(kMaxElementDepth));
    const Json& entry = *next.json;
    // A simple child: its child id, which is its place among its siblings.
    if (next.parent && !entry.is_object()) {
      const std::size_t place = next.parent->children.size() + 1;
      auto n = read_int(entry, next.path, 1, kInt32Max);
      if (!n) return std::unexpected(n.error());
      if (static_cast<std::size_t>(*n) != place) {
        return error(next.path, "a simple child's id is its place among the children, " + std::to_string(place));
      }
      next.parent->children.push_back(nullptr);
      continue;
    }
    if (auto ok = check_fields(entry, next.path,
                               {"id", "role", "name", "name_units", "default_action", "default_action_units",
                                "location", "children"});
        !ok) {
      return std::unexpected(ok.error());
    }
    auto node = std::make_shared<MsaaNode>();
    auto id = read_id(world, entry, next.path, taken);
    if (!id) return std::unexpected(id.error());
    node->id = *id;
    if (auto ok = read_msaa_fields(entry, next.path, *node); !ok) return std::unexpected(ok.error());
    if (auto placed = place_node(entry, next, node, window, count, work, root); !placed) {
      return std::unexpected(placed.error());
    }
    if (node->id != 0) with_ids.push_back(std::move(node));
  }
  for (auto& node : with_ids) {
    world.msaa_ids.emplace(node->id, node);
  }
  return root;
}

std::expected<void, std::string> change_element(World& world, std::uint64_t id, const Json& fields) {
  const std::string path = "element";
  if (auto it = world.element_ids.find(id); it != world.element_ids.end()) {
    if (auto ok = check_fields(fields, path,
                               {"control_type", "name", "name_units", "value", "value_units", "automation_id",
                                "automation_id_units", "help_text", "help_text_units", "accelerator_key",
                                "accelerator_key_units", "enabled", "offscreen", "password", "rect", "toggle_state",
                                "selected", "patterns", "raw_only", "collapsed", "error_description",
                                "error_description_units", "class_name", "class_name_units", "pid", "read_only",
                                "scroll", "text_selection", "write", "on_invoke", "on_toggle", "on_expand", "on_select",
                                "on_set_value", "set_focus", "range", "on_scroll", "framework_id", "framework_id_units", "focusable", "required", "modal", "expand_state", "selection_ranges", "draw"});
        !ok) {
      return ok;
    }
    if (element_edit(world, *it->second) != nullptr) {
      for (const std::string_view key : {"value", "value_units", "write"}) {
        if (find(fields, key) != nullptr) {
          return error(member(path, key), "an edit window's element shows the edit's own text");
        }
      }
    }
    ElementFields changed = it->second->fields;
    if (auto ok = read_element_fields(fields, path, changed); !ok) return ok;
    if (const Json* pid = find(fields, "pid")) {
      auto n = read_u32(*pid, member(path, "pid"));
      if (!n) return std::unexpected(n.error());
      changed.pid = *n;
    }
    it->second->fields = std::move(changed);
    return {};
  }
  if (auto it = world.msaa_ids.find(id); it != world.msaa_ids.end()) {
    if (auto ok = check_fields(fields, path,
                               {"role", "name", "name_units", "default_action", "default_action_units", "location"});
        !ok) {
      return ok;
    }
    MsaaNode changed;
    changed.role = it->second->role;
    changed.name = it->second->name;
    changed.default_action = it->second->default_action;
    changed.location = it->second->location;
    if (auto ok = read_msaa_fields(fields, path, changed); !ok) return ok;
    it->second->role = std::move(changed.role);
    it->second->name = std::move(changed.name);
    it->second->default_action = std::move(changed.default_action);
    it->second->location = changed.location;
    return {};
  }
  return std::unexpected("no live element has the id " + std::to_string(id));
}

std::expected<void, std::string> add_element(World& world, std::uint64_t parent, const Json& tree) {
  const auto found = world.element_ids.find(parent);
  if (found == world.element_ids.end()) return std::unexpected("no live element has the id " + std::to_string(parent));
  // The window whose tree holds the parent: its root's.
  std::shared_ptr<ElementNode> root = found->second;
  for (std::size_t hops = 0; hops <= static_cast<std::size_t>(kMaxElementDepth) + 1; ++hops) {
    auto up = root->parent.lock();
    if (!up) break;
    root = std::move(up);
  }
  const WindowState* window = world.find(root->window);
  if (window == nullptr) return std::unexpected("the element with the id " + std::to_string(parent) + " is in no window's tree");
  std::vector<ElementPlacement> placements;
  auto node = read_uia_tree(world, tree, "element", *window, placements);
  if (!node) return std::unexpected(node.error());
  if (!placements.empty()) {
    world.retire(*node);
    return error("element", "an added element cannot stand for a window's own element");
  }
  (*node)->window = {};
  (*node)->parent = found->second;
  found->second->children.push_back(*node);
  return {};
}

bool remove_element(World& world, std::uint64_t id) {
  if (auto it = world.element_ids.find(id); it != world.element_ids.end()) {
    if (it->second->window) return false;
    const auto node = it->second;
    world.retire(node);
    return true;
  }
  if (auto it = world.msaa_ids.find(id); it != world.msaa_ids.end()) {
    if (it->second->window) return false;
    const auto node = it->second;
    world.retire(node);
    return true;
  }
  return false;
}

}  // namespace zor::platform::sim
