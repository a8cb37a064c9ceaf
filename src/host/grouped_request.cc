#include "host/grouped_request.h"

#include "host/request_reader.h"
#include "host/response_writer.h"

namespace ktl {

constexpr char kModeFailed[] = "Internal grouping processor error";

void groupRequest(const ModeRegistry& modes, const char* text, GroupedRequest& grouped,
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

void writeGroupedResponse(JsonWriter& writer, const GroupedRequest& grouped) {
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

int processRequest(const ModeRegistry& modes, const char* text, char* buffer,
                   std::size_t capacity) {
  GroupedRequest grouped;
  groupRequest(modes, text, grouped, nullptr);
  FixedBufferStream stream(buffer, capacity);
  JsonWriter writer(stream);
  writeGroupedResponse(writer, grouped);
  stream.terminate();
  return stream.result();
}

}  // namespace ktl
