#include "platform/sim/internal/input.h"
#include "platform/sim/internal/window_procedures.h"

#include <mutex>
#include <shared_mutex>

#include "platform/sim/applications.h"
#include "platform/sim/internal/gui_threads.h"
#include "platform/sim/internal/layouts.h"
#include "platform/sim/internal/low_level_hooks.h"
#include "platform/sim/internal/pointer.h"

namespace zor::platform::sim {
namespace {

using Kind = FaultOutcome::Kind;

// A call of this facility that changes the model: the fault plan first,
// then `run` under the write lock, with the queues read as far as they are
// due before and after it.
template <class T, class Run>
T pumped_call(World& world, Call call, std::optional<FaultTarget> target, T on_fault, Run run) {
  CallScope scope(world);
  const auto gate = world.faults.enter(call, target);
  if (gate.kind == Kind::fail) set_thread_last_error(gate.code);
  if (gate.kind != Kind::proceed) return on_fault;
  std::unique_lock lock(world.mutex);
  pump(world);
  T result = run();
  pump(world);
  return result;
}

// Input to a process of higher integrity than the driver's is refused.
bool foreground_above_caller(const World& world) {
  const WindowState* foreground = world.find(world.foreground);
  if (foreground == nullptr || foreground->pid == world.self_pid) return false;
  const auto process = world.processes.find(foreground->pid);
  const std::uint32_t level = process != world.processes.end() ? process->second.integrity : integrity_level::medium;
  return level > world.self_integrity;
}

// Moves the clock by a pause, outside every lock, then reads the queues.
void pass_time(World& world, std::chrono::milliseconds pause) {
  if (pause.count() > 0) {
    world.clock.sleep_for(pause);
  } else if (dynamic_cast<ManualClock*>(&world.clock) == nullptr) {
    std::this_thread::yield();
  }
  std::unique_lock lock(world.mutex);
  pump(world);
}

}  // namespace

ThreadId SimThreads::current_thread_id() {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::current_thread_id, std::nullopt);
  if (gate.kind == Kind::fail) set_thread_last_error(gate.code);
  std::unique_lock lock(world_.mutex);
  return calling_gui_thread(world_).id;
}

ProcessId SimThreads::current_process_id() {
  CallScope scope(world_);
  std::shared_lock lock(world_.mutex);
  return world_.self_pid;
}

void SimThreads::sleep(std::uint32_t milliseconds) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::sleep, std::nullopt);
  if (gate.kind != Kind::proceed) return;
  pass_time(world_, std::chrono::milliseconds(milliseconds));
}

void SimThreads::sleep_for(std::chrono::nanoseconds pause) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::sleep, std::nullopt);
  if (gate.kind != Kind::proceed) return;
  {
    std::unique_lock lock(world_.mutex);
    if (world_.sleeps.size() >= World::kSleepLogLimit) world_.sleeps.erase(world_.sleeps.begin());
    world_.sleeps.push_back(pause);
  }
  if (pause.count() > 0) {
    world_.clock.sleep_for(pause);
  } else if (dynamic_cast<ManualClock*>(&world_.clock) == nullptr) {
    std::this_thread::yield();
  }
  std::unique_lock lock(world_.mutex);
  pump(world_);
}

std::uint32_t SimThreads::time_begin_period(std::uint32_t period) {
  CallScope scope(world_);
  if (period == 0) return kTimerNoCanDo;
  std::unique_lock lock(world_.mutex);
  ++world_.timer_periods[period];
  return kTimerNoError;
}

std::uint32_t SimThreads::time_end_period(std::uint32_t period) {
  CallScope scope(world_);
  std::unique_lock lock(world_.mutex);
  const auto found = world_.timer_periods.find(period);
  if (found == world_.timer_periods.end()) return kTimerNoCanDo;
  if (--found->second == 0) world_.timer_periods.erase(found);
  return kTimerNoError;
}

OsResult<std::uint64_t> SimMessages::set_timer(WindowId window, std::uint64_t id, std::uint32_t elapse_ms) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::set_timer, FaultTarget::window(window));
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return id;
  std::unique_lock lock(world_.mutex);
  WindowState* w = world_.find(window);
  if (w == nullptr) {
    lock.unlock();
    return fail_os(os_error::invalid_window_handle);
  }
  w->timers[id] = elapse_ms;
  w->timer_due[id] = world_.clock.now() + effective_timer_interval(elapse_ms);
  world_.notify_queues();
  return id;
}

bool SimThreads::switch_to_thread() {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::switch_to_thread, std::nullopt);
  if (gate.kind != Kind::proceed) return false;
  if (auto* manual = dynamic_cast<ManualClock*>(&world_.clock)) {
    manual->advance(kSwitchQuantum);
    std::unique_lock lock(world_.mutex);
    pump(world_);
    return true;
  }
  pass_time(world_, std::chrono::milliseconds(0));
  return false;
}

OsResult<void> SimMessages::post_message(WindowId window, std::uint32_t message, std::uint64_t wparam,
                                         std::int64_t lparam) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::post_message, FaultTarget::window(window));
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return {};
  // Its lParam points into the caller's memory, which the window would read
  // after the call returned.
  if (is_synchronous_only_message(message)) return fail_os(kMessageSyncOnly);
  std::unique_lock lock(world_.mutex);
  pump(world_);
  GuiThread* thread = nullptr;
  if (!window) {
    thread = &calling_gui_thread(world_);
  } else if (const WindowState* w = world_.find(window)) {
    thread = find_gui_thread(world_, w->thread);
  }
  if (thread == nullptr) {
    lock.unlock();
    return fail_os(os_error::invalid_window_handle);
  }
  if (thread->queue.size() >= kQueueLimit) {
    lock.unlock();
    return fail_os(os_error::not_enough_quota);
  }
  QueueItem item;
  item.kind = QueueItem::Kind::message;
  item.arrival = world_.clock.now();
  item.message = platform::Message{window, message, wparam, lparam};
  item.origin = QueueItem::Origin::posted;
  thread->queue.push_back(std::move(item));
  thread->new_status |= queue_status::post_message | queue_status::all_post_message;
  pump(world_);
  world_.notify_queues();
  return {};
}

std::optional<platform::Message> SimMessages::peek_message() {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::peek_message, std::nullopt);
  if (gate.kind == Kind::fail) set_thread_last_error(gate.code);
  if (gate.kind != Kind::proceed) return std::nullopt;
  // Messages other threads sent come first: each passes the calling
  // thread's newest hook (called without the lock, as it may call back
  // in), then reaches its window. PeekMessageW hands none of them out.
  for (std::size_t read = 0; read < kQueueLimit; ++read) {
    platform::Message sent;
    CallWindowProcHook hook;
    {
      std::unique_lock lock(world_.mutex);
      pump(world_);
      GuiThread& thread = calling_gui_thread(world_);
      if (thread.sent.empty()) break;
      sent = thread.sent.front();
      thread.sent.pop_front();
      for (auto it = world_.hooks.rbegin(); it != world_.hooks.rend(); ++it) {
        if (it->second.thread == thread.id) {
          hook = it->second.procedure;
          break;
        }
      }
    }
    if (hook) {
      const CallWindowProcRecord record{sent.lparam, sent.wparam, sent.message, sent.window};
      hook(kHookAction, 0, &record);
    }
    std::unique_lock lock(world_.mutex);
    deliver(world_, sent);
  }
  std::unique_lock lock(world_.mutex);
  pump(world_);
  auto taken = take_message(world_, calling_gui_thread(world_));
  pump(world_);
  return taken;
}

std::int64_t SimMessages::dispatch_message(const platform::Message& message) {
  // A window of the process's own runs its procedure, without the lock (it
  // calls back into the desktop).
  WindowProcedure procedure;
  {
    std::shared_lock lock(world_.mutex);
    if (const WindowState* w = world_.find(message.window)) procedure = w->procedure;
  }
  if (procedure) {
    CallScope scope(world_);
    const auto gate = world_.faults.enter(Call::dispatch_message, FaultTarget::window(message.window));
    if (gate.kind != Kind::proceed) return 0;
    return procedure(message.window, message.message, message.wparam, message.lparam);
  }
  return pumped_call<std::int64_t>(world_, Call::dispatch_message, FaultTarget::window(message.window), 0,
                                   [&] { return deliver(world_, message); });
}

std::uint32_t SimMessages::queue_status(std::uint32_t flags) {
  return pumped_call<std::uint32_t>(world_, Call::queue_status, std::nullopt, 0, [&] {
    GuiThread& thread = calling_gui_thread(world_);
    const std::uint32_t now = queued_status(thread) & flags & 0xFFFFu;
    const std::uint32_t added = thread.new_status & now;
    thread.new_status = 0;
    return (now << 16) | added;
  });
}

OsResult<void> SimMessages::attach_thread_input(ThreadId from, ThreadId to, bool attach) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::attach_thread_input, std::nullopt);
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return {};
  std::unique_lock lock(world_.mutex);
  calling_gui_thread(world_);  // the caller's own id may be one of the two
  pump(world_);
  auto done = attach_input(world_, from, to, attach);
  pump(world_);
  lock.unlock();
  if (!done) return fail_os(done.error().code);
  return {};
}

OsResult<GuiThreadInfo> SimMessages::gui_thread_info(ThreadId thread_id, std::uint32_t size) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::gui_thread_info, std::nullopt);
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return GuiThreadInfo{};
  std::unique_lock lock(world_.mutex);
  calling_gui_thread(world_);
  pump(world_);
  if (thread_id == 0) {
    const WindowState* foreground = world_.find(world_.foreground);
    thread_id = foreground != nullptr ? foreground->thread : 0;
  }
  const GuiThread* thread = find_gui_thread(world_, thread_id);
  if (size != kGuiThreadInfoSize || thread == nullptr || !thread->has_queue) {
    lock.unlock();
    return fail_os(os_error::invalid_parameter);
  }
  GuiThreadInfo info;
  info.active = world_.find(thread->input->active) != nullptr ? thread->input->active : WindowId{};
  info.focus = world_.find(thread->input->focus) != nullptr ? thread->input->focus : WindowId{};
  return info;
}

OsResult<std::int64_t> SimMessages::send_message_timeout(WindowId window, std::uint32_t message, std::uint64_t wparam,
                                                         std::int64_t lparam, std::uint32_t /*flags*/,
                                                         std::uint32_t timeout_ms) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::send_message_timeout, FaultTarget::window(window));
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return std::int64_t{0};
  std::chrono::milliseconds wait{0};
  bool answers = true;
  {
    std::unique_lock lock(world_.mutex);
    calling_gui_thread(world_);
    pump(world_);
    const WindowState* w = world_.find(window);
    const GuiThread* thread = w != nullptr ? find_gui_thread(world_, w->thread) : nullptr;
    if (thread == nullptr) {
      lock.unlock();
      return fail_os(os_error::invalid_window_handle);
    }
    // A real thread of this process answers at once (the calling thread
    // runs the window procedure itself); a simulated one once its pump
    // gets to the message.
    if (!thread->real) {
      if (thread->pump == PumpMode::hung || thread->lag > std::chrono::milliseconds(timeout_ms)) {
        answers = false;
        wait = std::chrono::milliseconds(timeout_ms);
      } else if (thread->pump == PumpMode::lagged) {
        wait = thread->lag;
      }
    }
    if (answers && wait.count() == 0) return deliver(world_, platform::Message{window, message, wparam, lparam});
  }
  if (wait.count() > 0) world_.clock.sleep_for(wait);
  std::unique_lock lock(world_.mutex);
  pump(world_);
  if (!answers) {
    lock.unlock();
    return fail_os(os_error::timeout);
  }
  return deliver(world_, platform::Message{window, message, wparam, lparam});
}

OsResult<HookHandle> SimMessages::set_call_window_proc_hook(CallWindowProcHook hook, ThreadId thread_id) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::set_windows_hook, std::nullopt);
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return HookHandle{};
  std::unique_lock lock(world_.mutex);
  const ThreadId caller = calling_gui_thread(world_).id;
  if (thread_id != caller) {
    const bool known = find_gui_thread(world_, thread_id) != nullptr;
    lock.unlock();
    return fail_os(known ? os_error::hook_needs_hmod : os_error::invalid_parameter);
  }
  const HookHandle handle{world_.next_hook};
  world_.next_hook += 2;
  world_.hooks.emplace(handle.value, HookState{caller, std::move(hook)});
  return handle;
}

std::int64_t SimMessages::call_next_hook(std::int32_t, std::uint64_t, const CallWindowProcRecord*) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::call_next_hook, std::nullopt);
  if (gate.kind != Kind::proceed) return 0;
  std::unique_lock lock(world_.mutex);
  ++world_.next_hook_calls;
  return 0;
}

OsResult<void> SimMessages::unhook(HookHandle hook) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::unhook_windows_hook, std::nullopt);
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return {};
  std::unique_lock lock(world_.mutex);
  if (world_.hooks.erase(hook.value) == 0 && world_.low_level_hooks.erase(hook.value) == 0) {
    lock.unlock();
    return fail_os(os_error::invalid_hook_handle);
  }
  return {};
}

std::uint32_t SimInput::send_input(std::span<const InputRecord> records, std::int32_t record_size) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::send_input, std::nullopt);
  if (gate.kind == Kind::fail) set_thread_last_error(gate.code);
  if (gate.kind != Kind::proceed) return 0;
  std::unique_lock lock(world_.mutex);
  pump(world_);
  if (record_size != kInputRecordSize || records.empty()) {
    lock.unlock();
    set_thread_last_error(os_error::invalid_parameter);
    return 0;
  }
  if (world_.input_locked || foreground_above_caller(world_)) {
    lock.unlock();
    set_thread_last_error(os_error::access_denied);
    return 0;
  }
  std::size_t count = records.size();
  if (world_.send_input_limit) count = std::min(count, *world_.send_input_limit);
  if (gate.insert_limit) count = std::min<std::size_t>(count, *gate.insert_limit);
  if (has_low_level_hooks(world_)) {
    // Each record passes the low-level hooks without the lock held; what
    // they let through is inserted afterwards, in order.
    lock.unlock();
    std::vector<bool> passed(count);
    for (std::size_t i = 0; i < count; ++i) passed[i] = pass_low_level_hooks(world_, records[i], true);
    lock.lock();
    pump(world_);
    for (std::size_t i = 0; i < count; ++i) {
      if (passed[i]) insert_input(world_, records[i]);
    }
  } else {
    for (std::size_t i = 0; i < count; ++i) insert_input(world_, records[i]);
  }
  pump(world_);
  world_.notify_queues();
  return static_cast<std::uint32_t>(std::min<std::size_t>(count, std::numeric_limits<std::uint32_t>::max()));
}

void SimInput::keybd_event(std::uint8_t vk, std::uint8_t scan, std::uint32_t flags, std::uint64_t extra_info) {
  const InputRecord record = InputRecord::key(KeyboardInput{vk, scan, flags, 0, extra_info});
  bool passed = true;
  {
    std::shared_lock lock(world_.mutex);
    passed = !has_low_level_hooks(world_);
  }
  if (!passed) passed = pass_low_level_hooks(world_, record, true);
  pumped_call<int>(world_, Call::keybd_event, std::nullopt, 0, [&] {
    if (passed && !world_.input_locked && !foreground_above_caller(world_)) {
      insert_input(world_, record);
    }
    return 0;
  });
}

std::int16_t SimInput::key_state(std::int32_t vk) {
  return pumped_call<std::int16_t>(world_, Call::key_state, std::nullopt, 0, [&]() -> std::int16_t {
    const GuiThread& thread = calling_gui_thread(world_);
    if (vk < 0 || vk > 0xFF) return 0;
    const std::uint8_t key = thread.input->keys[static_cast<std::size_t>(vk)];
    return static_cast<std::int16_t>(((key & 0x80u) != 0 ? 0xFF80u : 0u) | (key & 0x01u));
  });
}

std::int16_t SimInput::async_key_state(std::int32_t vk) {
  return pumped_call<std::int16_t>(world_, Call::async_key_state, std::nullopt, 0, [&]() -> std::int16_t {
    if (vk < 0 || vk > 0xFF) return 0;
    return world_.keys_down[static_cast<std::size_t>(vk)] ? static_cast<std::int16_t>(0x8000u) : 0;
  });
}

KeyboardLayout SimInput::keyboard_layout(ThreadId thread_id) {
  return pumped_call<KeyboardLayout>(world_, Call::keyboard_layout, std::nullopt, 0, [&]() -> KeyboardLayout {
    const GuiThread* thread = thread_id == 0 ? &calling_gui_thread(world_) : find_gui_thread(world_, thread_id);
    return thread != nullptr ? thread->layout : 0;
  });
}

std::int16_t SimInput::vk_key_scan_ex(char16_t character, KeyboardLayout layout) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::vk_key_scan, std::nullopt);
  if (gate.kind == Kind::fail) set_thread_last_error(gate.code);
  if (gate.kind != Kind::proceed) return -1;
  return layout_vk_key_scan(layout, character);
}

std::int16_t SimInput::vk_key_scan(char16_t character) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::vk_key_scan, std::nullopt);
  if (gate.kind == Kind::fail) set_thread_last_error(gate.code);
  if (gate.kind != Kind::proceed) return -1;
  std::unique_lock lock(world_.mutex);
  return layout_vk_key_scan(calling_gui_thread(world_).layout, character);
}

std::uint32_t SimInput::map_virtual_key_ex(std::uint32_t code, std::uint32_t type, KeyboardLayout layout) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::map_virtual_key, std::nullopt);
  if (gate.kind == Kind::fail) set_thread_last_error(gate.code);
  if (gate.kind != Kind::proceed) return 0;
  return layout_map_virtual_key(layout, code, type);
}

std::uint32_t SimInput::map_virtual_key(std::uint32_t code, std::uint32_t type) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::map_virtual_key, std::nullopt);
  if (gate.kind == Kind::fail) set_thread_last_error(gate.code);
  if (gate.kind != Kind::proceed) return 0;
  std::unique_lock lock(world_.mutex);
  return layout_map_virtual_key(calling_gui_thread(world_).layout, code, type);
}

OsResult<Point> SimInput::cursor_pos() {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::get_cursor_pos, std::nullopt);
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return Point{};
  std::shared_lock lock(world_.mutex);
  if (world_.input_locked) {
    lock.unlock();
    return fail_os(os_error::access_denied);
  }
  return world_.cursor;
}

// The simulated desktop keeps the pointer in virtual-screen pixels: the
// physical position is the same point, and a locked input desktop does not
// hide it.
OsResult<Point> SimInput::physical_cursor_pos() {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::get_physical_cursor_pos, std::nullopt);
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return Point{};
  std::shared_lock lock(world_.mutex);
  return world_.cursor;
}

OsResult<void> SimInput::set_cursor_pos(std::int32_t x, std::int32_t y) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::set_cursor_pos, std::nullopt);
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return {};
  std::unique_lock lock(world_.mutex);
  if (world_.input_locked) {
    lock.unlock();
    return fail_os(os_error::access_denied);
  }
  world_.cursor = clip_to_virtual_screen(world_, Point{x, y});
  follow_move_loop(world_);
  return {};
}

}  // namespace zor::platform::sim
