/*
 * Tests the dispatch queues while a Qt main loop runs. The tests cover the order and thread of
 * mainAsync, mainSync from a pool thread and from the main thread, growth of the global pool under
 * blocks that wait on each other, semaphore counting, and once across threads.
 * testing::runMainLoopUntil drives the loop until its condition holds, and each test asserts its
 * result.
 */
#include "platform/dispatch/dispatch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "testing/support/event_loop.hpp"

namespace tavrin::dispatch {
namespace {

TEST(Dispatch, MainAsyncRunsLaterOnTheMainThreadInOrder) {
  std::vector<int> order;
  std::atomic<bool> allOnMain{true};
  for (int i = 0; i < 3; ++i) {
    mainAsync([&, i] {
      allOnMain = allOnMain && isMainThread();
      order.push_back(i);
    });
  }
  // Checked before the loop has run, so any entry here would mean that mainAsync ran its block
  // inline.
  EXPECT_TRUE(order.empty()) << "main-queue work must not run inside mainAsync";
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return order.size() == 3; }));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(allOnMain);
}

TEST(Dispatch, MainSyncFromAnotherThreadWaitsForTheMainThread) {
  std::atomic<bool> ranOnMain{false};
  std::atomic<bool> returned{false};
  globalAsync(QualityOfService::userInitiated, [&] {
    EXPECT_FALSE(isMainThread());
    // This blocks until the main thread runs the block, which only happens inside runMainLoopUntil
    // below.
    mainSync([&] { ranOnMain = isMainThread(); });
    // The block has finished by the time mainSync returns.
    EXPECT_TRUE(ranOnMain);
    returned = true;
  });
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return returned.load(); }));
  bool direct = false;
  mainSync([&] { direct = true; });
  EXPECT_TRUE(direct) << "on the main thread mainSync runs the block directly";
}

TEST(Dispatch, GlobalQueueGrowsSoBlocksWaitingOnEachOtherFinish) {
  // Eight blocks each wait for the next one: a fixed pool smaller than eight would deadlock.
  constexpr int count = 8;
  std::vector<std::unique_ptr<Semaphore>> started;
  for (int i = 0; i < count; ++i) started.push_back(std::make_unique<Semaphore>());
  std::counting_semaphore<> finished(0);
  for (int i = 0; i < count; ++i) {
    globalAsync(QualityOfService::userInitiated, [&, i] {
      started[static_cast<std::size_t>(i)]->signal();
      // Block i waits for block i+1 to start, so it holds its thread until then; the last block
      // waits for nothing.
      if (i + 1 < count) started[static_cast<std::size_t>(i + 1)]->wait();
      finished.release();
    });
  }
  for (int i = 0; i < count; ++i) {
    // The 30-second limit turns a deadlock into a test failure instead of a hang.
    ASSERT_TRUE(finished.try_acquire_for(std::chrono::seconds(30))) << "block " << i << " never ran";
  }
}

TEST(Dispatch, SemaphoreSignalBeforeWaitIsNotLost) {
  Semaphore semaphore;
  semaphore.signal();
  semaphore.wait();  // returns at once: the count carries the earlier signal
  std::atomic<bool> passed{false};
  std::thread waiter([&] {
    semaphore.wait();
    passed = true;
  });
  // Gives the waiter time to block, so that a wait returning without a signal would show up here.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(passed) << "wait returned without a signal";
  semaphore.signal();
  waiter.join();
  EXPECT_TRUE(passed);
}

TEST(Dispatch, OnceRunsItsBlockOnceAcrossThreads) {
  OnceFlag flag;
  std::atomic<int> runs{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { once(flag, [&] { ++runs; }); });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace tavrin::dispatch
