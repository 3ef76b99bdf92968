// The test program; started with --read-card-id it is the second process of
// the persistence test instead.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "sim/tests/sim_fixture.h"

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--read-card-id") == 0) {
    return simtest::ReadCardIdChild(static_cast<unsigned>(std::atoi(argv[2])), argv[3]);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
