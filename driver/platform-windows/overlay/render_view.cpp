#include "driver/platform-windows/overlay/render_view.h"

#include <algorithm>

#include "driver/cursor/render/accent.h"
#include "driver/cursor/render/renderer.h"
#include "driver/cursor/theme/artifact.h"

namespace zor::driver::platform_windows::overlay {

namespace zc = ::zor::driver::cursor;

zc::CursorRenderState overlay_cursor_render_state(const OverlayCursor& cursor) {
  zc::CursorRenderState view;
  const bool reduced = cursor.reduced_motion == 1;
  view.visible = cursor.enabled;
  view.placed = cursor.shown;
  view.suspended = false;
  view.opacity = cursor.opacity;
  view.position = zc::MotionPoint{cursor.position.x, cursor.position.y};
  view.heading = cursor.heading;
  if (cursor.glide) {
    view.plan = &*cursor.glide;
    view.elapsed = cursor.glide_progress;
  }
  view.reduced_motion = reduced;
  if (cursor.theme != nullptr && cursor.theme->id != zc::kBuiltInCursorThemeId) view.theme = cursor.theme.get();
  view.animation.time = cursor.phase_clock;
  view.animation.still = reduced;
  view.animation.action = static_cast<::zor::driver::contract::cursor::CursorAction>(
      std::min<std::uint8_t>(cursor.action, cursor_action::system));
  // The own float choice: 2 defers to the process-wide options (halo and
  // rotation with it); otherwise bit 0 is the float and the rest default.
  if (cursor.float_setting == zc::kFloatDefault) {
    view.own_options.float_enabled = zc::kFloatDefault;
  } else {
    view.own_options.float_enabled = cursor.float_setting & 1U;
  }
  view.narrow_lean = false;
  view.effects_allowed = !reduced;
  view.float_clock = cursor.phase_clock;
  view.rest_time = cursor.since_arrival;
  view.carried_float_weight = cursor.float_level;
  view.start_float_weight = cursor.float_level_at_glide;
  if (cursor.pulse_active) view.click = zc::CursorClickState{cursor.pulse_time, {cursor.last_act_point.x, cursor.last_act_point.y}};
  view.style = cursor.motion.style;
  view.ripple = cursor.motion.effects[3];
  view.squish = cursor.motion.effects[4];
  if (cursor.badge_label) view.label = std::string_view(*cursor.badge_label);
  view.show_session_label = cursor.show_badge;
  if (cursor.key_combo && cursor.key_combo_started) {
    view.notice = std::string_view(*cursor.key_combo);
    view.notice_age = cursor.key_combo_shown_time;
  }
  view.label_age = cursor.badge_age;
  view.hovered = cursor.hovered;
  view.label_opacity = cursor.badge_opacity;
  view.chips = {cursor.shown_visual_state, cursor.shown_visual_state == kNoVisual ? kNoVisual : cursor.shown_visual_variant};
  if (cursor.visual_fade_active) view.chip_fade = cursor.visual_fade_time;
  view.badge_mode = cursor.hover_reveal;
  return view;
}

double cursor_float_level(const OverlayCursor& cursor) {
  const zc::CursorRenderState view = overlay_cursor_render_state(cursor);
  return zc::cursor_float_weight(view, cursor.glide_progress, cursor.since_arrival, cursor.float_level);
}

std::optional<OverlayRect> overlay_badge_rect(const OverlayCursor& cursor, const OverlayScreen& screen) {
  const cursor::CursorRenderState view = overlay_cursor_render_state(cursor);
  const cursor::CursorDrawState draw =
      cursor::cursor_draw_state(view, screen.x, screen.y, screen.width, screen.height);
  if (!draw.badge) return std::nullopt;
  const cursor::BadgeRect& pill = draw.badge->pill;
  return OverlayRect{pill.x0 + screen.x, pill.y0 + screen.y, pill.x1 + screen.x, pill.y1 + screen.y};
}

}  // namespace zor::driver::platform_windows::overlay
