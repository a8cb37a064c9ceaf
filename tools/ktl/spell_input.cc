#include "spell_input.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform.h"
#include "record_source.h"

namespace ktl {
namespace cli {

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
  NormaliseCounts counts;
  InputRecord record;
  bool ok = true;
  const auto take = [&](InputSpell& spell) {
    spell.record = record.record;
    spell.line = record.line;
    if (!record.problem.empty()) {
      spell.built.problem = record.problem;
      spell.built.problemValue = record.problemValue;
    }
  };
  if (plan.csvIn) {
    ExtractSource source(file, plan.columnMap);
    ok = source.start(error);
    while (ok && source.next(&record)) {
      InputSpell spell;
      take(spell);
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
    if (ok && source.failed()) {
      *error = "reading the input failed";
      ok = false;
    }
  } else {
    JsonLinesSource source(file);
    while (source.next(&record)) {
      InputSpell spell;
      take(spell);
      if (!keep(spell)) continue;
      if (record.problem.empty()) checkJsonRequest(record.text, build, &spell.built, &counts);
      spells->push_back(std::move(spell));
      if (firstOnly) break;
    }
    if (source.failed()) {
      *error = "reading the input failed";
      ok = false;
    }
  }
  if (file != stdin) std::fclose(file);
  return ok;
}

bool readAllSpells(const GroupPlan& plan, std::vector<InputSpell>* spells, std::string* error) {
  return readSpellInput(
      plan, [](const InputSpell&) { return true; }, false, spells, error);
}

bool readOneSpell(const GroupPlan& plan, std::uint64_t line, const std::string& key,
                  InputSpell* spell, std::string* error) {
  std::vector<InputSpell> found;
  const auto keep = [&](const InputSpell& candidate) {
    return plan.csvIn ? candidate.key == key : candidate.line == line;
  };
  if (!readSpellInput(plan, keep, true, &found, error)) return false;
  if (found.empty()) {
    *error = plan.csvIn ? "no spell with the key " + key + " in " + plan.options.input
                        : "the input has no line " + std::to_string(line);
    return false;
  }
  *spell = std::move(found.front());
  return true;
}

}  // namespace cli
}  // namespace ktl
