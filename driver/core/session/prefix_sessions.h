#pragma once

// The sessions of one embedded runtime, found by the byte prefix of their
// labels ("__zor_runtime_", the runtime's 32 hexadecimal digits, ":"): the
// live ones listed, and what is left of them forgotten when the runtime
// goes.

#include <string>
#include <string_view>
#include <vector>

#include "driver/core/session/registry.h"
#include "driver/core/session/status.h"

namespace zor::driver::core::session {

// The status of every live (active or ending) session whose label begins
// with `prefix`, built under one hold of the registry lock; oldest start
// first, ties by label bytes. Ended entries are skipped.
std::vector<SessionStatus> list_sessions_with_prefix(SessionRegistry& registry, std::string_view prefix);

// The least of a live session under a label prefix: its label, and whether
// it is ending (else active).
struct LabelPrefixSession {
  std::string label;
  bool ending = false;
  bool operator==(const LabelPrefixSession&) const = default;
};

// The live (active or ending) sessions whose labels begin with `prefix`
// (bytes compared), under one hold of the registry lock, in no particular
// order. Ended entries are skipped.
std::vector<LabelPrefixSession> list_sessions_by_label_prefix(SessionRegistry& registry, std::string_view prefix);

// Under the registry lock, removes every ended entry and every retired
// transport record whose text begins with `prefix` (live entries stay);
// then, with the registry lock released, every capture-scope policy under
// the prefix. Called with no registry lock held.
void forget_sessions_with_prefix(SessionRegistry& registry, std::string_view prefix);

}  // namespace zor::driver::core::session
