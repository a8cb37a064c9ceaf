// Why one spell was grouped differently under two reference sets: both outcomes and, per
// episode, the first place where the two trigger walks part (the trigger key, gate, row or
// rule whose outcome differs) with what changed there in the reference data, worded as
// `ktl-ref diff` words it. Works on two answers of CS_ProcessTrace, so any front end that can
// trace a spell twice (ktl explain, a service) can call it.
#ifndef TOOLS_BATCH_SPELL_COMPARISON_H_
#define TOOLS_BATCH_SPELL_COMPARISON_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ktl {
namespace batch {

// Where the walks of one episode part.
struct WalkParting {
  std::size_t episode = 0;  // from 0, in request order
  std::string episodeId;    // "" when the episode has no Id
  std::string step;         // "trigger key K5, row S5 (rules R5), rule 1", "validation", ...
  std::string rule;         // the rule as the file has it, when a rule decided; else ""
  std::string oldOutcome;   // "held", "failed", "not a candidate", a code...
  std::string newOutcome;
  std::string oldValues;  // what the rule compared under each set, as sentences
  std::string newValues;
  std::vector<std::string> changes;  // what changed there, as ktl-ref diff lines
};

// What one spell's two groupings say.
struct SpellComparison {
  std::string id;           // the spell's Id
  std::string oldDominant;  // the response's codes
  std::string newDominant;
  std::string oldNpoc;
  std::string newNpoc;
  std::string oldDominantName;  // "CA01C (SLO008)": as the walk named it, with the response's code
  std::string newDominantName;
  std::size_t episodes = 0;
  std::vector<WalkParting> partings;  // at most one per episode, in episode order
  bool isSame() const {
    return oldDominant == newDominant && oldNpoc == newNpoc && partings.empty();
  }
};

// Compares oldAnswer with newAnswer ({"Response":..,"Trace":..} each, of the same request).
// False with a message when either is not such a document.
bool compareSpellTraces(std::string_view oldAnswer, std::string_view newAnswer,
                        SpellComparison* comparison, std::string* error);

// The comparison as lines for a person: both outcomes, each under its set's name ("OLD (name,
// version)"), then each parting, whose lines call the sets old and new.
std::string comparisonText(const SpellComparison& comparison, const std::string& oldName,
                           const std::string& newName);
// The comparison as one JSON object: {"Old":{...},"New":{...},"Partings":[...]}.
std::string comparisonJson(const SpellComparison& comparison);

}  // namespace batch
}  // namespace ktl

#endif  // TOOLS_BATCH_SPELL_COMPARISON_H_
