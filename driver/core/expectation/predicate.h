#pragma once

// Judging one `verify_state` predicate against one look at the window. The
// judgement is conservative: satisfied or unsatisfied only when the look
// proves it; a missing window, a cut-short element list, rows inside web
// content or several candidates where one was meant stay unknown with a
// named reason, and unknown never counts as success.

#include <cstdint>
#include <optional>

#include "common/json.h"
#include "driver/contract/verification/verify_state.h"
#include "driver/core/expectation/observer.h"

namespace zor::driver::core::expectation {

using contract::verification::StatePredicate;
using contract::verification::UnknownReason;
using contract::verification::VerificationStatus;

// The verdict on one predicate for one look. `observed` is what the look
// showed of it, published as bounded JSON text.
struct PredicateOutcome {
  std::optional<Json> observed;
  std::uint64_t index = 0;
  VerificationStatus status = VerificationStatus::unknown;
  std::optional<UnknownReason> unknown_reason;  // only with `unknown`
};

// Exactly one of "window" and "element" must be given (else unknown,
// invalid_predicate, nothing observed). Pure: reads the sample only.
PredicateOutcome evaluate_state_predicate(const StatePredicate& predicate, std::uint64_t index,
                                          const VerificationSample& sample);

// The published form of an outcome: `observed` as bounded JSON text.
contract::verification::PredicateOutcome publish_outcome(const PredicateOutcome& outcome);

}  // namespace zor::driver::core::expectation
