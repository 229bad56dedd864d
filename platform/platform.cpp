#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/sim/desktop.h"

namespace zor::platform {

Platform& default_platform() {
  // No native desktop backend exists in this build: the process runs on the
  // demo desktop. The fixture is part of the program, so a failure to load
  // it is a fault of the build, not of any input.
  //
  // Kept for the whole process and never destroyed, so threads still using
  // it while the process exits find it intact.
  static sim::SimDesktop* const desktop = [] {
    auto loaded = sim::SimDesktop::from_text(sim::demo_fixture_text(), system_clock());
    if (!loaded) {
      std::fprintf(stderr, "zor: the built-in demo desktop fixture is invalid: %s\n", loaded.error().c_str());
      std::abort();
    }
    return loaded->release();
  }();
  return *desktop;
}

}  // namespace zor::platform
