// What the grouping modes hold alike: the set-up taken from the reference data (codes,
// validator, procedure hierarchy, trigger walk, service line tables, field lists), its shared
// steps, and the untraced and traced entry points over one processSpell per mode.
#ifndef MODES_MODE_SHELL_H_
#define MODES_MODE_SHELL_H_

#include <memory>
#include <string>

#include "derivation/dominant_service_line.h"
#include "derivation/recorder.h"
#include "derivation/service_line_assigner.h"
#include "host/mode_processor.h"
#include "modes/derivation_set_up.h"
#include "modes/episode_validator.h"
#include "modes/procedure_hierarchy.h"
#include "reference/reference_data.h"

namespace ktl {

// Everything a mode's Initialise sets up; a new value is a mode that has not been set up.
struct ModeSetUp {
  // The codes that the validator, the procedure hierarchy and the walk look up, shared.
  std::shared_ptr<CodeTable> codes = std::make_shared<CodeTable>();
  std::unique_ptr<EpisodeValidator> validator;
  ProcedureHierarchy procedureHierarchy;
  ServiceLineAssigner serviceLineAssigner;
  // Into the ReferenceData of the last Initialise; null until found (the spell's priorities
  // stay null in a mode that does not choose a spell's dominant service line).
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

// What tells one mode from another before it is set up.
struct ModeFacts {
  const char* name;
  const char* description;
  int maxEpisodes;
  bool hidesSpellOutput;
  // Its validator, with its own check table (see modes/episode_validator.h).
  std::unique_ptr<EpisodeValidator> (*buildValidator)(const ReferenceData& data,
                                                      std::shared_ptr<CodeTable> codes);
};

// A grouping mode. Mode names it with a static constexpr ModeFacts kFacts; the mode's own
// translation unit defines its steps as functions that take a Mode first, then instantiates
// ModeShell<Mode>:
//   bool setUpModeSteps(Mode, const ReferenceData& data, ModeSetUp& s);
//     its own references and field lists, after the shared steps; false, with
//     missingReference set, when one is missing
//   template <typename Recorder>
//   bool processModeSpell(Mode, const ModeSetUp& s, Spell& spell, Recorder& recorder);
//     ProcessSpell's steps, telling recorder (see derivation/recorder.h) what each decided
template <typename Mode>
class ModeShell : public IModeProcessor {
 public:
  ModeShell() = default;
  // Refers into the reference data of the last Initialise, which a copy would share.
  ModeShell(const ModeShell&) = delete;
  ModeShell& operator=(const ModeShell&) = delete;

  const char* Name() const override { return Mode::kFacts.name; }
  const char* Description() const override { return Mode::kFacts.description; }
  int MaxEpisodes() const override { return Mode::kFacts.maxEpisodes; }
  bool HideSpellOutput() const override { return Mode::kFacts.hidesSpellOutput; }

  // Stops at the first reference it cannot find; the steps after it stay unset and the field
  // lists stay empty. data must outlive every later ProcessSpell.
  bool Initialise(ReferenceData& data) override;
  bool ProcessSpell(Spell& spell) const override;
  bool ProcessSpellTraced(Spell& spell, TraceRecorder& trace) const override;
  const FieldList& OutputSpellFields() const override { return setUp_.outputSpellFields; }
  const FieldList& OutputEpisodeFields() const override { return setUp_.outputEpisodeFields; }
  const FieldList& InputSpellFields() const override { return setUp_.inputSpellFields; }
  const FieldList& InputEpisodeFields() const override { return setUp_.inputEpisodeFields; }

  // The reference list or trigger map (as "mode/kind") that made the last Initialise fail;
  // "" after a successful one.
  const std::string& missingReference() const { return setUp_.missingReference; }

 private:
  // Initialise's steps up to the first reference that is missing.
  bool setUpSteps(ReferenceData& data);
  ModeSetUp setUp_;
};

template <typename Mode>
bool ModeShell<Mode>::Initialise(ReferenceData& data) {
  // Start from a new value, so nothing refers into tables of an earlier load.
  setUp_ = ModeSetUp();
  const bool isSetUp = setUpSteps(data);
  ModeSetUp& s = setUp_;
  s.serviceLines.build(s.dominantPriorities, s.spellDominantPriorities, s.npocTable,
                       s.outputCodeTable);
  return isSetUp;
}

template <typename Mode>
bool ModeShell<Mode>::setUpSteps(ReferenceData& data) {
  ModeSetUp& s = setUp_;
  s.validator = Mode::kFacts.buildValidator(data, s.codes);
  s.missingReference = setUpDerivation(
      data, Name(), {s.codes, s.procedureHierarchy, s.serviceLineAssigner, s.dominantPriorities});
  if (!s.missingReference.empty()) return false;
  if (!setUpModeSteps(Mode{}, data, s)) return false;
  s.npocTable = &data.serviceLineToNpoc;
  s.outputCodeTable = &data.serviceLineToOutputCode;
  return true;
}

template <typename Mode>
bool ModeShell<Mode>::ProcessSpell(Spell& spell) const {
  NoRecorder none;
  return processModeSpell(Mode{}, setUp_, spell, none);
}

template <typename Mode>
bool ModeShell<Mode>::ProcessSpellTraced(Spell& spell, TraceRecorder& trace) const {
  return processModeSpell(Mode{}, setUp_, spell, trace);
}

}  // namespace ktl

#endif  // MODES_MODE_SHELL_H_
