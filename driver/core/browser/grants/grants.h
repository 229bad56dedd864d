#pragma once

// Existing-profile grants: the approvals under which the browser tools may
// attach to the person's own running browser. A grant names one browser
// process, one native window and one driver session, and expires. One
// approved DevTools connection per browser is shared by every session that
// attaches to it (the shared-endpoint table), each grant holding it under
// its connection generation.
//
// The registry keeps the live grants (`active`, by key) and the ended ones
// still holding their connection (`retired`, in the order they ended), under
// one blocking lock held only while one of them is read or changed; nothing
// waits under it. The generation counter is the one of the process: every
// grant and every reconnect takes the next value, the first being 1 (0
// marks a binding of a driver-owned browser).

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/clock.h"
#include "driver/core/authz/permission_mode.h"
#include "driver/core/browser/cdp/endpoints.h"
#include "driver/core/browser/platform_adapter.h"
#include "driver/core/browser/refusal.h"

namespace zor::driver::core::browser {

// How long a grant replaced by a newer one keeps its connection.
inline constexpr std::chrono::seconds kRetiredGrantHold{1800};
// How long after the replacement hold the sweep wakes.
inline constexpr std::chrono::milliseconds kGrantSweepSlack{10};
// The age past which a shared grant connection is not reused.
inline constexpr std::chrono::seconds kMaxSharedConnectionAge{28800};

struct GrantKey {
  std::string session;
  std::string session_alias;  // the session when the approving call gave none
  std::int64_t pid = 0;
  auto operator<=>(const GrantKey&) const = default;
};

// An absent alias is the session's own text.
GrantKey existing_profile_grant_key(std::string_view session, std::optional<std::string_view> alias,
                                    std::int64_t pid);

// The attachment a grant has while it is attached; its contents are the
// attachment code's. Once `ended` is set every check treats the grant as
// unusable; every copy of the grant shares the flag.
struct GrantAttachment {
  std::string text;
  std::uint64_t first = 0;
  std::uint64_t second = 0;
  std::array<std::uint8_t, 16> token{};
  std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
};

namespace grant_state {
struct Attached {
  bool operator==(const Attached&) const = default;
};
// Replaced by a newer grant (or ended with its session): kept so that its
// connection outlives it by the hold time.
struct Replaced {
  Clock::Steady at;
  bool operator==(const Replaced&) const = default;
};
// The attachment's endpoint is gone; the approval is kept with the refusal
// that said so.
struct Detached {
  BrowserRefusal refusal;
  bool operator==(const Detached&) const = default;
};
// Ended, but turning the browser's remote-debugging setting off failed:
// retried when another session of the same key ends.
struct Ended {
  bool operator==(const Ended&) const = default;
};
}  // namespace grant_state

using GrantState = std::variant<grant_state::Attached, grant_state::Replaced, grant_state::Detached, grant_state::Ended>;

struct ExistingProfileGrant {
  ProcessIdentity approved_identity;
  std::string session;
  std::string session_alias;
  std::string engine_family;  // "chromium"
  std::string endpoint_url;   // the key of its shared connection
  std::optional<GrantAttachment> attachment;
  // ZOR_DRIVER_MANAGED_POLICY_FILE and ZOR_DRIVER_POLICY_FILE when it was
  // made; a grant whose values differ from the present ones has expired.
  std::optional<std::string> managed_policy_file;
  std::optional<std::string> policy_file;
  GrantState state = grant_state::Attached{};
  Clock::Steady approved_at{};
  Clock::Steady last_used_at{};
  std::int64_t pid = 0;            // the approved pid
  std::uint64_t window_id = 0;     // the approved native window
  std::uint64_t connection_generation = 0;
  // The driver turned the browser's remote-debugging setting on for this
  // approval and owes turning it off.
  bool cleanup_owed = false;
  authz::PermissionMode permission_mode = authz::PermissionMode::standard;
  std::uint8_t browser_kind = 0;  // the platform's product number
  std::uint8_t reconnect_budget = 3;

  GrantKey key() const { return GrantKey{session, session_alias, pid}; }
  bool attached() const { return std::holds_alternative<grant_state::Attached>(state); }
  bool replaced() const { return std::holds_alternative<grant_state::Replaced>(state); }
};

class GrantRegistry {
 public:
  GrantRegistry() = default;
  GrantRegistry(const GrantRegistry&) = delete;
  GrantRegistry& operator=(const GrantRegistry&) = delete;

  // The next connection generation (a single atomic add; the first is 1).
  std::uint64_t take_generation();

  // Copies, for reports and tests.
  std::vector<ExistingProfileGrant> retired_copy() const;
  std::optional<ExistingProfileGrant> active_copy(const GrantKey& key) const;
  std::size_t active_count() const;

  // The URLs and ports the grant connections claim.
  EndpointClaimRegistry claims;
  const std::chrono::seconds retired_hold = kRetiredGrantHold;

  // The lock and what it guards; the functions below take it for one step.
  mutable std::mutex mutex;
  std::map<GrantKey, ExistingProfileGrant> active;
  std::vector<ExistingProfileGrant> retired;

 private:
  static std::atomic<std::uint64_t>& counter();
};

// The grant under `key` in `active` (its lock held by the caller).
ExistingProfileGrant* find_existing_profile_grant(std::map<GrantKey, ExistingProfileGrant>& active,
                                                  const GrantKey& key);

struct NewExistingProfileGrant {
  std::string session;
  std::optional<std::string> alias;
  std::int64_t approved_pid = 0;
  std::uint64_t approved_window_id = 0;
  ProcessIdentity identity;
  std::string engine_family = "chromium";
  std::string endpoint_url;
  std::uint8_t browser_kind = 0;
  bool cleanup_owed = false;
  std::optional<GrantAttachment> attachment;
  // The permission mode of the approving call.
  authz::PermissionMode permission_mode = authz::PermissionMode::standard;
};

// Records a new attached grant, stamped now, with the next generation and
// the policy-file variables as they are now. An attached grant under an
// equal key is replaced and retired at now (it keeps its connection for
// the hold); a replaced grant in any other state is dropped. Returns a copy
// of the new grant; the caller then starts a sweep.
ExistingProfileGrant create_existing_profile_grant(GrantRegistry& registry, const Clock& clock,
                                                   NewExistingProfileGrant grant);

// Marks `grant` ended with its clean-up still owed and appends it to
// `retired`.
void retire_grant_for_cleanup(GrantRegistry& registry, ExistingProfileGrant grant);

// Copies of every replaced grant of `retired` whose endpoint is `url`
// (byte for byte), in order; the list is not changed.
std::vector<ExistingProfileGrant> take_retired_grants_for_endpoint(GrantRegistry& registry, std::string_view url);

// Copies of every replaced grant retired more than the hold before `now`.
std::vector<ExistingProfileGrant> retired_grants_past_hold(GrantRegistry& registry, Clock::Steady now);

// Removes from `retired` the replaced grants whose generation is one of
// `generations`, keeping the others' order.
void remove_retired_generations(GrantRegistry& registry, const std::set<std::uint64_t>& generations);

// Whether at least one of `generations` is free of replaced grants whose
// replacement lies more than `window` before `now`: false for an empty set;
// a generation without replaced grants counts as fresh.
bool any_identifier_within_replacement_window(const GrantRegistry& registry, const std::set<std::uint64_t>& generations,
                                              Clock::Steady now, std::chrono::nanoseconds window = kRetiredGrantHold);

// The present values of the two policy-file variables (absent when unset).
std::optional<std::string> current_managed_policy_file();
std::optional<std::string> current_policy_file();

}  // namespace zor::driver::core::browser
