// Runs a few independent pieces of work at once, each to its end, where one thread would take
// them one after the other: the files of a reference folder, read or hashed; the modes, set up.
#ifndef UTIL_IN_PARALLEL_H_
#define UTIL_IN_PARALLEL_H_

#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace ktl {

// Calls work(i) once for every i below count, on up to maxThreads threads, the calling one among
// them, and returns when every call has returned; where no thread can be started, the calling
// one makes every call. Calls for different i must not share what they write. The first
// exception a call throws is rethrown here once every thread has stopped; the calls not yet
// started then do not start.
template <typename Work>
void forEachInParallel(std::size_t count, std::size_t maxThreads, Work&& work) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr failure;
  std::mutex failureMutex;
  auto run = [&] {
    for (std::size_t i = next++; i < count && !failed; i = next++) {
      try {
        work(i);
      } catch (...) {
        const std::lock_guard<std::mutex> lock(failureMutex);
        if (!failure) failure = std::current_exception();
        failed = true;
      }
    }
  };
  const std::size_t threads = count < maxThreads ? count : maxThreads;
  // Room for every helper first: once one runs, adding another must not fail but to start it.
  std::vector<std::thread> helpers;
  helpers.reserve(threads);
  try {
    for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(run);
  } catch (const std::system_error&) {
    // No thread to spare: the threads there are, the calling one at least, do all the work.
  }
  run();
  for (std::thread& helper : helpers) helper.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace ktl

#endif  // UTIL_IN_PARALLEL_H_
