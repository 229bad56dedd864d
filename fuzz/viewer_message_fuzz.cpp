// Feeds arbitrary text to the events stream's reader of viewer messages and
// applies what it reads to an agent. Nothing may crash; a message asks for
// a held view or a display, never both, and applying it changes only what
// it asks for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "infra/device-agent/screen/events.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace screen = zor::infra::device_agent::screen;
  namespace shared = zor::infra::device_agent::shared;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  screen::ViewerMessage message = screen::read_viewer_message(text);
  if (message.held && message.display) std::abort();
  shared::AgentState agent;
  agent.requested_display = 77;
  const bool had_held = message.held.has_value();
  const auto display = message.display;
  screen::apply_viewer_message(agent, std::move(message));
  if (had_held != agent.held_view.has_value()) std::abort();
  if (agent.requested_display != (display ? *display : 77u)) std::abort();
  return 0;
}
