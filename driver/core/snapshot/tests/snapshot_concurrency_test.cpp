#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "common/tests/bounded_wait.h"
#include "driver/core/snapshot/record_releaser.h"
#include "driver/core/snapshot/snapshot_store.h"
#include "driver/core/snapshot/store_registry.h"
#include "driver/core/snapshot/tests/snapshot_fixtures.h"

namespace zor::driver::core::snapshot {
namespace {

constexpr int kSessions = 12;
constexpr int kRounds = 150;

std::string session_label(int k) { return "concurrent-" + std::to_string(k); }

// Recording, resolving, ending sessions and closing connections at once:
// no record of an ended session survives, every lookup answers, and once
// the stores are gone the desktop holds no element reference.
TEST(SnapshotStoreConcurrency, ReadsResolvesSessionEndsAndConnectionClosesInterleave) {
  testing::SimElementSource source;
  ManualClock clock;
  session::SessionRegistry sessions{clock};
  std::atomic<int> cursors_removed{0};
  const auto cursor_remover = [&](std::string_view) { cursors_removed.fetch_add(1); };
  const std::string keys[] = {"concurrency-a", "concurrency-b"};
  std::shared_ptr<SnapshotStore> stores[] = {std::make_shared<SnapshotStore>(keys[0], sessions, cursor_remover),
                                             std::make_shared<SnapshotStore>(keys[1], sessions, cursor_remover)};
  std::vector<std::uint64_t> hooks;
  for (const auto& store : stores) {
    register_snapshot_store(store);
    hooks.push_back(sessions.register_cleanup_hook("session_state", snapshot_session_cleanup_hook(store)));
  }
  for (int k = 0; k < kSessions; ++k) {
    auto locked = sessions.lock();
    ASSERT_TRUE(locked.bind_session_call(session::binding_code::create, session_label(k), "pub", "t", false,
                                         session::transport_kind::daemon, session::client_kind::direct,
                                         std::nullopt));
  }
  platform::ElementRef element = source.element();
  ASSERT_TRUE(element);

  ::zor::testing_support::BoundedLatch start(6);
  std::atomic<std::uint32_t> last_number{0};
  const auto rows = [&](std::size_t count) {
    std::vector<SnapshotRow> out;
    for (std::size_t i = 0; i < count; ++i) {
      out.emplace_back(SnapshotRowPayload{element, ElementBounds{0, 0, 10, 10, 5, 5}});
    }
    return out;
  };

  std::vector<std::jthread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      std::minstd_rand random(static_cast<unsigned>(t + 1));
      start.arrive_and_wait();
      for (int i = 0; i < kRounds; ++i) {
        SnapshotStore& store = *stores[random() % 2];
        const auto pid = static_cast<std::int32_t>(700 + random() % 3);
        const std::uint64_t window = 10 + random() % 10;
        std::optional<std::string> label;
        if (random() % 4 != 0) label = session_label(static_cast<int>(random() % kSessions));
        auto recorded = store.record_window_snapshot(pid, window, rows(3), label, FrameInput{true, 0.5, 800, 600});
        if (recorded) last_number.store(recorded->snapshot_number);
        if (random() % 3 == 0) store.refresh_snapshot_frame(pid, window, label, 0.5, 800, 600);
      }
    });
  }
  threads.emplace_back([&] {
    std::minstd_rand random(7);
    start.arrive_and_wait();
    for (int i = 0; i < kRounds * 2; ++i) {
      const std::uint32_t number = last_number.load();
      const std::string token = format_element_token(number - random() % 4, random() % 4);
      const auto pid = static_cast<std::int32_t>(700 + random() % 3);
      Json arguments = testing::token_arguments(random() % 2 ? token : "1", std::nullopt,
                                                session_label(static_cast<int>(random() % kSessions)));
      for (const auto& store : stores) {
        ElementTargetResolution resolved = store->resolve_snapshot_element_target(pid, arguments);
        if (auto* target = std::get_if<ElementTarget>(&resolved)) {
          EXPECT_FALSE(target->row.empty());
        }
        store->resolve_element_token_pid(arguments);
        store->element_token_window(arguments);
        store->resolve_screenshot_frame(pid, std::nullopt, arguments["_session_id"].get<std::string>());
      }
      element_token_window_point(keys[random() % 2], static_cast<std::uint64_t>(pid), arguments, true, [&] {
        return std::vector<TopLevelWindowOrigin>{{10, static_cast<std::uint32_t>(pid), 1, 1}};
      });
    }
  });
  threads.emplace_back([&] {
    std::minstd_rand random(11);
    start.arrive_and_wait();
    for (int i = 0; i < kRounds; ++i) {
      const std::string label = session_label(static_cast<int>(random() % kSessions));
      for (const auto& store : stores) {
        auto record = store->find_window_snapshot(700, 10, label);
        if (record && record->frame) {
          store->set_zoom_context(700, 10, label,
                                  ZoomContext{10, record->frame->frame_id, record->frame->scale,
                                              record->snapshot_number, 0, 0, 1});
          store->find_zoom_context(700, 10, label);
        }
      }
    }
  });
  threads.emplace_back([&] {
    start.arrive_and_wait();
    for (int k = 0; k < kSessions; k += 2) {
      sessions.finish_session_end(session_label(k), 0, true, std::nullopt, std::nullopt);
    }
  });
  threads.emplace_back([&] {
    std::minstd_rand random(13);
    start.arrive_and_wait();
    for (int i = 0; i < kRounds / 3; ++i) {
      const int which = static_cast<int>(random() % 2);
      close_connection_snapshots(keys[which]);
      register_snapshot_store(stores[which]);
    }
  });
  threads.clear();

  // Every ended session's records are gone from both stores, whatever the
  // order in which its reads and its end came.
  for (int k = 0; k < kSessions; k += 2) {
    ASSERT_TRUE(sessions.session_is_ended(session_label(k)));
    for (const auto& store : stores) {
      for (std::int32_t pid = 700; pid < 703; ++pid) {
        EXPECT_TRUE(store->list_current_snapshots(pid, session_label(k)).empty()) << session_label(k);
      }
    }
  }
  EXPECT_EQ(cursors_removed.load(), (kSessions / 2) * 2);  // one per ended session and store

  for (const std::uint64_t hook : hooks) sessions.cleanup_hook_unregister(hook);
  for (auto& store : stores) store.reset();
  EXPECT_EQ(registered_snapshot_store(keys[0]), nullptr);
  EXPECT_EQ(source.desktop().live_element_references(), 1);  // the test's own
  element.reset();
  EXPECT_EQ(source.desktop().live_element_references(), 0);
}

// A store with a releaser: what a read replaced or evicted is released on
// the releaser's thread (seen once it drained), a target handed out keeps
// its row, and records leaving by a session's end are released at once as
// before. Dropping the store releases the rest.
TEST(SnapshotStoreReleaser, ReplacedAndEvictedRecordsAreReleasedOnItsThread) {
  testing::SimElementSource source;
  ManualClock clock;
  session::SessionRegistry sessions{clock};
  auto store = std::make_shared<SnapshotStore>("snapshot-store-releaser", sessions);
  sessions.register_cleanup_hook("session_state", snapshot_session_cleanup_hook(store));
  auto releaser = std::make_shared<RecordReleaser>();
  store->set_record_releaser(releaser);

  const auto first = store->record_window_snapshot(700, 10, source.rows(4), "a", {});
  ASSERT_TRUE(first);
  std::optional<ElementTargetResolution> held = store->resolve_snapshot_element_target(
      700, testing::token_arguments(format_element_token(first->snapshot_number, 2)));
  ASSERT_TRUE(std::holds_alternative<ElementTarget>(*held));

  const auto second = store->record_window_snapshot(700, 10, source.rows(2), "a", {});
  ASSERT_TRUE(second);
  EXPECT_EQ(second->retired, std::vector<std::uint32_t>{first->snapshot_number});
  releaser->drain();
  EXPECT_EQ(source.desktop().live_element_references(), 3);  // the new two and the held one
  held.reset();
  EXPECT_EQ(source.desktop().live_element_references(), 2);

  // Nine windows of one session and pid: the oldest record is evicted.
  for (std::uint64_t window = 20; window < 29; ++window) {
    store->record_window_snapshot(700, window, source.rows(1), "a", {});
  }
  releaser->drain();
  EXPECT_EQ(source.desktop().live_element_references(), 8);
  EXPECT_EQ(store->record_count(), 8u);

  {
    auto locked = sessions.lock();
    ASSERT_TRUE(locked.bind_session_call(session::binding_code::create, "a", "pub", "t", false,
                                         session::transport_kind::daemon, session::client_kind::direct,
                                         std::nullopt));
  }
  ASSERT_TRUE(sessions.finish_session_end("a", 0, true, std::nullopt, std::nullopt));
  EXPECT_EQ(source.desktop().live_element_references(), 0) << "a session's end releases at once";

  store->record_window_snapshot(700, 10, source.rows(2), std::nullopt, {});
  store->record_window_snapshot(700, 10, source.rows(3), std::nullopt, {});
  store.reset();
  releaser.reset();  // the last owner: releases what is queued, then joins
  EXPECT_EQ(source.desktop().live_element_references(), 0);
}

// A read that asks for the records it replaced gets them (the store hands
// them to no releaser), and hands them over with a held value in one batch:
// both dropped on the worker.
TEST(SnapshotStoreReleaser, DepartedRecordsGoToTheCallerAndThenInOneBatch) {
  testing::SimElementSource source;
  ManualClock clock;
  session::SessionRegistry sessions{clock};
  auto store = std::make_shared<SnapshotStore>("snapshot-store-departed", sessions);
  auto releaser = std::make_shared<RecordReleaser>();
  store->set_record_releaser(releaser);

  std::vector<SnapshotRecord> departed;
  const auto first = store->record_window_snapshot(700, 10, source.rows(4), "a", {}, &departed);
  ASSERT_TRUE(first);
  EXPECT_TRUE(departed.empty());
  const auto second = store->record_window_snapshot(700, 10, source.rows(2), "a", {}, &departed);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->retired, std::vector<std::uint32_t>{first->snapshot_number});
  ASSERT_EQ(departed.size(), 1u);
  EXPECT_EQ(departed[0].snapshot_number, first->snapshot_number);
  releaser->drain();
  EXPECT_EQ(source.desktop().live_element_references(), 6) << "the replaced rows wait with the caller";

  std::thread::id dropped_on;
  struct Held {
    std::thread::id* on;
    ~Held() { *on = std::this_thread::get_id(); }
  };
  releaser->release(std::move(departed), std::static_pointer_cast<void>(std::make_shared<Held>(&dropped_on)));
  releaser->drain();
  EXPECT_EQ(source.desktop().live_element_references(), 2);
  EXPECT_NE(dropped_on, std::thread::id{});
  EXPECT_NE(dropped_on, std::this_thread::get_id());
}

// Anything else handed over (a walk's records) is dropped on the worker,
// after what was handed over before it; a null hand-over is ignored.
TEST(SnapshotStoreReleaser, HeldValuesAreDroppedOnItsThreadInOrder) {
  struct Dropped {
    std::vector<std::thread::id>* threads;
    int order;
    std::vector<int>* seen;
    ~Dropped() {
      threads->push_back(std::this_thread::get_id());
      seen->push_back(order);
    }
  };
  std::vector<std::thread::id> threads;
  std::vector<int> seen;
  RecordReleaser releaser;
  releaser.release(std::shared_ptr<void>());
  for (int i = 0; i < 3; ++i) releaser.release(std::static_pointer_cast<void>(std::make_shared<Dropped>(&threads, i, &seen)));
  releaser.drain();
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
  ASSERT_EQ(threads.size(), 3u);
  for (const auto& id : threads) EXPECT_NE(id, std::this_thread::get_id());
}

// Nothing handed over waits for a drain: what comes while the worker
// lingers after a release is released with the next round, and one handed
// over once it sleeps again wakes it.
TEST(SnapshotStoreReleaser, HandOversAreReleasedWithoutADrain) {
  struct Dropped {
    std::atomic<int>* count;
    ~Dropped() { count->fetch_add(1); }
  };
  std::atomic<int> dropped{0};
  RecordReleaser releaser;
  const auto hand_over = [&] { releaser.release(std::static_pointer_cast<void>(std::make_shared<Dropped>(&dropped))); };
  const auto dropped_reaches = [&](int count) {
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (dropped.load() < count && std::chrono::steady_clock::now() < guard) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return dropped.load() >= count;
  };
  hand_over();
  ASSERT_TRUE(dropped_reaches(1));
  hand_over();  // while it lingers
  hand_over();
  ASSERT_TRUE(dropped_reaches(3));
  std::this_thread::sleep_for(RecordReleaser::kLinger * 3);  // asleep again
  hand_over();
  EXPECT_TRUE(dropped_reaches(4));
}

}  // namespace
}  // namespace zor::driver::core::snapshot
