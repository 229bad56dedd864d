#include "driver/core/tool/blocking_step.h"

#include <stdexcept>

namespace zor::driver::core::tool {

std::string blocking_step_failure_text(const std::exception_ptr& failure) {
  std::string text = "Task error: ";
  try {
    if (failure) std::rethrow_exception(failure);
    text += "unknown failure";
  } catch (const std::exception& error) {
    text += error.what();
  } catch (...) {
    text += "unknown failure";
  }
  return text;
}

}  // namespace zor::driver::core::tool
