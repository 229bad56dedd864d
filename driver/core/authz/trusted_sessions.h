#pragma once

// The trusted sessions of one driver runtime: a table from each session's
// 128-bit key to its shared authorization context, under one lock.
//
// Lock order: the table's lock, then a record's lock (`SessionAuthorization`).
// Revocation through the table revokes the record while the table lock is
// held, so a context that has left the table is already revoked for every
// holder; nothing takes a record's lock first and the table's after it.

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>

#include "driver/core/authz/session_authorization.h"

namespace zor::driver::core::authz {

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

  // The context under `key`, or null.
  std::shared_ptr<const SessionAuthorizationContext> find(const TrustedSessionKey& key) const;

  std::size_t size() const;

 private:
  friend void revoke_trusted_session(TrustedSessionTable& table, const TrustedSessionHandle& handle);
  friend void revoke_all_trusted_sessions(TrustedSessionTable& table);

  const RuntimeIdentifier runtime_id_;
  mutable std::mutex mutex_;
  std::map<TrustedSessionKey, std::shared_ptr<const SessionAuthorizationContext>> sessions_;
};

// Closes a trusted session: a handle of another runtime, or a key not in the
// table, changes nothing; otherwise the entry leaves the table and its
// authorization is revoked, so every holder of the context sees `Revoked`
// at its next call.
void revoke_trusted_session(TrustedSessionTable& table, const TrustedSessionHandle& handle);

// Revokes the authorization of every trusted session and empties the table.
void revoke_all_trusted_sessions(TrustedSessionTable& table);

}  // namespace zor::driver::core::authz
