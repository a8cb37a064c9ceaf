// Grouped requests kept between calls, so that a call reuses the room an earlier one made
// (the vector of episodes above all, a block too large for the allocator's quick caches)
// rather than allocating it afresh and freeing it again.
#ifndef HOST_REQUEST_POOL_H_
#define HOST_REQUEST_POOL_H_

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "host/response_writer.h"

namespace ktl {

// Calls on many threads at once take and give requests without a lock: each slot holds one
// request or none, and a thread starts looking at a slot of its own.
class RequestPool {
 public:
  RequestPool() = default;
  // Identity matters: the slots own the requests they hold.
  RequestPool(const RequestPool&) = delete;
  RequestPool& operator=(const RequestPool&) = delete;
  ~RequestPool() {
    for (Slot& slot : slots_) delete slot.kept.load();
  }

  // A request as new: one an earlier call gave back, or else a new one.
  std::unique_ptr<GroupedRequest> take() {
    const std::size_t first = firstSlot();
    for (std::size_t k = 0; k < kTries; ++k) {
      GroupedRequest* kept = slots_[(first + k) % kSlots].kept.exchange(nullptr);
      if (kept != nullptr) return std::unique_ptr<GroupedRequest>(kept);
    }
    return std::make_unique<GroupedRequest>();
  }

  // Makes grouped as new and keeps it for a later call; drops it when the slots near this
  // thread are all full. A request that held many episodes lets their room go first.
  void give(std::unique_ptr<GroupedRequest> grouped) {
    clearRequest(grouped->request);
    std::vector<Episode>& episodes = grouped->request.spell.episodes;
    if (episodes.capacity() > kMostEpisodesKept) std::vector<Episode>().swap(episodes);
    grouped->isRead = false;
    grouped->mode = nullptr;
    grouped->isProcessed = false;
    const std::size_t first = firstSlot();
    for (std::size_t k = 0; k < kTries; ++k) {
      GroupedRequest* none = nullptr;
      if (slots_[(first + k) % kSlots].kept.compare_exchange_strong(none, grouped.get())) {
        grouped.release();
        return;
      }
    }
  }

 private:
  static constexpr std::size_t kSlots = 16;
  static constexpr std::size_t kTries = 4;
  static constexpr std::size_t kMostEpisodesKept = 32;

  // A slot fills a cache line, so that threads at slots of their own share none.
  struct Slot {
    std::atomic<GroupedRequest*> kept{nullptr};
    char padding[64 - sizeof(std::atomic<GroupedRequest*>)] = {};
  };

  // A thread's stack lies apart from every other's: its address spreads the threads over
  // the slots, and one thread's calls start at the same slot each time.
  static std::size_t firstSlot() {
    const char onStack = 0;
    const auto place = reinterpret_cast<std::uintptr_t>(&onStack) >> 12;
    return static_cast<std::size_t>(((place * 0x9E3779B97F4A7C15ull) >> 32) % kSlots);
  }

  std::array<Slot, kSlots> slots_;
};

}  // namespace ktl

#endif  // HOST_REQUEST_POOL_H_
