#pragma once

// The events stream, the agent's "/events" websocket: it tells the viewer
// which key pastes here (once, first), whether the focus takes text (as the
// focus watcher decides) and which displays are in view and which one the
// screen stream shows (as the grabber publishes them), and pings every 25 s
// on the agent's clock. The viewer tells it which windows it holds, or the
// whole screen, and which display it wants. Messages are compact JSON
// objects, members in order.
//
// The agent counts its open events streams; when the last one ends the held
// view, the requested display and the display state are forgotten.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "infra/device-agent/screen/websocket.h"
#include "infra/device-agent/shared/agent_state.h"

namespace zor::infra::device_agent::screen {

// What one text message of the viewer asks: a new held view, or else a
// display to follow; neither for anything else.
struct ViewerMessage {
  std::optional<shared::HeldView> held;
  std::optional<std::uint32_t> display;

  friend bool operator==(const ViewerMessage&, const ViewerMessage&) = default;
};

// Reads one text message: one JSON object (only whitespace after it).
// "held" with any value gives a view (the string elements of its "windows"
// in order, its "screen" when a boolean, else false); otherwise "display"
// holding an integer from 0 to 4294967295 gives that display. Fails closed:
// anything else asks nothing.
ViewerMessage read_viewer_message(std::string_view text);

// Applies what a message asks under the screen lock.
void apply_viewer_message(shared::AgentState& agent, ViewerMessage message);

// Records the display the viewer wants the screen stream to show: one store
// under the screen lock, no signal, no answer; any number is kept, listed or
// not.
void screen_follow_display(shared::AgentState& agent, std::uint32_t display);

// {"paste":"cmd"} when the select-all combination begins "cmd", else
// {"paste":"ctrl"}.
std::string paste_hint_text(std::string_view select_all_keys);

// The displays message, built under the screen lock from the state now.
std::string displays_text(shared::AgentState& agent);

// Lowers the count of open events streams (never below zero); the last one
// clears the held view, the requested display and the display state.
void events_viewer_left(shared::AgentState& agent);

// Runs the events stream on an accepted websocket until the viewer closes
// it, the connection fails, a send fails or a broadcast it follows closes.
// Always ends with success, having lowered the count of streams once. No
// close message is sent at the end: the caller drops the websocket, which
// ends the connection.
boost::asio::awaitable<void> events_stream(AgentWebSocket& ws, std::shared_ptr<shared::AgentState> agent);

}  // namespace zor::infra::device_agent::screen
