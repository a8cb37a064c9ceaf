// CS_ProcessTrace's answer: the response of a grouped request beside the "Trace" object, what
// a TraceRecorder kept of that grouping.
#ifndef HOST_TRACE_WRITER_H_
#define HOST_TRACE_WRITER_H_

#include <cstddef>

#include "derivation/trace_recorder.h"
#include "host/fixed_buffer_stream.h"
#include "host/records.h"
#include "host/response_writer.h"

namespace ktl {

class ReferenceData;

// Writes one JSON object: the mode's name, per episode the recorded steps, then the spell's.
// spell is the spell as grouped; data (null when there is none) names the rule sets and lists.
// Everything trace points at must still be live.
void writeTrace(JsonWriter& writer, const char* mode, const TraceRecorder& trace,
                const Spell& spell, const ReferenceData* data);

// Writes CS_ProcessTrace's answer for grouped, which was grouped with trace: {"Response": its
// response document byte for byte, "Trace": what grouping decided}, with CS_Process's buffer
// and result rules (the caller checks the minimum capacity). data as for writeTrace.
int writeTracedResponse(const GroupedRequest& grouped, const TraceRecorder& trace,
                        const ReferenceData* data, char* buffer, std::size_t capacity);

}  // namespace ktl

#endif  // HOST_TRACE_WRITER_H_
