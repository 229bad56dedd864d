#pragma once

// Secrets held in an agent's vault for tests, the way /vault/secret holds
// one (300 s from the clock's time), over a random source of counted bytes.

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "infra/device-agent/shared/vault_state.h"
#include "platform/random.h"

namespace zor::infra::device_agent::testing_support {

class CountingRandom final : public ::zor::platform::Random {
 public:
  ::zor::platform::NtStatus system_preferred(std::span<std::uint8_t> bytes) override {
    std::lock_guard lock(mutex_);
    for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(next_++ * 151u + 7u);
    return {};
  }
  bool rtl_gen_random(std::span<std::uint8_t> bytes) override { return system_preferred(bytes).value == 0; }
  std::optional<std::string> status_description(::zor::platform::NtStatus) const override { return std::nullopt; }

 private:
  std::mutex mutex_;
  std::uint32_t next_ = 0;
};

inline CountingRandom& test_random() {
  static CountingRandom random;
  return random;
}

// Gives the vault the secret `name` with `value`; false when it refused.
inline bool hold_secret(shared::AgentVault& vault, const Clock& clock, std::string_view name, std::string_view value,
                        std::string_view kind = "text") {
  const auto now = shared::vault_instant(clock.now());
  std::lock_guard lock(vault.lock);
  return shared::vault_put_secret(vault.state, test_random(), name, value, kind, now).has_value();
}

inline bool vault_lock_free(shared::AgentVault& vault) {
  if (!vault.lock.try_lock()) return false;
  vault.lock.unlock();
  return true;
}

}  // namespace zor::infra::device_agent::testing_support
