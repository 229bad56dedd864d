#pragma once

// STAND-IN for the trajectory recorder, which the recording module replaces:
// a recorder that never records. The driver state creates it, shares it with
// the recording tools and enters it among the session registry's recording
// providers.

#include <string_view>

namespace zor::driver::core::recording {

class TrajectoryRecorder {
 public:
  // Whether a recording of the label's session is running.
  bool is_recording(std::string_view label) const {
    (void)label;
    return false;
  }
};

}  // namespace zor::driver::core::recording
