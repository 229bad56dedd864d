#include "infra/device-agent/screen/grabber.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "infra/device-agent/shared/cover.h"
#include "infra/device-agent/shared/limits.h"

namespace zor::infra::device_agent::screen {
namespace {

using platform::DisplayRecord;
using platform::ScreenPicture;
using platform::WindowRecord;
using shared::AgentError;

constexpr std::chrono::milliseconds kPlanLife{1000};
constexpr std::chrono::milliseconds kTargetLife{120'000};
constexpr std::chrono::milliseconds kFrameSlot{33};
constexpr std::chrono::milliseconds kLongestPacedWait{1000};

// How long ago `then` was; a clock that went back counts as no time.
std::chrono::nanoseconds age(Clock::Steady now, Clock::Steady then) {
  return now < then ? std::chrono::nanoseconds{0} : now - then;
}

bool app_allowed(const std::vector<std::string>& apps, const std::string& app) {
  shared::OwnerLimits limits;
  limits.apps = apps;
  return shared::limits_apps_refusal(limits, app).has_value();
}

// The window covers part of the display (edges touching do not count).
bool overlaps(const WindowRecord& w, const DisplayRecord& d) {
  return w.x < d.x + d.width && w.y < d.y + d.height && w.x + w.width > d.x && w.y + w.height > d.y;
}

shared::CoverRect display_area(const DisplayRecord& d) {
  return {static_cast<double>(d.x), static_cast<double>(d.y), static_cast<double>(d.width),
          static_cast<double>(d.height)};
}

// A pause of `duration` on the agent's clock (a clock the tests move ends
// it when they move it past).
void pause_on(const Clock& clock, std::chrono::nanoseconds duration) {
  std::mutex mutex;
  std::condition_variable_any never;
  std::unique_lock lock(mutex);
  clock.wait_until(lock, never, clock.now() + duration, {}, [] { return false; });
}

}  // namespace

bool held_window_filter(const WindowRecord& window, const std::vector<std::string>& held,
                        const platform::WindowOwnerMap& owners) {
  if (window.hidden) {
    return false;
  }
  if (std::ranges::find(held, window.id) != held.end()) {
    return true;
  }
  const auto owner = owners.find(window.id);
  return owner != owners.end() && std::ranges::find(held, owner->second) != held.end();
}

std::optional<WindowRecord> read_target_window(const shared::AgentState& agent) {
  const Clock::Steady now = agent.clock->now();
  std::optional<WindowRecord> window;
  Clock::Steady noted{};
  {
    std::lock_guard lock(agent.target_mutex);
    window = agent.last_target_window;
    noted = agent.target_noted_at;
  }
  if (!window || (noted <= now && now - noted >= kTargetLife)) {
    return std::nullopt;
  }
  return window;
}

void publish_displays(shared::AgentState& agent, std::vector<std::uint32_t> numbers,
                      std::optional<shared::StreamedDisplay> streamed) {
  bool changed = false;
  {
    std::lock_guard lock(agent.screen_mutex);
    const auto& old = agent.streamed_display;
    changed = numbers != agent.display_numbers || old.has_value() != streamed.has_value() ||
              (old && streamed && old->number != streamed->number);
    agent.display_numbers = std::move(numbers);
    agent.streamed_display = streamed;
  }
  if (changed) {
    agent.display_changes.send(shared::DisplayChange{});
  }
}

ScreenGrabber::ScreenGrabber(std::shared_ptr<platform::DesktopPlatform> platform,
                             std::shared_ptr<shared::AgentState> agent,
                             std::unique_ptr<platform::ScreenDuplication> duplication)
    : platform_(std::move(platform)), agent_(std::move(agent)), duplication_(std::move(duplication)) {}

GrabResult ScreenGrabber::next_frame(std::uint32_t timeout_ns) {
  const std::chrono::nanoseconds timeout{timeout_ns};
  std::optional<shared::HeldView> view;
  {
    std::lock_guard lock(agent_->screen_mutex);
    view = agent_->held_view;
  }
  const std::optional<std::vector<std::string>> apps = shared::owner_limits_snapshot(*agent_).apps;
  if (view) {
    if (auto grab = held_view(*view, timeout, apps)) {
      return covered(std::move(*grab));
    }
  } else if (cached_plan_) {
    cached_plan_.reset();
    publish_displays(*agent_, {}, std::nullopt);
  }
  if (auto grab = target_window(timeout, apps)) {
    return covered(std::move(*grab));
  }
  return covered(whole_screen(timeout, apps));
}

std::optional<ScreenGrabber::Grab> ScreenGrabber::held_view(const shared::HeldView& view,
                                                           std::chrono::nanoseconds timeout,
                                                           const std::optional<std::vector<std::string>>& apps) {
  const Clock& clock = *agent_->clock;
  const bool reuse = cached_plan_ && cached_plan_->held_windows == view.windows &&
                     cached_plan_->held_screen == view.screen && cached_plan_apps_ == apps &&
                     age(clock.now(), cached_plan_->made_at) <= kPlanLife;
  if (!reuse) {
    std::vector<DisplayRecord> displays = platform_->list_displays();
    if (displays.empty()) {
      return std::nullopt;
    }
    ViewPlan plan{view.windows, view.screen, {}, std::nullopt, {}};
    if (view.screen) {
      plan.displays = std::move(displays);
      if (apps) {
        auto ids = allowed_window_ids(*apps);
        if (!ids) {
          return Grab(std::unexpected(std::move(ids.error())));
        }
        plan.paint = std::move(*ids);
      }
    } else {
      auto windows = platform_->list_windows();
      if (!windows) {
        return Grab(std::unexpected(std::move(windows.error())));
      }
      const platform::WindowOwnerMap owners = platform_->window_owner_map(*windows);
      std::vector<const WindowRecord*> held;
      std::vector<std::string> paint;
      for (const WindowRecord& window : *windows) {
        if (held_window_filter(window, view.windows, owners) && (!apps || app_allowed(*apps, window.app))) {
          held.push_back(&window);
          paint.push_back(window.id);
        }
      }
      for (const DisplayRecord& display : displays) {
        if (std::ranges::any_of(held, [&](const WindowRecord* w) { return overlaps(*w, display); })) {
          plan.displays.push_back(display);
        }
      }
      plan.paint = std::move(paint);
    }
    plan.made_at = clock.now();
    cached_plan_ = std::move(plan);
    cached_plan_apps_ = apps;
  }
  const ViewPlan& plan = *cached_plan_;

  std::vector<std::uint32_t> numbers;
  numbers.reserve(plan.displays.size());
  for (const DisplayRecord& display : plan.displays) {
    numbers.push_back(display.number);
  }
  std::optional<std::uint32_t> requested;
  {
    std::lock_guard lock(agent_->screen_mutex);
    requested = agent_->requested_display;
  }
  std::optional<DisplayRecord> picked;
  if (requested) {
    const auto it = std::ranges::find(plan.displays, *requested, &DisplayRecord::number);
    if (it != plan.displays.end()) {
      picked = *it;
    }
  }
  if (!picked && !plan.displays.empty()) {
    picked = plan.displays.front();
  }
  if (!picked) {
    std::vector<DisplayRecord> again = platform_->list_displays();
    if (again.empty()) {
      return std::nullopt;
    }
    picked = again.front();
  }
  publish_displays(*agent_, std::move(numbers), shared::StreamedDisplay{picked->number, picked->x, picked->y});
  view_shown_ = true;
  if (!wait_frame_slot(timeout)) {
    return Grab(std::nullopt);
  }
  auto picture = platform_->capture_display_windows(*picked, plan.paint);
  if (!picture) {
    return Grab(std::unexpected(std::move(picture.error())));
  }
  return Grab(Shown{std::move(*picture), display_area(*picked)});
}

std::optional<ScreenGrabber::Grab> ScreenGrabber::target_window(std::chrono::nanoseconds timeout,
                                                               const std::optional<std::vector<std::string>>& apps) {
  const std::optional<WindowRecord> stored = read_target_window(*agent_);
  if (!stored) {
    cached_target_.reset();
    return std::nullopt;
  }
  const Clock& clock = *agent_->clock;
  if (!cached_target_ || cached_target_->window.id != stored->id ||
      age(clock.now(), cached_target_->resolved_at) > kPlanLife) {
    WindowRecord resolved = *stored;
    if (auto windows = platform_->list_windows()) {
      const auto it = std::ranges::find(*windows, stored->id, &WindowRecord::id);
      if (it == windows->end()) {
        // The window has closed: the viewer follows the whole screen.
        cached_target_.reset();
        return std::nullopt;
      }
      resolved = *it;
    }
    cached_target_ = CachedTarget{std::move(resolved), clock.now()};
  }
  const WindowRecord window = cached_target_->window;
  if (window.hidden) {
    return std::nullopt;
  }
  if (!apps) {
    view_shown_ = true;
    if (!wait_frame_slot(timeout)) {
      return Grab(std::nullopt);
    }
    auto picture = platform_->capture_window(window);
    if (!picture) {
      if (picture.error().kind() == shared::AgentErrorKind::not_found) {
        // Closed since it was listed: the whole screen instead.
        cached_target_.reset();
        return std::nullopt;
      }
      return Grab(std::unexpected(std::move(picture.error())));
    }
    const shared::CoverRect area{static_cast<double>(window.x), static_cast<double>(window.y),
                                 static_cast<double>(window.width), static_cast<double>(window.height)};
    return Grab(Shown{std::move(*picture), area});
  }
  // Under an application limit: the display the window is on, with it
  // alone painted, and only when its application is allowed.
  if (!app_allowed(*apps, window.app)) {
    return std::nullopt;
  }
  const std::vector<DisplayRecord> displays = platform_->list_displays();
  const auto on = std::ranges::find_if(displays, [&](const DisplayRecord& d) { return overlaps(window, d); });
  if (on == displays.end()) {
    return std::nullopt;
  }
  view_shown_ = true;
  if (!wait_frame_slot(timeout)) {
    return Grab(std::nullopt);
  }
  return composed(*on, {window.id});
}

ScreenGrabber::Grab ScreenGrabber::whole_screen(std::chrono::nanoseconds timeout,
                                                const std::optional<std::vector<std::string>>& apps) {
  if (apps) {
    // The primary display (listed first), composed from the allowed
    // windows: never the duplication or a capture that shows the rest.
    const std::vector<DisplayRecord> displays = platform_->list_displays();
    if (displays.empty()) {
      return std::unexpected(AgentError::py("OSError", "no display to show"));
    }
    if (view_shown_) {
      view_shown_ = false;
    } else if (!wait_frame_slot(timeout)) {
      return std::nullopt;
    }
    auto ids = allowed_window_ids(*apps);
    if (!ids) {
      return std::unexpected(std::move(ids.error()));
    }
    return composed(displays.front(), std::move(*ids));
  }
  if (view_shown_) {
    view_shown_ = false;
  } else if (duplication_) {
    auto frame = duplication_->acquire_frame(timeout);
    if (!frame) {
      return std::unexpected(std::move(frame.error()));
    }
    if (!*frame) {
      return std::nullopt;
    }
    return Shown{std::move(**frame), std::nullopt, true};
  } else if (!wait_frame_slot(timeout)) {
    return std::nullopt;
  }
  auto picture = platform_->capture_screen();
  if (!picture) {
    return std::unexpected(std::move(picture.error()));
  }
  return Shown{std::move(*picture), std::nullopt};
}

bool ScreenGrabber::wait_frame_slot(std::chrono::nanoseconds timeout) {
  const Clock& clock = *agent_->clock;
  if (last_frame_at_) {
    const Clock::Steady slot = *last_frame_at_ + kFrameSlot;
    const Clock::Steady now = clock.now();
    if (slot > now) {
      const std::chrono::nanoseconds wait = slot - now;
      if (wait >= kLongestPacedWait || wait > timeout) {
        if (timeout.count() > 0) {
          pause_on(clock, timeout);
        }
        return false;
      }
      pause_on(clock, wait);
    }
  }
  last_frame_at_ = clock.now();
  return true;
}

std::expected<std::vector<std::string>, AgentError> ScreenGrabber::allowed_window_ids(
    const std::vector<std::string>& apps) {
  const Clock& clock = *agent_->clock;
  if (allowed_ && allowed_->apps == apps && age(clock.now(), allowed_->made_at) <= kPlanLife) {
    return allowed_->ids;
  }
  auto windows = platform_->list_windows();
  if (!windows) {
    return std::unexpected(std::move(windows.error()));
  }
  std::vector<std::string> ids;
  for (const WindowRecord& window : *windows) {
    if (!window.hidden && app_allowed(apps, window.app)) {
      ids.push_back(window.id);
    }
  }
  allowed_ = AllowedWindows{apps, ids, clock.now()};
  return ids;
}

ScreenGrabber::Grab ScreenGrabber::composed(const DisplayRecord& display, std::vector<std::string> paint) {
  auto picture = platform_->capture_display_windows(display, std::optional<std::vector<std::string>>(std::move(paint)));
  if (!picture) {
    return std::unexpected(std::move(picture.error()));
  }
  return Shown{std::move(*picture), display_area(display)};
}

GrabResult ScreenGrabber::covered(Grab grab) {
  if (!grab) {
    return std::unexpected(std::move(grab.error()));
  }
  if (!*grab) {
    return std::nullopt;
  }
  Shown& shown = **grab;
  const Clock::Steady now = agent_->clock->now();
  if (!cover_ || age(now, cover_->made_at) >= kPlanLife) {
    cover_ = CachedCover{shared::cover_screen(*platform_, agent_->vault, *agent_->clock), now};
  }
  if (cover_->cover) {
    shared::CoverRect area{};
    if (shown.area) {
      area = *shown.area;
    } else if (auto size = platform_->screen_size()) {
      // The primary screen; a failure to read its size counts as 0 × 0,
      // which blacks out the whole picture.
      area = {0, 0, static_cast<double>(size->width), static_cast<double>(size->height)};
    }
    blank_covered_areas(shown.picture.rgb, shown.picture.width, shown.picture.height, area, *cover_->cover);
  }
  // What changed is known only between two duplication pictures handed out
  // in a row, uncovered.
  const bool chained = shown.from_duplication && !cover_->cover;
  if (!(chained && duplication_chain_)) {
    shown.picture.changed.reset();
  }
  duplication_chain_ = chained;
  return std::move(shown.picture);
}

}  // namespace zor::infra::device_agent::screen
