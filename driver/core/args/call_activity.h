#pragma once

// Call-activity notices: while calls run, the driver tells its embedder what
// the agent is doing (which session acts and under which public label, the
// cursor look a new session chose, that an action of some kind begins and
// how it is delivered and addressed, the keys of a key chord, that the
// action finished) so that the agent cursor overlay can show it.
//
// Every notice goes to one process-wide hook. The embedded runtime installs
// it when it is created (a later installation replaces the earlier hook);
// without a hook notices are dropped. Notices never influence a call.
//
// Lock discipline: the hook sits behind a reader-writer lock. Publishing
// takes the read lock only to copy a reference to the hook and runs the
// hook after releasing it, on the publishing thread; installing takes the
// write lock. A hook may therefore publish or install from inside itself,
// and a hook replaced while it runs stays alive until its call returns. The
// runtime's hook only posts a command to the overlay thread and returns; a
// hook must not throw.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json.h"
#include "driver/contract/cursor/records.h"
#include "driver/contract/facts/tool_facts.h"
#include "driver/contract/inputs/cursor_selection.h"

namespace zor::driver::core::args {

// What an action does, as the overlay shows it (the tool records' vocabulary).
using ActivityKind = contract::ActivityKind;

enum class DeliveryHint : std::uint8_t { background = 0, foreground = 1, unspecified = 2 };

enum class AddressKind : std::uint8_t { element_token = 0, coordinates = 1, browser_tool = 2, none = 3 };

// One row of the activity table: the tool names that count as one kind.
// The driver's tools state their kind in their records; the table also
// names tools this driver does not register, so that the overlay shows the
// same kinds for every embedder's tool set.
struct CallActivityRow {
  ActivityKind kind;
  std::string_view meaning;
  std::span<const std::string_view> tools;
};

// The rows in kind order; within a row, the driver's tools by name, then
// the others'. Built once, on first use.
std::span<const CallActivityRow> call_activity_table();
// The kind of `tool_name` (compared byte for byte), or none for a tool the
// table does not list.
std::optional<ActivityKind> call_activity_kind(std::string_view tool_name);

// ---- Notices: seven variants, each with the session label first --------

struct SessionPublicLabel {
  std::string session;
  std::string public_label;
};
struct CursorThemeChosen {
  std::string session;
  contract::cursor::CursorThemeSelection theme;
};
struct CursorMotionChosen {
  std::string session;
  contract::inputs::CursorMotionSelection motion;
};
struct CursorBadgeChosen {
  std::string session;
  bool show_session_label = false;
};
struct ActionStarted {
  std::string session;
  DeliveryHint delivery = DeliveryHint::unspecified;
  AddressKind address = AddressKind::none;
  ActivityKind activity = ActivityKind::looking;
};
struct KeyChord {
  std::string session;
  std::vector<std::string> keys;  // in pressing order, two or more
};
struct ActionFinished {
  std::string session;
  ActivityKind activity = ActivityKind::looking;
};

using CallActivityNotice = std::variant<SessionPublicLabel, CursorThemeChosen, CursorMotionChosen, CursorBadgeChosen,
                                        ActionStarted, KeyChord, ActionFinished>;

// The label every notice carries.
const std::string& notice_session(const CallActivityNotice& notice);

// ---- The process-wide hook --------------------------------------------------

using CallActivityHook = std::function<void(CallActivityNotice)>;

// Installs `hook` for the whole process, replacing the one installed before;
// an empty function removes it. Takes the write lock.
void install_call_activity_hook(CallActivityHook hook);

// Gives `notice` to the installed hook on this thread, or drops it when none
// is installed.
void publish_call_activity(CallActivityNotice notice);

// ---- Announcing a call --------------------------------------------------------

// What the end-of-call notice needs.
struct CallActivityEnd {
  std::string session;
  ActivityKind activity = ActivityKind::looking;
  bool operator==(const CallActivityEnd&) const = default;
};

// Sends the notices of a call about to run, from its tool name and its
// working arguments (with the driver's internal arguments written):
//  - nothing at all without a session label: `session` when that key is
//    present, else `_session_id`, a text that is not blank, trimmed;
//  - `SessionPublicLabel` when `_public_session_label` is a text that is not
//    blank (trimmed);
//  - for `start_session`, the theme, motion and badge choices that read
//    (others are skipped silently);
//  - for a tool of the activity table, `ActionStarted` and, for key
//    pressing, `KeyChord` when the call presses two or more keys.
// Answers what `finish_call_activity` needs when `ActionStarted` was sent.
std::optional<CallActivityEnd> announce_call_activity(std::string_view tool_name, const Json& arguments);

// Sends `ActionFinished` for an announced call; nothing for none.
void finish_call_activity(const std::optional<CallActivityEnd>& announced);

}  // namespace zor::driver::core::args
