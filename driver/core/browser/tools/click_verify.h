#pragma once

// Whether a dispatched click did anything. Dispatch proves nothing: a
// trust-gated control ignores synthetic events, an overlay swallows the
// click, an application reacts later. So a click on a ref reads a small,
// bounded snapshot of the element's own state (ARIA state attributes,
// disabled, checked, value, inner text, the document's URL) before the
// click and reads it again for a short window after it; only a change seen
// there, or a page change that the DOM click's own handlers made outside
// the element, confirms the effect. Everything else is unverifiable, with
// the advice to refresh page state and check the expected postcondition.
//
// The page answers these readings, so a hostile page can fake a change of
// its own element; it cannot make a reading outlast its bound or crash the
// reader (anything but an object is no reading).

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/json.h"
#include "driver/core/browser/cdp/connection.h"
#include "driver/core/browser/outcome.h"

namespace zor::driver::core::browser {

// The page-state function, run with the clicked element as `this`. Byte
// for byte: the length test catches a reformatting editor.
inline constexpr std::string_view kClickPageStateFunction = R"JS(function() {
  const bounded = value => typeof value === 'string' ? value.slice(0, 512) : null;
  const attr = name => bounded(this.getAttribute(name));
  return {
    ariaPressed: attr('aria-pressed'),
    ariaSelected: attr('aria-selected'),
    ariaChecked: attr('aria-checked'),
    ariaExpanded: attr('aria-expanded'),
    ariaCurrent: attr('aria-current'),
    ariaDisabled: attr('aria-disabled'),
    disabled: 'disabled' in this ? Boolean(this.disabled) : null,
    checked: 'checked' in this ? Boolean(this.checked) : null,
    value: 'value' in this ? bounded(String(this.value)) : null,
    innerText: bounded(this.innerText),
    href: this.ownerDocument && this.ownerDocument.location
      ? bounded(this.ownerDocument.location.href)
      : null
  };
})JS";

inline constexpr std::chrono::seconds kPageStateReadBefore{1};
inline constexpr std::chrono::milliseconds kPageStateReadAfter{400};
inline constexpr std::chrono::milliseconds kClickVerificationWindow{400};
inline constexpr std::chrono::milliseconds kClickVerificationPause{25};

// Sends one command and waits for it until `deadline` (or the command's own
// 20-second limit, or the call's stop or deadline, whichever ends first);
// a command the deadline ends is given up, not cancelled in the browser.
std::expected<Json, CdpCommandError> cdp_send_command_with_timeout(CdpConnection& connection, std::string_view method,
                                                                   const Json& params, std::string_view session_id,
                                                                   Clock::Steady deadline, const CdpCallWait& call);

// The element's page state: the object at result.value of the page-state
// function, or none for a failed command, anything that is not an object,
// or a reading that outlasts `bound`. Never fails otherwise.
std::optional<Json> read_bounded_page_state(CdpConnection& connection, std::string_view session_id,
                                            std::string_view object_id, std::chrono::nanoseconds bound,
                                            const CdpCallWait& call);

// Whether two page states differ: a different number of members, a member
// of `before` missing from `after`, or a member whose value differs (same
// type and value; strings exactly). The order of the members is not looked
// at.
bool page_states_differ(const Json& before, const Json& after);

// What the re-reading and the DOM route hand the classification.
struct ClickVerificationFlags {
  bool observed = false;      // a state was read after the click, or the DOM click counted changes
  bool outside = false;       // the DOM click's handlers changed the page outside the element
  std::uint8_t unverified = 2;  // 0: a change was seen; 2: none seen, or no reading
  bool operator==(const ClickVerificationFlags&) const = default;
};

enum class ClickOutcome : std::uint8_t { outside_change, target_changed, target_unchanged, readback_unavailable };

ClickVerificationFlags click_outcome_flags(ClickOutcome outcome);
ClickOutcome click_outcome_of(const ClickVerificationFlags& flags);

// One page-state reading within a bound.
using PageStateReader = std::function<std::optional<Json>(std::chrono::nanoseconds bound)>;

// Without a before-state: readback unavailable, nothing read. Else reads
// (400 ms bound each) until a state differs from `before` (target
// changed), a reading gives none (readback unavailable, also after equal
// readings), or 400 ms have passed since just before the first reading,
// with 25 ms pauses on `clock` between readings (target unchanged).
ClickVerificationFlags await_target_state_change(const std::optional<Json>& before, const PageStateReader& read,
                                                 Clock& clock);

// The outcome's text after the prefix P ("clicked (x, y) in <tab>" or
// "dispatched synthetic DOM click on <ref> in <tab>").
std::string click_outcome_summary(ClickOutcome outcome, std::string_view prefix);

// The outcome's action record: the route and requested delivery as the call
// classified them, `delivered` as the delivery; checked against the
// contract (a violation cannot come from these values and stops the
// process with "DOM click action record must satisfy the stable contract").
ActionRecord click_effect_record(const ClickVerificationFlags& flags, std::optional<InputDeliveryMode> requested,
                                 ActionTransport route, InputDeliveryMode delivered);

}  // namespace zor::driver::core::browser
