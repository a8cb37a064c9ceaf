#include "modes/procedure_hierarchy.h"

#include <cstdint>
#include <string>
#include <vector>

#include "derivation/trace_recorder.h"
#include "host/records.h"
#include "reference/reference_data.h"

namespace ktl {

bool ProcedureHierarchy::initialise(const ReferenceData& data) {
  *this = ProcedureHierarchy();
  const ValueList* hierarchy = data.findList("ProcHier");
  if (hierarchy == nullptr) return false;
  for (const auto& [code, rank] : *hierarchy) {
    const std::uint32_t id = codes_.intern(code);
    if (id >= ranks_.size()) ranks_.resize(id + 1);
    ranks_[id] = rank;
  }
  isReady_ = true;
  return true;
}

template <typename Recorder>
bool ProcedureHierarchy::deriveDgvp(Episode& episode, Recorder& recorder) const {
  if (!isReady_) return false;
  const std::vector<std::string>& procedures = episode.list(KnownItem::Procedure);
  std::string& dgvp = episode.item(KnownItem::Dgvp);
  std::int32_t best = -1;
  for (const std::string& code : procedures) {
    const std::uint32_t id = codes_.find(code);
    const std::int32_t* rank = id == kNoCode ? nullptr : &ranks_[id];
    const bool isTaken = rank != nullptr && *rank > best;
    recorder.procedureRanked(code, rank, best, isTaken);
    if (isTaken) {
      best = *rank;
      dgvp = code;
    }
  }
  return true;
}

template bool ProcedureHierarchy::deriveDgvp<NoRecorder>(Episode&, NoRecorder&) const;
template bool ProcedureHierarchy::deriveDgvp<TraceRecorder>(Episode&, TraceRecorder&) const;

}  // namespace ktl
