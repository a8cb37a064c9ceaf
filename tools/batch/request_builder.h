// Turns one input record into the grouping request ktl sends: the rows of one spell from an
// episode extract, or one line of JSON requests, checked before the plug-in sees it.
#ifndef TOOLS_BATCH_REQUEST_BUILDER_H_
#define TOOLS_BATCH_REQUEST_BUILDER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "batch/code_normaliser.h"
#include "batch/column_map.h"
#include "batch/csv.h"

namespace ktl {
namespace batch {

struct BuildOptions {
  std::string mode;  // "Group" of the requests built; for JSON lines, only when missing
  bool normaliseCodes = false;
  // For JSON lines: the items whose texts give the spell-key columns (see spellKeyItems), read
  // from the spell or else its first episode; "" is the spell's "Id".
  std::vector<std::string> keyItems;
  // For an extract: after the spell-key values, the first row's "TRETSPEF" ("" when the map
  // feeds it from no single column), for the run's counts by treatment specialty. (For JSON
  // lines the caller adds "TRETSPEF" to keyItems.)
  bool withSpecialty = false;
};

// What a record became. When problem is not empty the record could not be made into a
// request and ktl answers it itself; json is then empty.
struct BuiltRequest {
  std::string json;       // empty when lineAsIs
  bool lineAsIs = false;  // the request is the JSON line itself, sent as it came
  std::string mode;       // the request's "Group"
  std::string spellId;
  std::vector<std::string> spellKey;  // the spell-key columns' values
  std::vector<std::string> episodeIds;
  std::string problem;
  std::string problemValue;  // the offending text or position, for the error's "Value"
};

// Replaces *text with value, keeping its room: for the short texts of every record, cheaper
// than an assignment, which allows for value lying inside *text.
inline void setText(std::string* text, std::string_view value) {
  text->clear();
  text->append(value.data(), value.size());
}

// The spell key of a row: its key columns' values joined, e.g. "RXX01:000123".
std::string spellKeyOf(const BoundColumnMap& map, const CsvRow& row);
// The spell "Id" of a row: its spell-id columns' values joined the same way.
std::string spellIdOf(const BoundColumnMap& map, const CsvRow& row);

// Builds the request for one spell from its rows, all of map.fieldCount fields. A numbered
// list keeps its inner blanks as empty texts, since positions count, and drops its trailing
// ones; a no-value field is not sent at all.
void buildExtractRequest(const BoundColumnMap& map, const BuildOptions& options,
                         const std::vector<CsvRow>& rows, BuiltRequest* out,
                         NormaliseCounts* counts);

// Checks one JSON line: it must be an object with a "Spell" object and a "Group" (or a mode to
// fill in). Sends the line unchanged unless codes were normalised or the mode filled in.
void checkJsonRequest(const std::string& line, const BuildOptions& options, BuiltRequest* out,
                      NormaliseCounts* counts);
// The same check, except that a line sent unchanged is not copied: out->lineAsIs says so, and
// line itself is the request.
void checkJsonLine(const std::string& line, const BuildOptions& options, BuiltRequest* out,
                   NormaliseCounts* counts);

}  // namespace batch
}  // namespace ktl

#endif  // TOOLS_BATCH_REQUEST_BUILDER_H_
