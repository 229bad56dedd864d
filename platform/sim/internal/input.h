#pragma once

// Threads, message queues and input of the simulated desktop
// (platform/sim/internal/gui_threads.h holds the model behind them).

#include "platform/input.h"
#include "platform/messages.h"
#include "platform/sim/world.h"
#include "platform/threads.h"

namespace zor::platform::sim {

class SimThreads final : public Threads {
 public:
  explicit SimThreads(World& world) : world_(world) {}

  ThreadId current_thread_id() override;
  ProcessId current_process_id() override;
  void sleep(std::uint32_t milliseconds) override;
  // Records the pause in the sleep log, then passes it as sleep does.
  void sleep_for(std::chrono::nanoseconds pause) override;
  bool switch_to_thread() override;
  std::uint32_t time_begin_period(std::uint32_t period) override;
  std::uint32_t time_end_period(std::uint32_t period) override;
  // Holding threads still (platform/sim/synthetic_pointer.cpp). Only the
  // desktop's simulated application threads can be opened.
  OsResult<ThreadHandle> open_thread(ThreadId thread, std::uint32_t access) override;
  OsResult<std::uint32_t> suspend_thread(ThreadHandle thread) override;
  OsResult<void> get_thread_context(ThreadHandle thread, std::uint32_t context_flags) override;
  OsResult<std::uint32_t> resume_thread(ThreadHandle thread) override;
  OsResult<void> close_thread(ThreadHandle thread) override;

  // The clock moves this far on a SwitchToThread when it is a ManualClock.
  static constexpr std::chrono::milliseconds kSwitchQuantum{1};

 private:
  World& world_;
};

class SimMessages final : public Messages {
 public:
  explicit SimMessages(World& world) : world_(world) {}

  OsResult<void> post_message(WindowId window, std::uint32_t message, std::uint64_t wparam,
                              std::int64_t lparam) override;
  std::optional<platform::Message> peek_message() override;
  std::int64_t dispatch_message(const platform::Message& message) override;
  std::uint32_t queue_status(std::uint32_t flags) override;
  OsResult<void> attach_thread_input(ThreadId from, ThreadId to, bool attach) override;
  OsResult<GuiThreadInfo> gui_thread_info(ThreadId thread, std::uint32_t size) override;
  OsResult<std::int64_t> send_message_timeout(WindowId window, std::uint32_t message, std::uint64_t wparam,
                                              std::int64_t lparam, std::uint32_t flags,
                                              std::uint32_t timeout_ms) override;
  OsResult<HookHandle> set_call_window_proc_hook(CallWindowProcHook hook, ThreadId thread) override;
  std::int64_t call_next_hook(std::int32_t code, std::uint64_t from_current_thread,
                              const CallWindowProcRecord* record) override;
  OsResult<void> unhook(HookHandle hook) override;
  // The thread's message loop (platform/sim/low_level_hooks.cpp).
  std::int32_t get_message(platform::Message& message) override;
  OsResult<void> post_thread_message(ThreadId thread, std::uint32_t message, std::uint64_t wparam,
                                     std::int64_t lparam) override;
  OsResult<std::uint64_t> set_timer(WindowId window, std::uint64_t id, std::uint32_t elapse_ms) override;
  // The windows of the process's own (platform/sim/window_procedures.cpp).
  std::uint16_t register_class_ex(const WindowClassEx& window_class) override;
  WindowId create_window_ex(const CreateWindowArgs& args) override;
  std::uint64_t module_handle() override;
  bool translate_message(const platform::Message& message) override;
  void post_quit_message(std::int32_t exit_code) override;
  std::int64_t def_window_proc(WindowId window, std::uint32_t message, std::uint64_t wparam,
                               std::int64_t lparam) override;

 private:
  World& world_;
};

class SimInput final : public Input {
 public:
  explicit SimInput(World& world) : world_(world) {}

  std::uint32_t send_input(std::span<const InputRecord> records, std::int32_t record_size) override;
  void keybd_event(std::uint8_t vk, std::uint8_t scan, std::uint32_t flags, std::uint64_t extra_info) override;
  std::int16_t key_state(std::int32_t vk) override;
  // The desktop's `keys_down`.
  std::int16_t async_key_state(std::int32_t vk) override;
  KeyboardLayout keyboard_layout(ThreadId thread) override;
  std::int16_t vk_key_scan_ex(char16_t character, KeyboardLayout layout) override;
  std::int16_t vk_key_scan(char16_t character) override;
  std::uint32_t map_virtual_key_ex(std::uint32_t code, std::uint32_t type, KeyboardLayout layout) override;
  std::uint32_t map_virtual_key(std::uint32_t code, std::uint32_t type) override;
  // The cursor starts at the desktop's `cursor` (0, 0 when not given).
  OsResult<Point> cursor_pos() override;
  OsResult<Point> physical_cursor_pos() override;
  OsResult<void> set_cursor_pos(std::int32_t x, std::int32_t y) override;
  // The low-level hooks (platform/sim/low_level_hooks.cpp).
  OsResult<HookHandle> set_low_level_keyboard_hook(LowLevelKeyboardHook hook) override;
  OsResult<HookHandle> set_low_level_mouse_hook(LowLevelMouseHook hook) override;
  std::int64_t call_next_hook(std::int32_t code, std::uint64_t message, const LowLevelKeyboardRecord& record) override;
  std::int64_t call_next_hook(std::int32_t code, std::uint64_t message, const LowLevelMouseRecord& record) override;

 private:
  World& world_;
};

}  // namespace zor::platform::sim
