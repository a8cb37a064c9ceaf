// The trigger walk: gives an episode at most one service line per trigger key of its mode,
// from the first entry whose gate and own rule set hold.
#ifndef DERIVATION_SERVICE_LINE_ASSIGNER_H_
#define DERIVATION_SERVICE_LINE_ASSIGNER_H_

#include <string>

#include "reference/trigger_table.h"

namespace ktl {

class CodeToGroupLookup;
class Episode;
class ReferenceData;

class ServiceLineAssigner {
 public:
  // Keeps lookup and takes the trigger map of mode under the kind "Default" from data.
  // False (and no map) when either key is missing. lookup and data must outlive every later
  // assignServiceLines.
  bool initialise(const CodeToGroupLookup& lookup, const ReferenceData& data,
                  const std::string& mode);

  // Appends the episode's service lines to its list item "ServiceLine", creating the item in
  // every case. True when that list is non-empty afterwards. Without a successful initialise
  // the episode is left untouched and the result is false.
  bool assignServiceLines(Episode& episode) const;

 private:
  const CodeToGroupLookup* lookup_ = nullptr;
  const TriggerMap* triggerMap_ = nullptr;
};

}  // namespace ktl

#endif  // DERIVATION_SERVICE_LINE_ASSIGNER_H_
