#pragma once

// The activity windows' two page commands: `card_stop` (the card page says
// where its Stop button is; stored, no render) and `overlay_drawn` (an
// overlay page asks whether it is to draw itself: always).

#include <expected>
#include <string>

#include "common/json.h"
#include "src/activity/aura_state.h"
#include "src/commands/commands.h"

namespace zor::app::activity {

// "at": an object with "x", "y", "width" and "height" (numbers; other keys
// ignored) or an array of exactly those four numbers. The reason otherwise.
std::expected<AuraRect, std::string> read_stop_rect(const Json& at);

inline constexpr char kNotAWindowCaller[] = "command {} was not called from a window's web view";

// The table's bodies. `card_stop` stores the rectangle under the
// application's lock and answers null; an unreadable "at" is the
// invalid-arguments error naming `at` and `card_stop`, the stored rectangle
// kept. `overlay_drawn` answers true to a window's page.
commands::Body card_stop_body();
commands::Body overlay_drawn_body();

}  // namespace zor::app::activity
