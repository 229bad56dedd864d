#pragma once

// Parser of Rego modules (the supported subset is listed in docs/REGO.md).
// Nesting of brackets, parentheses and bodies is bounded, so no input makes
// the parser recurse without limit.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "lib/rego/ast.h"

namespace zor::rego {

// Deepest nesting of terms and bodies a module may have.
inline constexpr std::size_t kMaxSyntaxNesting = 48;

// Parses one module. `name` is how error texts name it. The error is one
// line: "<name>:<line>:<column>: <what is wrong>".
std::expected<ast::Module, std::string> parse_module(std::string_view name, std::string_view text);

}  // namespace zor::rego
