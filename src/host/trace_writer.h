// Writes what a TraceRecorder kept of one spell's grouping as the "Trace" object of
// CS_ProcessTrace's answer.
#ifndef HOST_TRACE_WRITER_H_
#define HOST_TRACE_WRITER_H_

#include "derivation/trace_recorder.h"
#include "host/fixed_buffer_stream.h"
#include "host/records.h"

namespace ktl {

class ReferenceData;

// Writes one JSON object: the mode's name, per episode the recorded steps, then the spell's.
// spell is the spell as grouped; data (null when there is none) names the rule sets and lists.
// Everything trace points at must still be live.
void writeTrace(JsonWriter& writer, const char* mode, const TraceRecorder& trace,
                const Spell& spell, const ReferenceData* data);

}  // namespace ktl

#endif  // HOST_TRACE_WRITER_H_
