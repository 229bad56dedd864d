#include "platform/sim/internal/low_level_hooks.h"
#include "platform/sim/internal/window_procedures.h"

#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "platform/sim/desktop.h"
#include "platform/sim/internal/gui_threads.h"
#include "platform/sim/internal/input.h"

namespace zor::platform::sim {
namespace {

using Kind = FaultOutcome::Kind;

inline constexpr std::uint16_t kHookVkPacket = 0xE7;  // VK_PACKET: a Unicode key event
inline constexpr std::uint16_t kHookVkMenu = 0x12;
inline constexpr std::uint16_t kHookVkLeftMenu = 0xA4;
inline constexpr std::uint16_t kHookVkRightMenu = 0xA5;

struct InstalledHooks {
  std::vector<LowLevelKeyboardHook> keyboard;
  std::vector<LowLevelMouseHook> mouse;
  Point cursor;
  bool alt_down = false;
};

InstalledHooks installed_hooks(World& world) {
  InstalledHooks hooks;
  std::unique_lock lock(world.mutex);
  for (auto it = world.low_level_hooks.rbegin(); it != world.low_level_hooks.rend(); ++it) {
    if (it->second.keyboard) hooks.keyboard.push_back(it->second.keyboard);
    if (it->second.mouse) hooks.mouse.push_back(it->second.mouse);
  }
  hooks.cursor = world.cursor;
  hooks.alt_down = world.keys_down[kHookVkMenu] || world.keys_down[kHookVkLeftMenu] || world.keys_down[kHookVkRightMenu];
  return hooks;
}

bool pass_keyboard(const InstalledHooks& hooks, const KeyboardInput& key, bool injected) {
  if (hooks.keyboard.empty()) return true;
  const bool up = (key.flags & keyboard_flags::key_up) != 0;
  const bool unicode = (key.flags & keyboard_flags::unicode) != 0;
  LowLevelKeyboardRecord record;
  record.vk = unicode ? kHookVkPacket : key.vk;
  record.scan = key.scan;
  record.time = key.time;
  record.extra_info = key.extra_info;
  if ((key.flags & keyboard_flags::extended_key) != 0) record.flags |= low_level_flags::key_extended;
  if (injected) record.flags |= low_level_flags::key_injected;
  if (up) record.flags |= low_level_flags::key_up;
  const bool alt_key = key.vk == kHookVkMenu || key.vk == kHookVkLeftMenu || key.vk == kHookVkRightMenu;
  const bool sys = !unicode && (hooks.alt_down || alt_key);
  const std::uint32_t message = up ? (sys ? window_message::sys_key_up : window_message::key_up)
                                   : (sys ? window_message::sys_key_down : window_message::key_down);
  for (const auto& hook : hooks.keyboard) {
    if (hook(kHookAction, message, record) != 0) return false;
  }
  return true;
}

bool pass_mouse(const InstalledHooks& hooks, const MouseInput& mouse, bool injected) {
  if (hooks.mouse.empty()) return true;
  LowLevelMouseRecord record;
  record.point = hooks.cursor;
  record.time = mouse.time;
  record.extra_info = mouse.extra_info;
  if (injected) record.flags |= low_level_flags::mouse_injected;
  struct Event {
    std::uint32_t flag;
    std::uint32_t message;
  };
  static constexpr Event kEvents[] = {
      {mouse_flags::move, window_message::mouse_move},
      {mouse_flags::left_down, window_message::left_button_down},
      {mouse_flags::left_up, window_message::left_button_up},
      {mouse_flags::right_down, window_message::right_button_down},
      {mouse_flags::right_up, window_message::right_button_up},
      {mouse_flags::middle_down, window_message::middle_button_down},
      {mouse_flags::middle_up, window_message::middle_button_up},
      {mouse_flags::wheel, window_message::mouse_wheel},
      {mouse_flags::horizontal_wheel, window_message::mouse_horizontal_wheel},
  };
  for (const Event& event : kEvents) {
    if ((mouse.flags & event.flag) == 0) continue;
    const bool wheel = event.flag == mouse_flags::wheel || event.flag == mouse_flags::horizontal_wheel;
    record.mouse_data = wheel ? (mouse.mouse_data << 16) : 0;
    for (const auto& hook : hooks.mouse) {
      if (hook(kHookAction, event.message, record) != 0) return false;
    }
  }
  return true;
}

OsResult<HookHandle> install(World& world, LowLevelHookState state) {
  CallScope scope(world);
  const auto gate = world.faults.enter(Call::set_low_level_hook, std::nullopt);
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return HookHandle{};
  std::unique_lock lock(world.mutex);
  state.thread = calling_gui_thread(world).id;
  const HookHandle handle{world.next_hook};
  world.next_hook += 2;
  world.low_level_hooks.emplace(handle.value, std::move(state));
  return handle;
}

std::int64_t next_hook(World& world) {
  CallScope scope(world);
  const auto gate = world.faults.enter(Call::call_next_hook, std::nullopt);
  if (gate.kind != Kind::proceed) return 0;
  std::unique_lock lock(world.mutex);
  ++world.next_hook_calls;
  return 0;
}

// Inserts the person's record once it got past the hooks.
bool insert_person_record(World& world, const InputRecord& record) {
  if (!pass_low_level_hooks(world, record, false)) return false;
  std::unique_lock lock(world.mutex);
  pump(world);
  insert_input(world, record);
  pump(world);
  world.notify_queues();
  return true;
}

}  // namespace

bool pass_low_level_hooks(World& world, const InputRecord& record, bool injected) {
  const InstalledHooks hooks = installed_hooks(world);
  return record.type == InputType::mouse ? pass_mouse(hooks, record.mouse, injected)
                                         : pass_keyboard(hooks, record.keyboard, injected);
}

bool person_key(World& world, std::uint16_t vk, bool down) {
  if (vk == 0 || vk > 0xFF) return false;
  return insert_person_record(
      world, InputRecord::key(KeyboardInput{vk, 0, down ? 0u : keyboard_flags::key_up, 0, 0}));
}

bool person_mouse_move(World& world, Point to) {
  InputRecord record = InputRecord::mouse_input(MouseInput{0, 0, 0, mouse_flags::move, 0, 0});
  if (!pass_low_level_hooks(world, record, false)) return false;
  std::unique_lock lock(world.mutex);
  pump(world);
  // A relative move from wherever the cursor is by then.
  record.mouse.dx = static_cast<std::int32_t>(std::int64_t{to.x} - world.cursor.x);
  record.mouse.dy = static_cast<std::int32_t>(std::int64_t{to.y} - world.cursor.y);
  insert_input(world, record);
  pump(world);
  return true;
}

bool person_mouse_button(World& world, std::uint32_t flag) {
  constexpr std::uint32_t kButtons = mouse_flags::left_down | mouse_flags::left_up | mouse_flags::right_down |
                                     mouse_flags::right_up | mouse_flags::middle_down | mouse_flags::middle_up;
  if (flag == 0 || (flag & ~kButtons) != 0 || (flag & (flag - 1)) != 0) return false;
  return insert_person_record(world, InputRecord::mouse_input(MouseInput{0, 0, 0, flag, 0, 0}));
}

OsResult<HookHandle> SimInput::set_low_level_keyboard_hook(LowLevelKeyboardHook hook) {
  return install(world_, LowLevelHookState{.keyboard = std::move(hook)});
}

OsResult<HookHandle> SimInput::set_low_level_mouse_hook(LowLevelMouseHook hook) {
  return install(world_, LowLevelHookState{.mouse = std::move(hook)});
}

std::int64_t SimInput::call_next_hook(std::int32_t, std::uint64_t, const LowLevelKeyboardRecord&) {
  return next_hook(world_);
}

std::int64_t SimInput::call_next_hook(std::int32_t, std::uint64_t, const LowLevelMouseRecord&) {
  return next_hook(world_);
}

std::int32_t SimMessages::get_message(platform::Message& message) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::get_message, std::nullopt);
  if (gate.kind == Kind::fail) {
    set_thread_last_error(gate.code);
    return -1;
  }
  if (gate.kind == Kind::null_result) return 0;
  std::unique_lock lock(world_.mutex);
  const ThreadId self = calling_gui_thread(world_).id;
  while (true) {
    pump(world_);
    const auto it = world_.gui_threads.find(self);
    if (it == world_.gui_threads.end()) break;
    if (auto taken = take_message(world_, it->second)) {
      message = *taken;
      return taken->message == window_message::quit ? 0 : 1;
    }
    if (world_.closing) break;
    if (const auto quit = it->second.quit_code) {
      it->second.quit_code.reset();
      message = platform::Message{WindowId{}, window_message::quit, static_cast<std::uint64_t>(*quit), 0};
      return 0;
    }
    std::optional<Clock::Steady> next_timer;
    if (auto timer = take_due_timer(world_, self, world_.clock.now(), next_timer)) {
      message = *timer;
      return 1;
    }
    if (!next_timer) {
      world_.queue_changed.wait(lock);
      continue;
    }
    // A timer to come: wait on the desktop's clock until its turn or any
    // news of the queues, whichever is first.
    const std::uint64_t seen = world_.wake_generation.load(std::memory_order_acquire);
    lock.unlock();
    {
      std::unique_lock wake(world_.wake_mutex);
      (void)world_.clock.wait_until(wake, world_.wake_changed, *next_timer, {}, [&] {
        return world_.wake_generation.load(std::memory_order_acquire) != seen;
      });
    }
    lock.lock();
  }
  lock.unlock();
  set_thread_last_error(os_error::invalid_handle);
  return -1;
}

OsResult<void> SimMessages::post_thread_message(ThreadId thread_id, std::uint32_t message, std::uint64_t wparam,
                                                std::int64_t lparam) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::post_thread_message, std::nullopt);
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return {};
  std::unique_lock lock(world_.mutex);
  pump(world_);
  GuiThread* thread = find_gui_thread(world_, thread_id);
  if (thread == nullptr || !thread->has_queue) {
    lock.unlock();
    return fail_os(os_error::invalid_thread_id);
  }
  if (thread->queue.size() >= kQueueLimit) {
    lock.unlock();
    return fail_os(os_error::not_enough_quota);
  }
  QueueItem item;
  item.kind = QueueItem::Kind::message;
  item.arrival = world_.clock.now();
  item.message = platform::Message{WindowId{}, message, wparam, lparam};
  item.origin = QueueItem::Origin::posted;
  thread->queue.push_back(std::move(item));
  thread->new_status |= queue_status::post_message | queue_status::all_post_message;
  pump(world_);
  world_.notify_queues();
  return {};
}

bool SimDesktop::person_key(std::uint16_t vk, bool down) { return sim::person_key(*world_, vk, down); }

bool SimDesktop::person_mouse_move(Point to) { return sim::person_mouse_move(*world_, to); }

bool SimDesktop::person_mouse_button(std::uint32_t flag) { return sim::person_mouse_button(*world_, flag); }

std::optional<std::uint32_t> SimDesktop::window_timer(WindowId window, std::uint64_t id) const {
  std::shared_lock lock(world_->mutex);
  const WindowState* w = world_->find(window);
  if (w == nullptr) return std::nullopt;
  const auto found = w->timers.find(id);
  if (found == w->timers.end()) return std::nullopt;
  return found->second;
}

std::uint64_t SimDesktop::timer_period_requests(std::uint32_t period) const {
  std::shared_lock lock(world_->mutex);
  const auto found = world_->timer_periods.find(period);
  return found == world_->timer_periods.end() ? 0 : found->second;
}

std::size_t SimDesktop::low_level_hook_count() const {
  std::shared_lock lock(world_->mutex);
  return world_->low_level_hooks.size();
}

}  // namespace zor::platform::sim
