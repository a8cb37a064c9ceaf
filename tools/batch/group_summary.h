// The summary of a `ktl group` run: what was read and written, with what plug-in and reference
// folder, and what the run counted; as text for the terminal and as a JSON document.
#ifndef TOOLS_BATCH_GROUP_SUMMARY_H_
#define TOOLS_BATCH_GROUP_SUMMARY_H_

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "batch/group_plan.h"
#include "batch/preparation.h"
#include "batch/record_source.h"
#include "batch/run_stats.h"

namespace ktl {
namespace batch {

class Plugin;

// What a run did besides counting: its times, the input's size, the outputs kept, the
// preparation it ran with.
struct GroupRecord {
  std::string start, end;  // UTC text
  double seconds = 0;
  std::uint64_t inputBytes = 0;
  LineCounts lines;                    // where every input line went
  KeyOrder keyOrder;                   // an extract's spell keys against their order
  std::uint64_t invalidUtf8Bytes = 0;  // input bytes that are not UTF-8 (utf-8 input only)
  std::vector<std::string> outputs;
  Preparation preparation;
};

// The counts as (key, count) pairs, most first; equal counts stay in key order.
inline std::uint64_t countOf(std::uint64_t count) { return count; }
inline std::uint64_t countOf(const ErrorKind& kind) { return kind.count; }
template <typename Key, typename Value, typename Less>
std::vector<std::pair<Key, Value>> mostFirst(const std::map<Key, Value, Less>& counts) {
  std::vector<std::pair<Key, Value>> ranked(counts.begin(), counts.end());
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    return countOf(a.second) > countOf(b.second);
  });
  return ranked;
}

// The error kinds the JSON summary lists; the rest are counted together.
constexpr std::size_t kErrorKindsListed = 100;

// The note for an extract whose spell keys go against its order, or "" for none.
std::string keyOrderNote(const KeyOrder& order);

// The summary for the terminal: the counts, where the input's lines went, the run's
// surroundings, the 15 most frequent errors and the 10 most frequent dominant service lines.
// Always valid UTF-8, whatever the input held.
std::string summaryText(const GroupPlan& plan, const Plugin& plugin, const GroupRecord& record,
                        const RunStats& stats);

// The summary as an indented JSON document in valid UTF-8, ending in a line end: every count in
// full, the kErrorKindsListed most frequent error kinds with a few example lines each.
std::string summaryJson(const GroupPlan& plan, const Plugin& plugin, const GroupRecord& record,
                        const RunStats& stats, int exitCode);

}  // namespace batch
}  // namespace ktl

#endif  // TOOLS_BATCH_GROUP_SUMMARY_H_
