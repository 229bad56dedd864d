#pragma once

// Finishing a `get_window_state` read. The tool fills the text items of its
// result and the structured result; the composition then edits both in
// place: it records the read's revision and stamps it (and the snapshot id)
// into the header line, adds a notice when a query matched nothing, drops
// the metadata the caller did not ask for, turns a `since` read into a diff
// (or a full read that says why not), records the read for later `since`
// reads, and picks the text representation of the tree.
//
// Every decision is read from keys the tool already wrote; a key that is
// missing or of another JSON type counts as absent, and a structured result
// that is not an object changes nothing. The text is edited relative to two
// anchors the tool guarantees: the header item (the first text item at least
// 10 bytes long that begins "window_id=") and the exact tree text embedded in
// a text item. Nothing here fails.
//
// Locks: the revision tracker's once, the read store's at most three times,
// never both at once; the diff runs outside every lock on copies.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "driver/contract/tool_result.h"
#include "driver/core/window_state/read_scope.h"

namespace zor::driver::core::window_state {

class TreeRevisionTracker;
class WindowReadStore;

enum class TreeFormat : std::uint8_t { markdown, elements, both };

// "markdown", "elements", "both".
std::string_view tree_format_name(TreeFormat format);

struct WindowStateRequestFlags {
  std::optional<std::string> since;  // a snapshot id, or "latest"
  bool verbose = false;
  bool full_output = false;
  bool include_accessibility_tree = false;
  TreeFormat tree_format = TreeFormat::markdown;
};

struct WindowReadContext {
  ReadScope scope;
  WindowIdentity window;
};

// The stores a composition records into, and the clock of the read's time.
struct WindowStateStores {
  TreeRevisionTracker& tracker;
  WindowReadStore& reads;
  const Clock& clock;
};

// The process's tracker and read store, on the system clock.
WindowStateStores process_window_state_stores();

void compose_window_state_output(const WindowStateRequestFlags& flags, const WindowReadContext& context,
                                 std::vector<contract::ContentItem>& content, Json& structured,
                                 const WindowStateStores& stores);
void compose_window_state_output(const WindowStateRequestFlags& flags, const WindowReadContext& context,
                                 std::vector<contract::ContentItem>& content, Json& structured);

// With a status, writes `capture_coverage` (the status and how to recover
// when an action in the window proves ineffective); without one, nothing.
void window_state_effect_notes(Json& structured, std::optional<std::string_view> coverage_status);

// Marks a display-only preview: `display_only` true and its `frame_note`.
void window_state_display_only_note(Json& structured);

// Narrows the structured rows to the representation asked for: markdown
// drops `elements` and the observations; a touched set drops the
// observations and keeps only the element objects whose `element_index` it
// holds, setting an existing `returned_element_count` to their number.
void project_structured_elements(Json& structured, TreeFormat format,
                                 std::optional<std::span<const std::uint64_t>> touched);

// The query as the notice quotes it: between double quotes, with backslash
// and quote escaped, tab, CR, LF and NUL as \t \r \n \0, and other control
// characters as \u{hex}.
std::string quote_window_state_query(std::string_view query);

}  // namespace zor::driver::core::window_state
