// The worker pool's stop: queued work still runs, new work is refused.
#include "platform/http/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace vesk95 {
namespace {

TEST(WorkerPool, StopRunsTheQueuedTasksThenRefusesWork) {
  TWorkerPool pool(1);
  auto queue = std::make_shared<TSerialQueue>(pool);
  std::mutex lock;
  std::condition_variable cond;
  bool release = false;
  std::atomic<int> ran{0};
  // The one thread is held, so that the rest wait in the queues.
  ASSERT_TRUE(pool.Submit([&] {
    std::unique_lock<std::mutex> l(lock);
    cond.wait(l, [&] { return release; });
    ++ran;
  }));
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(pool.Submit([&] { ++ran; }));
    ASSERT_TRUE(queue->Post([&] { ++ran; }));
  }
  std::thread stopper([&] { pool.Stop(); });
  {
    std::lock_guard<std::mutex> l(lock);
    release = true;
  }
  cond.notify_all();
  stopper.join();
  EXPECT_EQ(ran, 11);
  EXPECT_FALSE(pool.Submit([&] { ++ran; }));
  EXPECT_FALSE(std::make_shared<TSerialQueue>(pool)->Post([&] { ++ran; }));
  pool.Stop();
  EXPECT_EQ(ran, 11);
}

}  // namespace
}  // namespace vesk95
