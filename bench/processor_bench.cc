// Preparation with the sample reference set, and the processing of the sample spells beside
// their floor: the same request parsed by RapidJSON's iterative parser and the parsed
// document written back, compact, into a buffer, which any JSON request and response cost.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "host/processor.h"
#include "reference/reference_data.h"
#include "request_floor.h"

namespace {

constexpr std::size_t kCapacity = 1 << 16;

void useSampleKey() {
#if defined(_WIN32)
  _putenv_s("KTL_REFERENCE_KEY", "");
  _putenv_s("KTL_REFERENCE_KEY_FILE", KTL_BENCH_SAMPLE_KEY_FILE);
#else
  unsetenv("KTL_REFERENCE_KEY");
  setenv("KTL_REFERENCE_KEY_FILE", KTL_BENCH_SAMPLE_KEY_FILE, 1);
#endif
}

std::int64_t sampleSetBytes() {
  std::int64_t total = 0;
  for (const char* name : ktl::kReferenceFileNames) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(std::string(KTL_BENCH_SAMPLE_DIR) + name, ec);
    if (!ec) total += static_cast<std::int64_t>(size);
  }
  return total;
}

// The sample spells of one mode, one request text each.
const std::vector<std::string>& spells(const std::string& group) {
  static const auto* const byGroup = [] {
    auto* lines = new std::vector<std::vector<std::string>>(2);
    std::ifstream in(KTL_BENCH_SPELLS);
    std::string line;
    while (std::getline(in, line)) {
      if (line.find(R"("Group":"APC")") != std::string::npos) (*lines)[0].push_back(line);
      if (line.find(R"("Group":"NAC")") != std::string::npos) (*lines)[1].push_back(line);
    }
    return lines;
  }();
  return (*byGroup)[group == "APC" ? 0 : 1];
}

// Prepared once for all the processing benchmarks; null when the sample set did not prepare.
ktl::Processor* preparedProcessor() {
  static ktl::Processor* const processor = [] {
    useSampleKey();
    auto* prepared = new ktl::Processor();
    return prepared->Prepare(KTL_BENCH_SAMPLE_DIR) ? prepared : nullptr;
  }();
  return processor;
}

void BM_LoadReferenceFolder(benchmark::State& state) {
  useSampleKey();
  bool prepared = true;
  for (auto _ : state) {
    auto processor = std::make_unique<ktl::Processor>();
    prepared = processor->Prepare(KTL_BENCH_SAMPLE_DIR) && prepared;
    state.PauseTiming();
    processor.reset();
    state.ResumeTiming();
  }
  if (!prepared) state.SkipWithError("the sample set did not prepare");
  state.SetBytesProcessed(state.iterations() * sampleSetBytes());
}
BENCHMARK(BM_LoadReferenceFolder)->Unit(benchmark::kMillisecond);

void processSpells(benchmark::State& state, const std::string& group) {
  ktl::Processor* processor = preparedProcessor();
  const std::vector<std::string>& requests = spells(group);
  if (processor == nullptr || requests.empty()) {
    state.SkipWithError("the sample set did not prepare");
    return;
  }
  std::vector<char> buffer(kCapacity);
  // One pass over all the spells per iteration, so every spell weighs the same.
  for (auto _ : state) {
    for (const std::string& request : requests) {
      benchmark::DoNotOptimize(
          processor->Process(0, request.c_str(), buffer.data(), buffer.size()));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(requests.size()));
}

void BM_ProcessApcSpell(benchmark::State& state) { processSpells(state, "APC"); }
void BM_ProcessNacSpell(benchmark::State& state) { processSpells(state, "NAC"); }
BENCHMARK(BM_ProcessApcSpell)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProcessNacSpell)->Unit(benchmark::kMillisecond);

void parseAndWriteSpells(benchmark::State& state, const std::string& group) {
  const std::vector<std::string>& requests = spells(group);
  if (requests.empty()) {
    state.SkipWithError("no sample spells");
    return;
  }
  ktl::bench::runRequestFloor(state, requests, kCapacity);
}

void BM_ParseAndWriteApcSpell(benchmark::State& state) { parseAndWriteSpells(state, "APC"); }
void BM_ParseAndWriteNacSpell(benchmark::State& state) { parseAndWriteSpells(state, "NAC"); }
BENCHMARK(BM_ParseAndWriteApcSpell)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseAndWriteNacSpell)->Unit(benchmark::kMillisecond);

}  // namespace
