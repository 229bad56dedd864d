#include "driver/core/history/producer.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <span>
#include <utility>

#include "common/sha256.h"
#include "driver/contract/catalog.h"
#include "driver/contract/outputs/action_record.h"
#include "driver/core/history/capability_ids.h"
#include "driver/core/tool/action_record.h"

namespace zor::driver::core::history {
namespace {

using contract::EnumNames;
using contract::outputs::ActionRecordEvidenceKind;

template <typename E>
std::string_view name_of(E value) {
  return EnumNames<E>::values[static_cast<std::size_t>(value)];
}

// The key and the HMAC are computed afresh each time from the cached key:
// the fetched algorithms are kept for the process.
EVP_MAC* hmac_algorithm() {
  static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  return mac;
}

EVP_KDF* hkdf_algorithm() {
  static EVP_KDF* const kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  return kdf;
}

bool derive_session_id_key(const SecretBytes& secret, std::array<std::uint8_t, 32>& key) {
  EVP_KDF* kdf = hkdf_algorithm();
  if (kdf == nullptr) return false;
  EVP_KDF_CTX* context = EVP_KDF_CTX_new(kdf);
  if (context == nullptr) return false;
  char digest[] = "SHA256";
  // No salt: HKDF's extract step then keys with zeros.
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(secret.data()), secret.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(kSessionIdKeyInfo.data()),
                                        kSessionIdKeyInfo.size()),
      OSSL_PARAM_construct_end()};
  const bool done = EVP_KDF_derive(context, key.data(), key.size(), params) == 1;
  EVP_KDF_CTX_free(context);
  if (!done) OPENSSL_cleanse(key.data(), key.size());
  return done;
}

// An HMAC-SHA256 context keyed with `key`, or null.
EVP_MAC_CTX* keyed_hmac(const std::array<std::uint8_t, 32>& key) {
  EVP_MAC* algorithm = hmac_algorithm();
  if (algorithm == nullptr) return nullptr;
  EVP_MAC_CTX* context = EVP_MAC_CTX_new(algorithm);
  if (context == nullptr) return nullptr;
  char digest[] = "SHA256";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_construct_end()};
  if (EVP_MAC_init(context, key.data(), key.size(), params) != 1) {
    EVP_MAC_CTX_free(context);
    return nullptr;
  }
  return context;
}

// The MAC of `message` under the context's key: the context starts again
// from its key each time.
bool hmac_sha256(EVP_MAC_CTX* context, std::string_view message, std::array<std::uint8_t, 32>& mac) {
  std::size_t length = 0;
  return EVP_MAC_init(context, nullptr, 0, nullptr) == 1 &&
         EVP_MAC_update(context, reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1 &&
         EVP_MAC_final(context, mac.data(), &length, mac.size()) == 1 && length == mac.size();
}

std::optional<std::uint64_t> positive_integer(const Json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) {
    const auto n = value->get<std::uint64_t>();
    return n > 0 ? std::optional(n) : std::nullopt;
  }
  if (value->is_number_integer()) {
    const auto n = value->get<std::int64_t>();
    return n > 0 ? std::optional(static_cast<std::uint64_t>(n)) : std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> non_negative_integer(const Json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer()) {
    const auto n = value->get<std::int64_t>();
    return n >= 0 ? std::optional(static_cast<std::uint64_t>(n)) : std::nullopt;
  }
  return std::nullopt;
}

bool confirming_kind(ActionRecordEvidenceKind kind) {
  return kind == ActionRecordEvidenceKind::accessibility_readback ||
         kind == ActionRecordEvidenceKind::browser_readback || kind == ActionRecordEvidenceKind::value_readback ||
         kind == ActionRecordEvidenceKind::window_change;
}

}  // namespace

// ---- SecretBytes ----

SecretBytes::~SecretBytes() { wipe(); }

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    wipe();
    bytes_ = std::move(other.bytes_);
  }
  return *this;
}

void SecretBytes::wipe() {
  if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
}

// ---- The completion payload ----

ActionCompletedPayload action_completed_payload(const contract::outputs::ActionRecord* action_record,
                                                bool is_error) {
  using contract::outputs::ActionDelivery;
  using contract::outputs::ActionResult;
  ActionCompletedPayload payload;
  if (action_record != nullptr) {
    if (auto view = tool::public_action_record(*action_record)) {
      // The public result the view stands for, for its consistency rules.
      ActionResult result;
      result.effect = view->effect;
      result.route = view->route;
      if (view->delivery_presence != tool::DeliveryPresence::none) {
        result.delivery = ActionDelivery{view->delivery_mode, std::nullopt};
        if (view->delivery_presence == tool::DeliveryPresence::mode_and_count) {
          result.delivery->delivered_count = view->delivered_count;
        }
      }
      if (view->evidence) {
        auto& items = result.evidence.emplace();
        for (const auto& entry : *view->evidence) {
          items.push_back({entry.kind == ActionRecordEvidenceKind::window_change
                               ? contract::outputs::ActionEvidenceKind::window_change
                               : contract::outputs::ActionEvidenceKind::value_readback,
                           std::nullopt});
        }
      }
      if (contract::outputs::validate_action_result(result)) {
        payload.effect = name_of(view->effect);
        payload.route = name_of(view->route);
        if (result.delivery) {
          payload.delivery = name_of(result.delivery->mode);
          payload.delivered_count = result.delivery->delivered_count;
        }
        if (view->evidence) {
          for (const auto& entry : *view->evidence) {
            if (confirming_kind(entry.kind) && payload.evidence_kinds.size() < kMaxHistoryEvidenceKinds) {
              payload.evidence_kinds.emplace_back(name_of(entry.kind));
            }
          }
        }
        if (view->escalation) payload.escalation_kind = name_of(view->escalation->kind);
        return payload;
      }
    }
  }
  payload.effect = is_error ? "failed" : "unverifiable";
  payload.route = "unknown";
  return payload;
}

// ---- ComputerHistory ----

ComputerHistory::ComputerHistory(ComputerHistoryOptions options)
    : source_id_(std::move(options.source_id)),
      platform_(std::move(options.platform)),
      active_(options.active),
      recording_enabled_(options.recording_enabled),
      paused_(options.paused),
      key_provider_(std::move(options.key_provider)) {}

ComputerHistory::~ComputerHistory() {
  if (session_id_key_) OPENSSL_cleanse(session_id_key_->data(), session_id_key_->size());
  EVP_MAC_CTX_free(keyed_mac_);  // wipes its key state
}

bool ComputerHistory::producing() const { return active_.load() && recording_enabled_.load() && !paused_.load(); }

void ComputerHistory::drop() {
  dropped_total_.fetch_add(1);
  dropped_pending_.fetch_add(1);
}

std::expected<std::string, std::string> ComputerHistory::pseudonymize_session_id(std::string_view label) {
  std::lock_guard lock(key_mutex_);
  if (!session_id_key_) {
    if (!key_provider_) return std::unexpected(std::string("no key provider"));
    auto secret = key_provider_->history_secret();
    if (!secret) return std::unexpected(std::move(secret.error()));
    if (secret->size() != kHistorySecretBytes) {
      return std::unexpected("the history secret has " + std::to_string(secret->size()) + " bytes, not 32");
    }
    std::array<std::uint8_t, 32> key{};
    const bool derived = derive_session_id_key(*secret, key);
    secret->wipe();
    EVP_MAC_CTX* keyed = derived ? keyed_hmac(key) : nullptr;
    if (keyed == nullptr) {
      OPENSSL_cleanse(key.data(), key.size());
      return std::unexpected(std::string("the session-id key cannot be derived"));
    }
    if (session_id_key_) OPENSSL_cleanse(session_id_key_->data(), session_id_key_->size());
    EVP_MAC_CTX_free(keyed_mac_);
    session_id_key_ = key;
    keyed_mac_ = keyed;
    OPENSSL_cleanse(key.data(), key.size());
    last_pseudonym_.clear();
  }
  if (!last_pseudonym_.empty() && label == last_label_) return last_pseudonym_;
  std::array<std::uint8_t, 32> mac{};
  if (!hmac_sha256(keyed_mac_, label, mac)) {
    return std::unexpected(std::string("the session pseudonym cannot be computed"));
  }
  last_label_.assign(label);
  last_pseudonym_ = hex_lower(std::span(mac).first<16>());
  return last_pseudonym_;
}

std::optional<std::string> ComputerHistory::session_pseudonym(std::string_view label) {
  if (label.empty()) return std::nullopt;
  auto pseudonym = pseudonymize_session_id(label);
  if (!pseudonym) return std::nullopt;
  return std::move(*pseudonym);
}

std::optional<ActionContext> ComputerHistory::action_started(std::string_view tool, const Json& reviewed_arguments) {
  if (!producing() || !contract::is_action_result_tool(tool)) return std::nullopt;
  ActionContext context;
  context.tool = tool;
  context.action_id = fresh_history_id();
  if (const Json* session = find_member(reviewed_arguments, "session"); session != nullptr && session->is_string()) {
    context.session_id = session_pseudonym(session->get_ref<const std::string&>());
  }
  const std::vector<std::string> capabilities = tool_capability_ids(tool);
  context.capability = capabilities.empty() ? "tool." + std::string(tool) : capabilities.front();
  context.pid = positive_integer(find_member(reviewed_arguments, "pid"));
  context.window_id = non_negative_integer(find_member(reviewed_arguments, "window_id"));
  submit_history_event(new_history_event(origin(), HistoryEventType::action_started, "action/" + context.action_id,
                                         context.session_id, context.action_id, context.capability,
                                         ActionStartedPayload{}),
                       context.pid, context.window_id);
  return context;
}

void ComputerHistory::record_tool_call(ActionContext context, const contract::outputs::ActionRecord* action_record,
                                       bool is_error) {
  if (!recording_enabled_.load()) return;
  std::string subject = "action/" + context.action_id;
  submit_history_event(new_history_event(origin(), HistoryEventType::action_completed, std::move(subject),
                                         std::move(context.session_id), std::move(context.action_id),
                                         std::move(context.capability),
                                         action_completed_payload(action_record, is_error)),
                       context.pid, context.window_id);
}

void ComputerHistory::session_lifecycle_event(std::optional<std::string_view> session_label, bool started) {
  if (!producing()) return;
  std::optional<std::string> session_id = session_label ? session_pseudonym(*session_label) : std::nullopt;
  submit_history_event(new_history_event(origin(),
                                         started ? HistoryEventType::session_started : HistoryEventType::session_ended,
                                         "session", std::move(session_id), std::nullopt, std::nullopt,
                                         SessionPayload{started ? "started" : "ended"}),
                       std::nullopt, std::nullopt);
}

void ComputerHistory::submit_history_event(HistoryEvent event, std::optional<std::uint64_t> pid,
                                           std::optional<std::uint64_t> window_id) {
  HistoryEventText text;
  if (check_history_event(event, &text)) {
    drop();
    return;
  }
  HistoryMessage message{std::make_unique<HistoryEvent>(std::move(event)), {}, pid, window_id};
  std::lock_guard lock(queue_mutex_);
  if (!queue_) {
    drop();
    return;
  }
  if (const std::uint64_t pending = dropped_pending_.exchange(0); pending != 0) {
    const std::uint64_t number = sequence_.fetch_add(1);
    // A full queue would refuse it: it takes its number all the same (the
    // writer sees the gap) and is not built.
    bool queued = false;
    if (!queue_->full()) {
      auto health = std::make_unique<HistoryEvent>(new_history_event(
          origin(), HistoryEventType::health, "writer", std::nullopt, std::nullopt, std::nullopt,
          HealthPayload{"events_dropped", pending}));
      health->data.sequence = number;
      HistoryMessage report{std::move(health), {}, std::nullopt, std::nullopt};
      report.line = history_event_text(*report.event).text;
      queued = queue_->try_push(report);
    }
    if (!queued) dropped_pending_.fetch_add(pending);
  }
  const std::uint64_t number = sequence_.fetch_add(1);
  message.event->data.sequence = number;
  set_history_text_sequence(text, number);
  message.line = std::move(text.text);
  if (!queue_->try_push(message)) drop();
}

void ComputerHistory::attach_queue(std::shared_ptr<HistoryQueue> queue) {
  std::shared_ptr<HistoryQueue> previous;
  {
    std::lock_guard lock(queue_mutex_);
    previous = std::exchange(queue_, std::move(queue));
  }
}

}  // namespace zor::driver::core::history
