#include "driver/core/snapshot/snapshot_store.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iterator>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "driver/core/snapshot/record_releaser.h"
#include "driver/core/snapshot/store_registry.h"
#include "driver/core/steps/element_token_check.h"
#include "driver/core/steps/refused_tool_result.h"

namespace zor::driver::core::snapshot {
namespace {

// Process-wide, so numbers and frame ids are unique across stores. Both
// start at 1.
std::atomic<std::uint32_t> snapshot_numbers{0};
std::atomic<std::uint64_t> frame_ids{0};

std::uint32_t next_snapshot_number() { return snapshot_numbers.fetch_add(1) + 1; }
std::uint64_t next_frame_id() { return frame_ids.fetch_add(1) + 1; }

constexpr std::string_view kInvalidElementToken = "invalid_element_token";
constexpr std::string_view kZoomContextMissingMessage =
    "The zoom coordinate context is missing or was replaced by a newer snapshot. Call get_window_state and zoom "
    "again on the same connection before using from_zoom coordinates.";

// An absent session matches only an absent one.
bool same_session(const std::optional<std::string>& recorded, std::optional<std::string_view> asked) {
  if (!recorded.has_value() || !asked.has_value()) {
    return recorded.has_value() == asked.has_value();
  }
  return *recorded == *asked;
}

std::optional<std::string_view> as_session(const std::optional<std::string>& session) {
  if (!session) return std::nullopt;
  return std::string_view(*session);
}

// ---- Arguments ----------------------------------------------------------------

const std::string* argument_string(const Json& arguments, std::string_view key) {
  if (!arguments.is_object()) return nullptr;
  const auto it = arguments.find(key);
  if (it == arguments.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

std::optional<std::string_view> argument_session(const Json& arguments) {
  if (const std::string* session = argument_string(arguments, "_session_id")) return *session;
  return std::nullopt;
}

// A non-negative JSON integer; anything else counts as not given.
std::optional<std::uint64_t> argument_window_id(const Json& arguments) {
  if (!arguments.is_object()) return std::nullopt;
  const auto it = arguments.find("window_id");
  if (it == arguments.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  }
  return std::nullopt;
}

// ---- Texts --------------------------------------------------------------------

// A record as the store names it in messages: its number and window.
struct RecordName {
  std::uint32_t snapshot_number = 0;
  std::uint64_t window_id = 0;
};

std::vector<CurrentSnapshot> current_snapshots(const std::vector<RecordName>& records) {
  std::vector<CurrentSnapshot> out;
  out.reserve(records.size());
  for (const RecordName& record : records) {
    out.push_back({format_snapshot_id(record.snapshot_number), record.window_id});
  }
  return out;
}

ToolResult stale_token_refusal(std::int32_t pid, const std::vector<RecordName>& session_records) {
  const std::vector<CurrentSnapshot> current = current_snapshots(session_records);
  std::string message = "element_token is stale; call get_window_state again to refresh; ";
  if (current.empty()) {
    message += fmt::format(
        "pid {} has no current snapshot in this session. Snapshots belong to the session that read them, and an "
        "unnamed one-shot CLI call's session ends with that call, so pass the same \"session\" label to "
        "get_window_state and to this call.",
        pid);
  } else {
    message += steps::current_snapshots_text(pid, current);
  }
  Json structured = contract::tool_refusal_json("stale_element_token", message);
  structured["current_snapshots"] = steps::current_snapshots_json(current);
  return contract::tool_result_set_structured(contract::tool_error_result_from_string(std::move(message)),
                                              std::move(structured));
}

ToolResult out_of_range_refusal(std::uint32_t snapshot_number, std::uint64_t row, std::size_t row_count) {
  const std::string id = format_snapshot_id(snapshot_number);
  const std::string rows =
      row_count == 0 ? std::string("no rows") : fmt::format("rows [0] to [{}] only", row_count - 1);
  return steps::refused_tool_result(
      kInvalidElementToken,
      fmt::format("element_token {0}:{1} is out of range: snapshot {0} has {2} ({3} element(s)). Row numbers belong "
                  "to one read: a read with a smaller max_elements, max_depth or another query can stop before row "
                  "[{1}]. Use a row printed in {0}, or re-read with a larger max_elements (or a query that matches "
                  "the target) and use that read's rows.",
                  id, row, rows, row_count));
}

ToolResult invalid_format_refusal(std::string_view token, std::optional<std::uint32_t> example_number) {
  const std::string example_id = example_number ? format_snapshot_id(*example_number) : std::string("s0000002a");
  return steps::refused_tool_result(
      kInvalidElementToken,
      fmt::format("element_token \"{}\" has invalid format: use <snapshot_id>:<row>, e.g. \"{}:11\" for row [11] of "
                  "the read whose snapshot_id is {}.",
                  token, example_id, example_id));
}

enum class BareRowReason : std::uint8_t { stale_bare_row, unattributed_bare_row, no_current_snapshot, ambiguous_window };

ToolResult bare_row_refusal(BareRowReason reason, std::uint64_t row, std::int32_t pid,
                            std::optional<RecordName> record, const std::vector<RecordName>& session_records) {
  std::string_view reason_name;
  std::string message;
  const std::string token = record ? format_element_token(record->snapshot_number, row) : std::string();
  switch (reason) {
    case BareRowReason::stale_bare_row:
      reason_name = "stale_bare_row";
      message = fmt::format(
          "element_token \"{0}\" is a bare row number, and it no longer names the read it was printed in: window {1} "
          "has been read again since, and rows belong to the read that printed them. Acting on it would mean acting "
          "on whatever element now sits at row [{0}], which may not be the element you selected. Pass the full "
          "token from the read you mean (\"{2}\" is row [{0}] of the current snapshot), or re-read and use a row the "
          "new tree prints.",
          row, record->window_id, token);
      break;
    case BareRowReason::unattributed_bare_row:
      reason_name = "unattributed_bare_row";
      message = fmt::format(
          "element_token \"{0}\" is a bare row number, and this session has not read window {1}: a row number names "
          "a row of a read you made, and there is none behind it. Pass the full token from the read you mean "
          "(\"{2}\" is row [{0}] of the current snapshot), or call get_window_state and use a row it prints.",
          row, record->window_id, token);
      break;
    case BareRowReason::no_current_snapshot:
      reason_name = "no_current_snapshot";
      message = fmt::format(
          "element_token \"{0}\" is a row number, and pid {1} has no current snapshot. Call get_window_state, then "
          "pass \"<snapshot_id>:{0}\".",
          row, pid);
      break;
    case BareRowReason::ambiguous_window: {
      reason_name = "ambiguous_window";
      std::string listed;
      for (std::size_t i = 0; i < session_records.size(); ++i) {
        if (i > 0) listed += ", ";
        listed += fmt::format("\"{}\" (window {})", format_element_token(session_records[i].snapshot_number, row),
                              session_records[i].window_id);
      }
      message = fmt::format(
          "element_token \"{0}\" is a row number, not a token. Pass the full token, <snapshot_id>:{0}: {1}; or add "
          "window_id.",
          row, listed);
      break;
    }
  }
  Json structured = contract::tool_refusal_json(kInvalidElementToken, message);
  structured["code"] = kInvalidElementToken;
  structured["reason"] = reason_name;
  structured["pid"] = pid;
  const bool names_record =
      reason == BareRowReason::stale_bare_row || reason == BareRowReason::unattributed_bare_row;
  structured["window_id"] = names_record ? Json(record->window_id) : Json(nullptr);
  if (names_record) {
    structured["current_snapshot"] = format_snapshot_id(record->snapshot_number);
  }
  return contract::tool_result_set_structured(contract::tool_error_result_from_string(std::move(message)),
                                              std::move(structured));
}

// What a resolution found under the lock; worded after it.
struct Resolution {
  enum class Kind : std::uint8_t { target, stale, out_of_range, conflicting, bare_row, invalid_format };
  Kind kind = Kind::invalid_format;
  ElementTarget target;                     // target
  RecordName record;                        // out_of_range, bare_row (when it names one)
  bool names_record = false;                // bare_row
  std::size_t row_count = 0;                // out_of_range
  std::uint64_t row = 0;                    // out_of_range
  BareRowReason reason{};                   // bare_row
  std::vector<RecordName> session_records;  // stale, bare_row (ambiguous)
  std::optional<std::uint32_t> example;     // invalid_format
};

// A row of a record as a target, or the out-of-range answer.
Resolution resolve_row(const SnapshotRecord& record, std::uint64_t row) {
  Resolution out;
  if (row < record.rows.size() && !record.rows[row].empty()) {
    out.kind = Resolution::Kind::target;
    out.target = ElementTarget{record.rows[row], record.window_id, row};
  } else {
    out.kind = Resolution::Kind::out_of_range;
    out.record = {record.snapshot_number, record.window_id};
    out.row_count = record.rows.size();
    out.row = row;
  }
  return out;
}

}  // namespace

SnapshotStore::SnapshotStore(std::string key, session::SessionRegistry& sessions,
                             SessionCursorRemover remove_session_cursor)
    : key_(std::move(key)), sessions_(sessions), remove_session_cursor_(std::move(remove_session_cursor)) {}

SnapshotStore::~SnapshotStore() { unregister_snapshot_store(*this); }

bool SnapshotStore::session_ended(const std::optional<std::string>& session) const {
  return session.has_value() && sessions_.session_is_ended(*session);
}

void SnapshotStore::push_retired(std::uint32_t snapshot_number, std::int32_t pid) {
  if (retired_.size() >= kRetiredRingCapacity) {
    retired_.pop_front();
  }
  retired_.push_back({snapshot_number, pid});
}

// ---- Recording ------------------------------------------------------------------

void SnapshotStore::set_record_releaser(std::shared_ptr<RecordReleaser> releaser) {
  std::lock_guard lock(mutex_);
  releaser_ = std::move(releaser);
}

std::shared_ptr<RecordReleaser> SnapshotStore::record_releaser() const {
  std::lock_guard lock(mutex_);
  return releaser_;
}

std::optional<RecordedSnapshot> SnapshotStore::record_window_snapshot(std::int32_t pid, std::uint64_t window_id,
                                                                      std::vector<SnapshotRow> rows,
                                                                      std::optional<std::string> session,
                                                                      FrameInput frame,
                                                                      std::vector<SnapshotRecord>* departed_out) {
  std::vector<SnapshotRecord> departed;  // released after the lock
  std::shared_ptr<RecordReleaser> releaser;
  RecordedSnapshot result;
  {
    std::lock_guard lock(mutex_);
    // Checked under the store lock: a session that ends after this check
    // retires the new record when its cleanup takes the lock.
    if (session_ended(session)) {
      departed.push_back(SnapshotRecord{.rows = std::move(rows)});  // the rows are released after the lock
      return std::nullopt;
    }
    std::vector<SnapshotRecord>& list = records_[pid];
    const auto of_session = [&](const SnapshotRecord& record) { return same_session(record.session, as_session(session)); };
    const auto replaced = std::ranges::find_if(
        list, [&](const SnapshotRecord& record) { return of_session(record) && record.window_id == window_id; });
    if (replaced != list.end()) {
      departed.push_back(std::move(*replaced));
      list.erase(replaced);
    }
    if (static_cast<std::size_t>(std::ranges::count_if(list, of_session)) >= kMaxRecordsPerSessionAndPid) {
      const auto oldest = std::ranges::find_if(list, of_session);
      departed.push_back(std::move(*oldest));
      list.erase(oldest);
    }
    std::optional<ScreenshotFrame> new_frame;
    if (frame.screenshot_taken) {
      new_frame = ScreenshotFrame{frame.window_width, frame.window_height, next_frame_id(), frame.scale};
    }
    result.snapshot_number = next_snapshot_number();
    list.push_back(SnapshotRecord{.frame = new_frame,
                                  .zoom = std::nullopt,
                                  .rows = std::move(rows),
                                  .session = session,
                                  .window_id = window_id,
                                  .snapshot_number = result.snapshot_number});
    for (const SnapshotRecord& record : departed) {
      push_retired(record.snapshot_number, pid);
      result.retired.push_back(record.snapshot_number);
    }
    WindowReadCount& count = read_counts_[ReadKey{std::move(session), pid, window_id}];
    count.latest = result.snapshot_number;
    if (count.reads < std::numeric_limits<std::uint32_t>::max()) {
      ++count.reads;
    }
    releaser = releaser_;
  }
  if (departed_out != nullptr) {
    std::ranges::move(departed, std::back_inserter(*departed_out));
  } else if (releaser) {
    releaser->release(std::move(departed));
  }
  return result;
}

std::optional<std::uint32_t> SnapshotStore::refresh_snapshot_frame(std::int32_t pid, std::uint64_t window_id,
                                                                   std::optional<std::string_view> session,
                                                                   double scale, double window_width,
                                                                   double window_height) {
  const std::optional<std::string> owned = session ? std::optional<std::string>(*session) : std::nullopt;
  std::lock_guard lock(mutex_);
  if (session_ended(owned)) {
    return std::nullopt;
  }
  const auto list = records_.find(pid);
  if (list == records_.end()) {
    return std::nullopt;
  }
  for (SnapshotRecord& record : list->second) {
    if (record.window_id == window_id && same_session(record.session, session) && !record.rows.empty()) {
      record.frame = ScreenshotFrame{window_width, window_height, next_frame_id(), scale};
      record.zoom.reset();
      return record.snapshot_number;
    }
  }
  return std::nullopt;
}

std::optional<SnapshotRecord> SnapshotStore::find_window_snapshot(std::int32_t pid, std::uint64_t window_id,
                                                                  std::optional<std::string_view> session) const {
  std::lock_guard lock(mutex_);
  const auto list = records_.find(pid);
  if (list == records_.end()) {
    return std::nullopt;
  }
  for (const SnapshotRecord& record : list->second) {
    if (record.window_id == window_id && same_session(record.session, session)) {
      return record;
    }
  }
  return std::nullopt;
}

// ---- Element tokens -------------------------------------------------------------

ElementTargetResolution SnapshotStore::resolve_snapshot_element_target(std::int32_t pid, const Json& arguments) const {
  const std::string* token = argument_string(arguments, "element_token");
  if (token == nullptr) {
    return TokenNotApplicable{};
  }
  const ParsedElementToken parsed = parse_element_token(*token);
  const std::optional<std::string_view> session = argument_session(arguments);
  const std::optional<std::uint64_t> window_id = argument_window_id(arguments);

  Resolution found;
  {
    std::lock_guard lock(mutex_);
    static const std::vector<SnapshotRecord> kNoRecords;
    const auto list_it = records_.find(pid);
    const std::vector<SnapshotRecord>& all = list_it == records_.end() ? kNoRecords : list_it->second;
    std::vector<const SnapshotRecord*> of_session;
    for (const SnapshotRecord& record : all) {
      if (same_session(record.session, session)) of_session.push_back(&record);
    }
    const auto names_of = [](const std::vector<const SnapshotRecord*>& records) {
      std::vector<RecordName> out;
      out.reserve(records.size());
      for (const SnapshotRecord* record : records) out.push_back({record->snapshot_number, record->window_id});
      return out;
    };

    if (const auto* full = std::get_if<FullElementToken>(&parsed)) {
      const auto record = std::ranges::find_if(
          all, [&](const SnapshotRecord& r) { return r.snapshot_number == full->snapshot_number; });
      if (record == all.end()) {
        found.kind = Resolution::Kind::stale;
        found.session_records = names_of(of_session);
      } else if (window_id && *window_id != record->window_id) {
        found.kind = Resolution::Kind::conflicting;
      } else {
        found = resolve_row(*record, full->row);
      }
    } else if (const auto* bare = std::get_if<BareRowToken>(&parsed)) {
      // Only one read can be meant: the session's one read of the window,
      // while it is the only read of that window the session made.
      const auto check_bare_row_read = [&](const SnapshotRecord& record) {
        const auto count = read_counts_.find(ReadKey{
            session ? std::optional<std::string>(*session) : std::nullopt, pid, record.window_id});
        if (count != read_counts_.end() && count->second.reads == 1 &&
            count->second.latest == record.snapshot_number) {
          return resolve_row(record, bare->row);
        }
        Resolution out;
        out.kind = Resolution::Kind::bare_row;
        out.reason = BareRowReason::stale_bare_row;
        out.record = {record.snapshot_number, record.window_id};
        out.names_record = true;
        return out;
      };
      const auto refuse = [&](BareRowReason reason, const SnapshotRecord* record) {
        Resolution out;
        out.kind = Resolution::Kind::bare_row;
        out.reason = reason;
        if (record != nullptr) {
          out.record = {record->snapshot_number, record->window_id};
          out.names_record = true;
        }
        if (reason == BareRowReason::ambiguous_window) out.session_records = names_of(of_session);
        return out;
      };
      if (window_id) {
        const auto in_session = std::ranges::find_if(
            of_session, [&](const SnapshotRecord* r) { return r->window_id == *window_id; });
        const auto anywhere =
            std::ranges::find_if(all, [&](const SnapshotRecord& r) { return r.window_id == *window_id; });
        if (in_session != of_session.end()) {
          found = check_bare_row_read(**in_session);
        } else if (anywhere != all.end()) {
          found = refuse(BareRowReason::unattributed_bare_row, &*anywhere);
        } else {
          found = refuse(BareRowReason::no_current_snapshot, nullptr);
        }
      } else if (of_session.size() == 1) {
        found = check_bare_row_read(*of_session.front());
      } else if (of_session.empty() && all.empty()) {
        found = refuse(BareRowReason::no_current_snapshot, nullptr);
      } else if (of_session.empty() && all.size() == 1) {
        found = refuse(BareRowReason::unattributed_bare_row, &all.front());
      } else {
        found = refuse(BareRowReason::ambiguous_window, nullptr);
      }
    } else {
      found.kind = Resolution::Kind::invalid_format;
      if (!of_session.empty()) found.example = of_session.back()->snapshot_number;
    }
  }

  switch (found.kind) {
    case Resolution::Kind::target:
      return std::move(found.target);
    case Resolution::Kind::stale:
      return stale_token_refusal(pid, found.session_records);
    case Resolution::Kind::out_of_range:
      return out_of_range_refusal(found.record.snapshot_number, found.row, found.row_count);
    case Resolution::Kind::conflicting:
      return steps::refused_tool_result("conflicting_element_target", "element_token conflicts with window_id");
    case Resolution::Kind::bare_row:
      return bare_row_refusal(found.reason, std::get<BareRowToken>(parsed).row, pid,
                              found.names_record ? std::optional<RecordName>(found.record) : std::nullopt,
                              found.session_records);
    case Resolution::Kind::invalid_format:
      break;
  }
  return invalid_format_refusal(*token, found.example);
}

ElementTokenPidLookup SnapshotStore::resolve_element_token_pid(const Json& arguments) const {
  ElementTokenPidLookup lookup;
  const std::string* token = argument_string(arguments, "element_token");
  if (token == nullptr) {
    return lookup;
  }
  const auto parsed = parse_element_token(*token);
  const auto* full = std::get_if<FullElementToken>(&parsed);
  if (full == nullptr) {
    return lookup;
  }
  const std::optional<std::string_view> session = argument_session(arguments);
  std::vector<RecordName> current;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [pid, list] : records_) {
      if (std::ranges::any_of(list, [&](const SnapshotRecord& r) { return r.snapshot_number == full->snapshot_number; })) {
        lookup.pid = pid;
        lookup.token_is_current = true;
        break;
      }
    }
    if (!lookup.pid) {
      // The ring attributes a departed snapshot to its pid; newest first.
      const auto retired = std::find_if(retired_.rbegin(), retired_.rend(), [&](const RetiredSnapshot& entry) {
        return entry.snapshot_number == full->snapshot_number;
      });
      if (retired != retired_.rend()) lookup.pid = retired->pid;
    }
    if (lookup.pid) {
      if (const auto list = records_.find(*lookup.pid); list != records_.end()) {
        for (const SnapshotRecord& record : list->second) {
          if (same_session(record.session, session)) current.push_back({record.snapshot_number, record.window_id});
        }
      }
    }
  }
  lookup.current_snapshots = current_snapshots(current);
  return lookup;
}

std::optional<TokenWindow> SnapshotStore::element_token_window(const Json& arguments) const {
  const std::string* token = argument_string(arguments, "element_token");
  if (token == nullptr) {
    return std::nullopt;
  }
  const auto parsed = parse_element_token(*token);
  const auto* full = std::get_if<FullElementToken>(&parsed);
  if (full == nullptr) {
    return std::nullopt;
  }
  std::lock_guard lock(mutex_);
  for (const auto& [pid, list] : records_) {
    for (const SnapshotRecord& record : list) {
      if (record.snapshot_number == full->snapshot_number) {
        return TokenWindow{pid, record.window_id};
      }
    }
  }
  return std::nullopt;
}

std::optional<TokenWindow> SnapshotStore::live_row_window(std::uint32_t snapshot_number, std::uint64_t row) const {
  std::lock_guard lock(mutex_);
  for (const auto& [pid, list] : records_) {
    for (const SnapshotRecord& record : list) {
      if (record.snapshot_number == snapshot_number) {
        if (row >= record.rows.size()) {
          return std::nullopt;
        }
        return TokenWindow{pid, record.window_id};
      }
    }
  }
  return std::nullopt;
}

std::vector<CurrentSnapshot> SnapshotStore::list_current_snapshots(std::int32_t pid,
                                                                   std::optional<std::string_view> session) const {
  std::vector<RecordName> names;
  {
    std::lock_guard lock(mutex_);
    if (const auto list = records_.find(pid); list != records_.end()) {
      for (const SnapshotRecord& record : list->second) {
        if (same_session(record.session, session)) names.push_back({record.snapshot_number, record.window_id});
      }
    }
  }
  return current_snapshots(names);
}

// ---- Pixels and zoom ------------------------------------------------------------

std::expected<ScreenshotFrameAnswer, ToolResult> SnapshotStore::resolve_screenshot_frame(
    std::int32_t pid, std::optional<std::uint64_t> window_id, std::optional<std::string_view> session) const {
  using Reason = ScreenshotContextReason;
  const auto answer = [](const SnapshotRecord& record) {
    return ScreenshotFrameAnswer{record.window_id, record.frame->frame_id, record.frame->scale,
                                 record.snapshot_number};
  };
  std::optional<Reason> reason;
  std::optional<ScreenshotFrameAnswer> frame;
  {
    std::lock_guard lock(mutex_);
    static const std::vector<SnapshotRecord> kNoRecords;
    const auto list_it = records_.find(pid);
    const std::vector<SnapshotRecord>& all = list_it == records_.end() ? kNoRecords : list_it->second;
    std::vector<const SnapshotRecord*> of_session;
    for (const SnapshotRecord& record : all) {
      if (same_session(record.session, session)) of_session.push_back(&record);
    }
    if (window_id) {
      const auto own = std::ranges::find_if(of_session, [&](const SnapshotRecord* r) { return r->window_id == *window_id; });
      if (own != of_session.end()) {
        if ((*own)->frame) {
          frame = answer(**own);
        } else {
          reason = Reason::no_screenshot;
        }
      } else if (std::ranges::any_of(all, [&](const SnapshotRecord& r) {
                   return r.window_id == *window_id && r.frame.has_value() && !same_session(r.session, session);
                 })) {
        reason = Reason::other_session;
      } else {
        reason = Reason::window_never_read;
      }
    } else if (of_session.empty()) {
      reason = Reason::window_never_read;
    } else if (of_session.size() == 1) {
      if (of_session.front()->frame) {
        frame = answer(*of_session.front());
      } else {
        reason = Reason::no_screenshot;
      }
    } else {
      const SnapshotRecord& first = *of_session.front();
      const bool shared = std::ranges::all_of(of_session, [&](const SnapshotRecord* r) {
        return r->frame && first.frame && std::abs(r->frame->scale - first.frame->scale) < kSharedScaleTolerance;
      });
      if (shared) {
        frame = answer(first);
      } else {
        reason = Reason::ambiguous_window;
      }
    }
  }
  if (frame) {
    return *frame;
  }
  return std::unexpected(screenshot_context_missing_refusal(*reason, pid, window_id));
}

std::expected<SessionWindowFrame, ToolResult> SnapshotStore::find_unique_session_snapshot(
    std::uint64_t window_id, std::optional<std::string_view> session) const {
  std::optional<SessionWindowFrame> found;
  std::size_t counting = 0;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [pid, list] : records_) {
      const auto first = std::ranges::find_if(list, [&](const SnapshotRecord& record) {
        return record.window_id == window_id && same_session(record.session, session);
      });
      if (first == list.end() || !first->frame) continue;
      ++counting;
      found = SessionWindowFrame{pid, ScreenshotFrameAnswer{first->window_id, first->frame->frame_id,
                                                            first->frame->scale, first->snapshot_number}};
    }
  }
  if (counting == 1) {
    return *found;
  }
  return std::unexpected(
      screenshot_context_missing_refusal(ScreenshotContextReason::window_never_read, std::nullopt, window_id));
}

std::expected<void, ToolResult> SnapshotStore::set_zoom_context(std::int32_t pid, std::uint64_t window_id,
                                                                std::optional<std::string_view> session,
                                                                const ZoomContext& zoom) {
  {
    std::lock_guard lock(mutex_);
    if (const auto list = records_.find(pid); list != records_.end()) {
      for (SnapshotRecord& record : list->second) {
        if (record.window_id != window_id || !same_session(record.session, session)) continue;
        // The record must still be the one the zoom cropped.
        if (record.frame && record.snapshot_number == zoom.snapshot_number && record.window_id == zoom.window_id &&
            record.frame->frame_id == zoom.frame_id && record.frame->scale == zoom.scale) {
          record.zoom = zoom;
          return {};
        }
        break;
      }
    }
  }
  return std::unexpected(zoom_context_missing_refusal(pid, window_id));
}

std::expected<ZoomContext, ToolResult> SnapshotStore::find_zoom_context(std::int32_t pid,
                                                                        std::optional<std::uint64_t> window_id,
                                                                        std::optional<std::string_view> session) const {
  std::optional<ZoomContext> found;
  std::size_t matches = 0;
  {
    std::lock_guard lock(mutex_);
    if (const auto list = records_.find(pid); list != records_.end()) {
      for (const SnapshotRecord& record : list->second) {
        if (!same_session(record.session, session) || (window_id && record.window_id != *window_id)) continue;
        if (record.frame && record.zoom) {
          ++matches;
          found = record.zoom;
        }
      }
    }
  }
  if (matches == 1) {
    return *found;
  }
  return std::unexpected(zoom_context_missing_refusal(pid, window_id));
}

// ---- Lifetime -------------------------------------------------------------------

void SnapshotStore::clear_snapshot_store() {
  // Released after the lock.
  Records records;
  std::deque<RetiredSnapshot> retired;
  ReadCounts read_counts;
  std::lock_guard lock(mutex_);
  records.swap(records_);
  retired.swap(retired_);
  read_counts.swap(read_counts_);
}

void SnapshotStore::retire_session_snapshots(std::string_view session) {
  std::vector<SnapshotRecord> departed;
  {
    std::lock_guard lock(mutex_);
    for (auto it = records_.begin(); it != records_.end();) {
      std::vector<SnapshotRecord>& list = it->second;
      std::vector<SnapshotRecord> kept;
      kept.reserve(list.size());
      for (SnapshotRecord& record : list) {
        if (record.session.has_value() && *record.session == session) {
          push_retired(record.snapshot_number, it->first);
          departed.push_back(std::move(record));
        } else {
          kept.push_back(std::move(record));
        }
      }
      list = std::move(kept);
      it = list.empty() ? records_.erase(it) : std::next(it);
    }
  }
  departed.clear();
  if (remove_session_cursor_) {
    remove_session_cursor_(session);
  }
}

// ---- Inspection -----------------------------------------------------------------

std::vector<RetiredSnapshot> SnapshotStore::retired_snapshots() const {
  std::lock_guard lock(mutex_);
  return {retired_.begin(), retired_.end()};
}

std::optional<WindowReadCount> SnapshotStore::read_count(std::optional<std::string_view> session, std::int32_t pid,
                                                         std::uint64_t window_id) const {
  const ReadKey key{session ? std::optional<std::string>(*session) : std::nullopt, pid, window_id};
  std::lock_guard lock(mutex_);
  const auto it = read_counts_.find(key);
  if (it == read_counts_.end()) return std::nullopt;
  return it->second;
}

std::size_t SnapshotStore::record_count() const {
  std::lock_guard lock(mutex_);
  std::size_t count = 0;
  for (const auto& [pid, list] : records_) count += list.size();
  return count;
}

session::CleanupHook snapshot_session_cleanup_hook(std::weak_ptr<SnapshotStore> store) {
  return [store = std::move(store)](std::string_view label) -> std::expected<void, std::string> {
    if (auto alive = store.lock()) {
      alive->retire_session_snapshots(label);
    }
    return {};
  };
}

// ---- Refusals -------------------------------------------------------------------

ToolResult zoom_context_missing_refusal(std::int32_t pid, std::optional<std::uint64_t> window_id) {
  Json structured = contract::tool_refusal_json("zoom_context_missing", kZoomContextMissingMessage);
  structured["code"] = "zoom_context_missing";
  structured["pid"] = pid;
  structured["window_id"] = window_id ? Json(*window_id) : Json(nullptr);
  return contract::tool_result_set_structured(contract::tool_error_result_from_str(kZoomContextMissingMessage),
                                              std::move(structured));
}

std::string_view screenshot_context_reason_name(ScreenshotContextReason reason) {
  switch (reason) {
    case ScreenshotContextReason::window_never_read:
      return "window_never_read";
    case ScreenshotContextReason::no_screenshot:
      return "no_screenshot";
    case ScreenshotContextReason::other_session:
      return "other_session";
    case ScreenshotContextReason::ambiguous_window:
      break;
  }
  return "ambiguous_window";
}

ToolResult screenshot_context_missing_refusal(ScreenshotContextReason reason, std::optional<std::int32_t> pid,
                                              std::optional<std::uint64_t> window_id) {
  const std::string window = window_id ? fmt::format("window {}", *window_id) : std::string("this window");
  std::string call;
  if (pid && window_id) {
    call = fmt::format("get_window_state(pid:{}, window_id:{})", *pid, *window_id);
  } else if (window_id) {
    call = fmt::format("get_window_state(pid, window_id:{})", *window_id);
  } else {
    call = "get_window_state(pid, window_id)";
  }
  std::string message;
  switch (reason) {
    case ScreenshotContextReason::window_never_read:
      message = fmt::format(
          "No screenshot of {} in this session: it has not been read yet. Call {} and take x,y from that window's "
          "own screenshot; pixels read off another window's screenshot do not apply to it.",
          window, call);
      break;
    case ScreenshotContextReason::no_screenshot:
      message = fmt::format(
          "No screenshot frame for {}: its latest read had no screenshot and the window changed size since the last "
          "one (or it was never captured). Call {} with the default screenshot and take x,y from that image.",
          window, call);
      break;
    case ScreenshotContextReason::other_session:
      message = fmt::format(
          "The current screenshot of {} belongs to another session. Call {} on this connection before using pixels.",
          window, call);
      break;
    case ScreenshotContextReason::ambiguous_window:
      message = fmt::format(
          "Pass window_id: this process has several windows without one shared screenshot frame. Then call {} if "
          "that window has no screenshot yet.",
          call);
      break;
  }
  Json structured = Json::object();
  structured["code"] = "screenshot_context_missing";
  structured["reason"] = screenshot_context_reason_name(reason);
  structured["pid"] = pid ? Json(*pid) : Json(nullptr);
  structured["window_id"] = window_id ? Json(*window_id) : Json(nullptr);
  return contract::tool_result_set_structured(contract::tool_error_result_from_string(std::move(message)),
                                              std::move(structured));
}

}  // namespace zor::driver::core::snapshot
