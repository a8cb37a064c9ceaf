#include "run_stats.h"

namespace ktl {
namespace cli {

void RunStats::add(const RunStats& other) {
  spells += other.spells;
  failedSpells += other.failedSpells;
  spellsOutputHidden += other.spellsOutputHidden;
  badRecords += other.badRecords;
  ungrouped += other.ungrouped;
  episodes += other.episodes;
  failedEpisodes += other.failedEpisodes;
  errors += other.errors;
  bufferRetries += other.bufferRetries;
  for (const auto& entry : other.errorsByFieldAndMessage)
    errorsByFieldAndMessage[entry.first] += entry.second;
  for (const auto& entry : other.dominantServiceLines)
    dominantServiceLines[entry.first] += entry.second;
  normalised.add(other.normalised);
  breakdown.add(other.breakdown);
}

}  // namespace cli
}  // namespace ktl
