#include "modes/nac_processor.h"

#include "derivation/dominant_service_line.h"
#include "derivation/trace_recorder.h"
#include "host/records.h"
#include "modes/derivation_set_up.h"

namespace ktl {

NacProcessor::~NacProcessor() = default;

bool NacProcessor::Initialise(ReferenceData& data) {
  // Start from a new value, so nothing refers into tables of an earlier load.
  setUp_ = SetUp();
  const bool isSetUp = setUpSteps(data);
  SetUp& s = setUp_;
  s.serviceLines.build(s.dominantPriorities, nullptr, s.npocTable, s.outputCodeTable);
  return isSetUp;
}

bool NacProcessor::setUpSteps(ReferenceData& data) {
  SetUp& s = setUp_;
  s.validator = buildNacValidator(data, s.codes);
  s.missingReference = setUpDerivation(
      data, Name(), {s.codes, s.procedureHierarchy, s.serviceLineAssigner, s.dominantPriorities});
  if (!s.missingReference.empty()) return false;

  s.npocTable = &data.serviceLineToNpoc;
  s.outputCodeTable = &data.serviceLineToOutputCode;
  s.inputEpisodeFields = {"PROCODET", "Age",      "SEX",       "ATTENDED", "REFSOURC",
                          "MAINSPEF", "TRETSPEF", "Diagnosis", "Procedure"};
  s.outputEpisodeFields = {"DominantNpoc", "DominantServiceLine"};
  return true;
}

template <typename Recorder>
bool NacProcessor::processSpell(Spell& spell, Recorder& recorder) const {
  if (spell.episodes.empty()) return false;
  const SetUp& s = setUp_;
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

bool NacProcessor::ProcessSpell(Spell& spell) const {
  NoRecorder none;
  return processSpell(spell, none);
}

bool NacProcessor::ProcessSpellTraced(Spell& spell, TraceRecorder& trace) const {
  return processSpell(spell, trace);
}

}  // namespace ktl
