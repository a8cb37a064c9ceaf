// The requests of a whole input, read as `ktl group` reads it (JSON lines, or an episode
// extract through its column map), for the commands that group one input more than once or
// pick one spell of it: the same sources, over the same reading options (GroupPlan::input).
#ifndef TOOLS_BATCH_SPELL_INPUT_H_
#define TOOLS_BATCH_SPELL_INPUT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "batch/group_plan.h"
#include "batch/request_builder.h"

namespace ktl {
namespace batch {

struct InputSpell {
  std::uint64_t record = 0;                 // from 1
  std::uint64_t line = 0;                   // its first input line
  std::string key;                          // an extract spell's key; "" for JSON lines
  std::vector<std::uint64_t> episodeLines;  // an extract's: each row's line
  BuiltRequest built;  // built.problem not empty: no request could be made; built.spellKey
                       // holds the values of spellKeyColumns(plan)
};

// The spell-key columns that key every output row, as ktl group writes them: the column map's
// for an extract, the built-in map's for JSON lines (filled from the items it maps).
std::vector<std::string> spellKeyColumns(const GroupPlan& plan);

// Reads plan's input (standard input for "-") into *spells, in input order; with keep, only
// the records keep accepts (the reading stops at the first accepted record when firstOnly).
// False with a message when the input cannot be opened or read, or an extract's header does
// not fit its column map.
template <typename Keep>
bool readSpellInput(const GroupPlan& plan, Keep keep, bool firstOnly,
                    std::vector<InputSpell>* spells, std::string* error);

// Every record of the input.
bool readAllSpells(const GroupPlan& plan, std::vector<InputSpell>* spells, std::string* error);
// The record of JSON-lines line number line, or the first extract spell whose key is key;
// false with a message when there is none. alsoAt, when given, gets the first lines of the
// later spells with the same key.
bool readOneSpell(const GroupPlan& plan, std::uint64_t line, const std::string& key,
                  InputSpell* spell, std::string* error,
                  std::vector<std::uint64_t>* alsoAt = nullptr);

}  // namespace batch
}  // namespace ktl

#endif  // TOOLS_BATCH_SPELL_INPUT_H_
