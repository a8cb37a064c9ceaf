#include "modes/apc_processor.h"

#include "derivation/dominant_service_line.h"
#include "derivation/trace_recorder.h"
#include "host/records.h"
#include "modes/derivation_set_up.h"

namespace ktl {

ApcProcessor::~ApcProcessor() = default;

bool ApcProcessor::Initialise(ReferenceData& data) {
  // Start from a new value, so nothing refers into tables of an earlier load.
  setUp_ = SetUp();
  const bool isSetUp = setUpSteps(data);
  SetUp& s = setUp_;
  s.serviceLines.build(s.dominantPriorities, s.spellDominantPriorities, s.npocTable,
                       s.outputCodeTable);
  return isSetUp;
}

bool ApcProcessor::setUpSteps(ReferenceData& data) {
  SetUp& s = setUp_;
  s.validator = buildApcValidator(data, s.codes);
  s.missingReference = setUpDerivation(
      data, Name(), {s.codes, s.procedureHierarchy, s.serviceLineAssigner, s.dominantPriorities});
  if (!s.missingReference.empty()) return false;
  s.spellDominantPriorities = data.findList("PS_dom_sp");
  if (s.spellDominantPriorities == nullptr) {
    s.missingReference = "PS_dom_sp";
    return false;
  }

  s.npocTable = &data.serviceLineToNpoc;
  s.outputCodeTable = &data.serviceLineToOutputCode;
  s.inputEpisodeFields = {"PROCODET", "Age",      "SEX",       "CLASSPAT", "ADMIMETH",
                          "MAINSPEF", "TRETSPEF", "Diagnosis", "Procedure"};
  s.outputSpellFields = {"DominantNpoc", "DominantServiceLine"};
  s.outputEpisodeFields = {"DominantNpoc", "DominantServiceLine", "ServiceLine"};
  return true;
}

// The order matters: each NPoC is looked up with the service line before it is translated
// into its output code, and the spell's choice sees the episodes' untranslated lists.
template <typename Recorder>
bool ApcProcessor::processSpell(Spell& spell, Recorder& recorder) const {
  const SetUp& s = setUp_;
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

bool ApcProcessor::ProcessSpell(Spell& spell) const {
  NoRecorder none;
  return processSpell(spell, none);
}

bool ApcProcessor::ProcessSpellTraced(Spell& spell, TraceRecorder& trace) const {
  return processSpell(spell, trace);
}

}  // namespace ktl
