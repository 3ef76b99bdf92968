#include "fuzz/feed/fuzz_feed.h"

#include <atomic>
#include <cstring>

namespace {
// Set by the target between calls; read by drivers during them. Stress runs
// leave the stream empty, so its fields are never written while threads run.
const std::uint8_t* StreamData = nullptr;
std::size_t StreamSize = 0;
std::size_t StreamCursor = 0;
std::atomic<std::uint8_t> ExhaustedStatus{kFeedExhausted};
std::atomic<std::size_t> RsaOutputCap{128};
std::atomic<std::uint64_t> Calls{0};
std::atomic<std::uint64_t> Failures{0};
}  // namespace

void FeedStart(const std::uint8_t* data, std::size_t size) {
  StreamData = data;
  StreamSize = data == nullptr ? 0 : size;
  StreamCursor = 0;
  FeedResetCounts();
}

void FeedSetExhaustedStatus(std::uint8_t status) { ExhaustedStatus.store(status); }
std::uint8_t FeedExhaustedStatus() { return ExhaustedStatus.load(std::memory_order_relaxed); }

std::size_t FeedRemaining() { return StreamSize - StreamCursor; }

std::size_t FeedTake(std::uint8_t* out, std::size_t count) {
  std::size_t available = StreamSize - StreamCursor;
  std::size_t taken = count < available ? count : available;
  if (taken == 0) return 0;  // an empty stream is only ever read
  std::memcpy(out, StreamData + StreamCursor, taken);
  StreamCursor += taken;
  return taken;
}

void FeedSetRsaOutputCap(std::size_t cap) { RsaOutputCap.store(cap); }
std::size_t FeedRsaOutputCap() { return RsaOutputCap.load(std::memory_order_relaxed); }

void FeedNoteCall(bool failed) {
  Calls.fetch_add(1, std::memory_order_relaxed);
  if (failed) Failures.fetch_add(1, std::memory_order_relaxed);
}

void FeedResetCounts() {
  Calls.store(0);
  Failures.store(0);
}

std::uint64_t FeedCallCount() { return Calls.load(std::memory_order_relaxed); }
std::uint64_t FeedFailureCount() { return Failures.load(std::memory_order_relaxed); }
