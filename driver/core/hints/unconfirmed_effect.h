#pragma once

// Advice for an action that was sent but not proven: its effect stayed
// "unverifiable" (nothing confirmed it) or "suspected_noop" (it apparently
// changed nothing). The advice depends only on the tool: what to check
// before repeating the action (a repeated click can toggle, repeated text
// can be typed twice), and the fresh read that does the checking as the
// next call.

#include <optional>

#include "driver/core/hints/recovery_hint.h"

namespace zor::driver::core::hints {

enum class UnconfirmedEffect { unverifiable, suspected_noop };

// Desktop tools offer a read of the window since the latest one, browser
// tools a read of the page; the hint stays when that call cannot be built.
// Tools outside the table (reads among them) get nothing.
std::optional<RecoveryHint> unconfirmed_effect_hint(const RecoveryHintContext& context, UnconfirmedEffect effect);

}  // namespace zor::driver::core::hints
