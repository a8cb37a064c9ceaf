// The plan of a `ktl group` run: its options as given, then what the run reads and where it
// writes. Every refusal of the options is made here, before anything is opened or prepared.
#ifndef TOOLS_BATCH_GROUP_PLAN_H_
#define TOOLS_BATCH_GROUP_PLAN_H_

#include <cstddef>
#include <string>
#include <vector>

#include "batch/column_map.h"
#include "batch/record_source.h"
#include "output_file.h"

namespace ktl {
namespace batch {

// The most threads a run takes: more threads than cores only add memory.
constexpr std::size_t kMaxThreads = 1024;
// The largest first response buffer: a response's length must fit the plug-in's int result.
constexpr std::size_t kMaxBufferSize = std::size_t{1} << 30;

// The options of `ktl group`, as given ("" and 0 where left out).
struct GroupOptions {
  std::string ref;
  std::string input = "-";
  std::string output;
  std::string format;
  std::string outputFormat;
  std::string mode;
  std::string columnMap;
  std::string summary;
  std::string report;
  std::string keyFile;
  std::string plugin;
  std::string inputEncoding;  // utf-8, latin-1 or cp1252
  std::string tempDir;        // for --sort's temporary files; "" beside the outputs
  std::size_t threads = 0;
  std::size_t sortMemoryMiB = 256;  // the rows --sort holds in memory at once
  std::size_t bufferSize = 65536;
  bool normaliseCodes = false;
  bool noVerify = false;
  bool multilineFields = false;
  bool allowMissingColumns = false;
  bool allowUnsorted = false;  // spells split by a key that comes back are grouped as they are
  bool sort = false;           // the rows are sorted by spell key first
  bool quiet = false;
  bool printColumnMap = false;
  bool help = false;
};

// What a run reads and writes. options has every default filled in: the formats, the mode of
// an extract, the thread count.
struct GroupPlan {
  GroupOptions options;
  bool csvIn = false;
  bool csvOut = false;
  ColumnMap columnMap;               // for csv input
  InputOptions input;                // how the input's text is read
  std::vector<std::string> outputs;  // "-" is standard output; three files for csv output
  // Bytes of standard input already read to tell its kind, which the run reads first.
  std::string inputStart;
};

// Decides the plan for options. False with a message when the options cannot make a run: no
// reference folder, too many threads, a column map that cannot be read or is not for this
// input, csv output without a prefix, an output, the summary or the report that is a file the
// run reads (the input, standard input, the column map, the key file, a reference file or the
// folder's manifest; "-" as standard output when that is one of them), the summary naming an
// output, or the report naming the input, an output or the summary. Reads only the column map
// file and looks up the others' identities; opens nothing else.
bool planGroup(const GroupOptions& options, GroupPlan* plan, std::string* error);

// Every file a run with o reads, as refusals name them, so that no output is written over one:
// the input (or standard input), the column map, the key file (o's, else the one the
// environment names), and each folder's reference files and manifest.
std::vector<NamedInput> runInputs(const GroupOptions& o, const std::vector<std::string>& refs);

}  // namespace batch
}  // namespace ktl

#endif  // TOOLS_BATCH_GROUP_PLAN_H_
