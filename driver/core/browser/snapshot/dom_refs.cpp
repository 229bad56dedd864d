#include "driver/core/browser/snapshot/dom_refs.h"

#include <array>
#include <chrono>
#include <deque>
#include <limits>
#include <utility>

#include "driver/core/browser/cdp_call.h"
#include "driver/core/browser/engine/frames.h"
#include "driver/core/browser/engine/page_session.h"
#include "driver/core/browser/snapshot/tab_session.h"

namespace zor::driver::core::browser {

namespace {

constexpr std::chrono::seconds kSnapshotCommandLimit{20};

constexpr std::array<std::string_view, 8> kInteractiveTags = {"a",      "input",   "label",   "button",
                                                              "select", "option", "summary", "textarea"};
constexpr std::array<std::string_view, 5> kInteractiveAttributes = {"onclick", "role", "contenteditable", "tabindex",
                                                                    "href"};
constexpr std::array<std::string_view, 8> kLabelAttributes = {"aria-label", "placeholder", "name",  "id",
                                                              "type",       "value",       "href", "role"};

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// A JSON integer that fits a signed 64-bit value; floats never count.
std::optional<std::int64_t> signed_integer(const Json* value) {
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned()) {
    const auto unsigned_value = value->get<std::uint64_t>();
    if (unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(unsigned_value);
  }
  return value->get<std::int64_t>();
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// A "size" that makes a select a list box: an unsigned 32-bit decimal (one
// optional "+") above 1, white space around it ignored.
bool list_box_size(std::string_view text) {
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return false;
  }
  return value > 1;
}

std::optional<std::string> string_member(const Json& node, std::string_view key) {
  const Json* value = find_member(node, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

BrowserRefusal route_failure(std::string_view what, std::string_view cause) {
  std::string message(what);
  message += ": ";
  message += cause;
  return new_browser_error(BrowserRefusalKind::route_unavailable, message);
}

// The candidates of one document as entries: the top document's are main
// (or oopif), with the document's frame identity; a content document's are
// iframe (or oopif) when the frame tree knows their frame, else dropped.
void add_entries(const std::vector<DomRefCandidate>& candidates, const std::optional<LiveFrameTree>& tree,
                 const std::optional<std::string>& oopif_target_id, std::vector<PageRefRecord>& entries) {
  for (const DomRefCandidate& candidate : candidates) {
    PageRefRecord entry;
    entry.node_id = candidate.tag;
    entry.name = candidate.label;
    entry.backend_node_id = candidate.backend_node_id;
    entry.frame_key = oopif_target_id;
    if (candidate.top_document) {
      entry.frame_kind = oopif_target_id ? FrameKind::oopif : FrameKind::main;
      if (tree) {
        const auto loader = tree->loader_ids.find(tree->main_frame_id);
        if (loader != tree->loader_ids.end()) entry.frame_identity = std::make_pair(loader->first, loader->second);
      }
    } else {
      if (!tree || !candidate.frame_id) continue;
      const auto loader = tree->loader_ids.find(*candidate.frame_id);
      if (loader == tree->loader_ids.end()) continue;
      entry.frame_kind = oopif_target_id ? FrameKind::oopif : FrameKind::iframe;
      entry.frame_identity = std::make_pair(loader->first, loader->second);
    }
    entries.push_back(std::move(entry));
  }
}

std::vector<DomRefCandidate> walk_root(const Json& root) {
  std::vector<DomRefCandidate> candidates;
  collect_interactive_dom_nodes(root, string_member(root, "frameId"), true, candidates);
  return candidates;
}

const Json kNoRoot = Json();

const Json& document_root(const Json& reply) {
  const Json* root = find_member(reply, "root");
  return root != nullptr ? *root : kNoRoot;
}

Json full_document_params() {
  Json params = Json::object();
  params["depth"] = -1;
  params["pierce"] = true;
  return params;
}

}  // namespace

DomAttributes read_dom_attributes(const Json& node) {
  DomAttributes out;
  const Json* attributes = find_member(node, "attributes");
  if (attributes == nullptr || !attributes->is_array()) return out;
  const std::string* name = nullptr;
  for (const Json& item : *attributes) {
    if (!item.is_string()) continue;
    if (name == nullptr) {
      name = &item.get_ref<const std::string&>();
    } else {
      out.emplace_back(*name, item.get<std::string>());
      name = nullptr;
    }
  }
  return out;
}

std::optional<std::string> find_dom_attribute(const DomAttributes& attributes, std::string_view name) {
  for (const auto& [key, value] : attributes) {
    if (equals_ignoring_ascii_case(key, name)) return value;
  }
  return std::nullopt;
}


namespace {

// An element's attributes as views into its node: the walk reads every
// element of the page and copies only what a candidate keeps.
using AttributeViews = std::vector<std::pair<std::string_view, std::string_view>>;

void read_attribute_views(const Json* attributes, AttributeViews& out) {
  out.clear();
  if (attributes == nullptr || !attributes->is_array()) return;
  const std::string* name = nullptr;
  for (const Json& item : *attributes) {
    if (!item.is_string()) continue;
    if (name == nullptr) {
      name = &item.get_ref<const std::string&>();
    } else {
      out.emplace_back(*name, item.get_ref<const std::string&>());
      name = nullptr;
    }
  }
}

std::optional<std::string_view> find_attribute_view(const AttributeViews& attributes, std::string_view name) {
  for (const auto& [key, value] : attributes) {
    if (equals_ignoring_ascii_case(key, name)) return value;
  }
  return std::nullopt;
}

bool view_is_single_choice_dropdown(std::string_view tag, const AttributeViews& attributes) {
  if (tag != "select" || find_attribute_view(attributes, "multiple")) return false;
  const auto size = find_attribute_view(attributes, "size");
  return !size || !list_box_size(*size);
}

bool view_is_interactive(std::string_view tag, const AttributeViews& attributes) {
  for (const std::string_view name : kInteractiveTags) {
    if (tag == name) return true;
  }
  for (const auto& [name, value] : attributes) {
    for (const std::string_view interactive : kInteractiveAttributes) {
      if (equals_ignoring_ascii_case(name, interactive)) return true;
    }
  }
  return false;
}

std::string view_label(const AttributeViews& attributes) {
  std::string out;
  for (const std::string_view name : kLabelAttributes) {
    const auto value = find_attribute_view(attributes, name);
    if (!value) continue;
    if (!out.empty()) out += ' ';
    out += name;
    out += '=';
    out += *value;
  }
  return out;
}

// The members of one DevTools node the walk reads, found in one pass over
// its members (the reader keeps one member per name).
struct NodeMembers {
  const Json* node_type = nullptr;
  const Json* node_name = nullptr;
  const Json* backend_node_id = nullptr;
  const Json* attributes = nullptr;
  const Json* children = nullptr;
  const Json* shadow_roots = nullptr;
  const Json* content_document = nullptr;
  const Json* frame_id = nullptr;
};

NodeMembers node_members(const Json& node) {
  NodeMembers out;
  for (const auto& [key, value] : node.items()) {
    switch (key.size()) {
      case 7:
        if (key == "frameId") out.frame_id = &value;
        break;
      case 8:
        if (key == "nodeType") out.node_type = &value;
        else if (key == "nodeName") out.node_name = &value;
        else if (key == "children") out.children = &value;
        break;
      case 10:
        if (key == "attributes") out.attributes = &value;
        break;
      case 11:
        if (key == "shadowRoots") out.shadow_roots = &value;
        break;
      case 13:
        if (key == "backendNodeId") out.backend_node_id = &value;
        break;
      case 15:
        if (key == "contentDocument") out.content_document = &value;
        break;
      default:
        break;
    }
  }
  return out;
}

}  // namespace

std::string build_dom_ref_label(const DomAttributes& attributes) {
  AttributeViews views;
  views.reserve(attributes.size());
  for (const auto& [name, value] : attributes) views.emplace_back(name, value);
  return view_label(views);
}

void collect_interactive_dom_nodes(const Json& node, const std::optional<std::string>& frame_id, bool top_document,
                                   std::vector<DomRefCandidate>& out) {
  // The frame ids handed down live here, so the stack can point at them.
  std::deque<std::optional<std::string>> frame_ids;
  struct Pending {
    const Json* node;
    const std::optional<std::string>* frame_id;
    bool top_document;
  };
  std::vector<Pending> stack;
  stack.push_back(Pending{&node, &frame_id, top_document});
  AttributeViews attributes;
  std::string tag;
  while (!stack.empty()) {
    const Pending current = stack.back();
    stack.pop_back();
    const Json& here = *current.node;
    if (!here.is_object()) continue;
    const NodeMembers members = node_members(here);
    if (signed_integer(members.node_type) == 1) {
      tag.clear();
      if (members.node_name != nullptr && members.node_name->is_string()) {
        tag = members.node_name->get_ref<const std::string&>();
      }
      for (char& c : tag) c = ascii_lower(c);
      read_attribute_views(members.attributes, attributes);
      const bool dropdown = view_is_single_choice_dropdown(tag, attributes);
      if (view_is_interactive(tag, attributes)) {
        if (const auto backend = signed_integer(members.backend_node_id)) {
          std::string label = view_label(attributes);
          out.push_back(DomRefCandidate{tag,
                                        label.empty() ? std::nullopt : std::optional<std::string>(std::move(label)),
                                        *current.frame_id, *backend, current.top_document});
        }
      }
      if (dropdown) continue;
    }
    // Pushed in reverse, so they come off as: children, shadow roots, then
    // the content document.
    if (const Json* content = members.content_document) {
      std::optional<std::string> content_frame;
      if (const Json* own = members.frame_id) {
        if (own->is_string()) content_frame = own->get<std::string>();
      } else {
        content_frame = string_member(*content, "frameId");
      }
      frame_ids.push_back(std::move(content_frame));
      stack.push_back(Pending{content, &frame_ids.back(), false});
    }
    if (const Json* shadows = members.shadow_roots; shadows != nullptr && shadows->is_array()) {
      for (auto shadow = shadows->rbegin(); shadow != shadows->rend(); ++shadow) {
        if (shadow->is_object()) {
          const Json* type = find_member(*shadow, "shadowRootType");
          if (type != nullptr && type->is_string() && type->get_ref<const std::string&>() == "user-agent") continue;
        }
        stack.push_back(Pending{&*shadow, current.frame_id, current.top_document});
      }
    }
    if (const Json* children = members.children; children != nullptr && children->is_array()) {
      for (auto child = children->rbegin(); child != children->rend(); ++child) {
        stack.push_back(Pending{&*child, current.frame_id, current.top_document});
      }
    }
  }
}

std::expected<DomRefsSnapshot, BrowserRefusal> collect_dom_documents(BrowserEngine& engine,
                                                                     const tool::CallContext& context,
                                                                     std::string_view session,
                                                                     std::string_view target_id,
                                                                     std::string_view tab_id) {
  // 1, 2. The target, the tab, the connection and the tab's page session.
  auto opened = open_tab_page_session(engine, context, session, target_id, tab_id);
  if (!opened) return std::unexpected(std::move(opened.error()));
  CdpConnection& connection = *opened->connection;
  const std::string& page_session = opened->session_id;
  const CdpCallWait wait = cdp_call_wait(context);

  // A page session that read the whole document is told every later change
  // of every node it was given (a page that rebuilds 10,000 nodes after 60
  // snapshots sent over a million events while the sessions stayed
  // attached). What the snapshot turns on in its session is turned off once
  // its commands are done, whatever they gave: the DOM domain, the
  // out-of-process frames' auto-attach and the frames' sessions.
  SessionDomainsOff turned_on(connection, page_session);

  // 3. The tab's document.
  turned_on.add_domain("DOM");
  auto document =
      cdp_send_command(connection, "DOM.getDocument", full_document_params(), page_session, kSnapshotCommandLimit, wait);
  if (!document) return std::unexpected(route_failure("DOM.getDocument failed", document.error().text));
  const Json& root = document_root(*document);
  DomRefsSnapshot snapshot;
  snapshot.url = root.is_object() ? string_member(root, "documentURL").value_or("") : "";

  // 4. Its frame tree; a browser without one still gives the main refs.
  std::optional<LiveFrameTree> tree;
  if (auto read = cdp_get_frame_tree(connection, page_session, wait)) {
    tree = std::move(*read);
  } else if (!read.error().unsupported) {
    return std::unexpected(route_failure("Page.getFrameTree failed", read.error().text));
  }

  // 5, 6. The walk and the tab document's entries.
  std::vector<PageRefRecord> entries;
  add_entries(walk_root(root), tree, std::nullopt, entries);

  // 7. The out-of-process frames, each detached afterwards.
  if (!tree) {
    snapshot.frames_not_inspected = true;
  } else {
    add_auto_attach_off(turned_on);
    auto attached = cdp_enable_auto_attach(connection, page_session, wait);
    if (!attached) {
      if (!attached.error().unsupported) {
        return std::unexpected(route_failure("Target.setAutoAttach failed", attached.error().text));
      }
      snapshot.frames_not_inspected = true;
    } else {
      for (const AttachedFrameTarget& frame : *attached) add_frame_detach(turned_on, frame.session_id);
      for (const AttachedFrameTarget& frame : *attached) {
        auto frame_tree = cdp_get_frame_tree(connection, frame.session_id, wait);
        if (!frame_tree) continue;
        auto frame_document = cdp_send_command(connection, "DOM.getDocument", full_document_params(),
                                               frame.session_id, kSnapshotCommandLimit, wait);
        if (!frame_document) continue;
        add_entries(walk_root(document_root(*frame_document)), std::optional<LiveFrameTree>(std::move(*frame_tree)),
                    frame.target_id, entries);
        ++snapshot.frames_read;
      }
    }
  }
  turned_on.turn_off();

  // 8. The cap.
  if (entries.size() > kDomRefsLimit) {
    entries.resize(kDomRefsLimit);
    snapshot.truncated = true;
  }

  // 9. The numbering.
  snapshot.number = next_browser_snapshot_number();
  PageSnapshotRecord record;
  record.url = snapshot.url;
  record.number = snapshot.number;
  record.generation = opened->target.generation;
  snapshot.refs.reserve(entries.size());
  for (std::uint32_t index = 0; index < entries.size(); ++index) {
    record.refs.emplace(index, entries[index]);
    snapshot.refs.emplace_back(page_ref_text(snapshot.number, index), std::move(entries[index]));
  }

  // 10. The recording: the tab's one snapshot from now on.
  (void)browser_store_record_snapshot(*engine.state->store, session, target_id, tab_id, std::move(record));
  return snapshot;
}

}  // namespace zor::driver::core::browser
