// The steps that turn an episode's service lines into its output items: the dominant service
// line of an episode or of a spell, its NPoC, and the translation into output codes.
#ifndef DERIVATION_DOMINANT_SERVICE_LINE_H_
#define DERIVATION_DOMINANT_SERVICE_LINE_H_

#include "derivation/recorder.h"
#include "reference/reference_data.h"

namespace ktl {

class Episode;
class Spell;

// Each step does nothing and returns false when its list or table is null.

// The first three steps take a recorder (see derivation/recorder.h) that hears each service
// line weighed and the NPoC looked up.

// Sets "DominantServiceLine" to the episode's service line with the highest priority of 0 or
// more, the earliest on a tie; true when one was chosen (otherwise the item is left as it was).
template <typename Recorder>
bool selectDominantServiceLine(const ValueList* priorities, Episode& episode, Recorder& recorder);
inline bool selectDominantServiceLine(const ValueList* priorities, Episode& episode) {
  NoRecorder none;
  return selectDominantServiceLine(priorities, episode, none);
}

// As above over the service lines of all episodes in request order, written to the spell.
template <typename Recorder>
bool selectSpellDominantServiceLine(const ValueList* priorities, Spell& spell, Recorder& recorder);
inline bool selectSpellDominantServiceLine(const ValueList* priorities, Spell& spell) {
  NoRecorder none;
  return selectSpellDominantServiceLine(priorities, spell, none);
}

// Creates "DominantServiceLine" empty when absent, and sets "DominantNpoc" to its NPoC when
// the table maps it (otherwise "DominantNpoc" is left as it was).
template <typename Recorder>
bool assignDominantNpoc(const CodeMap* serviceLineToNpoc, Episode& record, Recorder& recorder);
inline bool assignDominantNpoc(const CodeMap* serviceLineToNpoc, Episode& record) {
  NoRecorder none;
  return assignDominantNpoc(serviceLineToNpoc, record, none);
}

// Creates "DominantServiceLine" empty when absent, and replaces it by its output code when the
// table maps it.
bool mapDominantServiceLine(const CodeMap* serviceLineToOutputCode, Episode& record);

// Replaces every mapped element of "ServiceLine" by its output code, creating the item empty
// when absent, then sorts the list byte-wise, keeping duplicates.
bool mapServiceLines(const CodeMap* serviceLineToOutputCode, Episode& episode);

}  // namespace ktl

#endif  // DERIVATION_DOMINANT_SERVICE_LINE_H_
