#include "batch/run_stats.h"

namespace ktl {
namespace batch {

// Adds count errors with the example lines to the kind (field, message), or to the uncounted
// kinds once the table is full.
// The key is a pair of texts or of views; it is copied only for a kind met the first time.
template <typename Key>
static void addErrors(std::map<TextPair, ErrorKind, TextPairLess>* kinds, std::uint64_t* uncounted,
                      const Key& key, std::uint64_t count, const std::uint64_t* lines,
                      std::size_t lineCount) {
  auto it = kinds->find(key);
  if (it == kinds->end()) {
    if (kinds->size() >= kMaxErrorKinds) {
      *uncounted += count;
      return;
    }
    it = kinds->emplace_hint(it, TextPair(key.first, key.second), ErrorKind());
  }
  it->second.count += count;
  for (std::size_t i = 0; i < lineCount && it->second.lines.size() < kErrorExampleLines; ++i)
    it->second.lines.push_back(lines[i]);
}

void RunStats::countError(std::string_view field, std::string_view message, std::uint64_t line) {
  ++errors;
  addErrors(&errorsByFieldAndMessage, &errorsOfUncountedKinds, std::make_pair(field, message), 1,
            &line, 1);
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
  spellsWithFailedEpisode += other.spellsWithFailedEpisode;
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

}  // namespace batch
}  // namespace ktl
