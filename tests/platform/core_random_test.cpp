/*
 * Checks the shared random generator by setting its seed before drawing, since the state outlives
 * a single test and is used by every thread. Each draw is expected to step the 32-bit seed once.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/core/Random.h"

TEST(ProcessRandom, FixedSeedRepeatsTheSameSequence) {
  SetRandSeed(12345);
  std::vector<double> first;
  for (int i = 0; i < 5; ++i) first.push_back(Random());
  SetRandSeed(12345);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Random(), first[i]);
}

TEST(ProcessRandom, SeedAdvancesByTheLinearCongruentialStep) {
  SetRandSeed(0);
  EXPECT_EQ(Random(), 1.0 / 4294967296.0);
  EXPECT_EQ(RandSeed(), 1u);
  // The seed is now 1, so the step gives 1 * 134775813 + 1.
  EXPECT_EQ(Random(), 134775814.0 / 4294967296.0);
}

TEST(ProcessRandom, NumbersStayInRange) {
  SetRandSeed(7);
  for (int i = 0; i < 10000; ++i) {
    double r = Random();
    ASSERT_GE(r, 0.0);
    ASSERT_LT(r, 1.0);
    int32_t n = Random(10);
    ASSERT_GE(n, 0);
    ASSERT_LT(n, 10);
  }
  EXPECT_EQ(Random(0), 0);
  EXPECT_EQ(Random(-3), 0);
}

TEST(ProcessRandom, ConcurrentDrawsEachTakeOneStep) {
  SetRandSeed(99);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 1000; ++i) Random();
    });
  for (auto& th : threads) th.join();
  // Thread order cannot matter, because 4000 steps from 99 end at one seed.
  uint32_t expected = 99;
  for (int i = 0; i < 4000; ++i) expected = expected * 134775813u + 1u;
  EXPECT_EQ(RandSeed(), expected);
}
