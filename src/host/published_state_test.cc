#include "host/published_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace ktl {
namespace {

using Published = PublishedState<int>;

TEST(PublishedStateTest, PublishWaitsForTheCallsHoldingTheStateItReplaced) {
  Published published(std::make_shared<const int>(1));
  auto held = std::make_unique<Published::Held>(published);
  std::atomic<bool> isPublished{false};
  std::thread publisher([&] {
    published.publish(std::make_shared<const int>(2));
    isPublished = true;
  });
  // Later calls start with the new state while the held one stays as it was.
  while (*published.current() != 2) std::this_thread::yield();
  EXPECT_EQ(**held, 1);
  EXPECT_EQ(*Published::Held(published), 2);
  EXPECT_FALSE(isPublished);
  held.reset();
  publisher.join();
  EXPECT_TRUE(isPublished);
}

TEST(PublishedStateTest, CallsPastTheSlotsShareTheStateInstead) {
  Published published(std::make_shared<const int>(1));
  // More holders than slots: the last ones own a reference, which publish does not wait for.
  std::vector<std::unique_ptr<Published::Held>> held;
  for (int i = 0; i < 80; ++i) held.push_back(std::make_unique<Published::Held>(published));
  for (const auto& each : held) EXPECT_EQ(**each, 1);
  held.clear();
  published.publish(std::make_shared<const int>(3));
  EXPECT_EQ(*Published::Held(published), 3);
  EXPECT_EQ(*published.current(), 3);
}

}  // namespace
}  // namespace ktl
