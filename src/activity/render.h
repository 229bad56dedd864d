#pragma once

// The activity windows' controller: one render reads the record and, in a
// fixed order, tells the aura page what to show ("front"), shows, hides and
// places the aura, the ring and the card, sends the covers, keeps the Esc
// shortcut registered exactly while Esc stops the agent, tells the card page
// the activity line ("activity") and the tray that the status changed.
//
// The render takes the record's lock three times, briefly, and never holds
// it while it talks to a window, a page, the shortcut service or the log.
// Every failing request is dropped and the render goes on.

#include <functional>
#include <string_view>

#include "src/activity/covers.h"
#include "src/shell/shell.h"
#include "src/shell/shortcut.h"

namespace zor::app::activity {

inline constexpr std::string_view kHandBackNote = "Your mouse is yours again. Vorn knows you stopped it.";

// The Escape key with no modifiers.
shell::Shortcut esc_shortcut();

// The shortcut service as the render reaches it: registers Escape (true)
// or unregisters it (false); a failure is dropped.
using EscSwitch = std::function<void(bool on)>;
// Through the shell's service; with none, every call is a dropped failure.
EscSwitch esc_switch(shell::GlobalShortcuts* shortcuts);

// One render, on the main thread.
void aura_render(AuraHost& host, const EscSwitch& esc);

// Asks for one render of the application's record on the main thread:
// queued in order from another thread, at once on the main thread, dropped
// once the loop is ending. Calls are never merged.
void aura_refresh(shell::Shell& shell);

}  // namespace zor::app::activity
