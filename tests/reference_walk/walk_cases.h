// Generated reference sets and episodes for comparing the compiled trigger walk with the
// reference walk: small code and name alphabets, so that rules hit, miss, meet missing and
// blank items, unknown and supplementary codes, "Old" lists, the gate trigger items, rules on
// "ServiceLine" and thresholds and positions at and around 0 and 1, far more often than real
// data would. Now and then a busy set, shaped like busy activity: rules over every position,
// long code lists and many keys, so that an episode gets many service lines. Used by
// differential_test.cc (seeded) and fuzz/differential.cc (fuzzed).
#ifndef REFERENCE_WALK_WALK_CASES_H_
#define REFERENCE_WALK_WALK_CASES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "derivation/service_line_assigner.h"
#include "host/records.h"
#include "reference/reference_data.h"
#include "reference_walk/reference_rule_evaluator.h"
#include "reference_walk/reference_trigger_walk.h"

namespace ktl {

// Any source of choices: next(n) gives a number below n (n > 0).
template <typename Source>
class WalkCaseMaker {
 public:
  explicit WalkCaseMaker(Source& source) : source_(source) {}

  // Fills data with "Approach", "Site", a few lists, rule sets and an "APC" trigger map.
  void makeReference(ReferenceData& data) {
    ValueList& approach = data.lists["Approach"];
    ValueList& site = data.lists["Site"];
    for (const char* code : kCodes) {
      if (pick(4) == 0) approach[code] = value();
      if (pick(4) == 0) site[code] = value();
    }
    std::vector<const ValueList*> lists = {nullptr, &approach, &site};
    // Now and then a large set, whose rules name more lists than one word of hit bits holds.
    const bool isLarge = pick(8) == 0;
    isBusy_ = !isLarge && pick(4) == 0;
    const int listCount = isLarge ? 70 : isBusy_ ? 12 : 1 + pick(5);
    for (int i = 0; i < listCount; ++i) {
      ValueList& list = data.lists["L" + std::to_string(i)];
      for (const char* code : kCodes) {
        if (pick(3) == 0) list[code] = value();
      }
      lists.push_back(&list);
    }
    const int setCount = isLarge ? 120 : isBusy_ ? 40 : 1 + pick(8);
    for (int i = 0; i < setCount; ++i) {
      RuleSet& set = data.ruleSets["R" + std::to_string(i)];
      const int rules = pick(4);
      for (int k = 0; k < rules; ++k) set.push_back(makeRule(lists));
    }
    TriggerMap& map = data.triggers["APC"]["Default"];
    const int keys = isLarge ? 40 : isBusy_ ? 30 : 1 + pick(6);
    for (int i = 0; i < keys; ++i) {
      std::vector<TriggerGroup>& groups =
          map["K" + std::to_string(pick(isLarge || isBusy_ ? 60 : 8))];
      const int groupCount = 1 + pick(3);
      for (int g = 0; g < groupCount; ++g) {
        TriggerGroup group{anySet(data, setCount), {}};
        const int entries = 1 + pick(isBusy_ ? 6 : 3);
        for (int e = 0; e < entries; ++e) {
          group.entries.push_back(TriggerEntry{kCodes[pick(kCodeCount)], anySet(data, setCount), {}});
        }
        groups.push_back(std::move(group));
      }
    }
  }

  void makeEpisode(Episode& episode) {
    for (const char* name : kItemNames) {
      switch (pick(4)) {
        case 0:
          break;
        case 1:
          episode.setItem(name, code());
          break;
        default:
          episode.list(name) = codes();
      }
    }
    // Chains start at the dominant procedure: often make it one of the procedures.
    const std::vector<std::string>* procedures = episode.findList("Procedure");
    if (procedures != nullptr && !procedures->empty() && pick(2) == 0) {
      const std::string code =
          (*procedures)[static_cast<std::size_t>(pick(static_cast<int>(procedures->size())))];
      episode.setItem("DGVP", code);
    }
    if (pick(2) == 0) episode.setItem("GateTriggerField", kItemNames[pick(kItemNameCount)]);
    if (pick(2) == 0) episode.setItem("GateTriggerPos", kPositions[pick(kPositionCount)]);
  }

 private:
  static constexpr const char* kCodes[] = {"A", "B", "C", "Y1", "Z1", "", "Q", "S1"};
  static constexpr int kCodeCount = 8;
  static constexpr const char* kItemNames[] = {"Procedure",   "Diagnosis", "ProcedureOld",
                                               "ServiceLine", "SEX",       "DGVP",
                                               "Loopback1",   "Extra",     "DiagnosisOld"};
  static constexpr int kItemNameCount = 9;
  static constexpr const char* kPositions[] = {"-1", "0", "1", " 2", "3x", "x", "99999999999"};
  static constexpr int kPositionCount = 7;

  int pick(int n) { return static_cast<int>(source_.next(static_cast<std::uint32_t>(n))); }
  std::int32_t value() { return pick(6) - 2; }
  std::string code() { return pick(6) == 0 ? "X" : kCodes[pick(kCodeCount)]; }
  std::vector<std::string> codes() {
    std::vector<std::string> result;
    const int count = isBusy_ ? 8 + pick(17) : pick(5);
    for (int i = 0; i < count; ++i) result.push_back(code());
    return result;
  }

  Rule makeRule(const std::vector<const ValueList*>& lists) {
    static constexpr std::int32_t kFirst[] = {-1, 0, 1, 1, 2, 3, 99};
    static constexpr std::int32_t kLast[] = {0, 1, 2, 3, 99, 99};
    static constexpr std::int16_t kThreshold[] = {-1, 0, 0, 1, 1, 2, 3};
    Rule rule;
    rule.type = static_cast<RuleType>(pick(10));
    rule.itemName = kItemNames[pick(kItemNameCount)];
    rule.itemType = fieldType(rule.itemName);
    rule.list = lists[static_cast<std::size_t>(pick(static_cast<int>(lists.size())))];
    // A busy set's rules mostly look at every position.
    const bool isEvery = isBusy_ && pick(4) != 0;
    rule.firstPosition = isEvery ? 1 : kFirst[pick(7)];
    rule.lastPosition = isEvery ? 24 : kLast[pick(6)];
    rule.threshold = kThreshold[pick(7)];
    return rule;
  }

  const RuleSet* anySet(const ReferenceData& data, int setCount) {
    return &data.ruleSets.at("R" + std::to_string(pick(setCount)));
  }

  Source& source_;
  bool isBusy_ = false;  // whether the last set made is a busy one
};

// A walk on one episode: its result and the episode after it.
struct WalkResult {
  bool assigned = false;
  Episode episode;
};

inline bool operator==(const ErrorEntry& a, const ErrorEntry& b) {
  return a.field == b.field && a.text == b.text && a.index == b.index && a.code == b.code &&
         a.section == b.section;
}

inline bool isSameWalk(const WalkResult& a, const WalkResult& b) {
  return a.assigned == b.assigned && a.episode.items == b.episode.items &&
         a.episode.listItems == b.episode.listItems && a.episode.errors == b.episode.errors;
}

// The reference walk and the compiled one over the "APC" map of one reference set.
class BothWalks {
 public:
  BothWalks() = default;
  // The reference walk points at this object's own evaluator.
  BothWalks(const BothWalks&) = delete;
  BothWalks& operator=(const BothWalks&) = delete;

  // False when either cannot be set up; data must outlive every later run.
  bool initialise(const ReferenceData& data) {
    return evaluator_.initialise(data) && walk_.initialise(evaluator_, data, "APC") &&
           assigner_.initialise(data, "APC");
  }

  // Each walk over its own copy of episode.
  void run(const Episode& episode, WalkResult& reference, WalkResult& compiled) const {
    reference.episode = episode;
    reference.assigned = walk_.assignServiceLines(reference.episode);
    compiled.episode = episode;
    compiled.assigned = assigner_.assignServiceLines(compiled.episode);
  }

 private:
  ReferenceRuleEvaluator evaluator_;
  ReferenceTriggerWalk walk_;
  ServiceLineAssigner assigner_;
};

}  // namespace ktl

#endif  // REFERENCE_WALK_WALK_CASES_H_
