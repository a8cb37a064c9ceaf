// What a grouping run counted: spells, episodes, errors by field and message (a bounded number
// of kinds, each with a few example lines), dominant service lines. Each batch counts on its own
// and the writer adds the batches up in input order.
#ifndef TOOLS_BATCH_RUN_STATS_H_
#define TOOLS_BATCH_RUN_STATS_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "batch/code_normaliser.h"
#include "batch/run_breakdown.h"
#include "batch/text_keys.h"

namespace ktl {
namespace batch {

// The most kinds of error (field and message) a run counts apart; errors of later kinds are
// counted together, so that the summary stays small however the errors vary.
constexpr std::size_t kMaxErrorKinds = 1000;
// The input lines kept as examples of each kind.
constexpr std::size_t kErrorExampleLines = 3;

struct ErrorKind {
  std::uint64_t count = 0;
  std::vector<std::uint64_t> lines;  // the first few, in input order
  bool operator==(const ErrorKind& other) const {
    return count == other.count && lines == other.lines;
  }
};

struct RunStats {
  std::uint64_t spells = 0;                    // records: one spell each, bad records included
  std::uint64_t groupedSpells = 0;             // answered with "Success" true, results shown
  std::uint64_t spellsWithoutServiceLine = 0;  // of those, without a dominant service line
  std::uint64_t failedSpells = 0;              // answered with "Success" false
  std::uint64_t spellsOutputHidden = 0;        // of a mode that hides spell results: not judged
  std::uint64_t badRecords = 0;                // could not be read or sent: answered by ktl itself
  std::uint64_t ungrouped = 0;                 // sent, but the plug-in could not group them at all
  std::uint64_t episodes = 0;
  std::uint64_t failedEpisodes = 0;
  std::uint64_t spellsWithFailedEpisode = 0;  // spells of which at least one episode failed
  // Failed episodes whose every error is about a code that --normalise-codes would rewrite.
  std::uint64_t episodesFixableByNormalising = 0;
  std::uint64_t errors = 0;
  std::uint64_t bufferRetries = 0;  // responses that needed a larger buffer
  std::map<TextPair, ErrorKind, TextPairLess> errorsByFieldAndMessage;
  std::uint64_t errorsOfUncountedKinds = 0;  // met once kMaxErrorKinds kinds were counted
  TextCounts dominantServiceLines;
  NormaliseCounts normalised;
  RunBreakdown breakdown;  // what the run report shows besides

  // Counts one error of the record whose (first) line is line; errors counts it too.
  void countError(std::string_view field, std::string_view message, std::uint64_t line);
  void add(const RunStats& other);
};

}  // namespace batch
}  // namespace ktl

#endif  // TOOLS_BATCH_RUN_STATS_H_
