#pragma once

// Whether text posted to a field in the background landed there. Posted
// characters are accepted by the queue whether or not the application puts
// them into the field, so the background character route reads the field
// before and after typing and compares the two values with the text. Pure
// functions: the values come from another process and may be large, so
// every comparison here runs in time linear in the lengths involved.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace zor::driver::platform_windows::tools::type_text {

// Whether `after` is `before` with some span (possibly empty, a selection
// for instance) replaced by `typed`, the kept head a common prefix of both
// values and the kept tail a common suffix (the two may overlap). On
// Unicode scalar sequences; linear in their lengths.
bool landed_as_insertion(std::u32string_view before, std::u32string_view after, std::u32string_view typed);

// The same test by its definition: every start between the bounds compared
// in turn, O(n * (hi - lo)). For tests and benchmarks only.
bool landed_as_insertion_direct(std::u32string_view before, std::u32string_view after, std::u32string_view typed);

// The scalar values of UTF-8 text with its line breaks normalised
// (`normalize_newlines`); an ill-formed byte reads as U+FFFD.
std::u32string normalized_scalars(std::string_view text);

// The landing rule: false when either value is absent or `after` equals
// `before` byte for byte; true when the raw `after` contains the raw
// `typed` (UTF-8 bytes); otherwise the insertion test on the normalised
// scalar forms decides. An empty `typed` lands as soon as the value changed.
bool text_landed(const std::optional<std::string>& before, const std::optional<std::string>& after,
                 std::string_view typed);

// What still has to be typed when only the beginning of `typed` arrived:
// nothing when the insertion test holds; otherwise the run `after` has in
// place of `before` (between their common prefix and a common suffix that
// never reaches into the prefix) must be a proper, non-empty head of the
// normalised `typed`, and the rest of it is the answer (UTF-8, line breaks
// normalised). Nothing in every other case.
// The landing rule after a retype: the insertion test alone (no raw
// containment), so a value holding the text and more of it (a tail typed
// twice, when the application read the first delivery late) has not landed.
// False when either value is absent or the two are equal byte for byte.
bool text_landed_exactly(const std::optional<std::string>& before, const std::optional<std::string>& after,
                         std::string_view typed);

std::optional<std::string> partial_landing_remainder(std::string_view before, std::string_view after,
                                                     std::string_view typed);

// The words of the evidence's "verify".
inline constexpr std::string_view kVerifyUnreadable = "unreadable";
inline constexpr std::string_view kVerifyChangedContains = "changed_contains";
inline constexpr std::string_view kVerifyUnchanged = "unchanged";
inline constexpr std::string_view kVerifyMissing = "missing";

inline constexpr std::string_view kUnchangedEscalationReason =
    "the field kept its value: re-call with delivery_mode:\"foreground\" if a fresh snapshot shows the text did not "
    "land.";

// The evidence of a background character typing: "path" "key_events",
// "characters" (the run's count of scalar values), "verified" false,
// "verify", "effect" "unverifiable", then, with a reason, "escalation"
// {"recommended": "foreground", "reason": …}, in that order.
Json key_events_evidence(std::uint64_t characters, std::string_view verify,
                         std::optional<std::string_view> escalation_reason);
// The field changed and contains the text: no escalation.
Json key_events_changed_contains_evidence(std::uint64_t characters);
// The field kept its value: the foreground escalation.
Json key_events_unchanged_evidence(std::uint64_t characters);

}  // namespace zor::driver::platform_windows::tools::type_text
