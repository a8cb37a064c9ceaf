// Turns the plug-in's response to one record into ktl's output — the response itself as a JSON
// line, or rows of the episode, spell and error files — and counts it.
#ifndef TOOLS_BATCH_RESPONSE_FORMATTER_H_
#define TOOLS_BATCH_RESPONSE_FORMATTER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "batch/response_scan.h"
#include "batch/run_stats.h"

namespace ktl {
namespace batch {

enum class OutputFormat { JsonLines, Csv };

// The derived items that become columns of the CSV files, from the plug-in's schema.
struct OutputField {
  std::string name;
  bool list = false;  // written as its texts joined by ';'
};
struct OutputColumns {
  std::vector<OutputField> spell;
  std::vector<OutputField> episode;
  // The modes whose spell-level result the plug-in asks the host to hide ("HideSpellOutput"):
  // their spells' own success flag says nothing.
  std::vector<std::string> hiddenSpellModes;
  // The names of the spell-key columns every row carries, set by the host from the input.
  std::vector<std::string> spellKey;

  bool hidesSpellOutput(const std::string& mode) const;
};

// The output fields of every mode the schema lists, without "Id" and "Errors", each name once
// in the order first met. False when the schema is not the document the plug-in should give.
bool outputColumnsFromSchema(std::string_view schema, OutputColumns* columns);

struct BoundColumnMap;

// Where a record came from, for the output rows.
struct RecordOrigin {
  std::uint64_t record = 0;           // 1-based position in the input
  std::uint64_t line = 0;             // its first input line
  std::string mode;                   // the request's "Group"
  std::vector<std::string> spellKey;  // one value per OutputColumns::spellKey column
  bool hasSpecialty = false;          // the run counts treatment specialties: specialty is one
  std::string specialty;              // the first episode's "TRETSPEF"
  std::string spellId;
  std::vector<std::string> episodeIds;      // from the request: the response may lack them
  std::vector<std::uint64_t> episodeLines;  // one per episode, or empty for "same as line"
  bool spellOutputHidden = false;           // its mode hides the spell-level result
  // For an extract: the map that says which column each error is about; must outlive the
  // formatting. Null for JSON lines.
  const BoundColumnMap* columns = nullptr;
};

// The text one batch adds to each output.
struct OutputText {
  std::string main;  // the JSON lines, or the episode file
  std::string spells;
  std::string errors;
  void clear() {
    main.clear();
    spells.clear();
    errors.clear();
  }
};

// The header lines of the three CSV files.
std::string episodeFileHeader(const OutputColumns& columns);
std::string spellFileHeader(const OutputColumns& columns);
std::string errorFileHeader(const OutputColumns& columns);

// ktl's own answer to a record it could not send: the response shape with one "INPUT" error
// about the spell and one failed episode per known episode Id.
std::string errorResponse(const std::string& message, const std::string& value,
                          const std::vector<std::string>& episodeIds);

// Formats and counts one response. A response that is not a JSON object with "Success" (the
// plug-in's answer to a request it could not read) is replaced by an error response and
// counted as ungrouped. bad says that response is ktl's own error response. scratch, when not
// null, is room for reading the response that a caller keeps from one response to the next.
void formatResponse(OutputFormat format, const OutputColumns& columns, const RecordOrigin& origin,
                    std::string_view response, bool bad, OutputText* out, RunStats* stats,
                    ScannedResponse* scratch = nullptr);

}  // namespace batch
}  // namespace ktl

#endif  // TOOLS_BATCH_RESPONSE_FORMATTER_H_
