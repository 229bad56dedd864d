#include "driver/platform-windows/uia/element_action.h"

#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "driver/platform-windows/input/background_input.h"
#include "driver/platform-windows/uia/accelerator_invoke.h"
#include "driver/platform-windows/win32/window_classification.h"
#include "platform/accessibility.h"

namespace zor::driver::platform_windows::uia {
namespace {

using contract::outputs::ActionTransport;

struct ElementPattern {
  platform::PatternId id;
  ActionTransport route;
  std::string_view action;  // as the summary names it
};

constexpr std::array<ElementPattern, 4> kElementPatterns{{
    {platform::uia_pattern::invoke, ActionTransport::windows_uia_invoke, "Invoke"},
    {platform::uia_pattern::toggle, ActionTransport::windows_uia_toggle, "Toggle"},
    {platform::uia_pattern::selection_item, ActionTransport::windows_uia_selection, "SelectionItem.Select"},
    {platform::uia_pattern::expand_collapse, ActionTransport::windows_uia_expand_collapse, "ExpandCollapse.Expand"},
}};

enum class PatternAttempt { skipped, acted, failed };

// The action call on the pattern's interface, with the window's root kept
// from activating around it (a null window has no root to keep).
template <class Interface, class Act>
PatternAttempt element_act_through(platform::Platform& platform, platform::WindowId window,
                                   const platform::HrResult<Interface>& interface, Act act) {
  if (!interface || !*interface) return PatternAttempt::skipped;
  platform::HrResult<void> done;
  {
    std::optional<RootActivationGuard> guard;
    if (window) guard.emplace(platform, window);
    done = act(**interface);
  }
  return done ? PatternAttempt::acted : PatternAttempt::failed;
}

PatternAttempt element_try_pattern(platform::Platform& platform, const platform::ElementRef& element,
                                   platform::WindowId window, const ElementPattern& pattern) {
  const auto object = element->current_pattern(pattern.id);
  if (!object || !*object) return PatternAttempt::skipped;
  platform::UiaPattern& unknown = **object;
  switch (pattern.id) {
    case platform::uia_pattern::invoke:
      return element_act_through(platform, window, unknown.query_invoke(),
                                 [](platform::UiaInvokePattern& p) { return p.invoke(); });
    case platform::uia_pattern::toggle:
      return element_act_through(platform, window, unknown.query_toggle(),
                                 [](platform::UiaTogglePattern& p) { return p.toggle(); });
    case platform::uia_pattern::selection_item:
      return element_act_through(platform, window, unknown.query_selection_item(),
                                 [](platform::UiaSelectionItemPattern& p) { return p.select(); });
    case platform::uia_pattern::expand_collapse:
      return element_act_through(platform, window, unknown.query_expand_collapse(),
                                 [](platform::UiaExpandCollapsePattern& p) { return p.expand(); });
    default:
      return PatternAttempt::skipped;
  }
}

std::string element_action_summary(std::string_view action, std::uint64_t index, platform::Point point) {
  return "✅ Performed UIA " + std::string(action) + " on [" + std::to_string(index) + "] (screen (" +
         std::to_string(point.x) + "," + std::to_string(point.y) + ")).";
}

}  // namespace

ElementActionError element_action_refusal_error(const contract::ToolResult& refusal) {
  for (const contract::ContentItem& item : refusal.content) {
    if (const auto* text = std::get_if<contract::TextContent>(&item)) return ElementActionError{text->text};
  }
  return ElementActionError{"element action was refused"};
}

std::expected<ElementActionOutcome, ElementActionError> element_action_job(platform::Platform& platform,
                                                                           ElementActionRequest request,
                                                                           const ElementVisibilityCheck& check_visible) {
  // Held here, so it is let go of on this thread on every way out.
  const platform::ElementRef element = std::exchange(request.element, platform::ElementRef{});
  const platform::WindowId window = request.window;
  const bool foreground = request.delivery_mode == ElementActionDeliveryMode::foreground;
  ActionRoutes failed_routes;

  const auto checked = [&]() -> std::expected<platform::Point, ElementActionError> {
    auto point = check_visible(request.point);
    if (!point) return std::unexpected(element_action_refusal_error(point.error()));
    return *point;
  };

  // 1. Chromium content: a pen tap at the checked point.
  if (!foreground && win32::is_chromium_widget_window(platform, window)) {
    auto point = checked();
    if (!point) return std::unexpected(std::move(point.error()));
    return ElementActionInjectAtPoint{std::move(failed_routes), *point};
  }

  // 2. The element's own actions.
  if (request.allow_patterns && element) {
    for (const ElementPattern& pattern : kElementPatterns) {
      switch (element_try_pattern(platform, element, window, pattern)) {
        case PatternAttempt::skipped:
          break;
        case PatternAttempt::failed:
          failed_routes.push_back(pattern.route);
          break;
        case PatternAttempt::acted:
          return ElementActionPerformed{element_action_summary(pattern.action, request.element_index, request.point),
                                        pattern.route, std::move(failed_routes)};
      }
    }
  }

  // 3. The point to click instead.
  if (!foreground &&
      input::background_input_dropped_by_toolkit(platform, window, input::BackgroundEventKind::mouse_click)) {
    auto point = checked();
    if (!point) return std::unexpected(std::move(point.error()));
    return ElementActionInjectAtPoint{std::move(failed_routes), *point};
  }
  if (element && request.read_while_minimized) {
    auto point = checked();
    if (!point) return std::unexpected(std::move(point.error()));
    return ElementActionPostAtPoint{std::move(failed_routes), *point};
  }
  return ElementActionPostAtPoint{std::move(failed_routes), request.point};
}

}  // namespace zor::driver::platform_windows::uia
