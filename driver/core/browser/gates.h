#pragma once

// The operation gates of browser pages: two operations on one page must not
// interleave (a click while the tab navigates, two typing calls mixing their
// keys), so every acting browser tool takes its page's gate first and holds
// it until it is done with the page.
//
// A gate belongs to a page, not to a session: the key is the browser
// process and the DevTools page target, never a session or a minted id, so
// two sessions that bound the same tab through their own target ids share
// one gate, and two tabs of one browser have two. A gate is a `FifoMutex`:
// waiters are served in the order they began to wait, a waiter whose call is
// stopped leaves the queue, and the wait has no time limit of its own (the
// holders bound their own operations).
//
// The table's lock is held only for a find-or-insert; the wait happens
// after it is let go. Entries are never removed: a gate lives as long as the
// table.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "common/clock.h"
#include "common/fifo_mutex.h"
#include "driver/core/browser/refusal.h"
#include "driver/core/browser/store.h"
#include "driver/core/consent/launched_processes.h"

namespace zor::driver::core::browser {

struct BrowserGateKey {
  std::optional<std::uint64_t> start_time;
  std::string page_target_id;
  std::optional<std::string> executable;
  std::uint64_t pid = 0;

  // All four fields; an absent optional equals only an absent one.
  bool operator==(const BrowserGateKey&) const = default;
};

struct BrowserGateKeyHash {
  std::size_t operator()(const BrowserGateKey& key) const;
};

// A key from the identity's start time, executable and pid and `page_target_id`.
BrowserGateKey browser_gate_key(const consent::ProcessIdentity& process, std::string_view page_target_id);

// Holds one gate; dropping it hands the gate to the next waiter. Move-only.
class BrowserGateGuard {
 public:
  BrowserGateGuard() = default;
  BrowserGateGuard(std::shared_ptr<FifoMutex> gate, FifoLock hold) : gate_(std::move(gate)), hold_(std::move(hold)) {}
  bool owns_gate() const { return hold_.owns_lock(); }
  void release() { hold_.unlock(); }

 private:
  // Declared first so the hold is let go before the gate it holds.
  std::shared_ptr<FifoMutex> gate_;
  FifoLock hold_;
};

// A wait given up because the call was stopped: no gate was taken.
struct BrowserGateWaitStopped {
  bool operator==(const BrowserGateWaitStopped&) const = default;
};

using BrowserGateFailure = std::variant<BrowserRefusal, BrowserGateWaitStopped>;

class BrowserGateTable {
 public:
  BrowserGateTable() = default;
  BrowserGateTable(const BrowserGateTable&) = delete;
  BrowserGateTable& operator=(const BrowserGateTable&) = delete;

  // The key's gate, created free when the key is new. Never waits.
  std::shared_ptr<FifoMutex> find_or_insert(const BrowserGateKey& key);

  // Waits for the key's gate and takes it, or gives up when `stop` is
  // requested.
  std::expected<BrowserGateGuard, BrowserGateWaitStopped> acquire(const BrowserGateKey& key, const Clock& clock,
                                                                  std::stop_token stop = {});

  // Observation for tests: distinct keys ever used.
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<BrowserGateKey, std::shared_ptr<FifoMutex>, BrowserGateKeyHash> gates_;
};

// The page operation gate of `tab_id` of the session's `target_id`: the
// target is looked up in `store` (its `browser_binding_stale` refusal comes
// back unchanged and nothing waits), the tab found in the copy (else
// `browser_tab_not_found`, before any wait), then the page's gate waited for
// in `gates`.
std::expected<BrowserGateGuard, BrowserGateFailure> acquire_browser_keyed_gate(const BrowserStore& store,
                                                                               BrowserGateTable& gates,
                                                                               const Clock& clock,
                                                                               std::string_view session,
                                                                               std::string_view target_id,
                                                                               std::string_view tab_id,
                                                                               std::stop_token stop = {});

// The operation gate table and the second table of the same kind that only
// the bounded reconnect of an existing-profile attachment uses (with keys
// from `browser_gate_key`).
struct BrowserGateTables {
  BrowserGateTable operations;
  BrowserGateTable reconnects;
};

}  // namespace zor::driver::core::browser
