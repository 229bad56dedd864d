#include "driver/platform-windows/state/runtime_registry.h"

namespace zor::driver::platform_windows::state {

RuntimeToolRegistry::RuntimeToolRegistry(core::session::SessionRegistry& sessions) : sessions_(sessions) {}

RuntimeToolRegistry::~RuntimeToolRegistry() {
  // 1. The tools, then the name list (the registry drops its map first).
  tools.reset();
  // 2. The recorder, the optional core handle and the shared cell.
  recorder.reset();
  core_handle.reset();
  shared_cell.reset();
  // 3. This build's entries in the process-wide registries, one registry
  // after another; each removal takes that registry's lock alone.
  for (const auto id : ids.session_end_hooks) {
    sessions_.cleanup_hook_unregister(id);
  }
  for (const auto id : ids.session_start_hooks) {
    sessions_.session_start_hook_unregister(id);
  }
  for (const auto id : ids.cursor_status_providers) {
    sessions_.cursor_visibility_provider_unregister(id);
  }
  for (const auto id : ids.recording_providers) {
    sessions_.recording_activity_provider_unregister(id);
  }
  ids = {};
  // 4. The teardown hooks, after every registry lock is released.
  run_teardown_hooks();
  teardown_hooks.clear();
  teardown_hooks.shrink_to_fit();
  // 5. The rest.
  capture_registry.reset();
  session_records.reset();
  runtime_record.reset();
  element_token_target_resolver.reset();
  window_owner_resolver.reset();
}

void RuntimeToolRegistry::run_teardown_hooks() {
  for (auto& slot : teardown_hooks) {
    if (!slot) {
      continue;
    }
    TeardownHook hook = std::move(*slot);
    slot.reset();
    if (hook) {
      hook();
    }
  }
}

}  // namespace zor::driver::platform_windows::state
