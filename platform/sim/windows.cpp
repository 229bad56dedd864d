#include "platform/sim/internal/windows.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "platform/sim/internal/gui_threads.h"
#include "platform/sim/launches.h"
#include "platform/sim/programs.h"
#include "platform/sim/internal/pointer.h"

namespace zor::platform::sim {
namespace {

// Bound on walks along owner chains: fixtures refuse cycles, this keeps a
// walk finite whatever the state.
constexpr int kMaxChain = 4096;

using Kind = FaultOutcome::Kind;

bool z_order_place_top_level(World& world, WindowId window, WindowId after, bool alone);

OsResult<EnumEnd> visit_all(const std::vector<WindowId>& list, WindowVisitor visit) {
  for (WindowId id : list) {
    if (!visit(id)) {
      return EnumEnd::stopped;
    }
  }
  return EnumEnd::completed;
}

// The top-level windows EnumWindows visits: the z-order without the
// windows the fixture marks as passed by.
std::vector<WindowId> enumerated_top_level(const World& world) {
  std::vector<WindowId> list;
  for (const WindowId id : world.find(world.desktop)->children) {
    const WindowState* w = world.find(id);
    if (w == nullptr || w->enumerated) list.push_back(id);
  }
  return list;
}

char16_t fold_ascii(char16_t unit) { return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit + 32) : unit; }

bool equal_ignoring_case(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold_ascii(a[i]) != fold_ascii(b[i])) return false;
  }
  return true;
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


// ShowWindow's effect on a window's state, for every command but hide.
void apply_show_command(WindowState& w, std::int32_t command) {
  switch (command) {
    case show_window_command::show_minimized:
    case show_window_command::minimize:
    case show_window_command::show_min_no_active:
      w.shown = true;
      w.minimized = true;
      break;
    case show_window_command::show_maximized:
      w.shown = true;
      w.minimized = false;
      w.maximized = true;
      break;
    case show_window_command::show_normal:
    case show_window_command::show_no_activate:
    case show_window_command::restore:
      w.shown = true;
      w.minimized = false;
      w.maximized = false;
      break;
    default:
      w.shown = true;
      break;
  }
}

}  // namespace

namespace {

std::int32_t narrow_edge(std::int64_t v) {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// Where the edges [a, b] of something inside a window go along one axis
// when the window's edges go from [from_a, from_b] to [to_a, to_b]: a move
// carries it along; a resize lays it out as the application would: what
// spans more than half the window stretches with it (an editor filling its
// client area), what sits nearer the far edge keeps its distance from that
// edge (caption buttons, a status bar), anything else keeps its distance
// from the near edge. What lay within the window stays within it.
std::pair<std::int64_t, std::int64_t> layout_axis(std::int64_t a, std::int64_t b, std::int64_t from_a,
                                                  std::int64_t from_b, std::int64_t to_a, std::int64_t to_b) {
  const std::int64_t from_size = from_b - from_a;
  const std::int64_t to_size = to_b - to_a;
  if (from_size == to_size) return {a + (to_a - from_a), b + (to_a - from_a)};
  const std::int64_t size = b - a;
  const std::int64_t near = a - from_a;
  const std::int64_t far = from_b - b;
  std::int64_t new_a = to_a + near;
  std::int64_t new_b = new_a + size;
  if (from_size > 0 && size * 2 > from_size) {
    new_b = std::max(new_a, to_b - far);
  } else if (far < near) {
    new_b = to_b - far;
    new_a = new_b - size;
  }
  if (a >= from_a && b <= from_b && to_b >= to_a) {
    new_a = std::clamp(new_a, to_a, to_b);
    new_b = std::clamp(new_b, new_a, to_b);
  }
  return {new_a, new_b};
}

Rect layout_rect(Rect r, Rect from, Rect to) {
  const auto [left, right] = layout_axis(r.left, r.right, from.left, from.right, to.left, to.right);
  const auto [top, bottom] = layout_axis(r.top, r.bottom, from.top, from.bottom, to.top, to.bottom);
  return Rect{narrow_edge(left), narrow_edge(top), narrow_edge(right), narrow_edge(bottom)};
}

// Lays out the elements of one window's own tree: another window's own
// element in it (a child window's) is laid out with that window.
void layout_window_tree(const WindowState& w, Rect from, Rect to) {
  if (!w.uia) return;
  std::vector<ElementNode*> stack{w.uia.get()};
  while (!stack.empty()) {
    ElementNode* node = stack.back();
    stack.pop_back();
    if (node->fields.rect) node->fields.rect = layout_rect(*node->fields.rect, from, to);
    for (const auto& child : node->children) {
      if (child && (!child->window || child->window == w.id)) stack.push_back(child.get());
    }
  }
}

void set_window_rect_only(WindowState& w, Rect rect) {
  if (w.frame) {
    Rect& frame = *w.frame;
    frame = Rect{narrow_edge(std::int64_t{rect.left} + (std::int64_t{frame.left} - w.rect.left)),
                 narrow_edge(std::int64_t{rect.top} + (std::int64_t{frame.top} - w.rect.top)),
                 narrow_edge(std::int64_t{rect.right} + (std::int64_t{frame.right} - w.rect.right)),
                 narrow_edge(std::int64_t{rect.bottom} + (std::int64_t{frame.bottom} - w.rect.bottom))};
  }
  w.rect = rect;
}

}  // namespace

// Gives the window a new rectangle; frame bounds that differ from it keep
// their inset from each edge (a window's invisible resize borders move and
// resize with it). Its content goes with it: its child windows and the
// elements of its tree and theirs are laid out in the new rectangle.
void place_window_rect(World& world, WindowState& w, Rect rect) {
  const Rect from = w.rect;
  set_window_rect_only(w, rect);
  layout_window_tree(w, from, rect);
  // The descendants, each laid out within its parent's new rectangle.
  struct Pending {
    WindowId id;
    Rect parent_from;
    Rect parent_to;
  };
  std::vector<Pending> stack;
  for (const WindowId child : w.children) stack.push_back({child, from, rect});
  for (std::size_t guard = 0; !stack.empty() && guard <= world.windows.size() + 1; ++guard) {
    const Pending next = stack.back();
    stack.pop_back();
    WindowState* child = world.find(next.id);
    if (child == nullptr) continue;
    const Rect child_from = child->rect;
    const Rect child_to = layout_rect(child_from, next.parent_from, next.parent_to);
    set_window_rect_only(*child, child_to);
    layout_window_tree(*child, child_from, child_to);
    for (const WindowId grandchild : child->children) stack.push_back({grandchild, child_from, child_to});
  }
}

OsResult<EnumEnd> SimWindows::enum_top_level(WindowVisitor visit) {
  CallScope scope(world_);
  settle_started_programs(world_);  // windows a started program shows by now
  const auto gate = world_.faults.enter(Call::enum_top_level, std::nullopt);
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return EnumEnd::completed;
  std::vector<WindowId> list;
  {
    std::shared_lock lock(world_.mutex);
    list = enumerated_top_level(world_);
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
      list = enumerated_top_level(world_);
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
  CallScope scope(world_);
  settle_started_programs(world_);  // windows a started program shows by now
  const auto gate = world_.faults.enter(Call::is_minimized, FaultTarget::window(window));
  if (gate.kind == Kind::fail) set_thread_last_error(gate.code);
  if (gate.kind != Kind::proceed) return false;
  std::unique_lock lock(world_.mutex);
  WindowState* w = world_.find(window);
  if (w == nullptr) return false;
  // A restore handed over by ShowWindowAsync lands once its lag of polls
  // has passed.
  if (w->restore_polls_left) {
    if (*w->restore_polls_left == kNeverRestores) return w->minimized;
    if (*w->restore_polls_left > 0) {
      --*w->restore_polls_left;
      return w->minimized;
    }
    w->restore_polls_left.reset();
    w->minimized = false;
    w->maximized = false;
    w->shown = true;
  }
  return w->minimized;
}

bool SimWindows::is_zoomed(WindowId window) {
  return query_window<bool>(world_, Call::is_zoomed, window,
                            [](const WindowState& w) { return w.maximized && !w.minimized; });
}

bool SimWindows::is_enabled(WindowId window) {
  return query_window<bool>(world_, Call::is_enabled, window, [](const WindowState& w) { return w.enabled; });
}

WindowId SimWindows::last_active_popup(WindowId window) {
  return query_window<WindowId>(world_, Call::last_active_popup, window, [&](const WindowState& w) {
    // The pop-up counts while it lives and the window is still on its owner
    // chain.
    const WindowState* popup = world_.find(w.last_active_popup);
    for (int step = 0; popup != nullptr && popup->owner && step < kMaxChain; ++step) {
      if (popup->owner == w.id) {
        return w.last_active_popup;
      }
      popup = world_.find(popup->owner);
    }
    return w.id;
  });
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

// The desktop's windows are made from their own classes: the real class is
// the class.
OsResult<std::u16string> SimWindows::real_class_name(WindowId window, std::size_t capacity) {
  return read_window<std::u16string>(world_, Call::real_class_name, window,
                                     [&](const WindowState& w) -> OsResult<std::u16string> {
                                       if (capacity == 0) return fail_os(os_error::insufficient_buffer);
                                       return cut(w.class_name, capacity);
                                     });
}

OsResult<Rect> SimWindows::window_rect(WindowId window) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::window_rect, FaultTarget::window(window));
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return Rect{};
  std::unique_lock lock(world_.mutex);
  WindowState* w = world_.find(window);
  if (w == nullptr) {
    lock.unlock();
    return fail_os(os_error::invalid_window_handle);
  }
  // A move that settles late shows at the read that ends its wait.
  if (w->pending_rect && --w->reads_until_settled == 0) {
    place_window_rect(world_, *w, *w->pending_rect);
    w->pending_rect.reset();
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
  settle_started_programs(world_);  // windows a started program shows by now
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
  // The top of its band: topmost windows stay above it, its owned windows
  // above it.
  (void)z_order_place_top_level(world_, w->id, kInsertTop, false);
  return {};
}

// ShowWindow of a top-level window as the system places it: maximising
// fills the work area of the window's monitor (its invisible borders
// outside it) and lays its content out there; restoring from maximised
// puts it back where it stood. The caller holds the world's lock.
void show_window_placing(World& world, WindowState& w, std::int32_t command) {
  const bool was_maximized = w.maximized;
  apply_show_command(w, command);
  if (!world.is_top_level(w)) return;
  if (!was_maximized && w.maximized) {
    const Point centre{w.rect.left + (w.rect.right - w.rect.left) / 2, w.rect.top + (w.rect.bottom - w.rect.top) / 2};
    std::optional<Rect> work;
    for (const MonitorState& m : world.monitor_list()) {
      const bool holds = centre.x >= m.rect.left && centre.x < m.rect.right && centre.y >= m.rect.top &&
                         centre.y < m.rect.bottom;
      if (holds || (!work && m.primary)) work = m.work;
    }
    if (!work) return;
    const Rect frame = w.frame.value_or(w.rect);
    w.restored_rect = w.rect;
    place_window_rect(world, w,
                      Rect{narrow_edge(std::int64_t{work->left} - (frame.left - w.rect.left)),
                           narrow_edge(std::int64_t{work->top} - (frame.top - w.rect.top)),
                           narrow_edge(std::int64_t{work->right} + (w.rect.right - frame.right)),
                           narrow_edge(std::int64_t{work->bottom} + (w.rect.bottom - frame.bottom))});
  } else if (was_maximized && !w.maximized && !w.minimized && w.restored_rect) {
    const Rect back = *w.restored_rect;
    w.restored_rect.reset();
    place_window_rect(world, w, back);
  }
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
    default:
      show_window_placing(world_, *w, command);
      break;
  }
  return was_visible;
}

bool SimWindows::show_window_async(WindowId window, std::int32_t command) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::show_window_async, FaultTarget::window(window));
  if (gate.kind == Kind::fail) set_thread_last_error(gate.code);
  if (gate.kind != Kind::proceed) return false;
  std::unique_lock lock(world_.mutex);
  WindowState* w = world_.find(window);
  if (w == nullptr || w->id == world_.desktop) {
    lock.unlock();
    set_thread_last_error(os_error::invalid_window_handle);
    return false;
  }
  const bool restores = command == show_window_command::restore || command == show_window_command::show_normal ||
                        command == show_window_command::show_no_activate;
  if (restores && w->minimized && w->restore_lag) {
    // The window's thread is slow to act on it: IsIconic polls count the
    // lag down (platform/sim/windows.cpp, is_minimized).
    w->restore_polls_left = *w->restore_lag;
    return true;
  }
  w->restore_polls_left.reset();
  if (command == show_window_command::hide) {
    w->shown = false;
  } else {
    show_window_placing(world_, *w, command);
  }
  return true;
}

OsResult<void> SimWindows::lock_set_foreground_window(std::uint32_t code) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::lock_set_foreground_window, std::nullopt);
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (code != lock_set_foreground::lock && code != lock_set_foreground::unlock) {
    return fail_os(os_error::invalid_parameter);
  }
  std::unique_lock lock(world_.mutex);
  set_foreground_locked(world_, code == lock_set_foreground::lock);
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
  // The virtual screen bounds the monitors (platform/sim/painter.cpp).
  const Rect virtual_screen = world_.virtual_screen();
  switch (index) {
    case system_metric::cx_screen: return size.first;
    case system_metric::cy_screen: return size.second;
    case system_metric::x_virtual_screen: return virtual_screen.left;
    case system_metric::y_virtual_screen: return virtual_screen.top;
    case system_metric::cx_virtual_screen: return virtual_screen.right - virtual_screen.left;
    case system_metric::cy_virtual_screen: return virtual_screen.bottom - virtual_screen.top;
    case system_metric::monitor_count: return static_cast<std::int32_t>(world_.monitor_list().size());
    default: return 0;
  }
}

namespace {

bool z_order_is_topmost(const World& world, WindowId id) {
  const WindowState* w = world.find(id);
  return w != nullptr && (w->ex_style & window_ex_style::topmost) != 0;
}

// The top-level windows `window` owns, directly or through other owned
// windows, in their z-order.
std::vector<WindowId> z_order_owned(const World& world, WindowId window) {
  std::vector<WindowId> owned;
  for (const WindowId id : world.find(world.desktop)->children) {
    const WindowState* w = world.find(id);
    for (int step = 0; w != nullptr && w->owner && step < kMaxChain; ++step) {
      if (w->owner == window) {
        owned.push_back(id);
        break;
      }
      w = world.find(w->owner);
    }
  }
  return owned;
}

// Places the top-level window (with the windows it owns, unless `alone`)
// in the z-order as `after` says, keeping the topmost windows above all
// others. False when `after` names no other top-level window.
bool z_order_place_top_level(World& world, WindowId window, WindowId after, bool alone) {
  auto& order = world.find(world.desktop)->children;
  std::vector<WindowId> moving = alone ? std::vector<WindowId>{} : z_order_owned(world, window);
  moving.push_back(window);
  const bool was_topmost = z_order_is_topmost(world, window);
  if (after == kInsertNoTopmost && !was_topmost) return true;
  std::vector<WindowId> rest;
  for (const WindowId id : order) {
    if (std::find(moving.begin(), moving.end(), id) == moving.end()) rest.push_back(id);
  }
  std::size_t band_end = 0;
  while (band_end < rest.size() && z_order_is_topmost(world, rest[band_end])) ++band_end;
  bool topmost = was_topmost;
  std::size_t at = 0;
  if (after == kInsertTopmost) {
    topmost = true;
  } else if (after == kInsertNoTopmost) {
    topmost = false;
    at = band_end;
  } else if (after == kInsertTop) {
    at = topmost ? 0 : band_end;
  } else if (after == kInsertBottom) {
    topmost = false;
    at = rest.size();
  } else {
    const auto it = std::find(rest.begin(), rest.end(), after);
    if (it == rest.end()) return false;
    topmost = z_order_is_topmost(world, after);
    at = static_cast<std::size_t>(it - rest.begin()) + 1;
    at = topmost ? std::min(at, band_end) : std::max(at, band_end);
  }
  for (const WindowId id : moving) {
    WindowState* w = world.find(id);
    if (topmost) {
      w->ex_style |= window_ex_style::topmost;
    } else {
      w->ex_style &= ~window_ex_style::topmost;
    }
  }
  rest.insert(rest.begin() + static_cast<std::ptrdiff_t>(at), moving.begin(), moving.end());
  order = std::move(rest);
  return true;
}

// A child window among its siblings: no bands.
bool z_order_place_child(World& world, WindowState& w, WindowId after) {
  auto& order = world.find(w.parent)->children;
  const auto self = std::find(order.begin(), order.end(), w.id);
  if (self == order.end()) return false;
  const bool named = after != kInsertTop && after != kInsertTopmost && after != kInsertNoTopmost && after != kInsertBottom;
  if (named) {
    const WindowState* other = world.find(after);
    if (other == nullptr || other->parent != w.parent || after == w.id) return false;
  }
  order.erase(self);
  if (after == kInsertBottom) {
    order.push_back(w.id);
  } else if (!named) {
    order.insert(order.begin(), w.id);
  } else {
    order.insert(std::find(order.begin(), order.end(), after) + 1, w.id);
  }
  return true;
}

std::int32_t z_order_narrow(std::int64_t v) {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

void raise_top_level(World& world, WindowId window) {
  const WindowState* w = world.find(window);
  for (int step = 0; w != nullptr && !world.is_top_level(*w) && step < kMaxChain; ++step) w = world.find(w->parent);
  if (w == nullptr || w->id == world.desktop) return;
  // Its owners come up with it (owned windows stay above their owner), then
  // it goes on top of them.
  const WindowState* root = w;
  for (int step = 0; root->owner && step < kMaxChain; ++step) {
    const WindowState* owner = world.find(root->owner);
    if (owner == nullptr || !world.is_top_level(*owner)) break;
    root = owner;
  }
  if (root != w) (void)z_order_place_top_level(world, root->id, kInsertTop, false);
  (void)z_order_place_top_level(world, w->id, kInsertTop, false);
}

OsResult<void> SimWindows::set_window_pos(WindowId window, WindowId insert_after, std::int32_t x, std::int32_t y,
                                          std::int32_t width, std::int32_t height, std::uint32_t flags) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::set_window_pos, FaultTarget::window(window));
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return {};
  std::unique_lock lock(world_.mutex);
  pump(world_);
  const ThreadId caller = calling_gui_thread(world_).id;
  WindowState* w = world_.find(window);
  if (w == nullptr || w->id == world_.desktop) {
    lock.unlock();
    return fail_os(os_error::invalid_window_handle);
  }
  const bool top_level = world_.is_top_level(*w);
  if ((flags & set_window_pos_flags::no_z_order) == 0) {
    const bool placed = top_level ? z_order_place_top_level(world_, window, insert_after,
                                                            (flags & set_window_pos_flags::no_owner_z_order) != 0)
                                  : z_order_place_child(world_, *w, insert_after);
    if (!placed) {
      lock.unlock();
      return fail_os(os_error::invalid_window_handle);
    }
  }
  // A child's position is in its parent's client area (here, its rectangle).
  const WindowState* parent = world_.find(w->parent);
  const std::int64_t origin_x = top_level || parent == nullptr ? 0 : parent->rect.left;
  const std::int64_t origin_y = top_level || parent == nullptr ? 0 : parent->rect.top;
  // A move that has not shown yet is where the next one starts from.
  Rect rect = w->pending_rect.value_or(w->rect);
  const std::int64_t old_width = std::int64_t{rect.right} - rect.left;
  const std::int64_t old_height = std::int64_t{rect.bottom} - rect.top;
  if ((flags & set_window_pos_flags::no_move) == 0) {
    rect.left = z_order_narrow(origin_x + x);
    rect.top = z_order_narrow(origin_y + y);
    rect.right = z_order_narrow(std::int64_t{rect.left} + old_width);
    rect.bottom = z_order_narrow(std::int64_t{rect.top} + old_height);
  }
  if ((flags & set_window_pos_flags::no_size) == 0) {
    std::int32_t new_width = std::max(width, 0);
    std::int32_t new_height = std::max(height, 0);
    if (w->min_size) {
      new_width = std::max(new_width, w->min_size->first);
      new_height = std::max(new_height, w->min_size->second);
    }
    rect.right = z_order_narrow(std::int64_t{rect.left} + new_width);
    rect.bottom = z_order_narrow(std::int64_t{rect.top} + new_height);
  }
  if (rect != w->pending_rect.value_or(w->rect)) {
    if (w->settle_reads && *w->settle_reads > 1) {
      w->pending_rect = rect;
      w->reads_until_settled = *w->settle_reads;
    } else {
      w->pending_rect.reset();
      place_window_rect(world_, *w, rect);
    }
  }
  if ((flags & set_window_pos_flags::show_window) != 0) w->shown = true;
  if ((flags & set_window_pos_flags::hide_window) != 0) w->shown = false;
  if ((flags & set_window_pos_flags::no_activate) == 0 && top_level && window != world_.foreground &&
      may_take_foreground(world_, caller)) {
    change_foreground(world_, window);
  }
  pump(world_);
  return {};
}

OsResult<std::int64_t> SimWindows::set_window_long(WindowId window, WindowLong which, std::int64_t value) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::set_window_long, FaultTarget::window(window));
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return std::int64_t{0};
  std::unique_lock lock(world_.mutex);
  WindowState* w = world_.find(window);
  if (w == nullptr) {
    lock.unlock();
    return fail_os(os_error::invalid_window_handle);
  }
  if (which != WindowLong::ex_style) {
    lock.unlock();
    return fail_os(os_error::invalid_parameter);
  }
  const std::uint32_t previous = w->ex_style;
  const auto bits = static_cast<std::uint32_t>(value);
  w->ex_style = (bits & ~window_ex_style::topmost) | (previous & window_ex_style::topmost);
  return static_cast<std::int64_t>(static_cast<std::int32_t>(previous));
}

WindowId SimWindows::top_window(WindowId parent) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::top_window, FaultTarget::window(parent));
  if (gate.kind == Kind::fail) set_thread_last_error(gate.code);
  if (gate.kind != Kind::proceed) return {};
  std::shared_lock lock(world_.mutex);
  const WindowState* w = world_.find(parent ? parent : world_.desktop);
  if (w == nullptr) {
    lock.unlock();
    set_thread_last_error(os_error::invalid_window_handle);
    return {};
  }
  return w->children.empty() ? WindowId{} : w->children.front();
}

WindowId SimWindows::z_order_sibling(WindowId window, ZOrderStep step) {
  return query_window<WindowId>(world_, Call::z_order_sibling, window, [&](const WindowState& w) -> WindowId {
    const WindowState* parent = world_.find(w.parent);
    if (parent == nullptr) return {};
    const auto& order = parent->children;
    const auto it = std::find(order.begin(), order.end(), w.id);
    if (it == order.end()) return {};
    if (step == ZOrderStep::next) return it + 1 == order.end() ? WindowId{} : *(it + 1);
    return it == order.begin() ? WindowId{} : *(it - 1);
  });
}

WindowId SimWindows::find_window_ex(WindowId parent, WindowId child_after,
                                    std::optional<std::u16string_view> class_name,
                                    std::optional<std::u16string_view> title) {
  CallScope scope(world_);
  settle_started_programs(world_);  // windows a started program shows by now
  const auto gate = world_.faults.enter(Call::find_window_ex, FaultTarget::window(child_after));
  if (gate.kind == Kind::fail) set_thread_last_error(gate.code);
  if (gate.kind != Kind::proceed) return {};
  std::shared_lock lock(world_.mutex);
  const WindowState* holder = world_.find(parent ? parent : world_.desktop);
  if (holder == nullptr) {
    lock.unlock();
    set_thread_last_error(os_error::invalid_window_handle);
    return {};
  }
  const auto& order = holder->children;
  auto it = order.begin();
  if (child_after) {
    it = std::find(order.begin(), order.end(), child_after);
    if (it == order.end()) {
      lock.unlock();
      set_thread_last_error(os_error::invalid_window_handle);
      return {};
    }
    ++it;
  }
  for (; it != order.end(); ++it) {
    const WindowState* w = world_.find(*it);
    if (w == nullptr) continue;
    if (class_name && !equal_ignoring_case(w->class_name, *class_name)) continue;
    if (title && w->title != *title) continue;
    return w->id;
  }
  lock.unlock();
  set_thread_last_error(os_error::file_not_found);
  return {};
}

WindowId SimWindows::window_from_point(Point point) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::window_from_point, std::nullopt);
  if (gate.kind == Kind::fail) set_thread_last_error(gate.code);
  if (gate.kind != Kind::proceed) return {};
  std::shared_lock lock(world_.mutex);
  return window_at_point(world_, point);
}

}  // namespace zor::platform::sim
