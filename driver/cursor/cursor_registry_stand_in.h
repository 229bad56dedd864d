#pragma once

// STAND-IN for the agent cursor registry, which the agent cursor's overlay
// library replaces: the least the driver state needs of it. A mutex-guarded
// list of cursors keyed by cursor id (the session label), made holding only
// "default" with the built-in theme; "" and "default" are never removed.

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zor::driver::cursor {

inline constexpr std::string_view kDefaultCursorId = "default";
inline constexpr std::string_view kDefaultCursorThemeId = "zor.default";

struct CursorPosition {
  double x = 0;
  double y = 0;
  bool operator==(const CursorPosition&) const = default;
};

struct CursorEntry {
  std::string id;
  std::string label;
  std::string theme_id;
  std::optional<CursorPosition> position;
  bool enabled = true;
  bool operator==(const CursorEntry&) const = default;
};

class CursorRegistry {
 public:
  CursorRegistry() { entries_.push_back(make_entry(kDefaultCursorId)); }
  CursorRegistry(const CursorRegistry&) = delete;
  CursorRegistry& operator=(const CursorRegistry&) = delete;

  std::optional<CursorEntry> get(std::string_view id) const {
    std::lock_guard lock(mutex_);
    auto found = find_locked(id);
    if (found == entries_.end()) {
      return std::nullopt;
    }
    return *found;
  }

  // Every entry, in the registry's order.
  std::vector<CursorEntry> list() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }

  void remove(std::string_view id) {
    if (id.empty() || id == kDefaultCursorId) {
      return;
    }
    std::lock_guard lock(mutex_);
    auto found = find_locked(id);
    if (found != entries_.end()) {
      entries_.erase(found);
    }
  }

  // Adds the id when it is missing, then records the position.
  void set_position(std::string_view id, double x, double y) {
    std::lock_guard lock(mutex_);
    auto found = find_locked(id);
    if (found == entries_.end()) {
      entries_.push_back(make_entry(id));
      found = entries_.end() - 1;
    }
    found->position = CursorPosition{x, y};
  }

 private:
  static CursorEntry make_entry(std::string_view id) {
    return CursorEntry{std::string(id), std::string(id), std::string(kDefaultCursorThemeId), std::nullopt, true};
  }
  std::vector<CursorEntry>::iterator find_locked(std::string_view id) {
    return std::find_if(entries_.begin(), entries_.end(), [&](const CursorEntry& entry) { return entry.id == id; });
  }
  std::vector<CursorEntry>::const_iterator find_locked(std::string_view id) const {
    return std::find_if(entries_.begin(), entries_.end(), [&](const CursorEntry& entry) { return entry.id == id; });
  }

  mutable std::mutex mutex_;
  std::vector<CursorEntry> entries_;
};

// A new registry holding only "default".
inline std::shared_ptr<CursorRegistry> cursor_registry_new() { return std::make_shared<CursorRegistry>(); }

}  // namespace zor::driver::cursor
