#include "util/in_parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace ktl {
namespace {

TEST(InParallelTest, CallsEveryIndexOnce) {
  for (std::size_t count : {0, 1, 6, 100}) {
    for (std::size_t threads : {1, 2, 8}) {
      std::vector<int> calls(count, 0);
      forEachInParallel(count, threads, [&](std::size_t i) { ++calls[i]; });
      EXPECT_EQ(calls, std::vector<int>(count, 1)) << count << " on " << threads;
    }
  }
}

// A failure reaches the caller once every thread is done; on one thread, nothing after it runs.
TEST(InParallelTest, RethrowsTheFirstFailure) {
  for (std::size_t threads : {1, 4}) {
    std::vector<int> calls(1000, 0);
    EXPECT_THROW(forEachInParallel(calls.size(), threads,
                                   [&](std::size_t i) {
                                     ++calls[i];
                                     if (i == 3) throw std::runtime_error("three");
                                   }),
                 std::runtime_error);
    EXPECT_EQ(calls[3], 1);
    if (threads == 1) {
      EXPECT_EQ(std::count(calls.begin(), calls.end(), 1), 4);
    }
  }
}

}  // namespace
}  // namespace ktl
