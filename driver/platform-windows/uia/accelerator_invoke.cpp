#include "driver/platform-windows/uia/accelerator_invoke.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>
#include <vector>

#include "common/utf8.h"
#include "driver/platform-windows/uia/com.h"
#include "driver/platform-windows/win32/window_classification.h"
#include "platform/text.h"

namespace zor::driver::platform_windows::uia {
namespace {

using platform::HResult;

// Trims Unicode white space from both ends of UTF-16 text. Every white-space
// character lies in the basic plane, so units are tested one by one.
std::u16string_view accel_trim_units(std::u16string_view text) {
  while (!text.empty() && is_unicode_white_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_unicode_white_space(text.back())) text.remove_suffix(1);
  return text;
}

// UTF-8 text trimmed of Unicode white space.
std::string accel_trim(std::string_view text) {
  const std::u16string units = platform::utf8_to_utf16(text);
  return platform::utf16_to_utf8(accel_trim_units(units));
}

std::vector<std::string_view> accel_split_plus(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t from = 0;
  while (true) {
    const std::size_t at = text.find('+', from);
    pieces.push_back(text.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
    if (at == std::string_view::npos) break;
    from = at + 1;
  }
  return pieces;
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kAccelSynonyms{{
    {"cmd", "win"},
    {"meta", "win"},
    {"window", "win"},
    {"windows", "win"},
    {"command", "win"},
    {"control", "ctrl"},
    {"esc", "escape"},
    {"del", "delete"},
    {"ins", "insert"},
    {"pgup", "pageup"},
    {"pgdn", "pagedown"},
    {"return", "enter"},
    {"spacebar", "space"},
}};

bool accel_is_modifier(std::string_view piece) {
  return piece == "ctrl" || piece == "shift" || piece == "alt" || piece == "win";
}

std::string accel_com_text(platform::Platform& platform, HResult code) {
  return com_error_text(platform.errors(), code);
}

// The HRESULT of a call that answers an object: its failure, or 0 for a
// success without the object.
template <class T>
HResult accel_failure(const platform::HrResult<T>& answer) {
  return answer ? HResult{0} : answer.error();
}

std::string accel_hex(platform::WindowId hwnd) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(hwnd.value));
  return buffer;
}

// What acting on one matching element came to.
enum class AccelAct { invoked, failed, no_pattern, abandoned };

}  // namespace

int modifier_rank(std::string_view modifier) {
  if (modifier == "ctrl") return 0;
  if (modifier == "shift") return 1;
  if (modifier == "alt") return 2;
  if (modifier == "win") return 3;
  return 4;
}

std::optional<std::string> normalize_accelerator_combo(std::string_view text) {
  std::vector<std::string> modifiers;
  std::vector<std::string> keys;
  for (std::string_view raw : accel_split_plus(text)) {
    std::string piece;
    if (raw == " ") {
      piece = "space";
    } else {
      for (char c : platform::ascii_lowercase(accel_trim(raw))) {
        if (c != ' ' && c != '-') piece.push_back(c);
      }
      if (piece.empty()) continue;
    }
    for (const auto& [from, to] : kAccelSynonyms) {
      if (piece == from) {
        piece = to;
        break;
      }
    }
    (accel_is_modifier(piece) ? modifiers : keys).push_back(std::move(piece));
  }
  if (keys.empty()) return std::nullopt;
  std::stable_sort(modifiers.begin(), modifiers.end(),
                   [](const std::string& a, const std::string& b) { return modifier_rank(a) < modifier_rank(b); });
  modifiers.erase(std::unique(modifiers.begin(), modifiers.end()), modifiers.end());
  std::string out;
  for (const auto* list : {&modifiers, &keys}) {
    for (const std::string& piece : *list) {
      if (!out.empty()) out.push_back('+');
      out += piece;
    }
  }
  return out;
}

std::optional<std::string> name_shortcut_hint(std::string_view name) {
  const std::size_t open = name.find('(');
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t close = name.find(')', open + 1);
  if (close == std::string_view::npos) return std::nullopt;
  std::string hint = accel_trim(name.substr(open + 1, close - open - 1));
  if (hint.empty()) return std::nullopt;
  static constexpr std::array<std::string_view, 9> kModifierWords{"ctrl",    "control", "alt",     "shift", "win",
                                                                  "windows", "cmd",     "command", "meta"};
  for (std::string_view piece : accel_split_plus(hint)) {
    const std::string word = platform::ascii_lowercase(accel_trim(piece));
    if (std::find(kModifierWords.begin(), kModifierWords.end(), word) != kModifierWords.end()) return hint;
  }
  return std::nullopt;
}

std::optional<std::string> read_uia_string_property(const platform::ElementRef& element, platform::PropertyId id) {
  if (!element) return std::nullopt;
  const auto value = element->current_property(id);
  if (!value) return std::nullopt;
  const std::u16string* text = value->as_string();
  if (text == nullptr) return std::nullopt;
  const std::u16string_view trimmed = accel_trim_units(*text);
  if (trimmed.empty()) return std::nullopt;
  return platform::utf16_to_utf8(trimmed);
}

RootActivationGuard::RootActivationGuard(platform::Platform& platform, platform::WindowId target)
    : platform_(platform) {
  if (!win32::is_xaml_app_window(platform, target) && !win32::is_chromium_widget_window(platform, target)) return;
  platform::WindowId root = platform.windows().ancestor(target, platform::Ancestor::root);
  if (!root) root = target;
  // EnableWindow answers whether the window was disabled before.
  was_enabled_ = !platform.windows().enable_window(root, false);
  root_ = root;
}

RootActivationGuard::~RootActivationGuard() {
  if (root_) (void)platform_.windows().enable_window(root_, was_enabled_);
}

namespace {

// Invoke, else Toggle, on one matching element. `remembered` takes the
// failure text of a failed act.
AccelAct accel_act_on(UiaJobContext& context, platform::WindowId hwnd, const platform::ElementRef& element,
                      const std::string& candidate, std::string& remembered) {
  platform::Platform& platform = context.platform;
  const auto act = [&](auto interface, const char* label, auto call) -> AccelAct {
    if (context.is_abandoned()) return AccelAct::abandoned;
    platform::HrResult<void> done;
    {
      auto guard = suppress_root_activation(platform, hwnd);
      if (context.is_abandoned()) return AccelAct::abandoned;
      done = call(interface);
    }
    if (done) return AccelAct::invoked;
    remembered = "matched AcceleratorKey `" + candidate + "`, but Invoke / Toggle failed: " + label +
                 accel_com_text(platform, done.error());
    return AccelAct::failed;
  };
  if (auto pattern = element->current_pattern(platform::uia_pattern::invoke); pattern && *pattern) {
    if (auto invoke = (*pattern)->query_invoke(); invoke && *invoke) {
      return act(*invoke, "InvokePattern.Invoke: ", [](const platform::InvokePatternRef& p) { return p->invoke(); });
    }
  }
  if (auto pattern = element->current_pattern(platform::uia_pattern::toggle); pattern && *pattern) {
    if (auto toggle = (*pattern)->query_toggle(); toggle && *toggle) {
      return act(*toggle, "TogglePattern.Toggle: ", [](const platform::TogglePatternRef& p) { return p->toggle(); });
    }
  }
  remembered =
      "matched AcceleratorKey `" + candidate + "`, but the element exposes neither InvokePattern nor TogglePattern";
  return AccelAct::no_pattern;
}

}  // namespace

AcceleratorInvokeResult uia_accelerator_invoke_thread_main(UiaJobContext& context, AcceleratorInvokeJob& job) {
  platform::Platform& platform = context.platform;
  if (!job.hwnd) return AcceleratorInvokeResult::failed("invalid target hwnd 0");
  const auto wanted = normalize_accelerator_combo(job.combo);
  if (!wanted) return AcceleratorInvokeResult::failed("invalid accelerator combo `" + job.combo + "`");
  // Released in reverse order of creation when the body returns.
  const platform::AutomationRef automation = create_uia_automation(platform);
  if (!automation) return AcceleratorInvokeResult::failed("UI Automation is unavailable");
  auto window = automation->element_from_handle(job.hwnd);
  if (!window || !*window) {
    return AcceleratorInvokeResult::failed("ElementFromHandle(" + accel_hex(job.hwnd) + ") failed",
                                           accel_com_text(platform, accel_failure(window)));
  }
  auto condition = automation->create_true_condition();
  if (!condition || !*condition) {
    return AcceleratorInvokeResult::failed("CreateTrueCondition failed",
                                           accel_com_text(platform, accel_failure(condition)));
  }
  auto found = (*window)->find_all(platform::tree_scope::subtree, *condition);
  if (!found || !*found) {
    return AcceleratorInvokeResult::failed("FindAll(TreeScope_Subtree) on " + accel_hex(job.hwnd) + " failed",
                                           accel_com_text(platform, accel_failure(found)));
  }
  const std::int32_t length = (*found)->length().value_or(0);
  std::optional<std::string> remembered;
  for (std::int32_t i = 0; i < length; ++i) {
    auto element = (*found)->element(i);
    if (!element || !*element) continue;
    // An element that has an AcceleratorKey is judged by it alone.
    std::optional<std::string> candidate = read_uia_string_property(*element, platform::uia_property::accelerator_key);
    if (!candidate) {
      const auto name = read_uia_string_property(*element, platform::uia_property::name);
      if (name) candidate = name_shortcut_hint(*name);
      if (!candidate) continue;
    }
    const auto canonical = normalize_accelerator_combo(*candidate);
    if (!canonical || *canonical != *wanted) continue;
    if (context.is_abandoned()) break;
    std::string failure;
    const AccelAct outcome = accel_act_on(context, job.hwnd, *element, *candidate, failure);
    if (outcome == AccelAct::invoked) return AcceleratorInvokeResult::invoked();
    if (outcome == AccelAct::abandoned) break;
    remembered = std::move(failure);
  }
  if (remembered) return AcceleratorInvokeResult::failed(std::move(*remembered));
  return AcceleratorInvokeResult::not_found(static_cast<std::uint64_t>(std::max(length, 0)));
}

AcceleratorInvokeResult run_accelerator_invoke_job(const UiaWorkerEnv& env, std::string_view combo,
                                                   platform::WindowId hwnd,
                                                   const std::shared_ptr<single_flight::SingleFlight>& gate) {
  auto outcome = run_uia_job<AcceleratorInvokeResult>(
      env, gate, "accelerator invoke", accelerator_invoke_wait, AcceleratorInvokeJob{std::string(combo), hwnd},
      [](UiaJobContext& context, AcceleratorInvokeJob& job) {
        return uia_accelerator_invoke_thread_main(context, job);
      });
  if (outcome.status == UiaJobStatus::reply && outcome.reply) return std::move(*outcome.reply);
  // Busy, SpawnFailed, TimedOut and Ended read alike to the tool; the wait
  // already marked the gate after a timeout.
  return AcceleratorInvokeResult::failed(
      "UIA accelerator scan exceeded " +
      std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(accelerator_invoke_wait).count()) +
      "ms; a UIA provider in the target app is likely unresponsive");
}

}  // namespace zor::driver::platform_windows::uia
