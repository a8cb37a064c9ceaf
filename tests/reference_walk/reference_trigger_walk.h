// The plain trigger walk, kept beside the tests as the reference for
// derivation/service_line_assigner.h: gives an episode at most one service line per trigger
// key of its mode, from the first entry whose gate and own rule set hold.
#ifndef REFERENCE_WALK_REFERENCE_TRIGGER_WALK_H_
#define REFERENCE_WALK_REFERENCE_TRIGGER_WALK_H_

#include <string>

#include "reference/trigger_table.h"

namespace ktl {

class ReferenceRuleEvaluator;
class Episode;
class ReferenceData;

class ReferenceTriggerWalk {
 public:
  // Keeps lookup and takes the trigger map of mode under the kind "Default" from data.
  // False (and no map) when either key is missing. lookup and data must outlive every later
  // assignServiceLines.
  bool initialise(const ReferenceRuleEvaluator& lookup, const ReferenceData& data,
                  const std::string& mode);

  // Appends the episode's service lines to its list item "ServiceLine", creating the item in
  // every case. True when that list is non-empty afterwards. Without a successful initialise
  // the episode is left untouched and the result is false.
  bool assignServiceLines(Episode& episode) const;

 private:
  const ReferenceRuleEvaluator* lookup_ = nullptr;
  const TriggerMap* triggerMap_ = nullptr;
};

}  // namespace ktl

#endif  // REFERENCE_WALK_REFERENCE_TRIGGER_WALK_H_
