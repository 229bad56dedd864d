#include "driver/platform-windows/uia/element_point.h"

#include <vector>

#include "driver/platform-windows/uia/accelerator_invoke.h"
#include "driver/platform-windows/uia/com.h"
#include "platform/accessibility.h"

namespace zor::driver::platform_windows::uia {
namespace {

std::optional<platform::Rect> current_rect(const platform::ElementRef& element) {
  auto value = element->current_property(platform::uia_property::bounding_rectangle);
  if (!value) return std::nullopt;
  return value->as_rect();
}

bool window_leaves_out(platform::Platform& platform, platform::WindowId window, platform::Point point) {
  if (!window) return false;
  auto rect = platform.windows().window_rect(window);
  if (!rect) return false;  // an unreadable window rectangle accepts the point
  const bool inside = rect->left <= point.x && point.x < rect->right && rect->top <= point.y && point.y < rect->bottom;
  return !inside;
}

// The ScrollItem route: one ScrollIntoView, then the checked centre.
std::optional<platform::Point> scroll_item_point(platform::Platform& platform, const platform::ElementRef& element,
                                                 platform::WindowId window) {
  auto pattern = element->current_pattern(platform::uia_pattern::scroll_item);
  if (!pattern || !*pattern) return std::nullopt;
  auto item = (*pattern)->query_scroll_item();
  if (!item || !*item) return std::nullopt;
  bool scrolled = false;
  {
    const auto suppressed = suppress_root_activation(platform, window);
    scrolled = (*item)->scroll_into_view().has_value();
  }
  if (!scrolled) return std::nullopt;
  const auto rect = current_rect(element);
  if (!rect) return std::nullopt;
  return visible_point_check(platform, element, window, rect_centre(*rect));
}

struct ScrollContainer {
  platform::ElementRef element;
  platform::ScrollPatternRef scroll;
};

// Up to 16 control-view ancestors, nearest first, that scroll vertically.
// None when the walk cannot start (no automation object, no walker, no
// parent).
std::optional<std::vector<ScrollContainer>> vertical_containers(platform::Platform& platform,
                                                                const platform::ElementRef& element) {
  auto automation = platform.accessibility().create_automation();
  if (!automation || !*automation) return std::nullopt;
  auto walker = (*automation)->control_view_walker();
  if (!walker || !*walker) return std::nullopt;
  auto parent = (*walker)->parent_element(element);
  if (!parent || !*parent) return std::nullopt;
  std::vector<ScrollContainer> kept;
  platform::ElementRef at = std::move(*parent);
  for (std::size_t seen = 0; at && seen < kScrollContainerLimit; ++seen) {
    if (auto pattern = at->current_pattern(platform::uia_pattern::scroll); pattern && *pattern) {
      if (auto scroll = (*pattern)->query_scroll(); scroll && *scroll) {
        if (auto vertical = (*scroll)->current_vertically_scrollable(); vertical && *vertical) {
          kept.push_back(ScrollContainer{at, std::move(*scroll)});
        }
      }
    }
    auto next = (*walker)->parent_element(at);
    if (!next) break;
    at = std::move(*next);
  }
  return kept;
}

enum class StepDirection { none, up, down };

// One container's loop: none means the answer is none for the whole call;
// an empty point means "go on to the next container".
struct ContainerAnswer {
  bool give_up = false;
  std::optional<platform::Point> point;
};

ContainerAnswer scroll_in_container(platform::Platform& platform, const platform::ElementRef& element,
                                    platform::WindowId window, const ScrollContainer& container) {
  const auto view = current_rect(container.element);
  if (!view) return {true, std::nullopt};
  StepDirection previous = StepDirection::none;
  for (std::size_t step = 0; step < kScrollStepLimit; ++step) {
    const auto rect = current_rect(element);
    if (!rect) return {true, std::nullopt};
    const std::int64_t cy = rect_centre(*rect).y;
    if (view->top <= cy && cy <= view->bottom) break;
    const bool above = cy < view->top;
    platform::ScrollAmount amount;
    if (above) {
      amount = previous == StepDirection::down ? platform::ScrollAmount::small_decrement
                                               : platform::ScrollAmount::large_decrement;
    } else {
      amount = previous == StepDirection::up ? platform::ScrollAmount::small_increment
                                             : platform::ScrollAmount::large_increment;
    }
    bool scrolled = false;
    {
      const auto suppressed = suppress_root_activation(platform, window);
      scrolled = container.scroll->scroll(platform::ScrollAmount::no_amount, amount).has_value();
    }
    if (!scrolled) break;  // this container only
    previous = above ? StepDirection::up : StepDirection::down;
    platform.threads().sleep(kScrollStepPauseMs);
  }
  const auto rect = current_rect(element);
  if (!rect) return {true, std::nullopt};
  if (element_is_offscreen(platform, element).value_or(false)) return {};
  const platform::Point centre = rect_centre(*rect);
  if (window_leaves_out(platform, window, centre)) return {};
  return {false, centre};
}

}  // namespace

platform::Point rect_centre(const platform::Rect& rect) {
  // The halves of sums of two 32-bit values fit in 32 bits again.
  return platform::Point{static_cast<std::int32_t>((std::int64_t{rect.left} + rect.right) / 2),
                         static_cast<std::int32_t>((std::int64_t{rect.top} + rect.bottom) / 2)};
}

std::optional<bool> element_is_offscreen(platform::Platform& platform, const platform::ElementRef& element) {
  if (!element) return std::nullopt;
  (void)ensure_com_mta(platform);
  auto value = element->current_property(platform::uia_property::is_offscreen);
  if (!value) return std::nullopt;
  return value->as_bool();
}

std::optional<platform::Point> visible_point_check(platform::Platform& platform, const platform::ElementRef& element,
                                                   platform::WindowId window, platform::Point point) {
  if (element_is_offscreen(platform, element).value_or(false)) return std::nullopt;
  if (window_leaves_out(platform, window, point)) return std::nullopt;
  return point;
}

std::optional<platform::Point> element_visible_point(platform::Platform& platform, const platform::ElementRef& element,
                                                     platform::WindowId window) {
  if (!element) return std::nullopt;
  (void)ensure_com_mta(platform);
  if (auto point = scroll_item_point(platform, element, window)) return point;
  const auto containers = vertical_containers(platform, element);
  if (!containers) return std::nullopt;
  for (const ScrollContainer& container : *containers) {
    const ContainerAnswer answer = scroll_in_container(platform, element, window, container);
    if (answer.give_up) return std::nullopt;
    if (answer.point) return answer.point;
  }
  const auto rect = current_rect(element);
  if (!rect) return std::nullopt;
  return visible_point_check(platform, element, window, rect_centre(*rect));
}

}  // namespace zor::driver::platform_windows::uia
