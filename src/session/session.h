#pragma once

// The person's accounts with the service: their sign-in tokens (oldest
// first, at most five after a sign-in) and which one is active, kept in the
// credential store; the one pending sign-in state a sign-in link must carry
// back; the push token slot; the installation identifier. Pages never see a
// token: they name an account by its key, the first 16 hexadecimal digits
// of the token's SHA-256.
//
// Two independent locks, never held together: the accounts (a change and
// its save are one step under it) and the pending sign-in state. What a
// change announces (`session_changed_broadcast`) runs after the lock is let
// go. Tokens are opaque: never trimmed, checked or logged.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "platform/credentials.h"
#include "platform/random.h"

namespace zor::app {

inline constexpr std::size_t kMaxAccounts = 5;
inline constexpr char kSessionCredentialUser[] = "session";

// The accounts: the tokens and the active index (an account is active only
// while the index is below the number of tokens).
struct Ring {
  std::vector<std::string> tokens;
  std::size_t active = 0;
  bool operator==(const Ring&) const = default;
};

struct PendingSignIn {
  std::string state;  // 48 lower-case hexadecimal digits
  Clock::Steady expiry{};
};

struct Session {
  std::mutex mutex;  // the accounts
  Ring ring;
  std::mutex pending_mutex;
  std::optional<PendingSignIn> pending;
  std::mutex push_mutex;
  std::optional<std::string> push_token;  // nothing on this platform fills it
  // Where the accounts are kept: the credential entry ("session", the
  // application's identifier).
  platform::Credentials* store = &platform::unavailable_credentials();
  std::string service;
};

// The credential entry's target name: "session." and the identifier, as the
// device key's entry is named.
std::u16string session_credential_target(std::string_view service);

// The accounts as the store holds them: {"tokens":[...],"active":n}, compact.
std::string session_state_to_json(const Ring& ring);
// The stored text read leniently: an object (any member order, other members
// ignored) or a two-element array; an active index past the list is 0; any
// other text (after trimming white space) is one token; white space only is
// no account.
Ring session_ring_from_text(std::string_view stored);

// Reads the entry once (a failed read is no account) into `session`.
void session_load(Session& session, platform::Credentials& store, std::string service);

std::optional<std::string> session_active_token(Session& session);
Ring session_state_clone(Session& session);
std::string session_account_key(std::string_view token);

// With the accounts lock held: writes the accounts (or deletes the entry
// when there is no token); failures are ignored, memory stays ahead.
void session_save(Session& session);
// Makes `token` active: one already held keeps its place; a sixth first
// pushes out the oldest that is not active.
void session_add_token(Ring& ring, std::string token);
void session_add_and_save(Session& session, std::string token);
void session_remove_active(Session& session);

// What an account change reaches: the pages and listeners, the main
// window, the device pairing check and the push registration.
class AccountsHost {
 public:
  virtual ~AccountsHost() = default;
  // To every page and every backend listener.
  virtual void emit(std::string_view event, const Json& payload) = 0;
  // Shows the main window and gives it the focus; failures ignored.
  virtual void show_and_focus_main() = 0;
  // Starts the pairing check of this computer as a task of its own.
  virtual void start_pairing_check() = 0;
  // Starts the push registration with the active token and its body.
  virtual void start_push_registration(std::string token, Json body) = 0;
  virtual std::string app_version() = 0;
  virtual std::string install_id() = 0;
};

// After a change that may change the active account: the push registration
// when a push token is held, the pairing check, then "session" with the
// active key (a JSON string) or null.
void session_changed_broadcast(Session& session, AccountsHost& host);

// The `switch_account` command: the first account whose key is `key`
// becomes active, is saved and announced (even when it already was); else
// "That account isn't on this Mac any more" and nothing changes.
std::expected<void, std::string> switch_account(Session& session, AccountsHost& host, std::string_view key);

// A new pending sign-in state (24 random bytes as 48 hexadecimal digits)
// expiring `lifetime` from now, replacing any earlier one; or "no
// randomness: …" with the pending state unchanged.
std::expected<std::string, std::string> new_sign_in_state(Session& session, platform::Random& random,
                                                          const Clock& clock, std::chrono::seconds lifetime);

// The installation identifier: "install-id" in the data folder (trimmed;
// kept once readable and not empty), else 32 new hexadecimal digits written
// there without a line break (failures cost only persistence). Made once a
// process, under its own lock across the file's read and write.
class InstallId {
 public:
  InstallId(std::optional<std::filesystem::path> data_folder, platform::Random& random)
      : folder_(std::move(data_folder)), random_(&random) {}
  std::string get();

 private:
  std::mutex mutex_;
  std::optional<std::string> cached_;
  std::optional<std::filesystem::path> folder_;
  platform::Random* random_;
};

}  // namespace zor::app
