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

#include "derivation/first_rule_index.h"
#include "derivation/rule_index.h"

namespace ktl {

class Episode;
class ReferenceData;
struct TriggerGroup;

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
