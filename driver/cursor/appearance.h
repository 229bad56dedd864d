#pragma once

// The agent cursor's process-wide appearance: what the configuration tools
// write and the overlay and the renderer read. Three values:
//
//  * the saved motion keys, which new session cursors copy when they are
//    made (behind a reader-writer lock: a record of seven bytes read whole);
//  * the badge mode (one atomic byte, minimal at start), which the overlay
//    reads without a lock, also as its hover setting (off: no hover test);
//  * the display options (one atomic byte: float, rotation and halo; float
//    on, heading and halo on at start), read without a lock on every frame.
//
// The atomic bytes are replaced whole, so a reader sees either the old or
// the new value of every option together.

#include <atomic>
#include <cstdint>
#include <functional>
#include <shared_mutex>

#include "driver/cursor/settings.h"

namespace zor::driver::cursor {

// The display options packed in one byte: bit 0 float, bits 1 and 2 the
// rotation, bit 3 halo. Bytes outside the options' sets unpack to the
// defaults of the option concerned.
std::uint8_t pack_cursor_display_options(const CursorDisplayOptions& options);
CursorDisplayOptions unpack_cursor_display_options(std::uint8_t packed);

class CursorAppearance {
 public:
  CursorAppearance();
  CursorAppearance(const CursorAppearance&) = delete;
  CursorAppearance& operator=(const CursorAppearance&) = delete;

  // The saved motion keys.
  SavedCursorMotion saved_motion() const;
  void set_saved_motion(const SavedCursorMotion& saved);
  // Runs `change` on the record under the writers' lock: the change is
  // applied only when it succeeds, and no other writer comes between the
  // read and the write.
  std::expected<void, std::string> update_saved_motion(
      const std::function<std::expected<void, std::string>(SavedCursorMotion&)>& change);

  // Never `unsaved`: setting `unsaved` stores minimal.
  CursorBadgeMode badge_mode() const;
  void set_badge_mode(CursorBadgeMode mode);

  CursorDisplayOptions display_options() const;
  void set_display_options(const CursorDisplayOptions& options);
  // Changes one option, leaving the others as they are at the moment it is
  // stored.
  void set_display_option(CursorVisualOption option, std::uint8_t value);

 private:
  mutable std::shared_mutex motion_mutex_;
  SavedCursorMotion saved_motion_;
  std::atomic<std::uint8_t> badge_mode_;
  std::atomic<std::uint8_t> display_options_;
};

// The process's own, made at first use and never destroyed (the overlay may
// still read it while the process exits).
CursorAppearance& live_cursor_appearance();

// The process-wide values under their own names.
SavedCursorMotion live_saved_cursor_motion();
CursorBadgeMode live_badge_mode();
CursorDisplayOptions live_cursor_effects();

}  // namespace zor::driver::cursor
