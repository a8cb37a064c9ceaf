// One request read and grouped by the mode it names, and the response document it gives:
// the path that CS_Process and CS_ProcessTrace share.
#ifndef HOST_GROUPED_REQUEST_H_
#define HOST_GROUPED_REQUEST_H_

#include <cstddef>

#include "host/fixed_buffer_stream.h"
#include "host/mode_processor.h"
#include "host/request_reader.h"

namespace ktl {

// The error text of a request whose "Group" names no registered mode.
inline constexpr char kUnknownMode[] = "Unknown grouping method, please use APC/NAC";

// What grouping one request leaves for the response writer.
struct GroupedRequest {
  Request request;
  bool isRead = false;
  const IModeProcessor* mode = nullptr;  // null: no mode of that name
  bool isProcessed = false;
};

// Reads text and groups it with the mode of modes it names, telling trace (when not null)
// what each step decided. A request that names no mode, or that its mode cannot process,
// gets an error entry in its spell.
void groupRequest(const ModeRegistry& modes, const char* text, GroupedRequest& grouped,
                  TraceRecorder* trace);

// Writes the response document: {} for a request that could not be read.
void writeGroupedResponse(JsonWriter& writer, const GroupedRequest& grouped);

// Groups text as groupRequest does and writes its response document into buffer: the result
// is its length plus 1 when it and its NUL fit, or else the full length with the buffer
// holding its first capacity - 1 characters and a NUL.
int processRequest(const ModeRegistry& modes, const char* text, char* buffer, std::size_t capacity);

}  // namespace ktl

#endif  // HOST_GROUPED_REQUEST_H_
