#include "reference_walk/reference_trigger_walk.h"

#include "reference_walk/reference_rule_evaluator.h"
#include "host/records.h"
#include "reference/reference_data.h"

namespace ktl {

bool ReferenceTriggerWalk::initialise(const ReferenceRuleEvaluator& lookup,
                                      const ReferenceData& data, const std::string& mode) {
  lookup_ = &lookup;
  triggerMap_ = data.findTriggerMap(mode, "Default");
  return triggerMap_ != nullptr;
}

bool ReferenceTriggerWalk::assignServiceLines(Episode& episode) const {
  if (lookup_ == nullptr || triggerMap_ == nullptr) return false;
  for (const auto& [key, groups] : *triggerMap_) {
    const TriggerEntry* selected = nullptr;
    for (const TriggerGroup& group : groups) {
      if (!lookup_->evaluateRuleSet(episode, group.gate)) continue;
      for (const TriggerEntry& entry : group.entries) {
        if (lookup_->evaluateRuleSet(episode, entry.rules)) {
          selected = &entry;
          break;
        }
      }
      if (selected != nullptr) break;
    }
    if (selected != nullptr) episode.appendToList("ServiceLine", selected->serviceLine);
  }
  return !episode.list("ServiceLine").empty();
}

}  // namespace ktl
