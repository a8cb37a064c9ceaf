#include "host/processor.h"

#include <string>
#include <utility>
#include <vector>

#include "host/fixed_buffer_stream.h"
#include "host/grouped_request.h"
#include "host/schema_writer.h"
#include "host/trace_writer.h"
#include "util/in_parallel.h"

namespace ktl {

static int writeEmptyResponse(char* buffer, std::size_t capacity) {
  FixedBufferStream stream(buffer, capacity);
  stream.Put('{');
  stream.Put('}');
  stream.terminate();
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
    return processRequest((*current).modes, request, buffer, capacity);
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
    const ReferenceData* data =
        current->tables == nullptr ? nullptr : &current->tables->referenceData;
    return processTracedRequest(current->modes, data, request, buffer, capacity);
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

bool Processor::Prepare(const char* folder) {
  const std::lock_guard<std::mutex> lock(prepareMutex_);
  prepareReport_ = PrepareReport();
  prepareReport_.attempted = true;
  if (folder == nullptr) {
    prepareReport_.load.error = "no reference folder given";
    return false;
  }
  // Modes registered by hand stay; the modes of earlier tables go with them.
  ModeRegistry kept;
  const std::shared_ptr<const ProcessingState> previous = state();
  for (const auto& [name, mode] : previous->modes) {
    const PreparedTables* old = previous->tables.get();
    if (old == nullptr || (mode != &old->nac && mode != &old->apc)) kept.emplace(name, mode);
  }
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
    // Each mode builds its own set-up from the store, which it only reads: they are set up
    // side by side.
    std::vector<std::pair<std::string, IModeProcessor*>> modes(next->modes.begin(),
                                                               next->modes.end());
    std::vector<char> initialised(modes.size(), 0);
    forEachInParallel(modes.size(), kPreparationThreads, [&](std::size_t i) {
      initialised[i] = modes[i].second->Initialise(tables->referenceData);
    });
    bool ok = true;
    for (std::size_t i = 0; i < modes.size(); ++i) {
      ok = initialised[i] != 0 && ok;
      prepareReport_.modes.push_back(
          {modes[i].first, initialised[i] != 0, missingReferenceOf(*tables, modes[i].second)});
    }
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
