#include "driver/platform-windows/tools/window_target_check.h"

#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "driver/core/targeting/window_target.h"

namespace zor::driver::platform_windows::tools {
namespace {

using core::tool::CallContext;
using core::tool::ToolResult;

constexpr std::uint64_t kMaxWindowsPid = std::numeric_limits<std::uint32_t>::max();

// The value under `key` when it is a JSON integer not below zero, whether
// held signed or unsigned; nothing for every other form and for no key.
std::optional<std::uint64_t> window_target_id(const Json& arguments, std::string_view key) {
  const auto found = arguments.find(key);
  if (found == arguments.end()) return std::nullopt;
  if (found->is_number_unsigned()) return found->get<std::uint64_t>();
  if (found->is_number_integer()) {
    const std::int64_t value = found->get<std::int64_t>();
    if (value >= 0) return static_cast<std::uint64_t>(value);
  }
  return std::nullopt;
}

bool window_target_desktop_scope(const Json& arguments) {
  const auto scope = arguments.find("scope");
  return scope != arguments.end() && scope->is_string() && scope->get_ref<const std::string&>() == "desktop";
}

ToolResult window_target_refusal(std::string message, std::string_view code, std::uint64_t pid,
                                 std::uint64_t window_id, std::optional<std::uint32_t> owner_pid = std::nullopt) {
  Json structured = Json::object();
  structured["code"] = code;
  structured["effect"] = "refused";
  structured["pid"] = pid;
  structured["window_id"] = window_id;
  if (owner_pid) structured["owner_pid"] = *owner_pid;
  return contract::tool_result_set_structured(contract::tool_error_result_from_string(std::move(message)),
                                              std::move(structured));
}

// Worker threads for the owner probes, kept for the next probe instead of
// started per call: a thread's start costs more than the probe itself. A
// probe never waits for a busy worker (one whose desktop call hangs keeps
// its thread, and the next probe gets another); at most `kMaxIdle` finished
// workers stay parked, the others end. The pool is never destroyed, so a
// worker parked at process exit touches nothing that went away.
class ProbeWorkers {
 public:
  static ProbeWorkers& instance() {
    static ProbeWorkers* const workers = new ProbeWorkers();
    return *workers;
  }

  // Hands `job` to a parked worker, or to a new thread when none is
  // parked. False when no thread could be started (`job` is dropped unrun).
  bool run(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      if (!parked_.empty()) {
        Worker* worker = parked_.back();
        parked_.pop_back();
        worker->job = std::move(job);
        worker->wake.notify_one();
        return true;
      }
    }
    auto worker = std::make_unique<Worker>();
    worker->job = std::move(job);
    try {
      std::thread([this, worker = worker.get()] { serve(worker); }).detach();
    } catch (const std::system_error&) {
      return false;
    }
    worker.release();  // owned by its thread from here on
    return true;
  }

 private:
  static constexpr std::size_t kMaxIdle = 4;

  struct Worker {
    std::condition_variable wake;
    std::function<void()> job;  // set while the worker has one to run
  };

  void serve(Worker* worker) {
    std::unique_lock lock(mutex_);
    for (;;) {
      worker->wake.wait(lock, [&] { return static_cast<bool>(worker->job); });
      std::function<void()> job = std::move(worker->job);
      worker->job = nullptr;
      lock.unlock();
      job();
      job = nullptr;  // what the job held goes before the worker parks
      lock.lock();
      if (parked_.size() >= kMaxIdle) break;
      parked_.push_back(worker);
    }
    lock.unlock();
    delete worker;
  }

  std::mutex mutex_;
  std::vector<Worker*> parked_;
};

// The outcome of one probe, shared by the call and the worker: a call that
// stops waiting leaves it to the worker, whose answer is then dropped.
struct ProbeShared {
  std::mutex mutex;
  std::condition_variable_any changed;
  std::optional<std::uint32_t> owner;
  bool failed = false;
  bool done = false;
};

// Runs `probe` on a probe worker and waits for it on `clock` until it ends,
// the call is stopped or its deadline passes; none when it did not end in
// time, failed or threw. The probe runs to its end in every case.
std::optional<std::uint32_t> run_owner_probe(const Clock& clock, const CallContext& context,
                                             std::function<std::optional<std::uint32_t>()> probe) {
  if (context.stop.stop_requested()) return std::nullopt;
  auto shared = std::make_shared<ProbeShared>();
  const bool started = ProbeWorkers::instance().run([shared, probe = std::move(probe)]() mutable {
    std::optional<std::uint32_t> owner;
    bool failed = false;
    try {
      owner = probe();
    } catch (...) {
      failed = true;
    }
    probe = nullptr;
    std::lock_guard lock(shared->mutex);
    shared->owner = owner;
    shared->failed = failed;
    shared->done = true;
    shared->changed.notify_all();
  });
  if (!started) return std::nullopt;
  std::unique_lock lock(shared->mutex);
  bool ended = false;
  for (;;) {
    // Without a deadline the wait is renewed a day at a time: only the end
    // of the probe or the stop request ends it.
    const Clock::Steady until = context.deadline.value_or(clock.now() + std::chrono::hours(24));
    ended = clock.wait_until(lock, shared->changed, until, context.stop, [&] { return shared->done; });
    if (ended || context.deadline || context.stop.stop_requested()) break;
  }
  if (!ended || shared->failed) return std::nullopt;
  return shared->owner;
}

// The process that owns a live window: IsWindow first, then
// GetWindowThreadProcessId; an owner only when both the thread and the
// process read are non-zero. Blocking.
std::optional<std::uint32_t> probe_window_owner(platform::Platform& platform, platform::WindowId window) {
  platform::Windows& windows = platform.windows();
  if (!windows.is_window(window)) return std::nullopt;
  const auto read = windows.thread_process(window);
  if (!read || read->thread == 0 || read->process == 0) return std::nullopt;
  return read->process;
}

}  // namespace

WindowTargetCheckTool::WindowTargetCheckTool(std::unique_ptr<core::tool::Tool> inner, platform::Platform& platform)
    : inner_(std::move(inner)), platform_(&platform) {}

const core::tool::ToolDefinition& WindowTargetCheckTool::definition() const { return inner_->definition(); }

bool WindowTargetCheckTool::holds_standing_grant(const CallContext& context, std::string_view consent_class,
                                                 const Json& arguments) const {
  return inner_->holds_standing_grant(context, consent_class, arguments);
}

std::expected<std::optional<Json>, core::tool::ProtectedResourceError> WindowTargetCheckTool::protected_resource_identity(
    const CallContext& context, std::string_view operation, const Json& arguments) const {
  return inner_->protected_resource_identity(context, operation, arguments);
}

std::expected<void, core::tool::ProtectedResourceError> WindowTargetCheckTool::reprove_protected_resource(
    const CallContext& context, std::string_view operation, const Json& arguments, const Json& confirmed) const {
  return inner_->reprove_protected_resource(context, operation, arguments, confirmed);
}

ToolResult WindowTargetCheckTool::call(const CallContext& context, Json arguments) const {
  if (!arguments.is_object()) return inner_->call(context, std::move(arguments));
  // A desktop call acts on no window, unless it names one: the tools then
  // act on that window whatever the scope says, so the call is checked.
  if (window_target_desktop_scope(arguments) && !arguments.contains("pid") && !arguments.contains("window_id")) {
    return inner_->call(context, std::move(arguments));
  }
  const std::optional<std::uint64_t> pid = window_target_id(arguments, "pid");
  const std::optional<std::uint64_t> window_id = window_target_id(arguments, "window_id");
  if (!pid || !window_id) return inner_->call(context, std::move(arguments));

  if (*pid > kMaxWindowsPid) {
    return window_target_refusal("pid is outside the Windows process-id range.", kWindowTargetMismatch, *pid,
                                 *window_id);
  }
  // A null handle names no window; IsWindow is not asked.
  std::optional<std::uint32_t> owner;
  if (*window_id != 0) {
    owner = run_owner_probe(platform_->clock(), context, [platform = platform_, window = platform::WindowId{*window_id}] {
      return probe_window_owner(*platform, window);
    });
  }
  if (!owner) {
    return window_target_refusal(fmt::format("window_id {} is closed, stale, or invalid.", *window_id),
                                 core::targeting::kWindowTargetNotFound, *pid, *window_id);
  }
  if (*owner != *pid) {
    return window_target_refusal(fmt::format("window_id {} belongs to pid {}, not pid {}.", *window_id, *owner, *pid),
                                 kWindowTargetMismatch, *pid, *window_id, *owner);
  }
  return inner_->call(context, std::move(arguments));
}

}  // namespace zor::driver::platform_windows::tools
