#pragma once

// A confirmation provider that approves every request at once.

#include "driver/core/consent/provider.h"
#include "driver/core/consent/request.h"

namespace zor::driver::core::pipeline::request_testing {

class ApprovingProvider final : public consent::ConfirmationProvider {
 public:
  consent::HostToken approval_token() override { return {7, 8}; }
  consent::PendingConfirmation request_confirmation(const consent::ConsentRequest& request) override {
    return consent::PendingConfirmation::ready(
        consent::ConsentResponse{request.request_digest, consent::ConsentDecision::approved});
  }
};

}  // namespace zor::driver::core::pipeline::request_testing
