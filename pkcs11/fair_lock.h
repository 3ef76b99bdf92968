// A lock that hands itself on in the order it was asked for. A slot's lock
// is held across card calls, so with a plain mutex a thread that signs in a
// loop takes it again before a waiting thread wakes, and a short call
// (C_GetSessionInfo, C_OpenSession) can wait for seconds; here it waits for
// the calls that came before it only.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace p11 {

class FairLock {
 public:
  void lock() {
    std::unique_lock<std::mutex> guard(mutex_);
    const std::uint64_t ticket = next_++;
    while (ticket != serving_) turn_.wait(guard);
  }
  void unlock() {
    std::lock_guard<std::mutex> guard(mutex_);
    ++serving_;
    turn_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable turn_;
  std::uint64_t next_ = 0;     // the ticket the next caller gets
  std::uint64_t serving_ = 0;  // the ticket that holds the lock
};

}  // namespace p11
