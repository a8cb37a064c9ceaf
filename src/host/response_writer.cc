#include "host/response_writer.h"

#include <cstring>

#include "host/field_catalogue.h"

namespace ktl {

// "Section" appears only where the entry belongs to another level than the list it is in.
static void writeError(JsonWriter& writer, const ErrorEntry& entry, const char* currentSection) {
  const bool isMessage = entry.code == kCodeMessage;
  writer.StartObject();
  writer.Key("Field");
  writeText(writer, entry.field);
  writer.Key("Message");
  if (isMessage) {
    writeText(writer, entry.text);
  } else {
    writer.String(errorMessage(entry.code));
  }
  writer.Key("Value");
  if (isMessage) {
    writer.String(errorMessage(kCodeEmpty));
  } else {
    writeText(writer, entry.text);
  }
  writer.Key("Index");
  if (isMessage) {
    writer.String(errorMessage(kCodeEmpty));
  } else {
    writeText(writer, entry.index);
  }
  const char* section = sectionName(entry.section);
  if (*section != '\0' && std::strcmp(section, currentSection) != 0) {
    writer.Key("Section");
    writer.String(section);
  }
  writer.EndObject();
}

static void writeErrors(JsonWriter& writer, const std::vector<ErrorEntry>& errors,
                        std::int32_t currentSection) {
  if (errors.empty()) return;
  const char* current = sectionName(currentSection);
  writer.Key("Errors");
  writer.StartArray();
  for (const ErrorEntry& entry : errors) writeError(writer, entry, current);
  writer.EndArray();
}

void writeErrorArray(JsonWriter& writer, const ErrorEntry* begin, const ErrorEntry* end,
                     std::int32_t currentSection) {
  const char* current = sectionName(currentSection);
  writer.StartArray();
  for (const ErrorEntry* entry = begin; entry != end; ++entry) writeError(writer, *entry, current);
  writer.EndArray();
}

static void writeItems(JsonWriter& writer, const std::vector<std::string>& names,
                       const Episode& record) {
  for (const std::string& name : names) writeItem(writer, name, record);
}

static void writeEpisode(JsonWriter& writer, const Episode& episode, const ResponseFields* fields) {
  writer.StartObject();
  writeItem(writer, "Id", episode);
  writer.Key("Success");
  writer.Bool(episode.valid);
  writeErrors(writer, episode.errors, kSectionEpisode);
  if (fields != nullptr) {
    writeItems(writer, fields->outputEpisodeFields, episode);
    writeItems(writer, fields->extraEpisodeItems, episode);
  }
  writer.EndObject();
}

void writeItem(JsonWriter& writer, const std::string& name, const Episode& record) {
  switch (fieldType(name)) {
    case FieldType::String:
      if (const std::string* text = record.findItem(name)) {
        writeKey(writer, name);
        writeText(writer, *text);
      }
      break;
    case FieldType::StringArray:
      if (const std::vector<std::string>* list = record.findList(name)) {
        writeKey(writer, name);
        writer.StartArray();
        for (const std::string& text : *list) writeText(writer, text);
        writer.EndArray();
      }
      break;
    case FieldType::None:
      break;
  }
}

void writeResponse(JsonWriter& writer, const Spell& spell, const ResponseFields* fields) {
  writer.Key("Success");
  writer.Bool(spell.valid);
  writeErrors(writer, spell.errors, kSectionSpell);
  if (fields != nullptr && spell.outputRecord != nullptr) {
    // "Id" always comes from the spell itself; the output items from the output record.
    writeItem(writer, "Id", spell);
    writeItems(writer, fields->outputSpellFields, *spell.outputRecord);
    writeItems(writer, fields->extraSpellItems, *spell.outputRecord);
  }
  writer.Key("Episodes");
  writer.StartArray();
  for (const Episode& episode : spell.episodes) writeEpisode(writer, episode, fields);
  writer.EndArray();
}

}  // namespace ktl
