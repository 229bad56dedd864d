#pragma once

// The trusted sessions of one driver runtime: a table from each session's
// 128-bit key to its shared authorization context, under one lock.
//
// Lock order: the table's lock, then a record's lock (`SessionAuthorization`).
// Revocation through the table revokes the record while the table lock is
// held, so a context that has left the table is already revoked for every
// holder; nothing takes a record's lock first and the table's after it.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "driver/core/authz/session_authorization.h"

namespace zor::driver::core::authz {

// Why a trusted session was not authorized. The numbers are the codes the
// host interface reports; `trusted_session_refusal_message` gives the texts.
enum class TrustedSessionRefusal : std::uint8_t {
  runtime_not_accepting = 0,
  delegation_disabled = 1,
  mode_outside_ceiling = 2,
  unrestricted_unacknowledged = 3,
  other_generation = 4,
  connection_not_owned = 5,
  connection_already_bound = 6,
  session_already_bound = 7,
  no_live_context = 8,
  session_mismatch = 9,
  context_expired = 10,
  lifetimes_outside_ceiling = 11,
  manifest_required = 12,
  manifest_invalid_for_mode = 13,
};

// What a host holds for one trusted session.
struct TrustedSessionHandle {
  TrustedSessionKey key{};
  RuntimeIdentifier runtime_id{};
};

class TrustedSessionTable {
 public:
  explicit TrustedSessionTable(const RuntimeIdentifier& runtime_id) : runtime_id_(runtime_id) {}
  TrustedSessionTable(const TrustedSessionTable&) = delete;
  TrustedSessionTable& operator=(const TrustedSessionTable&) = delete;

  // The runtime the table belongs to.
  const RuntimeIdentifier& runtime_id() const { return runtime_id_; }

  // Drops every entry whose authorization is no longer active, then enters
  // `context` under `key` (replacing what was there). A null context is not
  // entered.
  void enter(const TrustedSessionKey& key, std::shared_ptr<const SessionAuthorizationContext> context);

  // Binds a new trusted session under one hold of the lock: drops every
  // entry whose authorization is no longer active, refuses a key already
  // entered (`connection_already_bound`) and a public or transport session
  // that a remaining entry carries, byte for byte
  // (`session_already_bound`), then enters the context `make` builds
  // (called under the lock, so its clock reads belong to the binding).
  std::optional<TrustedSessionRefusal> bind(
      const TrustedSessionKey& key, std::string_view public_session, std::string_view transport_session,
      const std::function<std::shared_ptr<const SessionAuthorizationContext>()>& make);

  // The context under `key` as a call resolves it, checked against the
  // daemon generation and the session texts the caller was bound with:
  // `no_live_context` without an entry, `other_generation` for an entry of
  // another generation, `context_expired` (and the entry removed) when its
  // authorization is no longer active, `session_mismatch` when its public or
  // transport session is absent or differs.
  std::expected<std::shared_ptr<const SessionAuthorizationContext>, TrustedSessionRefusal> resolve(
      const TrustedSessionKey& key, const RuntimeIdentifier& generation, std::string_view public_session,
      std::string_view transport_session);

  // The context under `key`, or null.
  std::shared_ptr<const SessionAuthorizationContext> find(const TrustedSessionKey& key) const;

  std::size_t size() const;

 private:
  friend void revoke_trusted_session(TrustedSessionTable& table, const TrustedSessionHandle& handle);
  friend void revoke_trusted_host_lease(TrustedSessionTable& table, const RuntimeIdentifier& generation,
                                        const TrustedSessionKey& host_lease);
  friend void revoke_all_trusted_sessions(TrustedSessionTable& table);

  using Context = std::shared_ptr<const SessionAuthorizationContext>;
  // Moves every entry whose authorization is no longer active into
  // `dropped`; the caller holds the lock.
  void purge_lapsed_locked(std::vector<Context>& dropped);

  const RuntimeIdentifier runtime_id_;
  mutable std::mutex mutex_;
  std::map<TrustedSessionKey, std::shared_ptr<const SessionAuthorizationContext>> sessions_;
};

// Closes a trusted session: a handle of another runtime, or a key not in the
// table, changes nothing; otherwise the entry leaves the table and its
// authorization is revoked, so every holder of the context sees `Revoked`
// at its next call.
void revoke_trusted_session(TrustedSessionTable& table, const TrustedSessionHandle& handle);

// Releases a trusted host lease: every entry whose context carries
// `host_lease` leaves the table and its authorization is revoked, also
// while calls still hold the context. Nothing happens when `generation` is
// not the table's.
void revoke_trusted_host_lease(TrustedSessionTable& table, const RuntimeIdentifier& generation,
                               const TrustedSessionKey& host_lease);

// Revokes the authorization of every trusted session and empties the table.
void revoke_all_trusted_sessions(TrustedSessionTable& table);

}  // namespace zor::driver::core::authz
