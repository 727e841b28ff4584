// The hand-over of calls to the GUI thread, with the test's thread as the GUI
// thread and a wake-up that the test waits for in place of a window's loop:
// where a handed-over call runs, when its worker returns, and that no worker
// waits for a loop that has ended or a window that is gone.
#include "host/gui_thread.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace vesk95 {
namespace {

// Stands in for the window's message queue: counts the wake-ups until the
// test's thread takes them; refuses them once the window is gone.
class TWakeQueue {
public:
  bool Wake() {
    std::lock_guard<std::mutex> guard(FLock);
    if (FGone) return false;
    ++FWakes;
    FChanged.notify_all();
    return true;
  }
  void TakeWake() {
    std::unique_lock<std::mutex> guard(FLock);
    FChanged.wait(guard, [&] { return FWakes > 0; });
    --FWakes;
  }
  int Wakes() {
    std::lock_guard<std::mutex> guard(FLock);
    return FWakes;
  }
  void Gone() {
    std::lock_guard<std::mutex> guard(FLock);
    FGone = true;
  }

private:
  std::mutex FLock;
  std::condition_variable FChanged;
  int FWakes = 0;
  bool FGone = false;
};

TEST(GuiThreadCall, AWorkersCallRunsOnTheGuiThreadAndTheWorkerWaitsForIt) {
  TWakeQueue queue;
  TGuiThreadCall gui([&] { return queue.Wake(); });
  EXPECT_TRUE(gui.InMainThread());

  std::thread::id ranOn;
  int value = 0, seenByWorker = -1;
  bool workerInMain = true;
  std::thread worker([&] {
    workerInMain = gui.InMainThread();
    gui.Sync([&] {
      ranOn = std::this_thread::get_id();
      value = 1;
    });
    seenByWorker = value;
    // A failing call is the GUI thread's: the worker returns all the same.
    gui.Sync([] { throw std::runtime_error("handler failed"); });
  });
  queue.TakeWake();
  gui.RunPending();
  queue.TakeWake();
  gui.RunPending();
  worker.join();
  EXPECT_FALSE(workerInMain);
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  EXPECT_EQ(seenByWorker, 1);

  // On the GUI thread itself the call runs at once, without a wake-up.
  gui.Sync([&] { value = 2; });
  EXPECT_EQ(value, 2);
  EXPECT_EQ(queue.Wakes(), 0);
}

TEST(GuiThreadCall, CloseReleasesWaitingWorkersAndLaterCallsReturnAtOnce) {
  TWakeQueue queue;
  TGuiThreadCall gui([&] { return queue.Wake(); });
  bool ran = false;
  std::thread waiting([&] { gui.Sync([&] { ran = true; }); });
  queue.TakeWake();  // its call is queued; the loop ends without running it
  gui.Close();
  waiting.join();
  gui.RunPending();
  EXPECT_FALSE(ran);

  std::thread late([&] { gui.Sync([&] { ran = true; }); });
  late.join();
  gui.RunPending();
  EXPECT_FALSE(ran);
  EXPECT_EQ(queue.Wakes(), 0) << "nothing is handed over after Close";
}

TEST(GuiThreadCall, AWorkerReturnsWhenTheGuiThreadCannotBeWoken) {
  TWakeQueue queue;
  TGuiThreadCall gui([&] { return queue.Wake(); });
  queue.Gone();
  bool ran = false;
  std::thread worker([&] { gui.Sync([&] { ran = true; }); });
  worker.join();
  gui.RunPending();  // the call was taken back: its closure is gone with the worker's frame
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace vesk95
