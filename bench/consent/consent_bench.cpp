// Serving a cached operator consent: once with the consent gate free, once
// while another call holds the gate with its prompt open. A cached approval
// is served before the gate is taken, so the second should cost no more than
// 1.2 times the first (it never queues behind the prompt).

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "common/clock.h"
#include "driver/core/consent/operator_consent.h"
#include "driver/core/session/registry.h"

namespace {

using namespace zor::driver::core;

// Approves the subject that is cached at once; holds every other request
// open until told to decline it.
class HoldingProvider final : public consent::ConfirmationProvider {
 public:
  consent::HostToken approval_token() override { return {1, 2}; }
  consent::PendingConfirmation request_confirmation(const consent::ConsentRequest& request) override {
    if (request.resource.contains("cached")) {
      return consent::PendingConfirmation::ready(
          consent::ConsentResponse{request.request_digest, consent::ConsentDecision::approved});
    }
    auto pair = consent::PendingConfirmationPair::make();
    std::lock_guard lock(mutex_);
    held_digest_ = request.request_digest;
    held_ = std::move(pair.answer);
    opened_.notify_all();
    return std::move(pair.pending);
  }
  void await_open_prompt() {
    std::unique_lock lock(mutex_);
    opened_.wait(lock, [&] { return held_digest_.has_value(); });
  }
  void decline_open_prompt() {
    std::lock_guard lock(mutex_);
    held_.answer(consent::ConsentResponse{*held_digest_, consent::ConsentDecision::declined});
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  std::optional<std::string> held_digest_;
  consent::ConfirmationAnswer held_;
};

struct ConsentBenchFixture {
  ConsentBenchFixture() {
    binding.namespace_prefix = "__zor_runtime_000102030405060708090a0b0c0d0e0f:";
    binding.session_label = binding.namespace_prefix + "bench";
    binding.transport_label = binding.session_label;
    {
      auto locked = sessions.lock();
      (void)locked.bind_session_call(session::binding_code::create, *binding.session_label, "bench", "t", false,
                                     session::transport_kind::daemon, session::client_kind::direct, std::nullopt);
    }
    cached.adapter_id = "computer_history";
    cached.subject = {{"kind", "computer_history"}, {"operation", "query"}, {"cached", true}};
    cached.human_summary = "Read the computer history using history_query";
    cached.risk_class = authz::RiskClass::r2;
    prompted = cached;
    prompted.subject = {{"kind", "computer_history"}, {"operation", "status"}};
    if (!ask(cached)) {
      std::abort();  // the first call caches the approval
    }
  }
  consent::ConsentOutcome ask(const consent::OperatorConsentCall& call) {
    return consent::request_operator_consent(state, context, binding, call);
  }

  session::SessionRegistry sessions{zor::system_clock()};
  std::shared_ptr<HoldingProvider> provider = std::make_shared<HoldingProvider>();
  consent::ConsentState state{zor::system_clock(), sessions, provider};
  authz::SessionAuthorizationContext context;
  session::CallSessionIdentity binding;
  consent::OperatorConsentCall cached;
  consent::OperatorConsentCall prompted;
};

void BM_CachedConsentGateFree(benchmark::State& state) {
  ConsentBenchFixture fixture;
  for (auto _ : state) {
    auto outcome = fixture.ask(fixture.cached);
    benchmark::DoNotOptimize(outcome);
  }
}
BENCHMARK(BM_CachedConsentGateFree);

void BM_CachedConsentWhilePromptOpen(benchmark::State& state) {
  ConsentBenchFixture fixture;
  std::jthread prompt([&] { (void)fixture.ask(fixture.prompted); });
  fixture.provider->await_open_prompt();
  if (!fixture.state.gate().locked()) {
    state.SkipWithError("the prompt does not hold the gate");
  }
  for (auto _ : state) {
    auto outcome = fixture.ask(fixture.cached);
    benchmark::DoNotOptimize(outcome);
  }
  fixture.provider->decline_open_prompt();
}
BENCHMARK(BM_CachedConsentWhilePromptOpen);

}  // namespace
