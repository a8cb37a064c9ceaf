// The set-up steps that both grouping modes take from the reference data, in one place so
// that their order and the names reported for what is missing cannot drift apart.
#ifndef MODES_DERIVATION_SET_UP_H_
#define MODES_DERIVATION_SET_UP_H_

#include <memory>
#include <string>

#include "derivation/service_line_assigner.h"
#include "modes/procedure_hierarchy.h"
#include "reference/reference_data.h"

namespace ktl {

// The members of a mode that the shared steps fill; they belong to the mode.
struct DerivationLookups {
  const std::shared_ptr<CodeTable>& codes;  // shared by the steps that look codes up
  ProcedureHierarchy& procedureHierarchy;
  ServiceLineAssigner& serviceLineAssigner;
  const ValueList*& dominantPriorities;
};

// Sets up, in this order and stopping at the first that fails: the supplementary lists
// ("Approach", "Site"), the procedure hierarchy ("ProcHier"), the trigger walk of mode and kind
// "Default", and the priority list "PS_dom". Returns "" when all succeeded, otherwise the name of
// what was missing (a trigger map as "mode/Default"). data must outlive the lookups' use.
std::string setUpDerivation(const ReferenceData& data, const char* mode, DerivationLookups lookups);

}  // namespace ktl

#endif  // MODES_DERIVATION_SET_UP_H_
