#pragma once

// The mouse hand-back as the activity windows show it: the device agent's
// hold notices (2 it holds the person's mouse and keyboard, 0 it let go,
// anything else the person took them back) become the card's activity
// line, the `taken` flag and, when the person took them back, the aura's
// note for 3 s with one report "esc" to the service. The listener changes
// the record under the application's activity lock, held only for the
// change, and asks for renders; it never waits for one.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <stop_token>
#include <string_view>

#include "common/clock.h"
#include "infra/device-agent/shared/broadcast.h"
#include "src/app/app.h"

namespace zor::app::activity {

inline constexpr std::string_view kHoldingText = "Using your mouse";
inline constexpr std::string_view kReleasedText = "Your mouse is yours again";
inline constexpr std::string_view kTakenBackText = "You took your mouse back";
// How long the aura's note stays, and when the render that drops it comes.
inline constexpr std::chrono::milliseconds kNoteLife{3000};
inline constexpr std::chrono::milliseconds kNoteExpiry{3100};

struct HandBackHooks {
  // Asks for one render (`aura_refresh`).
  std::function<void()> refresh;
  // Tells the service the person stopped the agent (`report_person_stopped`).
  std::function<void(std::string_view how)> report;
};

// Sets the activity line, only while the windows point at something; then
// one render. Nothing changes and no render is asked for without a target.
void aura_set_text(App& app, std::string_view text, const std::function<void()>& refresh);

// Sets `taken`; when it becomes false because the person took the mouse
// back, the note's deadline is now + 3 s (replacing an earlier one). Then
// one render. Answers whether a deadline was set: the follow-up render
// (`aura_note_expiry`) is then owed 3.1 s after now.
bool aura_set_taken(App& app, bool taken, bool taken_back, const Clock& clock, const std::function<void()>& refresh);

// One notice: the text, the flag, and for a taken-back notice the report.
// Answers whether a follow-up render is owed (as `aura_set_taken`).
bool aura_hold_notice(App& app, std::uint8_t notice, const Clock& clock, const HandBackHooks& hooks);

// The listener: every notice on `notices` in order (after a lag, the oldest
// still held), until the channel closes or `stop` is requested. The
// follow-up renders owed run on this thread at their instants on `clock`
// (one for each taken-back notice, 3.1 s after it), interleaved with the
// notices; those still owed when the listener ends are dropped.
void aura_hold_listener(infra::device_agent::shared::Broadcast<std::uint8_t>::Receiver& notices, App& app,
                        const Clock& clock, const HandBackHooks& hooks, std::stop_token stop);

}  // namespace zor::app::activity
