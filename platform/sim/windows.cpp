#include "platform/sim/windows.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "platform/sim/gui_threads.h"

namespace zor::platform::sim {
namespace {

// Bound on walks along owner chains: fixtures refuse cycles, this keeps a
// walk finite whatever the state.
constexpr int kMaxChain = 4096;

using Kind = FaultOutcome::Kind;

OsResult<EnumEnd> visit_all(const std::vector<WindowId>& list, WindowVisitor visit) {
  for (WindowId id : list) {
    if (!visit(id)) {
      return EnumEnd::stopped;
    }
  }
  return EnumEnd::completed;
}

std::u16string cut(const std::u16string& text, std::size_t capacity) {
  if (capacity == 0) {
    return {};
  }
  return text.substr(0, std::min(text.size(), capacity - 1));
}

// One call that reads a window and fails with a last-error code: the fault
// plan first (a failing rule answers its code, a null rule `T{}`), then
// `read` on the window's state under the shared lock. A window that is not
// live fails with os_error::invalid_window_handle.
template <class T, class Read>
OsResult<T> read_window(World& world, Call call, WindowId window, Read read) {
  CallScope scope(world);
  const auto gate = world.faults.enter(call, FaultTarget::window(window));
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return T{};
  std::shared_lock lock(world.mutex);
  const WindowState* w = world.find(window);
  if (w == nullptr) {
    lock.unlock();
    return fail_os(os_error::invalid_window_handle);
  }
  return read(*w);
}

// One call that answers without failing (IsWindow, GetAncestor…): a failing
// rule leaves its code as the last error and, like a null rule, answers
// `T{}`; so does a window that is not live. Otherwise `query` on the
// window's state under the shared lock.
template <class T, class Query>
T query_window(World& world, Call call, WindowId window, Query query) {
  CallScope scope(world);
  const auto gate = world.faults.enter(call, FaultTarget::window(window));
  if (gate.kind == Kind::fail) set_thread_last_error(gate.code);
  if (gate.kind != Kind::proceed) return T{};
  std::shared_lock lock(world.mutex);
  const WindowState* w = world.find(window);
  return w == nullptr ? T{} : query(*w);
}

}  // namespace

OsResult<EnumEnd> SimWindows::enum_top_level(WindowVisitor visit) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::enum_top_level, std::nullopt);
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return EnumEnd::completed;
  std::vector<WindowId> list;
  {
    std::shared_lock lock(world_.mutex);
    list = world_.find(world_.desktop)->children;
  }
  return visit_all(list, visit);
}

OsResult<EnumEnd> SimWindows::enum_children(WindowId parent, WindowVisitor visit) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::enum_children, FaultTarget::window(parent));
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return EnumEnd::completed;
  std::vector<WindowId> list;
  {
    std::shared_lock lock(world_.mutex);
    if (!parent) {
      list = world_.find(world_.desktop)->children;
    } else {
      const WindowState* root = world_.find(parent);
      if (root == nullptr) {
        lock.unlock();
        return fail_os(os_error::invalid_window_handle);
      }
      // Depth first, children in order: push them reversed.
      std::vector<WindowId> stack(root->children.rbegin(), root->children.rend());
      while (!stack.empty()) {
        const WindowId id = stack.back();
        stack.pop_back();
        list.push_back(id);
        if (const WindowState* w = world_.find(id)) {
          stack.insert(stack.end(), w->children.rbegin(), w->children.rend());
        }
      }
    }
  }
  return visit_all(list, visit);
}

WindowId SimWindows::desktop_window() {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::desktop_window, std::nullopt);
  if (gate.kind == Kind::fail) {
    set_thread_last_error(gate.code);
    return {};
  }
  if (gate.kind == Kind::null_result) return {};
  std::shared_lock lock(world_.mutex);
  return world_.desktop;
}

bool SimWindows::is_window(WindowId window) {
  return query_window<bool>(world_, Call::is_window, window, [](const WindowState&) { return true; });
}

bool SimWindows::is_visible(WindowId window) {
  return query_window<bool>(world_, Call::is_visible, window, [&](const WindowState& target) {
    // The tree is acyclic and finite: every step goes to a parent.
    for (const WindowState* w = &target; w != nullptr; w = world_.find(w->parent)) {
      if (!w->shown) {
        return false;
      }
      if (w->id == world_.desktop) {
        return true;
      }
    }
    return false;
  });
}

bool SimWindows::is_minimized(WindowId window) {
  return query_window<bool>(world_, Call::is_minimized, window, [](const WindowState& w) { return w.minimized; });
}

bool SimWindows::is_enabled(WindowId window) {
  return query_window<bool>(world_, Call::is_enabled, window, [](const WindowState& w) { return w.enabled; });
}

OsResult<ThreadProcess> SimWindows::thread_process(WindowId window) {
  return read_window<ThreadProcess>(world_, Call::thread_process, window,
                                    [](const WindowState& w) { return ThreadProcess{w.thread, w.pid}; });
}

OsResult<std::size_t> SimWindows::text_length(WindowId window) {
  return read_window<std::size_t>(world_, Call::text_length, window,
                                  [](const WindowState& w) { return w.title.size(); });
}

OsResult<std::u16string> SimWindows::text(WindowId window, std::size_t capacity) {
  return read_window<std::u16string>(world_, Call::text, window,
                                     [&](const WindowState& w) { return cut(w.title, capacity); });
}

OsResult<std::u16string> SimWindows::class_name(WindowId window, std::size_t capacity) {
  return read_window<std::u16string>(world_, Call::class_name, window,
                                     [&](const WindowState& w) -> OsResult<std::u16string> {
                                       if (capacity == 0) {
                                         return fail_os(os_error::insufficient_buffer);
                                       }
                                       return cut(w.class_name, capacity);
                                     });
}

OsResult<Rect> SimWindows::window_rect(WindowId window) {
  return read_window<Rect>(world_, Call::window_rect, window, [&](const WindowState& w) {
    return w.minimized && world_.is_top_level(w) ? w.minimized_rect : w.rect;
  });
}

HrResult<Rect> SimWindows::frame_bounds(WindowId window) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::frame_bounds, FaultTarget::window(window));
  if (gate.kind == Kind::fail) return std::unexpected(HResult{static_cast<std::int32_t>(gate.code)});
  if (gate.kind == Kind::null_result) return Rect{};
  std::shared_lock lock(world_.mutex);
  const WindowState* w = world_.find(window);
  if (w == nullptr) {
    return std::unexpected(HResult{hresult::invalid_handle});
  }
  if (w->frame_error) {
    return std::unexpected(HResult{*w->frame_error});
  }
  if (w->minimized && world_.is_top_level(*w)) {
    return w->minimized_rect;
  }
  return w->frame.value_or(w->rect);
}

OsResult<std::int64_t> SimWindows::window_long(WindowId window, WindowLong which) {
  return read_window<std::int64_t>(world_, Call::window_long, window, [&](const WindowState& w) {
    std::uint32_t bits = 0;
    if (which == WindowLong::ex_style) {
      bits = w.ex_style;
    } else {
      bits = w.style & ~(window_style::child | window_style::visible | window_style::minimize | window_style::disabled);
      if (w.id != world_.desktop && !world_.is_top_level(w)) bits |= window_style::child;
      if (w.shown) bits |= window_style::visible;
      if (w.minimized) bits |= window_style::minimize;
      if (!w.enabled) bits |= window_style::disabled;
    }
    return static_cast<std::int64_t>(static_cast<std::int32_t>(bits));
  });
}

OsResult<WindowId> SimWindows::owner(WindowId window) {
  return read_window<WindowId>(world_, Call::owner, window, [](const WindowState& w) { return w.owner; });
}

WindowId SimWindows::ancestor(WindowId window, Ancestor which) {
  return query_window<WindowId>(world_, Call::ancestor, window, [&](const WindowState& target) -> WindowId {
    if (which == Ancestor::parent) {
      return target.parent;
    }
    if (target.id == world_.desktop) {
      return target.id;
    }
    const WindowState* w = &target;
    while (!world_.is_top_level(*w)) {
      const WindowState* up = world_.find(w->parent);
      if (up == nullptr) {
        return {};
      }
      w = up;
    }
    if (which == Ancestor::root_owner) {
      for (int step = 0; step < kMaxChain && w->owner; ++step) {
        const WindowState* up = world_.find(w->owner);
        if (up == nullptr) {
          break;
        }
        w = up;
      }
    }
    return w->id;
  });
}

WindowId SimWindows::foreground_window() {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::foreground_window, std::nullopt);
  if (gate.kind == Kind::fail) set_thread_last_error(gate.code);
  if (gate.kind != Kind::proceed) return {};
  std::shared_lock lock(world_.mutex);
  return world_.find(world_.foreground) != nullptr ? world_.foreground : WindowId{};
}

OsResult<WindowInfo> SimWindows::window_info(WindowId window) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::window_info, FaultTarget::window(window));
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return WindowInfo{};
  std::unique_lock lock(world_.mutex);
  pump(world_);
  const WindowState* w = world_.find(window);
  if (w == nullptr) {
    lock.unlock();
    return fail_os(os_error::invalid_window_handle);
  }
  WindowInfo info;
  const GuiThread* thread = find_gui_thread(world_, w->thread);
  if (thread != nullptr && thread->input->active == window) info.window_status |= window_status_flags::active_caption;
  return info;
}

bool SimWindows::enable_window(WindowId window, bool enable) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::enable_window, FaultTarget::window(window));
  if (gate.kind == Kind::fail) set_thread_last_error(gate.code);
  if (gate.kind != Kind::proceed) return false;
  std::unique_lock lock(world_.mutex);
  WindowState* w = world_.find(window);
  if (w == nullptr) {
    lock.unlock();
    set_thread_last_error(os_error::invalid_window_handle);
    return false;
  }
  const bool was_disabled = !w->enabled;
  w->enabled = enable;
  return was_disabled;
}

WindowId SimWindows::parent(WindowId window) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::parent, FaultTarget::window(window));
  if (gate.kind == Kind::fail) set_thread_last_error(gate.code);
  if (gate.kind != Kind::proceed) return {};
  std::shared_lock lock(world_.mutex);
  const WindowState* w = world_.find(window);
  if (w == nullptr) {
    lock.unlock();
    set_thread_last_error(os_error::invalid_window_handle);
    return {};
  }
  if (w->id == world_.desktop) return {};
  if (!world_.is_top_level(*w)) return w->parent;
  return (w->style & window_style::popup) != 0 ? w->owner : WindowId{};
}

bool SimWindows::is_child(WindowId parent, WindowId window) {
  return query_window<bool>(world_, Call::is_child, window, [&](const WindowState& target) {
    // Up through child windows only: a top-level window ends the walk.
    for (const WindowState* w = &target; w != nullptr && w->id != world_.desktop && !world_.is_top_level(*w);
         w = world_.find(w->parent)) {
      if (w->parent == parent) return true;
    }
    return false;
  });
}

bool SimWindows::set_foreground_window(WindowId window) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::set_foreground_window, FaultTarget::window(window));
  if (gate.kind == Kind::fail) set_thread_last_error(gate.code);
  if (gate.kind != Kind::proceed) return false;
  std::unique_lock lock(world_.mutex);
  pump(world_);
  const ThreadId caller = calling_gui_thread(world_).id;
  const WindowState* w = world_.find(window);
  if (w == nullptr || w->id == world_.desktop) return false;
  while (!world_.is_top_level(*w)) {
    w = world_.find(w->parent);
    if (w == nullptr) return false;
  }
  if (w->id == world_.foreground) return true;
  if (!may_take_foreground(world_, caller)) return false;
  change_foreground(world_, w->id);
  pump(world_);
  return true;
}

OsResult<void> SimWindows::bring_window_to_top(WindowId window) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::bring_window_to_top, FaultTarget::window(window));
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return {};
  std::unique_lock lock(world_.mutex);
  const WindowState* w = world_.find(window);
  if (w == nullptr || w->id == world_.desktop) {
    lock.unlock();
    return fail_os(os_error::invalid_window_handle);
  }
  while (!world_.is_top_level(*w)) {
    w = world_.find(w->parent);
    if (w == nullptr) return {};
  }
  auto& order = world_.find(world_.desktop)->children;
  const auto it = std::find(order.begin(), order.end(), w->id);
  if (it != order.end()) std::rotate(order.begin(), it, it + 1);
  return {};
}

bool SimWindows::show_window(WindowId window, std::int32_t command) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::show_window, FaultTarget::window(window));
  if (gate.kind == Kind::fail) set_thread_last_error(gate.code);
  if (gate.kind != Kind::proceed) return false;
  std::unique_lock lock(world_.mutex);
  WindowState* w = world_.find(window);
  if (w == nullptr || w->id == world_.desktop) {
    lock.unlock();
    set_thread_last_error(os_error::invalid_window_handle);
    return false;
  }
  const bool was_visible = w->shown;
  switch (command) {
    case show_window_command::hide:
      w->shown = false;
      break;
    case show_window_command::show_minimized:
    case show_window_command::minimize:
      w->shown = true;
      w->minimized = true;
      break;
    case show_window_command::show_normal:
    case show_window_command::restore:
      w->shown = true;
      w->minimized = false;
      break;
    default:
      w->shown = true;
      break;
  }
  return was_visible;
}

OsResult<void> SimWindows::lock_set_foreground_window(std::uint32_t code) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::lock_set_foreground_window, std::nullopt);
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (code != lock_set_foreground::lock && code != lock_set_foreground::unlock) {
    return fail_os(os_error::invalid_parameter);
  }
  return {};
}

OsResult<void> SimWindows::allow_set_foreground_window(ProcessId pid) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::allow_set_foreground_window, FaultTarget::process(pid));
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result || pid == kAllowAnyProcess) return {};
  std::shared_lock lock(world_.mutex);
  if (!world_.processes.contains(pid) && pid != world_.self_pid) {
    lock.unlock();
    return fail_os(os_error::invalid_parameter);
  }
  return {};
}

HrResult<std::uint32_t> SimWindows::cloaked(WindowId window) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::cloaked, FaultTarget::window(window));
  if (gate.kind == Kind::fail) return std::unexpected(HResult{static_cast<std::int32_t>(gate.code)});
  if (gate.kind == Kind::null_result) return std::uint32_t{0};
  std::shared_lock lock(world_.mutex);
  const WindowState* w = world_.find(window);
  if (w == nullptr) return std::unexpected(HResult{hresult::invalid_handle});
  return w->cloaked;
}

std::int32_t SimWindows::system_metric(std::int32_t index) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::system_metric, std::nullopt);
  if (gate.kind != Kind::proceed) return 0;
  std::shared_lock lock(world_.mutex);
  std::pair<std::int32_t, std::int32_t> size;
  if (world_.screen_size) {
    size = *world_.screen_size;
  } else {
    const Rect r = world_.find(world_.desktop)->rect;
    size = {static_cast<std::int32_t>(std::max<std::int64_t>(0, std::int64_t{r.right} - r.left)),
            static_cast<std::int32_t>(std::max<std::int64_t>(0, std::int64_t{r.bottom} - r.top))};
  }
  switch (index) {
    case system_metric::cx_screen: return size.first;
    case system_metric::cy_screen: return size.second;
    default: return 0;
  }
}

}  // namespace zor::platform::sim
