// The slot lock hands itself on in the order it was asked for: a thread that
// takes it again and again (a client signing in a loop) gets it at most once
// more after another thread has asked for it.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "pkcs11/fair_lock.h"

namespace {

TEST(FairLock, AWaitingThreadComesBeforeTheHoldersNextTurn) {
  p11::FairLock lock;
  std::atomic<bool> stop{false};
  std::atomic<unsigned> holderTurns{0};
  std::thread holder([&] {
    while (!stop.load()) {
      std::lock_guard<p11::FairLock> held(lock);
      holderTurns.fetch_add(1);
      std::this_thread::yield();  // some work under the lock
    }
  });
  while (holderTurns.load() == 0) std::this_thread::yield();
  unsigned worst = 0;
  for (int trial = 0; trial < 200; ++trial) {
    const unsigned before = holderTurns.load();
    lock.lock();
    const unsigned overtaken = holderTurns.load() - before;
    lock.unlock();
    if (overtaken > worst) worst = overtaken;
  }
  stop = true;
  holder.join();
  // The turn in progress when we asked, and one already waiting: never more.
  EXPECT_LE(worst, 2u) << "turns the other thread took while this one waited";
}

}  // namespace
