#include <boost/container/small_vector.hpp>
#include <cstddef>

#include "derivation/dominant_service_line.h"
#include "derivation/trace_recorder.h"
#include "host/records.h"
#include "modes/grouping_modes.h"

namespace ktl {

static bool setUpModeSteps(ApcMode /*mode*/, const ReferenceData& data, ModeSetUp& s) {
  s.spellDominantPriorities = data.findList("PS_dom_sp");
  if (s.spellDominantPriorities == nullptr) {
    s.missingReference = "PS_dom_sp";
    return false;
  }
  s.inputEpisodeFields = {"PROCODET", "Age",      "SEX",       "CLASSPAT", "ADMIMETH",
                          "MAINSPEF", "TRETSPEF", "Diagnosis", "Procedure"};
  s.outputSpellFields = {"DominantNpoc", "DominantServiceLine"};
  s.outputEpisodeFields = {"DominantNpoc", "DominantServiceLine", "ServiceLine"};
  return true;
}

// The order matters: each NPoC is looked up with the service line before it is translated
// into its output code, and the spell's choice sees the episodes' untranslated lists.
// Each episode's service lines are looked up in the table once, when the walk has given them,
// for the episode's choice, the spell's and the translation, none of which changes them.
template <typename Recorder>
static bool processModeSpell(ApcMode /*mode*/, const ModeSetUp& s, Spell& spell,
                             Recorder& recorder) {
  validateApcSpell(spell);
  ServiceLineRefs lines;  // every episode's, in order
  boost::container::small_vector<std::size_t, 8> firstLines;
  for (std::size_t i = 0; i < spell.episodes.size(); ++i) {
    Episode& episode = spell.episodes[i];
    EpisodeCodes codes(*s.codes, episode);
    recorder.episodeStarted(i, s.serviceLineAssigner);
    episode.valid = false;
    const bool isValid = validateApcEpisode(s.validator.get(), episode, codes);
    recorder.episodeValidated(episode, isValid);
    if (isValid) {
      s.procedureHierarchy.deriveDgvp(episode, codes, recorder);
      s.serviceLineAssigner.assignServiceLines(episode, codes, recorder);
    }
    firstLines.push_back(lines.size());
    findServiceLines(s.serviceLines, episode.findList(KnownItem::ServiceLine), lines);
    if (isValid) {
      selectDominantServiceLine(s.serviceLines, episode, lines.data() + firstLines.back(),
                                recorder);
      assignDominantNpoc(s.serviceLines, episode, recorder);
      mapDominantServiceLine(s.serviceLines, episode);
    }
    // Rule evaluation may have added errors after validation: they count too.
    episode.valid = episode.errors.empty();
  }
  recorder.spellStarted();
  selectSpellDominantServiceLine(s.serviceLines, spell, lines.data(), recorder);
  assignDominantNpoc(s.serviceLines, spell, recorder);
  mapDominantServiceLine(s.serviceLines, spell);
  for (std::size_t i = 0; i < spell.episodes.size(); ++i) {
    mapServiceLines(s.serviceLines, spell.episodes[i], lines.data() + firstLines[i]);
  }
  spell.valid = spell.errors.empty();
  return true;
}

template class ModeShell<ApcMode>;

}  // namespace ktl
