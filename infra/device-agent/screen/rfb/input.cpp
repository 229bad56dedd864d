#include "infra/device-agent/screen/rfb/internal/input.h"

#include <array>
#include <utility>

#include "common/utf8.h"
#include "infra/device-agent/screen/grabber.h"
#include "infra/device-agent/shared/console.h"

namespace zor::infra::device_agent::screen::rfb {

using namespace std::chrono_literals;

namespace {

// Mask bit → button number; mask bit → wheel direction.
constexpr std::array<std::pair<std::uint8_t, std::uint8_t>, 3> kButtons{{{1, 1}, {2, 2}, {4, 3}}};
constexpr std::array<std::pair<std::uint8_t, std::uint8_t>, 4> kWheel{{{8, 0}, {16, 1}, {32, 2}, {64, 3}}};

// How long the thread waits on its channel before it looks at the pause.
constexpr auto kPauseLook = 100ms;

bool valid_utf8(const std::string& s) { return is_valid_utf8(s); }

void apply_pointer(shared::AgentState& agent, platform::DesktopPlatform& desktop, InputLoopState& state,
                   const PointerInput& pointer) {
  std::optional<shared::StreamedDisplay> streamed;
  {
    std::lock_guard lock(agent.screen_mutex);
    streamed = agent.streamed_display;
  }
  std::int64_t origin_x = 0;
  std::int64_t origin_y = 0;
  if (streamed) {
    origin_x = streamed->x;
    origin_y = streamed->y;
  } else if (auto target = read_target_window(agent)) {
    origin_x = target->x;
    origin_y = target->y;
    if ((pointer.buttons & 7) != 0 && (state.buttons & 7) == 0 && !target->active) {
      (void)desktop.focus_app_window(*target);
    }
  }
  const std::int64_t x = origin_x + pointer.x;
  const std::int64_t y = origin_y + pointer.y;
  if (x != state.x || y != state.y) {
    (void)desktop.pointer_move_to(x, y);
    state.x = x;
    state.y = y;
  }
  for (auto [bit, button] : kButtons) {
    if ((state.buttons & bit) != (pointer.buttons & bit)) {
      (void)desktop.pointer_button(state.x, state.y, button, (pointer.buttons & bit) != 0);
    }
  }
  for (auto [bit, direction] : kWheel) {
    if ((pointer.buttons & bit) != 0 && (state.buttons & bit) == 0) {
      (void)desktop.wheel_notch(state.x, state.y, direction);
    }
  }
  state.buttons = pointer.buttons;
}

}  // namespace

std::string cut_text_utf8(const std::string& bytes) {
  if (valid_utf8(bytes)) {
    return bytes;
  }
  std::string text;
  text.reserve(bytes.size() * 2);
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      text.push_back(ch);
    } else {
      text.push_back(static_cast<char>(0xC0 | (c >> 6)));
      text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return text;
}

void release_held_input(platform::DesktopPlatform& desktop, InputLoopState& state) {
  for (auto [bit, button] : kButtons) {
    if ((state.buttons & bit) != 0) {
      (void)desktop.pointer_button(state.x, state.y, button, false);
    }
  }
  for (std::uint32_t keysym : state.held_keys) {
    (void)desktop.keysym_event(keysym, false);
  }
  state.held_keys.clear();
  state.buttons = 0;
}

void apply_viewer_input(shared::AgentState& agent, InputLoopState& state, const ViewerInput& input) {
  {
    std::lock_guard lock(agent.viewer_input_mutex);
    agent.last_viewer_input = agent.clock->now();
  }
  platform::DesktopPlatform& desktop = *agent.platform;
  if (const auto* pointer = std::get_if<PointerInput>(&input)) {
    apply_pointer(agent, desktop, state, *pointer);
  } else if (const auto* key = std::get_if<KeyInput>(&input)) {
    if (key->down) {
      state.held_keys.insert(key->keysym);
      (void)desktop.keysym_event(key->keysym, true);
    } else if (state.held_keys.erase(key->keysym) != 0) {
      (void)desktop.keysym_event(key->keysym, false);
    }
  } else if (const auto* cut = std::get_if<CutTextInput>(&input)) {
    auto written = desktop.clipboard_write(platform::ClipboardContent{std::nullopt, cut_text_utf8(cut->bytes)});
    if (!written) {
      shared::agent_console_line("vorn-agent: screen: the clipboard: " + shared::agent_error_text(written.error()));
    }
  }
}

void viewer_input_loop(InputChannel::Receiver inputs, std::shared_ptr<shared::AgentState> agent) {
  InputLoopState state;
  const Clock& clock = *agent->clock;
  for (;;) {
    ViewerInput input;
    auto poll = inputs.receive_until(clock, clock.now() + kPauseLook, input);
    if (poll == InputChannel::Poll::closed) {
      break;
    }
    const bool paused = agent->paused.load();
    if (paused) {
      if (state.buttons != 0 || !state.held_keys.empty()) {
        release_held_input(*agent->platform, state);
      }
      continue;
    }
    if (poll == InputChannel::Poll::item) {
      apply_viewer_input(*agent, state, input);
    }
  }
  release_held_input(*agent->platform, state);
}

}  // namespace zor::infra::device_agent::screen::rfb
