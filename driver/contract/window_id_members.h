#pragma once

// Large window identifiers as text, on members a schema check already found
// (see `stringify_large_window_ids` in catalog.h for the rule and the walk
// that finds them itself).

#include <cstdint>
#include <span>

#include "driver/contract/jsonschema/validator.h"

namespace zor::driver::contract {

// The first integer a double no longer holds exactly (2^53): window
// identifiers from here on are written as text.
inline constexpr std::uint64_t kFirstInexactWindowId = std::uint64_t{1} << 53;

// The conversion of `stringify_large_window_ids` on members a schema check
// noted, instead of a walk of its own: `members` must hold every integer
// member of kFirstInexactWindowId or more of the value (as
// `jsonschema::CompiledSchema::is_valid` notes them when it answers true).
// Members noted twice are converted once.
void stringify_window_id_members(std::span<const jsonschema::IntegerMember> members);

}  // namespace zor::driver::contract
