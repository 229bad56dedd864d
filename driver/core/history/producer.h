#pragma once

// The computer history of one driver runtime: it turns session starts and
// ends and action tool calls into records (`records.h`), numbers them and
// hands them to the writer's queue (`queue.h`). Producing a record never
// waits for the writer and never fails the call: a record that breaks the
// rules, names a forbidden key or cannot be queued is dropped and counted,
// and the count reaches the writer in the next "events_dropped" health
// record.
//
// Session labels never leave in the clear: a record carries a keyed
// pseudonym, HMAC-SHA256 under a key derived (HKDF-SHA256) from a 32-byte
// secret that the key provider yields.
//
// Locks: the queue lock (numbering and queueing, so a health record and the
// record after it take consecutive numbers and reach the queue in that
// order), the session-id key lock (while the key is derived or used), and
// the queue's own mutex (taken inside the queue lock, for one push). None is
// held while another of the history's locks is taken, except that order.
// The counters and the three state flags are atomic.

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "driver/core/history/queue.h"
#include "driver/core/history/records.h"
#include "driver/core/history/sink.h"

struct evp_mac_ctx_st;  // OpenSSL's EVP_MAC_CTX

namespace zor::driver::core::history {

// Bytes that are overwritten with zeros (OPENSSL_cleanse) when they go.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t size) : bytes_(size) {}
  ~SecretBytes();
  SecretBytes(SecretBytes&& other) noexcept = default;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;

  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  void wipe();

 private:
  std::vector<std::uint8_t> bytes_;
};

inline constexpr std::size_t kHistorySecretBytes = 32;
// The HKDF info of the session-id key (44 bytes).
inline constexpr std::string_view kSessionIdKeyInfo = "zor-driver/history-profile/v1/session-id-key";

// Yields the 32-byte secret behind session pseudonyms, or why it cannot.
class HistoryKeyProvider {
 public:
  virtual ~HistoryKeyProvider() = default;
  virtual std::expected<SecretBytes, std::string> history_secret() = 0;
};

struct ComputerHistoryOptions {
  std::string source_id;  // 32 lower-case hexadecimal digits
  std::string platform{"windows"};
  bool active = true;
  bool recording_enabled = true;
  bool paused = false;
  std::shared_ptr<HistoryKeyProvider> key_provider;  // none: no session ids
};

class ComputerHistory final : public HistorySink {
 public:
  explicit ComputerHistory(ComputerHistoryOptions options);
  ~ComputerHistory() override;
  ComputerHistory(const ComputerHistory&) = delete;
  ComputerHistory& operator=(const ComputerHistory&) = delete;

  // ---- What the tool-call sequence calls ----

  // For an action tool (the contract's list of tools whose result is an
  // `ActionResult`), while the history is active, recording and not paused:
  // submits the action-started record and yields its context.
  std::optional<ActionContext> action_started(std::string_view tool, const Json& reviewed_arguments) override;
  // While recording: submits the action-completed record, mapped from the
  // call's action record when that passes the public projection and its
  // consistency rules, else "failed" (error flag) or "unverifiable" with
  // route "unknown".
  void record_tool_call(ActionContext context, const contract::outputs::ActionRecord* action_record,
                        bool is_error) override;
  // While active, recording and not paused: submits a session record; a
  // non-empty label is pseudonymised.
  void session_lifecycle_event(std::optional<std::string_view> session_label, bool started) override;

  // ---- The history's own operations ----

  // 32 lower-case hexadecimal digits: the first 16 bytes of HMAC-SHA256
  // over the label's bytes, under the cached session-id key. The key is
  // derived on first use; a provider failure or a secret that is not 32
  // bytes fails the call and caches nothing, so the next call asks again.
  std::expected<std::string, std::string> pseudonymize_session_id(std::string_view label);

  // Checks the record (rules and forbidden keys), numbers it and queues it,
  // after an "events_dropped" health record when drops are pending; or
  // drops and counts it. Never waits for the writer.
  void submit_history_event(HistoryEvent event, std::optional<std::uint64_t> pid,
                            std::optional<std::uint64_t> window_id);

  // Attaches the writer's queue (replacing any), or detaches it (null).
  void attach_queue(std::shared_ptr<HistoryQueue> queue);

  void set_active(bool value) { active_.store(value); }
  void set_recording_enabled(bool value) { recording_enabled_.store(value); }
  void set_paused(bool value) { paused_.store(value); }

  std::uint64_t dropped_total() const { return dropped_total_.load(); }
  std::uint64_t dropped_pending() const { return dropped_pending_.load(); }
  // The number the next queued record takes.
  std::uint64_t next_sequence() const { return sequence_.load(); }
  const std::string& source_id() const { return source_id_; }
  HistoryOrigin origin() const { return {source_id_, platform_}; }

 private:
  bool producing() const;
  void drop();
  std::optional<std::string> session_pseudonym(std::string_view label);

  const std::string source_id_;
  const std::string platform_;
  std::atomic<bool> active_;
  std::atomic<bool> recording_enabled_;
  std::atomic<bool> paused_;
  const std::shared_ptr<HistoryKeyProvider> key_provider_;

  std::mutex key_mutex_;
  // Guarded by key_mutex_: the derived key, and an HMAC context keyed with
  // it that each pseudonym starts again from.
  std::optional<std::array<std::uint8_t, 32>> session_id_key_;
  evp_mac_ctx_st* keyed_mac_ = nullptr;
  // The last label and its pseudonym: the calls of one session repeat it.
  std::string last_label_;
  std::string last_pseudonym_;

  std::atomic<std::uint64_t> sequence_{1};
  std::atomic<std::uint64_t> dropped_total_{0};
  std::atomic<std::uint64_t> dropped_pending_{0};

  std::mutex queue_mutex_;
  std::shared_ptr<HistoryQueue> queue_;  // guarded by queue_mutex_
};

// The completion payload of a call: its action record mapped onto the
// history's vocabularies, or the fallback when there is none or it is not
// consistent.
ActionCompletedPayload action_completed_payload(const contract::outputs::ActionRecord* action_record,
                                                bool is_error);

}  // namespace zor::driver::core::history
