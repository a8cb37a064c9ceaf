// The dominant procedure: of an episode's procedure codes, the one ranked highest by the
// reference list "ProcHier" becomes its item "DGVP".
#ifndef MODES_PROCEDURE_HIERARCHY_H_
#define MODES_PROCEDURE_HIERARCHY_H_

#include <cstdint>
#include <vector>

#include "derivation/recorder.h"
#include "derivation/rule_index.h"
#include "reference/rule_definitions.h"

namespace ktl {

class Episode;
class ReferenceData;

class ProcedureHierarchy {
 public:
  // Takes the list "ProcHier" from data; false (and no list) when it is missing. data must
  // outlive every later deriveDgvp.
  bool initialise(const ReferenceData& data);

  // Creates "Procedure" and "DGVP" when absent and sets "DGVP" to the first code with the
  // highest rank of 0 or more; with no ranked code "DGVP" keeps its value. False, touching
  // nothing, when initialise has not found the list.
  // recorder (see derivation/recorder.h) hears each code weighed.
  template <typename Recorder>
  bool deriveDgvp(Episode& episode, Recorder& recorder) const;
  bool deriveDgvp(Episode& episode) const {
    NoRecorder none;
    return deriveDgvp(episode, none);
  }

 private:
  bool isReady_ = false;
  CodeDictionary codes_;             // over the list's own texts
  std::vector<std::int32_t> ranks_;  // per code id
};

}  // namespace ktl

#endif  // MODES_PROCEDURE_HIERARCHY_H_
