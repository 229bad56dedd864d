#include "platform/sim/windows.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <vector>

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
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::is_window, FaultTarget::window(window));
  if (gate.kind == Kind::fail) {
    set_thread_last_error(gate.code);
    return false;
  }
  if (gate.kind == Kind::null_result) return false;
  std::shared_lock lock(world_.mutex);
  return world_.find(window) != nullptr;
}

bool SimWindows::is_visible(WindowId window) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::is_visible, FaultTarget::window(window));
  if (gate.kind == Kind::fail) {
    set_thread_last_error(gate.code);
    return false;
  }
  if (gate.kind == Kind::null_result) return false;
  std::shared_lock lock(world_.mutex);
  const WindowState* w = world_.find(window);
  // The tree is acyclic and finite: every step goes to a parent.
  while (w != nullptr) {
    if (!w->shown) {
      return false;
    }
    if (w->id == world_.desktop) {
      return true;
    }
    w = world_.find(w->parent);
  }
  return false;
}

bool SimWindows::is_minimized(WindowId window) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::is_minimized, FaultTarget::window(window));
  if (gate.kind == Kind::fail) {
    set_thread_last_error(gate.code);
    return false;
  }
  if (gate.kind == Kind::null_result) return false;
  std::shared_lock lock(world_.mutex);
  const WindowState* w = world_.find(window);
  return w != nullptr && w->minimized;
}

bool SimWindows::is_enabled(WindowId window) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::is_enabled, FaultTarget::window(window));
  if (gate.kind == Kind::fail) {
    set_thread_last_error(gate.code);
    return false;
  }
  if (gate.kind == Kind::null_result) return false;
  std::shared_lock lock(world_.mutex);
  const WindowState* w = world_.find(window);
  return w != nullptr && w->enabled;
}

OsResult<ThreadProcess> SimWindows::thread_process(WindowId window) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::thread_process, FaultTarget::window(window));
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return ThreadProcess{};
  std::shared_lock lock(world_.mutex);
  const WindowState* w = world_.find(window);
  if (w == nullptr) {
    lock.unlock();
    return fail_os(os_error::invalid_window_handle);
  }
  return ThreadProcess{w->thread, w->pid};
}

OsResult<std::size_t> SimWindows::text_length(WindowId window) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::text_length, FaultTarget::window(window));
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return std::size_t{0};
  std::shared_lock lock(world_.mutex);
  const WindowState* w = world_.find(window);
  if (w == nullptr) {
    lock.unlock();
    return fail_os(os_error::invalid_window_handle);
  }
  return w->title.size();
}

OsResult<std::u16string> SimWindows::text(WindowId window, std::size_t capacity) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::text, FaultTarget::window(window));
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return std::u16string();
  std::shared_lock lock(world_.mutex);
  const WindowState* w = world_.find(window);
  if (w == nullptr) {
    lock.unlock();
    return fail_os(os_error::invalid_window_handle);
  }
  return cut(w->title, capacity);
}

OsResult<std::u16string> SimWindows::class_name(WindowId window, std::size_t capacity) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::class_name, FaultTarget::window(window));
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return std::u16string();
  std::shared_lock lock(world_.mutex);
  const WindowState* w = world_.find(window);
  if (w == nullptr) {
    lock.unlock();
    return fail_os(os_error::invalid_window_handle);
  }
  if (capacity == 0) {
    lock.unlock();
    return fail_os(os_error::insufficient_buffer);
  }
  return cut(w->class_name, capacity);
}

OsResult<Rect> SimWindows::window_rect(WindowId window) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::window_rect, FaultTarget::window(window));
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return Rect{};
  std::shared_lock lock(world_.mutex);
  const WindowState* w = world_.find(window);
  if (w == nullptr) {
    lock.unlock();
    return fail_os(os_error::invalid_window_handle);
  }
  return w->minimized && world_.is_top_level(*w) ? w->minimized_rect : w->rect;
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
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::window_long, FaultTarget::window(window));
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return std::int64_t{0};
  std::shared_lock lock(world_.mutex);
  const WindowState* w = world_.find(window);
  if (w == nullptr) {
    lock.unlock();
    return fail_os(os_error::invalid_window_handle);
  }
  std::uint32_t bits = 0;
  if (which == WindowLong::ex_style) {
    bits = w->ex_style;
  } else {
    bits = w->style & ~(window_style::child | window_style::visible | window_style::minimize | window_style::disabled);
    if (w->id != world_.desktop && !world_.is_top_level(*w)) bits |= window_style::child;
    if (w->shown) bits |= window_style::visible;
    if (w->minimized) bits |= window_style::minimize;
    if (!w->enabled) bits |= window_style::disabled;
  }
  return static_cast<std::int64_t>(static_cast<std::int32_t>(bits));
}

OsResult<WindowId> SimWindows::owner(WindowId window) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::owner, FaultTarget::window(window));
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return WindowId{};
  std::shared_lock lock(world_.mutex);
  const WindowState* w = world_.find(window);
  if (w == nullptr) {
    lock.unlock();
    return fail_os(os_error::invalid_window_handle);
  }
  return w->owner;
}

WindowId SimWindows::ancestor(WindowId window, Ancestor which) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::ancestor, FaultTarget::window(window));
  if (gate.kind == Kind::fail) {
    set_thread_last_error(gate.code);
    return {};
  }
  if (gate.kind == Kind::null_result) return {};
  std::shared_lock lock(world_.mutex);
  const WindowState* w = world_.find(window);
  if (w == nullptr) {
    return {};
  }
  if (which == Ancestor::parent) {
    return w->parent;
  }
  if (w->id == world_.desktop) {
    return w->id;
  }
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
}

}  // namespace zor::platform::sim
