// The grouping mode for admitted patient care: validates a spell of episodes and derives each
// valid episode's dominant procedure, service lines, dominant service line and NPoC, then the
// spell's dominant service line and NPoC.
#ifndef MODES_APC_PROCESSOR_H_
#define MODES_APC_PROCESSOR_H_

#include <memory>
#include <string>

#include "derivation/dominant_service_line.h"
#include "derivation/service_line_assigner.h"
#include "host/mode_processor.h"
#include "modes/episode_validator.h"
#include "modes/procedure_hierarchy.h"
#include "reference/reference_data.h"

namespace ktl {

class Episode;

class ApcProcessor : public IModeProcessor {
 public:
  ApcProcessor() = default;
  // Refers into the reference data of the last Initialise, which a copy would share.
  ApcProcessor(const ApcProcessor&) = delete;
  ApcProcessor& operator=(const ApcProcessor&) = delete;
  ~ApcProcessor() override;

  const char* Name() const override { return "APC"; }
  const char* Description() const override { return "Admitted Patient Care (APC)"; }
  // Stops at the first reference it cannot find; the steps after it stay unset and the field
  // lists stay empty. data must outlive every later ProcessSpell.
  bool Initialise(ReferenceData& data) override;
  // Always true. Steps whose set-up did not happen change nothing.
  bool ProcessSpell(Spell& spell) const override;
  bool ProcessSpellTraced(Spell& spell, TraceRecorder& trace) const override;
  const FieldList& OutputSpellFields() const override { return setUp_.outputSpellFields; }
  const FieldList& OutputEpisodeFields() const override { return setUp_.outputEpisodeFields; }
  const FieldList& InputSpellFields() const override { return setUp_.inputSpellFields; }
  const FieldList& InputEpisodeFields() const override { return setUp_.inputEpisodeFields; }
  int MaxEpisodes() const override { return 87; }
  bool HideSpellOutput() const override { return false; }

  // The reference list or trigger map (as "mode/kind") that made the last Initialise fail;
  // "" after a successful one.
  const std::string& missingReference() const { return setUp_.missingReference; }

 private:
  // Everything Initialise sets up; a new value is a mode that has not been set up.
  struct SetUp {
    // The codes that the validator, the procedure hierarchy and the walk look up, shared.
    std::shared_ptr<CodeTable> codes = std::make_shared<CodeTable>();
    std::unique_ptr<EpisodeValidator> validator;
    ProcedureHierarchy procedureHierarchy;
    ServiceLineAssigner serviceLineAssigner;
    // Into the ReferenceData of the last Initialise; null until found.
    const ValueList* dominantPriorities = nullptr;
    const ValueList* spellDominantPriorities = nullptr;
    const CodeMap* npocTable = nullptr;
    const CodeMap* outputCodeTable = nullptr;
    // Over the four above as found, also by a set-up that stopped early.
    ServiceLineTable serviceLines;
    FieldList outputEpisodeFields;
    FieldList outputSpellFields;
    FieldList inputEpisodeFields;
    FieldList inputSpellFields;
    std::string missingReference;
  };

  // Initialise's steps up to the first reference that is missing.
  bool setUpSteps(ReferenceData& data);
  // ProcessSpell's steps, telling recorder (see derivation/recorder.h) what each decided.
  template <typename Recorder>
  bool processSpell(Spell& spell, Recorder& recorder) const;

  SetUp setUp_;
};

}  // namespace ktl

#endif  // MODES_APC_PROCESSOR_H_
