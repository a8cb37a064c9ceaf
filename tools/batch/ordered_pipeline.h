// Runs work on several threads over items that are read in order and hands the finished items
// on in that same order, with a fixed number of items in flight so that memory stays flat
// however long the input is.
#ifndef TOOLS_BATCH_ORDERED_PIPELINE_H_
#define TOOLS_BATCH_ORDERED_PIPELINE_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform.h"

namespace ktl {
namespace batch {

// The shared state of one runOrdered call. Each kind of thread waits on its own condition and
// is woken only when it can go on: a worker when an item is there to work on, the writer when
// the next item in order is finished, the reader when an item is free again.
template <typename Item>
class OrderedRun {
 public:
  explicit OrderedRun(std::size_t window) : window_(window), finished_(window) {}

  // The reader's side: a free item to fill, or null once the run has stopped.
  std::unique_ptr<Item> takeFree() {
    std::unique_lock<std::mutex> lock(mutex_);
    readerWake_.wait(lock, [&] { return stopped_ || !spare_.empty() || alive_ < window_; });
    if (stopped_) return nullptr;
    if (spare_.empty()) {
      ++alive_;
      return std::make_unique<Item>();
    }
    std::unique_ptr<Item> item = std::move(spare_.back());
    spare_.pop_back();
    return item;
  }
  void hand(std::unique_ptr<Item> item) {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.emplace_back(produced_++, std::move(item));
    workerWake_.notify_one();
  }
  void endInput() {
    std::lock_guard<std::mutex> lock(mutex_);
    inputEnded_ = true;
    workerWake_.notify_all();
    writerWake_.notify_one();
  }

  // A worker's side: the next item to work on with its position, or null when there is none.
  std::pair<std::uint64_t, std::unique_ptr<Item>> takeWork() {
    std::unique_lock<std::mutex> lock(mutex_);
    workerWake_.wait(lock, [&] { return stopped_ || !pending_.empty() || inputEnded_; });
    if (stopped_ || pending_.empty()) return {0, nullptr};
    auto job = std::move(pending_.front());
    pending_.pop_front();
    return job;
  }
  void finish(std::uint64_t position, std::unique_ptr<Item> item) {
    std::lock_guard<std::mutex> lock(mutex_);
    // At most window items exist, so the positions in flight map onto distinct slots.
    finished_[position % window_] = std::move(item);
    if (position == next_) writerWake_.notify_one();
  }

  // The writer's side: the next item in order, or null when the run is over.
  std::unique_ptr<Item> takeNext() {
    std::unique_lock<std::mutex> lock(mutex_);
    std::unique_ptr<Item>& slot = finished_[next_ % window_];
    writerWake_.wait(lock, [&] { return stopped_ || slot || (inputEnded_ && next_ == produced_); });
    if (stopped_ || !slot) return nullptr;
    return std::move(slot);
  }
  void release(std::unique_ptr<Item> item, bool consumed) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++next_;
    spare_.push_back(std::move(item));
    if (!consumed) {
      consumeRefused_ = true;
      stopLocked();
      return;
    }
    readerWake_.notify_one();
  }

  void fail(std::exception_ptr error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!failure_) failure_ = error;
    stopLocked();
  }
  bool consumeRefused() const { return consumeRefused_; }
  std::exception_ptr failure() const { return failure_; }

 private:
  void stopLocked() {
    stopped_ = true;
    readerWake_.notify_all();
    workerWake_.notify_all();
    writerWake_.notify_all();
  }

  const std::size_t window_;
  std::mutex mutex_;
  std::condition_variable readerWake_, workerWake_, writerWake_;
  std::vector<std::unique_ptr<Item>> spare_;
  std::deque<std::pair<std::uint64_t, std::unique_ptr<Item>>> pending_;  // to work on
  std::vector<std::unique_ptr<Item>> finished_;  // to consume, by position modulo window
  std::size_t alive_ = 0;                        // items made so far
  std::uint64_t produced_ = 0;
  std::uint64_t next_ = 0;  // the position the writer waits for
  bool inputEnded_ = false;
  bool stopped_ = false;
  bool consumeRefused_ = false;
  std::exception_ptr failure_;
};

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
  OrderedRun<Item> run(window);
  std::vector<std::thread> workers;
  std::thread writer;
  // The threads start with termination signals blocked, so that the calling thread alone takes
  // them: its handler removes the temporary files at once, and a signal held back while outputs
  // are put in place is not left to a thread that may end before it is delivered.
  {
    SignalsHeld held;
    for (std::size_t index = 0; index < threads; ++index) {
      workers.emplace_back([&, index] {
        for (auto job = run.takeWork(); job.second; job = run.takeWork()) {
          try {
            work(*job.second, index);
          } catch (...) {
            return run.fail(std::current_exception());
          }
          run.finish(job.first, std::move(job.second));
        }
      });
    }
    writer = std::thread([&] {
      for (std::unique_ptr<Item> item = run.takeNext(); item; item = run.takeNext()) {
        bool ok = false;
        try {
          ok = consume(*item);
        } catch (...) {
          return run.fail(std::current_exception());
        }
        run.release(std::move(item), ok);
      }
    });
  }
  try {
    for (std::unique_ptr<Item> item = run.takeFree(); item; item = run.takeFree()) {
      if (!produce(*item)) break;
      run.hand(std::move(item));
    }
  } catch (...) {
    run.fail(std::current_exception());
  }
  run.endInput();
  for (std::thread& worker : workers) worker.join();
  writer.join();
  if (run.failure()) std::rethrow_exception(run.failure());
  return !run.consumeRefused();
}

}  // namespace batch
}  // namespace ktl

#endif  // TOOLS_BATCH_ORDERED_PIPELINE_H_
