#include "reference/reference_data.h"

namespace ktl {

const ValidationList* ReferenceData::findValidationList(const std::string& name) const {
  auto it = validationLists.find(name);
  return it == validationLists.end() ? nullptr : &it->second;
}

const ValueList* ReferenceData::findList(const std::string& name) const {
  auto it = lists.find(name);
  return it == lists.end() ? nullptr : &it->second;
}

const RuleSet* ReferenceData::findRuleSet(const std::string& name) const {
  auto it = ruleSets.find(name);
  return it == ruleSets.end() ? nullptr : &it->second;
}

const TriggerMap* ReferenceData::findTriggerMap(const std::string& mode,
                                                const std::string& kind) const {
  auto modeIt = triggers.find(mode);
  if (modeIt == triggers.end()) return nullptr;
  auto kindIt = modeIt->second.find(kind);
  return kindIt == modeIt->second.end() ? nullptr : &kindIt->second;
}

}  // namespace ktl
