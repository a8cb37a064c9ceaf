#include "modes/apc_processor.h"

#include "derivation/dominant_service_line.h"
#include "host/records.h"
#include "modes/derivation_set_up.h"

namespace ktl {

ApcProcessor::~ApcProcessor() = default;

bool ApcProcessor::buildValidator(const ReferenceData& data) {
  validator_ = buildApcValidator(data);
  return true;
}

bool ApcProcessor::Initialise(ReferenceData& data) {
  // Start from a new object, so nothing refers into tables of an earlier load.
  validator_.reset();
  codeLookup_ = CodeToGroupLookup();
  serviceLineAssigner_ = ServiceLineAssigner();
  procedureHierarchy_ = ProcedureHierarchy();
  dominantPriorities_ = nullptr;
  spellDominantPriorities_ = nullptr;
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
  spellDominantPriorities_ = data.findList("PS_dom_sp");
  if (spellDominantPriorities_ == nullptr) {
    missingReference_ = "PS_dom_sp";
    return false;
  }

  npocTable_ = &data.serviceLineToNpoc;
  outputCodeTable_ = &data.serviceLineToOutputCode;
  inputEpisodeFields_ = {"PROCODET", "Age",      "SEX",       "CLASSPAT", "ADMIMETH",
                         "MAINSPEF", "TRETSPEF", "Diagnosis", "Procedure"};
  outputSpellFields_ = {"DominantNpoc", "DominantServiceLine"};
  outputEpisodeFields_ = {"DominantNpoc", "DominantServiceLine", "ServiceLine"};
  return true;
}

// The order matters: each NPoC is looked up with the service line before it is translated
// into its output code, and the spell's choice sees the episodes' untranslated lists.
bool ApcProcessor::ProcessSpell(Spell& spell) const {
  validateSpell(spell);
  for (Episode& episode : spell.episodes) {
    episode.valid = false;
    if (validateEpisode(episode)) {
      procedureHierarchy_.deriveDgvp(episode);
      serviceLineAssigner_.assignServiceLines(episode);
      selectDominantServiceLine(dominantPriorities_, episode);
      assignDominantNpoc(npocTable_, episode);
      mapDominantServiceLine(outputCodeTable_, episode);
    }
    // Rule evaluation may have added errors after validation: they count too.
    episode.valid = episode.errors.empty();
  }
  selectSpellDominantServiceLine(spellDominantPriorities_, spell);
  assignDominantNpoc(npocTable_, spell);
  mapDominantServiceLine(outputCodeTable_, spell);
  for (Episode& episode : spell.episodes) mapServiceLines(outputCodeTable_, episode);
  spell.valid = spell.errors.empty();
  return true;
}

}  // namespace ktl
