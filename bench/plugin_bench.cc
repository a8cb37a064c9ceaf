// The built plug-in as a host drives it, for comparing two builds of it on one reference set
// in one run: Prepare, and Process per APC and per NAC spell beside their floor (the request
// parsed by RapidJSON and written back, compact). scripts/bench.sh runs it once per library.
// With --threads, also every spell of the file in its order on each of those numbers of threads
// at once, after one preparation, as a multi-threaded host calls it: the plug-in's own scaling.
// Usage: plugin_bench --library=PATH --ref=DIR --spells=FILE [--threads=1,8,...]
//                     [Google Benchmark flags]
// The reference key comes from the usual setting (KTL_REFERENCE_KEY or KTL_REFERENCE_KEY_FILE).
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "request_floor.h"

namespace {

using ProcessFn = int(int, const char*, char*, size_t);
using PrepareFn = bool(const char*);

constexpr std::size_t kCapacity = 1 << 20;

struct Options {
  std::string library;
  std::string ref;
  std::string spells;
  std::vector<int> threads;  // the thread counts of ProcessAll; none without --threads
};

struct Plugin {
  PrepareFn* prepare = nullptr;
  ProcessFn* process = nullptr;
};

// The file's spells of one group, or all of them when group is null.
std::vector<std::string> spellsOf(const std::string& path, const char* group) {
  const std::string marker =
      group == nullptr ? std::string() : std::string(R"("Group":")") + group + "\"";
  std::vector<std::string> lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.find(marker) != std::string::npos) lines.push_back(line);
  }
  return lines;
}

void prepareBench(benchmark::State& state, Plugin plugin, std::string ref) {
  bool prepared = true;
  for (auto _ : state) prepared = plugin.prepare(ref.c_str()) && prepared;
  if (!prepared) state.SkipWithError("the reference set did not prepare");
}

void processBench(benchmark::State& state, Plugin plugin, std::string ref,
                  std::vector<std::string> requests) {
  if (requests.empty() || !plugin.prepare(ref.c_str())) {
    state.SkipWithError("no spells, or the reference set did not prepare");
    return;
  }
  std::vector<char> buffer(kCapacity);
  for (auto _ : state) {
    for (const std::string& request : requests) {
      benchmark::DoNotOptimize(plugin.process(0, request.c_str(), buffer.data(), buffer.size()));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(requests.size()));
}

// Every thread calls Process over all the requests; the first prepares once before they start
// (the threads meet at the loop's start, so none calls before the preparation is done).
void processAllBench(benchmark::State& state, Plugin plugin, std::string ref,
                     const std::vector<std::string>* requests) {
  static bool prepared = false;
  if (state.thread_index() == 0) prepared = !requests->empty() && plugin.prepare(ref.c_str());
  std::vector<char> buffer(kCapacity);
  for (auto _ : state) {
    for (const std::string& request : *requests) {
      benchmark::DoNotOptimize(plugin.process(0, request.c_str(), buffer.data(), buffer.size()));
    }
  }
  if (!prepared) state.SkipWithError("no spells, or the reference set did not prepare");
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(requests->size()));
}

void floorBench(benchmark::State& state, std::vector<std::string> requests) {
  ktl::bench::runRequestFloor(state, requests, kCapacity);
}

// "1,8,15" as numbers; false when one is not a positive number.
bool parseThreads(const std::string& text, std::vector<int>* threads) {
  std::istringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    if (item.empty() || item.find_first_not_of("0123456789") != std::string::npos ||
        item.size() > 4 || std::stoi(item) == 0) {
      return false;
    }
    threads->push_back(std::stoi(item));
  }
  return !threads->empty();
}

// Takes --library=, --ref=, --spells= and --threads= out of argv, leaving the rest for the
// benchmark library.
bool takeOptions(int& argc, char** argv, Options& options) {
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](const char* name, std::string& target) {
      const std::string prefix = std::string("--") + name + "=";
      if (arg.compare(0, prefix.size(), prefix) != 0) return false;
      target = arg.substr(prefix.size());
      return true;
    };
    std::string threads;
    if (value("threads", threads)) {
      if (!parseThreads(threads, &options.threads)) return false;
    } else if (!value("library", options.library) && !value("ref", options.ref) &&
               !value("spells", options.spells)) {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  return !options.library.empty() && !options.ref.empty() && !options.spells.empty();
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!takeOptions(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: plugin_bench --library=PATH --ref=DIR --spells=FILE "
                 "[--threads=N,...] [flags]\n");
    return 2;
  }
  void* handle = dlopen(options.library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::fprintf(stderr, "plugin_bench: cannot open %s\n", options.library.c_str());
    return 2;
  }
  Plugin plugin;
  plugin.prepare = reinterpret_cast<PrepareFn*>(dlsym(handle, "CS_Prepare"));
  plugin.process = reinterpret_cast<ProcessFn*>(dlsym(handle, "CS_Process"));
  if (plugin.prepare == nullptr || plugin.process == nullptr) {
    std::fprintf(stderr, "plugin_bench: %s lacks CS_Prepare or CS_Process\n",
                 options.library.c_str());
    return 2;
  }
  const std::vector<std::string> apc = spellsOf(options.spells, "APC");
  const std::vector<std::string> nac = spellsOf(options.spells, "NAC");
  benchmark::RegisterBenchmark("Prepare", prepareBench, plugin, options.ref)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("ProcessApc", processBench, plugin, options.ref, apc)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("ProcessNac", processBench, plugin, options.ref, nac)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("FloorApc", floorBench, apc)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("FloorNac", floorBench, nac)->Unit(benchmark::kMillisecond);
  const std::vector<std::string> all = spellsOf(options.spells, nullptr);
  if (!options.threads.empty()) {
    benchmark::internal::Benchmark* processAll =
        benchmark::RegisterBenchmark("ProcessAll", processAllBench, plugin, options.ref, &all);
    processAll->Unit(benchmark::kMillisecond)->UseRealTime();
    for (int threads : options.threads) processAll->Threads(threads);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
