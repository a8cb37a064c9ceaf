#include "batch/owner_returns.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include "batch/ordered_pipeline.h"

namespace ktl {
namespace batch {
namespace {

// A value that holds something once filled, and notes when it is freed whether that happened
// on the thread that filled it, or else on another than the test's own.
struct Held {
  Held() = default;
  Held(Held&& other) noexcept : filler(std::exchange(other.filler, std::thread::id())) {}
  Held& operator=(Held&& other) noexcept {
    free();
    filler = std::exchange(other.filler, std::thread::id());
    return *this;
  }
  ~Held() { free(); }

  void fill() { filler = std::this_thread::get_id(); }
  void free() {
    if (filler == std::thread::id()) return;
    const std::thread::id here = std::this_thread::get_id();
    if (filler == here) {
      ++freedWhereFilled;
    } else if (here != testThread) {
      ++freedByAnotherThread;
    }
    filler = std::thread::id();
  }

  std::thread::id filler;  // none while it holds nothing
  static std::thread::id testThread;
  static std::atomic<int> freedWhereFilled;
  static std::atomic<int> freedByAnotherThread;
};
std::thread::id Held::testThread;
std::atomic<int> Held::freedWhereFilled{0};
std::atomic<int> Held::freedByAnotherThread{0};

class OwnerReturnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Held::testThread = std::this_thread::get_id();
    Held::freedWhereFilled = 0;
    Held::freedByAnotherThread = 0;
  }
};

// Two workers on threads of their own take turns: step n runs on worker n % 2.
TEST_F(OwnerReturnsTest, HandsAValueBackToItsFillerToFree) {
  OwnerReturns<Held> returns(2);
  Held value, other;
  std::size_t owner = OwnerReturns<Held>::kNoOwner, otherOwner = OwnerReturns<Held>::kNoOwner;
  std::atomic<int> step{0};
  int freedAfter[4] = {};
  const auto turn = [&](int n, auto&& what) {
    while (step != n) std::this_thread::yield();
    what();
    freedAfter[n] = Held::freedWhereFilled + 10 * Held::freedByAnotherThread;
    ++step;
  };
  std::thread zero([&] {
    turn(0, [&] {
      returns.reset(&value, &owner, 0);
      value.fill();
    });
    turn(2, [&] { returns.reset(&other, &otherOwner, 0); });  // frees what came back to it
  });
  std::thread one([&] {
    turn(1, [&] {
      returns.reset(&value, &owner, 1);  // worker 0's fill goes back to it, unfreed
      EXPECT_EQ(value.filler, std::thread::id());
      EXPECT_EQ(owner, 1u);
      value.fill();
    });
    turn(3, [&] { returns.reset(&value, &owner, 1); });  // its own fill: freed in place
  });
  zero.join();
  one.join();
  EXPECT_EQ(freedAfter[0], 0);
  EXPECT_EQ(freedAfter[1], 0);
  EXPECT_EQ(freedAfter[2], 1);
  EXPECT_EQ(freedAfter[3], 2);
}

// Batches of a real run, which any worker may take next: no worker frees another's fill (what
// is left at the end goes with the run, on the calling thread).
TEST_F(OwnerReturnsTest, NoWorkerFreesAnothersFill) {
  struct Batch {
    int number = 0;
    Held held;
    std::size_t owner = OwnerReturns<Held>::kNoOwner;
  };
  constexpr std::size_t kThreads = 4;
  constexpr int kBatches = 500;
  OwnerReturns<Held> returns(kThreads);
  int next = 0;
  int filled = 0;
  const bool ok = runOrdered<Batch>(
      kThreads, 2 * kThreads,
      [&](Batch& batch) {
        batch.number = next++;
        return batch.number < kBatches;
      },
      [&](Batch& batch, std::size_t worker) {
        returns.reset(&batch.held, &batch.owner, worker);
        batch.held.fill();
      },
      [&](Batch& batch) {
        filled += batch.held.filler != std::thread::id();
        return true;
      });
  EXPECT_TRUE(ok);
  EXPECT_EQ(filled, kBatches);
  EXPECT_EQ(Held::freedByAnotherThread, 0);
  EXPECT_GT(Held::freedWhereFilled, kBatches / 2);
}

}  // namespace
}  // namespace batch
}  // namespace ktl
