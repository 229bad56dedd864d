#pragma once

// Keyboard input delivered to one exact top-level window through the input
// stream. The stream goes to whatever window is in front, so a delivery
// makes the target the foreground window, proves that the foreground
// belongs to the target, inserts the input, proves that the target's queue
// read it (a sentinel key's toggle, read through the input state the
// calling thread shares with the target while attached), and hands the
// foreground back. Where a proof fails it stops and says exactly what
// happened; it never retries, because input inserted but not proven read
// may still surface somewhere and repeating it could type it twice.
//
// Everything here runs on the calling thread, start to finish: the
// attachment, its message hook and the sent-message tally belong to that
// thread. Callers run a delivery on a blocking worker and serialise input
// to one target themselves. Every wait goes through the seam's `Threads`
// on the desktop's clock.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "driver/platform-windows/input/keys.h"
#include "platform/platform.h"

namespace zor::driver::platform_windows::input {

// How far a delivery's input got. Its value once the attachment is released
// decides whether the previous foreground window comes back.
enum class DeliveryTurn {
  NotSent,    // nothing inserted yet
  Drained,    // the target's queue was proven to have read everything inserted
  Settled,    // inserted without an attachment; the fixed settle pause passed
  Undrained,  // inserted and not proven read
  Lost,       // a window outside the target took the foreground before the rest was sent
};
std::string_view delivery_turn_name(DeliveryTurn turn);

// A delivery that left the target in front: the error it ended with and the
// turn that kept the foreground where it was.
struct ForegroundNotRestored {
  std::string error;  // the wrapped error's text
  DeliveryTurn turn = DeliveryTurn::Undrained;

  // "{error} Focus was not restored: {reason}".
  std::string text() const;
  // "ForegroundNotRestored { turn: Undrained }".
  std::string debug_text() const;
};

// A failed delivery: a message, or a message wrapped as
// `ForegroundNotRestored`. Callers test the form, never the text.
class DeliveryError {
 public:
  explicit DeliveryError(std::string message) : value_(std::move(message)) {}
  explicit DeliveryError(ForegroundNotRestored wrapped) : value_(std::move(wrapped)) {}

  // The display text.
  std::string text() const;
  // The wrapped form, or null for a plain message.
  const ForegroundNotRestored* not_restored() const { return std::get_if<ForegroundNotRestored>(&value_); }

 private:
  std::variant<std::string, ForegroundNotRestored> value_;
};

using DeliveryResult = std::expected<void, DeliveryError>;

// "0x" and the handle in lower-case hexadecimal without leading zeros.
std::string hwnd_text(platform::WindowId window);
// "Untrusted", "Low", "Medium", "Medium+", "High", "System" or "unknown".
std::string_view integrity_level_name(std::uint32_t level);

// Input that crosses to a process of higher integrity is dropped silently
// by the system, so this runs before anything is sent: the UIPI message when
// the driver's level is below the target's; a level that cannot be read
// lets the delivery pass.
DeliveryResult check_target_integrity_level(platform::Platform& platform, platform::WindowId target);

// Makes the window the foreground window (attached to the current
// foreground thread while asking); whether it now is.
bool force_foreground_window(platform::Platform& platform, platform::WindowId window);
struct EnsureForeground {
  bool foreground = false;
  bool first_try_failed = false;
};
// At most four tries: at once, again after a press of the unassigned key
// 0xFC, then twice more after 25 ms each; a last 25 ms pause when all fail.
EnsureForeground ensure_foreground_window(platform::Platform& platform, platform::WindowId window);
// Polls every 10 ms, for up to 500 ms, until the window is its thread's
// active window.
bool wait_until_window_active(platform::Platform& platform, platform::WindowId window);

// What later foreground checks remember of the target once it is active.
struct TargetIdentity {
  bool owner_known = false;
  platform::WindowId owner;  // meaningless when `owner_known` is false
  platform::WindowId window;
  platform::ProcessId process_id = 0;
};
// Nothing when the target is not a window or its process id reads 0.
std::optional<TargetIdentity> capture_target_identity(platform::Platform& platform, platform::WindowId window);
// Whether `candidate` counts as the target: the target itself or a visible
// window of its process that the target owns (through the owner chain), or,
// once the target vanished, its recorded owner. `after_action` is the check
// after a foreground click, which also accepts a vanished unowned target.
bool foreground_belongs_to_target(platform::Platform& platform, const TargetIdentity& identity,
                                  platform::WindowId candidate, bool after_action);

// Messages other threads sent to the calling thread while attached, by
// (message id, destination window class; the window's handle when it has
// no class name).
using SentMessageTally = std::map<std::pair<std::uint32_t, std::string>, std::uint32_t>;

// The calling thread's attachment to the foreground window's input queue.
// Releasing it (the destructor does, on every path) unhooks and detaches.
class InputAttachment {
 public:
  enum class Status { not_attached, attached_without_hook, attached_with_hook };

  InputAttachment() = default;
  InputAttachment(InputAttachment&& other) noexcept;
  InputAttachment& operator=(InputAttachment&& other) noexcept;
  InputAttachment(const InputAttachment&) = delete;
  InputAttachment& operator=(const InputAttachment&) = delete;
  ~InputAttachment();

  bool attached() const { return status != Status::not_attached; }

  Status status = Status::not_attached;
  platform::HookHandle hook;
  platform::ThreadId driver_thread = 0;
  platform::ThreadId target_thread = 0;
  // Counters saturate at their maximum.
  std::uint32_t sent_batches = 0;      // pumps that found a sent message waiting
  std::uint32_t retrieved = 0;         // messages the calling thread removed from its queue
  std::uint32_t input_for_target = 0;  // of those, keyboard, mouse and raw input it swallowed
  std::uint32_t queue_before = 0;      // GetQueueStatus(QS_ALLINPUT) before attaching
  std::uint32_t queue_after = 0;       // and after
  // Filled by the hook; kept apart so the hook's view of it survives moves.
  std::unique_ptr<SentMessageTally> tally = std::make_unique<SentMessageTally>();

 private:
  friend InputAttachment attach_input_to_target_thread(platform::Platform&, platform::WindowId);
  friend void release_input_hook_and_attach(InputAttachment&);
  platform::Platform* platform_ = nullptr;
};

// Attaches the calling thread to the window's thread (not attached when
// that is the calling thread, unknown, or the attach fails), after emptying
// the calling thread's own queue, and hooks the messages sent to it.
InputAttachment attach_input_to_target_thread(platform::Platform& platform, platform::WindowId window);
// Unhooks and detaches; failures are ignored. Safe to call twice.
void release_input_hook_and_attach(InputAttachment& attachment);

// One wait while attached: counts a waiting sent message, empties the
// calling thread's queue (up to 64 messages; input is counted, not
// dispatched), then sleeps the pause or yields when it is zero.
void pump_attached_queue(platform::Platform& platform, InputAttachment& attachment, std::chrono::milliseconds pause);
// Sends the sentinel key's own down and up and waits up to 2000 ms (5 ms
// pumps) until its toggle changed with no input swallowed.
bool confirm_input_with_sentinel_key(platform::Platform& platform, InputAttachment& attachment);

enum class SendOutcome { confirmed, short_insert, unconfirmed };
struct SendConfirmation {
  SendOutcome outcome = SendOutcome::unconfirmed;
  std::uint32_t inserted = 0;
};
// Sends records that end with the sentinel pair and waits up to 2000 ms
// (yielding pumps) until the sentinel is up, toggled, and no input was
// swallowed.
SendConfirmation send_input_and_confirm(platform::Platform& platform, InputAttachment& attachment,
                                        std::span<const platform::InputRecord> records);

// "no foreground window", or "{title} ({process file name})".
std::string describe_window_owner(platform::Platform& platform, platform::WindowId window);
// The attachment's diagnostics for a stalled delivery.
std::string describe_attached_queue_state(platform::Platform& platform, const InputAttachment& attachment,
                                          platform::WindowId window);
// "STA", "MTA", "NA", "other", or "none" when the type could not be read.
std::string_view apartment_type_name(const std::expected<std::int32_t, platform::HResult>& type);
// The message of a foreground window whose thread did not activate it.
DeliveryError gui_thread_focus_error(platform::Platform& platform, platform::WindowId target,
                                     platform::WindowId foreground, std::string_view operation);
// The message of a window outside the target that holds the foreground.
DeliveryError foreign_foreground_error(platform::Platform& platform, platform::WindowId window, std::string_view text);

// Presses one key, optionally with modifiers (names that are not modifiers
// are skipped), in the target window; a single character the target's
// layout cannot press as a key is typed as text.
DeliveryResult deliver_foreground_keyboard_input(platform::Platform& platform, platform::WindowId target,
                                                 std::string_view key_name, std::span<const std::string> modifiers);
// A step run once the target is in front and its identity is known, before
// the delivery waits for the foreground to belong to the target; its error
// ends the delivery before anything is typed and the previous foreground
// window comes back.
using ForegroundStep = std::function<DeliveryResult()>;
DeliveryResult deliver_foreground_keyboard_input(platform::Platform& platform, platform::WindowId target,
                                                 std::string_view key_name, std::span<const std::string> modifiers,
                                                 const ForegroundStep& before_ownership);
// Types a whole text in the target window through the same steps, in
// chunks of at most 16 units, each proven read before the next is sent.
DeliveryResult deliver_foreground_text(platform::Platform& platform, platform::WindowId target, std::string_view text);
// The same, with a step (an element focus) run where the key delivery runs
// it, and a pause between characters: with a pause every unit is a batch of
// its own (each half of a surrogate pair too) and the pause is slept after
// every confirmed batch but the last. Without an attachment the whole text
// goes out in one SendInput and the pause does not apply.
DeliveryResult deliver_foreground_text(platform::Platform& platform, platform::WindowId target, std::string_view text,
                                       const ForegroundStep& before_ownership, std::chrono::milliseconds pause);

}  // namespace zor::driver::platform_windows::input
