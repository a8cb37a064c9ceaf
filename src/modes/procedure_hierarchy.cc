#include "modes/procedure_hierarchy.h"

#include <cstdint>
#include <string>
#include <vector>

#include "host/records.h"
#include "reference/reference_data.h"

namespace ktl {

bool ProcedureHierarchy::initialise(const ReferenceData& data) {
  hierarchy_ = data.findList("ProcHier");
  return hierarchy_ != nullptr;
}

bool ProcedureHierarchy::deriveDgvp(Episode& episode) const {
  if (hierarchy_ == nullptr) return false;
  const std::vector<std::string>& procedures = episode.list("Procedure");
  std::string& dgvp = episode.item("DGVP");
  std::int32_t best = -1;
  for (const std::string& code : procedures) {
    auto it = hierarchy_->find(code);
    if (it != hierarchy_->end() && it->second > best) {
      best = it->second;
      dgvp = code;
    }
  }
  return true;
}

}  // namespace ktl
