// Writes 1000 runtime identifiers, one a line, as driver builds make them.
// The peer test has Python's uuid module read each one.
#include <cstdio>

#include "driver/platform-windows/state/build.h"

int main() {
  for (int line = 0; line < 1000; ++line) {
    std::printf("%s\n", zor::driver::platform_windows::state::new_runtime_id().c_str());
  }
  return 0;
}
