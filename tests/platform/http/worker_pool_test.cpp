// The worker pool and the serial queue: the stop (queued work still runs,
// new work is refused), idle threads past the kept ones ending, and tasks run
// in place only when the queue is idle and the budget allows, in order.
#include "platform/http/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "test_program.h"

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

// A gate that tasks wait at until it is opened.
class TGate {
public:
  void Wait() {
    std::unique_lock<std::mutex> l(FLock);
    FCond.wait(l, [&] { return FOpen; });
  }
  void Open() {
    {
      std::lock_guard<std::mutex> l(FLock);
      FOpen = true;
    }
    FCond.notify_all();
  }

private:
  std::mutex FLock;
  std::condition_variable FCond;
  bool FOpen = false;
};

TEST(WorkerPool, ThreadsPastTheKeptOnesEndWhenIdleAndThePoolGoesOn) {
  using namespace std::chrono_literals;
  TWorkerPool pool(8, 1, 20ms);
  TGate gate;
  std::atomic<int> ran{0};
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(pool.Submit([&] {
      gate.Wait();
      ++ran;
    }));
  EXPECT_EQ(pool.ThreadCount(), 3u);
  gate.Open();
  EXPECT_TRUE(testing::WaitFor([&] { return pool.ThreadCount() == 1; }));
  // The ended threads are joined when new ones start; work still runs.
  TGate again;
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(pool.Submit([&] {
      again.Wait();
      ++ran;
    }));
  EXPECT_GE(pool.ThreadCount(), 2u);
  again.Open();
  EXPECT_TRUE(testing::WaitFor([&] { return ran == 6; }));
  pool.Stop();
}

TEST(SerialQueue, RunsInPlaceOnlyWhenIdleAndWithinTheBudgetKeepingTheOrder) {
  TWorkerPool pool(2);
  TInlineBudget budget(1);
  auto queue = std::make_shared<TSerialQueue>(pool);
  const auto here = std::this_thread::get_id();
  std::mutex lock;
  std::vector<std::string> order;
  const auto note = [&](const std::string& name) {
    std::lock_guard<std::mutex> l(lock);
    order.push_back(name + (std::this_thread::get_id() == here ? "@here" : "@pool"));
  };

  // Idle and within the budget: in place, with what the task itself queues,
  // before the call returns.
  ASSERT_TRUE(queue->RunHereOrPost(
      [&] {
        note("a");
        ASSERT_TRUE(queue->Post([&] { note("b"); }));
        note("a2");
      },
      budget));
  EXPECT_EQ(order, (std::vector<std::string>{"a@here", "a2@here", "b@here"}));

  // The budget is taken: to the pool.
  ASSERT_TRUE(budget.TryTake());
  TGate gate;
  ASSERT_TRUE(queue->RunHereOrPost(
      [&] {
        gate.Wait();
        note("c");
      },
      budget));
  budget.Give();
  // Budget free, but the queue is busy: queued behind c, not run here.
  ASSERT_TRUE(queue->RunHereOrPost([&] { note("d"); }, budget));
  gate.Open();
  ASSERT_TRUE(testing::WaitFor([&] {
    std::lock_guard<std::mutex> l(lock);
    return order.size() == 5;
  }));
  EXPECT_EQ(order, (std::vector<std::string>{"a@here", "a2@here", "b@here", "c@pool", "d@pool"}));
  // The in-place runs gave their share back.
  EXPECT_TRUE(budget.TryTake());
  EXPECT_FALSE(budget.TryTake());
  budget.Give();
  pool.Stop();
}

}  // namespace
}  // namespace vesk95
