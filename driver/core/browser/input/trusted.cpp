#include "driver/core/browser/input/trusted.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace zor::driver::core::browser {
namespace {

namespace outputs = contract::outputs;

MouseEventRow row(std::string type, ViewportPoint at) {
  MouseEventRow made;
  made.type = std::move(type);
  made.at = at;
  return made;
}

// The page's own visibility; any failure counts as hidden.
bool page_visible(TabCommands& tab) {
  const auto reply = tab.send("Runtime.evaluate", Json{{"expression", "document.visibilityState === 'visible'"},
                                                       {"returnByValue", true},
                                                       {"awaitPromise", false}});
  if (!reply) return false;
  const Json* result = find_member(*reply, "result");
  const Json* value = result != nullptr ? find_member(*result, "value") : nullptr;
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

std::optional<double> number_of(const Json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) return static_cast<double>(value->get<std::uint64_t>());
  if (value->is_number_integer()) return static_cast<double>(value->get<std::int64_t>());
  if (value->is_number_float()) return value->get<double>();
  return std::nullopt;
}

outputs::ActionDeliveryMode delivery_mode_of(std::optional<InputDeliveryMode> mode) {
  if (!mode) return outputs::ActionDeliveryMode::not_applicable;
  return *mode == InputDeliveryMode::foreground ? outputs::ActionDeliveryMode::foreground
                                                : outputs::ActionDeliveryMode::background;
}

}  // namespace

Json mouse_event_params(const MouseEventRow& event) {
  Json params = Json::object();
  params["type"] = event.type;
  params["x"] = event.at.x;
  params["y"] = event.at.y;
  if (event.button) params["button"] = *event.button;
  if (event.buttons) params["buttons"] = *event.buttons;
  if (event.click_count) params["clickCount"] = *event.click_count;
  if (event.delta_x) params["deltaX"] = *event.delta_x;
  if (event.delta_y) params["deltaY"] = *event.delta_y;
  return params;
}

std::vector<MouseEventRow> pointer_gesture_rows(const BrowserPointerArgs& args, ViewportPoint start,
                                                std::optional<ViewportPoint> destination) {
  std::vector<MouseEventRow> rows;
  const auto with = [](MouseEventRow event, std::optional<std::string> button, std::optional<std::uint32_t> buttons,
                       std::optional<std::uint32_t> clicks) {
    event.button = std::move(button);
    event.buttons = buttons;
    event.click_count = clicks;
    return event;
  };
  switch (args.action) {
    case BrowserPointerAction::hover:
      rows.push_back(with(row("mouseMoved", start), "none", std::nullopt, std::nullopt));
      break;
    case BrowserPointerAction::right_click:
      rows.push_back(with(row("mousePressed", start), "right", std::nullopt, 1));
      rows.push_back(with(row("mouseReleased", start), "right", std::nullopt, 1));
      break;
    case BrowserPointerAction::double_click:
      for (const std::uint32_t clicks : {1u, 2u}) {
        rows.push_back(with(row("mousePressed", start), "left", std::nullopt, clicks));
        rows.push_back(with(row("mouseReleased", start), "left", std::nullopt, clicks));
      }
      break;
    case BrowserPointerAction::scroll: {
      MouseEventRow wheel = row("mouseWheel", start);
      wheel.delta_x = args.delta_x;
      wheel.delta_y = args.delta_y;
      rows.push_back(std::move(wheel));
      break;
    }
    case BrowserPointerAction::drag: {
      // A drag always has a destination (the arguments refuse one without);
      // without one it ends where it began.
      const ViewportPoint end = destination.value_or(start);
      rows.push_back(with(row("mouseMoved", start), "none", std::nullopt, std::nullopt));
      rows.push_back(with(row("mousePressed", start), "left", 1, 1));
      for (int i = 1; i <= 8; ++i) {
        const double step = static_cast<double>(i) * 0.125;
        const ViewportPoint at{start.x + step * (end.x - start.x), start.y + step * (end.y - start.y)};
        rows.push_back(with(row("mouseMoved", at), "left", 1, std::nullopt));
      }
      rows.push_back(with(row("mouseReleased", end), "left", 0, 1));
      break;
    }
  }
  return rows;
}

std::expected<void, CdpCommandError> dispatch_pointer_gesture(TabCommands& tab, const BrowserPointerArgs& args,
                                                              ViewportPoint start,
                                                              std::optional<ViewportPoint> destination) {
  for (const auto& event : pointer_gesture_rows(args, start, destination)) {
    auto sent = tab.send("Input.dispatchMouseEvent", mouse_event_params(event));
    if (!sent) return std::unexpected(std::move(sent.error()));
  }
  return {};
}

BrowserRefusal restore_focus_emulation(TabCommands& tab, BrowserRefusal refusal) {
  const auto restored = tab.send("Emulation.setFocusEmulationEnabled", Json{{"enabled", false}});
  if (restored) return refusal;
  refusal.message += " Focus emulation could not be restored afterwards (" + restored.error().text + ").";
  if (!refusal.detail || !refusal.detail->is_object()) refusal.detail = Json::object();
  (*refusal.detail)["focus_emulation_restored"] = false;
  return refusal;
}

std::optional<ViewportPoint> browser_input_screen_point(ViewportPoint point, double cw, double ch,
                                                        const InputBindingView& binding) {
  const double x = point.x;
  const double y = point.y;
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(cw) || !std::isfinite(ch) || cw <= 0 || ch <= 0) {
    return std::nullopt;
  }
  if (!(0 <= x && x <= cw && 0 <= y && y <= ch)) return std::nullopt;
  const double side = (binding.frame_width - cw) * 0.5;
  const double top = binding.frame_height - ch;
  if (!std::isfinite(side) || !std::isfinite(top) || side < -1 || top < -1) return std::nullopt;
  const ViewportPoint screen{x + (std::max(side, 0.0) + binding.frame_x), y + (std::max(top, 0.0) + binding.frame_y)};
  if (!std::isfinite(screen.x) || !std::isfinite(screen.y)) return std::nullopt;
  return screen;
}

void report_browser_input_point(std::string_view session_label, TabCommands& tab, ViewportPoint point,
                                BrowserPlatformAdapter& platform, const InputBindingView& binding,
                                BrowserInputKind kind) {
  const bool visible = page_visible(tab);
  std::optional<ViewportPoint> screen;
  if (tab.session_id() == binding.page_session_id) {
    TabCommands& page = binding.page != nullptr ? *binding.page : tab;
    if (const auto metrics = page.send("Page.getLayoutMetrics", Json::object())) {
      const Json* viewport = find_member(*metrics, "cssVisualViewport");
      if (viewport == nullptr) viewport = find_member(*metrics, "cssLayoutViewport");
      const auto cw = number_of(find_member(viewport, "clientWidth"));
      const auto ch = number_of(find_member(viewport, "clientHeight"));
      if (cw && ch) screen = browser_input_screen_point(point, *cw, *ch, binding);
    }
  }
  BrowserInputNotice notice;
  if (screen) {
    notice.screen_x = screen->x;
    notice.screen_y = screen->y;
  }
  notice.session_label = std::string(session_label);
  notice.binding_text = binding.binding_text;
  notice.window_number = binding.window_number;
  notice.page_visible = visible ? 1 : 0;
  notice.kind = kind;
  platform.browser_input_notification(std::move(notice));
}

ActionRecord pointer_gesture_action_record(ActionTransport route, std::optional<InputDeliveryMode> requested,
                                           InputDeliveryMode delivered) {
  ActionRecord record;
  record.effect = outputs::ActionEffect::unverifiable;
  record.transport = route;
  record.requested_delivery = delivery_mode_of(requested);
  record.actual_delivery = delivery_mode_of(delivered);
  auto checked = checked_action_record(std::move(record));
  if (!checked) {
    std::fprintf(stderr, "zor: %s\n", "a browser pointer record satisfies the stable contract");
    std::abort();
  }
  return std::move(*checked);
}

}  // namespace zor::driver::core::browser
