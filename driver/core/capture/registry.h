#pragma once

// The capture registry: for a short time it keeps each screenshot the driver
// hands out (PNG bytes, what it shows, which session took it, how its pixels
// map to action coordinates) under a capture identifier, so that a later
// call can act on a point of exactly that screenshot.
//
// Bindings are tied to the registering session's label and its capture
// generation; they expire after the time to live, the oldest is evicted when
// the registry is full, and a successful point resolution consumes its
// binding. The last expired identifiers are remembered so that they read as
// expired, not unknown.
//
// Capture generations come from one counter of the registry: a label seen
// for the first time is entered with the counter's next value, and the end
// of its session removes the label's entry, so the map holds only labels in
// use. A generation is never handed out twice, so a label entered again gets
// a generation no earlier binding carries: a registration that took its key
// before the session ended and stores its binding after the cleanup leaves a
// binding no later key matches (it only waits for its expiry or eviction),
// and it does not enter the label again.
//
// Two locks, never held together: the bindings lock (records, insertion
// order, expired memory, byte total, next sequence) and the sessions lock
// (session label -> capture generation, and the generation counter). PNG
// validation, decoding and hashing run before the bindings lock is taken.
// Leases are never dropped under either (see `session::SessionCallLease`).

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "common/sha256.h"
#include "driver/core/capture/capture_id.h"
#include "driver/core/capture/decode_gate.h"
#include "driver/core/session/registry.h"

namespace zor::driver::core::capture {

struct CaptureRegistryConfig {
  std::chrono::nanoseconds ttl = std::chrono::seconds(60);
  std::uint64_t max_entries = 32;                 // live bindings, and expired ids remembered
  std::uint64_t max_total_bytes = 67108864;       // PNG bytes of one capture and of all together
  std::uint64_t max_decode_bytes = 536870912;     // decoder memory, and decoded pixels, per capture
  std::uint32_t max_width = 16384;
  std::uint32_t max_height = 16384;
  // Concurrent decodes: the gate shared with other registries (the process
  // gate when empty), and the longest a registration waits for a slot, on
  // the registry's clock; the call's deadline, when earlier, ends the wait
  // sooner, and its stop token ends it at once.
  std::shared_ptr<DecodeGate> decode_gate;
  std::chrono::nanoseconds decode_wait = std::chrono::seconds(30);
};

// Registration and construction failures; texts by
// `capture_registry_error_display`.
enum class CaptureRegistryError : std::uint8_t {
  invalid_config = 0,
  invalid_binding = 1,
  invalid_target = 2,
  invalid_encoded_dimensions = 3,
  invalid_native_action_dimensions = 4,
  invalid_transform = 5,
  invalid_transform_extent = 6,
  invalid_png = 7,
  png_decode_limit_exceeded = 8,
  capture_too_large = 9,
  id_exhausted = 10,
  expiry_overflow = 11,
  decode_busy = 12,       // no decode slot came free while the call could wait
  decode_cancelled = 13,  // the call was stopped while it waited for a slot
};
std::string_view capture_registry_error_display(CaptureRegistryError error);

enum class CaptureLookupError : std::uint8_t {
  not_found = 0,
  expired = 1,
  generation_mismatch = 2,
  target_mismatch = 3,  // given only by point resolution
};
// Failures of a point resolution: the lookup failures with their numbers,
// then the resolution's own.
enum class CaptureResolveError : std::uint8_t {
  not_found = 0,
  expired = 1,
  generation_mismatch = 2,
  target_mismatch = 3,
  invalid_screenshot_point = 4,
  invalid_mapped_point = 5,
  native_action_frame_mismatch = 6,
};
std::string_view capture_lookup_error_display(CaptureLookupError error);
std::string_view capture_resolve_error_display(CaptureResolveError error);
// The refusal code of a lookup failure: "capture_not_found",
// "capture_expired", "capture_generation_mismatch", "capture_target_mismatch".
std::string_view capture_lookup_refusal_code(CaptureLookupError error);

// What a screenshot shows: a window (kind 0, both ids non-zero) or the
// desktop (any other kind).
struct CaptureTarget {
  static constexpr std::uint32_t kWindow = 0;
  static constexpr std::uint32_t kDesktop = 1;

  std::uint32_t kind = kDesktop;
  std::uint32_t pid = 0;
  std::uint64_t window_id = 0;

  static CaptureTarget window(std::uint32_t pid, std::uint64_t window_id) { return {kWindow, pid, window_id}; }
  static CaptureTarget desktop() { return {kDesktop, 0, 0}; }
  bool is_window() const { return kind == kWindow; }
  bool operator==(const CaptureTarget&) const = default;
};

// Screenshot pixel (x, y) -> action point (m11 x + m12 y + tx, m21 x + m22 y + ty).
struct CaptureTransform {
  double m11 = 1, m12 = 0, m21 = 0, m22 = 1, tx = 0, ty = 0;
};

// The identity a call brings to the registry.
struct CaptureSessionKey {
  std::string session_label;
  std::uint64_t runtime_generation = 0;
  std::uint64_t session_generation = 0;
  bool operator==(const CaptureSessionKey&) const = default;
};

using Sha256 = zor::Sha256Digest;

// One kept screenshot. Copies share the PNG bytes and the label.
struct CaptureBinding {
  CaptureTarget target;
  Clock::Steady created_at{};
  Clock::Steady expires_at{};
  std::shared_ptr<const std::vector<std::uint8_t>> png;
  std::shared_ptr<const std::string> session_label;
  std::uint64_t runtime_generation = 0;
  std::uint64_t session_generation = 0;
  CaptureId id;
  Sha256 png_sha256{};
  std::uint32_t encoded_width = 0;
  std::uint32_t encoded_height = 0;
  std::uint32_t native_width = 0;
  std::uint32_t native_height = 0;
  CaptureTransform transform;

  std::uint64_t png_length() const { return png ? png->size() : 0; }
};

// How a registered screenshot relates to its target.
struct CaptureGeometry {
  double x_scale = 1;  // action units per screenshot pixel
  double y_scale = 1;
  std::uint32_t encoded_width = 0;  // the PNG's size
  std::uint32_t encoded_height = 0;
  std::uint32_t native_width = 0;  // the target's action frame
  std::uint32_t native_height = 0;
};

struct CaptureResolveRequest {
  CaptureTarget target;
  CaptureSessionKey key;
  CaptureId id;
  std::uint32_t native_width = 0;  // the live target's action frame
  std::uint32_t native_height = 0;
  double x = 0;  // screenshot pixels
  double y = 0;
};

struct ResolvedCapturePoint {
  CaptureTarget target;
  CaptureId id;
  double x = 0;  // action coordinates
  double y = 0;
  std::uint32_t native_width = 0;
  std::uint32_t native_height = 0;
  Sha256 png_sha256{};
};

class CaptureRegistry {
 public:
  // Refuses a zero limit or time to live, or an exhausted process-wide
  // runtime generation. `registry_id` defaults to a random version-4 UUID.
  static std::expected<std::shared_ptr<CaptureRegistry>, CaptureRegistryError> create(
      CaptureRegistryConfig config, Clock& clock, std::optional<RegistryId> registry_id = std::nullopt);

  CaptureRegistry(const CaptureRegistry&) = delete;
  CaptureRegistry& operator=(const CaptureRegistry&) = delete;

  const CaptureRegistryConfig& config() const { return config_; }
  const RegistryId& registry_id() const { return registry_id_; }
  // The owner token every binding of this registry carries; never 0.
  std::uint64_t runtime_generation() const { return runtime_generation_; }

  // ---- Session keys --------------------------------------------------------

  // The key of a call: its "_session_id" must be a text that is not blank;
  // the label is that text unchanged. Enters the label with the next
  // generation of the registry's counter (the first is 1) when it has no
  // entry; a blank label has no key and is not entered.
  std::optional<CaptureSessionKey> capture_session_key(const Json& arguments);
  std::optional<CaptureSessionKey> session_capture_generation(std::string_view label);

  // ---- Registration and use -----------------------------------------------

  // Keeps `png` as a capture of `target` for the calling session and returns
  // the new identifier's text. Validates and decodes before taking the
  // bindings lock; makes room by evicting the oldest bindings. While every
  // decode slot is taken it waits as the call allows: until its `deadline`
  // or `decode_wait` from now, whichever is sooner (`decode_busy`), or until
  // `stop` is triggered (`decode_cancelled`).
  std::expected<std::string, CaptureRegistryError> register_capture(
      const Json& arguments, std::vector<std::uint8_t> png, const CaptureTarget& target,
      const CaptureGeometry& geometry, std::optional<Clock::Steady> deadline = std::nullopt,
      std::stop_token stop = {});

  // A copy of the live binding for `key`. An expired binding met here is
  // removed and remembered as expired.
  std::expected<CaptureBinding, CaptureLookupError> lookup_capture(const CaptureId& id, const CaptureSessionKey& key);

  // The refusal code a call's "capture_id" would meet, or nothing when it
  // has none (or no text) or its capture is usable: "capture_id_invalid",
  // "capture_binding_failed", or a lookup failure's code.
  std::optional<std::string_view> check_capture_argument(const Json& arguments);

  // Maps a screenshot point to action coordinates and consumes the binding.
  std::expected<ResolvedCapturePoint, CaptureResolveError> resolve_capture_point(const CaptureResolveRequest& request);

  // Removes every binding whose expiry is at or before now, remembering them.
  void purge_expired_captures();

  // At the end of a session: removes the label's generation entry, then
  // drops (not remembered) the label's bindings of that generation and of
  // every earlier one. Does not enter a label that has no entry.
  void retire_session_captures(std::string_view label);

  // Observation, for tests and reports.
  std::size_t live_count() const;
  std::uint64_t total_png_bytes() const;
  // Labels that hold a capture generation.
  std::size_t session_count() const;

 private:
  struct Bindings {
    std::unordered_map<CaptureId, CaptureBinding, CaptureIdHash> records;
    std::deque<CaptureId> insertion_order;
    std::unordered_set<CaptureId, CaptureIdHash> expired;
    std::deque<CaptureId> expired_order;
    std::uint64_t total_bytes = 0;
    std::uint64_t next_sequence = 0;
  };

  CaptureRegistry(CaptureRegistryConfig config, Clock& clock, RegistryId registry_id, std::uint64_t runtime_generation);

  // The instant a wait for a decode slot ends: `decode_wait` from now, or
  // the call's deadline when that is sooner.
  Clock::Steady wait_limit(std::optional<Clock::Steady> deadline) const;

  // All under the bindings lock.
  void remove_locked(Bindings& bindings, const CaptureId& id);
  void remember_expired_locked(Bindings& bindings, const CaptureId& id);
  void purge_locked(Bindings& bindings, Clock::Steady now);
  std::expected<const CaptureBinding*, CaptureLookupError> lookup_locked(Bindings& bindings, const CaptureId& id,
                                                                          const CaptureSessionKey& key,
                                                                          Clock::Steady now);

  const CaptureRegistryConfig config_;
  Clock& clock_;
  const RegistryId registry_id_;
  const std::uint64_t runtime_generation_;

  mutable session::RegistryMutex bindings_mutex_;
  Bindings bindings_;

  mutable session::RegistryMutex sessions_mutex_;
  std::unordered_map<std::string, std::uint64_t, session::LockedSessions::Hash, std::equal_to<>> sessions_;
  std::uint64_t last_session_generation_ = 0;  // the last generation handed out
};

// The capture part of a session's cleanup: retires the ended session's
// captures while the registry still exists, and does nothing once it is
// gone. Register it with the session registry's cleanup hooks.
session::CleanupHook capture_session_cleanup_hook(std::weak_ptr<CaptureRegistry> registry);

}  // namespace zor::driver::core::capture
