// The summary of a `ktl group` run: what was read and written, with what plug-in and reference
// folder, and what the run counted; as text for the terminal and as a JSON document.
#ifndef TOOLS_KTL_GROUP_SUMMARY_H_
#define TOOLS_KTL_GROUP_SUMMARY_H_

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "commands.h"
#include "group_plan.h"
#include "run_stats.h"

namespace ktl {
namespace cli {

class Plugin;

// What a run did besides counting: its times, the input's size, the outputs kept, the
// preparation it ran with.
struct GroupRecord {
  std::string start, end;  // UTC text
  double seconds = 0;
  std::uint64_t inputBytes = 0;
  std::vector<std::string> outputs;
  Preparation preparation;
};

// The counts as (key, count) pairs, most first; equal counts stay in key order.
template <typename Key>
std::vector<std::pair<Key, std::uint64_t>> mostFirst(const std::map<Key, std::uint64_t>& counts) {
  std::vector<std::pair<Key, std::uint64_t>> ranked(counts.begin(), counts.end());
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  return ranked;
}

// The summary for the terminal: the counts, the run's surroundings, the 15 most frequent
// errors and the 10 most frequent dominant service lines.
std::string summaryText(const GroupOptions& options, const Plugin& plugin,
                        const GroupRecord& record, const RunStats& stats);

// The summary as an indented JSON document, ending in a line end; every count in full.
std::string summaryJson(const GroupOptions& options, const Plugin& plugin,
                        const GroupRecord& record, const RunStats& stats, int exitCode);

}  // namespace cli
}  // namespace ktl

#endif  // TOOLS_KTL_GROUP_SUMMARY_H_
