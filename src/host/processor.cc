#include "host/processor.h"

#include "host/fixed_buffer_stream.h"
#include "host/request_reader.h"
#include "host/response_writer.h"
#include "host/schema_writer.h"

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

static int processRequest(const ModeRegistry& modes, const char* text, char* buffer,
                          std::size_t capacity) {
  FixedBufferStream stream(buffer, capacity);
  JsonWriter writer(stream);
  writer.StartObject();
  Request request;
  if (readRequest(text, request)) {
    Spell& spell = request.spell;
    const auto it = modes.find(request.group);
    if (it == modes.end()) {
      spell.addError(ErrorEntry::message("PLUGIN", kUnknownMode));
      writeResponse(writer, spell, nullptr);
    } else {
      const IModeProcessor& mode = *it->second;
      const ResponseFields fields{mode.OutputSpellFields(), mode.OutputEpisodeFields(),
                                  request.extraSpellItems, request.extraEpisodeItems};
      const bool processed = mode.ProcessSpell(spell);
      if (!processed) spell.addError(ErrorEntry::message("PLUGIN", kModeFailed));
      writeResponse(writer, spell, processed ? &fields : nullptr);
    }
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

int Processor::Process(int /*reserved*/, const char* request, char* buffer, std::size_t capacity) {
  if (buffer == nullptr || capacity < kMinimumCapacity) return 0;
  try {
    return processRequest(modes, request, buffer, capacity);
  } catch (...) {
    // Whatever was written is discarded: a half-written response must not pass as whole.
    return writeEmptyResponse(buffer, capacity);
  }
}

int Processor::GetSchema(char* buffer, std::size_t capacity) {
  try {
    return writeSchema(modes, buffer, capacity);
  } catch (...) {
    if (buffer != nullptr && capacity > 0) buffer[0] = '\0';
    return 0;
  }
}

bool Processor::Prepare(const char* folder) {
  prepareReport_ = PrepareReport();
  prepareReport_.attempted = true;
  if (folder == nullptr) {
    prepareReport_.load.error = "no reference folder given";
    return false;
  }
  try {
    const bool loaded = referenceData.load(folder);
    prepareReport_.load = referenceData.report();
    if (!loaded) {
      // The tables have been emptied and partly refilled: no mode may run on references
      // taken from them before, until a preparation succeeds again.
      modes.clear();
      return false;
    }
    modes.emplace(nac.Name(), &nac);
    modes.emplace(apc.Name(), &apc);
    bool ok = true;
    for (const auto& [name, mode] : modes) {
      const bool initialised = mode->Initialise(referenceData);
      ok = initialised && ok;
      prepareReport_.modes.push_back({name, initialised, missingReferenceOf(mode)});
    }
    prepareReport_.ok = ok;
    return ok;
  } catch (...) {
    // Whatever was half built must not be used.
    modes.clear();
    prepareReport_.modes.clear();
    prepareReport_.load.error = "preparation failed";
    return false;
  }
}

const std::string& Processor::missingReferenceOf(const IModeProcessor* mode) const {
  static const std::string kNone;
  if (mode == &apc) return apc.missingReference();
  if (mode == &nac) return nac.missingReference();
  return kNone;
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
