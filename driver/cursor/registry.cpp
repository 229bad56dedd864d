#include "driver/cursor/registry.h"

#include <algorithm>

namespace zor::driver::cursor {

CursorEntry default_cursor_entry(std::string_view id) {
  CursorEntry entry;
  entry.id = std::string(id);
  entry.label = std::string(id);
  entry.theme_id = std::string(kDefaultCursorThemeId);
  return entry;
}

CursorReducedMotion reduced_motion_from_text(std::optional<std::string_view> text) {
  if (text == "on") return CursorReducedMotion::on;
  if (text == "off") return CursorReducedMotion::off;
  return CursorReducedMotion::auto_;
}

CursorRegistry::CursorRegistry() { slot_locked(kDefaultCursorId); }

CursorRegistry::Slot& CursorRegistry::slot_locked(std::string_view id) {
  auto found = entries_.find(id);
  if (found == entries_.end()) {
    found = entries_.emplace(std::string(id), Slot{next_made_++, default_cursor_entry(id)}).first;
  }
  return found->second;
}

std::optional<CursorEntry> CursorRegistry::get(std::string_view id) const {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(id);
  if (found == entries_.end()) return std::nullopt;
  return found->second.entry;
}

std::vector<CursorEntry> CursorRegistry::list() const {
  std::vector<const Slot*> slots;
  std::vector<CursorEntry> out;
  std::lock_guard lock(mutex_);
  slots.reserve(entries_.size());
  for (const auto& [id, slot] : entries_) slots.push_back(&slot);
  // "default" was made first of all and is never removed.
  std::sort(slots.begin(), slots.end(), [](const Slot* a, const Slot* b) { return a->made < b->made; });
  out.reserve(slots.size());
  for (const Slot* slot : slots) out.push_back(slot->entry);
  return out;
}

void CursorRegistry::remove(std::string_view id) {
  if (id.empty() || id == kDefaultCursorId) return;
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(id);
  if (found != entries_.end()) entries_.erase(found);
}

void CursorRegistry::set_position(std::string_view id, double x, double y) {
  std::lock_guard lock(mutex_);
  slot_locked(id).entry.position = CursorPosition{x, y};
}

void CursorRegistry::set_enabled(std::string_view id, bool enabled) {
  std::lock_guard lock(mutex_);
  slot_locked(id).entry.enabled = enabled;
}

void CursorRegistry::set_theme(std::string_view id, std::string_view theme_id, CursorReducedMotion reduced_motion) {
  std::lock_guard lock(mutex_);
  CursorEntry& entry = slot_locked(id).entry;
  entry.theme_id = std::string(theme_id);
  entry.reduced_motion = reduced_motion;
}

std::shared_ptr<CursorRegistry> cursor_registry_new() { return std::make_shared<CursorRegistry>(); }

}  // namespace zor::driver::cursor
