// The steps of `ktl group` for one record, each on its own, over the sample spells and extract
// with the stand-in plug-in (tools/ktl/testing/fake_plugin.cc): reading lines and extract rows,
// checking a JSON request, building one from an extract, formatting and counting the answer as
// a JSON line or as CSV rows, a whole record, adding up a batch's counts and the pipeline's
// hand-offs. Each figure is per spell. scripts/bench.sh runs the whole command beside it.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "batch/column_map.h"
#include "batch/group_run.h"
#include "batch/ordered_pipeline.h"
#include "batch/plugin_loader.h"
#include "batch/record_source.h"
#include "batch/request_builder.h"
#include "batch/response_formatter.h"
#include "batch/run_stats.h"

namespace {

using namespace ktl;
using namespace ktl::batch;

std::string fileText(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A temporary file holding text, read from the start by each use.
struct TextFile {
  explicit TextFile(const std::string& text) : file(std::tmpfile()) {
    if (file != nullptr) std::fwrite(text.data(), 1, text.size(), file);
  }
  ~TextFile() {
    if (file != nullptr) std::fclose(file);
  }
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;
  std::FILE* rewound() {
    std::rewind(file);
    return file;
  }
  std::FILE* file;
};

// The sample inputs, the stand-in prepared, and every record read with the answer it gives.
struct Fixture {
  std::string spellsText = fileText(KTL_BENCH_SPELLS);
  std::string extractText = fileText(KTL_BENCH_EXTRACT);
  Plugin plugin;
  bool ready = false;
  OutputColumns columns;
  ColumnMap columnMap;
  BoundColumnMap bound;
  BuildOptions build;
  std::vector<InputRecord> lines;   // the JSON lines
  std::vector<InputRecord> spells;  // the extract's spells
  std::vector<std::string> lineAnswers;
  std::vector<std::string> extractRequests;
  std::vector<std::string> extractAnswers;
  std::vector<RecordOrigin> lineOrigins;
  std::vector<RecordOrigin> extractOrigins;

  Fixture() {
    std::string error;
    std::string ignored;
    parseColumnMap(defaultColumnMapText(), &columnMap, &ignored);
    build.mode = "APC";
    if (!plugin.open(KTL_BENCH_STAND_IN, &error) || !plugin.prepare(KTL_BENCH_SAMPLE_DIR) ||
        !outputColumnsFromSchema(plugin.schema(), &columns)) {
      return;
    }
    columns.spellKey = columnMap.spellKey;
    TextFile jsonFile(spellsText);
    JsonLinesSource json(jsonFile.rewound());
    for (InputRecord record; json.next(&record);) lines.push_back(record);
    TextFile extractFile(extractText);
    ExtractSource extract(extractFile.rewound(), columnMap);
    if (!extract.start(&error)) return;
    bound = extract.map();
    for (InputRecord record; extract.next(&record);) spells.push_back(record);
    std::vector<char> buffer(1 << 16);
    RunStats stats;
    for (const InputRecord& record : lines) {
      BuiltRequest built;
      checkJsonRequest(record.text, build, &built, &stats.normalised);
      lineAnswers.push_back(answer(built.json, buffer));
      lineOrigins.push_back(originOf(record, built, nullptr));
    }
    for (const InputRecord& record : spells) {
      BuiltRequest built;
      buildExtractRequest(bound, build, record.rows, &built, &stats.normalised);
      extractRequests.push_back(built.json);
      extractAnswers.push_back(answer(built.json, buffer));
      extractOrigins.push_back(originOf(record, built, &bound));
    }
    ready = true;
  }

  std::string answer(const std::string& request, std::vector<char>& buffer) const {
    std::string_view response;
    std::size_t retries = 0;
    if (request.empty() || !plugin.process(request, buffer, &response, &retries)) return "{}";
    return std::string(response);
  }

  RecordOrigin originOf(const InputRecord& record, BuiltRequest built,
                        const BoundColumnMap* map) const {
    RecordOrigin origin;
    fillOrigin(columns, map, record, &built, &origin);
    return origin;
  }
};

Fixture& fixture(benchmark::State& state) {
  static Fixture* const made = [] {
  // Answers met before come from the stand-in's memory: its own work is a hash and a copy.
#if defined(_WIN32)
    _putenv_s("KTL_FAKE_MEMO", "1");
#else
    setenv("KTL_FAKE_MEMO", "1", 1);
#endif
    return new Fixture();
  }();
  if (!made->ready) state.SkipWithError("the stand-in plug-in could not be prepared");
  return *made;
}

void perSpell(benchmark::State& state, std::size_t spells) {
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(spells));
}

void BM_ReadJsonLines(benchmark::State& state) {
  Fixture& f = fixture(state);
  TextFile file(f.spellsText);
  InputRecord record;
  for (auto _ : state) {
    JsonLinesSource source(file.rewound());
    while (source.next(&record)) benchmark::DoNotOptimize(record.text.data());
  }
  perSpell(state, f.lines.size());
}
BENCHMARK(BM_ReadJsonLines);

void BM_ReadExtract(benchmark::State& state) {
  Fixture& f = fixture(state);
  TextFile file(f.extractText);
  InputRecord record;
  std::string error;
  for (auto _ : state) {
    ExtractSource source(file.rewound(), f.columnMap);
    source.start(&error);
    while (source.next(&record)) benchmark::DoNotOptimize(record.rows.data());
  }
  perSpell(state, f.spells.size());
}
BENCHMARK(BM_ReadExtract);

void BM_CheckJsonRequest(benchmark::State& state) {
  Fixture& f = fixture(state);
  BuiltRequest built;
  NormaliseCounts counts;
  for (auto _ : state) {
    for (const InputRecord& record : f.lines)
      checkJsonRequest(record.text, f.build, &built, &counts);
  }
  perSpell(state, f.lines.size());
}
BENCHMARK(BM_CheckJsonRequest);

void BM_BuildExtractRequest(benchmark::State& state) {
  Fixture& f = fixture(state);
  BuiltRequest built;
  NormaliseCounts counts;
  for (auto _ : state) {
    for (const InputRecord& record : f.spells)
      buildExtractRequest(f.bound, f.build, record.rows, &built, &counts);
  }
  perSpell(state, f.spells.size());
}
BENCHMARK(BM_BuildExtractRequest);

// The stand-in's own work per call with KTL_FAKE_MEMO, which the whole-command figure includes.
void BM_StandInCall(benchmark::State& state) {
  Fixture& f = fixture(state);
  std::vector<char> buffer(1 << 16);
  std::string_view response;
  std::size_t retries = 0;
  for (auto _ : state) {
    for (const InputRecord& record : f.lines)
      f.plugin.process(record.text, buffer, &response, &retries);
  }
  perSpell(state, f.lines.size());
}
BENCHMARK(BM_StandInCall);

// Runs step(i, out, stats) on records 0 to count - 1 in every iteration, as a run does: each
// batch of kBatchRecords has texts and counts of its own.
template <typename Step>
void inBatches(benchmark::State& state, std::size_t count, Step step) {
  for (auto _ : state) {
    OutputText out;
    RunStats stats;
    for (std::size_t i = 0; i < count; ++i) {
      step(i, &out, &stats);
      if (i % kBatchRecords == kBatchRecords - 1) {
        out = OutputText();
        stats = RunStats();
      }
    }
  }
  perSpell(state, count);
}

void formatAll(benchmark::State& state, OutputFormat format,
               const std::vector<RecordOrigin>& origins, const std::vector<std::string>& answers) {
  Fixture& f = fixture(state);
  inBatches(state, answers.size(), [&](std::size_t i, OutputText* out, RunStats* stats) {
    formatResponse(format, f.columns, origins[i], answers[i], false, out, stats);
  });
}

void BM_FormatJsonLine(benchmark::State& state) {
  Fixture& f = fixture(state);
  formatAll(state, OutputFormat::JsonLines, f.lineOrigins, f.lineAnswers);
}
BENCHMARK(BM_FormatJsonLine);

void BM_FormatCsvRows(benchmark::State& state) {
  Fixture& f = fixture(state);
  formatAll(state, OutputFormat::Csv, f.extractOrigins, f.extractAnswers);
}
BENCHMARK(BM_FormatCsvRows);

// A whole record as a worker takes it: its request, the call, the answer formatted and counted.
void groupAll(benchmark::State& state, const BoundColumnMap* map, OutputFormat format,
              const std::vector<InputRecord>& records) {
  Fixture& f = fixture(state);
  RecordWorker worker;
  worker.buffer.resize(1 << 16);
  inBatches(state, records.size(), [&](std::size_t i, OutputText* out, RunStats* stats) {
    InputRecord record = records[i];
    groupRecord(f.plugin, f.columns, f.build, map, format, record, &worker, out, stats);
  });
}

void BM_GroupJsonRecord(benchmark::State& state) {
  Fixture& f = fixture(state);
  groupAll(state, nullptr, OutputFormat::JsonLines, f.lines);
}
BENCHMARK(BM_GroupJsonRecord);

void BM_GroupExtractRecord(benchmark::State& state) {
  Fixture& f = fixture(state);
  groupAll(state, &f.bound, OutputFormat::Csv, f.spells);
}
BENCHMARK(BM_GroupExtractRecord);

// The copy of a record that groupAll makes, to be taken off the figures above.
void BM_CopyRecord(benchmark::State& state) {
  Fixture& f = fixture(state);
  for (auto _ : state) {
    for (const InputRecord& record : f.lines) {
      InputRecord copy = record;
      benchmark::DoNotOptimize(copy.text.data());
    }
  }
  perSpell(state, f.lines.size());
}
BENCHMARK(BM_CopyRecord);

// Adding one batch's counts to the run's, per spell of the batch.
void BM_AddBatchStats(benchmark::State& state) {
  Fixture& f = fixture(state);
  std::vector<RunStats> batches;
  for (std::size_t i = 0; i < f.lineAnswers.size(); ++i) {
    if (i % kBatchRecords == 0) batches.emplace_back();
    OutputText out;
    formatResponse(OutputFormat::JsonLines, f.columns, f.lineOrigins[i], f.lineAnswers[i], false,
                   &out, &batches.back());
  }
  for (auto _ : state) {
    RunStats total;
    for (const RunStats& batch : batches) total.add(batch);
    benchmark::DoNotOptimize(total.spells);
  }
  perSpell(state, f.lineAnswers.size());
}
BENCHMARK(BM_AddBatchStats);

// The pipeline's hand-offs alone: batches of kBatchRecords spells with no work, per spell.
void BM_PipelineHandOff(benchmark::State& state) {
  const auto threads = static_cast<std::size_t>(state.range(0));
  constexpr std::uint64_t kBatches = 2000;
  struct Item {
    std::uint64_t value = 0;
  };
  for (auto _ : state) {
    std::uint64_t produced = 0, consumed = 0;
    runOrdered<Item>(
        threads, threads * kBatchesPerThread,
        [&](Item& item) {
          item.value = produced;
          return produced++ < kBatches;
        },
        [](Item& item, std::size_t) { benchmark::DoNotOptimize(item.value); },
        [&](Item& item) {
          consumed += item.value;
          return true;
        });
    benchmark::DoNotOptimize(consumed);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kBatches * kBatchRecords));
}
BENCHMARK(BM_PipelineHandOff)->Arg(1)->Arg(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
