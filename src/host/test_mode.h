// A grouping mode for the host interface's own tests: its constants and field lists are
// plain members, and what ProcessSpell does is a function the test chooses.
#ifndef HOST_TEST_MODE_H_
#define HOST_TEST_MODE_H_

#include <functional>
#include <string>
#include <utility>

#include "host/mode_processor.h"
#include "host/records.h"

namespace ktl {

class TestMode : public IModeProcessor {
 public:
  explicit TestMode(std::string name, std::string description = "Test mode")
      : name_(std::move(name)), description_(std::move(description)) {}

  const char* Name() const override { return name_.c_str(); }
  const char* Description() const override { return description_.c_str(); }
  bool Initialise(ReferenceData&) override { return true; }
  bool ProcessSpell(Spell& spell) const override { return process ? process(spell) : true; }
  const FieldList& OutputSpellFields() const override { return outputSpellFields; }
  const FieldList& OutputEpisodeFields() const override { return outputEpisodeFields; }
  const FieldList& InputSpellFields() const override { return inputSpellFields; }
  const FieldList& InputEpisodeFields() const override { return inputEpisodeFields; }
  int MaxEpisodes() const override { return maxEpisodes; }
  bool HideSpellOutput() const override { return hideSpellOutput; }

  std::function<bool(Spell&)> process;  // empty: processes nothing and returns true
  FieldList outputSpellFields;
  FieldList outputEpisodeFields;
  FieldList inputSpellFields;
  FieldList inputEpisodeFields;
  int maxEpisodes = 1;
  bool hideSpellOutput = false;

 private:
  std::string name_;
  std::string description_;
};

}  // namespace ktl

#endif  // HOST_TEST_MODE_H_
