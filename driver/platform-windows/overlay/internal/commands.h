#pragma once

// What each overlay message and command does to the overlay's state, applied
// by whoever drains the channel while it holds the state mutex.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "driver/platform-windows/overlay/messages.h"
#include "driver/platform-windows/overlay/state.h"

namespace zor::driver::platform_windows::overlay {

// A command goes to the label's cursor (made on first use; none for the
// empty label or an ended one, and the command is dropped). A remove drops
// the label's cursor, marks the label ended and appends it to `released`
// (its pending reply is to be released); a revive unmarks it. Remove and
// revive ignore "" and "default".
void apply_overlay_message(OverlayState& state, OverlayMessage message, const OverlayCursorServices& services,
                           std::vector<std::string>& released);

void apply_overlay_command(OverlayCursor& cursor, OverlayCommand command, const OverlayCursorServices& services);

// The text `ShowKeys` shows for the key names: modifiers once each, in the
// order Ctrl, Alt, Shift, Win, then the main key (the last name that is no
// modifier); none without a modifier or without a main key.
std::optional<std::string> key_combination_text(std::span<const std::string> keys);

}  // namespace zor::driver::platform_windows::overlay
