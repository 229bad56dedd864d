#include "infra/device-agent/platform/windows/hold.h"

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "infra/device-agent/platform/windows/input.h"
#include "platform/platform.h"

namespace zor::infra::device_agent::platform {
namespace {

namespace seam = zor::platform;

inline constexpr std::uint32_t kEscapeKey = 0x1B;  // VK_ESCAPE

// The Escape callback of the latest hold, and that hold's generation.
struct EscapeSlot {
  std::mutex mutex;
  std::function<void()> callback;
  std::uint64_t generation = 0;  // of the hold whose callback is there
  std::uint64_t next_generation = 0;
};

EscapeSlot& escape_slot() {
  static EscapeSlot slot;
  return slot;
}

// Clears the slot when it still holds the callback of `generation`; the
// callback is dropped outside the lock.
void clear_slot(std::uint64_t generation) {
  std::function<void()> dropped;
  EscapeSlot& slot = escape_slot();
  {
    std::lock_guard lock(slot.mutex);
    if (slot.generation != generation) return;
    dropped = std::exchange(slot.callback, nullptr);
  }
}

// The hook thread's start report, and whether the caller still waits for
// it.
struct StartReport {
  std::mutex mutex;
  std::condition_variable_any changed;
  std::optional<std::pair<bool, std::uint32_t>> report;
  bool abandoned = false;
};

struct RunningThreads {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t count = 0;
};

// Detached hook threads can still be leaving as the process ends: the count
// they report to is never destroyed.
RunningThreads& running_threads() {
  static RunningThreads& threads = *new RunningThreads;
  return threads;
}

std::int64_t mouse_hook(seam::Platform& desktop, std::int32_t code, std::uint64_t message,
                        const seam::LowLevelMouseRecord& record) {
  if (code < 0 || record.extra_info == kInjectedInputTag) return desktop.input().call_next_hook(code, message, record);
  return 1;
}

std::int64_t keyboard_hook(seam::Platform& desktop, std::int32_t code, std::uint64_t message,
                           const seam::LowLevelKeyboardRecord& record) {
  if (code < 0 || record.extra_info == kInjectedInputTag) return desktop.input().call_next_hook(code, message, record);
  const bool key_down =
      message == seam::window_message::key_down || message == seam::window_message::sys_key_down;
  if (key_down && record.vk == kEscapeKey) {
    EscapeSlot& slot = escape_slot();
    std::lock_guard lock(slot.mutex);
    if (slot.callback) slot.callback();
  }
  return 1;
}

void hook_thread(seam::Platform& desktop, const std::shared_ptr<StartReport>& start) {
  (void)pthread_setname_np(pthread_self(), "vorn-hold");
  auto& input = desktop.input();
  auto mouse = input.set_low_level_mouse_hook(
      [&desktop](std::int32_t code, std::uint64_t message, const seam::LowLevelMouseRecord& record) {
        return mouse_hook(desktop, code, message, record);
      });
  const bool mouse_installed = mouse && *mouse;
  seam::OsResult<seam::HookHandle> keyboard = seam::HookHandle{};
  if (mouse_installed) {
    keyboard = input.set_low_level_keyboard_hook(
        [&desktop](std::int32_t code, std::uint64_t message, const seam::LowLevelKeyboardRecord& record) {
          return keyboard_hook(desktop, code, message, record);
        });
  }
  const bool keyboard_installed = keyboard && *keyboard;
  const bool installed = mouse_installed && keyboard_installed;
  const std::uint32_t id = installed ? desktop.threads().current_thread_id() : 0;
  bool holding = false;
  {
    std::lock_guard lock(start->mutex);
    // A caller that stopped waiting has no handle to end this hold with: the
    // hooks go at once rather than hold the person's input for good.
    holding = installed && !start->abandoned;
    start->report = std::pair{installed, id};
    start->changed.notify_all();
  }
  if (holding) {
    seam::Message message;
    // 0 is WM_QUIT; -1 (the queue failed) ends the loop too, rather than
    // asking again at once for ever.
    while (desktop.messages().get_message(message) > 0) {
    }
  }
  if (mouse_installed) (void)desktop.messages().unhook(*mouse);
  if (keyboard_installed) (void)desktop.messages().unhook(*keyboard);
}

class Hold final : public HoldHandle {
 public:
  Hold(seam::Platform& desktop, std::uint32_t thread, std::uint64_t generation)
      : desktop_(desktop), thread_(thread), generation_(generation) {}
  ~Hold() override { hold_release(desktop_, thread_, generation_); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

  std::uint32_t thread_id() const override { return thread_; }

 private:
  seam::Platform& desktop_;
  std::uint32_t thread_;
  std::uint64_t generation_;
};

}  // namespace

std::unique_ptr<HoldHandle> hold_input(seam::Platform& desktop, std::function<void()> on_escape) {
  std::uint64_t generation = 0;
  std::function<void()> replaced;
  {
    EscapeSlot& slot = escape_slot();
    std::lock_guard lock(slot.mutex);
    generation = ++slot.next_generation;
    slot.generation = generation;
    replaced = std::exchange(slot.callback, std::move(on_escape));
  }
  replaced = nullptr;

  auto start = std::make_shared<StartReport>();
  RunningThreads& running = running_threads();
  {
    std::lock_guard lock(running.mutex);
    ++running.count;
  }
  try {
    std::thread([&desktop, start] {
      hook_thread(desktop, start);
      RunningThreads& threads = running_threads();
      std::lock_guard lock(threads.mutex);
      --threads.count;
      threads.changed.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    {
      std::lock_guard lock(running.mutex);
      --running.count;
      running.changed.notify_all();
    }
    clear_slot(generation);
    return nullptr;
  }

  std::optional<std::pair<bool, std::uint32_t>> report;
  {
    const Clock& clock = desktop.clock();
    std::unique_lock lock(start->mutex);
    clock.wait_until(lock, start->changed, clock.now() + kHoldStartWait, {},
                     [&] { return start->report.has_value(); });
    report = start->report;
    if (!report) start->abandoned = true;
  }
  if (!report || !report->first) {
    clear_slot(generation);
    return nullptr;
  }
  return std::make_unique<Hold>(desktop, report->second, generation);
}

void hold_release(seam::Platform& desktop, std::uint32_t thread, std::uint64_t generation) {
  clear_slot(generation);
  (void)desktop.messages().post_thread_message(thread, seam::window_message::quit, 0, 0);
}

bool escape_callback_set() {
  EscapeSlot& slot = escape_slot();
  std::lock_guard lock(slot.mutex);
  return static_cast<bool>(slot.callback);
}

std::size_t hold_threads_running() {
  RunningThreads& threads = running_threads();
  std::lock_guard lock(threads.mutex);
  return threads.count;
}

bool wait_for_hold_threads(std::chrono::milliseconds within) {
  RunningThreads& threads = running_threads();
  std::unique_lock lock(threads.mutex);
  return threads.changed.wait_for(lock, within, [&] { return threads.count == 0; });
}

}  // namespace zor::infra::device_agent::platform
