#include "host/processor.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/fixed_buffer_stream.h"
#include "host/request_reader.h"
#include "host/response_writer.h"
#include "host/schema_writer.h"
#include "host/trace_writer.h"
#include "util/in_parallel.h"

namespace ktl {

constexpr char kUnknownMode[] = "Unknown grouping method, please use APC/NAC";
constexpr char kModeFailed[] = "Internal grouping processor error";

static int writeEmptyResponse(char* buffer, std::size_t capacity) {
  FixedBufferStream stream(buffer, capacity);
  stream.Put('{');
  stream.Put('}');
  stream.terminate();
  return stream.result();
}

// What grouping one request leaves for the response writer.
struct GroupedRequest {
  Request request;
  bool isRead = false;
  const IModeProcessor* mode = nullptr;  // null: no mode of that name
  bool isProcessed = false;
};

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

// The response document: {} for a request that could not be read.
static void writeGroupedResponse(JsonWriter& writer, const GroupedRequest& grouped) {
  writer.StartObject();
  if (grouped.isRead) {
    const Spell& spell = grouped.request.spell;
    if (grouped.mode == nullptr) {
      writeResponse(writer, spell, nullptr);
    } else {
      const IModeProcessor& mode = *grouped.mode;
      const ResponseFields fields{mode.OutputSpellFields(), mode.OutputEpisodeFields(),
                                  grouped.request.extraSpellItems,
                                  grouped.request.extraEpisodeItems};
      writeResponse(writer, spell, grouped.isProcessed ? &fields : nullptr);
    }
  }
  writer.EndObject();
}

static int processRequest(const ModeRegistry& modes, const char* text, char* buffer,
                          std::size_t capacity) {
  GroupedRequest grouped;
  groupRequest(modes, text, grouped, nullptr);
  FixedBufferStream stream(buffer, capacity);
  JsonWriter writer(stream);
  writeGroupedResponse(writer, grouped);
  stream.terminate();
  return stream.result();
}

// {"Response": the response as processRequest writes it, "Trace": what grouping decided}.
static int processTracedRequest(const ProcessingState& state, const char* text, char* buffer,
                                std::size_t capacity) {
  GroupedRequest grouped;
  TraceRecorder trace;
  groupRequest(state.modes, text, grouped, &trace);
  // The response is measured, then written whole, so that it goes in as it is.
  FixedBufferStream measure(nullptr, 0);
  JsonWriter measuring(measure);
  writeGroupedResponse(measuring, grouped);
  std::string response(measure.count(), '\0');
  FixedBufferStream copy(response.data(), response.size());
  JsonWriter copying(copy);
  writeGroupedResponse(copying, grouped);

  FixedBufferStream stream(buffer, capacity);
  JsonWriter writer(stream);
  writer.StartObject();
  writer.Key("Response");
  writer.RawValue(response.data(), response.size(), rapidjson::kObjectType);
  writer.Key("Trace");
  if (grouped.mode == nullptr) {
    writer.StartObject();
    writer.Key("Problem");
    writer.String(grouped.isRead ? kUnknownMode : "the request could not be read");
    writer.EndObject();
  } else {
    writeTrace(writer, grouped.mode->Name(), trace, grouped.request.spell,
               state.tables == nullptr ? nullptr : &state.tables->referenceData);
  }
  writer.EndObject();
  stream.terminate();
  return stream.result();
}

static void writeFileReport(JsonWriter& writer, const FileLoadReport& file) {
  writer.StartObject();
  writer.Key("Name");
  writeText(writer, file.name);
  writer.Key("Opened");
  writer.Bool(file.opened);
  if (!file.problem.empty()) {
    // The path as tried, so that a folder without its separator shows in it.
    writer.Key("Path");
    writeText(writer, file.path);
    writer.Key("Problem");
    writeText(writer, file.problem);
  }
  writer.Key("RecordsUsed");
  writer.Int64(file.recordsUsed);
  writer.Key("EndOfData");
  writer.Bool(file.endOfData);
  writer.Key("EndedByError");
  writer.Bool(file.endedByError);
  if (!file.endOfData) {
    writer.Key("StopRecord");
    writer.Int64(file.stopRecord);
    writer.Key("StopFieldCount");
    writer.Int(file.stopFieldCount);
  }
  writer.Key("Notes");
  writer.StartArray();
  for (const std::string& note : file.notes) writeText(writer, note);
  writer.EndArray();
  writer.Key("Errors");
  writer.StartArray();
  for (const std::string& error : file.errors) writeText(writer, error);
  writer.EndArray();
  writer.EndObject();
}

Processor::~Processor() = default;

std::shared_ptr<const ProcessingState> Processor::state() const {
  return std::atomic_load(&state_);
}

void Processor::publish(std::shared_ptr<const ProcessingState> state) {
  const std::shared_ptr<const ProcessingState> replaced = std::atomic_load(&state_);
  current_.held.store(state.get());
  std::atomic_store(&state_, std::move(state));
  // A call that named the replaced state in its slot before the store above is seen here;
  // one that names it later sees the new state when it checks, and lets it go.
  for (const StateSlot& slot : slots_) {
    // A call takes microseconds, a long request longer: the wait backs off to sleeping.
    for (int tries = 0; slot.held.load() == replaced.get(); ++tries) {
      if (tries < 64) {
        std::this_thread::yield();
      } else {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
    }
  }
}

// The state of one call, held by a slot, or by a reference when every slot is taken.
class Processor::HeldState {
 public:
  explicit HeldState(Processor& processor) {
    // A thread's stack lies apart from every other's: its address spreads the threads over
    // the slots, and one thread's calls find the same slot each time.
    const auto place = reinterpret_cast<std::uintptr_t>(this) >> 12;
    const std::size_t first = ((place * 0x9E3779B97F4A7C15ull) >> 32) % kStateSlots;
    for (std::size_t k = 0; k < kStateSlots; ++k) {
      StateSlot& slot = processor.slots_[(first + k) % kStateSlots];
      const ProcessingState* named = processor.current_.held.load();
      const ProcessingState* free = nullptr;
      if (!slot.held.compare_exchange_strong(free, named)) continue;
      // Named before checking: a publish that replaced it in between waits for this slot.
      for (const ProcessingState* now = processor.current_.held.load(); now != named;
           now = processor.current_.held.load()) {
        named = now;
        slot.held.store(named);
      }
      slot_ = &slot;
      state_ = named;
      return;
    }
    owned_ = processor.state();
    state_ = owned_.get();
  }
  ~HeldState() {
    if (slot_ != nullptr) slot_->held.store(nullptr, std::memory_order_release);
  }
  HeldState(const HeldState&) = delete;
  HeldState& operator=(const HeldState&) = delete;

  const ProcessingState& operator*() const { return *state_; }

 private:
  StateSlot* slot_ = nullptr;
  const ProcessingState* state_ = nullptr;
  std::shared_ptr<const ProcessingState> owned_;
};

void Processor::registerMode(IModeProcessor* mode) {
  const std::lock_guard<std::mutex> lock(prepareMutex_);
  auto next = std::make_shared<ProcessingState>(*state());
  next->modes.emplace(mode->Name(), mode);
  publish(std::move(next));
}

int Processor::Process(int /*reserved*/, const char* request, char* buffer, std::size_t capacity) {
  if (buffer == nullptr || capacity < kMinimumCapacity) return 0;
  try {
    // Held to the end of the call, whatever a Prepare publishes meanwhile.
    const HeldState current(*this);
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
    return processTracedRequest(*current, request, buffer, capacity);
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
      publish(std::make_shared<const ProcessingState>());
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
    publish(std::move(next));
    return ok;
  } catch (...) {
    // Whatever was half built must not be used.
    publish(std::make_shared<const ProcessingState>());
    prepareReport_.modes.clear();
    prepareReport_.load.error = "preparation failed";
    return false;
  }
}

int writePrepareReport(const PrepareReport& report, char* buffer, std::size_t capacity) {
  FixedBufferStream stream(buffer, buffer == nullptr ? 0 : capacity);
  JsonWriter writer(stream);
  writer.StartObject();
  writer.Key("Attempted");
  writer.Bool(report.attempted);
  writer.Key("Success");
  writer.Bool(report.ok);
  writer.Key("KeyFound");
  writer.Bool(report.load.keyFound);
  writer.Key("KeyProblem");
  writeText(writer, report.load.keyProblem);
  if (!report.load.keyNote.empty()) {
    writer.Key("KeyNote");
    writeText(writer, report.load.keyNote);
  }
  writer.Key("Files");
  writer.StartArray();
  for (const FileLoadReport& file : report.load.files) writeFileReport(writer, file);
  writer.EndArray();
  writer.Key("Error");
  writeText(writer, report.load.error);
  writer.Key("Modes");
  writer.StartArray();
  for (const ModeInitReport& mode : report.modes) {
    writer.StartObject();
    writer.Key("Name");
    writeText(writer, mode.name);
    writer.Key("Success");
    writer.Bool(mode.ok);
    writer.Key("Missing");
    writeText(writer, mode.missing);
    writer.EndObject();
  }
  writer.EndArray();
  writer.EndObject();
  stream.terminate();
  return stream.result();
}

Processor& sharedProcessor() {
  // Built on the first call and destroyed when the library is unloaded.
  static Processor processor;
  return processor;
}

}  // namespace ktl
