#include "driver/platform-windows/input/foreground.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <vector>

#include "common/utf8.h"
#include "driver/core/targeting/shared_arguments.h"
#include "driver/platform-windows/input/foreground_settle.h"
#include "driver/platform-windows/win32/window_classification.h"
#include "platform/text.h"

namespace zor::driver::platform_windows::input {
namespace {

using platform::InputRecord;
using platform::Platform;
using platform::WindowId;
using std::chrono::milliseconds;

constexpr std::uint8_t kForegroundNudgeKey = 0xFC;  // unassigned: wakes the foreground rules
constexpr std::size_t kDeliveryTitleCapacity = 256;
constexpr std::size_t kDeliveryClassCapacity = 256;
constexpr int kDeliveryDrainLimit = 64;
constexpr int kOwnerWalkLimit = 64;
constexpr milliseconds kDeliveryPollStep{10};
constexpr milliseconds kForegroundWait{500};
constexpr milliseconds kActivationWait{500};
constexpr milliseconds kOwnershipWait{250};
constexpr milliseconds kRetryPause{25};
constexpr milliseconds kSettlePause{40};
constexpr milliseconds kSentinelWait{2000};
constexpr milliseconds kSentinelKeyPump{5};
constexpr std::uint32_t kNullAnswerTimeoutMs = 200;
constexpr std::size_t kTallyEntriesShown = 4;

constexpr std::string_view kUipiDocumentation =
    "https://learn.microsoft.com/en-us/windows/win32/winauto/uiauto-securityoverview";

void delivery_saturating_increment(std::uint32_t& counter) {
  if (counter != std::numeric_limits<std::uint32_t>::max()) ++counter;
}

bool delivery_is_input_message(std::uint32_t message) {
  namespace wm = platform::window_message;
  return (message >= wm::key_down && message <= wm::key_last) ||
         (message >= wm::mouse_first && message <= wm::mouse_last) || message == wm::input;
}

template <class T>
std::string delivery_decimal(T value) {
  std::array<char, 24> buffer{};
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  return std::string(buffer.data(), end);
}

std::string delivery_hex(std::uint64_t value, int min_width) {
  std::array<char, 24> buffer{};
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, 16);
  std::string digits(buffer.data(), end);
  if (static_cast<int>(digits.size()) < min_width) digits.insert(0, static_cast<std::size_t>(min_width) - digits.size(), '0');
  return digits;
}

std::string delivery_queue_bits(std::uint32_t value) { return "0x" + delivery_hex(value, 8); }

Clock::Steady foreground_now(Platform& platform) { return platform.clock().now(); }

platform::ThreadId delivery_window_thread(Platform& platform, WindowId window) {
  const auto owner = platform.windows().thread_process(window);
  return owner ? owner->thread : 0;
}

// The previous foreground window comes back unless it is gone or is the
// target; the answer does not matter.
void restore_foreground(Platform& platform, WindowId previous, WindowId target) {
  if (previous && previous != target) (void)platform.windows().set_foreground_window(previous);
}

// The active and focus windows of the window's thread; null when the
// thread cannot be read.
platform::GuiThreadInfo delivery_thread_windows(Platform& platform, WindowId window) {
  const platform::ThreadId thread = delivery_window_thread(platform, window);
  if (thread == 0) return {};
  auto info = platform.messages().gui_thread_info(thread, platform::kGuiThreadInfoSize);
  return info ? *info : platform::GuiThreadInfo{};
}

std::vector<InputRecord> sentinel_pair() {
  return {InputRecord::key({kSentinelKey, 0, 0, 0, 0}),
          InputRecord::key({kSentinelKey, 0, platform::keyboard_flags::key_up, 0, 0})};
}

bool sentinel_toggled(std::int16_t before, std::int16_t now) { return (before & 1) != (now & 1); }

core::targeting::TypingUnitClass typing_class(const TextUnit& unit) {
  switch (classify_text_unit(unit)) {
    case UnitClass::high_surrogate: return core::targeting::TypingUnitClass::high_surrogate;
    case UnitClass::enter_or_tab: return core::targeting::TypingUnitClass::own_key_press;
    case UnitClass::ordinary: break;
  }
  return core::targeting::TypingUnitClass::ordinary;
}

constexpr std::string_view kDeliveryBlockedTail =
    " Windows blocked the rest: the target runs at a higher integrity level than the Driver (UIPI), or the input "
    "desktop is locked or showing a secure prompt. To drive an elevated app, run the Driver elevated (the default "
    "autostart daemon is).";

// What one delivery inserts: key records, or text units.
using DeliveryPayload = std::variant<std::vector<InputRecord>, std::vector<TextUnit>>;

struct DeliveryStepOutcome {
  std::optional<DeliveryError> error;
  DeliveryTurn turn = DeliveryTurn::NotSent;
};

DeliveryStepOutcome send_key_records(Platform& platform, InputAttachment& attachment, const std::vector<InputRecord>& records,
                             std::string_view operation) {
  DeliveryStepOutcome out;
  const std::uint32_t inserted = platform.input().send_input(records, platform::kInputRecordSize);
  if (inserted < records.size()) {
    if (inserted > 0) out.turn = DeliveryTurn::Undrained;
    out.error = DeliveryError("SendInput inserted only " + delivery_decimal(inserted) + " of " + delivery_decimal(records.size()) +
                              " events." + std::string(kDeliveryBlockedTail));
    return out;
  }
  if (!attachment.attached()) {
    platform.threads().sleep(static_cast<std::uint32_t>(kSettlePause.count()));
    return out;
  }
  if (!confirm_input_with_sentinel_key(platform, attachment)) {
    const WindowId now = platform.windows().foreground_window();
    out.turn = DeliveryTurn::Undrained;
    out.error = DeliveryError("input_delivery_stalled: Windows did not confirm that the target read the " +
                              std::string(operation) +
                              " input within 2000 ms. It was inserted and may still appear in the target. Nothing "
                              "was retried; inspect the target before repeating it. Foreground window now: " +
                              describe_window_owner(platform, now) + ". " +
                              describe_attached_queue_state(platform, attachment, now));
  }
  return out;
}

// Unit ranges [first, last): the 16-unit batches, or with a pause every
// unit on its own (each half of a surrogate pair too).
std::vector<std::pair<std::size_t, std::size_t>> text_batches(const std::vector<TextUnit>& units, milliseconds pause) {
  std::vector<std::pair<std::size_t, std::size_t>> batches;
  if (pause.count() > 0) {
    batches.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) batches.emplace_back(i, i + 1);
    return batches;
  }
  std::vector<core::targeting::TypingUnitClass> classes;
  classes.reserve(units.size());
  for (const TextUnit& unit : units) classes.push_back(typing_class(unit));
  for (const auto& [first, last] : core::targeting::split_typing_batches(classes)) batches.emplace_back(first, last);
  return batches;
}

DeliveryStepOutcome send_text_units(Platform& platform, InputAttachment& attachment, const TargetIdentity& identity,
                            const std::vector<TextUnit>& units, std::string_view operation, milliseconds pause) {
  DeliveryStepOutcome out;
  const std::size_t count = units.size();
  if (!attachment.attached()) {
    const auto records = keys_to_inputs(platform.input(), units, false);
    const std::uint32_t inserted = platform.input().send_input(records, platform::kInputRecordSize);
    if (inserted > 0) out.turn = DeliveryTurn::Undrained;
    if (inserted < records.size()) {
      out.error = DeliveryError("SendInput inserted only " + delivery_decimal(inserted) + " of " + delivery_decimal(records.size()) +
                                " key events." + std::string(kDeliveryBlockedTail));
      return out;
    }
    platform.threads().sleep(static_cast<std::uint32_t>(kSettlePause.count()));
    out.turn = DeliveryTurn::Settled;
    return out;
  }
  for (const auto& [first, last] : text_batches(units, pause)) {
    const WindowId before = platform.windows().foreground_window();
    if (!foreground_belongs_to_target(platform, identity, before, false)) {
      out.turn = DeliveryTurn::Lost;
      out.error = foreign_foreground_error(platform, before,
                                           delivery_decimal(first) + " of " + delivery_decimal(count) +
                                               " text units were read and the remaining " + delivery_decimal(count - first) +
                                               " were not sent.");
      return out;
    }
    const auto records = keys_to_inputs(platform.input(), std::span(units).subspan(first, last - first), true);
    const SendConfirmation sent = send_input_and_confirm(platform, attachment, records);
    const std::string span_text = delivery_decimal(first + 1) + ".." + delivery_decimal(last) + " of " + delivery_decimal(count);
    switch (sent.outcome) {
      case SendOutcome::confirmed:
        out.turn = DeliveryTurn::Drained;
        // The pause goes between characters, never after the last one.
        if (pause.count() > 0 && last < count) platform.threads().sleep(static_cast<std::uint32_t>(pause.count()));
        continue;
      case SendOutcome::short_insert:
        if (sent.inserted > 0) out.turn = DeliveryTurn::Undrained;
        out.error = DeliveryError("SendInput inserted only " + delivery_decimal(sent.inserted) + " of " +
                                  delivery_decimal(records.size()) + " key events for text units " + span_text + " (" +
                                  delivery_decimal(first) + " earlier units were read)." + std::string(kDeliveryBlockedTail));
        return out;
      case SendOutcome::unconfirmed: {
        out.turn = DeliveryTurn::Undrained;
        const WindowId now = platform.windows().foreground_window();
        if (foreground_belongs_to_target(platform, identity, now, false)) {
          out.error = DeliveryError("text_delivery_stalled: the target did not read text units " + span_text +
                                    " within 2000 ms; " + delivery_decimal(first) +
                                    " earlier units were read. Those units were inserted and may still appear in "
                                    "the target. Nothing was retried; inspect the target before sending the rest. "
                                    "Foreground window now: " +
                                    describe_window_owner(platform, now) + ". " +
                                    describe_attached_queue_state(platform, attachment, now));
        } else {
          out.error = foreign_foreground_error(platform, now,
                                               "the target did not read text units " + span_text + " within 2000 ms; " +
                                                   delivery_decimal(first) +
                                                   " earlier units were read. Those units were inserted and may "
                                                   "still appear in another window.");
        }
        return out;
      }
    }
  }
  if (out.turn != DeliveryTurn::Drained) {
    if (confirm_input_with_sentinel_key(platform, attachment)) {
      out.turn = DeliveryTurn::Drained;
    } else {
      const WindowId now = platform.windows().foreground_window();
      out.turn = DeliveryTurn::Undrained;
      out.error = DeliveryError("input_delivery_stalled: Windows did not confirm that the target read the " +
                                std::string(operation) +
                                " input within 2000 ms. It was inserted and may still appear in the target. Nothing "
                                "was retried; inspect the target before repeating it. Foreground window now: " +
                                describe_window_owner(platform, now) + ". " +
                                describe_attached_queue_state(platform, attachment, now));
    }
  }
  return out;
}

// Steps common to keys and text, from bringing the target to the front to
// the restore rule.
DeliveryResult deliver_payload(Platform& platform, WindowId target, const DeliveryPayload& payload,
                               std::string_view operation, const ForegroundStep* before_ownership = nullptr,
                               milliseconds pause = milliseconds(0)) {
  platform::Windows& windows = platform.windows();
  const WindowId previous = windows.foreground_window();
  (void)ensure_foreground_window(platform, target);
  const auto front_deadline = foreground_now(platform) + kForegroundWait;
  while (windows.foreground_window() != target) {
    if (foreground_now(platform) >= front_deadline) {
      const WindowId actual = windows.foreground_window();
      restore_foreground(platform, previous, target);
      return std::unexpected(DeliveryError(
          "foreground_unavailable: Windows did not confirm exact target HWND " + hwnd_text(target) + " for " +
          std::string(operation) + " within 500 ms (actual foreground HWND " + hwnd_text(actual) +
          "). Windows refused the foreground change, usually because another window holds the foreground lock; no "
          "input was sent. Retry, or use background delivery where the target accepts it."));
    }
    platform.threads().sleep(static_cast<std::uint32_t>(kDeliveryPollStep.count()));
  }
  if (!wait_until_window_active(platform, target)) {
    restore_foreground(platform, previous, target);
    return std::unexpected(gui_thread_focus_error(platform, target, target, operation));
  }
  const auto identity = capture_target_identity(platform, target);
  if (!identity) {
    restore_foreground(platform, previous, target);
    return std::unexpected(DeliveryError("foreground_unavailable: exact target HWND " + hwnd_text(target) +
                                         " disappeared before " + std::string(operation) + "; no input was sent"));
  }

  // From here on every exit ends with the release and the restore rule.
  DeliveryStepOutcome outcome;
  InputAttachment attachment;
  // The caller's step (an element focus) runs while the target is in front
  // and before anything is typed: its error leaves the turn NotSent.
  if (before_ownership != nullptr && *before_ownership) {
    if (auto stepped = (*before_ownership)(); !stepped) {
      restore_foreground(platform, previous, target);
      return std::unexpected(std::move(stepped.error()));
    }
  }
  WindowId foreground = windows.foreground_window();
  const auto own_deadline = foreground_now(platform) + kOwnershipWait;
  bool owned = foreground_belongs_to_target(platform, *identity, foreground, false);
  while (!owned && foreground_now(platform) < own_deadline) {
    platform.threads().sleep(static_cast<std::uint32_t>(kDeliveryPollStep.count()));
    foreground = windows.foreground_window();
    owned = foreground_belongs_to_target(platform, *identity, foreground, false);
  }
  if (!owned) {
    outcome.error = DeliveryError("foreground_unavailable: exact target HWND " + hwnd_text(target) +
                                  " or a verified same-process owned window was not foreground while preparing " +
                                  std::string(operation) + " (actual foreground HWND " + hwnd_text(foreground) +
                                  "); no input was sent");
  } else if (!wait_until_window_active(platform, foreground)) {
    outcome.error = gui_thread_focus_error(platform, target, foreground, operation);
  } else {
    attachment = attach_input_to_target_thread(platform, foreground);
    if (const auto* records = std::get_if<std::vector<InputRecord>>(&payload)) {
      outcome = send_key_records(platform, attachment, *records, operation);
    } else {
      outcome =
          send_text_units(platform, attachment, *identity, std::get<std::vector<TextUnit>>(payload), operation, pause);
    }
  }
  release_input_hook_and_attach(attachment);
  switch (outcome.turn) {
    case DeliveryTurn::NotSent:
    case DeliveryTurn::Drained:
    case DeliveryTurn::Settled:
      restore_foreground(platform, previous, target);
      if (outcome.error) return std::unexpected(std::move(*outcome.error));
      return {};
    case DeliveryTurn::Undrained:
    case DeliveryTurn::Lost:
      break;
  }
  // Only a failed delivery leaves the input unproven or the foreground lost.
  std::string inner = outcome.error ? outcome.error->text() : std::string();
  return std::unexpected(DeliveryError(ForegroundNotRestored{std::move(inner), outcome.turn}));
}

}  // namespace

std::string_view delivery_turn_name(DeliveryTurn turn) {
  switch (turn) {
    case DeliveryTurn::NotSent: return "NotSent";
    case DeliveryTurn::Drained: return "Drained";
    case DeliveryTurn::Settled: return "Settled";
    case DeliveryTurn::Undrained: return "Undrained";
    case DeliveryTurn::Lost: return "Lost";
  }
  return "Undrained";
}

std::string ForegroundNotRestored::text() const {
  const std::string_view reason =
      turn == DeliveryTurn::Lost
          ? "another window took the foreground during the call, and the driver does not take it back."
          : "the target window stays in front so input it has not read yet cannot reach the previously foreground "
            "window. Bring that window back once the target settles.";
  return error + " Focus was not restored: " + std::string(reason);
}

std::string ForegroundNotRestored::debug_text() const {
  return "ForegroundNotRestored { turn: " + std::string(delivery_turn_name(turn)) + " }";
}

std::string DeliveryError::text() const {
  if (const auto* wrapped = not_restored()) return wrapped->text();
  return std::get<std::string>(value_);
}

std::string hwnd_text(WindowId window) { return "0x" + delivery_hex(window.value, 0); }

std::string_view integrity_level_name(std::uint32_t level) {
  switch (level) {
    case platform::integrity_level::untrusted: return "Untrusted";
    case platform::integrity_level::low: return "Low";
    case platform::integrity_level::medium: return "Medium";
    case platform::integrity_level::medium_plus: return "Medium+";
    case platform::integrity_level::high: return "High";
    case platform::integrity_level::system: return "System";
    default: return "unknown";
  }
}

DeliveryResult check_target_integrity_level(Platform& platform, WindowId target) {
  const auto owner = platform.windows().thread_process(target);
  if (!owner || owner->thread == 0 || owner->process == 0) return {};
  platform::Processes& processes = platform.processes();
  const auto own = processes.current_process_integrity_level();
  if (!own) return {};
  const auto opened = processes.open_process(owner->process, platform::process_access::query_limited_information);
  if (!opened || !*opened) return {};
  const platform::UniqueProcessHandle handle(processes, *opened);
  const auto theirs = processes.process_integrity_level(handle.get());
  if (!theirs || *own >= *theirs) return {};
  return std::unexpected(DeliveryError(
      "UIPI: target hwnd " + hwnd_text(target) + " (pid " + delivery_decimal(owner->process) + ") is at " +
      std::string(integrity_level_name(*theirs)) + " integrity; zor-driver is at " +
      std::string(integrity_level_name(*own)) +
      " integrity. PostMessage to a higher-integrity window is silently dropped by the target's message pump \u2014 "
      "the call would return success but no input would land. Common cause: a Win32 app whose application manifest "
      "requests `requireAdministrator` (most Program-Files installs of Notepad++, VS Code system-scope, etc. land at "
      "High integrity). Run the daemon elevated to drive these, or use a non-elevated copy of the target. See " +
      std::string(kUipiDocumentation)));
}

bool force_foreground_window(Platform& platform, WindowId window) {
  platform::Windows& windows = platform.windows();
  const WindowId current = windows.foreground_window();
  if (current == window) return true;
  const platform::ThreadId their_thread = current ? delivery_window_thread(platform, current) : 0;
  const platform::ThreadId own_thread = platform.threads().current_thread_id();
  if (their_thread != 0 && their_thread != own_thread) {
    platform::Messages& messages = platform.messages();
    const bool attached = messages.attach_thread_input(own_thread, their_thread, true).has_value();
    (void)windows.set_foreground_window(window);
    if (attached) (void)messages.attach_thread_input(own_thread, their_thread, false);
  } else {
    (void)windows.set_foreground_window(window);
  }
  return windows.foreground_window() == window;
}

EnsureForeground ensure_foreground_window(Platform& platform, WindowId window) {
  // This action owns the foreground from here: earlier settles stand down.
  note_foreground_action_begun();
  if (force_foreground_window(platform, window)) return {true, false};
  platform.input().keybd_event(kForegroundNudgeKey, 0, 0, 0);
  platform.input().keybd_event(kForegroundNudgeKey, 0, platform::keyboard_flags::key_up, 0);
  if (force_foreground_window(platform, window)) return {true, true};
  for (int attempt = 0; attempt < 2; ++attempt) {
    platform.threads().sleep(static_cast<std::uint32_t>(kRetryPause.count()));
    if (force_foreground_window(platform, window)) return {true, true};
  }
  platform.threads().sleep(static_cast<std::uint32_t>(kRetryPause.count()));
  return {false, true};
}

bool wait_until_window_active(Platform& platform, WindowId window) {
  const auto deadline = foreground_now(platform) + kActivationWait;
  while (true) {
    const platform::ThreadId thread = delivery_window_thread(platform, window);
    if (thread != 0) {
      const auto info = platform.messages().gui_thread_info(thread, platform::kGuiThreadInfoSize);
      if (info && info->active == window) return true;
    }
    if (foreground_now(platform) >= deadline) return false;
    platform.threads().sleep(static_cast<std::uint32_t>(kDeliveryPollStep.count()));
  }
}

std::optional<TargetIdentity> capture_target_identity(Platform& platform, WindowId window) {
  platform::Windows& windows = platform.windows();
  if (!windows.is_window(window)) return std::nullopt;
  const auto owner = windows.thread_process(window);
  if (!owner || owner->process == 0) return std::nullopt;
  TargetIdentity identity;
  const auto owned_by = windows.owner(window);
  identity.owner_known = owned_by && *owned_by;
  if (identity.owner_known) identity.owner = *owned_by;
  identity.window = window;
  identity.process_id = owner->process;
  return identity;
}

bool foreground_belongs_to_target(Platform& platform, const TargetIdentity& identity, WindowId candidate,
                                  bool after_action) {
  platform::Windows& windows = platform.windows();
  const auto live_process = [&](WindowId window) -> std::optional<platform::ProcessId> {
    if (!window || !windows.is_window(window)) return std::nullopt;
    const auto owner = windows.thread_process(window);
    if (!owner || owner->thread == 0 || owner->process == 0) return std::nullopt;
    return owner->process;
  };
  const WindowId target = identity.window;
  const auto target_process = live_process(target);
  const bool target_alive = target_process.has_value();
  const auto candidate_process = live_process(candidate);
  const bool candidate_visible = candidate_process.has_value() && windows.is_visible(candidate);
  const auto owned_by_target = [&] {
    if (candidate == target) return true;
    WindowId current = candidate;
    for (int step = 0; step < kOwnerWalkLimit; ++step) {
      const auto next = windows.owner(current);
      if (!next || !*next || *next == current || *next == candidate) return false;
      if (*next == target) return true;
      current = *next;
    }
    return false;
  };
  const bool vanished =
      !target_alive || (after_action && !windows.is_visible(target) && *target_process == identity.process_id);
  if (after_action && !identity.owner_known && vanished) return true;
  if (!candidate_visible || *candidate_process != identity.process_id) return false;
  if (target_alive && *target_process == identity.process_id && owned_by_target()) return true;
  return vanished && identity.owner_known && candidate == identity.owner;
}

InputAttachment::InputAttachment(InputAttachment&& other) noexcept
    : status(std::exchange(other.status, Status::not_attached)),
      hook(std::exchange(other.hook, {})),
      driver_thread(other.driver_thread),
      target_thread(other.target_thread),
      sent_batches(other.sent_batches),
      retrieved(other.retrieved),
      input_for_target(other.input_for_target),
      queue_before(other.queue_before),
      queue_after(other.queue_after),
      tally(std::exchange(other.tally, std::make_unique<SentMessageTally>())),
      platform_(other.platform_) {}

InputAttachment& InputAttachment::operator=(InputAttachment&& other) noexcept {
  if (this != &other) {
    release_input_hook_and_attach(*this);
    status = std::exchange(other.status, Status::not_attached);
    hook = std::exchange(other.hook, {});
    driver_thread = other.driver_thread;
    target_thread = other.target_thread;
    sent_batches = other.sent_batches;
    retrieved = other.retrieved;
    input_for_target = other.input_for_target;
    queue_before = other.queue_before;
    queue_after = other.queue_after;
    tally = std::exchange(other.tally, std::make_unique<SentMessageTally>());
    platform_ = other.platform_;
  }
  return *this;
}

InputAttachment::~InputAttachment() { release_input_hook_and_attach(*this); }

InputAttachment attach_input_to_target_thread(Platform& platform, WindowId window) {
  InputAttachment attachment;
  attachment.platform_ = &platform;
  platform::Messages& messages = platform.messages();
  const platform::ThreadId own_thread = platform.threads().current_thread_id();
  const platform::ThreadId their_thread = delivery_window_thread(platform, window);
  attachment.driver_thread = own_thread;
  attachment.target_thread = their_thread;
  if (their_thread == 0 || their_thread == own_thread) return attachment;
  for (int i = 0; i < kDeliveryDrainLimit; ++i) {
    const auto message = messages.peek_message();
    if (!message) break;
    delivery_saturating_increment(attachment.retrieved);
    if (!delivery_is_input_message(message->message)) (void)messages.dispatch_message(*message);
  }
  attachment.queue_before = messages.queue_status(platform::queue_status::all_input);
  if (!messages.attach_thread_input(own_thread, their_thread, true)) return attachment;
  attachment.tally->clear();
  SentMessageTally* tally = attachment.tally.get();
  Platform* hooked_platform = &platform;
  auto hook = messages.set_call_window_proc_hook(
      [hooked_platform, tally](std::int32_t code, std::uint64_t from_current_thread,
                               const platform::CallWindowProcRecord* record) -> std::int64_t {
        if (code == platform::kHookAction && from_current_thread == 0 && record != nullptr) {
          const auto name = hooked_platform->windows().class_name(record->window, kDeliveryClassCapacity);
          std::string key = name && !name->empty() ? platform::utf16_to_utf8(*name) : hwnd_text(record->window);
          delivery_saturating_increment((*tally)[{record->message, std::move(key)}]);
        }
        return hooked_platform->messages().call_next_hook(code, from_current_thread, record);
      },
      own_thread);
  if (hook && *hook) {
    attachment.status = InputAttachment::Status::attached_with_hook;
    attachment.hook = *hook;
  } else {
    attachment.status = InputAttachment::Status::attached_without_hook;
  }
  attachment.queue_after = messages.queue_status(platform::queue_status::all_input);
  return attachment;
}

void release_input_hook_and_attach(InputAttachment& attachment) {
  if (!attachment.attached() || attachment.platform_ == nullptr) return;
  platform::Messages& messages = attachment.platform_->messages();
  if (attachment.status == InputAttachment::Status::attached_with_hook) (void)messages.unhook(attachment.hook);
  (void)messages.attach_thread_input(attachment.driver_thread, attachment.target_thread, false);
  attachment.status = InputAttachment::Status::not_attached;
  attachment.hook = {};
}

void pump_attached_queue(Platform& platform, InputAttachment& attachment, milliseconds pause) {
  platform::Messages& messages = platform.messages();
  const std::uint32_t status = messages.queue_status(platform::queue_status::send_message);
  if (((status >> 16) & platform::queue_status::send_message) != 0) delivery_saturating_increment(attachment.sent_batches);
  for (int i = 0; i < kDeliveryDrainLimit; ++i) {
    const auto message = messages.peek_message();
    if (!message) break;
    delivery_saturating_increment(attachment.retrieved);
    if (delivery_is_input_message(message->message)) {
      delivery_saturating_increment(attachment.input_for_target);
    } else {
      (void)messages.dispatch_message(*message);
    }
  }
  if (pause.count() > 0) {
    platform.threads().sleep(static_cast<std::uint32_t>(pause.count()));
  } else {
    (void)platform.threads().switch_to_thread();
  }
}

bool confirm_input_with_sentinel_key(Platform& platform, InputAttachment& attachment) {
  platform::Input& input = platform.input();
  const std::int16_t before = input.key_state(kSentinelKey);
  const auto records = sentinel_pair();
  if (input.send_input(records, platform::kInputRecordSize) < records.size()) {
    platform.threads().sleep(static_cast<std::uint32_t>(kSettlePause.count()));
    return false;
  }
  const auto deadline = foreground_now(platform) + kSentinelWait;
  while (true) {
    if (sentinel_toggled(before, input.key_state(kSentinelKey)) && attachment.input_for_target == 0) return true;
    if (foreground_now(platform) >= deadline) return false;
    pump_attached_queue(platform, attachment, kSentinelKeyPump);
  }
}

SendConfirmation send_input_and_confirm(Platform& platform, InputAttachment& attachment,
                                        std::span<const InputRecord> records) {
  platform::Input& input = platform.input();
  const std::int16_t before = input.key_state(kSentinelKey);
  const std::uint32_t inserted = input.send_input(records, platform::kInputRecordSize);
  if (inserted < records.size()) return {SendOutcome::short_insert, inserted};
  const auto deadline = foreground_now(platform) + kSentinelWait;
  while (true) {
    const std::int16_t now = input.key_state(kSentinelKey);
    if (now >= 0 && sentinel_toggled(before, now) && attachment.input_for_target == 0) return {SendOutcome::confirmed, inserted};
    if (foreground_now(platform) >= deadline) return {SendOutcome::unconfirmed, inserted};
    pump_attached_queue(platform, attachment, milliseconds(0));
  }
}

std::string describe_window_owner(Platform& platform, WindowId window) {
  if (!window) return "no foreground window";
  const auto title = platform.windows().text(window, kDeliveryTitleCapacity);
  std::string process = "unknown process";
  if (const auto path = win32::window_process_image_path(platform, window)) {
    const std::size_t cut = path->find_last_of("\\/");
    process = platform::ascii_lowercase(cut == std::string::npos ? *path : path->substr(cut + 1));
  }
  return (title ? platform::utf16_to_utf8(*title) : std::string()) + " (" + process + ")";
}

std::string_view apartment_type_name(const std::expected<std::int32_t, platform::HResult>& type) {
  if (!type) return "none";
  switch (*type) {
    case platform::com_apartment_type::sta:
    case platform::com_apartment_type::main_sta: return "STA";
    case platform::com_apartment_type::mta: return "MTA";
    case platform::com_apartment_type::neutral: return "NA";
    default: return "other";
  }
}

std::string describe_attached_queue_state(Platform& platform, const InputAttachment& attachment, WindowId window) {
  platform::Messages& messages = platform.messages();
  const bool answered = messages
                            .send_message_timeout(window, platform::window_message::null, 0, 0,
                                                  platform::send_message_flags::abort_if_hung, kNullAnswerTimeoutMs)
                            .has_value();
  const platform::GuiThreadInfo windows_of_thread = delivery_thread_windows(platform, window);
  const auto info = platform.windows().window_info(window);
  const bool active_caption = info && (info->window_status & platform::window_status_flags::active_caption) != 0;
  const std::string_view apartment = apartment_type_name(platform.accessibility().apartment_type());
  const std::uint32_t status_now = messages.queue_status(platform::queue_status::all_input);

  std::string tally_text = "not recorded";
  if (attachment.status == InputAttachment::Status::attached_with_hook) {
    std::vector<std::pair<const SentMessageTally::key_type*, std::uint32_t>> entries;
    for (const auto& [key, count] : *attachment.tally) entries.emplace_back(&key, count);
    // Highest count first; equal counts keep the tally's key order.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    tally_text.clear();
    for (std::size_t i = 0; i < entries.size() && i < kTallyEntriesShown; ++i) {
      if (i > 0) tally_text += ", ";
      tally_text += "0x" + delivery_hex(entries[i].first->first, 4) + " to " + entries[i].first->second + " x" +
                    delivery_decimal(entries[i].second);
    }
  }
  return "Driver thread (" + std::string(apartment) + ") answered " + delivery_decimal(attachment.sent_batches) +
         " sent-message batch(es) [" + tally_text + "] and retrieved " + delivery_decimal(attachment.retrieved) +
         " message(s) of its own (" + delivery_decimal(attachment.input_for_target) +
         " of them input meant for the target) while attached; target thread " +
         (answered ? "answered" : "did not answer") + " WM_NULL within 200 ms; its queue's active HWND " +
         hwnd_text(windows_of_thread.active) + ", focus HWND " + hwnd_text(windows_of_thread.focus) + ", caption " +
         (active_caption ? "active" : "inactive") + "; driver queue status " + delivery_queue_bits(attachment.queue_before) +
         " before attach, " + delivery_queue_bits(attachment.queue_after) + " attached, " + delivery_queue_bits(status_now) + " now.";
}

DeliveryError gui_thread_focus_error(Platform& platform, WindowId target, WindowId foreground,
                                     std::string_view operation) {
  const platform::GuiThreadInfo info = delivery_thread_windows(platform, foreground);
  return DeliveryError("foreground_unavailable: HWND " + hwnd_text(foreground) + " is foreground for " +
                       std::string(operation) +
                       " but its thread did not process the activation within 500 ms (its queue's active HWND " +
                       hwnd_text(info.active) + ", focus HWND " + hwnd_text(info.focus) +
                       "); no input was sent. Target HWND " + hwnd_text(target) + ".");
}

DeliveryError foreign_foreground_error(Platform& platform, WindowId window, std::string_view text) {
  return DeliveryError("foreign window holds the foreground: " + describe_window_owner(platform, window) + "; " +
                       std::string(text) +
                       " Nothing was retried; the foreground owner must be closed or dismissed before the rest can "
                       "be sent.");
}

DeliveryResult deliver_foreground_keyboard_input(Platform& platform, WindowId target, std::string_view key_name,
                                                 std::span<const std::string> modifiers) {
  return deliver_foreground_keyboard_input(platform, target, key_name, modifiers, ForegroundStep());
}

DeliveryResult deliver_foreground_keyboard_input(Platform& platform, WindowId target, std::string_view key_name,
                                                 std::span<const std::string> modifiers,
                                                 const ForegroundStep& before_ownership) {
  if (!target) return std::unexpected(DeliveryError("invalid target hwnd"));
  if (auto checked = check_target_integrity_level(platform, target); !checked) return checked;
  auto parsed = parse_key_name(platform, target, key_name, modifiers.size());
  if (!parsed) return std::unexpected(DeliveryError(std::move(parsed.error())));
  if (const auto* key = std::get_if<KeyPress>(&*parsed)) {
    std::vector<std::uint16_t> modifier_keys;
    for (const std::string& name : modifiers) {
      if (const auto vk = modifier_key_code(name)) modifier_keys.push_back(*vk);
    }
    std::vector<InputRecord> records;
    records.reserve(modifier_keys.size() * 2 + 2);
    for (std::uint16_t vk : modifier_keys) records.push_back(make_keyboard_input(platform.input(), vk, false));
    records.push_back(make_keyboard_input_with_scan(key->vk, key->scan, false));
    records.push_back(make_keyboard_input_with_scan(key->vk, key->scan, true));
    for (auto it = modifier_keys.rbegin(); it != modifier_keys.rend(); ++it) {
      records.push_back(make_keyboard_input(platform.input(), *it, true));
    }
    return deliver_payload(platform, target, DeliveryPayload(std::move(records)), "key delivery", &before_ownership);
  }
  const std::string text = utf8_of(std::get<TypedCharacter>(*parsed).code_point);
  if (auto checked = check_target_integrity_level(platform, target); !checked) return checked;
  auto units = text_to_unicode_inputs(text);
  if (units.empty()) return {};
  return deliver_payload(platform, target, DeliveryPayload(std::move(units)), "text delivery", &before_ownership);
}

DeliveryResult deliver_foreground_text(Platform& platform, WindowId target, std::string_view text) {
  return deliver_foreground_text(platform, target, text, ForegroundStep(), milliseconds(0));
}

DeliveryResult deliver_foreground_text(Platform& platform, WindowId target, std::string_view text,
                                       const ForegroundStep& before_ownership, milliseconds pause) {
  if (!target) return std::unexpected(DeliveryError("invalid target hwnd"));
  if (auto checked = check_target_integrity_level(platform, target); !checked) return checked;
  auto units = text_to_unicode_inputs(text);
  if (units.empty()) return {};
  return deliver_payload(platform, target, DeliveryPayload(std::move(units)), "text delivery", &before_ownership,
                         pause);
}

}  // namespace zor::driver::platform_windows::input
