#include "driver/core/browser/input/geometry.h"

#include <cmath>
#include <limits>

#include "driver/core/browser/result_fields.h"

namespace zor::driver::core::browser {
namespace {

BrowserRefusal ref_stale(std::string_view message) { return new_browser_error(BrowserRefusalKind::ref_stale, message); }

std::optional<double> number_at(const Json& value, std::string_view pointer) {
  const Json* at = &value;
  std::size_t from = 1;
  while (from <= pointer.size()) {
    const auto end = std::min(pointer.find('/', from), pointer.size());
    const std::string_view key = pointer.substr(from, end - from);
    if (!at->is_object()) return std::nullopt;
    const auto found = at->find(key);
    if (found == at->end()) return std::nullopt;
    at = &*found;
    from = end + 1;
  }
  if (at->is_number_unsigned()) return static_cast<double>(at->get<std::uint64_t>());
  if (at->is_number_integer()) return static_cast<double>(at->get<std::int64_t>());
  if (at->is_number_float()) return at->get<double>();
  return std::nullopt;
}

std::optional<double> finite_at(const Json& value, std::string_view pointer) {
  auto number = number_at(value, pointer);
  if (!number || !std::isfinite(*number)) return std::nullopt;
  return number;
}

// Truncates toward zero, saturating at the integer range.
std::int64_t truncate_saturating(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (value <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

std::expected<void, BrowserRefusal> proven_or_refused(TabCommands& tab, std::int64_t node, ViewportPoint point) {
  auto verdict = hit_test_ref_point(tab, node, point);
  if (!verdict) return std::unexpected(std::move(verdict.error()));
  if (*verdict == HitTestVerdict::hit) return {};
  return std::unexpected(trusted_point_miss_refusal(*verdict == HitTestVerdict::covered, point.x, point.y));
}

}  // namespace

std::optional<LayoutMetrics> read_layout_metrics(const Json& result) {
  LayoutMetrics metrics;
  metrics.offset_x = finite_at(result, "/cssVisualViewport/offsetX").value_or(0.0);
  metrics.offset_y = finite_at(result, "/cssVisualViewport/offsetY").value_or(0.0);
  const auto width = finite_at(result, "/cssVisualViewport/clientWidth");
  const auto height = finite_at(result, "/cssVisualViewport/clientHeight");
  const auto page_x = finite_at(result, "/cssLayoutViewport/pageX");
  const auto page_y = finite_at(result, "/cssLayoutViewport/pageY");
  if (!width || !height || !page_x || !page_y || *width <= 0 || *height <= 0) return std::nullopt;
  metrics.width = *width;
  metrics.height = *height;
  metrics.page_x = *page_x;
  metrics.page_y = *page_y;
  return metrics;
}

std::expected<void, BrowserRefusal> check_pointer_ref_capability(const PageRefRecord& record, std::string_view ref,
                                                                 BrowserPointerAction action) {
  if (record.ref_kind != kSemanticRefKind) return {};
  const bool scroll = action == BrowserPointerAction::scroll;
  for (const auto declared : record.actions) {
    if (declared == NodeActionKind::pointer) return {};
    if (scroll && declared == NodeActionKind::scroll) return {};
  }
  return std::unexpected(new_browser_error(BrowserRefusalKind::action_unavailable,
                                           "semantic ref " + std::string(ref) + " does not declare the " +
                                               (scroll ? "scroll or pointer" : "pointer") + " action"));
}

std::expected<ResolvedPointerRef, BrowserRefusal> resolve_pointer_ref(const BrowserStore& store,
                                                                      std::string_view session,
                                                                      std::string_view target_id,
                                                                      std::string_view tab_id, std::string_view ref,
                                                                      BrowserPointerAction action,
                                                                      const RefFrameCheck& frame_check) {
  auto record = resolve_page_ref(store, session, target_id, tab_id, ref);
  if (!record) return std::unexpected(std::move(record.error()));
  if (auto capable = check_pointer_ref_capability(*record, ref, action); !capable) {
    return std::unexpected(std::move(capable.error()));
  }
  auto proven = frame_check(*record);
  if (!proven) return std::unexpected(std::move(proven.error()));
  return ResolvedPointerRef{std::move(*record), std::string(ref), std::move(*proven)};
}

std::expected<std::string, BrowserRefusal> resolve_ref_object(TabCommands& tab, std::int64_t node) {
  const auto reply = tab.send("DOM.resolveNode", Json{{"backendNodeId", node}});
  if (!reply) return std::unexpected(ref_stale("the ref's node no longer resolves in the live page"));
  const Json* object = find_member(*reply, "object");
  const Json* id = object != nullptr ? find_member(*object, "objectId") : nullptr;
  if (id == nullptr || !id->is_string()) return std::unexpected(ref_stale("the ref's node has no live object in the page"));
  return id->get<std::string>();
}

std::optional<std::string> resolve_backend_node_object_id(TabCommands& tab, std::int64_t node) {
  auto resolved = resolve_ref_object(tab, node);
  if (!resolved) return std::nullopt;
  return std::move(*resolved);
}

std::expected<ViewportPoint, BrowserRefusal> get_ref_box_model(TabCommands& tab, std::int64_t node) {
  const auto reply = tab.send("DOM.getBoxModel", Json{{"backendNodeId", node}});
  if (!reply) return std::unexpected(ref_stale("the ref's node has no layout box; it left the DOM or is hidden"));
  const Json* model = find_member(*reply, "model");
  const Json* content = model != nullptr ? find_member(*model, "content") : nullptr;
  const auto unusable = [] { return std::unexpected(ref_stale("the ref's node returned an unusable layout box")); };
  if (content == nullptr || !content->is_array() || content->size() < 8) return unusable();
  double q[8];
  for (std::size_t i = 0; i < 8; ++i) {
    const Json& value = (*content)[i];
    if (value.is_number_unsigned()) {
      q[i] = static_cast<double>(value.get<std::uint64_t>());
    } else if (value.is_number_integer()) {
      q[i] = static_cast<double>(value.get<std::int64_t>());
    } else if (value.is_number_float()) {
      q[i] = value.get<double>();
    } else {
      return unusable();
    }
  }
  const double x = (((q[0] + q[2]) + q[4]) + q[6]) * 0.25;
  const double y = (((q[1] + q[3]) + q[5]) + q[7]) * 0.25;
  return ViewportPoint{x, y};
}

std::expected<ViewportPoint, BrowserRefusal> scroll_ref_into_view(TabCommands& tab, std::int64_t node) {
  (void)tab.send("DOM.scrollIntoViewIfNeeded", Json{{"backendNodeId", node}});
  return get_ref_box_model(tab, node);
}

std::expected<ViewportPoint, BrowserRefusal> cdp_scroll_into_view(TabCommands& tab, std::int64_t node) {
  (void)tab.send("DOM.scrollIntoViewIfNeeded", Json{{"backendNodeId", node}});
  return locate_trusted_ref_point(tab, node);
}

std::expected<ViewportPoint, BrowserRefusal> locate_trusted_ref_point(TabCommands& tab, std::int64_t node) {
  auto centre = get_ref_box_model(tab, node);
  if (!centre) return std::unexpected(std::move(centre.error()));
  const ViewportPoint point{std::floor(centre->x), std::floor(centre->y)};
  if (auto proven = proven_or_refused(tab, node, point); !proven) return std::unexpected(std::move(proven.error()));
  return point;
}

std::expected<void, BrowserRefusal> prove_trusted_click_point(TabCommands& tab, std::int64_t node,
                                                              ViewportPoint point) {
  return proven_or_refused(tab, node, point);
}

std::expected<HitTestVerdict, BrowserRefusal> hit_test_ref_point(TabCommands& tab, std::int64_t node,
                                                                 ViewportPoint point) {
  const auto reply = tab.send("Page.getLayoutMetrics", Json::object());
  if (!reply) {
    return std::unexpected(trusted_hit_test_failed_refusal("Page.getLayoutMetrics failed: " + reply.error().text));
  }
  const auto metrics = read_layout_metrics(*reply);
  if (!metrics) {
    return std::unexpected(trusted_hit_test_failed_refusal("Page.getLayoutMetrics returned no usable viewport"));
  }
  const double x = point.x;
  const double y = point.y;
  if (!std::isfinite(x) || !std::isfinite(y) || !(metrics->offset_x <= x && x < metrics->offset_x + metrics->width) ||
      !(metrics->offset_y <= y && y < metrics->offset_y + metrics->height)) {
    return HitTestVerdict::outside_viewport;
  }
  Json params = Json::object();
  params["x"] = truncate_saturating(metrics->page_x + x);
  params["y"] = truncate_saturating(metrics->page_y + y);
  params["includeUserAgentShadowDOM"] = false;
  params["ignorePointerEventsNone"] = false;
  const auto located = tab.send("DOM.getNodeForLocation", params);
  if (!located || !located->is_object()) return HitTestVerdict::covered;
  const Json* hit = find_member(*located, "backendNodeId");
  std::int64_t hit_node = 0;
  if (hit != nullptr && hit->is_number_unsigned()) {
    const auto value = hit->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return HitTestVerdict::covered;
    hit_node = static_cast<std::int64_t>(value);
  } else if (hit != nullptr && hit->is_number_integer() && hit->get<std::int64_t>() >= 0) {
    hit_node = hit->get<std::int64_t>();
  } else {
    return HitTestVerdict::covered;
  }
  if (hit_node == node) return HitTestVerdict::hit;
  const auto ref_object = resolve_backend_node_object_id(tab, node);
  if (!ref_object) return HitTestVerdict::covered;
  const auto hit_object = resolve_backend_node_object_id(tab, hit_node);
  if (!hit_object) return HitTestVerdict::covered;
  Json call = Json::object();
  call["objectId"] = *ref_object;
  call["functionDeclaration"] = std::string(kRefHitScript);
  call["arguments"] = Json::array({Json{{"objectId", *hit_object}}});
  call["returnByValue"] = true;
  const auto answered = tab.send("Runtime.callFunctionOn", call);
  if (!answered) return HitTestVerdict::covered;
  const Json* result = find_member(*answered, "result");
  const Json* value = result != nullptr ? find_member(*result, "value") : nullptr;
  if (value == nullptr || !value->is_boolean() || !value->get<bool>()) return HitTestVerdict::covered;
  return HitTestVerdict::hit;
}

}  // namespace zor::driver::core::browser
