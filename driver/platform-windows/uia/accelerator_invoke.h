#pragma once

// The hotkey tool's background route for XAML, WinUI and packaged
// applications: instead of sending keys, find the element of the target
// window that advertises the requested shortcut (its AcceleratorKey, or a
// hint such as "Save (Ctrl+S)" in its name) and invoke or toggle it, with no
// focus change and no input in the system queue. The scan runs as a blocking
// UI Automation job on a one-shot worker thread under `uia_worker_gate`.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/single_flight/single_flight.h"
#include "driver/platform-windows/uia/worker.h"
#include "platform/platform.h"

namespace zor::driver::platform_windows::uia {

// The job's inputs.
struct AcceleratorInvokeJob {
  std::string combo;  // as the caller wrote it ("ctrl+shift+s")
  platform::WindowId hwnd;
};

// The worker's one message, and the caller's result.
struct AcceleratorInvokeResult {
  enum class Kind { not_found, invoked, failed };
  Kind kind = Kind::failed;
  // not_found: the elements the subtree search returned (0 when their
  // number could not be read).
  std::uint64_t scanned = 0;
  // failed: the error's message and, for a COM failure, the COM error's
  // text ("message (0x80004005)") as its cause.
  std::string message;
  std::optional<std::string> cause;

  static AcceleratorInvokeResult not_found(std::uint64_t scanned) { return {Kind::not_found, scanned, {}, {}}; }
  static AcceleratorInvokeResult invoked() { return {Kind::invoked, 0, {}, {}}; }
  static AcceleratorInvokeResult failed(std::string message, std::optional<std::string> cause = std::nullopt) {
    return {Kind::failed, 0, std::move(message), std::move(cause)};
  }
  friend bool operator==(const AcceleratorInvokeResult&, const AcceleratorInvokeResult&) = default;
};

// The canonical form of a combination: modifiers (ctrl, shift, alt, win, in
// that order, each once) then the keys in their order, joined with "+";
// nothing when the text names no key. "Shift+Ctrl+S" and "ctrl + shift + s"
// are both "ctrl+shift+s"; "Cmd+Q" is "win+q"; "Ctrl+Shift" has none.
std::optional<std::string> normalize_accelerator_combo(std::string_view text);

// The sort key of a canonical modifier: ctrl 0, shift 1, alt 2, win 3
// (anything else after them).
int modifier_rank(std::string_view modifier);

// The shortcut a name advertises in its first parenthesised group
// ("Save (Ctrl+S)" gives "Ctrl+S"), when that group names a modifier; later
// groups are not looked at.
std::optional<std::string> name_shortcut_hint(std::string_view name);

// The element's current string property, trimmed of white space; nothing
// for a failed read, another type or a blank text.
std::optional<std::string> read_uia_string_property(const platform::ElementRef& element, platform::PropertyId id);

// Keeps a XAML-app or Chromium widget window's root from activating while
// one call acts on its element: the root is disabled for the guard's life
// and then put back to the state it had. Does nothing for other windows.
class RootActivationGuard {
 public:
  RootActivationGuard(platform::Platform& platform, platform::WindowId target);
  ~RootActivationGuard();
  RootActivationGuard(const RootActivationGuard&) = delete;
  RootActivationGuard& operator=(const RootActivationGuard&) = delete;

 private:
  platform::Platform& platform_;
  platform::WindowId root_;  // null: nothing was disabled
  bool was_enabled_ = true;
};

// The guard for the one call that acts on an element of `target`.
[[nodiscard]] inline RootActivationGuard suppress_root_activation(platform::Platform& platform,
                                                                  platform::WindowId target) {
  return RootActivationGuard(platform, target);
}

// The job's body, on the worker thread: checks its inputs, searches the
// window's subtree and acts on the first matching element that can be
// invoked or toggled.
AcceleratorInvokeResult uia_accelerator_invoke_thread_main(UiaJobContext& context, AcceleratorInvokeJob& job);

inline constexpr std::chrono::seconds accelerator_invoke_wait{4};

// The hotkey tool's step: runs the job on `gate` (the process's
// `uia_worker_gate` unless a test gives its own) and waits 4 s. A reply is
// the result; a busy gate, a thread that could not start, a timeout and a
// worker that ended without replying all fail with the "scan exceeded"
// error.
AcceleratorInvokeResult run_accelerator_invoke_job(
    const UiaWorkerEnv& env, std::string_view combo, platform::WindowId hwnd,
    const std::shared_ptr<single_flight::SingleFlight>& gate = single_flight::uia_worker_gate());

}  // namespace zor::driver::platform_windows::uia
