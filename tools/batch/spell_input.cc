#include "batch/spell_input.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "batch/column_map.h"
#include "batch/record_source.h"
#include "platform.h"

namespace ktl {
namespace batch {

// What the source read into the spell: its record, line and any problem.
static void takeRecord(const InputRecord& record, InputSpell& spell) {
  spell.record = record.record;
  spell.line = record.line;
  spell.episodeLines = record.rowLines;
  if (!record.problem.empty()) {
    spell.built.problem = record.problem;
    spell.built.problemValue = record.problemValue;
  }
}

template <typename Keep>
static bool readExtractSpells(std::FILE* file, const GroupPlan& plan, const BuildOptions& build,
                              Keep keep, bool firstOnly, std::vector<InputSpell>* spells,
                              std::string* error) {
  ExtractSource source(file, plan.columnMap, plan.input);
  if (!source.start(error)) return false;
  NormaliseCounts counts;
  InputRecord record;
  while (source.next(&record)) {
    InputSpell spell;
    takeRecord(record, spell);
    if (record.problem.empty()) {
      spell.key = spellKeyOf(source.map(), record.rows.front());
      if (!keep(spell)) continue;
      buildExtractRequest(source.map(), build, record.rows, &spell.built, &counts);
    } else if (!keep(spell)) {
      continue;
    }
    spells->push_back(std::move(spell));
    if (firstOnly) break;
  }
  if (source.failed()) {
    *error = "reading the input failed";
    return false;
  }
  return true;
}

template <typename Keep>
static bool readJsonSpells(std::FILE* file, const GroupPlan& plan, const BuildOptions& build,
                           Keep keep, bool firstOnly, std::vector<InputSpell>* spells,
                           std::string* error) {
  JsonLinesSource source(file, plan.input);
  NormaliseCounts counts;
  InputRecord record;
  while (source.next(&record)) {
    InputSpell spell;
    takeRecord(record, spell);
    if (!keep(spell)) continue;
    if (record.problem.empty()) checkJsonRequest(record.text, build, &spell.built, &counts);
    spells->push_back(std::move(spell));
    if (firstOnly) break;
  }
  if (source.failed()) {
    *error = "reading the input failed";
    return false;
  }
  return true;
}

template <typename Keep>
bool readSpellInput(const GroupPlan& plan, Keep keep, bool firstOnly,
                    std::vector<InputSpell>* spells, std::string* error) {
  const GroupOptions& o = plan.options;
  std::FILE* file = stdin;
  if (o.input == "-") {
    setBinaryMode(stdin);
  } else {
    file = std::fopen(o.input.c_str(), "rb");
    if (file == nullptr) {
      *error = "cannot read the input " + o.input + ": " + std::strerror(errno);
      return false;
    }
  }
  BuildOptions build;
  build.mode = o.mode;
  build.normaliseCodes = o.normaliseCodes;
  if (!plan.csvIn) {
    ColumnMap builtIn;
    std::string ignored;
    parseColumnMap(defaultColumnMapText(), &builtIn, &ignored);
    build.keyItems = spellKeyItems(builtIn);
  }
  const bool ok = plan.csvIn ? readExtractSpells(file, plan, build, keep, firstOnly, spells, error)
                             : readJsonSpells(file, plan, build, keep, firstOnly, spells, error);
  if (file != stdin) std::fclose(file);
  return ok;
}

std::vector<std::string> spellKeyColumns(const GroupPlan& plan) {
  if (plan.csvIn) return plan.columnMap.spellKey;
  ColumnMap builtIn;
  std::string ignored;
  parseColumnMap(defaultColumnMapText(), &builtIn, &ignored);
  return builtIn.spellKey;
}

bool readAllSpells(const GroupPlan& plan, std::vector<InputSpell>* spells, std::string* error) {
  return readSpellInput(
      plan, [](const InputSpell&) { return true; }, false, spells, error);
}

bool readOneSpell(const GroupPlan& plan, std::uint64_t line, const std::string& key,
                  InputSpell* spell, std::string* error, std::vector<std::uint64_t>* alsoAt) {
  std::vector<InputSpell> found;
  std::uint64_t records = 0;
  std::uint64_t lastLine = 0;
  std::string example;
  const auto keep = [&](const InputSpell& candidate) {
    ++records;
    lastLine = std::max(lastLine, candidate.line);
    if (example.empty()) example = candidate.key;
    return plan.csvIn ? candidate.key == key : candidate.line == line;
  };
  // A spell key may be found more than once (an extract not sorted by it): the whole extract
  // is read, so that the later ones can be told.
  if (!readSpellInput(plan, keep, !plan.csvIn, &found, error)) return false;
  if (found.empty()) {
    if (!plan.csvIn) {
      *error = "the input has no line " + std::to_string(line) + ": " + plan.options.input +
               " has " + std::to_string(records) + (records == 1 ? " line" : " lines") +
               ", numbered from 1";
      return false;
    }
    std::string form;
    for (const std::string& column : plan.columnMap.spellKey) {
      form += (form.empty() ? "" : ":") + column;
    }
    *error = "no spell with the key " + key + " in " + plan.options.input + ": a key is " + form +
             " (the column map's @spell-key columns joined by ':')" +
             (example.empty() ? std::string() : ", e.g. " + example) + "; the input has " +
             std::to_string(records) + (records == 1 ? " spell" : " spells") +
             (records == 0 ? std::string() : ", the last from line " + std::to_string(lastLine));
    return false;
  }
  if (alsoAt != nullptr) {
    alsoAt->clear();
    for (std::size_t i = 1; i < found.size(); ++i) alsoAt->push_back(found[i].line);
  }
  *spell = std::move(found.front());
  return true;
}

}  // namespace batch
}  // namespace ktl
