#include "src/session/session.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "common/json_text.h"
#include "common/sha256.h"
#include "common/utf8.h"
#include "infra/vault-crypto/os_random.h"
#include "platform/text.h"

namespace zor::app {

namespace {

std::optional<Ring> ring_of(const Json& value) {
  const Json* tokens = nullptr;
  const Json* active = nullptr;
  if (value.is_object()) {
    tokens = find_member(value, "tokens");
    active = find_member(value, "active");
  } else if (value.is_array() && value.size() == 2) {
    tokens = &value[0];
    active = &value[1];
  }
  if (tokens == nullptr || active == nullptr || !tokens->is_array() || !active->is_number_unsigned()) {
    return std::nullopt;
  }
  Ring ring;
  for (const Json& token : *tokens) {
    if (!token.is_string()) return std::nullopt;
    ring.tokens.push_back(token.get<std::string>());
  }
  ring.active = static_cast<std::size_t>(active->get<std::uint64_t>());
  if (ring.active >= ring.tokens.size() && !ring.tokens.empty()) ring.active = 0;
  return ring;
}

std::string hex_of(std::span<const std::uint8_t> bytes) { return hex_lower(bytes); }

}  // namespace

std::u16string session_credential_target(std::string_view service) {
  return platform::utf8_to_utf16(std::string(kSessionCredentialUser) + "." + std::string(service));
}

std::string session_state_to_json(const Ring& ring) {
  Json tokens = Json::array();
  for (const auto& token : ring.tokens) tokens.push_back(token);
  Json out = Json::object();
  out["tokens"] = std::move(tokens);
  out["active"] = ring.active;
  return compact(out);
}

Ring session_ring_from_text(std::string_view stored) {
  const std::string_view text = unicode_trim(stored);
  if (text.empty()) return {};
  JsonTextOptions options;
  options.refuse_duplicate_members = true;
  if (auto parsed = read_json_text(text, options)) {
    if (auto ring = ring_of(*parsed)) return std::move(*ring);
  }
  // Not a session object: a token stored by itself.
  return Ring{{std::string(text)}, 0};
}

void session_load(Session& session, platform::Credentials& store, std::string service) {
  session.store = &store;
  session.service = std::move(service);
  std::string text;
  if (!session.service.empty()) {
    if (auto entry = store.read(session_credential_target(session.service))) {
      text.assign(entry->blob.begin(), entry->blob.end());
    }
  }
  std::lock_guard lock(session.mutex);
  session.ring = session_ring_from_text(text);
}

std::optional<std::string> session_active_token(Session& session) {
  std::lock_guard lock(session.mutex);
  if (session.ring.active >= session.ring.tokens.size()) return std::nullopt;
  return session.ring.tokens[session.ring.active];
}

Ring session_state_clone(Session& session) {
  std::lock_guard lock(session.mutex);
  return session.ring;
}

std::string session_account_key(std::string_view token) {
  const auto digest = sha256(token);
  return hex_of(digest).substr(0, 16);
}

void session_save(Session& session) {
  if (session.service.empty()) return;
  const auto target = session_credential_target(session.service);
  if (session.ring.tokens.empty()) {
    (void)session.store->remove(target);
    return;
  }
  const std::string text = session_state_to_json(session.ring);
  platform::GenericCredential entry;
  entry.target_name = target;
  entry.user_name = platform::utf8_to_utf16(kSessionCredentialUser);
  entry.blob.assign(text.begin(), text.end());
  (void)session.store->write(entry);
}

void session_add_token(Ring& ring, std::string token) {
  for (std::size_t i = 0; i < ring.tokens.size(); ++i) {
    if (ring.tokens[i] == token) {
      ring.active = i;
      return;
    }
  }
  if (ring.tokens.size() >= kMaxAccounts) {
    const std::size_t oldest = ring.active == 0 ? 1 : 0;
    ring.tokens.erase(ring.tokens.begin() + static_cast<std::ptrdiff_t>(oldest));
  }
  ring.tokens.push_back(std::move(token));
  ring.active = ring.tokens.size() - 1;
}

void session_add_and_save(Session& session, std::string token) {
  std::lock_guard lock(session.mutex);
  session_add_token(session.ring, std::move(token));
  session_save(session);
}

void session_remove_active(Session& session) {
  std::lock_guard lock(session.mutex);
  if (session.ring.active < session.ring.tokens.size()) {
    session.ring.tokens.erase(session.ring.tokens.begin() + static_cast<std::ptrdiff_t>(session.ring.active));
  }
  session.ring.active = 0;
  session_save(session);
}

void session_changed_broadcast(Session& session, AccountsHost& host) {
  const auto token = session_active_token(session);
  std::optional<std::string> key;
  if (token) key = session_account_key(*token);
  if (key) {
    std::optional<std::string> push;
    {
      std::lock_guard lock(session.push_mutex);
      push = session.push_token;
    }
    if (push) {
      if (auto still = session_active_token(session)) {
        Json body = Json::object();
        body["token"] = *push;
        body["platform"] = "macos";
        body["installId"] = host.install_id();
        body["appVersion"] = host.app_version();
        host.start_push_registration(std::move(*still), std::move(body));
      }
    }
    host.start_pairing_check();
  }
  host.emit("session", key ? Json(*key) : Json(nullptr));
}

std::expected<void, std::string> switch_account(Session& session, AccountsHost& host, std::string_view key) {
  const Ring copy = session_state_clone(session);
  const std::string* chosen = nullptr;
  for (const auto& token : copy.tokens) {
    if (session_account_key(token) == key) {
      chosen = &token;
      break;
    }
  }
  if (chosen == nullptr) return std::unexpected(std::string("That account isn't on this Mac any more"));
  {
    std::lock_guard lock(session.mutex);
    for (std::size_t i = 0; i < session.ring.tokens.size(); ++i) {
      if (session.ring.tokens[i] == *chosen) {
        session.ring.active = i;
        break;
      }
    }
    session_save(session);
  }
  session_changed_broadcast(session, host);
  return {};
}

std::expected<std::string, std::string> new_sign_in_state(Session& session, platform::Random& random,
                                                          const Clock& clock, std::chrono::seconds lifetime) {
  auto bytes = infra::vault_crypto::os_random_bytes(random, 24);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  const std::string state = hex_lower(std::span<const std::uint8_t>(bytes->data(), bytes->size()));
  const auto expiry = clock.now() + lifetime;
  std::lock_guard lock(session.pending_mutex);
  session.pending = PendingSignIn{state, expiry};
  return state;
}

std::string InstallId::get() {
  std::lock_guard lock(mutex_);
  if (cached_) return *cached_;
  const std::filesystem::path file = folder_ ? *folder_ / "install-id" : std::filesystem::path();
  if (folder_) {
    std::ifstream in(file, std::ios::binary);
    if (in) {
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const std::string_view kept = unicode_trim(text);
      if (!kept.empty()) {
        cached_ = std::string(kept);
        return *cached_;
      }
    }
  }
  std::string made;
  if (auto bytes = infra::vault_crypto::os_random_bytes(*random_, 16)) {
    made = hex_lower(std::span<const std::uint8_t>(bytes->data(), bytes->size()));
  } else {
    // No randomness at all: a fixed identifier is worse than none, so the
    // run goes on with an empty one and the next start tries again.
    made = "";
  }
  if (folder_ && !made.empty()) {
    std::error_code ignored;
    std::filesystem::create_directories(*folder_, ignored);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (out) out << made;
  }
  cached_ = made;
  return made;
}

}  // namespace zor::app
