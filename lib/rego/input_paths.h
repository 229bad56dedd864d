#pragma once

// Which parts of the input document evaluating a rule can read, found in
// the compiled program: a decision then converts only those parts of a
// call's arguments.

#include <cstdint>

#include "lib/rego/program.h"
#include "lib/rego/value.h"

namespace zor::rego {

// The part of `input` that evaluating `rule` (and every rule and function
// it can reach) may read. A reference into the input keeps what its
// constant leading segments name, whole; a segment that is computed, or
// the input used as a value of its own, keeps everything from there down.
// Whatever the answer leaves out no evaluation of `rule` can see.
DocumentPart input_read_by(const Program& program, std::uint32_t rule);

}  // namespace zor::rego
