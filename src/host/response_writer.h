// Writes a grouping response straight into the output stream: the spell's success flag and
// errors, its output items, and one object per episode, each fixed part as one piece.
#ifndef HOST_RESPONSE_WRITER_H_
#define HOST_RESPONSE_WRITER_H_

#include <string>
#include <vector>

#include "host/field_catalogue.h"
#include "host/fixed_buffer_stream.h"
#include "host/mode_processor.h"
#include "host/records.h"
#include "host/request_reader.h"

namespace ktl {

// The item names written when the spell was processed. The lists must stay live while the
// response is written.
struct ResponseFields {
  const FieldList& outputSpellFields;
  const FieldList& outputEpisodeFields;
  const std::vector<std::string>& extraSpellItems;
  const std::vector<std::string>& extraEpisodeItems;
};

// The error text of a request whose "Group" names no registered mode.
inline constexpr char kUnknownMode[] = "Unknown grouping method, please use APC/NAC";

// What grouping one request leaves for the response writer.
struct GroupedRequest {
  Request request;
  bool isRead = false;
  const IModeProcessor* mode = nullptr;  // null: no mode of that name
  bool isProcessed = false;
};

// Writes the response document of grouped, compact, as JsonWriter would write it: {} for a
// request that could not be read.
void writeGroupedResponse(FixedBufferStream& stream, const GroupedRequest& grouped);

// Writes the members of the response of spell after the root object's opening brace, which
// the caller has written and will close. fields is null when the spell was not processed:
// then no output items are written.
void writeResponse(FixedBufferStream& stream, const Spell& spell, const ResponseFields* fields);

// Writes entries as a JSON array of error objects, as in a response's lists of errors of a
// record at level currentSection.
void writeErrorArray(JsonWriter& writer, const ErrorEntry* begin, const ErrorEntry* end,
                     std::int32_t currentSection);

}  // namespace ktl

#endif  // HOST_RESPONSE_WRITER_H_
