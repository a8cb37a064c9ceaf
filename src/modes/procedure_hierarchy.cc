#include "modes/procedure_hierarchy.h"

#include <cstdint>
#include <string>
#include <vector>

#include "derivation/trace_recorder.h"
#include "host/records.h"
#include "reference/reference_data.h"

namespace ktl {

bool ProcedureHierarchy::initialise(const ReferenceData& data, std::shared_ptr<CodeTable> codes) {
  *this = ProcedureHierarchy();
  const ValueList* hierarchy = data.findList("ProcHier");
  if (hierarchy == nullptr) return false;
  codes_ = std::move(codes);
  for (const auto& [code, rank] : *hierarchy) {
    CodeFacts& facts = codes_->add(code);
    facts.rank = rank;
    facts.isRanked = true;
  }
  isReady_ = true;
  return true;
}

const std::int32_t* ProcedureHierarchy::rankOf(std::uint32_t code) const {
  if (code == kNoCode) return nullptr;
  const CodeFacts& facts = codes_->facts(code);
  return facts.isRanked ? &facts.rank : nullptr;
}

template <typename Recorder>
bool ProcedureHierarchy::deriveDgvp(Episode& episode, EpisodeCodes& codes,
                                    Recorder& recorder) const {
  if (!isReady_) return false;
  const std::uint32_t* procedureCodes = codes.listCodes(KnownItem::Procedure);
  const std::vector<std::string>& procedures = episode.list(KnownItem::Procedure);
  std::string& dgvp = episode.item(KnownItem::Dgvp);
  // Either may have been created just now.
  if (procedureCodes == nullptr) codes.forget(KnownItem::Procedure);
  codes.forget(KnownItem::Dgvp);
  std::int32_t best = -1;
  for (std::size_t i = 0; i < procedures.size(); ++i) {
    const std::uint32_t id = procedureCodes[i];
    const std::int32_t* rank = rankOf(id);
    const bool isTaken = rank != nullptr && *rank > best;
    recorder.procedureRanked(procedures[i], rank, best, isTaken);
    if (isTaken) {
      best = *rank;
      dgvp = procedures[i];
      codes.setItemCode(KnownItem::Dgvp, id);
    }
  }
  return true;
}

template bool ProcedureHierarchy::deriveDgvp<NoRecorder>(Episode&, EpisodeCodes&,
                                                         NoRecorder&) const;
template bool ProcedureHierarchy::deriveDgvp<TraceRecorder>(Episode&, EpisodeCodes&,
                                                            TraceRecorder&) const;

}  // namespace ktl
