#include "platform/sim/internal/dpi.h"

#include <atomic>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "platform/sim/world.h"

namespace zor::platform::sim {
namespace {

bool sim_dpi_context_known(DpiAwarenessContext context) {
  return context.value <= dpi_context::unaware.value && context.value >= dpi_context::unaware_gdi_scaled.value;
}

std::atomic<std::uint64_t> sim_dpi_next_serial{1};

// The calling thread's contexts, by desktop.
std::map<std::uint64_t, DpiAwarenessContext>& sim_dpi_thread_contexts() {
  thread_local std::map<std::uint64_t, DpiAwarenessContext> contexts;
  return contexts;
}

}  // namespace

SimDpi::SimDpi(World& world) : world_(world), serial_(sim_dpi_next_serial.fetch_add(1)) {}

OsResult<DpiAwarenessContext> SimDpi::set_thread_dpi_awareness_context(DpiAwarenessContext context) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::set_thread_dpi_awareness_context, std::nullopt);
  if (gate.kind == FaultOutcome::Kind::fail) return fail_os(gate.code);
  auto [slot, inserted] = sim_dpi_thread_contexts().try_emplace(serial_, dpi_context::unaware);
  const DpiAwarenessContext previous = slot->second;
  if (gate.kind == FaultOutcome::Kind::null_result) return previous;  // success without effect
  if (!sim_dpi_context_known(context)) return fail_os(os_error::invalid_parameter);
  slot->second = context;
  return previous;
}

OsResult<void> SimDpi::set_process_dpi_awareness_context(DpiAwarenessContext context) {
  CallScope scope(world_);
  if (!sim_dpi_context_known(context)) return fail_os(os_error::invalid_parameter);
  std::lock_guard lock(process_mutex_);
  if (process_context_) return fail_os(os_error::access_denied);
  process_context_ = context;
  return {};
}

DpiAwarenessContext SimDpi::thread_dpi_awareness_context() {
  CallScope scope(world_);
  const auto& contexts = sim_dpi_thread_contexts();
  const auto found = contexts.find(serial_);
  if (found != contexts.end()) return found->second;
  std::lock_guard lock(process_mutex_);
  return process_context_.value_or(dpi_context::unaware);
}

bool SimDpi::are_dpi_awareness_contexts_equal(DpiAwarenessContext a, DpiAwarenessContext b) {
  CallScope scope(world_);
  return a == b;
}

std::uint32_t SimDpi::dpi_for_window(WindowId window) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::dpi_for_window, FaultTarget::window(window));
  if (gate.kind == FaultOutcome::Kind::fail) set_thread_last_error(gate.code);
  if (gate.kind != FaultOutcome::Kind::proceed) return 0;
  std::shared_lock lock(world_.mutex);
  const WindowState* w = world_.find(window);
  if (w == nullptr) return 0;
  return w->dpi.value_or(world_.system_dpi);
}

std::uint32_t SimDpi::dpi_for_system() {
  CallScope scope(world_);
  std::shared_lock lock(world_.mutex);
  return world_.system_dpi;
}

}  // namespace zor::platform::sim
