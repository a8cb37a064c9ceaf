// Runs work on several threads over items that are read in order and hands the finished items
// on in that same order, with a fixed number of items in flight so that memory stays flat
// however long the input is.
#ifndef TOOLS_KTL_ORDERED_PIPELINE_H_
#define TOOLS_KTL_ORDERED_PIPELINE_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace ktl {
namespace cli {

// Calls, for items of type Item:
//   produce(Item&) -> bool     on the calling thread, in order; false when the input has ended
//                              (the item it was given is then discarded)
//   work(Item&, std::size_t)   on one of `threads` worker threads, with the worker's index
//   consume(Item&) -> bool     on one writer thread, in the order produced; false stops the run
// At most `window` items exist at any time; they are reused, so an Item keeps its capacity.
// Returns false when consume stopped the run. An exception from any of the three stops the run
// and is rethrown here once every thread has finished.
template <typename Item, typename Produce, typename Work, typename Consume>
bool runOrdered(std::size_t threads, std::size_t window, Produce&& produce, Work&& work,
                Consume&& consume) {
  if (threads == 0) threads = 1;
  if (window < threads) window = threads;

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::unique_ptr<Item>> spare;
  std::deque<std::pair<std::uint64_t, std::unique_ptr<Item>>> pending;  // to work on
  std::map<std::uint64_t, std::unique_ptr<Item>> finished;              // to consume
  std::size_t alive = 0;  // items handed out and not yet back in spare
  std::uint64_t produced = 0;
  bool inputEnded = false;
  bool stopped = false;
  bool consumeRefused = false;
  std::exception_ptr failure;

  auto fail = [&](std::exception_ptr error) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!failure) failure = error;
    stopped = true;
    changed.notify_all();
  };

  std::vector<std::thread> workers;
  for (std::size_t index = 0; index < threads; ++index) {
    workers.emplace_back([&, index] {
      for (;;) {
        std::pair<std::uint64_t, std::unique_ptr<Item>> job;
        {
          std::unique_lock<std::mutex> lock(mutex);
          changed.wait(lock, [&] { return stopped || !pending.empty() || inputEnded; });
          if (stopped || pending.empty()) return;
          job = std::move(pending.front());
          pending.pop_front();
        }
        try {
          work(*job.second, index);
        } catch (...) {
          fail(std::current_exception());
          return;
        }
        std::lock_guard<std::mutex> lock(mutex);
        finished.emplace(job.first, std::move(job.second));
        changed.notify_all();
      }
    });
  }

  std::thread writer([&] {
    std::uint64_t next = 0;
    for (;;) {
      std::unique_ptr<Item> item;
      {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] {
          return stopped || (!finished.empty() && finished.begin()->first == next) ||
                 (inputEnded && next == produced);
        });
        if (stopped || finished.empty() || finished.begin()->first != next) return;
        item = std::move(finished.begin()->second);
        finished.erase(finished.begin());
      }
      bool ok = false;
      try {
        ok = consume(*item);
      } catch (...) {
        fail(std::current_exception());
        return;
      }
      std::lock_guard<std::mutex> lock(mutex);
      ++next;
      spare.push_back(std::move(item));
      if (!ok) {
        consumeRefused = true;
        stopped = true;
      }
      changed.notify_all();
      if (!ok) return;
    }
  });

  try {
    for (;;) {
      std::unique_ptr<Item> item;
      {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return stopped || !spare.empty() || alive < window; });
        if (stopped) break;
        if (!spare.empty()) {
          item = std::move(spare.back());
          spare.pop_back();
        } else {
          ++alive;
        }
      }
      if (!item) item = std::make_unique<Item>();
      if (!produce(*item)) break;
      std::lock_guard<std::mutex> lock(mutex);
      pending.emplace_back(produced++, std::move(item));
      changed.notify_all();
    }
  } catch (...) {
    fail(std::current_exception());
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    inputEnded = true;
    changed.notify_all();
  }
  for (std::thread& worker : workers) worker.join();
  writer.join();
  if (failure) std::rethrow_exception(failure);
  return !consumeRefused;
}

}  // namespace cli
}  // namespace ktl

#endif  // TOOLS_KTL_ORDERED_PIPELINE_H_
