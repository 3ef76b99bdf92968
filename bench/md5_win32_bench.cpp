// The Win32 build's softMD5 beside libgcrypt's MD5, in one 32-bit process
// (run under Wine). Each size runs in rounds that alternate the two sides;
// the best round of each is kept, and the ratio of throughputs is printed.
#include <gcrypt.h>
#include <x86intrin.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "include/velkor4.h"
#include "soft/md5.h"

namespace {

struct Result {
  double seconds;  // per digest, best round
  double ticks;    // time-stamp-counter ticks per byte, best round
};

template <typename Digest>
void Round(Digest digest, const std::vector<unsigned char>& message, int repeats, Result& best) {
  unsigned char out[16];
  auto start = std::chrono::steady_clock::now();
  std::uint64_t tickStart = __rdtsc();
  for (int i = 0; i < repeats; ++i) digest(message.data(), message.size(), out);
  std::uint64_t ticks = __rdtsc() - tickStart;
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / repeats;
  if (seconds < best.seconds) {
    best.seconds = seconds;
    best.ticks = static_cast<double>(ticks) / (static_cast<double>(repeats) * message.size());
  }
}

}  // namespace

int main() {
  if (gcry_check_version(nullptr) == nullptr) return 1;
  gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);

  auto soft = [](const unsigned char* data, std::size_t length, unsigned char* out) {
    softMD5(data, static_cast<unsigned int>(length), out);
  };
  // The program's own copy of the MD5 code, with the portable block function
  // alone.
  auto portable = [](const unsigned char* data, std::size_t length, unsigned char* out) {
    velkor::Md5Digest(data, static_cast<std::uint32_t>(length), out);
  };
  auto gcrypt = [](const unsigned char* data, std::size_t length, unsigned char* out) {
    gcry_md_hash_buffer(GCRY_MD_MD5, out, data, length);
  };

  std::printf("softMD5 (VELKOR4.dll) beside libgcrypt %s MD5, 32-bit process\n",
              gcry_check_version(nullptr));
  std::printf("%-8s %11s %11s %11s %11s %11s %11s %8s %8s\n", "size", "soft MB/s", "port. MB/s",
              "gcrypt MB/s", "soft tsc/B", "port. tsc/B", "gcry. tsc/B", "ratio", "port.");
  for (std::size_t size : {std::size_t{64}, std::size_t{1024}, std::size_t{1} << 20}) {
    std::vector<unsigned char> message(size);
    for (std::size_t i = 0; i < size; ++i) message[i] = static_cast<unsigned char>(i * 131 + 7);
    unsigned char a[16], b[16];
    soft(message.data(), size, a);
    gcrypt(message.data(), size, b);
    if (std::memcmp(a, b, 16) != 0) {
      std::printf("digests differ at %u bytes\n", static_cast<unsigned>(size));
      return 1;
    }
    int repeats = static_cast<int>((std::size_t{64} << 20) / size / 8);
    if (repeats < 8) repeats = 8;
    portable(message.data(), size, a);
    if (std::memcmp(a, b, 16) != 0) {
      std::printf("portable digest differs at %u bytes\n", static_cast<unsigned>(size));
      return 1;
    }
    Result ours{1e30, 0}, own{1e30, 0}, peer{1e30, 0};
    for (int round = 0; round < 15; ++round) {
      Round(soft, message, repeats, ours);
      Round(portable, message, repeats, own);
      Round(gcrypt, message, repeats, peer);
    }
    std::printf("%-8u %11.1f %11.1f %11.1f %11.3f %11.3f %11.3f %8.3f %8.3f\n",
                static_cast<unsigned>(size), size / ours.seconds / 1e6, size / own.seconds / 1e6,
                size / peer.seconds / 1e6, ours.ticks, own.ticks, peer.ticks,
                peer.seconds / ours.seconds, peer.seconds / own.seconds);
  }
  std::printf(
      "ratio = libgcrypt time / softMD5 time, port. = the same for the portable form\n"
      "(above 1: ours faster)\n");
  return 0;
}
