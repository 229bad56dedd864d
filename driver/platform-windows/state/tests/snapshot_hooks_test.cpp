#include "driver/platform-windows/state/snapshot_hooks.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/uuid.h"
#include "driver/core/snapshot/element_token.h"

namespace zor::driver::platform_windows::state {
namespace {

using core::snapshot::RetiredSnapshot;
using core::snapshot::SnapshotRow;
using core::snapshot::SnapshotStore;

// A label no other test of the process registers.
std::string hooks_unique_label(std::string_view prefix) { return std::string(prefix) + "-" + random_uuid_v4_text(); }

Json hooks_token_arguments(std::uint32_t snapshot_number, std::uint64_t row = 0) {
  return Json{{"element_token", core::snapshot::format_element_token(snapshot_number, row)}};
}

class SnapshotHooks : public ::testing::Test {
 protected:
  SnapshotHooks()
      : store(std::make_shared<SnapshotStore>(hooks_unique_label("hooks"), sessions,
                                              core::snapshot::SessionCursorRemover{})),
        cursors(cursor::cursor_registry_new()),
        hook(session_state_end_hook(store, cursors, [this](std::string label) { sent.push_back(std::move(label)); })) {}

  std::uint32_t read(std::int32_t pid, std::uint64_t window, std::optional<std::string> session) {
    auto recorded = store->record_window_snapshot(pid, window, {SnapshotRow{}}, std::move(session), {});
    EXPECT_TRUE(recorded.has_value());
    return recorded ? recorded->snapshot_number : 0;
  }

  void end(std::string_view label) { ASSERT_TRUE(hook(label).has_value()); }

  ManualClock clock;
  core::session::SessionRegistry sessions{clock};
  std::shared_ptr<SnapshotStore> store;
  std::shared_ptr<cursor::CursorRegistry> cursors;
  std::vector<std::string> sent;  // the overlay's removal messages
  core::session::CleanupHook hook;
};

TEST_F(SnapshotHooks, SessionEndRetiresOnlyTheEndingLabelsRecords) {
  // Three sessions over two pids, and a record without a label.
  const std::uint32_t a1 = read(700, 10, "a");
  const std::uint32_t b1 = read(700, 11, "b");
  const std::uint32_t a2 = read(700, 12, "a");
  const std::uint32_t c1 = read(701, 20, "c");
  const std::uint32_t a3 = read(701, 21, "a");
  const std::uint32_t unlabelled = read(701, 22, std::nullopt);
  const std::uint32_t a4 = read(702, 30, "a");  // the pid's only record
  cursors->set_position("a", 1, 2);
  cursors->set_position("b", 3, 4);

  end("a");
  EXPECT_EQ(store->retired_snapshots(), (std::vector<RetiredSnapshot>{{a1, 700}, {a2, 700}, {a3, 701}, {a4, 702}}));
  EXPECT_EQ(store->record_count(), 3u);
  EXPECT_EQ(store->list_current_snapshots(702, "a"), std::vector<core::snapshot::CurrentSnapshot>{});
  for (const std::uint32_t gone : {a1, a2, a3, a4}) {
    EXPECT_FALSE(lookup_element_token_window(WindowsDriverState{store}, hooks_token_arguments(gone))) << gone;
  }
  EXPECT_EQ(lookup_element_token_window(WindowsDriverState{store}, hooks_token_arguments(b1)), (TokenTarget{700, 11}));
  EXPECT_FALSE(cursors->get("a").has_value());
  EXPECT_TRUE(cursors->get("b").has_value());
  EXPECT_EQ(sent, std::vector<std::string>{"a"});

  // The other sessions go in turn; the unlabelled record survives every end.
  end("b");
  end("c");
  EXPECT_EQ(store->retired_snapshots(),
            (std::vector<RetiredSnapshot>{{a1, 700}, {a2, 700}, {a3, 701}, {a4, 702}, {b1, 700}, {c1, 701}}));
  EXPECT_EQ(store->record_count(), 1u);
  EXPECT_EQ(lookup_element_token_window(WindowsDriverState{store}, hooks_token_arguments(unlabelled)),
            (TokenTarget{701, 22}));
  EXPECT_EQ(sent, (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(SnapshotHooks, EndingASessionThatOwnsNothingStillRemovesItsCursor) {
  const std::uint32_t kept = read(700, 10, "kept");
  read(700, 11, std::nullopt);
  const auto ring_before = store->retired_snapshots();
  cursors->set_position("idle", 5, 6);

  end("idle");
  EXPECT_EQ(store->record_count(), 2u);
  EXPECT_EQ(store->retired_snapshots(), ring_before);
  EXPECT_TRUE(lookup_element_token_window(WindowsDriverState{store}, hooks_token_arguments(kept)).has_value());
  EXPECT_FALSE(cursors->get("idle").has_value());
  EXPECT_EQ(sent, std::vector<std::string>{"idle"});

  // The empty label and "default" keep the default cursor; nothing is sent
  // for the empty label.
  end("");
  end("default");
  EXPECT_TRUE(cursors->get("default").has_value());
  EXPECT_EQ(sent, (std::vector<std::string>{"idle", "default"}));
}

TEST_F(SnapshotHooks, TheRingKeepsTheLast256RetirementsOldestFirst) {
  std::vector<RetiredSnapshot> retired;
  for (int i = 0; i < 300; ++i) {
    const std::string session = "turn-" + std::to_string(i);
    const std::int32_t pid = 800 + i % 5;
    retired.push_back({read(pid, static_cast<std::uint64_t>(i), session), pid});
    end(session);
  }
  EXPECT_EQ(store->retired_snapshots(), std::vector<RetiredSnapshot>(retired.end() - 256, retired.end()));
  EXPECT_EQ(store->record_count(), 0u);
}

TEST_F(SnapshotHooks, TheElementTokenLookupAnswersOnlyForALiveToken) {
  const std::uint32_t live = read(700, 0xABC, "s");
  const WindowsDriverState state{store};
  const std::string id = core::snapshot::format_snapshot_id(live);

  EXPECT_EQ(lookup_element_token_window(state, hooks_token_arguments(live, 7)), (TokenTarget{700, 0xABC}));
  // The row plays no part, but the token must parse.
  EXPECT_EQ(lookup_element_token_window(state, hooks_token_arguments(live, 99999)), (TokenTarget{700, 0xABC}));
  const Json nothing[] = {
      Json{{"element_token", id.substr(0, 8) + ":0"}},  // 7 hexadecimal digits
      Json{{"element_token", id + ":"}},
      Json{{"element_token", id + ":x"}},
      Json{{"element_token", "7"}},  // a bare row
      Json{{"element_token", live}},  // a number
      Json{{"element_token", nullptr}},
      Json{{"window_id", 0xABC}},
      Json::object(),
      Json::array({id + ":0"}),
      Json(id + ":0"),
      Json(nullptr),
  };
  for (const Json& arguments : nothing) {
    EXPECT_FALSE(lookup_element_token_window(state, arguments)) << arguments.dump();
  }

  // A pid above 2^31 comes back as the desktop's 32-bit value.
  const std::uint32_t high = read(static_cast<std::int32_t>(0x80000004u), 5, std::nullopt);
  EXPECT_EQ(lookup_element_token_window(state, hooks_token_arguments(high)), (TokenTarget{0x80000004u, 5}));

  // Cleared through the session-state interface: nothing.
  SnapshotStoreSessionState(store).clear();
  EXPECT_FALSE(lookup_element_token_window(state, hooks_token_arguments(live)));
  EXPECT_TRUE(store->retired_snapshots().empty());

  // The registry's resolver holds the state and answers the same.
  const auto shared = std::make_shared<const WindowsDriverState>(WindowsDriverState{store});
  const std::uint32_t again = read(701, 9, std::nullopt);
  const ElementTokenTargetResolver resolve = element_token_target_resolver(shared);
  EXPECT_EQ(resolve(hooks_token_arguments(again)), (TokenTarget{701, 9}));
  EXPECT_FALSE(resolve(Json::array()));
}

TEST(SessionStateRegistry, EntriesAreWeakAndOwnedByTheirStore) {
  ManualClock clock;
  core::session::SessionRegistry sessions{clock};
  const std::string label = hooks_unique_label("registry");
  auto make_store = [&] { return std::make_shared<SnapshotStore>(label, sessions); };

  auto older = make_store();
  register_session_state(older);
  {
    // The lookup's answer holds the store while it lives.
    const auto found = lookup_session_state(label);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->type_id(), kSnapshotStoreTypeId);
    EXPECT_EQ(static_cast<const SnapshotStoreSessionState&>(*found).store(), older);
  }
  EXPECT_EQ(session_snapshot_store(label), older);

  // A newer store under the label replaces the entry; the older one's end
  // leaves it in place.
  auto newer = make_store();
  register_session_state(newer);
  EXPECT_EQ(session_snapshot_store(label), newer);
  std::weak_ptr<SnapshotStore> older_weak = older;
  older.reset();
  EXPECT_TRUE(older_weak.expired());
  EXPECT_EQ(session_snapshot_store(label), newer);

  // The registry keeps no store alive.
  std::weak_ptr<SnapshotStore> newer_weak = newer;
  newer.reset();
  EXPECT_TRUE(newer_weak.expired());
  EXPECT_EQ(lookup_session_state(label), nullptr);
  EXPECT_EQ(session_snapshot_store(label), nullptr);

  // A store of another label is untouched by either.
  auto other = std::make_shared<SnapshotStore>(hooks_unique_label("other"), sessions);
  register_session_state(other);
  EXPECT_EQ(session_snapshot_store(other->key()), other);
  EXPECT_EQ(lookup_session_state(label), nullptr);
}

TEST(SessionStateRegistry, ResetRemovesTheEntryAndClearsALiveStore) {
  ManualClock clock;
  core::session::SessionRegistry sessions{clock};
  auto store = std::make_shared<SnapshotStore>(hooks_unique_label("reset"), sessions);
  register_session_state(store);
  ASSERT_TRUE(store->record_window_snapshot(700, 1, {SnapshotRow{}}, "x", {}).has_value());
  store->retire_session_snapshots("x");
  ASSERT_TRUE(store->record_window_snapshot(700, 2, {SnapshotRow{}}, std::nullopt, {}).has_value());
  ASSERT_EQ(store->retired_snapshots().size(), 1u);

  reset_session_state(store->key());
  EXPECT_EQ(store->record_count(), 0u);
  EXPECT_TRUE(store->retired_snapshots().empty());
  EXPECT_EQ(lookup_session_state(store->key()), nullptr);
  reset_session_state(store->key());  // nothing left to reset
  reset_session_state(hooks_unique_label("never"));
}

}  // namespace
}  // namespace zor::driver::platform_windows::state
