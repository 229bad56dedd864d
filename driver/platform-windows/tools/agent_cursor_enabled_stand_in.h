#pragma once

// STAND-IN for the agent-cursor settings' `agent_cursor_enabled_for_session`,
// which the agent-cursor tools' own settings replace: whether the session's agent
// cursor is switched on. It reads the cursor registry only: the label's
// entry, else the "default" entry, else false (and false without a
// registry). What it leaves to the replacement: the per-session overlay
// switch and the settings file.

#include <memory>
#include <string>

#include "driver/cursor/registry.h"

namespace zor::driver::platform_windows::tools {

inline bool agent_cursor_enabled_for_session(const cursor::CursorRegistry* registry, const std::string& label) {
  if (registry == nullptr) return false;
  if (auto entry = registry->get(label)) return entry->enabled;
  if (auto fallback = registry->get(cursor::kDefaultCursorId)) return fallback->enabled;
  return false;
}

}  // namespace zor::driver::platform_windows::tools
