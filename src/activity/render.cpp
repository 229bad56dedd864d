#include "src/activity/render.h"

#include <optional>
#include <string>

#include "src/activity/internal/overlay_windows.h"
#include "src/app/app.h"
#include "src/app/setup.h"

namespace zor::app::activity {

namespace {

bool only_white_space(std::string_view text) {
  for (const char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
  }
  return true;
}

Json nullable(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

shell::Shortcut esc_shortcut() { return shell::Shortcut{0, "Escape"}; }

EscSwitch esc_switch(shell::GlobalShortcuts* shortcuts) {
  return [shortcuts](bool on) {
    if (shortcuts == nullptr) return;
    if (on) {
      (void)shortcuts->register_shortcut(esc_shortcut());
    } else {
      (void)shortcuts->unregister(esc_shortcut());
    }
  };
}

void aura_render(AuraHost& host, const EscSwitch& esc) {
  shell::Shell& shell = host.shell;

  // 1. The copy, after a passed note deadline is cleared.
  AuraState copy;
  {
    std::lock_guard lock(host.lock);
    if (host.state.note_until && host.clock.now() >= *host.state.note_until) host.state.note_until.reset();
    copy = host.state;
  }
  const bool is_window = copy.target.kind == AuraTarget::Kind::window;
  const bool is_screen = copy.target.kind == AuraTarget::Kind::screen;
  const bool has_target = copy.target.kind != AuraTarget::Kind::none;

  // 2.
  const bool note_pending = copy.note_until.has_value();
  const bool glow = (is_screen && !copy.idle) || copy.taken;
  std::optional<std::string> note;
  if (!copy.taken && note_pending) note = std::string(kHandBackNote);

  // 3. The aura.
  if (shell.window_id(kAuraLabel)) {
    shell.emit_to(kAuraLabel, "front", Json{{"glow", glow}, {"taken", copy.taken}, {"note", nullable(note)}});
    if (glow || (note_pending && !copy.taken)) {
      show_aura(shell);
    } else {
      hide_aura(shell);
    }
  }

  // 4. The ring's placement.
  std::optional<WindowFrame> ring;
  if (is_window && copy.ring_frame) ring = ring_placement(*copy.ring_frame);

  // 5. The covering list, read now.
  const bool ring_exists = shell.window_id(kRingLabel).has_value();
  const bool card_exists = shell.window_id(kCardLabel).has_value();
  std::vector<WindowFrame> covering;
  {
    std::lock_guard lock(host.lock);
    covering = host.state.covering;
  }

  // 6. The card's placement.
  std::optional<WindowFrame> card;
  if (card_exists) {
    if (is_window && copy.ring_frame) {
      card = card_placement_for_window(*copy.ring_frame);
    } else if (is_screen) {
      if (const auto monitor = shell.primary_monitor(); monitor && *monitor) {
        card = card_placement_for_screen(**monitor);
      }
    }
  }

  // 7.
  (void)aura_covers(host, ring, card, covering);

  // 8, 9.
  if (ring_exists) {
    if (ring) {
      show_ring(shell, *ring);
    } else {
      hide_ring(shell);
    }
  }
  if (card_exists) {
    if (card) {
      show_card(shell, *card, is_screen);
    } else {
      hide_card(shell);
    }
  }

  // 10. Esc, decided on the copy.
  const bool esc_wanted = copy.taken || (copy.esc_offered && !copy.idle && has_target);
  if (esc_wanted != copy.esc_registered && esc) esc(esc_wanted);

  // 11. What was asked for, not what succeeded.
  {
    std::lock_guard lock(host.lock);
    host.state.card_frame = card;
    host.state.card_click_through = true;
    host.state.esc_registered = esc_wanted;
  }

  // 12. The activity line.
  std::optional<std::string> line;
  if (is_window && !copy.ring_frame && copy.idle) {
    line = "Working in " + (only_white_space(copy.target.app_name) ? std::string("a window") : copy.target.app_name);
  } else if (has_target) {
    line = copy.text;
  }

  // 13, 14.
  shell.emit_to(kCardLabel, "activity", Json{{"active", has_target}, {"text", nullable(line)}, {"esc", esc_wanted}});
  emit_tray_changed(shell);
}

void aura_refresh(shell::Shell& shell) {
  (void)shell.run_on_main_thread([&shell] {
    const auto app = shell.try_state<App>();
    if (!app) return;
    AuraHost host{shell, app->activity_mutex, app->activity, system_clock()};
    aura_render(host, esc_switch(shell.try_state<shell::GlobalShortcuts>().get()));
  });
}

}  // namespace zor::app::activity
