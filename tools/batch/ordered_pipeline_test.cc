#include "batch/ordered_pipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>

namespace ktl {
namespace batch {
namespace {

struct Item {
  Item() { ++created; }
  int value = 0;
  std::string text;
  static std::atomic<int> created;
};
std::atomic<int> Item::created{0};

// Runs n items through the pipeline; the work takes longer for some items than for others, so
// that they finish out of order.
std::string run(std::size_t threads, std::size_t window, int n) {
  int next = 0;
  std::string out;
  const bool ok = runOrdered<Item>(
      threads, window,
      [&](Item& item) {
        if (next == n) return false;
        item.value = next++;
        return true;
      },
      [](Item& item, std::size_t) {
        std::this_thread::sleep_for(std::chrono::microseconds((item.value * 7919) % 300));
        item.text = std::to_string(item.value * item.value) + ",";
      },
      [&](Item& item) {
        out += item.text;
        return true;
      });
  EXPECT_TRUE(ok);
  return out;
}

TEST(OrderedPipelineTest, HandsItemsOnInInputOrderWhateverTheThreads) {
  const std::string one = run(1, 1, 500);
  std::string expected;
  for (int i = 0; i < 500; ++i) expected += std::to_string(i * i) + ",";
  EXPECT_EQ(one, expected);
  EXPECT_EQ(run(8, 32, 500), expected);
  EXPECT_EQ(run(3, 3, 500), expected);
  EXPECT_EQ(run(4, 8, 0), "");
}

TEST(OrderedPipelineTest, KeepsAtMostTheWindowOfItems) {
  Item::created = 0;
  run(8, 16, 2000);
  EXPECT_LE(Item::created.load(), 16);
}

TEST(OrderedPipelineTest, StopsWhenTheConsumerRefuses) {
  int produced = 0;
  int consumed = 0;
  const bool ok = runOrdered<Item>(
      4, 8, [&](Item&) { return ++produced < 100000; }, [](Item&, std::size_t) {},
      [&](Item&) { return ++consumed < 10; });
  EXPECT_FALSE(ok);
  EXPECT_EQ(consumed, 10);
  EXPECT_LT(produced, 100000);
}

TEST(OrderedPipelineTest, RethrowsAnExceptionFromWork) {
  int produced = 0;
  EXPECT_THROW(runOrdered<Item>(
                   4, 8,
                   [&](Item& item) {
                     item.value = produced;
                     return ++produced < 100000;
                   },
                   [](Item& item, std::size_t) {
                     if (item.value == 50) throw std::runtime_error("work failed");
                   },
                   [](Item&) { return true; }),
               std::runtime_error);
}

}  // namespace
}  // namespace batch
}  // namespace ktl
