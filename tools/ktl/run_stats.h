// What a grouping run counted: spells, episodes, errors by field and message, dominant service
// lines. Each batch counts on its own and the writer adds the batches up in input order.
#ifndef TOOLS_KTL_RUN_STATS_H_
#define TOOLS_KTL_RUN_STATS_H_

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "code_normaliser.h"
#include "run_breakdown.h"

namespace ktl {
namespace cli {

struct RunStats {
  std::uint64_t spells = 0;              // records: one spell each, bad records included
  std::uint64_t failedSpells = 0;        // answered with "Success" false
  std::uint64_t spellsOutputHidden = 0;  // of a mode that hides spell results: not judged
  std::uint64_t badRecords = 0;          // could not be read or sent: answered by ktl itself
  std::uint64_t ungrouped = 0;           // sent, but the plug-in could not group them at all
  std::uint64_t episodes = 0;
  std::uint64_t failedEpisodes = 0;
  std::uint64_t errors = 0;
  std::uint64_t bufferRetries = 0;  // responses that needed a larger buffer
  std::map<std::pair<std::string, std::string>, std::uint64_t> errorsByFieldAndMessage;
  std::map<std::string, std::uint64_t> dominantServiceLines;
  NormaliseCounts normalised;
  RunBreakdown breakdown;  // what the run report shows besides

  void add(const RunStats& other);
};

}  // namespace cli
}  // namespace ktl

#endif  // TOOLS_KTL_RUN_STATS_H_
