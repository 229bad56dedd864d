#include "driver/core/browser/engine/frames.h"

#include <utility>

namespace zor::driver::core::browser {
namespace {

constexpr std::string_view kFrameNavigated =
    "the ref's frame navigated or was removed since the snapshot \u2014 re-run get_browser_state to re-snapshot";
constexpr std::string_view kOopifDetached =
    "the ref's cross-process frame is no longer attached beneath the bound tab \u2014 re-run get_browser_state to "
    "re-snapshot";
constexpr std::string_view kOopifNavigated =
    "the ref's cross-process frame navigated since the snapshot \u2014 re-run get_browser_state to re-snapshot";
constexpr std::string_view kFrameTreeUnsupported =
    "the browser no longer reports its frame tree \u2014 the ref's frame identity cannot be re-proven";
constexpr std::string_view kAutoAttachUnsupported =
    "the browser no longer supports capability-tested OOPIF attachment \u2014 the ref's cross-process frame cannot be "
    "re-proven";

CdpReadFailure read_failure(CdpCommandError error) {
  const bool unsupported = is_cdp_method_not_found(error.text);
  return CdpReadFailure{unsupported, unsupported ? std::string() : std::move(error.text)};
}

BrowserRefusal frame_tree_refusal(const CdpReadFailure& failure) {
  if (failure.unsupported) {
    return new_browser_error(BrowserRefusalKind::route_unavailable, kFrameTreeUnsupported);
  }
  return new_browser_error(BrowserRefusalKind::route_unavailable,
                           "Page.getFrameTree failed during frame revalidation: " + failure.text);
}

bool tree_holds(const LiveFrameTree& tree, const FrameIdentity& identity) {
  const auto found = tree.loader_ids.find(identity.frame_id);
  return found != tree.loader_ids.end() && found->second == identity.loader_id;
}

BrowserRefusal stale_after_invalidating(BrowserStore& store, std::string_view session, std::string_view target_id,
                                        std::string_view tab_id, std::string_view message) {
  browser_store_invalidate_tab_refs(store, session, target_id, tab_id);
  return new_browser_error(BrowserRefusalKind::ref_stale, message);
}

}  // namespace

RefFrameLocator ref_frame_locator(const PageRefRecord& ref) {
  RefFrameLocator locator;
  if (ref.frame_kind == FrameKind::oopif && ref.frame_key) {
    locator.oopif_target_id = *ref.frame_key;
  }
  if (ref.frame_identity) {
    locator.identity = FrameIdentity{ref.frame_identity->first, ref.frame_identity->second};
  }
  return locator;
}

bool is_cdp_method_not_found(std::string_view error_text) {
  return error_text.find("(-32601)") != std::string_view::npos;
}

bool check_page_visible(CdpConnection& connection, std::string_view session_id, const CdpCallWait& wait) {
  Json params = Json::object();
  params["expression"] = "document.visibilityState === 'visible'";
  params["returnByValue"] = true;
  params["awaitPromise"] = false;
  auto reply = cdp_send_command(connection, "Runtime.evaluate", params, session_id, kProofCommandLimit, wait);
  if (!reply) {
    return false;
  }
  const Json* value = find_member(find_member(*reply, "result"), "value");
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

std::optional<std::string> parse_frame_tree_node(const Json& node,
                                                 std::unordered_map<std::string, std::string>& loader_ids) {
  auto enter = [&](const Json& candidate) -> std::optional<std::string> {
    const Json* frame = find_member(candidate, "frame");
    if (frame == nullptr || !frame->is_object()) {
      return std::nullopt;
    }
    const Json* id = find_member(frame, "id");
    const Json* loader = find_member(frame, "loaderId");
    if (id == nullptr || loader == nullptr || !id->is_string() || !loader->is_string()) {
      return std::nullopt;
    }
    loader_ids.insert_or_assign(id->get<std::string>(), loader->get<std::string>());
    return id->get<std::string>();
  };
  std::optional<std::string> root = enter(node);
  if (!root) {
    return std::nullopt;
  }
  // Children in document order, depth first: the order a later duplicate
  // frame id replaces an earlier one in.
  std::vector<const Json*> todo;
  auto push_children = [&](const Json& parent) {
    const Json* children = find_member(parent, "childFrames");
    if (children == nullptr || !children->is_array()) {
      return;
    }
    for (auto child = children->rbegin(); child != children->rend(); ++child) {
      todo.push_back(&*child);
    }
  };
  push_children(node);
  while (!todo.empty()) {
    const Json* next = todo.back();
    todo.pop_back();
    if (enter(*next)) {
      push_children(*next);
    }
  }
  return root;
}

std::expected<LiveFrameTree, CdpReadFailure> cdp_get_frame_tree(CdpConnection& connection, std::string_view session_id,
                                                                const CdpCallWait& wait) {
  auto reply = cdp_send_command(connection, "Page.getFrameTree", Json::object(), session_id, kProofCommandLimit, wait);
  if (!reply) {
    return std::unexpected(read_failure(std::move(reply.error())));
  }
  LiveFrameTree tree;
  const Json* root = reply->is_object() ? find_member(*reply, "frameTree") : nullptr;
  std::optional<std::string> main = root != nullptr ? parse_frame_tree_node(*root, tree.loader_ids) : std::nullopt;
  if (!main) {
    return std::unexpected(CdpReadFailure{false, "Page.getFrameTree returned a malformed frame tree"});
  }
  tree.main_frame_id = std::move(*main);
  return tree;
}

std::expected<std::vector<AttachedFrameTarget>, CdpReadFailure> cdp_enable_auto_attach(CdpConnection& connection,
                                                                                       std::string_view session_id,
                                                                                       const CdpCallWait& wait) {
  // Subscribed before the command goes out, so no event it causes is missed.
  CdpEventStream events = cdp_subscribe_events(connection);
  Json params = Json::object();
  params["autoAttach"] = true;
  params["waitForDebuggerOnStart"] = false;
  params["flatten"] = true;
  auto reply = cdp_send_command(connection, "Target.setAutoAttach", params, session_id, kProofCommandLimit, wait);
  if (!reply) {
    return std::unexpected(read_failure(std::move(reply.error())));
  }
  std::vector<AttachedFrameTarget> attached;
  CdpEvent event;
  // Only what is queued now: a deadline already reached takes queued events
  // and waits for nothing.
  while (events.next(event, {}, connection.clock().now()) == CdpEventQueue::Next::event) {
    if (event.method != "Target.attachedToTarget" || event.session_id != session_id) {
      continue;
    }
    const Json* info = find_member(event.params, "targetInfo");
    const Json* type = find_member(info, "type");
    const Json* child_session = find_member(event.params, "sessionId");
    const Json* target = find_member(info, "targetId");
    if (type == nullptr || !type->is_string() || type->get<std::string>() != "iframe" || child_session == nullptr ||
        !child_session->is_string() || target == nullptr || !target->is_string()) {
      continue;
    }
    attached.push_back(AttachedFrameTarget{child_session->get<std::string>(), target->get<std::string>()});
  }
  return attached;
}

std::expected<std::string, BrowserRefusal> revalidate_ref_frame(BrowserStore& store, std::string_view session,
                                                                std::string_view target_id, std::string_view tab_id,
                                                                const BoundTab& tab, const RefFrameLocator& locator,
                                                                const CdpCallWait& wait) {
  CdpConnection& connection = *tab.connection;
  if (!locator.oopif_target_id) {
    if (!locator.identity) {
      return tab.page_session_id;
    }
    auto tree = cdp_get_frame_tree(connection, tab.page_session_id, wait);
    if (!tree) {
      return std::unexpected(frame_tree_refusal(tree.error()));
    }
    if (tree_holds(*tree, *locator.identity)) {
      return tab.page_session_id;
    }
    return std::unexpected(stale_after_invalidating(store, session, target_id, tab_id, kFrameNavigated));
  }
  if (!locator.identity) {
    return std::unexpected(
        new_browser_error(BrowserRefusalKind::ref_stale, "the OOPIF ref carries no provable frame identity"));
  }
  auto attached = cdp_enable_auto_attach(connection, tab.page_session_id, wait);
  if (!attached) {
    if (attached.error().unsupported) {
      return std::unexpected(new_browser_error(BrowserRefusalKind::route_unavailable, kAutoAttachUnsupported));
    }
    return std::unexpected(
        new_browser_error(BrowserRefusalKind::route_unavailable,
                          "Target.setAutoAttach failed during frame revalidation: " + attached.error().text));
  }
  const AttachedFrameTarget* child = nullptr;
  for (const AttachedFrameTarget& entry : *attached) {
    if (entry.target_id == *locator.oopif_target_id) {
      child = &entry;
      break;
    }
  }
  if (child == nullptr) {
    return std::unexpected(stale_after_invalidating(store, session, target_id, tab_id, kOopifDetached));
  }
  auto tree = cdp_get_frame_tree(connection, child->session_id, wait);
  if (!tree) {
    return std::unexpected(frame_tree_refusal(tree.error()));
  }
  if (tree_holds(*tree, *locator.identity)) {
    return child->session_id;
  }
  return std::unexpected(stale_after_invalidating(store, session, target_id, tab_id, kOopifNavigated));
}

std::expected<std::string, BrowserRefusal> require_explicit_tab(const std::optional<std::string>& tab_id) {
  if (tab_id) {
    return *tab_id;
  }
  return std::unexpected(new_browser_error(BrowserRefusalKind::tab_required,
                                           "this operation requires an explicit tab_id from get_browser_state"));
}

}  // namespace zor::driver::core::browser
