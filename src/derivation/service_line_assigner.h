// The trigger walk: gives an episode at most one service line per trigger key of its mode,
// from the first entry whose gate and own rule set hold. The walk runs on rules compiled at
// preparation and visits only the groups whose gates can hold for the episode.
#ifndef DERIVATION_SERVICE_LINE_ASSIGNER_H_
#define DERIVATION_SERVICE_LINE_ASSIGNER_H_

#include <boost/container/small_vector.hpp>
#include <boost/unordered_map.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "derivation/rule_index.h"

namespace ktl {

class Episode;
class ReferenceData;
struct TriggerGroup;

// Rule sets listed under what can make their first rule hold, so that those that are
// certainly false without a report for an episode are never visited: a set whose first rule
// is false fails before any later rule could append an error.
class FirstRuleIndex {
 public:
  using Candidates = boost::container::small_vector<std::uint64_t, 64>;

  // sets[i] is item i; index must have finished compiling and must outlive this object.
  void build(const RuleIndex& index, const std::vector<RuleRange>& sets);
  // One bit per item that may hold for the episode of view.
  Candidates candidatesOf(const EpisodeView& view) const;

 private:
  // Items by (slot, list), dense: slots[k] owns the cells [k * lists, (k + 1) * lists), and
  // cell c the items ordinals_[starts[c], starts[c + 1]). For list hits the "slot" is a hit
  // set (see RuleIndex::wholeHitSetOf).
  struct Table {
    std::vector<std::uint16_t> slots;
    std::vector<std::uint32_t> starts;  // empty when the table holds no items
  };

  void fill(std::vector<std::pair<std::uint64_t, std::uint32_t>>& pairs, std::uint32_t lists,
            Table& table);
  void addCell(const Table& table, std::size_t cell, Candidates& candidates) const;

  const RuleIndex* index_ = nullptr;
  // Items that are always candidates (a bitmap), items by (hit set, list) of a list hit or (slot,
  // list) of an item's code, and by slot for an item whose absence the first rule reports.
  std::vector<std::uint64_t> always_;
  Table byListHit_;
  Table byItemHit_;
  Table byMissingItem_;
  // NestedDGVPInList first rules: by the list in which the dominant procedure has value 1,
  // and all of them for an episode without "DGVP" or "Procedure".
  Table byDgvpChain_;
  Table byChainMissing_;
  std::vector<std::uint32_t> ordinals_;
};

class ServiceLineAssigner {
 public:
  // Compiles the trigger map of mode under the kind "Default" from data, with the rule sets
  // it names. False (and no map) when the map or one of the lists "Approach" and "Site" is
  // missing. data must outlive every later assignServiceLines. The rules' codes go into
  // codes (by default a table of the assigner's own).
  bool initialise(const ReferenceData& data, const std::string& mode,
                  std::shared_ptr<CodeTable> codes = std::make_shared<CodeTable>());

  // Appends the episode's service lines to its list item "ServiceLine", creating the item in
  // every case. True when that list is non-empty afterwards. Without a successful initialise
  // the episode is left untouched and the result is false. recorder (see NoRecorder) hears
  // of every rule set evaluated and every service line chosen. codes: over the table given
  // to initialise, for episode.
  template <typename Recorder>
  bool assignServiceLines(Episode& episode, EpisodeCodes& codes, Recorder& recorder) const;
  bool assignServiceLines(Episode& episode) const {
    if (!isReady_) return false;  // and no code table to look in
    EpisodeCodes codes(rules_.codes(), episode);
    NoRecorder none;
    return assignServiceLines(episode, codes, none);
  }

  // The plan, for recorders: the trigger keys in walk order, and the groups in walk order
  // with their key, their rows in the store, and their entries' places.
  const std::vector<const std::string*>& keys() const { return keys_; }
  std::uint32_t groupCount() const { return static_cast<std::uint32_t>(groups_.size()); }
  std::uint32_t keyOf(std::uint32_t group) const { return groups_[group].key; }
  const TriggerGroup& sourceOf(std::uint32_t group) const { return *sources_[group]; }
  std::uint32_t firstEntryOf(std::uint32_t group) const { return groups_[group].entriesBegin; }
  std::uint32_t entryCount() const { return static_cast<std::uint32_t>(entries_.size()); }

 private:
  struct Group {
    std::uint32_t key = 0;  // into keys_
    RuleRange gate;
    std::uint32_t entriesBegin = 0;
    std::uint32_t entriesEnd = 0;
    std::uint32_t gateId = 0;  // one per distinct gate, dense
    // The entries' bits among the candidates: words [firstWord, lastWord], the first and
    // last of them masked; no bits when the group has no entries.
    std::uint32_t firstWord = 0;
    std::uint32_t lastWord = 0;
    std::uint64_t firstMask = 0;
    std::uint64_t lastMask = 0;
  };
  struct Entry {
    const std::string* serviceLine;  // into the store
    RuleRange rules;
    std::uint32_t serviceLineCode;  // its code in rules_
  };

  static bool hasCandidateEntry(const FirstRuleIndex::Candidates& candidates, const Group& group);

  bool isReady_ = false;
  RuleIndex rules_;
  std::vector<const std::string*> keys_;
  std::vector<Group> groups_;
  std::vector<Entry> entries_;
  // Per gate id: whether its outcome for an episode can be kept for the rest of the walk.
  std::vector<std::uint8_t> isGateKept_;
  std::vector<const TriggerGroup*> sources_;  // per group, into the store
  FirstRuleIndex candidateIndex_;             // over groups_, then entries_
};

}  // namespace ktl

#endif  // DERIVATION_SERVICE_LINE_ASSIGNER_H_
