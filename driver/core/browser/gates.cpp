#include "driver/core/browser/gates.h"

#include <functional>
#include <utility>

namespace zor::driver::core::browser {
namespace {

void mix(std::size_t& seed, std::size_t value) {
  seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

}  // namespace

std::size_t BrowserGateKeyHash::operator()(const BrowserGateKey& key) const {
  std::size_t seed = std::hash<std::string>{}(key.page_target_id);
  mix(seed, std::hash<std::uint64_t>{}(key.pid));
  mix(seed, key.start_time ? std::hash<std::uint64_t>{}(*key.start_time) : 0x5bd1e995U);
  mix(seed, key.executable ? std::hash<std::string>{}(*key.executable) : 0x27d4eb2dU);
  return seed;
}

BrowserGateKey browser_gate_key(const consent::ProcessIdentity& process, std::string_view page_target_id) {
  return BrowserGateKey{process.start_time, std::string(page_target_id), process.executable, process.pid};
}

std::shared_ptr<FifoMutex> BrowserGateTable::find_or_insert(const BrowserGateKey& key) {
  std::lock_guard lock(mutex_);
  auto& gate = gates_[key];
  if (!gate) gate = std::make_shared<FifoMutex>();
  return gate;
}

std::expected<BrowserGateGuard, BrowserGateWaitStopped> BrowserGateTable::acquire(const BrowserGateKey& key,
                                                                                  const Clock& clock,
                                                                                  std::stop_token stop) {
  std::shared_ptr<FifoMutex> gate = find_or_insert(key);
  auto hold = FifoLock::acquire(*gate, clock, std::move(stop));
  if (!hold) return std::unexpected(BrowserGateWaitStopped{});
  return BrowserGateGuard(std::move(gate), std::move(*hold));
}

std::size_t BrowserGateTable::size() const {
  std::lock_guard lock(mutex_);
  return gates_.size();
}

std::expected<BrowserGateGuard, BrowserGateFailure> acquire_browser_keyed_gate(const BrowserStore& store,
                                                                               BrowserGateTable& gates,
                                                                               const Clock& clock,
                                                                               std::string_view session,
                                                                               std::string_view target_id,
                                                                               std::string_view tab_id,
                                                                               std::stop_token stop) {
  auto target = browser_store_target_lookup(store, session, target_id);
  if (!target) return std::unexpected(BrowserGateFailure(std::move(target.error())));
  const BrowserTabRecord* tab = target->tabs.find(tab_id);
  if (tab == nullptr) return std::unexpected(BrowserGateFailure(tab_not_found_refusal(tab_id, target_id)));
  const BrowserGateKey key = browser_gate_key(target->process, tab->page_target_id);
  auto guard = gates.acquire(key, clock, std::move(stop));
  if (!guard) return std::unexpected(BrowserGateFailure(guard.error()));
  return std::move(*guard);
}

}  // namespace zor::driver::core::browser
