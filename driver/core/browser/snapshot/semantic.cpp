#include "driver/core/browser/snapshot/semantic.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>

#include "driver/core/browser/cdp_call.h"
#include "driver/core/browser/engine/page_session.h"
#include "driver/core/browser/snapshot/document_fetch.h"
#include "driver/core/browser/snapshot/layout.h"
#include "driver/core/browser/snapshot/tab_session.h"
#include "driver/core/browser/store.h"

namespace zor::driver::core::browser {

namespace {

constexpr std::chrono::seconds kSemanticCommandLimit{20};

BrowserRefusal semantic_route_failure(std::string_view what, std::string_view cause) {
  std::string message(what);
  message += ": ";
  message += cause;
  return new_browser_error(BrowserRefusalKind::route_unavailable, message);
}

bool semantic_has_reason(const PageNode& node, InteractivityReason reason) {
  return std::find(node.interactivity.begin(), node.interactivity.end(), reason) != node.interactivity.end();
}

bool semantic_property_true(const PageNode& node, std::string_view name) {
  const auto found = node.properties.find(std::string(name));
  return found != node.properties.end() && found->second.is_boolean() && found->second.get<bool>();
}

bool semantic_property_present(const PageNode& node, std::string_view name) {
  const auto found = node.properties.find(std::string(name));
  if (found == node.properties.end()) return false;
  if (found->second.is_string()) return !found->second.get_ref<const std::string&>().empty();
  return found->second.is_boolean() ? found->second.get<bool>() : !found->second.is_null();
}

std::uint64_t semantic_next_ref_index(const std::unordered_map<std::uint32_t, PageRefRecord>& refs) {
  if (refs.empty()) return 0;
  std::uint32_t highest = 0;
  for (const auto& [index, ref] : refs) highest = std::max(highest, index);
  return highest == std::numeric_limits<std::uint32_t>::max() ? highest : highest + 1;
}

std::string semantic_mode(const SemanticSnapshotRequest& request) {
  if (request.scope_ref) return "subtree";
  if (request.query) return "query";
  return "viewport";
}

// The out-of-process status as a continuation keeps it: the flag is 1 when
// the frames were inspected, and the count is then the merged frames.
void semantic_store_frames(SemanticContinuationRecord& record, const std::optional<std::uint64_t>& merged) {
  record.frame_state_flag = merged ? 1 : 0;
  record.frame_state = merged.value_or(0);
}
std::optional<std::uint64_t> semantic_frames_of(const SemanticContinuationRecord& record) {
  if (record.frame_state_flag == 0) return std::nullopt;
  return record.frame_state;
}

std::optional<SemanticContinuationRecord> semantic_next_continuation(const SemanticRefPage& page,
                                                                     const SemanticSnapshotPage& model,
                                                                     const std::optional<std::string>& query,
                                                                     const std::optional<SemanticScope>& scope,
                                                                     const std::optional<std::uint64_t>& merged) {
  if (!page.continuation || !model.has_more) return std::nullopt;
  SemanticContinuationRecord record;
  record.query = query;
  record.scope = scope;
  record.offset = model.next_offset;
  semantic_store_frames(record, merged);
  return record;
}

// The title of a tab whose tree names no root web area: the browser's
// target title when it is a non-empty string, else the recorded title.
std::string semantic_target_title(CdpConnection& connection, const BrowserTabRecord& tab, const CdpCallWait& wait) {
  Json params = Json::object();
  params["targetId"] = tab.page_target_id;
  auto info = cdp_send_command(connection, "Target.getTargetInfo", params, std::nullopt, kSemanticCommandLimit, wait);
  if (info) {
    const Json* title = find_member(find_member(*info, "targetInfo"), "title");
    if (title != nullptr && title->is_string() && !title->get_ref<const std::string&>().empty()) {
      return title->get<std::string>();
    }
  }
  return tab.listed_title;
}

bool semantic_capture_rendered(const PageCapture& capture) {
  return std::any_of(capture.nodes.begin(), capture.nodes.end(), [](const PageNode& node) {
    return node.visibility == NodeVisibility::in_viewport || node.visibility == NodeVisibility::near_viewport ||
           node.visibility == NodeVisibility::offscreen;
  });
}

std::expected<SemanticSnapshot, BrowserRefusal> semantic_continuation_page(BrowserEngine& engine,
                                                                         const tool::CallContext& context,
                                                                         std::string_view session,
                                                                         std::string_view target_id,
                                                                         std::string_view tab_id,
                                                                         const std::string& token) {
  BrowserStore& store = *engine.state->store;
  // 1. The stored continuation.
  auto resolved = resolve_semantic_continuation(store, session, target_id, tab_id, token);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  // 2. The target and the tab.
  auto target = browser_store_target_lookup(store, session, target_id);
  if (!target) return std::unexpected(std::move(target.error()));
  const BrowserTabRecord* tab = target->tabs.find(tab_id);
  if (tab == nullptr) return std::unexpected(tab_not_found_refusal(tab_id, target_id));
  const std::string recorded_title = tab->listed_title;

  // 3. The document re-proven, when the snapshot recorded its identity.
  const PageSnapshotRecord& snapshot = resolved->snapshot;
  if (snapshot.document_identity) {
    auto opened = open_tab_page_session(engine, context, session, target_id, tab_id);
    if (!opened) return std::unexpected(std::move(opened.error()));
    auto tree = cdp_get_frame_tree(*opened->connection, opened->session_id, cdp_call_wait(context));
    if (!tree) {
      if (tree.error().unsupported) {
        return std::unexpected(new_browser_error(BrowserRefusalKind::route_unavailable, kContinuationNoFrameTree));
      }
      return std::unexpected(
          semantic_route_failure("Page.getFrameTree failed during semantic continuation revalidation",
                                 tree.error().text));
    }
    if (!document_identity_matches(*snapshot.document_identity, *tree)) {
      browser_store_invalidate_tab_refs(store, session, target_id, tab_id);
      return std::unexpected(new_browser_error(BrowserRefusalKind::ref_stale, kContinuationNavigated));
    }
  }

  // 4, 5. The next page of the stored model.
  if (!snapshot.semantic) {
    return std::unexpected(new_browser_error(BrowserRefusalKind::ref_stale, kContinuationNoState));
  }
  const SemanticPageModel& model = *snapshot.semantic;
  const SemanticContinuationRecord& continued = resolved->continuation;
  SemanticSnapshotPage ranked = build_semantic_model(model, continued.offset, continued.query, continued.scope);
  // 6. New refs above every ref of the snapshot.
  const std::uint64_t first = semantic_next_ref_index(snapshot.refs);
  // 7. The title.
  std::string title = find_root_web_area(model).value_or(recorded_title);
  // 8. The page.
  const std::optional<std::uint64_t> merged = semantic_frames_of(continued);
  const bool has_more = ranked.has_more;
  const std::uint64_t next_offset = ranked.next_offset;
  SemanticSnapshotPage kept_counts;
  kept_counts.has_more = has_more;
  kept_counts.next_offset = next_offset;
  SemanticRefPage page = mint_semantic_refs(snapshot.number, snapshot.url, std::move(title), std::move(ranked),
                                            model.complete, "continuation", merged,
                                            static_cast<std::uint32_t>(first));
  // 9. Recorded: the used token goes, the new refs and token come.
  ContinuationPageWrite write;
  write.refs = page.ref_map;
  if (auto next = semantic_next_continuation(page, kept_counts, continued.query, continued.scope, merged)) {
    write.next = std::make_pair(*page.continuation, std::move(*next));
  }
  (void)browser_store_serve_continuation(store, session, target_id, tab_id, token, std::move(write));
  return SemanticSnapshot{std::move(page), merged};
}

std::expected<SemanticSnapshot, BrowserRefusal> semantic_fresh_snapshot(BrowserEngine& engine,
                                                                      const tool::CallContext& context,
                                                                      std::string_view session,
                                                                      std::string_view target_id,
                                                                      std::string_view tab_id,
                                                                      const SemanticSnapshotRequest& request) {
  BrowserStore& store = *engine.state->store;
  const CdpCallWait wait = cdp_call_wait(context);
  // 1. The scope, before anything else.
  std::optional<SemanticScope> scope;
  if (request.scope_ref) {
    auto ref = resolve_page_ref(store, session, target_id, tab_id, *request.scope_ref);
    if (!ref) return std::unexpected(std::move(ref.error()));
    scope = SemanticScope{ref->frame_key, ref->backend_node_id};
  }
  // 2, 3. The target, the tab, the connection and the tab's page session.
  auto opened = open_tab_page_session(engine, context, session, target_id, tab_id);
  if (!opened) return std::unexpected(std::move(opened.error()));
  CdpConnection& connection = *opened->connection;
  const std::string& page_session = opened->session_id;

  // 4. The document. Reading it turns the session's DOM domain on, which
  // would then report every change of the page to the connection: it is
  // turned off as soon as the document is read, on every path.
  SessionDomainsOff dom_off(connection, page_session);
  dom_off.add_domain("DOM");
  auto fetched = fetch_dom_document_bounded(connection, page_session, wait);
  dom_off.turn_off();
  if (!fetched) return std::unexpected(std::move(fetched.error()));
  std::string url = opened->tab.listed_url;
  if (const Json* root = find_member(fetched->reply, "root")) {
    if (const Json* document_url = find_member(root, "documentURL");
        document_url != nullptr && document_url->is_string()) {
      url = document_url->get<std::string>();
    }
  }

  // 5. The frame tree and the document's identity.
  std::optional<LiveFrameTree> tree;
  std::optional<DocumentIdentity> identity;
  if (auto read = cdp_get_frame_tree(connection, page_session, wait)) {
    identity = document_identity_from_frame_tree(*read);
    tree = std::move(*read);
  } else if (!read.error().unsupported) {
    return std::unexpected(semantic_route_failure("Page.getFrameTree failed", read.error().text));
  }

  // 6. The main frame's capture.
  auto captured = capture_dom_layout_snapshot(connection, page_session, fetched->reply, tree, std::nullopt, wait);
  if (!captured) return std::unexpected(new_browser_error(BrowserRefusalKind::route_unavailable, captured.error()));
  PageCapture capture = std::move(*captured);
  capture.complete = capture.complete && fetched->complete;
  DomActionFacts facts;
  collect_dom_action_facts(fetched->reply, std::nullopt, facts);
  { DomDocumentFetch done = std::move(*fetched); }

  // 8, 9. The out-of-process frames, each detached afterwards.
  std::optional<std::uint64_t> merged;
  SessionDomainsOff frames_off(connection, page_session);
  if (tree) {
    add_auto_attach_off(frames_off);
    auto attached = cdp_enable_auto_attach(connection, page_session, wait);
    if (!attached) {
      if (!attached.error().unsupported) {
        return std::unexpected(semantic_route_failure("Target.setAutoAttach failed", attached.error().text));
      }
    } else {
      merged = 0;
      for (const AttachedFrameTarget& frame : *attached) add_frame_detach(frames_off, frame.session_id);
      for (const AttachedFrameTarget& frame : *attached) {
        auto frame_tree = cdp_get_frame_tree(connection, frame.session_id, wait);
        std::optional<PageCapture> frame_capture;
        if (frame_tree) {
          if (auto frame_document = fetch_dom_document_bounded(connection, frame.session_id, wait)) {
            auto frame_layout =
                capture_dom_layout_snapshot(connection, frame.session_id, frame_document->reply,
                                            std::optional<LiveFrameTree>(std::move(*frame_tree)), frame.target_id,
                                            wait);
            if (frame_layout) {
              collect_dom_action_facts(frame_document->reply, frame.target_id, facts);
              frame_capture = std::move(*frame_layout);
            }
          }
        }
        if (!frame_capture) {
          ++capture.failed_frames;
          capture.complete = false;
          continue;
        }
        merge_frame_capture(capture, std::move(*frame_capture));
        ++*merged;
      }
    }
  }
  frames_off.turn_off();

  // 10. The rendered check, within its own short limit.
  if (!semantic_capture_rendered(capture)) {
    CdpCallWait visible_wait = wait;
    const Clock::Steady limit = connection.clock().now() + kRenderedCheckLimit;
    visible_wait.deadline = wait.deadline ? std::min(*wait.deadline, limit) : limit;
    if (!check_page_visible(connection, page_session, visible_wait)) {
      capture.unrendered = 1;
      capture.complete = false;
    }
  }

  // 11. The model.
  const bool complete = capture.complete;
  auto model = std::make_shared<SemanticPageModel>(semantic_model_from_capture(std::move(capture), facts));
  SemanticSnapshotPage ranked = build_semantic_model(*model, 0, request.query, scope);

  // 7. The title (the tree's name needs the converted model).
  std::string title;
  if (auto named = find_root_web_area(*model)) {
    title = std::move(*named);
  } else {
    title = semantic_target_title(connection, opened->tab, wait);
  }

  // 12 - 14. Numbered and rendered.
  const std::uint64_t number = next_browser_snapshot_number();
  SemanticSnapshotPage kept_counts;
  kept_counts.has_more = ranked.has_more;
  kept_counts.next_offset = ranked.next_offset;
  SemanticRefPage page =
      mint_semantic_refs(number, url, title, std::move(ranked), complete, semantic_mode(request), merged, 0);

  // 15. Recorded as the tab's one snapshot.
  PageSnapshotRecord record;
  record.url = url;
  record.semantic = model;
  record.document_identity = identity;
  record.refs = page.ref_map;
  record.number = number;
  record.generation = opened->target.generation;
  if (auto next = semantic_next_continuation(page, kept_counts, request.query, scope, merged)) {
    record.continuations.emplace(*page.continuation, std::move(*next));
  }
  (void)browser_store_record_semantic_snapshot(store, session, target_id, tab_id, url, title, std::move(record));
  return SemanticSnapshot{std::move(page), merged};
}

}  // namespace

std::optional<DocumentIdentity> document_identity_from_frame_tree(const LiveFrameTree& tree) {
  const auto loader = tree.loader_ids.find(tree.main_frame_id);
  if (tree.main_frame_id.empty() || loader == tree.loader_ids.end()) return std::nullopt;
  return DocumentIdentity{loader->first, loader->second};
}

bool document_identity_matches(const DocumentIdentity& identity, const LiveFrameTree& tree) {
  if (tree.loader_ids.empty()) return false;
  const auto loader = tree.loader_ids.find(identity.first);
  return loader != tree.loader_ids.end() && loader->second == identity.second;
}

void collect_dom_action_facts(const Json& reply, const std::optional<std::string>& oopif_target_id,
                              DomActionFacts& out) {
  const Json* root = find_member(reply, "root");
  if (root == nullptr) return;
  DomRecords records;
  std::int64_t order = 0;
  walk_dom_nodes(*root, DomWalkStart{}, order, records);
  auto attribute = [](const DomNodeRecord& record, const char* name) -> std::optional<std::string> {
    const auto found = record.attributes.find(name);
    if (found == record.attributes.end()) return std::nullopt;
    std::string value = found->second;
    for (char& c : value) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    const auto first = value.find_first_not_of(" \t\n\f\r");
    if (first == std::string::npos) return std::string();
    return value.substr(first, value.find_last_not_of(" \t\n\f\r") - first + 1);
  };
  for (const auto& [backend, record] : records.records) {
    if (record.node_name == "input" && attribute(record, "type") == "file") out.file_inputs.emplace(oopif_target_id, backend);
    const bool form_field = record.node_name == "input" || record.node_name == "textarea";
    if ((form_field && attribute(record, "readonly")) || attribute(record, "aria-readonly") == "true") {
      out.read_only.emplace(oopif_target_id, backend);
    }
  }
}

std::vector<NodeActionKind> declared_node_actions(const PageNode& node, bool file_input, bool read_only) {
  std::vector<NodeActionKind> actions;
  if (node.interactivity.empty()) return actions;
  actions.push_back(NodeActionKind::click);
  const bool text_role = node.role == "textbox" || node.role == "searchbox" || node.role == "combobox";
  const bool editable = text_role && semantic_property_present(node, "editable") && !read_only &&
                        !semantic_property_true(node, "readonly");
  if (editable || semantic_has_reason(node, InteractivityReason::contenteditable)) {
    actions.push_back(NodeActionKind::type);
  }
  if (file_input) actions.push_back(NodeActionKind::upload);
  actions.push_back(NodeActionKind::pointer);
  if (semantic_has_reason(node, InteractivityReason::scrollable)) actions.push_back(NodeActionKind::scroll);
  return actions;
}

SemanticPageModel semantic_model_from_capture(PageCapture capture, const DomActionFacts& facts) {
  SemanticPageModel model;
  model.css_hidden = capture.hidden_roots;
  model.unprovable_frame = capture.failed_frames;
  model.not_rendered = capture.unrendered;
  model.complete = capture.complete;
  model.nodes.reserve(capture.nodes.size());
  for (PageNode& node : capture.nodes) {
    SemanticNode out;
    const bool oopif = node.origin_kind == NodeOriginKind::out_of_process_frame;
    std::optional<std::pair<std::optional<std::string>, std::int64_t>> key;
    if (node.backend_node_id) key.emplace(oopif ? node.target_id : std::nullopt, *node.backend_node_id);
    out.actions = declared_node_actions(node, key && facts.file_inputs.contains(*key),
                                        key && facts.read_only.contains(*key));
    out.backend_node_id = node.backend_node_id;
    out.node_id = std::move(node.node_id);
    out.child_ids = std::move(node.child_ids);
    out.role = std::move(node.role);
    out.parent_id = std::move(node.parent_id);
    out.name = std::move(node.name);
    out.value = std::move(node.value);
    switch (node.origin_kind) {
      case NodeOriginKind::main_frame:
        out.frame_kind = FrameKind::main;
        break;
      case NodeOriginKind::child_frame:
        out.frame_kind = FrameKind::iframe;
        if (node.frame) out.frame_key = node.frame->first;
        break;
      case NodeOriginKind::out_of_process_frame:
        out.frame_kind = FrameKind::oopif;
        out.frame_key = node.target_id;
        break;
    }
    out.frame_identity = std::move(node.frame);
    out.states = std::move(node.properties);
    out.document_order = node.order_key < 0 ? 0 : static_cast<std::uint64_t>(node.order_key);
    out.visibility = node.visibility;
    model.nodes.push_back(std::move(out));
  }
  return model;
}

std::expected<SemanticSnapshot, BrowserRefusal> collect_semantic_page_snapshot(
    BrowserEngine& engine, const tool::CallContext& context, std::string_view session, std::string_view target_id,
    std::string_view tab_id, const SemanticSnapshotRequest& request) {
  // 1. The argument rule.
  if (request.continuation) {
    if (request.scope_ref || request.query) {
      return std::unexpected(new_browser_error(BrowserRefusalKind::ref_stale, kContinuationCombined));
    }
    return semantic_continuation_page(engine, context, session, target_id, tab_id, *request.continuation);
  }
  return semantic_fresh_snapshot(engine, context, session, target_id, tab_id, request);
}

}  // namespace zor::driver::core::browser
