#include "driver/core/snapshot/snapshot_store.h"

#include <gtest/gtest.h>

#include "driver/core/snapshot/tests/snapshot_fixtures.h"

namespace zor::driver::core::snapshot {
namespace {

using testing::plain_rows;
using testing::result_structured;
using testing::result_text;
using testing::token_arguments;

constexpr std::int32_t kPid = 700;

class SnapshotStoreTest : public ::testing::Test {
 protected:
  // A read with `row_count` rows and no screenshot; its snapshot number.
  std::uint32_t read(std::uint64_t window_id, std::optional<std::string> session, std::size_t row_count = 40,
                     std::int32_t pid = kPid) {
    auto recorded = store->record_window_snapshot(pid, window_id, plain_rows(row_count), std::move(session), {});
    EXPECT_TRUE(recorded.has_value());
    return recorded ? recorded->snapshot_number : 0;
  }
  std::uint32_t read_with_screenshot(std::uint64_t window_id, std::optional<std::string> session, double scale,
                                     std::int32_t pid = kPid) {
    auto recorded = store->record_window_snapshot(pid, window_id, plain_rows(3), std::move(session),
                                                  FrameInput{true, scale, 800, 600});
    EXPECT_TRUE(recorded.has_value());
    return recorded ? recorded->snapshot_number : 0;
  }

  ElementTargetResolution resolve(Json arguments, std::int32_t pid = kPid) const {
    return store->resolve_snapshot_element_target(pid, arguments);
  }
  static const ToolResult& refusal(const ElementTargetResolution& resolution) {
    static const ToolResult kNone;
    const auto* result = std::get_if<ToolResult>(&resolution);
    EXPECT_NE(result, nullptr) << "expected a refusal";
    return result == nullptr ? kNone : *result;
  }
  static ElementTarget target(const ElementTargetResolution& resolution) {
    static const ElementTarget kNone;
    const auto* found = std::get_if<ElementTarget>(&resolution);
    EXPECT_NE(found, nullptr) << (std::holds_alternative<ToolResult>(resolution)
                                      ? result_text(std::get<ToolResult>(resolution))
                                      : std::string("not applicable"));
    return found == nullptr ? kNone : *found;
  }

  // Binds `label` as a live session and ends it.
  void end_session(std::string_view label) {
    {
      auto locked = sessions.lock();
      ASSERT_TRUE(locked.bind_session_call(session::binding_code::create, label, "pub", "t", false,
                                           session::transport_kind::daemon, session::client_kind::direct,
                                           std::nullopt));
    }
    ASSERT_TRUE(sessions.finish_session_end(label, 0, true, std::nullopt, std::nullopt));
  }

  static Json bare_refusal_json(std::string_view message, std::string_view reason, std::optional<std::uint64_t> window,
                                std::optional<std::string> current) {
    Json expected = {{"status", "refused"},
                     {"refusal", {{"code", "invalid_element_token"}, {"message", message}}},
                     {"code", "invalid_element_token"},
                     {"reason", reason},
                     {"pid", kPid},
                     {"window_id", window ? Json(*window) : Json(nullptr)}};
    if (current) expected["current_snapshot"] = *current;
    return expected;
  }
  static Json refused_result_json(std::string_view code, std::string_view message) {
    return {{"status", "refused"}, {"refusal", {{"code", code}, {"message", message}}}};
  }

  ManualClock clock;
  session::SessionRegistry sessions{clock};
  std::vector<std::string> removed_cursors;
  std::shared_ptr<SnapshotStore> store = std::make_shared<SnapshotStore>(
      "snapshot-store-test", sessions, [this](std::string_view label) {
        // Called after the store lock: the store answers from here.
        (void)store->record_count();
        removed_cursors.emplace_back(label);
      });
};

TEST_F(SnapshotStoreTest, ReadingAWindowAgainRetiresTheFirstSnapshot) {
  const std::uint32_t first = read(10, "a");
  const auto second = store->record_window_snapshot(kPid, 10, plain_rows(40), "a", {});
  ASSERT_TRUE(second);
  EXPECT_GT(second->snapshot_number, first);
  EXPECT_EQ(second->retired, std::vector<std::uint32_t>{first});
  EXPECT_EQ(store->retired_snapshots(), (std::vector<RetiredSnapshot>{{first, kPid}}));
  EXPECT_EQ(store->record_count(), 1u);

  const ElementTargetResolution stale = resolve(token_arguments(format_element_token(first, 3), std::nullopt, "a"));
  const std::string message = "element_token is stale; call get_window_state again to refresh; current snapshots for pid 700: " +
                              format_snapshot_id(second->snapshot_number) + " (window 10)";
  EXPECT_EQ(result_text(refusal(stale)), message);
  EXPECT_EQ(refusal(stale).is_error, true);
  Json expected = {{"status", "refused"},
                   {"refusal", {{"code", "stale_element_token"}, {"message", message}}},
                   {"current_snapshots", Json::array({{{"snapshot_id", format_snapshot_id(second->snapshot_number)},
                                                       {"window_id", 10}}})}};
  EXPECT_EQ(result_structured(refusal(stale)), compact(expected));

  // In a session without records the message explains sessions; the list is
  // empty.
  const ElementTargetResolution other = resolve(token_arguments(format_element_token(first, 3), std::nullopt, "b"));
  const std::string lonely =
      "element_token is stale; call get_window_state again to refresh; pid 700 has no current snapshot in this "
      "session. Snapshots belong to the session that read them, and an unnamed one-shot CLI call's session ends with "
      "that call, so pass the same \"session\" label to get_window_state and to this call.";
  EXPECT_EQ(result_text(refusal(other)), lonely);
  expected = {{"status", "refused"},
              {"refusal", {{"code", "stale_element_token"}, {"message", lonely}}},
              {"current_snapshots", Json::array()}};
  EXPECT_EQ(result_structured(refusal(other)), compact(expected));

  // The token's pid is still known from the ring; the token is not current.
  const ElementTokenPidLookup lookup =
      store->resolve_element_token_pid(token_arguments(format_element_token(first, 3), std::nullopt, "a"));
  EXPECT_EQ(lookup.pid, kPid);
  EXPECT_FALSE(lookup.token_is_current);
  EXPECT_EQ(lookup.current_snapshots,
            (std::vector<CurrentSnapshot>{{format_snapshot_id(second->snapshot_number), 10}}));
}

TEST_F(SnapshotStoreTest, NineWindowsOfOnePidInOneSessionEvictTheOldest) {
  // Reads of the same pid in another session do not count towards the limit.
  const std::uint32_t other_session = read(1, "b");
  const std::uint32_t unnamed = read(1, std::nullopt);
  std::vector<std::uint32_t> numbers;
  for (std::uint64_t window = 1; window <= 8; ++window) {
    numbers.push_back(read(window, "a"));
  }
  EXPECT_EQ(store->record_count(), 10u);
  EXPECT_TRUE(store->retired_snapshots().empty());

  const auto ninth = store->record_window_snapshot(kPid, 9, plain_rows(1), "a", {});
  ASSERT_TRUE(ninth);
  EXPECT_EQ(ninth->retired, std::vector<std::uint32_t>{numbers.front()});
  EXPECT_FALSE(store->find_window_snapshot(kPid, 1, "a"));
  EXPECT_TRUE(store->find_window_snapshot(kPid, 1, "b"));
  EXPECT_TRUE(store->find_window_snapshot(kPid, 1, std::nullopt));
  EXPECT_EQ(store->list_current_snapshots(kPid, "a").size(), 8u);
  EXPECT_EQ(store->list_current_snapshots(kPid, "a").front().snapshot_id, format_snapshot_id(numbers[1]));
  EXPECT_EQ(store->list_current_snapshots(kPid, "b"),
            (std::vector<CurrentSnapshot>{{format_snapshot_id(other_session), 1}}));
  EXPECT_EQ(store->list_current_snapshots(kPid, std::nullopt),
            (std::vector<CurrentSnapshot>{{format_snapshot_id(unnamed), 1}}));
  // Another pid has its own eight.
  EXPECT_TRUE(store->record_window_snapshot(kPid + 1, 1, plain_rows(1), "a", {})->retired.empty());
}

TEST_F(SnapshotStoreTest, FullTokensResolveInEverySessionAndHandOutTheirOwnRow) {
  const std::uint32_t number = read(10, "a");
  const SnapshotRow row = store->find_window_snapshot(kPid, 10, "a")->rows[11];

  for (const std::optional<std::string>& session : {std::optional<std::string>("a"), std::optional<std::string>("b"),
                                                    std::optional<std::string>()}) {
    const ElementTarget found = target(resolve(token_arguments(format_element_token(number, 11), 10, session)));
    EXPECT_EQ(found.window_id, 10u);
    EXPECT_EQ(found.row_number, 11u);
    EXPECT_EQ(found.row, row);
  }
  // Upper-case hex and a "+" row name the same row.
  EXPECT_EQ(target(resolve(token_arguments("s" + format_snapshot_id(number).substr(1) + ":+11"))).row, row);

  // The row handed out stays usable after its record is replaced.
  const ElementTargetResolution held = resolve(token_arguments(format_element_token(number, 11)));
  read(10, "a");
  ASSERT_FALSE(target(held).row.empty());
  EXPECT_EQ(target(held).row->bounds->center_x, 16);
}

TEST_F(SnapshotStoreTest, RowsOutOfRangeNameTheRowsTheReadHas) {
  const std::uint32_t forty = read(10, "a", 40);
  const std::uint32_t none = read(11, "a", 0);
  const std::string forty_id = format_snapshot_id(forty);
  const std::string none_id = format_snapshot_id(none);

  ElementTargetResolution result = resolve(token_arguments(forty_id + ":99"));
  std::string message = "element_token " + forty_id + ":99 is out of range: snapshot " + forty_id +
                        " has rows [0] to [39] only (40 element(s)). Row numbers belong to one read: a read with a "
                        "smaller max_elements, max_depth or another query can stop before row [99]. Use a row "
                        "printed in " +
                        forty_id +
                        ", or re-read with a larger max_elements (or a query that matches the target) and use that "
                        "read's rows.";
  EXPECT_EQ(result_text(refusal(result)), message);
  EXPECT_EQ(result_structured(refusal(result)), compact(refused_result_json("invalid_element_token", message)));

  result = resolve(token_arguments(none_id + ":0"));
  EXPECT_NE(result_text(refusal(result)).find("snapshot " + none_id + " has no rows (0 element(s))"),
            std::string::npos)
      << result_text(refusal(result));

  // An empty row inside the range is refused the same way.
  std::vector<SnapshotRow> rows = plain_rows(3);
  rows[1] = SnapshotRow{};
  const auto gap = store->record_window_snapshot(kPid, 12, std::move(rows), "a", {});
  result = resolve(token_arguments(format_element_token(gap->snapshot_number, 1)));
  EXPECT_NE(result_text(refusal(result)).find("has rows [0] to [2] only (3 element(s))"), std::string::npos);
  EXPECT_TRUE(std::holds_alternative<ElementTarget>(resolve(token_arguments(format_element_token(gap->snapshot_number, 2)))));
}

TEST_F(SnapshotStoreTest, ALiveTokenWithAnotherWindowConflicts) {
  const std::uint32_t number = read(10, "a");
  const ElementTargetResolution result = resolve(token_arguments(format_element_token(number, 1), 11, "a"));
  EXPECT_EQ(result_text(refusal(result)), "element_token conflicts with window_id");
  EXPECT_EQ(result_structured(refusal(result)),
            compact(refused_result_json("conflicting_element_target", "element_token conflicts with window_id")));
  // Its own window, or a window_id that is no unsigned integer, is no
  // conflict.
  EXPECT_TRUE(std::holds_alternative<ElementTarget>(resolve(token_arguments(format_element_token(number, 1), 10))));
  Json arguments = token_arguments(format_element_token(number, 1));
  for (const Json& odd : {Json("11"), Json(-11), Json(11.0), Json(nullptr)}) {
    arguments["window_id"] = odd;
    EXPECT_TRUE(std::holds_alternative<ElementTarget>(resolve(arguments))) << odd.dump();
  }
}

TEST_F(SnapshotStoreTest, ABareRowResolvesOnlyWhileOneReadCanBeMeant) {
  const std::uint32_t first = read(10, "a");
  const ElementTarget found = target(resolve(token_arguments("11", std::nullopt, "a")));
  EXPECT_EQ(found.window_id, 10u);
  EXPECT_EQ(found.row_number, 11u);
  EXPECT_EQ(target(resolve(token_arguments("+11", 10, "a"))).row_number, 11u);
  EXPECT_EQ(store->read_count("a", kPid, 10)->reads, 1u);
  EXPECT_EQ(store->read_count("a", kPid, 10)->latest, first);

  const std::uint32_t second = read(10, "a");
  EXPECT_EQ(store->read_count("a", kPid, 10)->reads, 2u);
  const std::string token = format_element_token(second, 11);
  const std::string message =
      "element_token \"11\" is a bare row number, and it no longer names the read it was printed in: window 10 has "
      "been read again since, and rows belong to the read that printed them. Acting on it would mean acting on "
      "whatever element now sits at row [11], which may not be the element you selected. Pass the full token from "
      "the read you mean (\"" +
      token + "\" is row [11] of the current snapshot), or re-read and use a row the new tree prints.";
  for (const Json& arguments : {token_arguments("11", std::nullopt, "a"), token_arguments("11", 10, "a")}) {
    const ElementTargetResolution result = resolve(arguments);
    EXPECT_EQ(result_text(refusal(result)), message);
    EXPECT_EQ(result_structured(refusal(result)),
              compact(bare_refusal_json(message, "stale_bare_row", 10, format_snapshot_id(second))));
  }
  // The full token of the current read still works.
  EXPECT_TRUE(std::holds_alternative<ElementTarget>(resolve(token_arguments(token, std::nullopt, "a"))));
  // Out of range in the one read: the out-of-range refusal.
  read(20, "c");
  EXPECT_NE(result_text(refusal(resolve(token_arguments("40", std::nullopt, "c")))).find("rows [0] to [39] only"),
            std::string::npos);
}

TEST_F(SnapshotStoreTest, BareRowRefusalsSayWhyNoReadIsMeant) {
  // No record of the pid anywhere.
  std::string message =
      "element_token \"11\" is a row number, and pid 700 has no current snapshot. Call get_window_state, then pass "
      "\"<snapshot_id>:11\".";
  for (const Json& arguments : {token_arguments("11", std::nullopt, "a"), token_arguments("11", 10, "a")}) {
    const ElementTargetResolution result = resolve(arguments);
    EXPECT_EQ(result_text(refusal(result)), message);
    EXPECT_EQ(result_structured(refusal(result)),
              compact(bare_refusal_json(message, "no_current_snapshot", std::nullopt, std::nullopt)));
  }

  // Another session's one read of the pid.
  const std::uint32_t theirs = read(10, "b");
  message =
      "element_token \"11\" is a bare row number, and this session has not read window 10: a row number names a row "
      "of a read you made, and there is none behind it. Pass the full token from the read you mean (\"" +
      format_element_token(theirs, 11) + "\" is row [11] of the current snapshot), or call get_window_state and use a row it prints.";
  for (const Json& arguments : {token_arguments("11", std::nullopt, "a"), token_arguments("11", 10, "a")}) {
    const ElementTargetResolution result = resolve(arguments);
    EXPECT_EQ(result_text(refusal(result)), message);
    EXPECT_EQ(result_structured(refusal(result)),
              compact(bare_refusal_json(message, "unattributed_bare_row", 10, format_snapshot_id(theirs))));
  }
  // A window nobody read.
  EXPECT_EQ(refusal(resolve(token_arguments("11", 99, "a"))).structured_content->at("reason"), "no_current_snapshot");

  // Two records elsewhere, none here: ambiguous with an empty list.
  read(11, "b");
  ElementTargetResolution result = resolve(token_arguments("11", std::nullopt, "a"));
  EXPECT_EQ(result_text(refusal(result)),
            "element_token \"11\" is a row number, not a token. Pass the full token, <snapshot_id>:11: ; or add "
            "window_id.");

  // Two windows read in this session.
  const std::uint32_t one = read(10, "a");
  const std::uint32_t two = read(11, "a");
  result = resolve(token_arguments("11", std::nullopt, "a"));
  message = "element_token \"11\" is a row number, not a token. Pass the full token, <snapshot_id>:11: \"" +
            format_element_token(one, 11) + "\" (window 10), \"" + format_element_token(two, 11) +
            "\" (window 11); or add window_id.";
  EXPECT_EQ(result_text(refusal(result)), message);
  EXPECT_EQ(result_structured(refusal(result)),
            compact(bare_refusal_json(message, "ambiguous_window", std::nullopt, std::nullopt)));
  // With window_id the session's read of that window is the one.
  EXPECT_EQ(target(resolve(token_arguments("11", 11, "a"))).window_id, 11u);
}

TEST_F(SnapshotStoreTest, InvalidTokensShowAnExampleFromTheSession) {
  const auto message = [](std::string_view token, std::string_view id) {
    return "element_token \"" + std::string(token) + "\" has invalid format: use <snapshot_id>:<row>, e.g. \"" +
           std::string(id) + ":11\" for row [11] of the read whose snapshot_id is " + std::string(id) + ".";
  };
  ElementTargetResolution result = resolve(token_arguments("abc", std::nullopt, "a"));
  EXPECT_EQ(result_text(refusal(result)), message("abc", "s0000002a"));
  EXPECT_EQ(result_structured(refusal(result)),
            compact(refused_result_json("invalid_element_token", message("abc", "s0000002a"))));

  read(10, "a");
  const std::uint32_t newest = read(11, "a");
  read(12, "b");
  result = resolve(token_arguments("s123:4", std::nullopt, "a"));
  EXPECT_EQ(result_text(refusal(result)), message("s123:4", format_snapshot_id(newest)));

  // Arguments without a text token are not this path's.
  EXPECT_TRUE(std::holds_alternative<TokenNotApplicable>(resolve(Json::object())));
  EXPECT_TRUE(std::holds_alternative<TokenNotApplicable>(resolve(Json{{"element_token", 5}})));
  EXPECT_TRUE(std::holds_alternative<TokenNotApplicable>(resolve(Json::array({"s0000002a:1"}))));
}

TEST_F(SnapshotStoreTest, TokenLookupsAttributeLiveAndRetiredSnapshots) {
  const std::uint32_t live = read(10, "a", 3, 701);
  EXPECT_EQ(store->element_token_window(token_arguments(format_element_token(live, 99))), (TokenWindow{701, 10}));
  ElementTokenPidLookup lookup = store->resolve_element_token_pid(token_arguments(format_element_token(live, 0)));
  EXPECT_EQ(lookup.pid, 701);
  EXPECT_TRUE(lookup.token_is_current);
  EXPECT_TRUE(lookup.current_snapshots.empty());  // no session given: only unnamed records count

  // The owner's current snapshots are the calling session's: "_session_id"
  // picks its own records, no session only the records without one.
  const std::uint32_t other = read(11, "b", 3, 701);
  const std::uint32_t unnamed = read(12, std::nullopt, 3, 701);
  read(13, "a", 3, 702);
  const struct {
    std::optional<std::string> session;
    std::vector<CurrentSnapshot> current;
  } sessions_cases[] = {
      {"a", {{format_snapshot_id(live), 10}}},
      {"b", {{format_snapshot_id(other), 11}}},
      {std::nullopt, {{format_snapshot_id(unnamed), 12}}},
      {"c", {}},
  };
  for (const auto& c : sessions_cases) {
    SCOPED_TRACE(c.session.value_or("no session"));
    lookup = store->resolve_element_token_pid(token_arguments(format_element_token(live, 0), std::nullopt, c.session));
    EXPECT_EQ(lookup.pid, 701);
    EXPECT_TRUE(lookup.token_is_current);
    EXPECT_EQ(lookup.current_snapshots, c.current);
  }

  // Malformed tokens and tokens never issued ("sffffffff" is not a number
  // any store handed out here) answer none.
  for (const Json& arguments : {token_arguments("11"), token_arguments("abc"), token_arguments("s00000000:1"),
                                token_arguments("sffffffff:0", std::nullopt, "a"), Json{{"element_token", 5}},
                                Json(nullptr)}) {
    lookup = store->resolve_element_token_pid(arguments);
    EXPECT_FALSE(lookup.pid) << arguments.dump();
    EXPECT_FALSE(lookup.token_is_current);
    EXPECT_TRUE(lookup.current_snapshots.empty());
    EXPECT_FALSE(store->element_token_window(arguments));
  }
}

TEST_F(SnapshotStoreTest, EndingASessionRetiresItsSnapshots) {
  sessions.register_cleanup_hook("session_state", snapshot_session_cleanup_hook(store));
  const std::uint32_t a1 = read(10, "ending", 3, 700);
  const std::uint32_t a2 = read(11, "ending", 3, 701);
  const std::uint32_t kept = read(10, "staying", 3, 700);
  const std::uint32_t unnamed = read(12, std::nullopt, 3, 701);

  end_session("ending");
  EXPECT_EQ(removed_cursors, std::vector<std::string>{"ending"});
  EXPECT_EQ(store->record_count(), 2u);
  EXPECT_EQ(store->retired_snapshots(), (std::vector<RetiredSnapshot>{{a1, 700}, {a2, 701}}));
  EXPECT_TRUE(std::holds_alternative<ElementTarget>(resolve(token_arguments(format_element_token(kept, 0)))));
  EXPECT_TRUE(
      std::holds_alternative<ElementTarget>(resolve(token_arguments(format_element_token(unnamed, 0)), 701)));

  // Its tokens are stale, yet still name their pid.
  EXPECT_EQ(refusal(resolve(token_arguments(format_element_token(a1, 0), std::nullopt, "ending")))
                .structured_content->at("refusal")
                .at("code"),
            "stale_element_token");
  const ElementTokenPidLookup lookup = store->resolve_element_token_pid(token_arguments(format_element_token(a2, 0)));
  EXPECT_EQ(lookup.pid, 701);
  EXPECT_FALSE(lookup.token_is_current);
  EXPECT_FALSE(store->element_token_window(token_arguments(format_element_token(a2, 0))));

  // A read made for the ended session is refused and keeps nothing.
  EXPECT_FALSE(store->record_window_snapshot(700, 13, plain_rows(2), "ending", {}));
  EXPECT_FALSE(store->refresh_snapshot_frame(700, 10, "ending", 1.0, 800, 600));
  EXPECT_EQ(store->record_count(), 2u);
  // A label the registry does not know is not ended.
  EXPECT_TRUE(store->record_window_snapshot(700, 13, plain_rows(2), "unknown", {}));

  // Ending a session without records still removes its cursor.
  store->retire_session_snapshots("nothing");
  EXPECT_EQ(removed_cursors, (std::vector<std::string>{"ending", "nothing"}));
  EXPECT_EQ(store->retired_snapshots().size(), 2u);
}

TEST_F(SnapshotStoreTest, TheRetiredRingKeepsTheLast256) {
  std::vector<std::uint32_t> retired;
  std::uint32_t previous = read(10, "a", 1);
  for (int i = 0; i < 300; ++i) {
    retired.push_back(previous);
    previous = read(10, "a", 1);
  }
  const std::vector<RetiredSnapshot> ring = store->retired_snapshots();
  ASSERT_EQ(ring.size(), kRetiredRingCapacity);
  EXPECT_EQ(ring.front().snapshot_number, retired[300 - 256]);
  EXPECT_EQ(ring.back().snapshot_number, retired.back());
  // The oldest ones can no longer be attributed.
  EXPECT_FALSE(store->resolve_element_token_pid(token_arguments(format_element_token(retired.front(), 0))).pid);
  EXPECT_EQ(store->resolve_element_token_pid(token_arguments(format_element_token(retired.back(), 0))).pid, kPid);
}

TEST_F(SnapshotStoreTest, ClearingEmptiesRecordsCountsAndRing) {
  const std::uint32_t first = read(10, "a");
  read(10, "a");
  store->clear_snapshot_store();
  EXPECT_EQ(store->record_count(), 0u);
  EXPECT_TRUE(store->retired_snapshots().empty());
  EXPECT_FALSE(store->read_count("a", kPid, 10));
  EXPECT_FALSE(store->resolve_element_token_pid(token_arguments(format_element_token(first, 0))).pid);
  // After a clear a new read is the only read again.
  read(10, "a");
  EXPECT_TRUE(std::holds_alternative<ElementTarget>(resolve(token_arguments("1", std::nullopt, "a"))));
}

TEST_F(SnapshotStoreTest, AScreenshotOnlyReadKeepsRowsTokensAndCount) {
  const auto recorded = store->record_window_snapshot(kPid, 10, plain_rows(5), "a", FrameInput{true, 0.5, 1600, 1200});
  ASSERT_TRUE(recorded);
  const SnapshotRecord before = *store->find_window_snapshot(kPid, 10, "a");
  ASSERT_TRUE(before.frame);
  EXPECT_EQ(before.frame->scale, 0.5);
  EXPECT_EQ(before.frame->width, 1600);
  ASSERT_TRUE(store->set_zoom_context(kPid, 10, "a",
                                      ZoomContext{10, before.frame->frame_id, 0.5, recorded->snapshot_number, 1, 2, 3}));

  EXPECT_EQ(store->refresh_snapshot_frame(kPid, 10, "a", 0.25, 1000, 800), recorded->snapshot_number);
  const SnapshotRecord after = *store->find_window_snapshot(kPid, 10, "a");
  ASSERT_TRUE(after.frame);
  EXPECT_GT(after.frame->frame_id, before.frame->frame_id);
  EXPECT_EQ(after.frame->scale, 0.25);
  EXPECT_FALSE(after.zoom);
  EXPECT_EQ(after.rows, before.rows);
  EXPECT_EQ(store->read_count("a", kPid, 10)->reads, 1u);
  EXPECT_TRUE(std::holds_alternative<ElementTarget>(resolve(token_arguments("4", std::nullopt, "a"))));

  // Nothing to refresh: another session, another window, a record without rows.
  EXPECT_FALSE(store->refresh_snapshot_frame(kPid, 10, "b", 1, 1, 1));
  EXPECT_FALSE(store->refresh_snapshot_frame(kPid, 11, "a", 1, 1, 1));
  read(12, "a", 0);
  EXPECT_FALSE(store->refresh_snapshot_frame(kPid, 12, "a", 1, 1, 1));
}

TEST_F(SnapshotStoreTest, ScreenshotFramesAnswerOrSayWhatIsMissing) {
  const std::uint32_t ten = read_with_screenshot(10, "a", 0.5);
  // Scales closer than 1e-9 share a frame; 1e-9 apart they do not.
  const std::uint32_t eleven = read_with_screenshot(11, "a", 0.5 + 0.9e-9);
  const auto frame_of = [&](std::uint64_t window) { return store->find_window_snapshot(kPid, window, "a")->frame->frame_id; };

  auto answer = store->resolve_screenshot_frame(kPid, 11, "a");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->window_id, 11u);
  EXPECT_EQ(answer->snapshot_number, eleven);
  EXPECT_EQ(answer->frame_id, frame_of(11));
  // Without a window the first record answers when the scales agree.
  answer = store->resolve_screenshot_frame(kPid, std::nullopt, "a");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->snapshot_number, ten);
  EXPECT_EQ(answer->frame_id, frame_of(10));

  const auto refused = [&](std::optional<std::uint64_t> window, std::optional<std::string_view> session) {
    auto result = store->resolve_screenshot_frame(kPid, window, session);
    EXPECT_FALSE(result);
    return result ? ToolResult{} : result.error();
  };
  read_with_screenshot(12, "a", 0.5 + 1.01e-9);
  ToolResult result = refused(std::nullopt, "a");
  EXPECT_EQ(result_text(result),
            "Pass window_id: this process has several windows without one shared screenshot frame. Then call "
            "get_window_state(pid, window_id) if that window has no screenshot yet.");
  EXPECT_EQ(result_structured(result),
            R"({"code":"screenshot_context_missing","reason":"ambiguous_window","pid":700,"window_id":null})");

  result = refused(10, "b");
  EXPECT_EQ(result_text(result),
            "The current screenshot of window 10 belongs to another session. Call get_window_state(pid:700, "
            "window_id:10) on this connection before using pixels.");
  EXPECT_EQ(result_structured(result),
            R"({"code":"screenshot_context_missing","reason":"other_session","pid":700,"window_id":10})");

  read(13, "a");
  result = refused(13, "a");
  EXPECT_EQ(result_text(result),
            "No screenshot frame for window 13: its latest read had no screenshot and the window changed size since "
            "the last one (or it was never captured). Call get_window_state(pid:700, window_id:13) with the default "
            "screenshot and take x,y from that image.");
  EXPECT_EQ(result_structured(result),
            R"({"code":"screenshot_context_missing","reason":"no_screenshot","pid":700,"window_id":13})");
  // A session whose only record has no screenshot.
  read(13, "c");
  EXPECT_EQ(refused(std::nullopt, "c").structured_content->at("reason"), "no_screenshot");

  result = refused(99, "a");
  EXPECT_EQ(result_text(result),
            "No screenshot of window 99 in this session: it has not been read yet. Call get_window_state(pid:700, "
            "window_id:99) and take x,y from that window's own screenshot; pixels read off another window's "
            "screenshot do not apply to it.");
  result = refused(std::nullopt, "d");
  EXPECT_EQ(result_text(result),
            "No screenshot of this window in this session: it has not been read yet. Call get_window_state(pid, "
            "window_id) and take x,y from that window's own screenshot; pixels read off another window's screenshot "
            "do not apply to it.");
  EXPECT_EQ(result_structured(result),
            R"({"code":"screenshot_context_missing","reason":"window_never_read","pid":700,"window_id":null})");

  // The builder words a refusal without a pid too.
  result = screenshot_context_missing_refusal(ScreenshotContextReason::window_never_read, std::nullopt, 5);
  EXPECT_NE(result_text(result).find("Call get_window_state(pid, window_id:5) "), std::string::npos);
  EXPECT_EQ(result_structured(result),
            R"({"code":"screenshot_context_missing","reason":"window_never_read","pid":null,"window_id":5})");
  EXPECT_EQ(result.is_error, true);
}

// Without a pid, the one process whose first record of the session's
// window has a frame answers; none or two answer "window_never_read" with a
// null pid.
TEST_F(SnapshotStoreTest, TheSessionsFrameOfAWindowWithoutAPidNeedsExactlyOneProcess) {
  const auto never_read = [&](std::uint64_t window, std::optional<std::string_view> session) {
    auto found = store->find_unique_session_snapshot(window, session);
    ASSERT_FALSE(found);
    EXPECT_EQ(result_structured(found.error()),
              R"({"code":"screenshot_context_missing","reason":"window_never_read","pid":null,"window_id":)" +
                  std::to_string(window) + "}");
    EXPECT_NE(result_text(found.error()).find("Call get_window_state(pid, window_id:" + std::to_string(window) + ") "),
              std::string::npos);
  };
  never_read(10, "a");

  const std::uint32_t number = read_with_screenshot(10, "a", 0.5);
  // Other sessions, other windows and a pid whose record has no frame do
  // not count.
  read_with_screenshot(10, "b", 0.25, 701);
  read_with_screenshot(11, "a", 0.25, 702);
  read(10, "a", 3, 703);
  read_with_screenshot(10, std::nullopt, 1, 704);
  auto found = store->find_unique_session_snapshot(10, "a");
  ASSERT_TRUE(found) << result_text(found.error());
  EXPECT_EQ(found->pid, kPid);
  EXPECT_EQ(found->frame.window_id, 10u);
  EXPECT_EQ(found->frame.snapshot_number, number);
  EXPECT_EQ(found->frame.scale, 0.5);
  EXPECT_EQ(found->frame.frame_id, store->find_window_snapshot(kPid, 10, "a")->frame->frame_id);
  // An absent session matches only an absent one.
  ASSERT_TRUE(store->find_unique_session_snapshot(10, std::nullopt));
  EXPECT_EQ(store->find_unique_session_snapshot(10, std::nullopt)->pid, 704);

  // A second process with a framed record of the same window in the session.
  read_with_screenshot(10, "a", 0.5, 705);
  never_read(10, "a");
}

TEST_F(SnapshotStoreTest, ZoomContextsBelongToTheFrameTheyCropped) {
  const std::uint32_t number = read_with_screenshot(10, "a", 0.5);
  const std::uint64_t frame = store->find_window_snapshot(kPid, 10, "a")->frame->frame_id;
  const ZoomContext zoom{10, frame, 0.5, number, 12.5, 40, 0.25};

  const std::string missing =
      "The zoom coordinate context is missing or was replaced by a newer snapshot. Call get_window_state and zoom "
      "again on the same connection before using from_zoom coordinates.";
  const auto expect_missing = [&](const ToolResult& result, const std::string& window) {
    EXPECT_EQ(result_text(result), missing);
    EXPECT_EQ(result_structured(result),
              R"({"status":"refused","refusal":{"code":"zoom_context_missing","message":")" + missing +
                  R"("},"code":"zoom_context_missing","pid":700,"window_id":)" + window + "}");
  };
  expect_missing(store->find_zoom_context(kPid, 10, "a").error(), "10");
  expect_missing(store->find_zoom_context(kPid, std::nullopt, "a").error(), "null");

  // A crop of another frame, scale, snapshot or window is refused.
  for (const ZoomContext& wrong : {ZoomContext{10, frame + 1, 0.5, number, 0, 0, 1},
                                   ZoomContext{10, frame, 0.5 + 1e-12, number, 0, 0, 1},
                                   ZoomContext{10, frame, 0.5, number + 1, 0, 0, 1},
                                   ZoomContext{11, frame, 0.5, number, 0, 0, 1}}) {
    const auto refused = store->set_zoom_context(kPid, 10, "a", wrong);
    ASSERT_FALSE(refused);
    expect_missing(refused.error(), "10");
  }
  EXPECT_FALSE(store->set_zoom_context(kPid, 10, "b", zoom));
  EXPECT_FALSE(store->set_zoom_context(kPid, 11, "a", zoom));

  ASSERT_TRUE(store->set_zoom_context(kPid, 10, "a", zoom));
  auto found = store->find_zoom_context(kPid, std::nullopt, "a");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->origin_x, 12.5);
  EXPECT_EQ(found->zoom_scale, 0.25);
  EXPECT_FALSE(store->find_zoom_context(kPid, 10, "b"));

  // Two windows with zoom contexts: one must be named.
  const std::uint32_t other = read_with_screenshot(11, "a", 0.5);
  const std::uint64_t other_frame = store->find_window_snapshot(kPid, 11, "a")->frame->frame_id;
  ASSERT_TRUE(store->set_zoom_context(kPid, 11, "a", ZoomContext{11, other_frame, 0.5, other, 0, 0, 1}));
  EXPECT_FALSE(store->find_zoom_context(kPid, std::nullopt, "a"));
  EXPECT_EQ(store->find_zoom_context(kPid, 11, "a")->snapshot_number, other);

  // A screenshot-only read gives a new frame: the old crop no longer fits.
  store->refresh_snapshot_frame(kPid, 10, "a", 0.5, 800, 600);
  EXPECT_FALSE(store->find_zoom_context(kPid, 10, "a"));
  EXPECT_FALSE(store->set_zoom_context(kPid, 10, "a", zoom));
  // A new read replaces the record, which starts without one.
  read_with_screenshot(11, "a", 0.5);
  EXPECT_FALSE(store->find_zoom_context(kPid, 11, "a"));
}

TEST(SnapshotStoreElements, DroppingEveryRecordReleasesEveryElementReference) {
  testing::SimElementSource source;
  ManualClock clock;
  session::SessionRegistry sessions{clock};
  auto store = std::make_shared<SnapshotStore>("snapshot-store-elements", sessions);
  sessions.register_cleanup_hook("session_state", snapshot_session_cleanup_hook(store));
  const std::int64_t baseline = source.desktop().live_element_references();
  EXPECT_EQ(baseline, 0);

  const auto first = store->record_window_snapshot(700, 10, source.rows(4), "a", {});
  ASSERT_TRUE(first);
  EXPECT_EQ(source.desktop().live_element_references(), baseline + 4);
  // Handing a target out takes no reference of the desktop's.
  std::optional<ElementTargetResolution> held =
      store->resolve_snapshot_element_target(700, testing::token_arguments(format_element_token(first->snapshot_number, 2)));
  ASSERT_TRUE(std::holds_alternative<ElementTarget>(*held));
  EXPECT_EQ(source.desktop().live_element_references(), baseline + 4);

  // Replacing the record keeps the held row alive, nothing else.
  store->record_window_snapshot(700, 10, source.rows(2), "a", {});
  EXPECT_EQ(source.desktop().live_element_references(), baseline + 3);
  held.reset();
  EXPECT_EQ(source.desktop().live_element_references(), baseline + 2);

  // Rows of a read for an ended session are released at once.
  {
    auto locked = sessions.lock();
    ASSERT_TRUE(locked.bind_session_call(session::binding_code::create, "ended", "pub", "t", false,
                                         session::transport_kind::daemon, session::client_kind::direct,
                                         std::nullopt));
  }
  store->record_window_snapshot(700, 11, source.rows(3), "ended", {});
  EXPECT_EQ(source.desktop().live_element_references(), baseline + 5);
  ASSERT_TRUE(sessions.finish_session_end("ended", 0, true, std::nullopt, std::nullopt));
  EXPECT_EQ(source.desktop().live_element_references(), baseline + 2);
  EXPECT_FALSE(store->record_window_snapshot(700, 11, source.rows(3), "ended", {}));
  EXPECT_EQ(source.desktop().live_element_references(), baseline + 2);

  // Eviction and clearing.
  for (std::uint64_t window = 20; window < 29; ++window) {
    store->record_window_snapshot(700, window, source.rows(1), "b", {});
  }
  EXPECT_EQ(source.desktop().live_element_references(), baseline + 2 + 8);
  store->clear_snapshot_store();
  EXPECT_EQ(source.desktop().live_element_references(), baseline);

  store->record_window_snapshot(700, 10, source.rows(2), std::nullopt, {});
  store.reset();
  EXPECT_EQ(source.desktop().live_element_references(), baseline);
}

}  // namespace
}  // namespace zor::driver::core::snapshot
