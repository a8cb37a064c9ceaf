// The abstract grouping mode and the registry that maps a mode's short name to it.
#ifndef HOST_MODE_PROCESSOR_H_
#define HOST_MODE_PROCESSOR_H_

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace ktl {

class ReferenceData;
class Spell;
class TraceRecorder;

using FieldList = std::vector<std::string>;

// One way of grouping a spell. Initialise runs during preparation only; afterwards every
// const operation may be called from several threads at once.
class IModeProcessor {
 public:
  virtual ~IModeProcessor();

  virtual const char* Name() const = 0;
  virtual const char* Description() const = 0;
  // Returns the mode to the state of a new object, then builds its lookups from data and
  // fills its four field lists. data must outlive every later call on the mode. Modes are
  // initialised side by side on one store: Initialise only reads data.
  virtual bool Initialise(ReferenceData& data) = 0;
  // Validates and groups spell in place; false only when the spell could not be processed.
  virtual bool ProcessSpell(Spell& spell) const = 0;
  // As ProcessSpell, with the same result, telling trace what each step decided. This one
  // records nothing: modes that can be traced override it.
  virtual bool ProcessSpellTraced(Spell& spell, TraceRecorder& trace) const;
  virtual const FieldList& OutputSpellFields() const = 0;
  virtual const FieldList& OutputEpisodeFields() const = 0;
  virtual const FieldList& InputSpellFields() const = 0;
  virtual const FieldList& InputEpisodeFields() const = 0;
  virtual int MaxEpisodes() const = 0;
  virtual bool HideSpellOutput() const = 0;
};

// Short name (byte-wise order, so "APC" before "NAC") to a mode the registry does not own.
using ModeRegistry = std::map<std::string, IModeProcessor*, std::less<>>;

}  // namespace ktl

#endif  // HOST_MODE_PROCESSOR_H_
