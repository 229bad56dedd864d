#include "driver/core/browser/snapshot/page_capture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <charconv>
#include <string>
#include <unordered_set>

#include "common/utf8.h"
#include "driver/core/browser/snapshot/capture_values.h"

namespace zor::driver::core::browser {

namespace cv = capture_values;

namespace {

// The "attributes" list of a DOM node: string items two by two, names
// lowered, the first of equal names kept.
std::map<std::string, std::string> read_record_attributes(const Json& node) {
  std::map<std::string, std::string> out;
  const Json* list = find_member(node, "attributes");
  if (list == nullptr || !list->is_array()) return out;
  std::vector<const std::string*> strings;
  for (const Json& item : *list) {
    if (item.is_string()) strings.push_back(&item.get_ref<const std::string&>());
  }
  for (std::size_t i = 0; i + 1 < strings.size(); i += 2) {
    out.try_emplace(cv::ascii_lower(*strings[i]), *strings[i + 1]);
  }
  return out;
}

struct CaptureInlineStyleMarks {
  bool hides = false;          // some declaration hides the element
  bool hides_subtree = false;  // display none or opacity 0: nothing below can show
};

// The declarations of a "style" attribute: "name: value" separated by
// semicolons, names trimmed and lowered, the last declaration of a name
// winning. No comments, escapes or shorthands are understood.
CaptureInlineStyleMarks read_capture_inline_style(std::string_view style) {
  std::map<std::string, std::string> declared;
  while (!style.empty()) {
    const std::size_t end = std::min(style.find(';'), style.size());
    const std::string_view declaration = style.substr(0, end);
    style.remove_prefix(std::min(end + 1, style.size()));
    const std::size_t colon = declaration.find(':');
    if (colon == std::string_view::npos) continue;
    declared.insert_or_assign(cv::ascii_lower(cv::trim_ascii(declaration.substr(0, colon))),
                              std::string(declaration.substr(colon + 1)));
  }
  CaptureInlineStyleMarks marks;
  for (const auto& [name, value] : declared) {
    if (!style_hides_element(name, value)) continue;
    marks.hides = true;
    if (name == "display" || name == "opacity") marks.hides_subtree = true;
  }
  return marks;
}

const std::string* record_attribute(const DomNodeRecord* record, std::string_view name) {
  if (record == nullptr) return nullptr;
  const auto found = record->attributes.find(std::string(name));
  return found == record->attributes.end() ? nullptr : &found->second;
}

const std::string* layout_style(const LayoutSnapshotEntry* layout, std::string_view name) {
  if (layout == nullptr) return nullptr;
  const auto found = layout->styles.find(std::string(name));
  return found == layout->styles.end() ? nullptr : &found->second;
}

// Roles a person acts on, as the accessibility tree and the role table name
// them (lower case).
constexpr std::array<std::string_view, 25> kCaptureInteractiveRoles = {
    "button",        "checkbox",    "combobox",         "disclosuretriangle", "link",           "listbox",
    "listboxoption", "menuitem",    "menuitemcheckbox", "menuitemradio",      "menulistoption", "menulistpopup",
    "option",        "popupbutton", "radio",            "searchbox",          "slider",         "spinbutton",
    "summary",       "switch",      "tab",              "textbox",            "textfield",      "togglebutton",
    "treeitem"};

}  // namespace

void walk_dom_nodes(const Json& root, const DomWalkStart& start, std::int64_t& order, DomRecords& store) {
  struct Item {
    const Json* node;
    bool parent_hidden;
    bool parent_hidden_subtree;
    std::optional<std::int64_t> parent;
    std::optional<std::string> frame_id;
  };
  std::vector<Item> stack;
  stack.push_back(Item{&root, start.parent_hidden, start.parent_hidden_subtree, start.parent_backend_node_id,
                       start.frame_id});
  while (!stack.empty()) {
    Item item = std::move(stack.back());
    stack.pop_back();
    const Json& node = *item.node;
    if (!node.is_object()) continue;
    DomNodeRecord record;
    record.parent_backend_node_id = item.parent;
    record.frame_id = item.frame_id;
    record.order_index = order;
    order = order == std::numeric_limits<std::int64_t>::max() ? order : order + 1;
    if (const std::string* name = cv::string_member(node, "nodeName")) record.node_name = cv::ascii_lower(*name);
    const bool element = cv::int64_of(find_member(node, "nodeType")) == 1;
    bool own_hidden = false;
    bool own_subtree = false;
    if (element) {
      record.attributes = read_record_attributes(node);
      const std::string* aria_hidden = record_attribute(&record, "aria-hidden");
      own_hidden = record.attributes.contains("hidden") ||
                   (aria_hidden != nullptr && cv::ascii_lower(cv::trim_ascii(*aria_hidden)) == "true");
      if (const std::string* inline_style = record_attribute(&record, "style")) {
        const CaptureInlineStyleMarks marks = read_capture_inline_style(*inline_style);
        own_hidden = own_hidden || marks.hides;
        own_subtree = marks.hides_subtree;
      }
    }
    record.hidden = item.parent_hidden || own_hidden || own_subtree;
    record.hidden_subtree = item.parent_hidden_subtree || own_subtree;
    if (element && record.hidden && !item.parent_hidden) ++store.hidden_elements;
    const auto backend = cv::int64_of(find_member(node, "backendNodeId"));
    const bool hidden = record.hidden;
    const bool hidden_subtree = record.hidden_subtree;
    const std::optional<std::int64_t> below = backend ? backend : item.parent;
    if (backend) store.records.insert_or_assign(*backend, std::move(record));

    if (const Json* content = find_member(node, "contentDocument")) {
      std::optional<std::string> frame;
      if (const Json* owner_frame = find_member(node, "frameId")) {
        if (owner_frame->is_string()) frame = owner_frame->get<std::string>();
      } else if (const std::string* own = cv::string_member(*content, "frameId")) {
        frame = *own;
      }
      stack.push_back(Item{content, hidden, hidden_subtree, below, std::move(frame)});
    }
    if (const Json* shadows = find_member(node, "shadowRoots"); shadows != nullptr && shadows->is_array()) {
      for (auto it = shadows->rbegin(); it != shadows->rend(); ++it) {
        stack.push_back(Item{&*it, hidden, hidden_subtree, below, item.frame_id});
      }
    }
    if (const Json* children = find_member(node, "children"); children != nullptr && children->is_array()) {
      for (auto it = children->rbegin(); it != children->rend(); ++it) {
        stack.push_back(Item{&*it, hidden, hidden_subtree, below, item.frame_id});
      }
    }
  }
}

bool is_dom_ancestor(const DomRecords& records, std::int64_t ancestor, std::int64_t node) {
  const auto start = records.records.find(node);
  if (start == records.records.end()) return false;
  std::optional<std::int64_t> at = start->second.parent_backend_node_id;
  // A path without a cycle has at most one step per record.
  for (std::size_t steps = 0; at && steps <= records.records.size(); ++steps) {
    if (*at == ancestor) return true;
    const auto found = records.records.find(*at);
    if (found == records.records.end()) return false;
    at = found->second.parent_backend_node_id;
  }
  return false;
}

std::vector<InteractivityReason> interactivity_reasons(std::string_view role, const DomNodeRecord* record,
                                                       const std::map<std::string, Json>* properties,
                                                       const LayoutSnapshotEntry* layout) {
  std::vector<InteractivityReason> out;
  if (properties != nullptr) {
    const auto disabled = properties->find("disabled");
    if (disabled != properties->end() && disabled->second.is_boolean() && disabled->second.get<bool>()) return out;
  }
  if (std::ranges::find(kCaptureInteractiveRoles, role) != kCaptureInteractiveRoles.end()) {
    out.push_back(InteractivityReason::role);
  }
  if (const std::string* editable = record_attribute(record, "contenteditable");
      editable != nullptr && cv::ascii_lower(cv::trim_ascii(*editable)) != "false") {
    out.push_back(InteractivityReason::contenteditable);
  }
  if (record_attribute(record, "onclick") != nullptr) out.push_back(InteractivityReason::onclick);
  if (const std::string* tabindex = record_attribute(record, "tabindex")) {
    const std::string_view text = cv::trim_ascii(*tabindex);
    std::int64_t index = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), index);
    if (error == std::errc() && end == text.data() + text.size() && index >= 0) {
      out.push_back(InteractivityReason::tabindex);
    }
  }
  const std::string* cursor = layout_style(layout, "cursor");
  const std::string* pointer_events = layout_style(layout, "pointer-events");
  if (cursor != nullptr && *cursor == "pointer" && (pointer_events == nullptr || *pointer_events != "none")) {
    out.push_back(InteractivityReason::cursor);
  }
  if (layout != nullptr && layout->scroll_rect && layout->client_rect) {
    auto scrolls = [&](std::string_view name) {
      const std::string* overflow = layout_style(layout, name);
      return overflow != nullptr && (*overflow == "auto" || *overflow == "scroll");
    };
    if ((scrolls("overflow-x") && layout->scroll_rect->width > layout->client_rect->width) ||
        (scrolls("overflow-y") && layout->scroll_rect->height > layout->client_rect->height)) {
      out.push_back(InteractivityReason::scrollable);
    }
  }
  return out;
}

std::optional<std::string> ax_value_text(const Json* value) {
  const Json* inner = find_member(value, "value");
  if (inner == nullptr) return std::nullopt;
  if (inner->is_string()) return inner->get<std::string>();
  if (inner->is_boolean()) return inner->get<bool>() ? "true" : "false";
  if (inner->is_number()) return compact(*inner);
  return std::nullopt;
}

std::vector<std::pair<std::string, Json>> ax_state_properties(const Json& node) {
  static constexpr std::array<std::string_view, 9> kStates = {
      "checked", "focused", "pressed", "disabled", "editable", "expanded", "required", "selected", "focusable"};
  std::vector<std::pair<std::string, Json>> out;
  const Json* list = find_member(node, "properties");
  if (list == nullptr || !list->is_array()) return out;
  for (const Json& property : *list) {
    const std::string* name = cv::string_member(property, "name");
    if (name == nullptr || std::find(kStates.begin(), kStates.end(), *name) == kStates.end()) continue;
    const Json* value = find_member(find_member(property, "value"), "value");
    out.emplace_back(*name, value != nullptr ? *value : Json(nullptr));
  }
  return out;
}

std::optional<std::string> normalize_node_text(std::string_view text) {
  auto blank = [](char32_t c) {
    return is_unicode_white_space(c) || c == 0x2007 || (c >= 0x200B && c <= 0x200D) || c == 0x202F || c == 0x2060 ||
           c == 0xFEFF || (c >= 0xE000 && c <= 0xF8FF);
  };
  std::string out;
  std::size_t chars = 0;
  bool pending_space = false;
  std::size_t i = 0;
  while (i < text.size() && chars < kNodeTextMaxChars) {
    // A byte that starts no well-formed sequence is kept as one character.
    const Utf8Step step = decode_utf8_step(text, i);
    const std::size_t length = step.valid ? step.length : 1;
    const char32_t cp = step.code_point;
    if (blank(cp)) {
      pending_space = !out.empty();
    } else {
      if (pending_space) {
        if (++chars > kNodeTextMaxChars) break;
        out.push_back(' ');
        pending_space = false;
      }
      out.append(text.substr(i, length));
      ++chars;
    }
    i += length;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

bool keep_text_node(const std::unordered_map<std::string, std::string>& names, const PageNode& node) {
  if (node.role != "text" && node.role != "statictext") return true;
  if (!node.name) return false;
  if (node.parent_id) {
    const auto parent = names.find(*node.parent_id);
    if (parent != names.end() && parent->second == *node.name) return false;
  }
  return true;
}

namespace {

// The role of an element the accessibility tree leaves out.
std::string capture_dom_only_role(const DomNodeRecord& record) {
  if (const std::string* role = record_attribute(&record, "role")) return cv::ascii_lower(*role);
  const std::string& tag = record.node_name;
  if (tag == "a") return "link";
  if (tag == "button") return "button";
  if (tag == "select") return "combobox";
  if (tag == "option") return "option";
  if (tag == "summary") return "summary";
  if (tag == "textarea") return "textbox";
  if (tag == "input") {
    const std::string* type = record_attribute(&record, "type");
    const std::string_view kind = type != nullptr ? std::string_view(*type) : std::string_view();
    if (kind == "checkbox") return "checkbox";
    if (kind == "radio") return "radio";
    if (kind == "range") return "slider";
    if (kind == "button" || kind == "submit" || kind == "reset" || kind == "image") return "button";
    return "textbox";
  }
  return "generic";
}

void copy_node_origin(const NodeOrigin& origin, PageNode& node) {
  node.target_id = origin.target_id;
  node.frame = origin.frame;
  node.origin_kind = origin.kind;
}

template <class Map>
const typename Map::mapped_type* find_by_backend_id(const Map& map, const std::optional<std::int64_t>& key) {
  if (!key) return nullptr;
  const auto found = map.find(*key);
  return found == map.end() ? nullptr : &found->second;
}

}  // namespace

PageCapture build_accessibility_nodes(const Json& reply, const DomRecords& dom, const LayoutMap& layout,
                                      const ViewportRect& viewport, const NodeOrigin& origin) {
  PageCapture capture;
  capture.hidden_roots = dom.hidden_elements;
  const Json* list = find_member(reply, "nodes");
  if (list == nullptr || !list->is_array()) return capture;

  std::int64_t position = -1;
  for (const Json& ax : *list) {
    ++position;
    const Json* ignored = find_member(ax, "ignored");
    if (ignored != nullptr && ignored->is_boolean() && ignored->get<bool>()) continue;
    const std::string* node_id = cv::string_member(ax, "nodeId");
    if (node_id == nullptr || node_id->empty()) continue;
    PageNode node;
    node.role = cv::ascii_lower(ax_value_text(find_member(ax, "role")).value_or("unknown"));
    if (node.role == "inlinetextbox") continue;
    node.node_id = *node_id;
    node.backend_node_id = cv::int64_of(find_member(ax, "backendDOMNodeId"));
    const DomNodeRecord* record = find_by_backend_id(dom.records, node.backend_node_id);
    const LayoutSnapshotEntry* entry = find_by_backend_id(layout, node.backend_node_id);
    for (auto& [name, value] : ax_state_properties(ax)) node.properties.insert_or_assign(name, std::move(value));
    node.visibility = classify_node_visibility(record, entry, viewport);
    node.interactivity = interactivity_reasons(node.role, record, &node.properties, entry);
    if (const auto name = ax_value_text(find_member(ax, "name"))) node.name = normalize_node_text(*name);
    if (const auto value = ax_value_text(find_member(ax, "value"))) node.value = normalize_node_text(*value);
    if (const std::string* parent = cv::string_member(ax, "parentId")) node.parent_id = *parent;
    if (const Json* children = find_member(ax, "childIds"); children != nullptr && children->is_array()) {
      for (const Json& child : *children) {
        if (child.is_string()) node.child_ids.push_back(child.get<std::string>());
      }
    }
    copy_node_origin(origin, node);
    node.order_key = record != nullptr ? record->order_index : position;
    capture.nodes.push_back(std::move(node));
  }

  std::unordered_map<std::int64_t, std::string> by_backend;
  for (const PageNode& node : capture.nodes) {
    if (node.backend_node_id) by_backend.insert_or_assign(*node.backend_node_id, node.node_id);
  }

  std::vector<std::pair<std::int64_t, const DomNodeRecord*>> ordered;
  ordered.reserve(dom.records.size());
  for (const auto& [id, record] : dom.records) ordered.emplace_back(id, &record);
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const auto& a, const auto& b) { return a.second->order_index < b.second->order_index; });
  static constexpr std::array<std::string_view, 5> kNameAttributes = {"aria-label", "placeholder", "title", "name",
                                                                      "id"};
  for (const auto& [id, record] : ordered) {
    if (!dom_record_is_element(*record) || by_backend.contains(id)) continue;
    if (origin.frame && record->frame_id != origin.frame->first) continue;
    const LayoutSnapshotEntry* entry = find_by_backend_id(layout, std::optional<std::int64_t>(id));
    const NodeVisibility visibility = classify_node_visibility(record, entry, viewport);
    if (visibility == NodeVisibility::css_hidden) continue;
    PageNode node;
    node.role = capture_dom_only_role(*record);
    if (record->attributes.contains("disabled")) node.properties.emplace("disabled", true);
    node.interactivity = interactivity_reasons(node.role, record, &node.properties, entry);
    if (node.interactivity.empty()) continue;
    for (std::string_view name : kNameAttributes) {
      if (const std::string* text = record_attribute(record, name)) {
        node.name = normalize_node_text(*text);
        break;
      }
    }
    node.backend_node_id = id;
    node.node_id = "dom-" + std::to_string(id);
    if (const std::string* parent = find_by_backend_id(by_backend, record->parent_backend_node_id)) {
      node.parent_id = *parent;
    }
    if (const std::string* value = record_attribute(record, "value")) node.value = normalize_node_text(*value);
    copy_node_origin(origin, node);
    node.order_key = record->order_index;
    node.visibility = visibility;
    capture.nodes.push_back(std::move(node));
  }

  mark_occluded_nodes(capture.nodes, dom, layout);

  std::unordered_map<std::string, std::string> names;
  for (const PageNode& node : capture.nodes) {
    if (node.name) names.insert_or_assign(node.node_id, *node.name);
  }
  std::erase_if(capture.nodes, [&](const PageNode& node) { return !keep_text_node(names, node); });
  capture.complete = true;
  return capture;
}

namespace {

// The tests of a covering entry that do not depend on the node covered.
bool entry_may_cover(const LayoutSnapshotEntry& entry) {
  if (!entry.paint_order || entry.styles.empty()) return false;
  const std::string* position = layout_style(&entry, "position");
  if (position == nullptr || (*position != "absolute" && *position != "fixed")) return false;
  const std::string* pointer_events = layout_style(&entry, "pointer-events");
  if (pointer_events != nullptr && *pointer_events == "none") return false;
  for (const auto& [name, value] : entry.styles) {
    if (style_hides_element(name, value)) return false;
  }
  return entry.bounds && entry.bounds->width > 0 && entry.bounds->height > 0;
}

bool rect_contains(const LayoutRect& outer, const LayoutRect& inner) {
  return outer.x <= inner.x && outer.y <= inner.y && outer.x + outer.width >= inner.x + inner.width &&
         outer.y + outer.height >= inner.y + inner.height;
}

// The node's own part of the test, for an entry that may cover.
bool entry_covers(const DomRecords& dom, std::int64_t node_id, const LayoutRect& node_box, std::int64_t node_paint,
            std::int64_t entry_id, const LayoutSnapshotEntry& entry) {
  return entry_id != node_id && *entry.paint_order > node_paint && rect_contains(*entry.bounds, node_box) &&
         !is_dom_ancestor(dom, entry_id, node_id) && !is_dom_ancestor(dom, node_id, entry_id);
}

// The nodes the pass looks at: in the viewport, with a box and a paint order.
template <class Visit>
void for_each_occlusion_candidate(std::vector<PageNode>& nodes, const LayoutMap& layout, Visit visit) {
  for (PageNode& node : nodes) {
    if (node.visibility != NodeVisibility::in_viewport || !node.backend_node_id) continue;
    const auto found = layout.find(*node.backend_node_id);
    if (found == layout.end() || !found->second.bounds || !found->second.paint_order) continue;
    visit(node, *found->second.bounds, *found->second.paint_order);
  }
}

}  // namespace

void mark_occluded_nodes_exhaustive(std::vector<PageNode>& nodes, const DomRecords& dom, const LayoutMap& layout) {
  for_each_occlusion_candidate(nodes, layout, [&](PageNode& node, const LayoutRect& box, std::int64_t paint) {
    for (const auto& [id, entry] : layout) {
      if (entry_may_cover(entry) && entry_covers(dom, *node.backend_node_id, box, paint, id, entry)) {
        node.visibility = NodeVisibility::page_occluded;
        return;
      }
    }
  });
}

namespace {

// Covering boxes by the grid cells they overlap. A box that contains a
// node's box contains its top left corner, so only the corner's cell and
// the boxes too large (or too far out) for the grid need be tried.
class OcclusionCoverGrid {
 public:
  static constexpr double kCell = 64;
  static constexpr double kReach = 1e12;        // coordinates the grid takes
  static constexpr std::int64_t kMaxCells = 256;  // cells one box may take

  void add(std::int64_t id, const LayoutSnapshotEntry& entry) {
    const LayoutRect& box = *entry.bounds;
    const std::size_t index = entries_.size();
    entries_.emplace_back(id, &entry);
    const double right = box.x + box.width;
    const double bottom = box.y + box.height;
    if (!in_reach(box.x) || !in_reach(box.y) || !in_reach(right) || !in_reach(bottom)) {
      wide_.push_back(index);
      return;
    }
    const std::int64_t x0 = cell(box.x), x1 = cell(right), y0 = cell(box.y), y1 = cell(bottom);
    if ((x1 - x0 + 1) * (y1 - y0 + 1) > kMaxCells) {
      wide_.push_back(index);
      return;
    }
    for (std::int64_t cx = x0; cx <= x1; ++cx) {
      for (std::int64_t cy = y0; cy <= y1; ++cy) cells_[key(cx, cy)].push_back(index);
    }
  }

  // Calls `test` with each entry that may contain `box` until it answers true.
  template <class Test>
  bool any(const LayoutRect& box, Test test) const {
    for (std::size_t index : wide_) {
      if (test(entries_[index].first, *entries_[index].second)) return true;
    }
    if (!in_reach(box.x) || !in_reach(box.y)) {
      // Only unusual boxes get here: every entry is tried.
      for (const auto& [id, entry] : entries_) {
        if (test(id, *entry)) return true;
      }
      return false;
    }
    const auto found = cells_.find(key(cell(box.x), cell(box.y)));
    if (found == cells_.end()) return false;
    for (std::size_t index : found->second) {
      if (test(entries_[index].first, *entries_[index].second)) return true;
    }
    return false;
  }

 private:
  static bool in_reach(double value) { return std::isfinite(value) && std::fabs(value) <= kReach; }
  static std::int64_t cell(double value) { return static_cast<std::int64_t>(std::floor(value / kCell)); }
  static std::uint64_t key(std::int64_t x, std::int64_t y) {
    const auto ux = static_cast<std::uint64_t>(x);
    return (ux << 32) ^ (ux >> 32) ^ static_cast<std::uint64_t>(y);
  }

  std::vector<std::pair<std::int64_t, const LayoutSnapshotEntry*>> entries_;
  std::vector<std::size_t> wide_;
  std::unordered_map<std::uint64_t, std::vector<std::size_t>> cells_;
};

}  // namespace

void mark_occluded_nodes(std::vector<PageNode>& nodes, const DomRecords& dom, const LayoutMap& layout) {
  std::optional<OcclusionCoverGrid> grid;
  for_each_occlusion_candidate(nodes, layout, [&](PageNode& node, const LayoutRect& box, std::int64_t paint) {
    if (!grid) {
      grid.emplace();
      for (const auto& [id, entry] : layout) {
        if (entry_may_cover(entry)) grid->add(id, entry);
      }
    }
    const std::int64_t node_id = *node.backend_node_id;
    if (grid->any(box, [&](std::int64_t id, const LayoutSnapshotEntry& entry) {
          return entry_covers(dom, node_id, box, paint, id, entry);
        })) {
      node.visibility = NodeVisibility::page_occluded;
    }
  });
}

void merge_frame_capture(PageCapture& into, PageCapture incoming) {
  const bool was_empty = into.nodes.empty();
  const auto offset = static_cast<std::int64_t>(into.nodes.size());
  into.nodes.reserve(into.nodes.size() + incoming.nodes.size());
  for (PageNode& node : incoming.nodes) {
    node.order_key += offset;
    into.nodes.push_back(std::move(node));
  }
  into.hidden_roots += incoming.hidden_roots;
  into.failed_frames += incoming.failed_frames;
  into.unrendered += incoming.unrendered;
  into.complete = was_empty ? incoming.complete : (into.complete && incoming.complete);
}

}  // namespace zor::driver::core::browser
