#include "platform/sim/internal/synthetic_pointer.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "platform/messages.h"
#include "platform/sim/desktop.h"
#include "platform/sim/internal/gui_threads.h"
#include "platform/sim/internal/input.h"
#include "platform/sim/internal/pointer.h"
#include "platform/sim/internal/windows.h"
#include "platform/windows.h"

namespace zor::platform::sim {
namespace {

using HoldKind = FaultOutcome::Kind;

bool hold_rect_holds(const Rect& r, Point p) {
  return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

std::int32_t hold_saturate(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
}

std::int64_t hold_client_lparam(const WindowState& w, Point screen) {
  const auto low = static_cast<std::uint16_t>(std::int64_t{screen.x} - w.rect.left);
  const auto high = static_cast<std::uint16_t>(std::int64_t{screen.y} - w.rect.top);
  return static_cast<std::int64_t>((std::uint32_t{high} << 16) | low);
}

// Queues a pen- or touch-made mouse message for the window's thread.
void hold_queue_pen_message(World& world, const WindowState& w, std::uint32_t message, std::uint64_t wparam,
                            Point screen, QueueItem::Origin origin = QueueItem::Origin::pen) {
  GuiThread* thread = find_gui_thread(world, w.thread);
  if (thread == nullptr || thread->queue.size() >= kQueueLimit) return;
  QueueItem item;
  item.kind = QueueItem::Kind::message;
  item.arrival = world.clock.now();
  item.message = platform::Message{w.id, message, wparam, hold_client_lparam(w, screen)};
  item.origin = origin;
  thread->queue.push_back(std::move(item));
  thread->new_status |= message == window_message::mouse_move ? queue_status::mouse_move : queue_status::mouse_button;
}

}  // namespace

// Threads.

OsResult<ThreadHandle> SimThreads::open_thread(ThreadId thread, std::uint32_t) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::open_thread, std::nullopt);
  if (gate.kind == HoldKind::fail) return fail_os(gate.code);
  if (gate.kind == HoldKind::null_result) return ThreadHandle{};
  std::unique_lock lock(world_.mutex);
  const GuiThread* found = find_gui_thread(world_, thread);
  if (found == nullptr || found->real) {
    lock.unlock();
    return fail_os(os_error::invalid_parameter);
  }
  const std::uint64_t handle = world_.next_thread_handle++;
  world_.thread_handles.emplace(handle, thread);
  return ThreadHandle{handle};
}

OsResult<std::uint32_t> SimThreads::suspend_thread(ThreadHandle thread) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::suspend_thread, std::nullopt);
  if (gate.kind == HoldKind::fail) return fail_os(gate.code);
  if (gate.kind == HoldKind::null_result) return 0u;
  std::unique_lock lock(world_.mutex);
  const auto handle = world_.thread_handles.find(thread.value);
  GuiThread* found = handle == world_.thread_handles.end() ? nullptr : find_gui_thread(world_, handle->second);
  if (found == nullptr) {
    lock.unlock();
    return fail_os(os_error::invalid_handle);
  }
  // A thread reads what is due before it stops.
  pump(world_);
  return found->suspend_count++;
}

OsResult<void> SimThreads::get_thread_context(ThreadHandle thread, std::uint32_t) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::get_thread_context, std::nullopt);
  if (gate.kind == HoldKind::fail) return fail_os(gate.code);
  std::shared_lock lock(world_.mutex);
  if (!world_.thread_handles.contains(thread.value)) {
    lock.unlock();
    return fail_os(os_error::invalid_handle);
  }
  return {};
}

OsResult<std::uint32_t> SimThreads::resume_thread(ThreadHandle thread) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::resume_thread, std::nullopt);
  if (gate.kind == HoldKind::fail) return fail_os(gate.code);
  if (gate.kind == HoldKind::null_result) return 0u;
  std::unique_lock lock(world_.mutex);
  const auto handle = world_.thread_handles.find(thread.value);
  GuiThread* found = handle == world_.thread_handles.end() ? nullptr : find_gui_thread(world_, handle->second);
  if (found == nullptr) {
    lock.unlock();
    return fail_os(os_error::invalid_handle);
  }
  const std::uint32_t before = found->suspend_count;
  if (found->suspend_count > 0) --found->suspend_count;
  pump(world_);
  return before;
}

OsResult<void> SimThreads::close_thread(ThreadHandle thread) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::close_thread, std::nullopt);
  if (gate.kind == HoldKind::fail) return fail_os(gate.code);
  std::unique_lock lock(world_.mutex);
  if (world_.thread_handles.erase(thread.value) == 0) {
    lock.unlock();
    return fail_os(os_error::invalid_handle);
  }
  return {};
}

// Windows.

WindowId SimWindows::child_window_from_point(WindowId parent, Point client_point, std::uint32_t flags) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::child_window_from_point, FaultTarget::window(parent));
  if (gate.kind == HoldKind::fail) set_thread_last_error(gate.code);
  if (gate.kind != HoldKind::proceed) return {};
  std::shared_lock lock(world_.mutex);
  const WindowState* p = world_.find(parent);
  if (p == nullptr) return {};
  const Point screen{hold_saturate(std::int64_t{client_point.x} + p->rect.left),
                     hold_saturate(std::int64_t{client_point.y} + p->rect.top)};
  if (!hold_rect_holds(p->rect, screen)) return {};
  for (const WindowId id : p->children) {
    const WindowState* c = world_.find(id);
    if (c == nullptr || !hold_rect_holds(c->rect, screen)) continue;
    if ((flags & child_from_point_flags::skip_invisible) != 0 && !c->shown) continue;
    if ((flags & child_from_point_flags::skip_disabled) != 0 && !c->enabled) continue;
    if ((flags & child_from_point_flags::skip_transparent) != 0 &&
        (c->ex_style & window_ex_style::transparent) != 0) {
      continue;
    }
    return c->id;
  }
  return p->id;
}

OsResult<Point> SimWindows::screen_to_client(WindowId window, Point point) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::screen_to_client, FaultTarget::window(window));
  if (gate.kind == HoldKind::fail) return fail_os(gate.code);
  std::shared_lock lock(world_.mutex);
  const WindowState* w = world_.find(window);
  if (w == nullptr) {
    lock.unlock();
    return fail_os(os_error::invalid_window_handle);
  }
  return Point{hold_saturate(std::int64_t{point.x} - w->rect.left), hold_saturate(std::int64_t{point.y} - w->rect.top)};
}

OsResult<Point> SimWindows::client_to_screen(WindowId window, Point point) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::client_to_screen, FaultTarget::window(window));
  if (gate.kind == HoldKind::fail) return fail_os(gate.code);
  std::shared_lock lock(world_.mutex);
  const WindowState* w = world_.find(window);
  if (w == nullptr) {
    lock.unlock();
    return fail_os(os_error::invalid_window_handle);
  }
  const Rect& rect = w->minimized ? w->minimized_rect : w->rect;
  return Point{hold_saturate(std::int64_t{point.x} + rect.left), hold_saturate(std::int64_t{point.y} + rect.top)};
}

OsResult<Rect> SimWindows::client_rect(WindowId window) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::get_client_rect, FaultTarget::window(window));
  if (gate.kind == HoldKind::fail) return fail_os(gate.code);
  if (gate.kind == HoldKind::null_result) return Rect{};
  std::shared_lock lock(world_.mutex);
  const WindowState* w = world_.find(window);
  if (w == nullptr) {
    lock.unlock();
    return fail_os(os_error::invalid_window_handle);
  }
  if (w->minimized) return Rect{};
  return Rect{0, 0, hold_saturate(std::int64_t{w->rect.right} - w->rect.left),
              hold_saturate(std::int64_t{w->rect.bottom} - w->rect.top)};
}

OsResult<std::uint64_t> SimWindows::class_style(WindowId window) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::class_style, FaultTarget::window(window));
  if (gate.kind == HoldKind::fail) return fail_os(gate.code);
  if (gate.kind == HoldKind::null_result) return 0u;
  std::shared_lock lock(world_.mutex);
  const WindowState* w = world_.find(window);
  if (w == nullptr) {
    lock.unlock();
    return fail_os(os_error::invalid_window_handle);
  }
  return std::uint64_t{w->class_style};
}

OsResult<std::int32_t> SimWindows::control_id(WindowId window) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::control_id, FaultTarget::window(window));
  if (gate.kind == HoldKind::fail) return fail_os(gate.code);
  if (gate.kind == HoldKind::null_result) return 0;
  std::shared_lock lock(world_.mutex);
  const WindowState* w = world_.find(window);
  if (w == nullptr) {
    lock.unlock();
    return fail_os(os_error::invalid_window_handle);
  }
  return w->control_id;
}

// Synthetic pointer devices.

OsResult<SyntheticPointerDevice> SimSyntheticPointer::create_device(PointerType type, std::uint32_t max_contacts,
                                                                    std::uint32_t) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::create_synthetic_pointer_device, std::nullopt);
  if (gate.kind == HoldKind::fail) return fail_os(gate.code);
  if (gate.kind == HoldKind::null_result) return SyntheticPointerDevice{};
  if (max_contacts == 0 || (type != PointerType::pen && type != PointerType::touch)) {
    return fail_os(os_error::invalid_parameter);
  }
  std::unique_lock lock(world_.mutex);
  const std::uint64_t handle = world_.next_pointer_device++;
  world_.pointer_devices.emplace(handle, static_cast<std::uint32_t>(type));
  return SyntheticPointerDevice{handle};
}

OsResult<void> SimSyntheticPointer::inject(SyntheticPointerDevice device, std::span<const PointerFrame> frames) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::inject_synthetic_pointer_input, std::nullopt);
  if (gate.kind == HoldKind::fail) return fail_os(gate.code);
  if (gate.kind == HoldKind::null_result) return {};
  std::unique_lock lock(world_.mutex);
  const auto found = world_.pointer_devices.find(device.value);
  if (found == world_.pointer_devices.end() || frames.empty()) {
    lock.unlock();
    return fail_os(os_error::invalid_parameter);
  }
  for (const PointerFrame& frame : frames) {
    if (static_cast<std::uint32_t>(frame.type) != found->second) {
      lock.unlock();
      return fail_os(os_error::invalid_parameter);
    }
  }
  pump(world_);
  const Rect screen = virtual_screen_rect(world_);
  for (const PointerFrame& frame : frames) {
    const bool down = (frame.flags & pointer_flags::down) != 0;
    const bool up = (frame.flags & pointer_flags::up) != 0;
    const bool update = (frame.flags & pointer_flags::update) != 0;
    if (!down && !up && !update) continue;
    const Point at{hold_saturate(std::int64_t{frame.pixel_location.x} + screen.left),
                   hold_saturate(std::int64_t{frame.pixel_location.y} + screen.top)};
    // A contact's moves and its up go to the window it went down on, while
    // that window lives.
    const WindowState* w = nullptr;
    const auto contact = world_.pointer_contacts.find(device.value);
    if (!down && contact != world_.pointer_contacts.end()) w = world_.find(contact->second);
    if (w == nullptr) w = world_.find(window_at_point(world_, at));
    if (up && contact != world_.pointer_contacts.end()) world_.pointer_contacts.erase(contact);
    if (w == nullptr) continue;
    const bool touch = frame.type == PointerType::touch;
    const QueueItem::Origin origin = touch ? QueueItem::Origin::touch : QueueItem::Origin::pen;
    const bool right = !touch && (frame.pen_flags & pen_flags::barrel) != 0;
    const std::uint64_t key = right ? 0x0002u : 0x0001u;
    if (down) {
      // Contact activates the window's top-level window, as a press does,
      // unless it is marked no-activate.
      const WindowState* root = w;
      for (int step = 0; root != nullptr && !world_.is_top_level(*root) && step < 4096; ++step) {
        root = world_.find(root->parent);
      }
      if (root != nullptr && world_.is_top_level(*root) && (root->ex_style & window_ex_style::no_activate) == 0 &&
          root->id != world_.foreground) {
        change_foreground(world_, root->id);
      }
      world_.pointer_contacts[device.value] = w->id;
      hold_queue_pen_message(world_, *w, right ? window_message::right_button_down : window_message::left_button_down,
                             key, at, origin);
    } else if (up) {
      hold_queue_pen_message(world_, *w, right ? window_message::right_button_up : window_message::left_button_up, 0,
                             at, origin);
    } else {
      hold_queue_pen_message(world_, *w, window_message::mouse_move, key, at, origin);
    }
  }
  pump(world_);
  return {};
}

void SimSyntheticPointer::destroy_device(SyntheticPointerDevice device) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::destroy_synthetic_pointer_device, std::nullopt);
  if (gate.kind != HoldKind::proceed) return;
  std::unique_lock lock(world_.mutex);
  world_.pointer_devices.erase(device.value);
  world_.pointer_contacts.erase(device.value);
}

// What tests read back.

std::size_t SimDesktop::open_thread_handles() const {
  std::shared_lock lock(world_->mutex);
  return world_->thread_handles.size();
}

std::uint32_t SimDesktop::thread_suspensions() const {
  std::shared_lock lock(world_->mutex);
  std::uint32_t total = 0;
  for (const auto& [id, thread] : world_->gui_threads) total += thread.suspend_count;
  return total;
}

std::size_t SimDesktop::live_pointer_devices() const {
  std::shared_lock lock(world_->mutex);
  return world_->pointer_devices.size();
}

std::vector<CanvasStroke> SimDesktop::strokes(WindowId window) const {
  std::shared_lock lock(world_->mutex);
  const WindowState* w = world_->find(window);
  return w != nullptr ? w->strokes : std::vector<CanvasStroke>{};
}

std::array<std::uint32_t, 3> SimDesktop::double_clicks(WindowId window) const {
  std::shared_lock lock(world_->mutex);
  const WindowState* w = world_->find(window);
  return w != nullptr ? w->double_clicks : std::array<std::uint32_t, 3>{};
}

}  // namespace zor::platform::sim
