#pragma once

// The activity pages following the agent's hands, and keeping clear of the
// person's: the aim relay turns each point the agent aims its pointer at
// into an "aim" event for the page framing its work (the ring for a window,
// the aura for the whole screen); the press hook makes the card
// click-through before an agent's press inside its Stop button; the mask
// hook cuts a window of the person's out of the ring and card and waits
// (250 ms at most) until the pages say they applied it. Nothing in the
// program publishes aims or takes a hook out of its slot: the relay waits
// and the hooks stay in their slots, idle.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "infra/device-agent/shared/broadcast.h"
#include "src/activity/window_frame.h"
#include "src/app/app.h"
#include "src/shell/shell.h"

namespace zor::app::activity {

// A point the agent aims at, physical screen pixels.
struct AgentAim {
  std::int64_t x = 0;
  std::int64_t y = 0;
  bool press = false;
};

inline constexpr std::size_t kAimChannelRoom = 16;
// The process's aim channel, made on first use.
infra::device_agent::shared::Broadcast<AgentAim>& aim_channel();

// Where an aim goes: a page's label, its window's origin and scale.
struct AimPage {
  std::string_view label;
  double x = 0;
  double y = 0;
  double scale = 1;
};

struct AimHooks {
  // The aura window's outer position and scale factor; none when the window
  // is missing or either query fails.
  std::function<std::optional<AimPage>()> aura;
  // Emits "aim" to the labelled page; a failure is dropped.
  std::function<void(std::string_view label, const Json& payload)> emit;
};

// The page an aim goes to and its payload ({"x", "y", "press"}, in the
// page's pixels from its top-left); none drops the aim.
std::optional<std::pair<std::string_view, Json>> aim_event(App& app, const AgentAim& aim, const AimHooks& hooks);

// Relays every aim on `aims` in order (after a lag, the oldest still held)
// until the channel closes or `stop` is requested.
void aim_relay_task(infra::device_agent::shared::Broadcast<AgentAim>::Receiver& aims, App& app, const AimHooks& hooks,
                    std::stop_token stop);
AimHooks shell_aim_hooks(shell::Shell& shell);

// The press hook's slot and the mask hook's: process-wide, filled once (a
// later offer is dropped; answers whether it was taken).
using PressHook = std::function<void(std::int64_t x, std::int64_t y)>;
using MaskHook = std::function<void(std::string_view handle)>;
bool offer_press_hook(PressHook hook);
bool offer_mask_hook(MaskHook hook);
// What a component delivering the agent's presses or acting on the desktop
// would call; empty until offered.
PressHook press_hook();
MaskHook mask_hook();

inline constexpr std::chrono::milliseconds kHookWait{250};

struct PressHooks {
  // Hands `make_card_click_through` (which calls `done` once it ran) to the
  // main thread; false when it cannot be handed over.
  std::function<bool(std::function<void()> done)> make_card_click_through;
};

// A press at (x, y): inside the card's Stop area while the card takes the
// pointer, the card is made click-through first (waiting 250 ms at most).
void card_press_hook(App& app, std::int64_t x, std::int64_t y, const Clock& clock, const PressHooks& hooks);
// On the main thread: the card ignores the mouse when it is showing.
void make_card_click_through(shell::Shell& shell);
PressHooks shell_press_hooks(shell::Shell& shell);

struct MaskHooks {
  std::function<std::optional<WindowFrame>(std::string_view handle)> frame;
  // Registers the "masked" listener; answers what `unlisten` takes.
  std::function<std::uint64_t(std::function<void(const Json& payload)>)> listen;
  std::function<void(std::uint64_t id)> unlisten;
  // The covers step; answers its sequence number.
  std::function<std::uint64_t(const std::optional<WindowFrame>& ring, const std::optional<WindowFrame>& card,
                              const std::vector<WindowFrame>& covering)>
      covers;
  std::function<void(std::string_view line)> log;
};

// A "masked" payload as a sequence number: the text (a JSON string's, or a
// number's digits) read as an optional "+" then decimal digits within
// 64 bits; anything else is 0.
std::uint64_t masked_sequence(const Json& payload);

// Cuts the person's window (handle text) out of the ring and card and waits
// for as many "masked" answers at or past the covers' number as pages are
// placed, or 250 ms (then one line on `log`).
void mask_person_window_hook(App& app, std::string_view handle, const Clock& clock, const MaskHooks& hooks);
MaskHooks shell_mask_hooks(shell::Shell& shell);

inline constexpr char kMaskTimeoutLine[] = "vorn: the ring and card didn't say they'd masked the person's window in 250 ms";

}  // namespace zor::app::activity
