#include "modes/nac_processor.h"

#include "derivation/dominant_service_line.h"
#include "host/records.h"
#include "modes/derivation_set_up.h"

namespace ktl {

NacProcessor::~NacProcessor() = default;

bool NacProcessor::buildValidator(const ReferenceData& data) {
  validator_ = buildNacValidator(data);
  return true;
}

bool NacProcessor::Initialise(ReferenceData& data) {
  // Start from a new object, so nothing refers into tables of an earlier load.
  validator_.reset();
  codeLookup_ = CodeToGroupLookup();
  procedureHierarchy_ = ProcedureHierarchy();
  serviceLineAssigner_ = ServiceLineAssigner();
  dominantPriorities_ = nullptr;
  npocTable_ = nullptr;
  outputCodeTable_ = nullptr;
  outputEpisodeFields_.clear();
  outputSpellFields_.clear();
  inputEpisodeFields_.clear();
  inputSpellFields_.clear();
  missingReference_.clear();

  buildValidator(data);
  missingReference_ = setUpDerivation(
      data, Name(), {codeLookup_, procedureHierarchy_, serviceLineAssigner_, dominantPriorities_});
  if (!missingReference_.empty()) return false;

  npocTable_ = &data.serviceLineToNpoc;
  outputCodeTable_ = &data.serviceLineToOutputCode;
  inputEpisodeFields_ = {"PROCODET", "Age",      "SEX",       "ATTENDED", "REFSOURC",
                         "MAINSPEF", "TRETSPEF", "Diagnosis", "Procedure"};
  outputEpisodeFields_ = {"DominantNpoc", "DominantServiceLine"};
  return true;
}

bool NacProcessor::ProcessSpell(Spell& spell) const {
  if (spell.episodes.empty()) return false;
  Episode& episode = spell.episodes.front();
  if (validateEpisode(episode)) {
    procedureHierarchy_.deriveDgvp(episode);
    // No priorities here: the first service line in trigger-key order is the dominant one.
    if (serviceLineAssigner_.assignServiceLines(episode)) {
      episode.setItem("DominantServiceLine", episode.list("ServiceLine").front());
    }
    // The NPoC belongs to the service line itself, so it is looked up before the prefix.
    assignDominantNpoc(npocTable_, episode);
    std::string& dominant = episode.item("DominantServiceLine");
    if (!dominant.empty()) dominant.insert(0, "NCB");
    mapDominantServiceLine(outputCodeTable_, episode);
    mapServiceLines(outputCodeTable_, episode);
  }
  episode.valid = episode.errors.empty();
  spell.outputRecord = &episode;
  return true;
}

}  // namespace ktl
