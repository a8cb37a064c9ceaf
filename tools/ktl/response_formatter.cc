#include "response_formatter.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "csv.h"

namespace ktl {
namespace cli {

using rapidjson::Value;

static std::string_view textOf(const Value& value) {
  if (value.IsString()) return std::string_view(value.GetString(), value.GetStringLength());
  return std::string_view();
}

static std::string_view member(const Value& object, const char* name) {
  auto it = object.FindMember(name);
  if (it == object.MemberEnd()) return std::string_view();
  return textOf(it->value);
}

static bool addFields(const Value& list, std::vector<OutputField>* fields) {
  if (!list.IsArray()) return false;
  for (const Value& field : list.GetArray()) {
    if (!field.IsObject()) return false;
    std::string name(member(field, "Name"));
    if (name.empty() || name == "Id" || name == "Errors") continue;
    bool known = false;
    for (const OutputField& existing : *fields) known = known || existing.name == name;
    if (!known) fields->push_back({name, member(field, "Type") == "stringarray"});
  }
  return true;
}

bool OutputColumns::hidesSpellOutput(const std::string& mode) const {
  for (const std::string& hidden : hiddenSpellModes) {
    if (hidden == mode) return true;
  }
  return false;
}

bool outputColumnsFromSchema(std::string_view schema, OutputColumns* columns) {
  *columns = OutputColumns();
  rapidjson::Document document;
  document.Parse(schema.data(), schema.size());
  if (document.HasParseError() || !document.IsObject()) return false;
  auto spellEpisode = document.FindMember("SpellEpisode");
  if (spellEpisode == document.MemberEnd() || !spellEpisode->value.IsObject()) return false;
  auto modes = spellEpisode->value.FindMember("Modes");
  if (modes == spellEpisode->value.MemberEnd() || !modes->value.IsArray()) return false;
  for (const Value& mode : modes->value.GetArray()) {
    if (!mode.IsObject()) return false;
    auto spell = mode.FindMember("OutputSpellFields");
    auto episode = mode.FindMember("OutputEpisodeFields");
    if (spell == mode.MemberEnd() || episode == mode.MemberEnd() ||
        !addFields(spell->value, &columns->spell) ||
        !addFields(episode->value, &columns->episode)) {
      return false;
    }
    auto hide = mode.FindMember("HideSpellOutput");
    if (hide != mode.MemberEnd() && hide->value.IsBool() && hide->value.GetBool())
      columns->hiddenSpellModes.emplace_back(member(mode, "Name"));
  }
  return true;
}

static std::string headerWith(const char* fixed, const std::vector<OutputField>& fields) {
  std::string header = fixed;
  for (const OutputField& field : fields) {
    header += ',';
    appendCsvField(&header, field.name);
  }
  header += '\n';
  return header;
}

std::string episodeFileHeader(const OutputColumns& columns) {
  return headerWith("Record,Line,SpellId,EpisodeId,SpellSuccess,Success,Errors", columns.episode);
}

std::string spellFileHeader(const OutputColumns& columns) {
  return headerWith("Record,Line,SpellId,Success,Episodes,FailedEpisodes,Errors", columns.spell);
}

std::string errorFileHeader() {
  return "Record,Line,SpellId,EpisodeId,Field,Message,Value,Index,Section\n";
}

std::string errorResponse(const std::string& message, const std::string& value,
                          const std::vector<std::string>& episodeIds) {
  rapidjson::StringBuffer text;
  rapidjson::Writer<rapidjson::StringBuffer> writer(text);
  auto string = [&writer](const std::string& s) {
    writer.String(s.data(), static_cast<rapidjson::SizeType>(s.size()));
  };
  writer.StartObject();
  writer.Key("Success");
  writer.Bool(false);
  writer.Key("Errors");
  writer.StartArray();
  writer.StartObject();
  writer.Key("Field");
  writer.String("INPUT");
  writer.Key("Message");
  string(message);
  writer.Key("Value");
  string(value);
  writer.Key("Index");
  writer.String("");
  writer.EndObject();
  writer.EndArray();
  writer.Key("Episodes");
  writer.StartArray();
  for (const std::string& id : episodeIds) {
    writer.StartObject();
    writer.Key("Id");
    string(id);
    writer.Key("Success");
    writer.Bool(false);
    writer.EndObject();
  }
  writer.EndArray();
  writer.EndObject();
  return std::string(text.GetString(), text.GetSize());
}

static bool successOf(const Value& object) {
  auto it = object.FindMember("Success");
  return it != object.MemberEnd() && it->value.IsBool() && it->value.GetBool();
}

static const Value* arrayMember(const Value& object, const char* name) {
  auto it = object.FindMember(name);
  if (it == object.MemberEnd() || !it->value.IsArray()) return nullptr;
  return &it->value;
}

static void appendNumber(std::string* row, std::uint64_t number) {
  row->append(std::to_string(number));
}

static void appendItem(std::string* row, const Value& record, const OutputField& field) {
  row->push_back(',');
  auto it = record.FindMember(field.name.c_str());
  if (it == record.MemberEnd()) return;
  if (it->value.IsArray()) {
    std::string joined;
    bool first = true;
    for (const Value& element : it->value.GetArray()) {
      if (!first) joined.push_back(';');
      joined.append(textOf(element));
      first = false;
    }
    appendCsvField(row, joined);
  } else {
    appendCsvField(row, textOf(it->value));
  }
}

// The error's "Value" and "Index" as text, whatever JSON type they came in.
static std::string scalarText(const Value& object, const char* name) {
  auto it = object.FindMember(name);
  if (it == object.MemberEnd()) return std::string();
  const Value& value = it->value;
  if (value.IsString()) return std::string(value.GetString(), value.GetStringLength());
  if (value.IsInt64()) return std::to_string(value.GetInt64());
  if (value.IsUint64()) return std::to_string(value.GetUint64());
  if (value.IsBool()) return value.GetBool() ? "true" : "false";
  return std::string();
}

// Counts an error list and writes its rows; true when it holds an error of the plug-in itself.
static bool takeErrors(const Value* errors, const char* section, const RecordOrigin& origin,
                       std::uint64_t line, std::string_view episodeId, bool csv, OutputText* out,
                       RunStats* stats) {
  bool pluginError = false;
  if (errors == nullptr) return false;
  for (const Value& error : errors->GetArray()) {
    if (!error.IsObject()) continue;
    const std::string_view field = member(error, "Field");
    const std::string_view message = member(error, "Message");
    ++stats->errors;
    ++stats->errorsByFieldAndMessage[{std::string(field), std::string(message)}];
    pluginError = pluginError || field == "PLUGIN";
    if (!csv) continue;
    std::string& row = out->errors;
    appendNumber(&row, origin.record);
    row.push_back(',');
    appendNumber(&row, line);
    row.push_back(',');
    appendCsvField(&row, origin.spellId);
    row.push_back(',');
    appendCsvField(&row, episodeId);
    row.push_back(',');
    appendCsvField(&row, field);
    row.push_back(',');
    appendCsvField(&row, message);
    row.push_back(',');
    appendCsvField(&row, scalarText(error, "Value"));
    row.push_back(',');
    appendCsvField(&row, scalarText(error, "Index"));
    row.push_back(',');
    const std::string_view ownSection = member(error, "Section");
    appendCsvField(&row, ownSection.empty() ? std::string_view(section) : ownSection);
    row.push_back('\n');
  }
  return pluginError;
}

void formatResponse(OutputFormat format, const OutputColumns& columns, const RecordOrigin& origin,
                    std::string_view response, bool bad, OutputText* out, RunStats* stats) {
  rapidjson::Document document;
  document.Parse(response.data(), response.size());
  std::string replacement;
  bool unreadable = false;
  if (document.HasParseError() || !document.IsObject() || !document.HasMember("Success") ||
      !document["Success"].IsBool()) {
    // The plug-in answers {} to a request it cannot read at all.
    replacement = errorResponse("the plug-in could not group this request: it answered " +
                                    std::string(response.substr(0, 200)),
                                "", origin.episodeIds);
    document.Parse(replacement.data(), replacement.size());
    response = replacement;
    unreadable = true;
  }
  const bool csv = format == OutputFormat::Csv;
  const bool spellSuccess = successOf(document);
  ++stats->spells;
  if (bad) ++stats->badRecords;

  const Value* episodes = arrayMember(document, "Episodes");
  std::uint64_t episodeCount = 0;
  std::uint64_t failedEpisodes = 0;
  bool pluginError = takeErrors(arrayMember(document, "Errors"), "spell", origin, origin.line,
                                std::string_view(), csv, out, stats);

  std::string_view dominant = member(document, "DominantServiceLine");
  if (episodes != nullptr) {
    std::size_t index = 0;
    for (const Value& episode : episodes->GetArray()) {
      if (!episode.IsObject()) continue;
      const std::size_t position = index++;
      ++episodeCount;
      const bool success = successOf(episode);
      if (!success) ++failedEpisodes;
      if (dominant.empty() && position == 0) dominant = member(episode, "DominantServiceLine");
      std::string_view id = member(episode, "Id");
      if (!episode.HasMember("Id") && position < origin.episodeIds.size())
        id = origin.episodeIds[position];
      const std::uint64_t line =
          position < origin.episodeLines.size() ? origin.episodeLines[position] : origin.line;
      const Value* errors = arrayMember(episode, "Errors");
      pluginError = takeErrors(errors, "episode", origin, line, id, csv, out, stats) || pluginError;
      if (!csv) continue;
      std::string& row = out->main;
      appendNumber(&row, origin.record);
      row.push_back(',');
      appendNumber(&row, line);
      row.push_back(',');
      appendCsvField(&row, origin.spellId);
      row.push_back(',');
      appendCsvField(&row, id);
      row.append(spellSuccess ? ",true" : ",false");
      row.append(success ? ",true," : ",false,");
      appendNumber(&row, errors == nullptr ? 0 : errors->Size());
      for (const OutputField& field : columns.episode) appendItem(&row, episode, field);
      row.push_back('\n');
    }
  }
  stats->episodes += episodeCount;
  stats->failedEpisodes += failedEpisodes;
  const bool ungrouped = (pluginError || unreadable) && !bad;
  if (ungrouped) ++stats->ungrouped;
  // A hidden spell-level flag is never true, so such a spell counts as failed only when it could
  // not be read or grouped at all.
  if (origin.spellOutputHidden && !bad && !ungrouped) {
    ++stats->spellsOutputHidden;
  } else if (!spellSuccess) {
    ++stats->failedSpells;
  }
  if (!dominant.empty()) ++stats->dominantServiceLines[std::string(dominant)];
  const SpellOutcome outcome = bad                        ? SpellOutcome::Unreadable
                               : ungrouped                ? SpellOutcome::Refused
                               : origin.spellOutputHidden ? SpellOutcome::OutputHidden
                               : spellSuccess             ? SpellOutcome::Grouped
                                                          : SpellOutcome::Failed;
  countRecord(document, origin.mode, outcome, &stats->breakdown);

  if (!csv) {
    out->main.append(response);
    out->main.push_back('\n');
    return;
  }
  std::string& row = out->spells;
  appendNumber(&row, origin.record);
  row.push_back(',');
  appendNumber(&row, origin.line);
  row.push_back(',');
  appendCsvField(&row, origin.spellId);
  row.append(spellSuccess ? ",true," : ",false,");
  appendNumber(&row, episodeCount);
  row.push_back(',');
  appendNumber(&row, failedEpisodes);
  row.push_back(',');
  const Value* spellErrors = arrayMember(document, "Errors");
  appendNumber(&row, spellErrors == nullptr ? 0 : spellErrors->Size());
  for (const OutputField& field : columns.spell) appendItem(&row, document, field);
  row.push_back('\n');
}

}  // namespace cli
}  // namespace ktl
