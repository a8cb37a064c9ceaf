#include "host/response_writer.h"

#include <boost/container/small_vector.hpp>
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

// Item names with their ids and field types, looked up once per response rather than per
// record. A name outside the known ones has no field type, so it writes nothing.
class TypedNames {
 public:
  explicit TypedNames(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
      const KnownItem id = knownItemOf(name);
      const FieldType type = fieldType(id);
      if (type != FieldType::None) names_.push_back({&name, id, type});
    }
  }
  void write(JsonWriter& writer, const Episode& record) const {
    for (const Name& name : names_) writeTypedItem(writer, *name.text, name.id, name.type, record);
  }

 private:
  struct Name {
    const std::string* text;  // into the list given, which outlives this
    KnownItem id;
    FieldType type;
  };
  boost::container::small_vector<Name, 8> names_;
};

// The output and extra items of every episode.
struct EpisodeFields {
  TypedNames output;
  TypedNames extra;
};

static void writeEpisode(JsonWriter& writer, const Episode& episode, const EpisodeFields* fields) {
  writer.StartObject();
  writeTypedItem(writer, knownItemText(KnownItem::Id), KnownItem::Id, fieldType(KnownItem::Id),
                 episode);
  writer.Key("Success");
  writer.Bool(episode.valid);
  writeErrors(writer, episode.errors, kSectionEpisode);
  if (fields != nullptr) {
    fields->output.write(writer, episode);
    fields->extra.write(writer, episode);
  }
  writer.EndObject();
}

void writeTypedItem(JsonWriter& writer, const std::string& name, KnownItem id, FieldType type,
                    const Episode& record) {
  switch (type) {
    case FieldType::String:
      if (const std::string* text = record.findItem(id)) {
        writeKey(writer, name);
        writeText(writer, *text);
      }
      break;
    case FieldType::StringArray:
      if (const std::vector<std::string>* list = record.findList(id)) {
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

void writeTypedItem(JsonWriter& writer, const std::string& name, FieldType type,
                    const Episode& record) {
  // Every name with a field type is a known one.
  if (type != FieldType::None) writeTypedItem(writer, name, knownItemOf(name), type, record);
}

void writeItem(JsonWriter& writer, const std::string& name, const Episode& record) {
  writeTypedItem(writer, name, fieldType(name), record);
}

void writeResponse(JsonWriter& writer, const Spell& spell, const ResponseFields* fields) {
  writer.Key("Success");
  writer.Bool(spell.valid);
  writeErrors(writer, spell.errors, kSectionSpell);
  if (fields != nullptr && spell.outputRecord != nullptr) {
    // "Id" always comes from the spell itself; the output items from the output record.
    writeTypedItem(writer, knownItemText(KnownItem::Id), KnownItem::Id, fieldType(KnownItem::Id),
                   spell);
    TypedNames(fields->outputSpellFields).write(writer, *spell.outputRecord);
    TypedNames(fields->extraSpellItems).write(writer, *spell.outputRecord);
  }
  writer.Key("Episodes");
  writer.StartArray();
  if (fields != nullptr && !spell.episodes.empty()) {
    const EpisodeFields episodeFields{TypedNames(fields->outputEpisodeFields),
                                      TypedNames(fields->extraEpisodeItems)};
    for (const Episode& episode : spell.episodes) {
      writeEpisode(writer, episode, &episodeFields);
    }
  } else {
    for (const Episode& episode : spell.episodes) writeEpisode(writer, episode, nullptr);
  }
  writer.EndArray();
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

}  // namespace ktl
