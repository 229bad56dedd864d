#pragma once

// The random number generators of the simulated desktop: both draw from the
// host's generator (getrandom). The fault plan's "system_preferred_rng" rule
// makes BCryptGenRandom answer its code as the status ("fail") or answer
// success leaving the bytes zero ("null"); its "rtl_gen_random" rule makes
// SystemFunction036 fail with the code as the last error ("fail") or succeed
// leaving the bytes zero ("null"). Status descriptions come from a table of
// the statuses tests use.

#include "platform/random.h"

namespace zor::platform::sim {

struct World;

class SimRandom final : public Random {
 public:
  explicit SimRandom(World& world);

  NtStatus system_preferred(std::span<std::uint8_t> bytes) override;
  bool rtl_gen_random(std::span<std::uint8_t> bytes) override;
  std::optional<std::string> status_description(NtStatus status) const override;

 private:
  World& world_;
};

}  // namespace zor::platform::sim
