#include "host/processor.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "host/fixed_buffer_stream.h"
#include "host/request_reader.h"
#include "host/response_writer.h"
#include "host/schema_writer.h"
#include "host/trace_writer.h"
#include "util/in_parallel.h"

namespace ktl {

constexpr char kModeFailed[] = "Internal grouping processor error";

static int writeEmptyResponse(char* buffer, std::size_t capacity) {
  FixedBufferStream stream(buffer, capacity);
  stream.Put('{');
  stream.Put('}');
  stream.terminate();
  return stream.result();
}

// Reads text and groups it, telling trace (when not null) what each step decided.
static void groupRequest(const ModeRegistry& modes, const char* text, GroupedRequest& grouped,
                         TraceRecorder* trace) {
  grouped.isRead = readRequest(text, grouped.request);
  if (!grouped.isRead) return;
  Spell& spell = grouped.request.spell;
  const auto it = modes.find(grouped.request.group);
  if (it == modes.end()) {
    spell.addError(ErrorEntry::message("PLUGIN", kUnknownMode));
    return;
  }
  grouped.mode = it->second;
  grouped.isProcessed = trace == nullptr ? grouped.mode->ProcessSpell(spell)
                                         : grouped.mode->ProcessSpellTraced(spell, *trace);
  if (!grouped.isProcessed) spell.addError(ErrorEntry::message("PLUGIN", kModeFailed));
}

static int processRequest(const ModeRegistry& modes, const char* text, char* buffer,
                          std::size_t capacity, RequestPool& pool) {
  std::unique_ptr<GroupedRequest> grouped = pool.take();
  groupRequest(modes, text, *grouped, nullptr);
  FixedBufferStream stream(buffer, capacity);
  writeGroupedResponse(stream, *grouped);
  stream.terminate();
  pool.give(std::move(grouped));
  return stream.result();
}

Processor::~Processor() = default;

std::shared_ptr<const ProcessingState> Processor::state() const { return state_.current(); }

void Processor::registerMode(IModeProcessor* mode) {
  const std::lock_guard<std::mutex> lock(prepareMutex_);
  auto next = std::make_shared<ProcessingState>(*state());
  next->modes.emplace(mode->Name(), mode);
  state_.publish(std::move(next));
}

int Processor::Process(int /*reserved*/, const char* request, char* buffer, std::size_t capacity) {
  if (buffer == nullptr || capacity < kMinimumCapacity) return 0;
  try {
    // Held to the end of the call, whatever a Prepare publishes meanwhile.
    const PublishedState<ProcessingState>::Held current(state_);
    return processRequest((*current).modes, request, buffer, capacity, requests_);
  } catch (...) {
    // Whatever was written is discarded: a half-written response must not pass as whole.
    return writeEmptyResponse(buffer, capacity);
  }
}

int Processor::ProcessTrace(int /*reserved*/, const char* request, char* buffer,
                            std::size_t capacity) {
  if (buffer == nullptr || capacity < kMinimumCapacity) return 0;
  try {
    const std::shared_ptr<const ProcessingState> current = state();
    GroupedRequest grouped;
    TraceRecorder trace;
    groupRequest(current->modes, request, grouped, &trace);
    const ReferenceData* data =
        current->tables == nullptr ? nullptr : &current->tables->referenceData;
    return writeTracedResponse(grouped, trace, data, buffer, capacity);
  } catch (...) {
    return writeEmptyResponse(buffer, capacity);
  }
}

int Processor::GetSchema(char* buffer, std::size_t capacity) {
  try {
    const std::shared_ptr<const ProcessingState> current = state();
    return writeSchema(current->modes, buffer, capacity);
  } catch (...) {
    if (buffer != nullptr && capacity > 0) buffer[0] = '\0';
    return 0;
  }
}

// What the mode's Initialise could not find; "" for modes other than those of tables.
static const std::string& missingReferenceOf(const PreparedTables& tables,
                                             const IModeProcessor* mode) {
  static const std::string kNone;
  if (mode == &tables.apc) return tables.apc.missingReference();
  if (mode == &tables.nac) return tables.nac.missingReference();
  return kNone;
}

// The modes registered by hand, which stay; the modes of earlier tables go with them.
static ModeRegistry modesKeptFrom(const ProcessingState& previous) {
  ModeRegistry kept;
  const PreparedTables* old = previous.tables.get();
  for (const auto& [name, mode] : previous.modes) {
    if (old == nullptr || (mode != &old->nac && mode != &old->apc)) kept.emplace(name, mode);
  }
  return kept;
}

// Initialises every mode of modes on the store of tables, each whatever the others gave, and
// reports how each ended, in registry order. Each mode builds its own set-up from the store,
// which it only reads: they are set up side by side.
static std::vector<ModeInitReport> initialiseModes(const ModeRegistry& modes,
                                                   PreparedTables& tables) {
  const std::vector<std::pair<std::string, IModeProcessor*>> ordered(modes.begin(), modes.end());
  std::vector<char> initialised(ordered.size(), 0);
  forEachInParallel(ordered.size(), kPreparationThreads, [&](std::size_t i) {
    initialised[i] = ordered[i].second->Initialise(tables.referenceData);
  });
  std::vector<ModeInitReport> reports;
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    reports.push_back(
        {ordered[i].first, initialised[i] != 0, missingReferenceOf(tables, ordered[i].second)});
  }
  return reports;
}

bool Processor::Prepare(const char* folder) {
  const std::lock_guard<std::mutex> lock(prepareMutex_);
  prepareReport_ = PrepareReport();
  prepareReport_.attempted = true;
  if (folder == nullptr) {
    prepareReport_.load.error = "no reference folder given";
    return false;
  }
  ModeRegistry kept = modesKeptFrom(*state());
  try {
    auto tables = std::make_shared<PreparedTables>();
    const bool loaded = tables->referenceData.load(folder);
    prepareReport_.load = tables->referenceData.report();
    if (!loaded) {
      // No mode may run on references from before a failed load, until one succeeds again.
      state_.publish(std::make_shared<const ProcessingState>());
      return false;
    }
    auto next = std::make_shared<ProcessingState>();
    next->modes = std::move(kept);
    next->modes[tables->nac.Name()] = &tables->nac;
    next->modes[tables->apc.Name()] = &tables->apc;
    prepareReport_.modes = initialiseModes(next->modes, *tables);
    const bool ok = std::all_of(prepareReport_.modes.begin(), prepareReport_.modes.end(),
                                [](const ModeInitReport& mode) { return mode.ok; });
    prepareReport_.ok = ok;
    next->tables = std::move(tables);
    state_.publish(std::move(next));
    return ok;
  } catch (...) {
    // Whatever was half built must not be used.
    state_.publish(std::make_shared<const ProcessingState>());
    prepareReport_.modes.clear();
    prepareReport_.load.error = "preparation failed";
    return false;
  }
}

Processor& sharedProcessor() {
  // Built on the first call and destroyed when the library is unloaded.
  static Processor processor;
  return processor;
}

}  // namespace ktl
