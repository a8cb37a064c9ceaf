#include "host/response_writer.h"

#include <array>
#include <boost/container/small_vector.hpp>
#include <cstring>
#include <string_view>

#include "host/field_catalogue.h"

namespace ktl {

// Writes a fixed piece of the document, its length known where it is written.
template <std::size_t kSize>
static void writeFixed(FixedBufferStream& stream, const char (&text)[kSize]) {
  stream.write(text, kSize - 1);
}

// ,"NAME": for every known item, the piece that opens a member after the first.
static const std::array<std::string, kKnownItemCount>& memberOpenings() {
  static const std::array<std::string, kKnownItemCount> openings = [] {
    std::array<std::string, kKnownItemCount> made;
    for (std::size_t i = 0; i < kKnownItemCount; ++i) {
      made[i] = ",\"" + std::string(kKnownItemNames[i]) + "\":";
    }
    return made;
  }();
  return openings;
}

// "Section" appears only where the entry belongs to another level than the list it is in.
static void writeError(FixedBufferStream& stream, const ErrorEntry& entry,
                       std::int32_t currentSection) {
  writeFixed(stream, "{\"Field\":");
  writeJsonString(stream, entry.field);
  writeFixed(stream, ",\"Message\":");
  if (entry.code == kCodeMessage) {
    writeJsonString(stream, entry.text);
    writeFixed(stream, ",\"Value\":\"\",\"Index\":\"\"");
  } else {
    writeJsonString(stream, errorMessage(entry.code));
    writeFixed(stream, ",\"Value\":");
    writeJsonString(stream, entry.text);
    writeFixed(stream, ",\"Index\":");
    writeJsonString(stream, entry.index);
  }
  const char* section = sectionName(entry.section);
  if (*section != '\0' && std::strcmp(section, sectionName(currentSection)) != 0) {
    writeFixed(stream, ",\"Section\":");
    writeJsonString(stream, section);
  }
  stream.Put('}');
}

static void writeErrorElements(FixedBufferStream& stream, const ErrorEntry* begin,
                               const ErrorEntry* end, std::int32_t currentSection) {
  stream.Put('[');
  for (const ErrorEntry* entry = begin; entry != end; ++entry) {
    if (entry != begin) stream.Put(',');
    writeError(stream, *entry, currentSection);
  }
  stream.Put(']');
}

// ,"Errors":[...] after a record's earlier members; nothing when there are none.
static void writeErrors(FixedBufferStream& stream, const std::vector<ErrorEntry>& errors,
                        std::int32_t currentSection) {
  if (errors.empty()) return;
  writeFixed(stream, ",\"Errors\":");
  writeErrorElements(stream, errors.data(), errors.data() + errors.size(), currentSection);
}

void writeErrorArray(JsonWriter& writer, const ErrorEntry* begin, const ErrorEntry* end,
                     std::int32_t currentSection) {
  // Written apart, then given to the writer whole, so that both documents share one form.
  FixedBufferStream measure(nullptr, 0);
  writeErrorElements(measure, begin, end, currentSection);
  std::string text(measure.count(), '\0');
  FixedBufferStream copy(text.data(), text.size());
  writeErrorElements(copy, begin, end, currentSection);
  writer.RawValue(text.data(), text.size(), rapidjson::kArrayType);
}

// The member of a known item the record holds, after the record's earlier members, by the
// item's field type; nothing for an item the record lacks or a type of None.
static void writeTypedItem(FixedBufferStream& stream, KnownItem id, FieldType type,
                           const Episode& record) {
  const std::string& opening = memberOpenings()[static_cast<std::size_t>(id)];
  switch (type) {
    case FieldType::String:
      if (const std::string* text = record.findItem(id)) {
        stream.write(opening.data(), opening.size());
        writeJsonString(stream, *text);
      }
      break;
    case FieldType::StringArray:
      if (const std::vector<std::string>* list = record.findList(id)) {
        stream.write(opening.data(), opening.size());
        stream.Put('[');
        for (std::size_t i = 0; i < list->size(); ++i) {
          if (i != 0) stream.Put(',');
          writeJsonString(stream, (*list)[i]);
        }
        stream.Put(']');
      }
      break;
    case FieldType::None:
      break;
  }
}

// Item names with their ids and field types, looked up once per response rather than per
// record. A name outside the known ones has no field type, so it writes nothing; a known
// name is written as its catalogue text, which it equals.
class TypedNames {
 public:
  explicit TypedNames(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
      const KnownItem id = knownItemOf(name);
      const FieldType type = fieldType(id);
      if (type != FieldType::None) names_.push_back({id, type});
    }
  }
  void write(FixedBufferStream& stream, const Episode& record) const {
    for (const Name& name : names_) writeTypedItem(stream, name.id, name.type, record);
  }

 private:
  struct Name {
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

static void writeEpisode(FixedBufferStream& stream, const Episode& episode,
                         const EpisodeFields* fields) {
  // "Id" opens the object when the episode has one; "Success" always follows.
  if (const std::string* id = episode.findItem(KnownItem::Id)) {
    writeFixed(stream, "{\"Id\":");
    writeJsonString(stream, *id);
    writeFixed(stream, ",\"Success\":");
  } else {
    writeFixed(stream, "{\"Success\":");
  }
  if (episode.valid) {
    writeFixed(stream, "true");
  } else {
    writeFixed(stream, "false");
  }
  writeErrors(stream, episode.errors, kSectionEpisode);
  if (fields != nullptr) {
    fields->output.write(stream, episode);
    fields->extra.write(stream, episode);
  }
  stream.Put('}');
}

void writeResponse(FixedBufferStream& stream, const Spell& spell, const ResponseFields* fields) {
  if (spell.valid) {
    writeFixed(stream, "\"Success\":true");
  } else {
    writeFixed(stream, "\"Success\":false");
  }
  writeErrors(stream, spell.errors, kSectionSpell);
  if (fields != nullptr && spell.outputRecord != nullptr) {
    // "Id" always comes from the spell itself; the output items from the output record.
    writeTypedItem(stream, KnownItem::Id, fieldType(KnownItem::Id), spell);
    TypedNames(fields->outputSpellFields).write(stream, *spell.outputRecord);
    TypedNames(fields->extraSpellItems).write(stream, *spell.outputRecord);
  }
  writeFixed(stream, ",\"Episodes\":[");
  const std::vector<Episode>& episodes = spell.episodes;
  if (fields != nullptr && !episodes.empty()) {
    const EpisodeFields episodeFields{TypedNames(fields->outputEpisodeFields),
                                      TypedNames(fields->extraEpisodeItems)};
    for (std::size_t i = 0; i < episodes.size(); ++i) {
      if (i != 0) stream.Put(',');
      writeEpisode(stream, episodes[i], &episodeFields);
    }
  } else {
    for (std::size_t i = 0; i < episodes.size(); ++i) {
      if (i != 0) stream.Put(',');
      writeEpisode(stream, episodes[i], nullptr);
    }
  }
  stream.Put(']');
}

void writeGroupedResponse(FixedBufferStream& stream, const GroupedRequest& grouped) {
  stream.Put('{');
  if (grouped.isRead) {
    const Spell& spell = grouped.request.spell;
    if (grouped.mode == nullptr) {
      writeResponse(stream, spell, nullptr);
    } else {
      const IModeProcessor& mode = *grouped.mode;
      const ResponseFields fields{mode.OutputSpellFields(), mode.OutputEpisodeFields(),
                                  grouped.request.extraSpellItems,
                                  grouped.request.extraEpisodeItems};
      writeResponse(stream, spell, grouped.isProcessed ? &fields : nullptr);
    }
  }
  stream.Put('}');
}

}  // namespace ktl
