#include "host/mode_processor.h"

namespace ktl {

// Out of line, so the vtable has one home.
IModeProcessor::~IModeProcessor() = default;

bool IModeProcessor::ProcessSpellTraced(Spell& spell, TraceRecorder& /*trace*/) const {
  return ProcessSpell(spell);
}

}  // namespace ktl
