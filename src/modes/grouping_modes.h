// The two grouping modes, each a ModeShell (modes/mode_shell.h) over its own steps:
//  APC, admitted patient care: validates a spell of episodes and derives each valid episode's
//   dominant procedure, service lines, dominant service line and NPoC, then the spell's
//   dominant service line and NPoC. ProcessSpell is always true; steps whose set-up did not
//   happen change nothing. Its own set-up step finds the spell's priorities "PS_dom_sp".
//  NAC, non-admitted consultations: one episode, whose first service line, prefixed with
//   "NCB", is its dominant one; spell output is read from that episode. ProcessSpell
//   processes the first episode only and points the spell's output record at it; false,
//   changing nothing, for a spell without episodes. "PS_dom" is required although no step of
//   this mode reads it.
#ifndef MODES_GROUPING_MODES_H_
#define MODES_GROUPING_MODES_H_

#include "modes/mode_shell.h"

namespace ktl {

// What NAC prefixes its dominant service line with before the output code is looked up.
inline constexpr char kNacDominantPrefix[] = "NCB";

struct ApcMode {
  static constexpr ModeFacts kFacts{"APC", "Admitted Patient Care (APC)", 87, false,
                                    &buildApcValidator};
};
struct NacMode {
  static constexpr ModeFacts kFacts{"NAC", "Non-Admitted Consultations (NAC)", 1, true,
                                    &buildNacValidator};
};

// Each instantiated in its own translation unit (apc_processor.cc, nac_processor.cc).
using ApcProcessor = ModeShell<ApcMode>;
using NacProcessor = ModeShell<NacMode>;
extern template class ModeShell<ApcMode>;
extern template class ModeShell<NacMode>;

}  // namespace ktl

#endif  // MODES_GROUPING_MODES_H_
