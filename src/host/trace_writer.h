// CS_ProcessTrace's answer: the response of a grouped request beside the "Trace" object, what
// a TraceRecorder kept of that grouping.
#ifndef HOST_TRACE_WRITER_H_
#define HOST_TRACE_WRITER_H_

#include <cstddef>

#include "derivation/trace_recorder.h"
#include "host/fixed_buffer_stream.h"
#include "host/mode_processor.h"
#include "host/records.h"

namespace ktl {

class ReferenceData;

// Writes one JSON object: the mode's name, per episode the recorded steps, then the spell's.
// spell is the spell as grouped; data (null when there is none) names the rule sets and lists.
// Everything trace points at must still be live.
void writeTrace(JsonWriter& writer, const char* mode, const TraceRecorder& trace,
                const Spell& spell, const ReferenceData* data);

// Groups the request text with modes as CS_Process does and writes {"Response": that
// response byte for byte, "Trace": what grouping decided} into buffer, with CS_Process's
// buffer and result rules (the caller checks the minimum capacity). data as for writeTrace.
int processTracedRequest(const ModeRegistry& modes, const ReferenceData* data, const char* text,
                         char* buffer, std::size_t capacity);

}  // namespace ktl

#endif  // HOST_TRACE_WRITER_H_
