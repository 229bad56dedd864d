#include "common/clock.h"

namespace zor {

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

}  // namespace zor
