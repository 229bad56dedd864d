#include "platform/sim/scrolling.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include "platform/accessibility.h"
#include "platform/input.h"

namespace zor::platform::sim {
namespace {

using namespace reading;

// Bound on the ancestors an offset walks: fixtures nest far less deep.
constexpr int kScrollMaxAncestors = 1 << 16;
constexpr std::int64_t kScrollLimit = 1'000'000;

void scroll_move(ScrollAxis& axis, std::int64_t lines) {
  const std::int64_t to = std::clamp<std::int64_t>(std::int64_t{axis.position} + lines, 0, axis.max);
  axis.position = static_cast<std::int32_t>(to);
}

Result<ScrollAxis> read_scroll_axis(const Json& value, const std::string& path) {
  if (auto ok = check_fields(value, path, {"position", "max", "page"}); !ok) return std::unexpected(ok.error());
  ScrollAxis axis;
  if (const Json* max = find(value, "max")) {
    auto n = read_int(*max, member(path, "max"), 0, kScrollLimit);
    if (!n) return std::unexpected(n.error());
    axis.max = static_cast<std::int32_t>(*n);
  }
  if (const Json* page = find(value, "page")) {
    auto n = read_int(*page, member(path, "page"), 1, kScrollLimit);
    if (!n) return std::unexpected(n.error());
    axis.page = static_cast<std::int32_t>(*n);
  }
  if (const Json* position = find(value, "position")) {
    auto n = read_int(*position, member(path, "position"), 0, axis.max);
    if (!n) return std::unexpected(n.error());
    axis.position = static_cast<std::int32_t>(*n);
  }
  return axis;
}

// The lines a wheel delta moves: three a notch, truncated toward zero.
std::int64_t wheel_lines(std::uint64_t wparam) {
  const auto delta = static_cast<std::int16_t>(static_cast<std::uint16_t>((wparam >> 16) & 0xFFFFu));
  return std::int64_t{delta} * kWheelScrollLines / kWheelDelta;
}

}  // namespace

Result<ScrollState> read_scroll_state(const Json& value, const std::string& path) {
  if (!value.is_object()) return error(path, "expected an object, found " + type_name(value));
  if (auto ok = check_fields(value, path, {"vertical", "horizontal", "line_px"}); !ok) {
    return std::unexpected(ok.error());
  }
  ScrollState state;
  for (const auto& [key, axis] : {std::pair{"vertical", &state.vertical}, std::pair{"horizontal", &state.horizontal}}) {
    if (const Json* given = find(value, key)) {
      if (!given->is_object()) return error(member(path, key), "expected an object, found " + type_name(*given));
      auto read = read_scroll_axis(*given, member(path, key));
      if (!read) return std::unexpected(read.error());
      *axis = *read;
    }
  }
  if (const Json* line = find(value, "line_px")) {
    auto n = read_int(*line, member(path, "line_px"), 1, kScrollLimit);
    if (!n) return std::unexpected(n.error());
    state.line_px = static_cast<std::int32_t>(*n);
  }
  return state;
}

std::int64_t scroll_window_read(WindowState& window, const platform::Message& message) {
  ScrollState& surface = window.scroll;
  const auto bar = [&](ScrollAxis& axis) {
    switch (message.wparam & 0xFFFFu) {
      case scroll_bar_code::line_up: scroll_move(axis, -1); break;
      case scroll_bar_code::line_down: scroll_move(axis, 1); break;
      case scroll_bar_code::page_up: scroll_move(axis, -std::int64_t{axis.page}); break;
      case scroll_bar_code::page_down: scroll_move(axis, axis.page); break;
      default: break;
    }
  };
  switch (message.message) {
    case window_message::vscroll: bar(surface.vertical); break;
    case window_message::hscroll: bar(surface.horizontal); break;
    case window_message::mouse_wheel: scroll_move(surface.vertical, -wheel_lines(message.wparam)); break;
    case window_message::mouse_horizontal_wheel: scroll_move(surface.horizontal, wheel_lines(message.wparam)); break;
    default: break;
  }
  return 0;
}

ScrollState* element_window_bars(World& world, const ElementNode& node) {
  if (node.fields.scroll || !node.window) return nullptr;
  WindowState* w = world.find(node.window);
  if (w == nullptr || w->behaviour != WindowBehaviour::scroll) return nullptr;
  return &w->scroll;
}

namespace {

// Whether the value is one of the five ScrollAmounts.
bool is_amount(platform::ScrollAmount amount) {
  const auto n = static_cast<std::int32_t>(amount);
  return n >= 0 && n <= 4;
}

}  // namespace

bool scroll_surface_by_amount(ScrollState& surface, platform::ScrollAmount horizontal,
                              platform::ScrollAmount vertical) {
  if (!is_amount(horizontal) || !is_amount(vertical)) return false;
  const auto lines = [](platform::ScrollAmount amount, const ScrollAxis& axis) -> std::int64_t {
    switch (amount) {
      case platform::ScrollAmount::large_decrement: return -std::int64_t{axis.page};
      case platform::ScrollAmount::small_decrement: return -1;
      case platform::ScrollAmount::large_increment: return axis.page;
      case platform::ScrollAmount::small_increment: return 1;
      case platform::ScrollAmount::no_amount: break;
    }
    return 0;
  };
  scroll_move(surface.horizontal, lines(horizontal, surface.horizontal));
  scroll_move(surface.vertical, lines(vertical, surface.vertical));
  return true;
}

bool scroll_container_by_amount(ElementScroll& container, platform::ScrollAmount horizontal,
                                platform::ScrollAmount vertical) {
  if (!is_amount(horizontal) || !is_amount(vertical)) return false;
  const auto pixels = [&](platform::ScrollAmount amount) -> std::int64_t {
    switch (amount) {
      case platform::ScrollAmount::large_decrement: return -std::int64_t{container.large_step};
      case platform::ScrollAmount::small_decrement: return -std::int64_t{container.small_step};
      case platform::ScrollAmount::large_increment: return container.large_step;
      case platform::ScrollAmount::small_increment: return container.small_step;
      case platform::ScrollAmount::no_amount: break;
    }
    return 0;
  };
  const auto moved = [](std::int32_t offset, std::int64_t by, std::int32_t max) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t{offset} + by, 0, max));
  };
  container.horizontal_offset = moved(container.horizontal_offset, pixels(horizontal), container.horizontal_max_offset);
  container.offset = moved(container.offset, pixels(vertical), container.max_offset);
  return true;
}

Point element_scroll_offset(const World& world, const ElementNode& node) {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::shared_ptr<ElementNode> at = node.parent.lock();
  for (int step = 0; at != nullptr && step < kScrollMaxAncestors; ++step) {
    if (const auto& container = at->fields.scroll) {
      x += container->horizontal_offset;
      y += container->offset;
    } else if (at->window) {
      const WindowState* w = world.find(at->window);
      if (w != nullptr && w->behaviour == WindowBehaviour::scroll) {
        x += std::int64_t{w->scroll.horizontal.position} * w->scroll.line_px;
        y += std::int64_t{w->scroll.vertical.position} * w->scroll.line_px;
      }
    }
    at = at->parent.lock();
  }
  constexpr std::int64_t kLow = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t kHigh = std::numeric_limits<std::int32_t>::max();
  return Point{static_cast<std::int32_t>(std::clamp(x, kLow, kHigh)), static_cast<std::int32_t>(std::clamp(y, kLow, kHigh))};
}

}  // namespace zor::platform::sim
