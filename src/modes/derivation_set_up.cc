#include "modes/derivation_set_up.h"

namespace ktl {

std::string setUpDerivation(const ReferenceData& data, const char* mode,
                            DerivationLookups lookups) {
  for (const char* name : {"Approach", "Site"}) {
    if (data.findList(name) == nullptr) return name;
  }
  if (!lookups.procedureHierarchy.initialise(data, lookups.codes)) return "ProcHier";
  if (!lookups.serviceLineAssigner.initialise(data, mode, lookups.codes)) {
    return std::string(mode) + "/Default";
  }
  lookups.dominantPriorities = data.findList("PS_dom");
  if (lookups.dominantPriorities == nullptr) return "PS_dom";
  return "";
}

}  // namespace ktl
