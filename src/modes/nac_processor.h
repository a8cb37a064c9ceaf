// The grouping mode for non-admitted consultations: one episode, whose first service line,
// prefixed with "NCB", is its dominant one; spell output is read from that episode.
#ifndef MODES_NAC_PROCESSOR_H_
#define MODES_NAC_PROCESSOR_H_

#include <memory>
#include <string>

#include "derivation/code_to_group_lookup.h"
#include "derivation/service_line_assigner.h"
#include "host/mode_processor.h"
#include "modes/episode_validator.h"
#include "modes/procedure_hierarchy.h"
#include "reference/reference_data.h"

namespace ktl {

class Episode;

class NacProcessor : public IModeProcessor {
 public:
  NacProcessor() = default;
  // The assigner points at this object's own lookup: a copy would point into the original.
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
  const FieldList& OutputSpellFields() const override { return outputSpellFields_; }
  const FieldList& OutputEpisodeFields() const override { return outputEpisodeFields_; }
  const FieldList& InputSpellFields() const override { return inputSpellFields_; }
  const FieldList& InputEpisodeFields() const override { return inputEpisodeFields_; }
  int MaxEpisodes() const override { return 1; }
  bool HideSpellOutput() const override { return true; }

  // The reference list or trigger map (as "mode/kind") that made the last Initialise fail;
  // "" after a successful one.
  const std::string& missingReference() const { return missingReference_; }

 private:
  bool buildValidator(const ReferenceData& data);
  bool validateEpisode(Episode& episode) const {
    return validateNacEpisode(validator_.get(), episode);
  }

  std::unique_ptr<EpisodeValidator> validator_;
  CodeToGroupLookup codeLookup_;
  ProcedureHierarchy procedureHierarchy_;
  ServiceLineAssigner serviceLineAssigner_;
  // Into the ReferenceData of the last Initialise; null until found. "PS_dom" is required
  // although no step of this mode reads it.
  const ValueList* dominantPriorities_ = nullptr;
  const CodeMap* npocTable_ = nullptr;
  const CodeMap* outputCodeTable_ = nullptr;
  FieldList outputEpisodeFields_;
  FieldList outputSpellFields_;
  FieldList inputEpisodeFields_;
  FieldList inputSpellFields_;
  std::string missingReference_;
};

}  // namespace ktl

#endif  // MODES_NAC_PROCESSOR_H_
