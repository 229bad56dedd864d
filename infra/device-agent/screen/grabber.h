#pragma once

// The screen stream's grabber: what the live picture shows, one frame at a
// time. While the service's agent holds windows (or the whole screen) it is
// the display that shows them, the other windows blacked out; for two
// minutes after the agent's latest window-targeted request, that window;
// otherwise the whole screen, from the desktop duplication when one runs.
//
// While the owner lets the agent use only some applications the stream
// shows only what the screen routes would: every picture is a display
// composed on black from the allowed applications' windows (this process's
// own windows always paint), never a capture that could show others. While
// a vault secret is on the screen, every frame is blacked out where the
// cover says.
//
// One grabber per screen session, used by one thread at a time; it owns the
// duplication. All instants and sleeps go through the agent's clock.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "infra/device-agent/platform/desktop_platform.h"
#include "infra/device-agent/shared/agent_state.h"
#include "infra/device-agent/shared/cover.h"
#include "infra/device-agent/shared/error.h"

namespace zor::infra::device_agent::screen {

// What the held view shows, kept between grabs for up to a second.
struct ViewPlan {
  // The held view the plan was made for.
  std::vector<std::string> held_windows;
  bool held_screen = false;
  std::vector<platform::DisplayRecord> displays;
  // None: show the displays as they are; else only these windows on black.
  std::optional<std::vector<std::string>> paint;
  Clock::Steady made_at{};
};

// One grab: an error, nothing (nothing new, or not yet time for a frame),
// or one picture.
using GrabResult = std::expected<std::optional<platform::ScreenPicture>, shared::AgentError>;

class ScreenGrabber {
 public:
  ScreenGrabber(std::shared_ptr<platform::DesktopPlatform> platform, std::shared_ptr<shared::AgentState> agent,
                std::unique_ptr<platform::ScreenDuplication> duplication);

  // The next frame; may sleep up to `timeout_ns` while pacing (a capture
  // may take longer).
  GrabResult next_frame(std::uint32_t timeout_ns);

 private:
  struct CachedTarget {
    platform::WindowRecord window;
    Clock::Steady resolved_at{};
  };
  struct AllowedWindows {
    std::vector<std::string> apps;
    std::vector<std::string> ids;
    Clock::Steady made_at{};
  };
  struct CachedCover {
    std::optional<shared::ScreenCover> cover;
    Clock::Steady made_at{};
  };
  // A grab's outcome before the cover: the picture with the screen
  // rectangle it shows.
  struct Shown {
    platform::ScreenPicture picture;
    // None: the primary screen, whose size is read only when a cover needs it.
    std::optional<shared::CoverRect> area;
    // Straight from the duplication: its word on what changed holds.
    bool from_duplication = false;
  };
  using Grab = std::expected<std::optional<Shown>, shared::AgentError>;

  // Each answers nothing to fall through to the next kind of picture.
  std::optional<Grab> held_view(const shared::HeldView& view, std::chrono::nanoseconds timeout,
                                const std::optional<std::vector<std::string>>& apps);
  std::optional<Grab> target_window(std::chrono::nanoseconds timeout,
                                    const std::optional<std::vector<std::string>>& apps);
  Grab whole_screen(std::chrono::nanoseconds timeout, const std::optional<std::vector<std::string>>& apps);

  // Keeps at most one paced frame every 33 ms: true to go on.
  bool wait_frame_slot(std::chrono::nanoseconds timeout);
  // The allowed applications' windows, listed again at most once a second.
  std::expected<std::vector<std::string>, shared::AgentError> allowed_window_ids(
      const std::vector<std::string>& apps);
  Grab composed(const platform::DisplayRecord& display, std::vector<std::string> paint);
  GrabResult covered(Grab grab);

  std::shared_ptr<platform::DesktopPlatform> platform_;
  std::shared_ptr<shared::AgentState> agent_;
  std::unique_ptr<platform::ScreenDuplication> duplication_;
  std::optional<Clock::Steady> last_frame_at_;
  bool view_shown_ = false;
  std::optional<CachedTarget> cached_target_;
  std::optional<ViewPlan> cached_plan_;
  // The application limit the plan was made under: a new limit remakes it.
  std::optional<std::vector<std::string>> cached_plan_apps_;
  std::optional<AllowedWindows> allowed_;
  std::optional<CachedCover> cover_;
  // The picture handed out last is the duplication's last one as it gave
  // it (no cover, no other kind of picture since): the next duplication
  // picture's changed rectangles are then relative to it.
  bool duplication_chain_ = false;
};

// A window the held view shows: not minimised, and held itself or owned
// (through its listed root owner) by a held window.
bool held_window_filter(const platform::WindowRecord& window, const std::vector<std::string>& held,
                        const platform::WindowOwnerMap& owners);

// The latest target window while it is fresh: noted less than 120 s ago,
// or (a clock that went back) after now.
std::optional<platform::WindowRecord> read_target_window(const shared::AgentState& agent);

// Stores the displays in view and the one streamed, and sends one
// notification on `display_changes` when the list or the streamed display's
// number changed (a new corner alone is no change).
void publish_displays(shared::AgentState& agent, std::vector<std::uint32_t> numbers,
                      std::optional<shared::StreamedDisplay> streamed);

}  // namespace zor::infra::device_agent::screen
