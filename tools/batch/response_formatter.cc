#include "batch/response_formatter.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <optional>

#include "batch/code_normaliser.h"
#include "batch/column_map.h"
#include "batch/csv.h"
#include "batch/response_scan.h"
#include "util/json_skim.h"

namespace ktl {
namespace batch {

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

// A header: the leading columns, the spell key and mode, then the record's own columns.
static std::string headerWith(const OutputColumns& columns,
                              std::initializer_list<const char*> fixed,
                              const std::vector<OutputField>& fields) {
  std::string header;
  CsvRowWriter row(&header);
  row.field("Record").field("Line").field("Mode");
  for (const std::string& key : columns.spellKey) row.field(key);
  for (const char* name : fixed) row.field(name);
  for (const OutputField& field : fields) row.field(field.name);
  row.end();
  return header;
}

std::string episodeFileHeader(const OutputColumns& columns) {
  return headerWith(columns, {"SpellId", "EpisodeId", "SpellSuccess", "Success", "Errors"},
                    columns.episode);
}

std::string spellFileHeader(const OutputColumns& columns) {
  return headerWith(columns,
                    {"SpellId", "Success", "SpellOutput", "Episodes", "FailedEpisodes", "Errors"},
                    columns.spell);
}

std::string errorFileHeader(const OutputColumns& columns) {
  return headerWith(
      columns, {"SpellId", "EpisodeId", "Field", "Message", "Value", "Index", "Column", "Section"},
      {});
}

// The columns every row starts with: record, line, mode and spell key.
static void writeLead(CsvRowWriter& row, const RecordOrigin& origin, std::uint64_t line,
                      std::size_t keyColumns) {
  row.number(origin.record).number(line).field(origin.mode);
  for (std::size_t i = 0; i < keyColumns; ++i)
    row.field(i < origin.spellKey.size() ? std::string_view(origin.spellKey[i]) : "");
}

// The spell's success flag as text: empty where its mode hides the spell-level result.
static void writeSpellSuccess(CsvRowWriter& row, bool hidden, bool success) {
  if (hidden) {
    row.field(std::string_view());
  } else {
    row.flag(success);
  }
}

// A code error that normalising the code would change: its value is not in the reference
// lists' form.
static bool isCodeFormError(std::string_view field, std::string_view value) {
  CodeKind kind = CodeKind::Diagnosis;
  return !value.empty() && codeKindOf(field, &kind) && normalisingChanges(kind, value);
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

// An item of a spell or an episode as one field: a list's texts joined by ';'.
static void writeItem(CsvRowWriter& row, const Value& record, const OutputField& field) {
  auto it = record.FindMember(field.name.c_str());
  if (it == record.MemberEnd()) {
    row.field(std::string_view());
  } else if (it->value.IsArray()) {
    row.joined(it->value.GetArray(), textOf);
  } else {
    row.field(textOf(it->value));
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

// What the writer learns of a response while walking it.
struct ResponseTally {
  bool spellSuccess = false;
  std::uint64_t episodes = 0;
  std::uint64_t failedEpisodes = 0;
  std::uint64_t fixableEpisodes = 0;  // failed on code forms alone
  bool pluginError = false;           // an error of the plug-in itself: the spell was not grouped
  bool spellPluginError = false;      // such an error among the spell's own
  // Its mode hides the spell-level result and it was grouped: the flag says nothing. A spell
  // that could not be read or grouped shows its failure whatever its mode.
  bool resultHidden = false;
  std::string_view dominant;
};

// A response's document, whose values and parsing stack take their room from the caller, so
// that reading a usual response allocates nothing.
using Pool = rapidjson::MemoryPoolAllocator<>;
using ResponseDocument = rapidjson::GenericDocument<rapidjson::UTF8<>, Pool, Pool>;
constexpr std::size_t kValueRoom = 16 << 10;
constexpr std::size_t kStackRoom = 4 << 10;

// Parses text into *document as its Parse does; plain JSON is read quickly.
static void parseDocument(std::string_view text, ResponseDocument* document) {
  bool skimmed = false;
  auto skim = [&](ResponseDocument& handler) { return skimmed = skimJson(text, handler); };
  document->Populate(skim);
  if (!skimmed) document->Parse(text.data(), text.size());
}

// The parsed response, or in its place an error response when the plug-in gave none that can
// be read (it answers {} to a request it cannot read at all). True for a replacement.
static bool readResponse(const RecordOrigin& origin, std::string_view* response,
                         ResponseDocument* document, std::string* replacement) {
  parseDocument(*response, document);
  if (!document->HasParseError() && document->IsObject() && document->HasMember("Success") &&
      (*document)["Success"].IsBool()) {
    return false;
  }
  // The answer goes in the error's value, so that such errors count as one kind.
  *replacement =
      errorResponse("the plug-in could not group this request",
                    "it answered " + std::string(response->substr(0, 200)), origin.episodeIds);
  document->Parse(replacement->data(), replacement->size());
  *response = *replacement;
  return true;
}

// Writes the rows of an error list.
static void writeErrorRows(const Value* errors, const char* section, const OutputColumns& columns,
                           const RecordOrigin& origin, std::uint64_t line,
                           std::string_view episodeId, std::string* out) {
  if (errors == nullptr) return;
  for (const Value& error : errors->GetArray()) {
    if (!error.IsObject()) continue;
    const std::string_view field = member(error, "Field");
    const std::string_view ownSection = member(error, "Section");
    const std::string_view where = ownSection.empty() ? std::string_view(section) : ownSection;
    const std::string index = scalarText(error, "Index");
    CsvRowWriter row(out);
    writeLead(row, origin, line, columns.spellKey.size());
    row.field(origin.spellId).field(episodeId).field(field).field(member(error, "Message"));
    row.field(scalarText(error, "Value")).field(index);
    row.field(origin.columns == nullptr ? std::string_view()
                                        : origin.columns->columnOf(field, index, where == "spell"));
    row.field(where).end();
  }
}

// Writes the episodes' rows and their errors' rows. resultHidden is the spell-level flag the
// rows show.
static void writeEpisodeRows(const Value& document, const OutputColumns& columns,
                             const RecordOrigin& origin, bool resultHidden, bool spellSuccess,
                             OutputText* out) {
  const Value* episodes = arrayMember(document, "Episodes");
  if (episodes == nullptr) return;
  std::size_t position = 0;
  for (const Value& episode : episodes->GetArray()) {
    if (!episode.IsObject()) continue;
    std::string_view id = member(episode, "Id");
    if (!episode.HasMember("Id") && position < origin.episodeIds.size())
      id = origin.episodeIds[position];
    const std::uint64_t line =
        position < origin.episodeLines.size() ? origin.episodeLines[position] : origin.line;
    ++position;
    const Value* errors = arrayMember(episode, "Errors");
    writeErrorRows(errors, "episode", columns, origin, line, id, &out->errors);
    CsvRowWriter row(&out->main);
    writeLead(row, origin, line, columns.spellKey.size());
    row.field(origin.spellId).field(id);
    writeSpellSuccess(row, resultHidden, spellSuccess);
    row.flag(successOf(episode)).number(errors == nullptr ? 0 : errors->Size());
    for (const OutputField& field : columns.episode) writeItem(row, episode, field);
    row.end();
  }
}

// Counts the spell; what became of it.
static SpellOutcome countSpell(const RecordOrigin& origin, const ResponseTally& tally, bool bad,
                               bool unreadable, RunStats* stats) {
  ++stats->spells;
  if (bad) ++stats->badRecords;
  stats->episodes += tally.episodes;
  stats->failedEpisodes += tally.failedEpisodes;
  if (tally.failedEpisodes > 0) ++stats->spellsWithFailedEpisode;
  stats->episodesFixableByNormalising += tally.fixableEpisodes;
  const bool ungrouped = (tally.pluginError || unreadable) && !bad;
  if (ungrouped) ++stats->ungrouped;
  // A hidden spell-level flag is never true, so such a spell counts as failed only when it could
  // not be read or grouped at all.
  if (origin.spellOutputHidden && !bad && !ungrouped) {
    ++stats->spellsOutputHidden;
  } else if (!tally.spellSuccess) {
    ++stats->failedSpells;
  } else {
    ++stats->groupedSpells;
    if (tally.dominant.empty()) ++stats->spellsWithoutServiceLine;
  }
  if (!tally.dominant.empty()) {
    auto it = stats->dominantServiceLines.find(tally.dominant);
    if (it == stats->dominantServiceLines.end())
      it = stats->dominantServiceLines.emplace(std::string(tally.dominant), 0).first;
    ++it->second;
  }
  if (bad) return SpellOutcome::Unreadable;
  if (ungrouped) return SpellOutcome::Refused;
  if (origin.spellOutputHidden) return SpellOutcome::OutputHidden;
  return tally.spellSuccess ? SpellOutcome::Grouped : SpellOutcome::Failed;
}

// Counts a list of errors; true when it holds an error of the plug-in itself.
static bool countErrors(const ScannedResponse& scanned, const ErrorRun& errors, std::uint64_t line,
                        RunStats* stats) {
  bool pluginError = false;
  for (const ScannedError* error = scanned.begin(errors); error != scanned.end(errors); ++error) {
    pluginError = pluginError || error->field == "PLUGIN";
    stats->countError(error->field, error->message, line);
  }
  return pluginError;
}

static void writeSpellRow(const Value& document, const OutputColumns& columns,
                          const RecordOrigin& origin, const ResponseTally& tally,
                          std::string* out) {
  const Value* errors = arrayMember(document, "Errors");
  CsvRowWriter row(out);
  writeLead(row, origin, origin.line, columns.spellKey.size());
  row.field(origin.spellId);
  writeSpellSuccess(row, tally.resultHidden, tally.spellSuccess);
  row.field(tally.resultHidden ? "hidden" : "shown");
  row.number(tally.episodes).number(tally.failedEpisodes);
  row.number(errors == nullptr ? 0 : errors->Size());
  for (const OutputField& field : columns.spell) writeItem(row, document, field);
  row.end();
}

// The one reading of a response's counts, whichever output is written: the spell's and its
// episodes' outcomes, errors and dominant service line, counted into *stats.
static ResponseTally countResponse(const OutputColumns& columns, const RecordOrigin& origin,
                                   const ScannedResponse& scanned, bool bad, bool unreadable,
                                   RunStats* stats) {
  ResponseTally tally;
  tally.spellSuccess = scanned.success;
  tally.spellPluginError = countErrors(scanned, scanned.errors, origin.line, stats);
  tally.pluginError = tally.spellPluginError;
  tally.dominant = scanned.dominant;
  for (std::size_t i = 0; i < scanned.episodes.size(); ++i) {
    const ScannedEpisode& episode = scanned.episodes[i];
    ++tally.episodes;
    if (!episode.success) ++tally.failedEpisodes;
    if (tally.dominant.empty() && i == 0) tally.dominant = episode.dominant;
    const std::uint64_t line =
        i < origin.episodeLines.size() ? origin.episodeLines[i] : origin.line;
    if (!episode.success && episode.errors.count > 0 &&
        std::all_of(scanned.begin(episode.errors), scanned.end(episode.errors),
                    [](const ScannedError& e) { return isCodeFormError(e.field, e.value); })) {
      ++tally.fixableEpisodes;
    }
    if (countErrors(scanned, episode.errors, line, stats)) tally.pluginError = true;
  }
  tally.resultHidden = origin.spellOutputHidden && !bad && !unreadable && !tally.pluginError;
  const SpellOutcome outcome = countSpell(origin, tally, bad, unreadable, stats);
  // The provider is the spell-key column of that name, where the run has one.
  std::string_view provider;
  bool hasProvider = false;
  for (std::size_t k = 0; k < columns.spellKey.size() && k < origin.spellKey.size(); ++k) {
    if (columns.spellKey[k] != "PROCODET") continue;
    provider = origin.spellKey[k];
    hasProvider = true;
  }
  const std::string_view specialty = origin.specialty;
  countRecord(scanned, origin.mode, outcome, hasProvider ? &provider : nullptr,
              origin.hasSpecialty ? &specialty : nullptr, &stats->breakdown);
  return tally;
}

void formatResponse(OutputFormat format, const OutputColumns& columns, const RecordOrigin& origin,
                    std::string_view response, bool bad, OutputText* out, RunStats* stats,
                    ScannedResponse* scratch) {
  const bool csv = format == OutputFormat::Csv;
  // A response's reading holds a deque, whose making allocates: only made when not lent.
  std::optional<ScannedResponse> own;
  ScannedResponse& scanned = scratch != nullptr ? *scratch : own.emplace();
  // JSON lines keep the response as it came, so a readable one needs only counting.
  if (!csv && scanResponse(response, &scanned)) {
    countResponse(columns, origin, scanned, bad, false, stats);
    out->main.append(response);
    out->main.push_back('\n');
    return;
  }
  alignas(std::max_align_t) char valueRoom[kValueRoom];
  alignas(std::max_align_t) char stackRoom[kStackRoom];
  Pool values(valueRoom, sizeof valueRoom);
  Pool stack(stackRoom, sizeof stackRoom);
  ResponseDocument document(&values, kStackRoom / 2, &stack);
  std::string replacement;
  const bool unreadable = readResponse(origin, &response, &document, &replacement);
  scanDocument(document, &scanned);
  const ResponseTally tally = countResponse(columns, origin, scanned, bad, unreadable, stats);
  if (!csv) {
    out->main.append(response);
    out->main.push_back('\n');
    return;
  }
  writeErrorRows(arrayMember(document, "Errors"), "spell", columns, origin, origin.line,
                 std::string_view(), &out->errors);
  // The episodes' rows show the spell's result as hidden unless the spell's own errors say it
  // was not grouped; the spell's row also heeds its episodes' errors.
  const bool episodesHidden =
      origin.spellOutputHidden && !bad && !unreadable && !tally.spellPluginError;
  writeEpisodeRows(document, columns, origin, episodesHidden, tally.spellSuccess, out);
  writeSpellRow(document, columns, origin, tally, &out->spells);
}

}  // namespace batch
}  // namespace ktl
