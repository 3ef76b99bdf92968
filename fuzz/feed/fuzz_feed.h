// The byte stream that steers a fuzz run: the fuzz target reads its choice of
// exports and arguments from it, and the fuzz driver modules read their
// answers from it, all in call order through one shared cursor. The stream
// lives in its own shared object so that the ten driver modules and the
// target see the same one.
#pragma once

#include <cstddef>
#include <cstdint>

#define FUZZ_FEED_API extern "C" __attribute__((visibility("default")))

// The answer of every driver call once the stream has run out: no driver
// code of any meaning, and never "1".
constexpr std::uint8_t kFeedExhausted = 0x7A;

// Starts a new stream (the bytes must outlive its use); counters restart.
FUZZ_FEED_API void FeedStart(const std::uint8_t* data, std::size_t size);
// The status every driver call answers once the stream is empty
// (kFeedExhausted unless a stress run asks for steady success).
FUZZ_FEED_API void FeedSetExhaustedStatus(std::uint8_t status);
FUZZ_FEED_API std::uint8_t FeedExhaustedStatus();
FUZZ_FEED_API std::size_t FeedRemaining();
// Copies up to count bytes from the stream to out; returns how many came.
FUZZ_FEED_API std::size_t FeedTake(std::uint8_t* out, std::size_t count);

// The most bytes a driver writes through an RSA output pointer: 128 for a
// caller's buffer, 256 where the library hands over its signature buffer.
FUZZ_FEED_API void FeedSetRsaOutputCap(std::size_t cap);
FUZZ_FEED_API std::size_t FeedRsaOutputCap();

// Accounting of the driver calls since the last FeedResetCounts: how many
// were made and how many answered anything but success.
FUZZ_FEED_API void FeedNoteCall(bool failed);
FUZZ_FEED_API void FeedResetCounts();
FUZZ_FEED_API std::uint64_t FeedCallCount();
FUZZ_FEED_API std::uint64_t FeedFailureCount();
