#include "run_stats.h"

namespace ktl {
namespace cli {

// Adds count errors with the example lines to the kind (field, message), or to the uncounted
// kinds once the table is full.
static void addErrors(std::map<std::pair<std::string, std::string>, ErrorKind>* kinds,
                      std::uint64_t* uncounted, std::pair<std::string, std::string> key,
                      std::uint64_t count, const std::uint64_t* lines, std::size_t lineCount) {
  auto it = kinds->find(key);
  if (it == kinds->end()) {
    if (kinds->size() >= kMaxErrorKinds) {
      *uncounted += count;
      return;
    }
    it = kinds->emplace(std::move(key), ErrorKind()).first;
  }
  it->second.count += count;
  for (std::size_t i = 0; i < lineCount && it->second.lines.size() < kErrorExampleLines; ++i)
    it->second.lines.push_back(lines[i]);
}

void RunStats::countError(std::string_view field, std::string_view message, std::uint64_t line) {
  ++errors;
  addErrors(&errorsByFieldAndMessage, &errorsOfUncountedKinds,
            {std::string(field), std::string(message)}, 1, &line, 1);
}

void RunStats::add(const RunStats& other) {
  spells += other.spells;
  groupedSpells += other.groupedSpells;
  spellsWithoutServiceLine += other.spellsWithoutServiceLine;
  failedSpells += other.failedSpells;
  spellsOutputHidden += other.spellsOutputHidden;
  badRecords += other.badRecords;
  ungrouped += other.ungrouped;
  episodes += other.episodes;
  failedEpisodes += other.failedEpisodes;
  episodesFixableByNormalising += other.episodesFixableByNormalising;
  errors += other.errors;
  bufferRetries += other.bufferRetries;
  for (const auto& [key, kind] : other.errorsByFieldAndMessage)
    addErrors(&errorsByFieldAndMessage, &errorsOfUncountedKinds, key, kind.count, kind.lines.data(),
              kind.lines.size());
  errorsOfUncountedKinds += other.errorsOfUncountedKinds;
  for (const auto& entry : other.dominantServiceLines)
    dominantServiceLines[entry.first] += entry.second;
  normalised.add(other.normalised);
  breakdown.add(other.breakdown);
}

}  // namespace cli
}  // namespace ktl
