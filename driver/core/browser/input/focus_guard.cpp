#include "driver/core/browser/input/focus_guard.h"

namespace zor::driver::core::browser {
namespace {

std::expected<Json, CdpCommandError> set_focus_emulation(TabCommands& tab, bool enabled) {
  return tab.send("Emulation.setFocusEmulationEnabled", Json{{"enabled", enabled}});
}

// A reply that the browser gave ("CDP {method} failed ..."): the command
// was refused, so it changed nothing. Every other failure (a time-out, a
// stop, a closed or failed socket after the write) leaves the outcome
// unknown.
bool refused_by_browser(const CdpCommandError& error) {
  return error.kind == CdpCommandError::Kind::failed &&
         (error.text.starts_with("CDP Emulation.setFocusEmulationEnabled failed") ||
          error.text.starts_with("existing-profile CDP policy refused method"));
}

}  // namespace

FocusEmulationGuard::~FocusEmulationGuard() {
  if (!held_) return;
  held_ = false;
  (void)set_focus_emulation(closing_, false);
}

std::expected<void, CdpCommandError> FocusEmulationGuard::enable() {
  held_ = true;
  auto on = set_focus_emulation(tab_, true);
  if (on) return {};
  if (refused_by_browser(on.error())) held_ = false;
  return std::unexpected(std::move(on.error()));
}

std::expected<void, CdpCommandError> FocusEmulationGuard::disable() {
  if (!held_) return {};
  auto off = set_focus_emulation(tab_, false);
  if (!off) return std::unexpected(std::move(off.error()));
  held_ = false;
  return {};
}

BrowserRefusal restore_focus_emulation(FocusEmulationGuard& guard, BrowserRefusal refusal) {
  const auto restored = guard.disable();
  if (restored) return refusal;
  refusal.message += " Focus emulation could not be restored afterwards (" + restored.error().text + ").";
  if (!refusal.detail || !refusal.detail->is_object()) refusal.detail = Json::object();
  (*refusal.detail)["focus_emulation_restored"] = false;
  return refusal;
}

}  // namespace zor::driver::core::browser
