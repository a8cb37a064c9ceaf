#include "host/schema_writer.h"

#include <string>

#include "host/field_catalogue.h"
#include "host/fixed_buffer_stream.h"

namespace ktl {

static void writeField(JsonWriter& writer, const char* name, const char* type) {
  writer.Key("Name");
  writer.String(name);
  writer.Key("Type");
  writer.String(type);
}

static void writeNamedField(JsonWriter& writer, const std::string& name) {
  writer.Key("Name");
  writeText(writer, name);
  writer.Key("Type");
  writer.String(fieldTypeName(fieldType(name)));
}

static void writeInputEpisodeFields(JsonWriter& writer, const FieldList& names) {
  writer.StartArray();
  writer.StartObject();
  writeField(writer, "Id", "string");
  writer.EndObject();
  for (const std::string& name : names) {
    writer.StartObject();
    writeNamedField(writer, name);
    if (const std::vector<FieldAttribute>* attributes = fieldAttributes(name)) {
      for (const FieldAttribute& attribute : *attributes) {
        writer.Key(attribute.name);
        writer.String(attribute.value);
      }
    }
    writer.EndObject();
  }
  writer.EndArray();
}

static void writeOutputFields(JsonWriter& writer, const FieldList& names) {
  writer.StartArray();
  writer.StartObject();
  writeField(writer, "Id", "string");
  writer.EndObject();
  writer.StartObject();
  writeField(writer, "Errors", "errorarray");
  writer.EndObject();
  for (const std::string& name : names) {
    writer.StartObject();
    writeNamedField(writer, name);
    writer.EndObject();
  }
  writer.EndArray();
}

// Asks the mode for its parts in a fixed order; its spell input list is asked for, but the
// host always gets the single "Id" field for the spell.
static void writeMode(JsonWriter& writer, const IModeProcessor& mode) {
  writer.StartObject();
  writer.Key("Name");
  writer.String(mode.Name());
  writer.Key("Description");
  writer.String(mode.Description());
  writer.Key("MaxEpisodes");
  writer.Int(mode.MaxEpisodes());
  writer.Key("HideSpellOutput");
  writer.Bool(mode.HideSpellOutput());
  writer.Key("InputSpellFields");
  static_cast<void>(mode.InputSpellFields());
  writer.StartArray();
  writer.StartObject();
  writeField(writer, "Id", "string");
  writer.Key("required");
  writer.String("true");
  writer.Key("persistOnCopy");
  writer.String("true");
  writer.EndObject();
  writer.EndArray();
  writer.Key("InputEpisodeFields");
  writeInputEpisodeFields(writer, mode.InputEpisodeFields());
  writer.Key("OutputSpellFields");
  writeOutputFields(writer, mode.OutputSpellFields());
  writer.Key("OutputEpisodeFields");
  writeOutputFields(writer, mode.OutputEpisodeFields());
  writer.EndObject();
}

int writeSchema(const ModeRegistry& modes, char* buffer, std::size_t capacity) {
  FixedBufferStream stream(buffer, buffer == nullptr ? 0 : capacity);
  JsonWriter writer(stream);
  writer.StartObject();
  writer.Key("SchemaHeader");
  writer.StartObject();
  writer.Key("Format");
  writer.String("SpellEpisode");
  writer.Key("Version");
  writer.String("1.4");
  writer.EndObject();
  writer.Key("SpellEpisode");
  writer.StartObject();
  writer.Key("Modes");
  writer.StartArray();
  for (const auto& entry : modes) writeMode(writer, *entry.second);
  writer.EndArray();
  writer.EndObject();
  writer.EndObject();
  stream.terminate();
  return stream.result();
}

}  // namespace ktl
