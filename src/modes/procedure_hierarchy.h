// The dominant procedure: of an episode's procedure codes, the one ranked highest by the
// reference list "ProcHier" becomes its item "DGVP".
#ifndef MODES_PROCEDURE_HIERARCHY_H_
#define MODES_PROCEDURE_HIERARCHY_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "derivation/code_table.h"
#include "derivation/recorder.h"
#include "reference/rule_definitions.h"

namespace ktl {

class Episode;
class ReferenceData;

class ProcedureHierarchy {
 public:
  // Takes the list "ProcHier" from data; false (and no list) when it is missing. data must
  // outlive every later deriveDgvp. The list's codes go into codes (by default a table of the
  // hierarchy's own), which other steps of the mode may share.
  bool initialise(const ReferenceData& data,
                  std::shared_ptr<CodeTable> codes = std::make_shared<CodeTable>());

  // Creates "Procedure" and "DGVP" when absent and sets "DGVP" to the first code with the
  // highest rank of 0 or more; with no ranked code "DGVP" keeps its value. False, touching
  // nothing, when initialise has not found the list.
  // recorder (see derivation/recorder.h) hears each code weighed. codes: over the table
  // given to initialise, for episode; told of the new "DGVP".
  template <typename Recorder>
  bool deriveDgvp(Episode& episode, EpisodeCodes& codes, Recorder& recorder) const;
  bool deriveDgvp(Episode& episode) const {
    if (codes_ == nullptr) return false;
    EpisodeCodes codes(*codes_, episode);
    NoRecorder none;
    return deriveDgvp(episode, codes, none);
  }

 private:
  // The rank of code, or null when the list does not rank it.
  const std::int32_t* rankOf(std::uint32_t code) const;

  bool isReady_ = false;
  std::shared_ptr<CodeTable> codes_;  // over the list's own texts, in the store
};

}  // namespace ktl

#endif  // MODES_PROCEDURE_HIERARCHY_H_
