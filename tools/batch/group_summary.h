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

// A note about the run, as the terminal prints it: kind is a short kebab-case name.
struct RunNote {
  std::string kind;
  std::string text;
};

// What a run did besides counting: its times, the input's size, the outputs kept, the
// preparation it ran with.
struct GroupRecord {
  std::string start, end;  // UTC text
  double seconds = 0;
  std::uint64_t inputBytes = 0;       // after any decompression
  std::uint64_t compressedBytes = 0;  // as taken from the stream
  Compression compression = Compression::None;
  LineCounts lines;                    // where every input line went
  KeyOrder keyOrder;                   // an extract's spell keys against their order
  std::uint64_t invalidUtf8Bytes = 0;  // input bytes that are not UTF-8 (utf-8 input only)
  std::vector<std::string> outputs;
  Preparation preparation;
  std::vector<RunNote> notes;  // those made while the input was read (its columns)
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

// How many spell keys came back and the spells they added, with the first of them:
// "2 spell keys came back after other keys, adding 3 spells (RX1:7 at line 2, again at line 9)".
std::string splitSpellsText(const KeyOrder& order);

// The note for an extract whose spell keys came back, or that was sorted, or "" for none.
std::string keyOrderNote(const KeyOrder& order);

// Every note of the run, in the order the terminal prints them: the record's own, then those
// about the input's text, its spell order and the codes.
std::vector<RunNote> runNotes(const GroupPlan& plan, const GroupRecord& record,
                              const RunStats& stats);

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
