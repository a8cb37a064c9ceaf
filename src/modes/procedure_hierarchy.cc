#include "modes/procedure_hierarchy.h"

#include <cstdint>
#include <string>
#include <vector>

#include "derivation/trace_recorder.h"
#include "host/records.h"
#include "reference/reference_data.h"

namespace ktl {

bool ProcedureHierarchy::initialise(const ReferenceData& data) {
  hierarchy_ = data.findList("ProcHier");
  return hierarchy_ != nullptr;
}

template <typename Recorder>
bool ProcedureHierarchy::deriveDgvp(Episode& episode, Recorder& recorder) const {
  if (hierarchy_ == nullptr) return false;
  const std::vector<std::string>& procedures = episode.list("Procedure");
  std::string& dgvp = episode.item("DGVP");
  std::int32_t best = -1;
  for (const std::string& code : procedures) {
    auto it = hierarchy_->find(code);
    const bool isRanked = it != hierarchy_->end();
    const bool isTaken = isRanked && it->second > best;
    recorder.procedureRanked(code, isRanked ? &it->second : nullptr, best, isTaken);
    if (isTaken) {
      best = it->second;
      dgvp = code;
    }
  }
  return true;
}

template bool ProcedureHierarchy::deriveDgvp<NoRecorder>(Episode&, NoRecorder&) const;
template bool ProcedureHierarchy::deriveDgvp<TraceRecorder>(Episode&, TraceRecorder&) const;

}  // namespace ktl
