#include "driver/platform-windows/overlay/internal/cursor.h"

#include <utility>

#include "driver/core/session/prefix_sessions.h"
#include "driver/core/session/registry.h"
#include "lib/unicode/unicode.h"
#include "driver/cursor/theme/artifact.h"

namespace zor::driver::platform_windows::overlay {

void OverlayCursorSessionHook::operator()(std::string_view ended) const {
  if (ended.size() == label_.size() && ended == label_) live_->store(false, std::memory_order_release);
}

OverlayCursor overlay_cursor_new(const cursor::CursorOverlaySettings& settings, const OverlayCursorServices& services) {
  // 1.
  auto live = std::make_shared<std::atomic<bool>>(true);
  const std::string& label = settings.label;
  std::optional<std::uint64_t> hook_id;
  // 2. to 4.
  if (!label.empty() && label != cursor::kDefaultCursorLabel && services.sessions != nullptr) {
    core::session::SessionRegistry& sessions = *services.sessions;
    OverlayCursorSessionHook hook(label, live);
    hook_id = sessions.register_cleanup_hook(
        std::string(kCursorSessionHookName),
        [hook = std::move(hook)](std::string_view ended) -> std::expected<void, std::string> {
          hook(ended);
          return {};
        });
    const bool runtime_label = label.size() >= kRuntimeSessionPrefix.size() && label.starts_with(kRuntimeSessionPrefix);
    if (runtime_label) {
      bool active = false;
      for (const auto& row : core::session::list_sessions_by_label_prefix(sessions, label)) {
        if (row.label == label && !row.ending) active = true;
      }
      if (!active) live->store(false);
    } else if (sessions.session_is_ended(label)) {
      live->store(false);
    }
  }

  OverlayCursor made;
  made.label = label;
  // 5.
  made.settings = settings;
  made.theme_id = settings.theme_id;
  made.motion = settings.motion;
  made.reduced_motion = settings.reduced_motion;
  // 6.
  std::expected<std::shared_ptr<const cursor::CursorTheme>, std::string> loaded =
      services.load_theme ? services.load_theme(settings.theme_id)
                          : std::expected<std::shared_ptr<const cursor::CursorTheme>, std::string>(
                                std::unexpected(std::string("no theme loader")));
  if (loaded && *loaded != nullptr) {
    made.theme = std::move(*loaded);
  } else {
    made.theme = cursor::embedded_default_cursor_theme();
    const std::string reason = loaded ? std::string("no theme") : loaded.error();
    made.theme_warning = "theme `" + settings.theme_id + "` could not be loaded; using " +
                           std::string(cursor::kBuiltInCursorThemeId) + ": " + reason;
  }
  // 7.
  made.session = CursorSessionBinding(std::move(live), services.sessions, hook_id);
  return made;
}

const std::optional<std::string>& OverlayFpsFileSetting::get(const core::home::Environment& environment) {
  std::call_once(once_, [&] {
    auto value = environment.get(kOverlayFpsFileVariable);
    if (value && unicode::is_valid_utf8(*value)) path_ = std::move(*value);
  });
  return path_;
}

const std::optional<std::string>& init_overlay_fps_file() {
  static OverlayFpsFileSetting setting;
  return setting.get(core::home::process_environment());
}

}  // namespace zor::driver::platform_windows::overlay
