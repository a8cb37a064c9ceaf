#include "derivation/service_line_assigner.h"

#include <algorithm>
#include <boost/container/small_vector.hpp>
#include <cstring>
#include <type_traits>

#include "derivation/episode_view.h"
#include "derivation/trace_recorder.h"
#include "host/records.h"
#include "reference/reference_data.h"
#include "util/bits.h"

namespace ktl {

static std::uint32_t lowestBit(std::uint64_t bits) {
  return static_cast<std::uint32_t>(countTrailingZeros64(bits));
}

// Calls visit with each set bit of bits in [begin, end), in order, until it returns true.
template <typename Visit>
static void forEachBit(const FirstRuleIndex::Candidates& bits, std::uint32_t begin,
                       std::uint32_t end, Visit visit) {
  if (begin >= end) return;
  std::uint32_t w = begin >> 6;
  const std::uint32_t last = (end - 1) >> 6;
  std::uint64_t word = bits[w] & ~std::uint64_t{0} << (begin & 63);
  for (;;) {
    if (w == last) word &= ~std::uint64_t{0} >> (63 - ((end - 1) & 63));
    for (; word != 0; word &= word - 1) {
      if (visit(w * 64 + lowestBit(word))) return;
    }
    if (++w > last) return;
    word = bits[w];
  }
}

bool ServiceLineAssigner::initialise(const ReferenceData& data, const std::string& mode,
                                     std::shared_ptr<CodeTable> codes) {
  *this = ServiceLineAssigner();
  const TriggerMap* map = data.findTriggerMap(mode, "Default");
  if (map == nullptr || !rules_.initialise(data, std::move(codes))) return false;
  // By the gate's rule range: an empty set starts where the next one does.
  boost::unordered_map<std::uint64_t, std::uint32_t> gateIds;
  for (const auto& [key, groups] : *map) {
    const auto keyIndex = static_cast<std::uint32_t>(keys_.size());
    keys_.push_back(&key);
    for (const TriggerGroup& group : groups) {
      Group compiled;
      compiled.key = keyIndex;
      compiled.gate = rules_.compile(group.gate);
      compiled.entriesBegin = static_cast<std::uint32_t>(entries_.size());
      const std::uint64_t rangeKey = std::uint64_t{compiled.gate.begin} << 32 | compiled.gate.end;
      compiled.gateId = gateIds.emplace(rangeKey, gateIds.size()).first->second;
      for (const TriggerEntry& entry : group.entries) {
        entries_.push_back(Entry{&entry.serviceLine, rules_.compile(entry.rules), kNoCode});
      }
      compiled.entriesEnd = static_cast<std::uint32_t>(entries_.size());
      groups_.push_back(compiled);
      sources_.push_back(&group);
    }
  }
  rules_.finish();
  for (Entry& entry : entries_) entry.serviceLineCode = rules_.findCode(*entry.serviceLine);
  isGateKept_.assign(gateIds.size(), 0);
  for (const Group& group : groups_)
    isGateKept_[group.gateId] = !rules_.readsServiceLine(group.gate);
  const auto entryBase = static_cast<std::uint32_t>(groups_.size());
  for (Group& group : groups_) {
    if (group.entriesBegin == group.entriesEnd) continue;
    const std::uint32_t begin = entryBase + group.entriesBegin;
    const std::uint32_t last = entryBase + group.entriesEnd - 1;
    group.firstWord = begin >> 6;
    group.lastWord = last >> 6;
    group.firstMask = ~std::uint64_t{0} << (begin & 63);
    group.lastMask = ~std::uint64_t{0} >> (63 - (last & 63));
  }
  // One index over the gates, then the entries, so that an episode's hits are read once.
  std::vector<RuleRange> sets;
  for (const Group& group : groups_) sets.push_back(group.gate);
  for (const Entry& entry : entries_) sets.push_back(entry.rules);
  candidateIndex_.build(rules_, sets);
  isReady_ = true;
  return true;
}

bool ServiceLineAssigner::hasCandidateEntry(const FirstRuleIndex::Candidates& candidates,
                                            const Group& group) {
  if (group.firstWord == group.lastWord) {
    return (candidates[group.firstWord] & group.firstMask & group.lastMask) != 0;
  }
  if ((candidates[group.firstWord] & group.firstMask) != 0) return true;
  for (std::uint32_t w = group.firstWord + 1; w < group.lastWord; ++w) {
    if (candidates[w] != 0) return true;
  }
  return (candidates[group.lastWord] & group.lastMask) != 0;
}

template <typename Recorder>
bool ServiceLineAssigner::assignServiceLines(Episode& episode, EpisodeCodes& codes,
                                             Recorder& recorder) const {
  if (!isReady_) return false;
  EpisodeView view(rules_, episode, codes);
  const FirstRuleIndex::Candidates candidates = candidateIndex_.candidatesOf(view);
  const auto entryBase = static_cast<std::uint32_t>(groups_.size());
  // A gate's outcome, once known and kept: 1 held, 2 failed. Kept only when no recorder
  // listens, since a recorder hears of every evaluation.
  constexpr bool kIsQuiet = std::is_same_v<Recorder, NoRecorder>;
  // Room for the gates of a large reference set without the heap.
  boost::container::small_vector<std::uint8_t, 1024> gateOutcomes(kIsQuiet ? isGateKept_.size() : 0,
                                                                  boost::container::default_init);
  std::memset(gateOutcomes.data(), 0, gateOutcomes.size());
  const auto gateHolds = [&](const Group& group) {
    if (!kIsQuiet) return view.evaluate(group.gate, recorder);
    std::uint8_t& outcome = gateOutcomes[group.gateId];
    if (outcome != 0) return outcome == 1;
    const std::size_t errors = episode.errors.size();
    const bool holds = view.evaluate(group.gate, recorder);
    // An evaluation that reports must report again when repeated.
    if (isGateKept_[group.gateId] != 0 && episode.errors.size() == errors) outcome = holds ? 1 : 2;
    return holds;
  };
  // Groups of one key are consecutive, so the candidates come key by key, in key order.
  std::uint32_t chosenKey = kNoList;
  forEachBit(candidates, 0, entryBase, [&](std::uint32_t g) {
    const Group& group = groups_[g];
    if (group.key == chosenKey) return false;
    recorder.gateVisited(g);
    if (!gateHolds(group) || !hasCandidateEntry(candidates, group)) return false;
    forEachBit(candidates, entryBase + group.entriesBegin, entryBase + group.entriesEnd,
               [&](std::uint32_t candidate) {
                 const std::uint32_t e = candidate - entryBase;
                 recorder.entryVisited(e);
                 if (!view.evaluate(entries_[e].rules, recorder)) return false;
                 recorder.serviceLineChosen(group.key, *entries_[e].serviceLine);
                 view.appendServiceLine(*entries_[e].serviceLine, entries_[e].serviceLineCode);
                 chosenKey = group.key;
                 return true;
               });
    return false;
  });
  return !episode.list(KnownItem::ServiceLine).empty();
}

template bool ServiceLineAssigner::assignServiceLines<NoRecorder>(Episode&, EpisodeCodes&,
                                                                  NoRecorder&) const;
template bool ServiceLineAssigner::assignServiceLines<TraceRecorder>(Episode&, EpisodeCodes&,
                                                                     TraceRecorder&) const;

}  // namespace ktl
