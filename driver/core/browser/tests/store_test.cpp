#include "driver/core/browser/store.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "driver/core/browser/tests/store_fixture.h"

namespace zor::driver::core::browser {
namespace {

using testing::ref_record;
using testing::snapshot_record;
using testing::target_record;

constexpr std::string_view kNotARefTail =
    " is not a browser page ref \u2014 expected the p<snapshot>:<index> namespace from get_browser_state";
constexpr std::string_view kStaleTail =
    " is stale \u2014 the page navigated or the snapshot was superseded; re-run get_browser_state to re-snapshot";

std::string stale_text(std::string_view ref) { return "ref " + std::string(ref) + std::string(kStaleTail); }

TEST(PageRefParse, AcceptsExactlyTheNamespaceWithinItsBounds) {
  const struct {
    const char* text;
    std::uint64_t snapshot;
    std::uint32_t index;
  } parsed[] = {
      {"p7:01", 7, 1},
      {"p007:1", 7, 1},
      {"p0:0", 0, 0},
      {"p18446744073709551615:4294967295", 18446744073709551615ULL, 4294967295U},
  };
  for (const auto& c : parsed) {
    SCOPED_TRACE(c.text);
    const auto ref = parse_page_ref(c.text);
    ASSERT_TRUE(ref.has_value());
    EXPECT_EQ(*ref, (PageRef{c.snapshot, c.index}));
  }
  EXPECT_EQ(page_ref_text(12, 3), "p12:3");
}

// A target with a current snapshot, so a refusal can only come from the
// ref's own text.
class BrowserStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    target = browser_store_insert_target(store, "s", target_record(4242, 0, {"tab-a", "tab-b"}));
    number = next_browser_snapshot_number();
    ASSERT_EQ(browser_store_record_snapshot(store, "s", target, "tab-a", snapshot_record(number, {0, 1, 2})),
              SnapshotWrite::recorded);
  }
  std::string ref(std::uint32_t index) const { return page_ref_text(number, index); }
  BrowserRefusal refusal_of(std::string_view session, std::string_view target_id, std::string_view tab,
                            std::string_view text) const {
    auto resolved = resolve_page_ref(store, session, target_id, tab, text);
    EXPECT_FALSE(resolved.has_value()) << text;
    return resolved ? BrowserRefusal{} : resolved.error();
  }

  BrowserStore store;
  std::string target;
  std::uint64_t number = 0;
};

TEST_F(BrowserStoreTest, TextsOutsideTheNamespaceAreNotRefsAndAreQuoted) {
  const struct {
    std::string text;
    const char* quoted;
  } cases[] = {
      {"p:1", R"("p:1")"},
      {"p1:", R"("p1:")"},
      {"P1:2", R"("P1:2")"},
      {"p1:2:3", R"("p1:2:3")"},
      {"p+1:2", R"("p+1:2")"},
      {"p1:-2", R"("p1:-2")"},
      {"1:2", R"("1:2")"},
      {"p 1:2", R"("p 1:2")"},
      {"p1:2 ", R"("p1:2 ")"},
      {"", R"("")"},
      {"p", R"("p")"},
      {"p18446744073709551616:0", R"("p18446744073709551616:0")"},
      {"p1:4294967296", R"("p1:4294967296")"},
      {"p99999999999999999999999:0", R"("p99999999999999999999999:0")"},
      {"p\"1\\:2", R"("p\"1\\:2")"},
      {std::string("p1:\n\x01\x7f\0", 7), R"("p1:\n\u{1}\u{7f}\0")"},
      {"p\xD9\xA1:2", "\"p\xD9\xA1:2\""},  // an Arabic-Indic digit is not an ASCII one
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quoted);
    EXPECT_FALSE(parse_page_ref(c.text).has_value());
    const auto refusal = refusal_of("s", target, "tab-a", c.text);
    EXPECT_EQ(refusal.kind, BrowserRefusalKind::ref_stale);
    EXPECT_EQ(refusal.message, "ref " + std::string(c.quoted) + std::string(kNotARefTail));
  }
}

TEST_F(BrowserStoreTest, ParsableRefsOfNoCurrentSnapshotAreStaleAndUnquoted) {
  ASSERT_TRUE(resolve_page_ref(store, "s", target, "tab-a", ref(1)).has_value());
  EXPECT_EQ(resolve_page_ref(store, "s", target, "tab-a", ref(1))->node_id, "n1");
  // Leading zeros name the same ref.
  EXPECT_EQ(resolve_page_ref(store, "s", target, "tab-a", "p" + std::to_string(number) + ":0002")->node_id, "n2");
  // Snapshot numbers start at 1, so p0:0 never resolves.
  for (const std::string& text : {std::string("p0:0"), ref(3), page_ref_text(number + 1000, 0),
                                 "p000" + std::to_string(number) + ":9"}) {
    SCOPED_TRACE(text);
    const auto refusal = refusal_of("s", target, "tab-a", text);
    EXPECT_EQ(refusal.kind, BrowserRefusalKind::ref_stale);
    EXPECT_EQ(refusal.message, stale_text(text));
  }
}

TEST_F(BrowserStoreTest, TheTargetAndTabAreCheckedBeforeTheRef) {
  // A ref of tab A used with tab B: B has no snapshot of that number.
  EXPECT_EQ(refusal_of("s", target, "tab-b", ref(1)).message, stale_text(ref(1)));
  // A tab the target lacks, even with a valid ref.
  const auto no_tab = refusal_of("s", target, "tab-c", ref(1));
  EXPECT_EQ(no_tab.kind, BrowserRefusalKind::tab_not_found);
  EXPECT_EQ(no_tab.message, "tab tab-c is not known for target " + target);
  // The ref's text is read first of all.
  EXPECT_EQ(refusal_of("s", "bt-gone", "tab-c", "junk").message, "ref \"junk\"" + std::string(kNotARefTail));
  // Another session's target, and a session the store never saw.
  const std::string other = browser_store_insert_target(store, "t", target_record(4242, 0, {"tab-a"}));
  for (const auto& [session, id] : {std::pair{"s", other}, std::pair{"t", target}, std::pair{"u", target}}) {
    const auto refusal = refusal_of(session, id, "tab-a", ref(1));
    EXPECT_EQ(refusal.kind, BrowserRefusalKind::binding_stale);
    EXPECT_EQ(refusal.message, "target " + id +
                                   " is not a live binding in this session \u2014 re-run get_browser_state with pid + "
                                   "window_id");
    const auto looked_up = browser_store_target_lookup(store, session, id);
    ASSERT_FALSE(looked_up.has_value());
    EXPECT_EQ(looked_up.error(), refusal);
  }
}

TEST_F(BrowserStoreTest, ANewerSnapshotOrAnInvalidationMakesEveryOlderRefStale) {
  const auto newer = next_browser_snapshot_number();
  ASSERT_GT(newer, number);
  ASSERT_EQ(browser_store_record_snapshot(store, "s", target, "tab-a", snapshot_record(newer, {0})),
            SnapshotWrite::recorded);
  EXPECT_EQ(refusal_of("s", target, "tab-a", ref(0)).message, stale_text(ref(0)));
  EXPECT_TRUE(resolve_page_ref(store, "s", target, "tab-a", page_ref_text(newer, 0)).has_value());
  // The other tab's snapshot is its own.
  const auto on_b = next_browser_snapshot_number();
  ASSERT_EQ(browser_store_record_snapshot(store, "s", target, "tab-b", snapshot_record(on_b, {0})),
            SnapshotWrite::recorded);
  EXPECT_TRUE(resolve_page_ref(store, "s", target, "tab-a", page_ref_text(newer, 0)).has_value());

  browser_store_invalidate_tab_refs(store, "s", target, "tab-a");
  EXPECT_EQ(refusal_of("s", target, "tab-a", page_ref_text(newer, 0)).kind, BrowserRefusalKind::ref_stale);
  EXPECT_TRUE(resolve_page_ref(store, "s", target, "tab-b", page_ref_text(on_b, 0)).has_value());
  // The tab and its target stay; unknown names change nothing.
  const auto looked_up = browser_store_target_lookup(store, "s", target);
  ASSERT_TRUE(looked_up.has_value());
  ASSERT_NE(looked_up->tabs.find("tab-a"), nullptr);
  EXPECT_TRUE(looked_up->tabs.find("tab-a")->snapshots.empty());
  browser_store_invalidate_tab_refs(store, "s", target, "tab-z");
  browser_store_invalidate_tab_refs(store, "x", target, "tab-b");
  EXPECT_TRUE(resolve_page_ref(store, "s", target, "tab-b", page_ref_text(on_b, 0)).has_value());
}

TEST_F(BrowserStoreTest, ASnapshotWithoutRefsOrForAGoneTabNeverResolves) {
  const auto empty = next_browser_snapshot_number();
  ASSERT_EQ(browser_store_record_snapshot(store, "s", target, "tab-a", snapshot_record(empty, {})),
            SnapshotWrite::recorded);
  EXPECT_EQ(refusal_of("s", target, "tab-a", page_ref_text(empty, 0)).kind, BrowserRefusalKind::ref_stale);
  // Writes for a session, target or tab that is gone are dropped.
  const auto later = next_browser_snapshot_number();
  EXPECT_EQ(browser_store_record_snapshot(store, "s", target, "tab-z", snapshot_record(later, {0})),
            SnapshotWrite::dropped);
  EXPECT_EQ(browser_store_record_snapshot(store, "s", "bt-gone", "tab-a", snapshot_record(later, {0})),
            SnapshotWrite::dropped);
  EXPECT_EQ(browser_store_record_snapshot(store, "t", target, "tab-a", snapshot_record(later, {0})),
            SnapshotWrite::dropped);
  EXPECT_EQ(store.session_count(), 1u);
}

TEST_F(BrowserStoreTest, ASnapshotTakesItsTargetsGeneration) {
  const std::string granted = browser_store_insert_target(store, "s", target_record(4242, 9, {"tab-a"}));
  auto snapshot = snapshot_record(next_browser_snapshot_number(), {0});
  snapshot.generation = 3;  // whatever the caller wrote
  const auto at = snapshot.number;
  ASSERT_EQ(browser_store_record_snapshot(store, "s", granted, "tab-a", std::move(snapshot)), SnapshotWrite::recorded);
  const auto looked_up = browser_store_target_lookup(store, "s", granted);
  ASSERT_TRUE(looked_up.has_value());
  EXPECT_EQ(looked_up->tabs.find("tab-a")->snapshots.at(at).generation, 9u);
  EXPECT_TRUE(resolve_page_ref(store, "s", granted, "tab-a", page_ref_text(at, 0)).has_value());
}

TEST_F(BrowserStoreTest, AContinuationServesOnceAndOnlyFromACurrentSemanticSnapshot) {
  const auto semantic = next_browser_snapshot_number();
  auto snapshot = snapshot_record(semantic, {0, 1}, true);
  snapshot.continuations.emplace("bc-first", SemanticContinuationRecord{"save", std::nullopt, 300, 0, 0});
  const auto model = snapshot.semantic;
  ASSERT_EQ(browser_store_record_snapshot(store, "s", target, "tab-a", std::move(snapshot)), SnapshotWrite::recorded);

  const auto resolved = resolve_semantic_continuation(store, "s", target, "tab-a", "bc-first");
  ASSERT_TRUE(resolved.has_value());
  EXPECT_EQ(resolved->snapshot.semantic, model);  // shared, not copied
  EXPECT_EQ(resolved->snapshot.number, semantic);
  EXPECT_EQ(resolved->continuation.offset, 300u);
  EXPECT_EQ(resolved->continuation.query, "save");

  ContinuationPageWrite page;
  page.refs.emplace(300, ref_record("n300"));
  page.next = {"bc-second", SemanticContinuationRecord{"save", std::nullopt, 600, 0, 0}};
  ASSERT_EQ(browser_store_serve_continuation(store, "s", target, "tab-a", "bc-first", std::move(page)),
            SnapshotWrite::recorded);
  // The page's refs join the snapshot beside the first page's.
  EXPECT_EQ(resolve_page_ref(store, "s", target, "tab-a", page_ref_text(semantic, 300))->node_id, "n300");
  EXPECT_EQ(resolve_page_ref(store, "s", target, "tab-a", page_ref_text(semantic, 1))->node_id, "n1");

  constexpr std::string_view kStale = "the semantic continuation is stale or does not belong to this session and tab";
  static_assert(kStale.size() == 77);
  const auto again = resolve_semantic_continuation(store, "s", target, "tab-a", "bc-first");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), new_browser_error(BrowserRefusalKind::ref_stale, kStale));
  EXPECT_EQ(browser_store_serve_continuation(store, "s", target, "tab-a", "bc-first", {}), SnapshotWrite::dropped);
  // Another tab, another session: not found; a missing tab is named.
  EXPECT_EQ(resolve_semantic_continuation(store, "s", target, "tab-b", "bc-second").error().kind,
            BrowserRefusalKind::ref_stale);
  EXPECT_EQ(resolve_semantic_continuation(store, "t", target, "tab-a", "bc-second").error().kind,
            BrowserRefusalKind::binding_stale);
  EXPECT_EQ(resolve_semantic_continuation(store, "s", target, "tab-z", "bc-second").error().message,
            "tab tab-z is not known for target " + target);

  // A page whose indices are already taken would re-point refs the agent
  // holds: nothing is written, the token stays.
  ContinuationPageWrite clash;
  clash.refs.emplace(0, ref_record("other"));
  EXPECT_EQ(browser_store_serve_continuation(store, "s", target, "tab-a", "bc-second", std::move(clash)),
            SnapshotWrite::index_taken);
  EXPECT_EQ(resolve_page_ref(store, "s", target, "tab-a", page_ref_text(semantic, 0))->node_id, "n0");
  EXPECT_TRUE(resolve_semantic_continuation(store, "s", target, "tab-a", "bc-second").has_value());

  // Invalidation takes the continuations with the refs.
  browser_store_invalidate_tab_refs(store, "s", target, "tab-a");
  EXPECT_EQ(resolve_semantic_continuation(store, "s", target, "tab-a", "bc-second").error().message, kStale);
}

TEST_F(BrowserStoreTest, AContinuationOfADomSnapshotDoesNotExist) {
  auto snapshot = snapshot_record(next_browser_snapshot_number(), {0}, false);
  snapshot.continuations.emplace("bc-dom", SemanticContinuationRecord{});
  ASSERT_EQ(browser_store_record_snapshot(store, "s", target, "tab-a", std::move(snapshot)), SnapshotWrite::recorded);
  EXPECT_EQ(resolve_semantic_continuation(store, "s", target, "tab-a", "bc-dom").error().kind,
            BrowserRefusalKind::ref_stale);
}

TEST_F(BrowserStoreTest, RemoveMatchingTakesOnlyTheExactPidAndGeneration) {
  const std::string granted_s = browser_store_insert_target(store, "s", target_record(4242, 5, {"tab-a"}));
  const std::string granted_t = browser_store_insert_target(store, "t", target_record(4242, 5, {"tab-a"}));
  const std::string other_pid = browser_store_insert_target(store, "t", target_record(4343, 5, {"tab-a"}));
  browser_store_remove_matching(store, 4242, 6);
  browser_store_remove_matching(store, 4141, 5);
  for (const auto& [session, id] : {std::pair{"s", target}, std::pair{"s", granted_s}, std::pair{"t", granted_t},
                                    std::pair{"t", other_pid}}) {
    EXPECT_TRUE(browser_store_target_lookup(store, session, id).has_value()) << id;
  }
  browser_store_remove_matching(store, 4242, 5);
  EXPECT_TRUE(browser_store_target_lookup(store, "s", target).has_value());  // generation 0
  EXPECT_FALSE(browser_store_target_lookup(store, "s", granted_s).has_value());
  EXPECT_FALSE(browser_store_target_lookup(store, "t", granted_t).has_value());
  EXPECT_TRUE(browser_store_target_lookup(store, "t", other_pid).has_value());
  // A session left without targets keeps its entry.
  browser_store_remove_matching(store, 4343, 5);
  EXPECT_EQ(store.session_count(), 2u);
}

TEST_F(BrowserStoreTest, BindingOneWindowTwiceGivesTwoLiveTargetsUntilTheSessionEnds) {
  const std::string again = browser_store_insert_target(store, "s", target_record(4242, 0, {"tab-a", "tab-b"}));
  EXPECT_NE(again, target);
  EXPECT_TRUE(browser_store_target_lookup(store, "s", target).has_value());
  EXPECT_TRUE(browser_store_target_lookup(store, "s", again).has_value());
  EXPECT_TRUE(resolve_page_ref(store, "s", target, "tab-a", ref(0)).has_value());

  const std::string kept = browser_store_insert_target(store, "t", target_record(4242, 0, {"tab-a"}));
  // The session-end cleanup reaches the store through its interface.
  BrowserSessionRecords& records = store;
  records.remove_session_records("s");
  EXPECT_FALSE(browser_store_target_lookup(store, "s", target).has_value());
  EXPECT_FALSE(browser_store_target_lookup(store, "s", again).has_value());
  EXPECT_EQ(refusal_of("s", target, "tab-a", ref(0)).kind, BrowserRefusalKind::binding_stale);
  EXPECT_TRUE(browser_store_target_lookup(store, "t", kept).has_value());
  records.remove_session_records("s");  // nothing there: nothing happens
  browser_store_remove_session(store, "t");
  EXPECT_EQ(store.session_count(), 0u);
}

TEST_F(BrowserStoreTest, ALookupIsAFullCopyWithTabsInInsertionOrder) {
  auto looked_up = browser_store_target_lookup(store, "s", target);
  ASSERT_TRUE(looked_up.has_value());
  EXPECT_EQ(looked_up->target_id, target);
  EXPECT_EQ(looked_up->endpoint_url, "ws://127.0.0.1:9222/devtools/browser/x");
  ASSERT_EQ(looked_up->tabs.size(), 2u);
  EXPECT_EQ(looked_up->tabs.ordered()[0].tab_id, "tab-a");
  EXPECT_EQ(looked_up->tabs.ordered()[1].tab_id, "tab-b");
  EXPECT_EQ(looked_up->tabs.find("tab-a")->snapshots.at(number).refs.size(), 3u);
  // Changing the copy changes nothing in the store.
  looked_up->tabs.find("tab-a")->snapshots.clear();
  looked_up->generation = 8;
  EXPECT_TRUE(resolve_page_ref(store, "s", target, "tab-a", ref(0)).has_value());
}

TEST(BrowserIds, AreAPrefixAndAVersionFourUuid) {
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const struct {
    std::string id;
    const char* prefix;
    std::size_t length;
  } cases[] = {
      {new_browser_target_id(), "bt-", 39},
      {new_browser_tab_id(), "tab-", 40},
      {new_semantic_continuation_token(), "bc-", 39},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(c.id.size(), c.length);
    EXPECT_TRUE(c.id.starts_with(c.prefix));
    EXPECT_TRUE(std::regex_match(c.id.substr(std::string_view(c.prefix).size()), uuid));
  }
  BrowserStore store;
  const std::string id = browser_store_insert_target(store, "s", target_record(1, 0, {}));
  EXPECT_TRUE(std::regex_match(id.substr(3), uuid));
  EXPECT_EQ(id.size(), 39u);
  EXPECT_NE(id, browser_store_insert_target(store, "s", target_record(1, 0, {})));
}

TEST(BrowserSnapshotNumbers, StartAboveZeroAndNeverRepeat) {
  const auto first = next_browser_snapshot_number();
  EXPECT_GE(first, 1u);
  EXPECT_EQ(next_browser_snapshot_number(), first + 1);
}

}  // namespace
}  // namespace zor::driver::core::browser
