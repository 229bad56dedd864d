#pragma once

// Turns parsed modules into a program: groups the rules by path, resolves
// names, checks arities, kinds and defaults, refuses recursion and unsafe
// variables, and orders every body so that each variable is bound before it
// is read.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "lib/rego/ast.h"
#include "lib/rego/program.h"

namespace zor::rego {

struct CompileError {
  std::uint32_t module = 0;  // index of the module the error is in
  std::string message;       // "<module>:<line>:<column>: <what is wrong>"
};

std::expected<std::shared_ptr<const Program>, CompileError> compile_program(const std::vector<ast::Module>& modules);

}  // namespace zor::rego
