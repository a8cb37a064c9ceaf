#include "host/prepare_report_writer.h"

#include "host/fixed_buffer_stream.h"

namespace ktl {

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

}  // namespace ktl
