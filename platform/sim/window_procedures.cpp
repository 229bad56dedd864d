#include "platform/sim/internal/window_procedures.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "platform/sim/internal/gui_threads.h"
#include "platform/sim/internal/input.h"
#include "platform/sim/internal/pointer.h"
#include "platform/windows.h"

namespace zor::platform::sim {
namespace {

using Kind = FaultOutcome::Kind;

// USER_TIMER_MAXIMUM.
constexpr std::uint32_t kTimerMaximumMs = 0x7FFFFFFFu;
// What GetModuleHandleW(NULL) answers: the executable's image base.
constexpr std::uint64_t kExecutableModule = 0x140000000ull;

std::u16string upper_ascii(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  return out;
}

// Where a new top-level window goes: on top of the topmost band, or on top
// of the others.
void insert_top_level(World& world, WindowId id, bool topmost) {
  auto& order = world.find(world.desktop)->children;
  std::size_t at = 0;
  if (!topmost) {
    while (at < order.size()) {
      const WindowState* w = world.find(order[at]);
      if (w == nullptr || (w->ex_style & window_ex_style::topmost) == 0) break;
      ++at;
    }
  }
  order.insert(order.begin() + static_cast<std::ptrdiff_t>(at), id);
}

}  // namespace

void World::notify_queues() {
  wake_generation.fetch_add(1, std::memory_order_acq_rel);
  { std::lock_guard wake(wake_mutex); }
  wake_changed.notify_all();
  queue_changed.notify_all();
}

std::chrono::milliseconds effective_timer_interval(std::uint32_t elapse_ms) {
  return std::chrono::milliseconds(std::clamp(elapse_ms, kTimerMinimumMs, kTimerMaximumMs));
}

std::optional<platform::Message> take_due_timer(World& world, ThreadId thread, Clock::Steady now,
                                                std::optional<Clock::Steady>& next) {
  next.reset();
  WindowState* due_window = nullptr;
  std::uint64_t due_id = 0;
  Clock::Steady due_at{};
  for (auto& [id, w] : world.windows) {
    if (w.thread != thread) continue;
    for (const auto& [timer, elapse] : w.timers) {
      const auto found = w.timer_due.find(timer);
      if (found == w.timer_due.end()) continue;
      const Clock::Steady at = found->second;
      if (at <= now) {
        if (due_window == nullptr || at < due_at) {
          due_window = &w;
          due_id = timer;
          due_at = at;
        }
      } else if (!next || at < *next) {
        next = at;
      }
    }
  }
  if (due_window == nullptr) return std::nullopt;
  const auto interval = effective_timer_interval(due_window->timers[due_id]);
  Clock::Steady following = due_at + interval;
  if (following <= now) following = now + interval;
  due_window->timer_due[due_id] = following;
  return platform::Message{due_window->id, window_message::timer, due_id, 0};
}

std::uint16_t SimMessages::register_class_ex(const WindowClassEx& window_class) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::register_class_ex, std::nullopt);
  if (gate.kind == Kind::fail) {
    set_thread_last_error(gate.code);
    return 0;
  }
  if (gate.kind == Kind::null_result) return 0;
  if (window_class.size != kWindowClassExSize || !window_class.procedure || window_class.class_name.empty()) {
    set_thread_last_error(os_error::invalid_parameter);
    return 0;
  }
  std::unique_lock lock(world_.mutex);
  const std::u16string key = upper_ascii(window_class.class_name);
  if (world_.window_classes.contains(key)) {
    lock.unlock();
    set_thread_last_error(os_error::class_already_exists);
    return 0;
  }
  const std::uint16_t atom = world_.next_atom++;
  world_.window_classes.emplace(key, WindowClassState{window_class.class_name, atom, window_class.style,
                                                      window_class.procedure, window_class.instance});
  return atom;
}

WindowId SimMessages::create_window_ex(const CreateWindowArgs& args) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::create_window_ex, std::nullopt);
  if (gate.kind == Kind::fail) {
    set_thread_last_error(gate.code);
    return {};
  }
  if (gate.kind == Kind::null_result) return {};
  std::unique_lock lock(world_.mutex);
  const auto found = world_.window_classes.find(upper_ascii(args.class_name));
  if (found == world_.window_classes.end()) {
    lock.unlock();
    set_thread_last_error(os_error::cannot_find_window_class);
    return {};
  }
  const WindowId parent = args.parent ? args.parent : world_.desktop;
  if (world_.find(parent) == nullptr) {
    lock.unlock();
    set_thread_last_error(os_error::invalid_window_handle);
    return {};
  }
  const GuiThread& caller = calling_gui_thread(world_);
  WindowState w;
  w.id = world_.allocate_window_id();
  give_taskbar_button(w);
  w.class_name = found->second.name;
  w.class_style = found->second.style;
  w.title = args.title;
  w.pid = world_.self_pid;
  w.thread = caller.id;
  w.shown = (args.style & window_style::visible) != 0;
  w.style = args.style & ~(window_style::visible | window_style::minimize | window_style::disabled | window_style::child);
  w.ex_style = args.ex_style;
  w.rect = Rect{args.x, args.y, static_cast<std::int32_t>(std::int64_t{args.x} + std::max(args.width, 0)),
                static_cast<std::int32_t>(std::int64_t{args.y} + std::max(args.height, 0))};
  w.parent = parent;
  w.procedure = found->second.procedure;
  // A layered window shows nothing until its content is handed over.
  if ((args.ex_style & window_ex_style::layered) != 0) w.content.alpha = 0;
  const WindowId id = w.id;
  world_.windows.emplace(id, std::move(w));
  if (parent == world_.desktop) {
    insert_top_level(world_, id, (args.ex_style & window_ex_style::topmost) != 0);
  } else {
    world_.find(parent)->children.insert(world_.find(parent)->children.begin(), id);
  }
  return id;
}

std::uint64_t SimMessages::module_handle() { return kExecutableModule; }

bool SimMessages::translate_message(const platform::Message&) { return false; }

void SimMessages::post_quit_message(std::int32_t exit_code) {
  CallScope scope(world_);
  std::unique_lock lock(world_.mutex);
  calling_gui_thread(world_).quit_code = exit_code;
  world_.notify_queues();
}

std::int64_t SimMessages::def_window_proc(WindowId window, std::uint32_t message, std::uint64_t wparam,
                                          std::int64_t) {
  const auto caption = static_cast<std::uint64_t>(hit_test::caption);
  const bool caption_press = message == window_message::nc_left_button_down && wparam == caption;
  const bool mouse_move_command = message == window_message::sys_command && (wparam & 0xFFF0) == sys_command::move &&
                                  (wparam & 0x000F) == caption;
  if (!caption_press && !mouse_move_command) return 0;
  CallScope scope(world_);
  std::unique_lock lock(world_.mutex);
  start_move_loop(world_, window);
  return 0;
}

}  // namespace zor::platform::sim
