#include "derivation/dominant_service_line.h"
#include "derivation/trace_recorder.h"
#include "host/records.h"
#include "modes/grouping_modes.h"

namespace ktl {

static bool setUpModeSteps(NacMode /*mode*/, const ReferenceData& /*data*/, ModeSetUp& s) {
  s.inputEpisodeFields = {"PROCODET", "Age",      "SEX",       "ATTENDED", "REFSOURC",
                          "MAINSPEF", "TRETSPEF", "Diagnosis", "Procedure"};
  s.outputEpisodeFields = {"DominantNpoc", "DominantServiceLine"};
  return true;
}

template <typename Recorder>
static bool processModeSpell(NacMode /*mode*/, const ModeSetUp& s, Spell& spell,
                             Recorder& recorder) {
  if (spell.episodes.empty()) return false;
  Episode& episode = spell.episodes.front();
  EpisodeCodes codes(*s.codes, episode);
  recorder.episodeStarted(0, s.serviceLineAssigner);
  const bool isValid = validateNacEpisode(s.validator.get(), episode, codes);
  recorder.episodeValidated(episode, isValid);
  if (isValid) {
    s.procedureHierarchy.deriveDgvp(episode, codes, recorder);
    // No priorities here: the first service line in trigger-key order is the dominant one.
    if (s.serviceLineAssigner.assignServiceLines(episode, codes, recorder)) {
      episode.setItem(KnownItem::DominantServiceLine, episode.list(KnownItem::ServiceLine).front());
    }
    // The NPoC belongs to the service line itself, so it is looked up before the prefix.
    assignDominantNpoc(s.serviceLines, episode, recorder);
    std::string& dominant = episode.item(KnownItem::DominantServiceLine);
    if (!dominant.empty()) dominant.insert(0, kNacDominantPrefix);
    mapDominantServiceLine(s.serviceLines, episode);
    mapServiceLines(s.serviceLines, episode);
  }
  episode.valid = episode.errors.empty();
  spell.outputRecord = &episode;
  return true;
}

template class ModeShell<NacMode>;

}  // namespace ktl
