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
template <typename Recorder>
static bool processModeSpell(ApcMode /*mode*/, const ModeSetUp& s, Spell& spell,
                             Recorder& recorder) {
  validateApcSpell(spell);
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
      selectDominantServiceLine(s.serviceLines, episode, recorder);
      assignDominantNpoc(s.serviceLines, episode, recorder);
      mapDominantServiceLine(s.serviceLines, episode);
    }
    // Rule evaluation may have added errors after validation: they count too.
    episode.valid = episode.errors.empty();
  }
  recorder.spellStarted();
  selectSpellDominantServiceLine(s.serviceLines, spell, recorder);
  assignDominantNpoc(s.serviceLines, spell, recorder);
  mapDominantServiceLine(s.serviceLines, spell);
  for (Episode& episode : spell.episodes) mapServiceLines(s.serviceLines, episode);
  spell.valid = spell.errors.empty();
  return true;
}

template class ModeShell<ApcMode>;

}  // namespace ktl
