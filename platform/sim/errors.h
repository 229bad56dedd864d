#pragma once

// Last errors and system messages of the simulated desktop.

#include "platform/errors.h"

namespace zor::platform::sim {

class SimErrors final : public Errors {
 public:
  std::uint32_t last_error() const override;
  void set_last_error(std::uint32_t code) override;
  std::optional<std::u16string> system_message(std::uint32_t code) const override;
  std::optional<std::u16string> nt_status_message(std::uint32_t status) const override;
};

}  // namespace zor::platform::sim
