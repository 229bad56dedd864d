#include "driver/core/browser/snapshot/layout.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include "driver/core/browser/engine/page_session.h"
#include "driver/core/browser/snapshot/capture_values.h"

namespace zor::driver::core::browser {

namespace cv = capture_values;

namespace {

constexpr std::chrono::seconds kLayoutCommandLimit{20};

const Json& layout_array_or_empty(const Json* value) {
  static const Json kEmpty = Json::array();
  return value != nullptr && value->is_array() ? *value : kEmpty;
}

}  // namespace

Json layout_snapshot_params() {
  Json styles = Json::array();
  for (std::string_view name : kLayoutComputedStyles) styles.push_back(std::string(name));
  Json params = Json::object();
  params["computedStyles"] = std::move(styles);
  params["includePaintOrder"] = true;
  params["includeDOMRects"] = true;
  return params;
}

LayoutMap parse_layout_snapshot(const Json& reply) {
  LayoutMap out;
  const Json* strings = find_member(reply, "strings");
  const Json* documents = find_member(reply, "documents");
  if (strings == nullptr || !strings->is_array() || documents == nullptr || !documents->is_array()) return out;
  for (const Json& document : *documents) {
    const Json* backend_ids = find_member(find_member(document, "nodes"), "backendNodeId");
    if (backend_ids == nullptr || !backend_ids->is_array()) continue;
    const Json* layout = find_member(document, "layout");
    const Json& node_index = layout_array_or_empty(find_member(layout, "nodeIndex"));
    const Json& bounds = layout_array_or_empty(find_member(layout, "bounds"));
    const Json& styles = layout_array_or_empty(find_member(layout, "styles"));
    const Json& paint_orders = layout_array_or_empty(find_member(layout, "paintOrders"));
    const Json& client_rects = layout_array_or_empty(find_member(layout, "clientRects"));
    const Json& scroll_rects = layout_array_or_empty(find_member(layout, "scrollRects"));
    auto rect_at = [](const Json& rows, std::size_t i) {
      return i < rows.size() ? parse_layout_rect(rows[i]) : std::nullopt;
    };
    for (std::size_t i = 0; i < node_index.size(); ++i) {
      const auto index = cv::int64_of(node_index[i]);
      if (!index || *index < 0 || static_cast<std::uint64_t>(*index) >= backend_ids->size()) continue;
      const auto backend = cv::int64_of((*backend_ids)[static_cast<std::size_t>(*index)]);
      if (!backend) continue;
      LayoutSnapshotEntry entry;
      if (i < styles.size() && styles[i].is_array()) {
        std::size_t slot = 0;
        for (const Json& item : styles[i]) {
          if (slot == kLayoutComputedStyles.size()) break;
          const auto string_index = cv::int64_of(item);
          if (!string_index) continue;
          const std::string_view name = kLayoutComputedStyles[slot++];
          if (*string_index < 0 || static_cast<std::uint64_t>(*string_index) >= strings->size()) continue;
          const Json& text = (*strings)[static_cast<std::size_t>(*string_index)];
          if (text.is_string()) entry.styles.insert_or_assign(std::string(name), text.get<std::string>());
        }
      }
      entry.bounds = rect_at(bounds, i);
      entry.client_rect = rect_at(client_rects, i);
      entry.scroll_rect = rect_at(scroll_rects, i);
      if (i < paint_orders.size()) entry.paint_order = cv::int64_of(paint_orders[i]);
      out.insert_or_assign(*backend, std::move(entry));
    }
  }
  return out;
}

ViewportRect parse_visual_viewport(const Json& metrics) {
  const Json* viewport = find_member(metrics, "cssVisualViewport");
  if (viewport == nullptr) viewport = find_member(metrics, "visualViewport");
  ViewportRect out;
  if (viewport == nullptr) return out;
  auto read = [&](std::string_view name, std::string_view fallback) {
    const Json* value = find_member(*viewport, name);
    if (value == nullptr && !fallback.empty()) value = find_member(*viewport, fallback);
    return cv::number_of(value).value_or(0);
  };
  out.x = read("pageX", "offsetX");
  out.y = read("pageY", "offsetY");
  out.width = read("clientWidth", "");
  out.height = read("clientHeight", "");
  out.known = cv::number_of(find_member(*viewport, "clientWidth")).has_value() &&
              cv::number_of(find_member(*viewport, "clientHeight")).has_value();
  return out;
}

std::expected<PageCapture, std::string> capture_dom_layout_snapshot(CdpConnection& connection,
                                                                   std::string_view session_id, const Json& document,
                                                                   const std::optional<LiveFrameTree>& frame_tree,
                                                                   const std::optional<std::string>& oopif_target_id,
                                                                   const CdpCallWait& wait) {
  static const Json kNoRoot = nullptr;
  const Json* found_root = find_member(document, "root");
  const Json& root = found_root != nullptr ? *found_root : kNoRoot;
  std::optional<std::string> frame_id;
  if (const std::string* id = cv::string_member(root, "frameId")) frame_id = *id;
  // Chromium's document node carries no "frameId": the document of a
  // target's session is its main frame's. Without that id the elements the
  // main frame's tree leaves out would all fail the frame test.
  if (!frame_id && frame_tree && !frame_tree->main_frame_id.empty()) frame_id = frame_tree->main_frame_id;

  // Both layout commands in flight at once; the first failure stops the
  // wait for the other.
  std::mutex failure_mutex;
  std::optional<std::string> first_failure;
  auto failed = [&](const std::string& text) {
    std::lock_guard lock(failure_mutex);
    if (!first_failure) first_failure = text;
  };
  std::stop_source stop_snapshot;
  std::stop_source stop_metrics;
  auto relay_stop = [&] {
    stop_snapshot.request_stop();
    stop_metrics.request_stop();
  };
  std::optional<std::stop_callback<decltype(relay_stop)>> relay;
  if (wait.stop.stop_possible()) relay.emplace(wait.stop, relay_stop);
  std::expected<Json, CdpCommandError> snapshot = std::unexpected(CdpCommandError{});
  std::expected<Json, CdpCommandError> metrics = std::unexpected(CdpCommandError{});
  {
    std::jthread asking([&] {
      snapshot = cdp_send_command(connection, "DOMSnapshot.captureSnapshot", layout_snapshot_params(), session_id,
                                  kLayoutCommandLimit, CdpCallWait{stop_snapshot.get_token(), wait.deadline});
      if (!snapshot) {
        failed(snapshot.error().text);
        stop_metrics.request_stop();
      }
    });
    metrics = cdp_send_command(connection, "Page.getLayoutMetrics", Json::object(), session_id, kLayoutCommandLimit,
                               CdpCallWait{stop_metrics.get_token(), wait.deadline});
    if (!metrics) {
      failed(metrics.error().text);
      stop_snapshot.request_stop();
    }
  }
  if (first_failure) return std::unexpected("semantic layout collection failed: " + *first_failure);

  DomRecords dom;
  std::int64_t order = 0;
  walk_dom_nodes(root, DomWalkStart{false, false, std::nullopt, frame_id}, order, dom);
  const LayoutMap layout = parse_layout_snapshot(*snapshot);
  const ViewportRect viewport = parse_visual_viewport(*metrics);

  // Reading the accessibility tree keeps the renderer building it for the
  // session until the domain is turned off again, on every path.
  SessionDomainsOff accessibility_off(connection, std::string(session_id));
  accessibility_off.add_domain("Accessibility");
  auto accessibility = [&](const Json& params) -> std::expected<Json, std::string> {
    auto reply = cdp_send_command(connection, "Accessibility.getFullAXTree", params, session_id, kLayoutCommandLimit,
                                  wait);
    if (!reply) return std::unexpected("Accessibility.getFullAXTree failed: " + reply.error().text);
    return std::move(*reply);
  };

  if (!frame_tree || frame_tree->loader_ids.empty()) {
    auto reply = accessibility(Json::object());
    if (!reply) return std::unexpected(std::move(reply.error()));
    return build_accessibility_nodes(*reply, dom, layout, viewport, NodeOrigin{});
  }

  std::vector<std::pair<std::string, std::string>> frames(frame_tree->loader_ids.begin(),
                                                          frame_tree->loader_ids.end());
  std::stable_partition(frames.begin(), frames.end(),
                        [&](const auto& frame) { return frame.first == frame_tree->main_frame_id; });
  PageCapture capture;
  for (std::size_t k = 0; k < frames.size(); ++k) {
    Json params = Json::object();
    params["frameId"] = frames[k].first;
    auto reply = accessibility(params);
    if (!reply) return std::unexpected(std::move(reply.error()));
    NodeOrigin origin;
    origin.target_id = oopif_target_id;
    origin.frame = frames[k];
    origin.kind = oopif_target_id ? NodeOriginKind::out_of_process_frame
                  : k != 0        ? NodeOriginKind::child_frame
                                  : NodeOriginKind::main_frame;
    PageCapture part = build_accessibility_nodes(*reply, dom, layout, viewport, origin);
    if (k != 0) part.hidden_roots = 0;
    merge_frame_capture(capture, std::move(part));
  }
  return capture;
}

}  // namespace zor::driver::core::browser
