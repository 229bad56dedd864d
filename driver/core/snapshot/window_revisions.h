#pragma once

// What the driver remembers of windows' UI trees, as the revision guard
// reads it: for each window read with `get_window_state`, its current UI
// tree revision and the snapshot identifiers issued for it.
//
// The tracker that records those reads is not built yet. Until it is, the
// two lookups answer from a stand-in table that nothing writes, so every
// call that asks for a revision check is refused: it names a window the
// driver knows nothing about. The tracker replaces the stand-in behind the
// same two functions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zor::driver::core::snapshot {

// A window as the tracker keys it.
struct WindowKey {
  std::int64_t pid = 0;
  std::uint64_t window_id = 0;

  friend bool operator==(const WindowKey&, const WindowKey&) = default;
};

// The window whose remembered snapshot identifiers include `snapshot_id`.
std::optional<WindowKey> find_window_by_snapshot_id(std::string_view snapshot_id);
// The window's current UI tree revision; none when none was recorded.
std::optional<std::uint64_t> current_window_revision(WindowKey window);

// The same two lookups behind an interface, so that the guard can be given
// another table.
class WindowRevisionLookup {
 public:
  virtual ~WindowRevisionLookup() = default;
  virtual std::optional<WindowKey> find_window_by_snapshot_id(std::string_view snapshot_id) const = 0;
  virtual std::optional<std::uint64_t> current_window_revision(WindowKey window) const = 0;
};

// The process's table, through the two functions above.
const WindowRevisionLookup& process_window_revisions();

// The snapshot identifier an element token names: "s" and the token's eight
// hexadecimal digits. A token is "s", eight lower-case hexadecimal digits,
// ":" and a decimal row number; any other text names nothing.
std::optional<std::string> element_token_snapshot_id(std::string_view token);

}  // namespace zor::driver::core::snapshot
