// The built plug-in as a host drives it, for comparing two builds of it on one reference set
// in one run: Prepare, and Process per APC and per NAC spell beside their floor (the request
// parsed by RapidJSON and written back, compact). scripts/bench.sh runs it once per library.
// Usage: plugin_bench --library=PATH --ref=DIR --spells=FILE [Google Benchmark flags]
// The reference key comes from the usual setting (KTL_REFERENCE_KEY or KTL_REFERENCE_KEY_FILE).
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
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
};

struct Plugin {
  PrepareFn* prepare = nullptr;
  ProcessFn* process = nullptr;
};

std::vector<std::string> spellsOf(const std::string& path, const char* group) {
  const std::string marker = std::string(R"("Group":")") + group + "\"";
  std::vector<std::string> lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find(marker) != std::string::npos) lines.push_back(line);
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

void floorBench(benchmark::State& state, std::vector<std::string> requests) {
  ktl::bench::runRequestFloor(state, requests, kCapacity);
}

// Takes --library=, --ref= and --spells= out of argv, leaving the rest for the benchmark library.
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
    if (!value("library", options.library) && !value("ref", options.ref) &&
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
    std::fprintf(stderr, "usage: plugin_bench --library=PATH --ref=DIR --spells=FILE [flags]\n");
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
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
