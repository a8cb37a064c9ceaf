// Hands the values that a worker thread filled, and another worker is about to reuse, back to
// the first one to free on its own thread. The allocator pays for a block freed on another
// thread than the one that took it (the other thread's arena lock, cache lines fetched from
// another core), and a batch's counts hold a few hundred such blocks.
#ifndef TOOLS_BATCH_OWNER_RETURNS_H_
#define TOOLS_BATCH_OWNER_RETURNS_H_

#include <cassert>
#include <cstddef>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

namespace ktl {
namespace batch {

// For `workers` threads, each with its index; T is movable and default-constructible, and a
// default T holds nothing to free. Each worker calls only with its own index.
template <typename T>
class OwnerReturns {
 public:
  // The owner of a value no worker has filled yet.
  static constexpr std::size_t kNoOwner = std::numeric_limits<std::size_t>::max();

  explicit OwnerReturns(std::size_t workers) : inboxes_(workers) {}
  // The inboxes hold each worker's lock.
  OwnerReturns(const OwnerReturns&) = delete;
  OwnerReturns& operator=(const OwnerReturns&) = delete;

  // Makes *value a default T for worker to fill; *owner is the worker that filled it last (or
  // kNoOwner) and becomes worker. What worker filled and others handed back is freed first,
  // here, and what *owner filled goes back to it, to be freed at its own next call.
  void reset(T* value, std::size_t* owner, std::size_t worker) {
    assert(worker < inboxes_.size());
    {
      Inbox& mine = inboxes_[worker];
      std::lock_guard<std::mutex> lock(mine.mutex);
      mine.values.clear();  // keeps its room, which the returning workers fill again
    }
    if (*owner == worker || *owner >= inboxes_.size()) {
      *value = T();
    } else {
      Inbox& theirs = inboxes_[*owner];
      std::lock_guard<std::mutex> lock(theirs.mutex);
      theirs.values.push_back(std::move(*value));
      *value = T();
    }
    *owner = worker;
  }

 private:
  struct Inbox {
    std::mutex mutex;
    std::vector<T> values;
  };
  std::vector<Inbox> inboxes_;
};

}  // namespace batch
}  // namespace ktl

#endif  // TOOLS_BATCH_OWNER_RETURNS_H_
