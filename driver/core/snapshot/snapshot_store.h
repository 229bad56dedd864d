#pragma once

// The snapshot store of one driver connection: every recorded window read,
// the element tokens that name its rows, the screenshot frame each read
// brought, and the zoom context the `zoom` tool leaves for `from_zoom`
// coordinates.
//
// Records are kept per pid, in the order they were made; a pid holds at
// most 8 records per session, one per window. A record lives until the next
// recorded read of its window in its session, until it is the oldest of 9 of
// its session and pid, until its session ends or until the store is
// cleared. Records of other sessions are untouched by a read. The last 256
// records that left (replaced, evicted, retired with their session) stay in
// a ring as (number, pid): they let a stale token be attributed to its pid,
// never resolved.
//
// Sessions are optional texts; an absent session matches only an absent
// one. Full tokens resolve in every session of the store; bare rows only in
// the session that read them, and only while one read can be meant.
//
// One lock guards the store, held for one operation. Nothing is called out
// under it except the session registry's ended check (whose lock comes
// after this one and never calls back): no desktop call, no callback.
// Records that leave the store are released after the lock, because
// releasing a row's accessibility object is a desktop call; a store given a
// `RecordReleaser` has the records a read pushed out released on the
// releaser's thread.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "common/json.h"
#include "driver/contract/tool_result.h"
#include "driver/core/session/registry.h"
#include "driver/core/snapshot/element_token.h"
#include "driver/core/snapshot/snapshot_row.h"

namespace zor::driver::core::snapshot {

using contract::ToolResult;

// The screenshot a read brought: the window size at the read, its frame id
// and its scale (pixels of the returned screenshot per captured window
// pixel).
struct ScreenshotFrame {
  double width = 0;
  double height = 0;
  std::uint64_t frame_id = 0;
  double scale = 1;
};

// What `zoom` leaves on a record: the frame it cropped and how zoom-image
// pixels map back to window pixels (origin + pixel × zoom_scale).
struct ZoomContext {
  std::uint64_t window_id = 0;
  std::uint64_t frame_id = 0;
  double scale = 1;
  std::uint32_t snapshot_number = 0;
  double origin_x = 0;
  double origin_y = 0;
  double zoom_scale = 1;
};

struct SnapshotRecord {
  std::optional<ScreenshotFrame> frame;
  std::optional<ZoomContext> zoom;
  std::vector<SnapshotRow> rows;  // by element_index
  std::optional<std::string> session;
  std::uint64_t window_id = 0;
  std::uint32_t snapshot_number = 0;
};

struct RetiredSnapshot {
  std::uint32_t snapshot_number = 0;
  std::int32_t pid = 0;

  friend bool operator==(const RetiredSnapshot&, const RetiredSnapshot&) = default;
};

struct WindowReadCount {
  std::uint32_t latest = 0;  // snapshot number of the latest read
  std::uint32_t reads = 0;   // saturates at the 32-bit maximum
};

// What a read hands over about its screenshot.
struct FrameInput {
  bool screenshot_taken = false;
  double scale = 1;
  double window_width = 0;
  double window_height = 0;
};

struct RecordedSnapshot {
  std::uint32_t snapshot_number = 0;
  // The records this read pushed out (replaced or evicted), which the read
  // reports as invalidated.
  std::vector<std::uint32_t> retired;
};

struct CurrentSnapshot {
  std::string snapshot_id;
  std::uint64_t window_id = 0;

  friend bool operator==(const CurrentSnapshot&, const CurrentSnapshot&) = default;
};

// Whose token it is, for window targeting.
struct ElementTokenPidLookup {
  std::vector<CurrentSnapshot> current_snapshots;
  std::optional<std::int32_t> pid;
  bool token_is_current = false;
};

// A resolved element token. The row carries its own hold on the element.
struct ElementTarget {
  SnapshotRow row;
  std::uint64_t window_id = 0;
  std::uint64_t row_number = 0;
};
// The arguments name no element token: the tool takes its pixel path.
struct TokenNotApplicable {};
using ElementTargetResolution = std::variant<TokenNotApplicable, ElementTarget, ToolResult>;

struct ScreenshotFrameAnswer {
  std::uint64_t window_id = 0;
  std::uint64_t frame_id = 0;
  double scale = 1;
  std::uint32_t snapshot_number = 0;
};

// The one process whose snapshot of a window, in one session, has a
// screenshot frame; what `zoom` without a pid stands on.
struct SessionWindowFrame {
  std::int32_t pid = 0;
  ScreenshotFrameAnswer frame;
};

struct TokenWindow {
  std::int32_t pid = 0;
  std::uint64_t window_id = 0;

  friend bool operator==(const TokenWindow&, const TokenWindow&) = default;
};

// Removes the ended session's agent cursor; called after the store lock is
// released. The driver state's session-end hook removes the cursor from
// the cursor registry itself, so its store is given none; a store made
// without one removes nothing.
using SessionCursorRemover = std::function<void(std::string_view session)>;

class RecordReleaser;  // record_releaser.h

inline constexpr std::size_t kMaxRecordsPerSessionAndPid = 8;
inline constexpr std::size_t kRetiredRingCapacity = 256;
// Two frames count as one when their scales differ by less than this.
inline constexpr double kSharedScaleTolerance = 1e-9;

class SnapshotStore {
 public:
  // `key` is the connection key the store is registered under. `sessions`
  // tells which sessions have ended; `remove_session_cursor` runs after a
  // session's snapshots were retired.
  explicit SnapshotStore(std::string key, session::SessionRegistry& sessions = session::session_registry(),
                         SessionCursorRemover remove_session_cursor = {});
  // Leaves the connection registry when the entry there is this store's.
  ~SnapshotStore();
  SnapshotStore(const SnapshotStore&) = delete;
  SnapshotStore& operator=(const SnapshotStore&) = delete;

  const std::string& key() const { return key_; }

  // Hands the records a read replaces or evicts to `releaser`, whose thread
  // releases them, instead of releasing them on the reading thread after
  // the lock. Records leaving by a session's end or a clear are released as
  // before. Null for none (the default).
  void set_record_releaser(std::shared_ptr<RecordReleaser> releaser);
  // The releaser given, if any.
  std::shared_ptr<RecordReleaser> record_releaser() const;

  // ---- Recording ----------------------------------------------------------

  // Records a read of `window_id` with its rows. Nothing, and the rows
  // released, when `session` names a session that has ended. With
  // `departed`, the records the read replaced or evicted are appended to it
  // (after the lock) for the caller to release, with the releaser or on its
  // own thread, instead of being released here: a read hands them over
  // with the rest of what it no longer needs, in one batch.
  std::optional<RecordedSnapshot> record_window_snapshot(std::int32_t pid, std::uint64_t window_id,
                                                         std::vector<SnapshotRow> rows,
                                                         std::optional<std::string> session, FrameInput frame,
                                                         std::vector<SnapshotRecord>* departed = nullptr);

  // A screenshot-only read: the session's record of the window that has
  // rows gets a new frame (and loses its zoom context); its rows, tokens and
  // read count stay. Nothing changes, and nothing is answered, without such
  // a record or when the session has ended.
  std::optional<std::uint32_t> refresh_snapshot_frame(std::int32_t pid, std::uint64_t window_id,
                                                      std::optional<std::string_view> session, double scale,
                                                      double window_width, double window_height);

  // A copy of the session's record of the window.
  std::optional<SnapshotRecord> find_window_snapshot(std::int32_t pid, std::uint64_t window_id,
                                                     std::optional<std::string_view> session) const;

  // ---- Element tokens -----------------------------------------------------

  // Reads "element_token", "window_id" and "_session_id" of `arguments`.
  ElementTargetResolution resolve_snapshot_element_target(std::int32_t pid, const Json& arguments) const;

  ElementTokenPidLookup resolve_element_token_pid(const Json& arguments) const;

  // The pid and window of the live record that minted "element_token".
  std::optional<TokenWindow> element_token_window(const Json& arguments) const;

  // The pid and window of the live record numbered `snapshot_number`, when
  // the record has a row `row` (the follow-up read of an action).
  std::optional<TokenWindow> live_row_window(std::uint32_t snapshot_number, std::uint64_t row) const;

  // The session's records of the pid, in record order.
  std::vector<CurrentSnapshot> list_current_snapshots(std::int32_t pid,
                                                      std::optional<std::string_view> session) const;

  // ---- Pixels and zoom ----------------------------------------------------

  std::expected<ScreenshotFrameAnswer, ToolResult> resolve_screenshot_frame(
      std::int32_t pid, std::optional<std::uint64_t> window_id, std::optional<std::string_view> session) const;

  // The frame of the one process that holds the session's record of
  // `window_id` with a screenshot frame: each pid counts when its first
  // record of the session and window has one. None, or several, answer the
  // "window_never_read" error with a null pid. One lock, one pass.
  std::expected<SessionWindowFrame, ToolResult> find_unique_session_snapshot(
      std::uint64_t window_id, std::optional<std::string_view> session) const;

  // Sets the zoom context of the session's record of the window, provided
  // the record still carries the snapshot number, window, frame id and
  // exactly the scale the zoom cropped.
  std::expected<void, ToolResult> set_zoom_context(std::int32_t pid, std::uint64_t window_id,
                                                   std::optional<std::string_view> session, const ZoomContext& zoom);

  // The one zoom context among the session's records of the pid (of the
  // window, when given) that have a frame.
  std::expected<ZoomContext, ToolResult> find_zoom_context(std::int32_t pid, std::optional<std::uint64_t> window_id,
                                                           std::optional<std::string_view> session) const;

  // ---- Lifetime -----------------------------------------------------------

  // Empties the records, the read counts and the retired ring.
  void clear_snapshot_store();

  // The end of a session: its records leave the store (their numbers go to
  // the retired ring), then its agent cursor is removed.
  void retire_session_snapshots(std::string_view session);

  // ---- Inspection ---------------------------------------------------------

  std::vector<RetiredSnapshot> retired_snapshots() const;  // oldest first
  std::optional<WindowReadCount> read_count(std::optional<std::string_view> session, std::int32_t pid,
                                            std::uint64_t window_id) const;
  std::size_t record_count() const;

 private:
  using Records = std::map<std::int32_t, std::vector<SnapshotRecord>>;
  using ReadKey = std::tuple<std::optional<std::string>, std::int32_t, std::uint64_t>;
  using ReadCounts = std::map<ReadKey, WindowReadCount>;

  void push_retired(std::uint32_t snapshot_number, std::int32_t pid);
  bool session_ended(const std::optional<std::string>& session) const;

  const std::string key_;
  session::SessionRegistry& sessions_;
  const SessionCursorRemover remove_session_cursor_;

  mutable std::mutex mutex_;
  std::shared_ptr<RecordReleaser> releaser_;
  Records records_;
  std::deque<RetiredSnapshot> retired_;
  ReadCounts read_counts_;
};

// `retire_session_snapshots` as a cleanup hook of the session registry,
// while the store exists; nothing once it is gone.
session::CleanupHook snapshot_session_cleanup_hook(std::weak_ptr<SnapshotStore> store);

// ---- Refusals -------------------------------------------------------------

// {"status":"refused","refusal":{"code":"zoom_context_missing",…},
//  "code":"zoom_context_missing","pid":…,"window_id":…|null}
ToolResult zoom_context_missing_refusal(std::int32_t pid, std::optional<std::uint64_t> window_id);

enum class ScreenshotContextReason : std::uint8_t { window_never_read, no_screenshot, other_session, ambiguous_window };
// "window_never_read", "no_screenshot", "other_session", "ambiguous_window".
std::string_view screenshot_context_reason_name(ScreenshotContextReason reason);

// {"code":"screenshot_context_missing","reason":…,"pid":…|null,
//  "window_id":…|null}, the message worded for the reason and for what the
// caller named.
ToolResult screenshot_context_missing_refusal(ScreenshotContextReason reason, std::optional<std::int32_t> pid,
                                              std::optional<std::uint64_t> window_id);

}  // namespace zor::driver::core::snapshot
