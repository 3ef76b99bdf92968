// Whether this build's memory allocator survives a fork beside other
// threads. AddressSanitizer's allocator in GCC 12's runtime takes a lock of
// its own that it does not take around fork: a child forked while another
// thread allocates can wait on it for good. Tests that fork beside busy
// threads skip themselves in such builds and run in the others (the plain
// build and, for the port lifetimes, ThreadSanitizer).
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define VELKOR_TEST_ALLOCATOR_FORKS_BESIDE_THREADS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELKOR_TEST_ALLOCATOR_FORKS_BESIDE_THREADS 0
#endif
#endif
#ifndef VELKOR_TEST_ALLOCATOR_FORKS_BESIDE_THREADS
#define VELKOR_TEST_ALLOCATOR_FORKS_BESIDE_THREADS 1
#endif

#define VELKOR_SKIP_FORK_BESIDE_THREADS_IF_UNSAFE()                                          \
  do {                                                                                       \
    if (!VELKOR_TEST_ALLOCATOR_FORKS_BESIDE_THREADS)                                         \
      GTEST_SKIP() << "this build's allocator does not survive a fork beside busy threads"; \
  } while (0)
