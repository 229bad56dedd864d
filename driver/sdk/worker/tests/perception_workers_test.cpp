#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>

#include "driver/sdk/worker/perception_workers.h"

namespace zor::driver::sdk::worker {
namespace {

TEST(PerceptionWorkers, ASlotInUseKeepsItsWorkerWhileItsWaitersWake) {
  auto slot = std::make_shared<PerceptionWorkerSlot>();
  slot->worker = std::make_shared<int>(1);
  std::mutex mutex;
  auto waiter = std::async(std::launch::async, [&] {
    std::unique_lock lock(mutex);
    return slot->notifier.wait_for(lock, std::chrono::seconds(5), [&] { return slot->releases.load() > 0; });
  });
  {
    std::lock_guard in_use(slot->lock);
    std::lock_guard guard(mutex);  // the waiter is waiting, or checks the counter first
    release_perception_workers(PerceptionWorkerHolder{slot});
  }
  EXPECT_TRUE(waiter.get());
  EXPECT_EQ(slot->releases.load(), 1u);
  EXPECT_NE(slot->worker, nullptr) << "kept while in use";
  release_perception_workers(PerceptionWorkerHolder{slot});
  EXPECT_EQ(slot->releases.load(), 2u);
  EXPECT_EQ(slot->worker, nullptr) << "dropped once free";
}

TEST(PerceptionWorkers, DeadWeakSlotsLeaveTheListAndTheOthersKeepTheirOrder) {
  auto pool = std::make_shared<PerceptionWorkerPool>();
  auto a = std::make_shared<PerceptionWorkerSlot>();
  auto c = std::make_shared<PerceptionWorkerSlot>();
  pool->current = std::make_shared<PerceptionWorkerSlot>();
  pool->current->worker = std::make_shared<int>(0);
  {
    auto b = std::make_shared<PerceptionWorkerSlot>();
    pool->slots = {a, b, c};
  }
  a->worker = std::make_shared<int>(1);
  release_perception_workers(PerceptionWorkerHolder{pool});
  ASSERT_EQ(pool->slots.size(), 2u);
  EXPECT_EQ(pool->slots[0].lock(), a);
  EXPECT_EQ(pool->slots[1].lock(), c);
  EXPECT_EQ(a->releases.load(), 1u);
  EXPECT_EQ(c->releases.load(), 1u);
  EXPECT_EQ(a->worker, nullptr);
  EXPECT_EQ(pool->current->releases.load(), 1u);
  EXPECT_EQ(pool->current->worker, nullptr);
}

}  // namespace
}  // namespace zor::driver::sdk::worker
