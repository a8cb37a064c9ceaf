// The grouping mode for non-admitted consultations: one episode, whose first service line,
// prefixed with "NCB", is its dominant one; spell output is read from that episode.
#ifndef MODES_NAC_PROCESSOR_H_
#define MODES_NAC_PROCESSOR_H_

#include <memory>
#include <string>

#include "derivation/dominant_service_line.h"
#include "derivation/service_line_assigner.h"
#include "host/mode_processor.h"
#include "modes/episode_validator.h"
#include "modes/procedure_hierarchy.h"
#include "reference/reference_data.h"

namespace ktl {

// What the dominant service line is prefixed with before its output code is looked up.
inline constexpr char kNacDominantPrefix[] = "NCB";

class Episode;

class NacProcessor : public IModeProcessor {
 public:
  NacProcessor() = default;
  // Refers into the reference data of the last Initialise, which a copy would share.
  NacProcessor(const NacProcessor&) = delete;
  NacProcessor& operator=(const NacProcessor&) = delete;
  ~NacProcessor() override;

  const char* Name() const override { return "NAC"; }
  const char* Description() const override { return "Non-Admitted Consultations (NAC)"; }
  // Stops at the first reference it cannot find; the steps after it stay unset and the field
  // lists stay empty. data must outlive every later ProcessSpell.
  bool Initialise(ReferenceData& data) override;
  // Processes the first episode only and points the spell's output record at it. False,
  // changing nothing, for a spell without episodes.
  bool ProcessSpell(Spell& spell) const override;
  bool ProcessSpellTraced(Spell& spell, TraceRecorder& trace) const override;
  const FieldList& OutputSpellFields() const override { return setUp_.outputSpellFields; }
  const FieldList& OutputEpisodeFields() const override { return setUp_.outputEpisodeFields; }
  const FieldList& InputSpellFields() const override { return setUp_.inputSpellFields; }
  const FieldList& InputEpisodeFields() const override { return setUp_.inputEpisodeFields; }
  int MaxEpisodes() const override { return 1; }
  bool HideSpellOutput() const override { return true; }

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
    // Into the ReferenceData of the last Initialise; null until found. "PS_dom" is required
    // although no step of this mode reads it.
    const ValueList* dominantPriorities = nullptr;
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

#endif  // MODES_NAC_PROCESSOR_H_
