// How free this machine's cores are, to read the 8-thread figures of ktl group against: the time
// of one step on 1 thread and on 8 at once, for arithmetic that stays in the core and for random
// reads of one table that all the threads share, one that fits a core's own cache and one about
// the size of the prepared tables that a run over both modes reads (two code tables and their
// runs), which needs the cache the cores share. On a free machine the 8-thread figures stay near
// the 1-thread ones, and the larger table's reads take a few times the smaller one's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <numeric>
#include <random>
#include <vector>

namespace {

constexpr std::size_t kLine = 64;
constexpr std::size_t kStride = kLine / sizeof(std::uint64_t);
constexpr std::int64_t kStepsPerIteration = 4096;

// A table of bytes: one index per cache line, the lines chained in one random cycle, so that
// every read waits for the one before it and no prefetcher can guess the next. Made once per
// size, by the first thread that asks.
const std::vector<std::uint64_t>& sharedTable(std::size_t bytes) {
  static std::mutex mutex;
  static std::map<std::size_t, std::vector<std::uint64_t>> tables;
  const std::lock_guard<std::mutex> lock(mutex);
  std::vector<std::uint64_t>& chain = tables[bytes];
  if (chain.empty()) {
    const std::size_t lines = bytes / kLine;
    std::vector<std::uint64_t> order(lines);
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), std::mt19937_64(1920));
    chain.resize(bytes / sizeof(std::uint64_t));
    for (std::size_t i = 0; i < lines; ++i) {
      chain[order[i] * kStride] = order[(i + 1) % lines] * kStride;
    }
  }
  return chain;
}

void BM_MachineArithmetic(benchmark::State& state) {
  std::uint64_t x = static_cast<std::uint64_t>(state.thread_index()) + 1;
  for (auto _ : state) {
    for (std::int64_t i = 0; i < kStepsPerIteration; ++i) {
      x = x * 6364136223846793005ull + 1442695040888963407ull;
    }
    benchmark::DoNotOptimize(x);
  }
  state.SetItemsProcessed(state.iterations() * kStepsPerIteration);
}
BENCHMARK(BM_MachineArithmetic)->Threads(1)->Threads(8)->UseRealTime();

void BM_MachineSharedTable(benchmark::State& state) {
  const std::vector<std::uint64_t>& table =
      sharedTable(static_cast<std::size_t>(state.range(0)) << 10);
  // Each thread starts on a line of its own, and walks the whole cycle once to warm up.
  const std::size_t lines = table.size() / kStride;
  std::uint64_t at = static_cast<std::uint64_t>(state.thread_index()) * 997 % lines * kStride;
  for (std::size_t i = 0; i < lines; ++i) at = table[at];
  for (auto _ : state) {
    for (std::int64_t i = 0; i < kStepsPerIteration; ++i) at = table[at];
    benchmark::DoNotOptimize(at);
  }
  state.SetItemsProcessed(state.iterations() * kStepsPerIteration);
}
// KiB: within a core's own cache, and about the prepared tables of both modes.
BENCHMARK(BM_MachineSharedTable)->Arg(512)->Arg(3072)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
