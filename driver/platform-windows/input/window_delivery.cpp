#include "driver/platform-windows/input/window_delivery.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <variant>

#include "driver/platform-windows/uia/com.h"
#include "driver/platform-windows/window_style/noactivate_style.h"
#include "platform/errors.h"
#include "platform/messages.h"
#include "platform/text.h"

namespace zor::driver::platform_windows::input {
namespace {

namespace wm = platform::window_message;

constexpr std::uint16_t kWindowDeliveryVkReturn = 0x0D;
constexpr std::uint16_t kWindowDeliveryVkTab = 0x09;
constexpr std::size_t kWindowDeliveryMaxDepth = 64;
constexpr std::size_t kWindowDeliveryChunkUnits = 16;
constexpr std::uint32_t kWindowDeliveryFlushEvery = 32;
constexpr std::uint32_t kWindowDeliveryFlushTimeoutMs = 250;
constexpr std::uint32_t kWindowDeliveryKeyGapMs = 4;
constexpr std::uint32_t kFocusPollStepMs = 10;
constexpr std::uint32_t kFocusAskWaitMs = 350;
constexpr std::uint32_t kFocusClickWaitMs = 500;
constexpr std::uint32_t kClickModifierPauseMs = 5;
constexpr std::uint32_t kClickGapMs = 80;
constexpr std::uint32_t kClickSettleActivateMs = 120;
constexpr std::uint32_t kClickSettleOtherMs = 40;
constexpr std::int32_t kClickCursorSlack = 2;

// Repeat count 1, the scan code in bits 16 to 23.
constexpr std::int64_t posted_key_lparam(std::uint32_t scan, bool extended, bool up) {
  std::int64_t value = 1 | (static_cast<std::int64_t>(scan & 0xFFu) << 16);
  if (extended) value |= std::int64_t{1} << 24;
  if (up) value |= (std::int64_t{1} << 30) | (std::int64_t{1} << 31);
  return value;
}

DeliveryError posted_failure_error(platform::Platform& platform, platform::OsError error) {
  auto message = platform::system_message_text(platform.errors(), error.code);
  if (message && !message->empty()) return DeliveryError(std::move(*message));
  return DeliveryError("Windows error " + platform::hex_code(error.code));
}

DeliveryResult post_to_window(platform::Platform& platform, platform::WindowId window, std::uint32_t message,
                              std::uint64_t wparam, std::int64_t lparam) {
  auto posted = platform.messages().post_message(window, message, wparam, lparam);
  if (!posted) return std::unexpected(posted_failure_error(platform, posted.error()));
  return {};
}

std::uint32_t posted_scan_code(platform::Platform& platform, std::uint16_t vk) {
  return platform.input().map_virtual_key(vk, platform::map_virtual_key_type::vk_to_vsc);
}

// Bursts of at most 16 units; a surrogate pair never split; Enter and Tab
// alone.
std::vector<std::span<const TextUnit>> cut_background_chunks(std::span<const TextUnit> units) {
  std::vector<std::span<const TextUnit>> chunks;
  std::size_t start = 0;
  std::size_t i = 0;
  auto close = [&](std::size_t end) {
    if (end > start) chunks.push_back(units.subspan(start, end - start));
    start = end;
  };
  while (i < units.size()) {
    const UnitClass kind = classify_text_unit(units[i]);
    if (kind == UnitClass::enter_or_tab) {
      close(i);
      close(i + 1);
      ++i;
      continue;
    }
    const std::size_t width =
        kind == UnitClass::high_surrogate && i + 1 < units.size() &&
                classify_text_unit(units[i + 1]) == UnitClass::ordinary
            ? 2
            : 1;
    if (i + width - start > kWindowDeliveryChunkUnits) close(i);
    i += width;
  }
  close(units.size());
  return chunks;
}

}  // namespace

std::optional<platform::WindowId> resolve_keyboard_target_window(platform::Platform& platform,
                                                                 platform::WindowId target) {
  if (!target) return std::nullopt;
  auto& windows = platform.windows();
  auto owner = windows.thread_process(target);
  if (!owner || owner->thread == 0) return std::nullopt;

  std::vector<platform::ThreadId> threads{owner->thread};
  (void)windows.enum_children(target, [&](platform::WindowId child) {
    auto child_owner = windows.thread_process(child);
    if (child_owner && child_owner->thread != 0 &&
        std::find(threads.begin(), threads.end(), child_owner->thread) == threads.end()) {
      threads.push_back(child_owner->thread);
    }
    return true;
  });

  std::optional<platform::WindowId> best;
  std::size_t best_depth = 0;
  for (const platform::ThreadId thread : threads) {
    auto info = platform.messages().gui_thread_info(thread, platform::kGuiThreadInfoSize);
    if (!info || !info->focus || info->focus == target || !windows.is_child(target, info->focus)) continue;
    std::size_t depth = 0;
    platform::WindowId at = info->focus;
    bool reached = false;
    while (depth < kWindowDeliveryMaxDepth) {
      at = windows.parent(at);
      ++depth;
      if (!at) break;
      if (at == target) {
        reached = true;
        break;
      }
    }
    if (reached && (!best || depth > best_depth)) {
      best = info->focus;
      best_depth = depth;
    }
  }
  return best;
}

DeliveryResult post_message_key_events(platform::Platform& platform, platform::WindowId window,
                                       std::string_view key_name, std::span<const std::string> modifiers) {
  auto parsed = parse_key_name(platform, window, key_name, modifiers.size());
  if (!parsed) return std::unexpected(DeliveryError(std::move(parsed.error())));
  if (const auto* character = std::get_if<TypedCharacter>(&*parsed)) {
    std::u16string units;
    const char32_t cp = character->code_point;
    if (cp >= 0x10000 && cp <= 0x10FFFF) {
      units.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(cp));
    }
    const std::string text = platform::utf16_to_utf8(units);
    return deliver_background_chars(platform, window, text, 0);
  }
  const KeyPress key = std::get<KeyPress>(*parsed);

  // Only the exact lower-case names switch to the system-key pair, while
  // `modifier_key_code` accepts any case: Alt and ALT still press Alt.
  const bool system = std::ranges::any_of(modifiers, [](const std::string& m) { return m == "alt" || m == "menu"; });
  const std::uint32_t down = system ? wm::sys_key_down : wm::key_down;
  const std::uint32_t up = system ? wm::sys_key_up : wm::key_up;

  std::vector<std::uint16_t> codes;
  for (const std::string& name : modifiers) {
    if (auto code = modifier_key_code(name)) codes.push_back(*code);
  }

  for (const std::uint16_t code : codes) {
    if (auto ok = post_to_window(platform, window, down, code, posted_key_lparam(posted_scan_code(platform, code), false, false)); !ok) {
      return ok;
    }
  }
  const bool extended = is_extended_key(key.vk);
  if (auto ok = post_to_window(platform, window, down, key.vk, posted_key_lparam(key.scan, extended, false)); !ok) return ok;
  platform.threads().sleep(kWindowDeliveryKeyGapMs);
  if (auto ok = post_to_window(platform, window, up, key.vk, posted_key_lparam(key.scan, extended, true)); !ok) return ok;
  for (auto it = codes.rbegin(); it != codes.rend(); ++it) {
    if (auto ok = post_to_window(platform, window, up, *it, posted_key_lparam(posted_scan_code(platform, *it), false, true)); !ok) {
      return ok;
    }
  }
  return {};
}

void flush_window_queue(platform::Platform& platform, platform::WindowId window) {
  constexpr std::uint32_t flags = platform::send_message_flags::abort_if_hung | platform::send_message_flags::block;
  for (int i = 0; i < 2; ++i) {
    (void)platform.messages().send_message_timeout(window, wm::null, 0, 0, flags, kWindowDeliveryFlushTimeoutMs);
  }
}

DeliveryResult post_key_press(platform::Platform& platform, platform::WindowId window, std::uint16_t vk) {
  const std::uint32_t scan = posted_scan_code(platform, vk);
  if (auto ok = post_to_window(platform, window, wm::key_down, vk, posted_key_lparam(scan, false, false)); !ok) return ok;
  platform.threads().sleep(kWindowDeliveryKeyGapMs);
  return post_to_window(platform, window, wm::key_up, vk, posted_key_lparam(scan, false, true));
}

DeliveryResult deliver_background_chars(platform::Platform& platform, platform::WindowId window,
                                        std::string_view text, std::uint32_t pause_ms) {
  const std::vector<TextUnit> units = text_to_unicode_inputs(text);
  std::vector<std::span<const TextUnit>> chunks;
  if (pause_ms == 0) {
    chunks = cut_background_chunks(units);
  } else {
    for (std::size_t i = 0; i < units.size(); ++i) chunks.push_back(std::span<const TextUnit>(units).subspan(i, 1));
  }
  // Kept wide: a pause near the top of the range must not wrap.
  const std::uint64_t character_pause = std::uint64_t{pause_ms} + 4;
  const std::uint64_t key_pause = pause_ms > 0 ? std::uint64_t{pause_ms} + 24 : 4;
  auto pause = [&](std::uint64_t ms) {
    while (ms > 0) {
      const auto step = static_cast<std::uint32_t>(std::min<std::uint64_t>(ms, 0xFFFFFFFEu));
      platform.threads().sleep(step);
      ms -= step;
    }
  };

  std::uint32_t since_flush = 0;
  for (const auto chunk : chunks) {
    bool posted_character = false;
    for (const TextUnit& unit : chunk) {
      if (unit.kind == TextUnit::code_unit) {
        if (auto ok = post_to_window(platform, window, wm::character, unit.value, 1); !ok) return ok;
        posted_character = true;
        if (pause_ms > 0) {
          pause(character_pause);
          if (++since_flush >= kWindowDeliveryFlushEvery) {
            flush_window_queue(platform, window);
            since_flush = 0;
          }
        }
        continue;
      }
      const std::uint16_t vk = unit.kind == TextUnit::enter ? kWindowDeliveryVkReturn : kWindowDeliveryVkTab;
      if (auto ok = post_key_press(platform, window, vk); !ok) return ok;
      flush_window_queue(platform, window);
      pause(key_pause);
      since_flush = 0;
    }
    if (pause_ms == 0 && posted_character) {
      flush_window_queue(platform, window);
      pause(2 * std::uint64_t{chunk.size()});
    }
  }
  flush_window_queue(platform, window);
  return {};
}

DeliveryResult deliver_background_key_combination(platform::Platform& platform, platform::WindowId target,
                                                  std::string_view key_name, std::span<const std::string> modifiers) {
  if (auto checked = check_target_integrity_level(platform, target); !checked) return checked;
  const platform::WindowId window = resolve_keyboard_target_window(platform, target).value_or(target);
  return post_message_key_events(platform, window, key_name, modifiers);
}

DeliveryResult deliver_key_combination(platform::Platform& platform, const KeyCombination& task) {
  if (task.delivery == KeyDelivery::background) {
    return deliver_background_key_combination(platform, task.target, task.key_name, task.modifiers);
  }
  ForegroundStep focus;
  if (task.focus) {
    focus = [&] { return focus_element_by_foreground_click(platform, *task.focus, task.target); };
  }
  return deliver_foreground_keyboard_input(platform, task.target, task.key_name, task.modifiers, focus);
}

DeliveryResult run_foreground_typing_job(platform::Platform& platform, ForegroundTyping job) {
  ForegroundStep focus;
  if (job.focus) {
    focus = [&] { return focus_element_by_foreground_click(platform, *job.focus, job.target); };
  }
  return deliver_foreground_text(platform, job.target, job.text, focus, job.pause);
}

DeliveryResult press_key_background_job(platform::Platform& platform, const BackgroundKeyPress& request) {
  const bool exact = request.element.has_value() && request.delivery != KeyDelivery::foreground &&
                     !request.focusing_click_made;
  if (!exact) {
    return deliver_background_key_combination(platform, request.target, request.key_name, request.modifiers);
  }
  const KeyElementTarget& element = *request.element;
  if (element.from_msaa || !element.element) return std::unexpected(DeliveryError(std::string(kNoNativeKeyboardTargetText)));
  const auto native = element.element->current_property(platform::uia_property::native_window_handle);
  const std::optional<std::int32_t> handle = native ? native->as_int32() : std::nullopt;
  if (!handle || *handle == 0) return std::unexpected(DeliveryError(std::string(kNoNativeKeyboardTargetText)));
  // The property carries the handle's 32 significant bits.
  const platform::WindowId window{static_cast<std::uint32_t>(*handle)};
  const auto owner = platform.windows().thread_process(window);
  if (!owner || owner->process == 0 || owner->process != request.pid) {
    return std::unexpected(DeliveryError(std::string(kNativeKeyboardTargetOutsideText)));
  }
  if (window != request.target && !platform.windows().is_child(request.target, window)) {
    return std::unexpected(DeliveryError(std::string(kNativeKeyboardTargetOutsideText)));
  }
  if (auto checked = check_target_integrity_level(platform, window); !checked) return checked;
  return post_message_key_events(platform, window, request.key_name, request.modifiers);
}

namespace {

// Asks the element now and then every 10 ms until `limit_ms` have passed;
// a read that fails counts as no.
bool wait_for_keyboard_focus(platform::Platform& platform, platform::UiaElement& element, std::uint32_t limit_ms) {
  const auto deadline = platform.clock().now() + std::chrono::milliseconds(limit_ms);
  while (true) {
    const auto has = element.current_has_keyboard_focus();
    if (has && *has) return true;
    if (platform.clock().now() >= deadline) return false;
    platform.threads().sleep(kFocusPollStepMs);
  }
}

}  // namespace

DeliveryResult focus_element_by_foreground_click(platform::Platform& platform, const FocusRequest& request,
                                                 platform::WindowId target) {
  std::optional<std::string> pending;
  platform::UiaElement* element = nullptr;
  if (!request.element_present) {
    pending = "missing admitted element";
  } else if (request.from_msaa) {
    pending = "element is an MSAA element, not a UIA element";
  } else if (!request.element) {
    pending = "missing admitted element";
  } else {
    element = request.element.get();
    if (auto asked = element->set_focus(); !asked) {
      pending = uia::com_error_text(platform.errors(), asked.error());
    } else if (wait_for_keyboard_focus(platform, *element, kFocusAskWaitMs)) {
      return {};
    }
  }
  if (request.click_point) {
    const std::vector<std::string> no_modifiers;
    if (auto clicked = send_foreground_click(platform, target, request.click_point->x, request.click_point->y, 1,
                                             "left", no_modifiers, ForegroundClickMode::Activate);
        !clicked) {
      return clicked;
    }
    if (element != nullptr) {
      if (wait_for_keyboard_focus(platform, *element, kFocusClickWaitMs)) return {};
    } else {
      platform.threads().sleep(kFocusClickWaitMs);
    }
  }
  std::string text = "foreground_unavailable: Windows did not confirm keyboard focus on exact UIA element [" +
                     std::to_string(request.element_index) + "] in HWND " + hwnd_text(target);
  if (pending) text += "; UIA SetFocus failed: " + *pending;
  text += "; no keyboard input was sent";
  return std::unexpected(DeliveryError(std::move(text)));
}

std::int32_t normalise_virtual_desktop_coordinate(std::int32_t value, std::int32_t origin, std::int32_t extent) {
  const std::int64_t span = std::max<std::int64_t>(std::int64_t{extent} - 1, 1);
  const std::int64_t scaled = ((std::int64_t{value} - origin) * 65535) / span;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(scaled, 0, 65535));
}

DeliveryResult send_foreground_click(platform::Platform& platform, platform::WindowId window, std::int32_t x,
                                     std::int32_t y, std::uint32_t count, std::string_view button,
                                     std::span<const std::string> modifiers, ForegroundClickMode mode) {
  if (!window) return std::unexpected(DeliveryError("invalid target hwnd"));
  if (auto checked = check_target_integrity_level(platform, window); !checked) return checked;
  platform::Windows& windows = platform.windows();
  platform::Input& input = platform.input();
  platform::Threads& threads = platform.threads();
  namespace mf = platform::mouse_flags;
  namespace swp = platform::set_window_pos_flags;

  std::uint32_t down_flag = mf::left_down;
  std::uint32_t up_flag = mf::left_up;
  if (button == "right") {
    down_flag = mf::right_down;
    up_flag = mf::right_up;
  } else if (button == "middle") {
    down_flag = mf::middle_down;
    up_flag = mf::middle_up;
  }
  const std::int32_t nx = normalise_virtual_desktop_coordinate(
      x, windows.system_metric(platform::system_metric::x_virtual_screen),
      windows.system_metric(platform::system_metric::cx_virtual_screen));
  const std::int32_t ny = normalise_virtual_desktop_coordinate(
      y, windows.system_metric(platform::system_metric::y_virtual_screen),
      windows.system_metric(platform::system_metric::cy_virtual_screen));

  const platform::WindowId previous = windows.foreground_window();
  const auto cursor = input.cursor_pos();
  const auto ex_style = windows.window_long(window, platform::WindowLong::ex_style);
  const bool was_topmost = ex_style && (*ex_style & platform::window_ex_style::topmost) != 0;

  const bool activating = mode != ForegroundClickMode::NoActivate;
  std::optional<TargetIdentity> identity;
  window_style::NoActivateStyle style;
  constexpr std::uint32_t z_flags = swp::no_activate | swp::no_move | swp::no_size;
  if (activating) {
    if (!ensure_foreground_window(platform, window).foreground) {
      return std::unexpected(DeliveryError("foreground_unavailable: Windows did not activate exact target HWND " +
                                           hwnd_text(window) + " (actual foreground HWND " +
                                           hwnd_text(windows.foreground_window()) + "); no mouse input was sent"));
    }
    identity = capture_target_identity(platform, window);
    if (!identity) {
      return std::unexpected(DeliveryError("foreground_unavailable: exact target HWND " + hwnd_text(window) +
                                           " disappeared before mouse input could be sent"));
    }
  } else {
    style = window_style::apply_noactivate_style(platform, window);
    (void)windows.set_window_pos(window, platform::kInsertTopmost, 0, 0, 0, 0, z_flags);
  }
  (void)input.set_cursor_pos(x, y);

  bool good = true;
  const ModifierInputs held = build_modifier_inputs(input, modifiers);
  if (!held.downs.empty()) {
    good = input.send_input(held.downs, platform::kInputRecordSize) == held.downs.size();
    threads.sleep(kClickModifierPauseMs);
  }
  const std::uint32_t clicks = std::max<std::uint32_t>(count, 1);
  const std::vector<platform::InputRecord> triple{
      platform::InputRecord::mouse_input({nx, ny, 0, mf::move | mf::absolute | mf::virtual_desk, 0, 0}),
      platform::InputRecord::mouse_input({0, 0, 0, down_flag, 0, 0}),
      platform::InputRecord::mouse_input({0, 0, 0, up_flag, 0, 0})};
  for (std::uint32_t i = 1; i <= clicks && good; ++i) {
    if (input.send_input(triple, platform::kInputRecordSize) < triple.size()) {
      good = false;
      break;
    }
    if (i < clicks) threads.sleep(kClickGapMs);
  }
  if (!held.ups.empty() && input.send_input(held.ups, platform::kInputRecordSize) != held.ups.size()) {
    // A modifier left down would stick for the person: one more try.
    (void)input.send_input(held.ups, platform::kInputRecordSize);
    good = false;
  }
  threads.sleep(mode == ForegroundClickMode::Activate ? kClickSettleActivateMs : kClickSettleOtherMs);

  switch (mode) {
    case ForegroundClickMode::Activate:
      if (cursor) {
        const auto now = input.cursor_pos();
        if (now && std::abs(std::int64_t{now->x} - x) <= kClickCursorSlack &&
            std::abs(std::int64_t{now->y} - y) <= kClickCursorSlack) {
          (void)input.set_cursor_pos(cursor->x, cursor->y);
        }
      }
      break;
    case ForegroundClickMode::ActivateKeepCursor:
      break;
    case ForegroundClickMode::NoActivate:
      if (!was_topmost) (void)windows.set_window_pos(window, platform::kInsertNoTopmost, 0, 0, 0, 0, z_flags);
      if (previous && previous != window) {
        (void)windows.set_window_pos(previous, platform::kInsertTop, 0, 0, 0, 0, z_flags);
      }
      if (cursor) (void)input.set_cursor_pos(cursor->x, cursor->y);
      break;
  }
  window_style::clear_noactivate_style(platform, style.root, style.applied);

  if (!good) {
    return std::unexpected(
        DeliveryError("SendInput inserted fewer modifier or mouse events than expected for the foreground click."));
  }
  if (!activating) return {};
  const platform::WindowId after = windows.foreground_window();
  if (foreground_belongs_to_target(platform, *identity, after, true)) return {};
  return std::unexpected(DeliveryError("foreground_unavailable: exact target HWND " + hwnd_text(window) +
                                       " or a verified same-process post-action window was not foreground after "
                                       "the click (actual foreground HWND " +
                                       hwnd_text(after) + ")"));
}

ModifierInputs build_modifier_inputs(platform::Input& input, std::span<const std::string> modifiers) {
  ModifierInputs result;
  std::vector<std::uint16_t> codes;
  for (const std::string& name : modifiers) {
    if (auto code = modifier_key_code(name)) codes.push_back(*code);
  }
  for (const std::uint16_t code : codes) result.downs.push_back(make_keyboard_input(input, code, false));
  for (auto it = codes.rbegin(); it != codes.rend(); ++it) result.ups.push_back(make_keyboard_input(input, *it, true));
  return result;
}

}  // namespace zor::driver::platform_windows::input
