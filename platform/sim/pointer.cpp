#include "platform/sim/internal/pointer.h"

#include <algorithm>

#include "platform/messages.h"
#include "platform/sim/internal/gui_threads.h"
#include "platform/sim/internal/windows.h"
#include "platform/windows.h"

namespace zor::platform::sim {
namespace {

// Bound on child nesting walked by a hit-test: fixtures nest far less deep.
constexpr int kPointerMaxDepth = 4096;

bool pointer_rect_holds(const Rect& r, Point p) {
  return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

// A window the mouse can hit: shown, not minimised, and not a layered
// window that lets the mouse through.
bool pointer_hittable(const WindowState& w, Point p) {
  if (!w.shown || w.minimized) return false;
  constexpr std::uint32_t see_through = window_ex_style::layered | window_ex_style::transparent;
  if ((w.ex_style & see_through) == see_through) return false;
  return pointer_rect_holds(w.rect, p);
}

// 0 to 65535 across `extent` pixels, back to a pixel offset (rounded, so a
// point normalised by the usual (p * 65535) / (extent - 1) comes back
// exactly).
std::int64_t pointer_denormalise(std::int32_t value, std::int64_t extent) {
  const std::int64_t v = std::clamp<std::int64_t>(value, 0, 65535);
  const std::int64_t span = std::max<std::int64_t>(extent - 1, 0);
  return (v * span + 32767) / 65535;
}

struct PointerButton {
  std::uint32_t flag;
  std::uint32_t message;
  std::size_t index;  // in WindowState::clicks
  std::uint64_t key;  // the MK_ flag a down carries
  std::uint8_t vk;    // the button's virtual key
};
constexpr PointerButton kPointerButtons[] = {
    {mouse_flags::left_down, window_message::left_button_down, 0, 0x0001, 0x01},
    {mouse_flags::left_up, window_message::left_button_up, 0, 0, 0x01},
    {mouse_flags::right_down, window_message::right_button_down, 1, 0x0002, 0x02},
    {mouse_flags::right_up, window_message::right_button_up, 1, 0, 0x02},
    {mouse_flags::middle_down, window_message::middle_button_down, 2, 0x0010, 0x04},
    {mouse_flags::middle_up, window_message::middle_button_up, 2, 0, 0x04},
};

constexpr std::int32_t kResizeBorder = 8;
constexpr std::int32_t kCaptionBand = 31;
constexpr std::int32_t kSizeBox = 17;

// The message goes through the window's thread's queue: a hung thread
// never reads it.
void pointer_send(World& world, WindowId window, std::uint32_t message, std::uint64_t wparam) {
  const WindowState* w = world.find(window);
  if (w == nullptr) return;
  GuiThread* thread = find_gui_thread(world, w->thread);
  if (thread == nullptr || thread->queue.size() >= kQueueLimit) return;
  const auto low = static_cast<std::uint16_t>(static_cast<std::int64_t>(world.cursor.x) - w->rect.left);
  const auto high = static_cast<std::uint16_t>(static_cast<std::int64_t>(world.cursor.y) - w->rect.top);
  QueueItem item;
  item.kind = QueueItem::Kind::message;
  item.arrival = world.clock.now();
  item.message = platform::Message{window, message, wparam,
                                   static_cast<std::int64_t>((std::uint32_t{high} << 16) | low)};
  thread->queue.push_back(std::move(item));
  thread->new_status |= message == window_message::mouse_move ? queue_status::mouse_move : queue_status::mouse_button;
}

// A wheel turn goes to the window under the cursor through its thread's
// queue: HIWORD(wParam) the signed delta, lParam the cursor's screen point.
void pointer_wheel(World& world, std::uint32_t message, std::uint32_t mouse_data) {
  const WindowId under = window_at_point(world, world.cursor);
  const WindowState* w = world.find(under);
  if (w == nullptr) return;
  GuiThread* thread = find_gui_thread(world, w->thread);
  if (thread == nullptr || thread->queue.size() >= kQueueLimit) return;
  const auto low = static_cast<std::uint16_t>(world.cursor.x);
  const auto high = static_cast<std::uint16_t>(world.cursor.y);
  QueueItem item;
  item.kind = QueueItem::Kind::message;
  item.arrival = world.clock.now();
  item.message = platform::Message{under, message, std::uint64_t{mouse_data & 0xFFFFu} << 16,
                                   static_cast<std::int64_t>((std::uint32_t{high} << 16) | low)};
  thread->queue.push_back(std::move(item));
  thread->new_status |= queue_status::mouse_button;
}

}  // namespace

Rect virtual_screen_rect(const World& world) { return world.virtual_screen(); }

std::int64_t nc_hit_test(const WindowState& window, Point p) {
  const Rect& r = window.rect;
  if (!pointer_rect_holds(r, p)) return hit_test::nowhere;
  const bool resizable = (window.style & window_style::thick_frame) != 0;
  const std::int64_t border = resizable ? kResizeBorder : 0;
  if (resizable) {
    const bool left = p.x < std::int64_t{r.left} + border;
    const bool right = p.x >= std::int64_t{r.right} - border;
    const bool top = p.y < std::int64_t{r.top} + border;
    const bool bottom = p.y >= std::int64_t{r.bottom} - border;
    if (top) return left ? hit_test::top_left : right ? hit_test::top_right : hit_test::top;
    if (bottom) return left ? hit_test::bottom_left : right ? hit_test::bottom_right : hit_test::bottom;
    if (left) return hit_test::left;
    if (right) return hit_test::right;
  }
  if ((window.style & window_style::caption) == window_style::caption &&
      p.y < std::int64_t{r.top} + border + kCaptionBand) {
    return hit_test::caption;
  }
  constexpr std::uint32_t both_bars = window_style::hscroll | window_style::vscroll;
  if ((window.style & both_bars) == both_bars && p.x >= std::int64_t{r.right} - border - kSizeBox &&
      p.y >= std::int64_t{r.bottom} - border - kSizeBox) {
    return hit_test::size;
  }
  return hit_test::client;
}

std::uint64_t mouse_buttons_held(const World& world) {
  std::uint64_t held = 0;
  for (const PointerButton& button : kPointerButtons) {
    if (button.key != 0 && world.keys_down[button.vk]) held |= button.key;
  }
  return held;
}

Point clip_to_virtual_screen(const World& world, Point point) {
  const Rect r = virtual_screen_rect(world);
  if (r.right <= r.left || r.bottom <= r.top) return Point{r.left, r.top};
  return Point{std::clamp(point.x, r.left, r.right - 1), std::clamp(point.y, r.top, r.bottom - 1)};
}

WindowId window_at_point(const World& world, Point point) {
  const WindowState* hit = nullptr;
  const std::vector<WindowId>* layer = &world.find(world.desktop)->children;
  for (int depth = 0; depth < kPointerMaxDepth; ++depth) {
    const WindowState* found = nullptr;
    for (const WindowId id : *layer) {
      const WindowState* w = world.find(id);
      if (w != nullptr && pointer_hittable(*w, point)) {
        found = w;
        break;
      }
    }
    if (found == nullptr) break;
    // A disabled child does not take the mouse: its parent answers.
    if (hit != nullptr && !found->enabled) break;
    hit = found;
    layer = &found->children;
  }
  return hit != nullptr ? hit->id : WindowId{};
}

void start_move_loop(World& world, WindowId window) {
  const WindowState* w = world.find(window);
  if (w == nullptr || !world.is_top_level(*w)) return;
  world.move_loop = World::MoveLoop{window, world.cursor, w->rect};
}

void follow_move_loop(World& world) {
  if (!world.move_loop) return;
  WindowState* w = world.find(world.move_loop->window);
  if (w == nullptr) {
    world.move_loop.reset();
    return;
  }
  const auto moved = [](std::int32_t edge, std::int64_t by) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t{edge} + by, INT32_MIN, INT32_MAX));
  };
  const std::int64_t dx = std::int64_t{world.cursor.x} - world.move_loop->anchor.x;
  const std::int64_t dy = std::int64_t{world.cursor.y} - world.move_loop->anchor.y;
  const Rect& from = world.move_loop->origin;
  const Rect to{moved(from.left, dx), moved(from.top, dy), moved(from.right, dx), moved(from.bottom, dy)};
  if (w->rect != to) place_window_rect(world, *w, to);
}

void insert_mouse_record(World& world, const MouseInput& mouse) {
  if ((mouse.flags & mouse_flags::move) != 0) {
    Point to = world.cursor;
    if ((mouse.flags & mouse_flags::absolute) != 0) {
      Rect area = virtual_screen_rect(world);
      if ((mouse.flags & mouse_flags::virtual_desk) == 0) {
        // Without it the range spans the primary monitor.
        for (const MonitorState& monitor : world.monitor_list()) {
          if (monitor.primary) area = monitor.rect;
        }
      }
      to.x = static_cast<std::int32_t>(std::clamp<std::int64_t>(
          area.left + pointer_denormalise(mouse.dx, std::int64_t{area.right} - area.left), INT32_MIN, INT32_MAX));
      to.y = static_cast<std::int32_t>(std::clamp<std::int64_t>(
          area.top + pointer_denormalise(mouse.dy, std::int64_t{area.bottom} - area.top), INT32_MIN, INT32_MAX));
    } else {
      to.x = static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t{to.x} + mouse.dx, INT32_MIN, INT32_MAX));
      to.y = static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t{to.y} + mouse.dy, INT32_MIN, INT32_MAX));
    }
    world.cursor = clip_to_virtual_screen(world, to);
    if (world.move_loop) {
      follow_move_loop(world);
    } else if (const WindowId under = window_at_point(world, world.cursor)) {
      pointer_send(world, under, window_message::mouse_move, mouse_buttons_held(world));
    }
  }
  for (const PointerButton& button : kPointerButtons) {
    if ((mouse.flags & button.flag) == 0) continue;
    const bool down = button.key != 0;
    world.keys_down[button.vk] = down;
    // The move loop has the mouse; the left button's release ends it.
    if (world.move_loop) {
      if (button.flag == mouse_flags::left_up) world.move_loop.reset();
      continue;
    }
    const WindowId under = window_at_point(world, world.cursor);
    if (!under) continue;
    if (down) {
      const WindowState* root = world.find(under);
      for (int step = 0; root != nullptr && !world.is_top_level(*root) && step < kPointerMaxDepth; ++step) {
        root = world.find(root->parent);
      }
      if (root != nullptr && world.is_top_level(*root) && (root->ex_style & window_ex_style::no_activate) == 0 &&
          root->id != world.foreground) {
        change_foreground(world, root->id);
      }
    }
    pointer_send(world, under, button.message, button.key);
  }
  if ((mouse.flags & mouse_flags::wheel) != 0) pointer_wheel(world, window_message::mouse_wheel, mouse.mouse_data);
  if ((mouse.flags & mouse_flags::horizontal_wheel) != 0) {
    pointer_wheel(world, window_message::mouse_horizontal_wheel, mouse.mouse_data);
  }
}

}  // namespace zor::platform::sim
