// ktl group: reads spells, groups them on several threads through the plug-in and writes one
// answer per record, in input order.
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "arguments.h"
#include "column_map.h"
#include "commands.h"
#include "html_report.h"
#include "ordered_pipeline.h"
#include "output_file.h"
#include "progress.h"
#include "record_source.h"
#include "request_builder.h"
#include "response_formatter.h"

namespace ktl {
namespace cli {

static const char kGroupHelp[] =
    "usage: ktl group --ref REFDIR [INPUT|-] [-o OUTPUT|-] [options]\n"
    "\n"
    "Groups every spell of INPUT (standard input when it is - or left out) with the reference\n"
    "folder REFDIR, on several threads, and writes one answer per input record in input order.\n"
    "\n"
    "Input formats (--format, or from INPUT's name: .csv is csv, anything else jsonl):\n"
    "  jsonl  one JSON grouping request per line. A line that is not a request (malformed\n"
    "         JSON, a blank line) is answered in place with an \"INPUT\" error.\n"
    "  csv    an episode extract, one row per episode with a header; comma, pipe, tab or\n"
    "         semicolon delimited. Consecutive rows with the same spell key form one spell.\n"
    "         The column map says which column feeds which item (see --column-map); empty\n"
    "         fields and NA, null and - mean no value. A broken row (wrong number of fields,\n"
    "         a quote left open) is answered in place and ends the spell before it.\n"
    "\n"
    "Outputs (--output-format, by default the input's format):\n"
    "  jsonl  the plug-in's response to each record, one per line, to OUTPUT (standard output\n"
    "         when it is - or left out).\n"
    "  csv    three files named from the prefix OUTPUT (by default INPUT without .csv):\n"
    "           OUTPUT.episodes.csv  one row per episode: record, line, spell and episode Id,\n"
    "                                success flags, error count and the derived items\n"
    "                                (lists joined by ';')\n"
    "           OUTPUT.spells.csv    one row per spell, with the spell's derived items\n"
    "           OUTPUT.errors.csv    one row per error: record, line, spell, episode, field,\n"
    "                                message, value, index, section\n"
    "  Files are written as NAME.partial and renamed when the run is complete.\n"
    "\n"
    "Options:\n"
    "  --ref REFDIR           the folder of encrypted reference files (required)\n"
    "  -o, --output OUTPUT    where the answers go (see above)\n"
    "  --format jsonl|csv     the input's format\n"
    "  --output-format jsonl|csv\n"
    "                         the output's format\n"
    "  --mode APC|NAC         the mode of the requests built from an extract (default APC);\n"
    "                         for JSON lines, the \"Group\" of requests that name none\n"
    "  --threads N            spells grouped at once, 1 to 1024 (default: every core); the output is\n"
    "                         the same whatever N is\n"
    "  --column-map FILE      the extract's column map (default: the built-in one for the\n"
    "                         usual extract names; --print-column-map shows it with its format)\n"
    "  --print-column-map     print the built-in column map and stop\n"
    "  --normalise-codes      bring diagnosis and procedure codes into the reference lists'\n"
    "                         form first: spaces and dots removed, upper case, X filler for\n"
    "                         three-character diagnoses, dagger/asterisk marker and fifth\n"
    "                         character dropped; the summary counts the changes\n"
    "  --summary FILE         also write the summary as JSON to FILE\n"
    "  --report FILE.html     also write the run report: one HTML page with charts and tables\n"
    "                         of the summary, readable offline (ktl report draws it again\n"
    "                         from a --summary file)\n"
    "  --key-file FILE        the file that holds the reference key (else KTL_REFERENCE_KEY or\n"
    "                         KTL_REFERENCE_KEY_FILE from the environment)\n"
    "  --quiet                print neither progress nor the summary\n"
    "  --plugin PATH          the plug-in library (default: the one beside the ktl executable)\n"
    "  --buffer-size BYTES    the first size of each response buffer (default 65536); a\n"
    "                         response that does not fit is asked for again in full\n"
    "\n"
    "Exit status:\n"
    "  0  every record was grouped (its data may still have validation errors, which are\n"
    "     results: see the errors and the summary)\n"
    "  1  the run finished, but some records could not be read or grouped (malformed lines,\n"
    "     broken rows, requests the plug-in could not group); each has its answer in place\n"
    "  2  failure: bad usage, a missing file, a preparation that failed, an output that could\n"
    "     not be written\n";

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
  std::size_t threads = 0;
  std::size_t bufferSize = 65536;
  bool normaliseCodes = false;
  bool quiet = false;
  bool printColumnMap = false;
  bool help = false;
};

static bool parseGroupOptions(const std::vector<std::string>& argv, GroupOptions* o,
                              std::string* error) {
  Arguments args(argv);
  bool haveInput = false;
  std::string text;
  while (!args.done() && error->empty()) {
    const std::string arg = args.take();
    if (arg == "--help" || arg == "-h") {
      o->help = true;
      return true;
    } else if (arg == "--ref") {
      args.value(arg, &o->ref, error);
    } else if (arg == "-o" || arg == "--output") {
      args.value(arg, &o->output, error);
    } else if (arg == "--format" || arg == "--output-format") {
      if (args.value(arg, &text, error)) {
        if (text != "jsonl" && text != "csv") {
          *error = arg + " is jsonl or csv, not \"" + text + "\"";
        } else {
          (arg == "--format" ? o->format : o->outputFormat) = text;
        }
      }
    } else if (arg == "--mode") {
      if (args.value(arg, &o->mode, error) && o->mode != "APC" && o->mode != "NAC")
        *error = "--mode is APC or NAC, not \"" + o->mode + "\"";
    } else if (arg == "--threads") {
      if (args.value(arg, &text, error)) parseCount(arg, text, &o->threads, error);
    } else if (arg == "--buffer-size") {
      if (args.value(arg, &text, error)) parseCount(arg, text, &o->bufferSize, error);
    } else if (arg == "--column-map") {
      args.value(arg, &o->columnMap, error);
    } else if (arg == "--summary") {
      args.value(arg, &o->summary, error);
    } else if (arg == "--report") {
      args.value(arg, &o->report, error);
    } else if (arg == "--key-file") {
      args.value(arg, &o->keyFile, error);
    } else if (arg == "--plugin") {
      args.value(arg, &o->plugin, error);
    } else if (arg == "--normalise-codes" || arg == "--normalize-codes") {
      o->normaliseCodes = true;
      args.noValue(arg, error);
    } else if (arg == "--quiet") {
      o->quiet = true;
      args.noValue(arg, error);
    } else if (arg == "--print-column-map") {
      o->printColumnMap = true;
      args.noValue(arg, error);
    } else if (arg.size() > 1 && arg[0] == '-') {
      *error = "unknown option " + arg + " (see ktl group --help)";
    } else if (!haveInput) {
      o->input = arg;
      haveInput = true;
    } else {
      *error = "give one input, not several (see ktl group --help)";
    }
  }
  return error->empty();
}

static bool endsWith(const std::string& text, const char* tail) {
  const std::size_t n = std::strlen(tail);
  return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

static bool readTextFile(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream content;
  content << in.rdbuf();
  *text = content.str();
  return true;
}

constexpr std::size_t kMaxThreads = 1024;

static bool samePath(const std::string& a, const std::string& b) {
  std::error_code ignored;
  return std::filesystem::equivalent(a, b, ignored);
}

// Also true for two names of one file that does not exist yet.
static bool sameTarget(const std::string& a, const std::string& b) {
  if (samePath(a, b)) return true;
  std::error_code errorA;
  std::error_code errorB;
  const auto absoluteA = std::filesystem::absolute(a, errorA).lexically_normal();
  const auto absoluteB = std::filesystem::absolute(b, errorB).lexically_normal();
  return !errorA && !errorB && absoluteA == absoluteB;
}

// Records are handed to the workers in batches, so that threads meet rarely.
constexpr std::size_t kBatchRecords = 32;
constexpr std::size_t kBatchBytes = 256 << 10;
// Batches in flight per thread: enough to keep every thread busy while the writer waits for
// the oldest batch, few enough that memory stays small.
constexpr std::size_t kBatchesPerThread = 3;

// A batch's records and texts are made afresh for each use rather than reused: a reused string
// keeps the capacity of the longest record it ever held, and over a long input every slot
// meets a long spell, so memory would creep up with the input's length.
struct Batch {
  std::vector<InputRecord> records;
  std::size_t count = 0;
  std::uint64_t bytesRead = 0;  // input consumed once this batch was read
  OutputText out;
  RunStats stats;
};

struct Worker {
  std::vector<char> buffer;
  BuiltRequest built;
  RecordOrigin origin;
};

struct Summary {
  std::string start, end;
  double seconds = 0;
  std::uint64_t inputBytes = 0;
  std::vector<std::string> outputs;
  Preparation preparation;
};

static std::string summaryText(const GroupOptions& o, const Plugin& plugin, const Summary& s,
                               const RunStats& stats) {
  std::string t;
  char line[512];
  const double rate = s.seconds > 0 ? static_cast<double>(stats.spells) / s.seconds : 0;
  std::snprintf(line, sizeof line, "ktl group: %s spells, %s episodes in %.2f s (%s spells/s)\n",
                withSeparators(stats.spells).c_str(), withSeparators(stats.episodes).c_str(),
                s.seconds, withSeparators(static_cast<std::uint64_t>(rate)).c_str());
  t += line;
  t += "  failed       " + withSeparators(stats.failedSpells) + " spells, " +
       withSeparators(stats.failedEpisodes) + " episodes\n";
  if (stats.spellsOutputHidden > 0) {
    t += "               (and " + withSeparators(stats.spellsOutputHidden) +
         " spells of a mode without spell-level results, such as NAC, judged by their "
         "episodes alone)\n";
  }
  t += "  not grouped  " + withSeparators(stats.badRecords) + " bad records, " +
       withSeparators(stats.ungrouped) + " refused by the plug-in\n";
  t += "  input        " + (o.input == "-" ? std::string("standard input") : o.input) + " (" +
       o.format + ")\n";
  for (const std::string& output : s.outputs)
    t += "  output       " + (output == "-" ? std::string("standard output") : output) + "\n";
  t += "  plug-in      " + plugin.name() + " " + plugin.version() + "\n";
  t +=
      "  reference    " + s.preparation.folder + " (sha1:" + s.preparation.fingerprint.sha1 + ")\n";
  if (o.normaliseCodes) {
    t += "  normalised   " + withSeparators(stats.normalised.diagnosisCodes) + " diagnosis and " +
         withSeparators(stats.normalised.procedureCodes) + " procedure codes";
    std::string parts;
    for (std::size_t i = 0; i < kCodeChangeCount; ++i) {
      if (stats.normalised.changes[i] == 0) continue;
      parts += (parts.empty() ? "" : ", ") + withSeparators(stats.normalised.changes[i]) + " " +
               codeChangeName(static_cast<CodeChange>(i));
    }
    t += parts.empty() ? "\n" : " (" + parts + ")\n";
  }
  std::vector<std::pair<std::uint64_t, std::string>> ranked;
  if (!stats.errorsByFieldAndMessage.empty()) {
    t += "  errors       " + withSeparators(stats.errors) + ", by field and message:\n";
    std::vector<std::pair<std::uint64_t, std::pair<std::string, std::string>>> errors;
    for (const auto& e : stats.errorsByFieldAndMessage) errors.push_back({e.second, e.first});
    std::stable_sort(errors.begin(), errors.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    for (std::size_t i = 0; i < errors.size() && i < 15; ++i) {
      std::snprintf(line, sizeof line, "    %10s  %-12s %s\n",
                    withSeparators(errors[i].first).c_str(), errors[i].second.first.c_str(),
                    errors[i].second.second.c_str());
      t += line;
    }
    if (errors.size() > 15) {
      const std::size_t more = errors.size() - 15;
      t += "    ... and " + std::to_string(more) + (more == 1 ? " more kind\n" : " more kinds\n");
    }
  }
  if (!stats.dominantServiceLines.empty()) {
    t += "  dominant service lines, most frequent first:\n";
    for (const auto& e : stats.dominantServiceLines) ranked.push_back({e.second, e.first});
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    for (std::size_t i = 0; i < ranked.size() && i < 10; ++i) {
      std::snprintf(line, sizeof line, "    %10s  %s\n", withSeparators(ranked[i].first).c_str(),
                    ranked[i].second.c_str());
      t += line;
    }
    if (ranked.size() > 10) t += "    ... and " + std::to_string(ranked.size() - 10) + " more\n";
  }
  return t;
}

static std::string summaryJson(const GroupOptions& o, const Plugin& plugin, const Summary& s,
                               const RunStats& stats, int exitCode) {
  rapidjson::StringBuffer text;
  rapidjson::PrettyWriter<rapidjson::StringBuffer> w(text);
  auto str = [&w](const std::string& value) {
    w.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
  };
  w.StartObject();
  w.Key("Tool");
  w.StartObject();
  w.Key("Name");
  w.String("ktl");
  w.Key("Version");
  w.String(toolVersion());
  w.EndObject();
  w.Key("Plugin");
  w.StartObject();
  w.Key("Name");
  str(plugin.name());
  w.Key("Version");
  str(plugin.version());
  w.Key("Description");
  str(plugin.description());
  w.Key("Path");
  str(plugin.path());
  w.EndObject();
  w.Key("Reference");
  w.StartObject();
  w.Key("Folder");
  str(s.preparation.folder);
  w.Key("Fingerprint");
  str("sha1:" + s.preparation.fingerprint.sha1);
  w.Key("Files");
  w.StartArray();
  for (const ReferenceFile& file : s.preparation.fingerprint.files) {
    w.StartObject();
    w.Key("Name");
    str(file.name);
    w.Key("Bytes");
    w.Uint64(file.bytes);
    w.Key("Sha1");
    str(file.sha1);
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  w.Key("Input");
  w.StartObject();
  w.Key("Path");
  str(o.input);
  w.Key("Format");
  str(o.format);
  w.Key("Bytes");
  w.Uint64(s.inputBytes);
  w.Key("Records");
  w.Uint64(stats.spells);
  w.EndObject();
  w.Key("Outputs");
  w.StartObject();
  w.Key("Format");
  str(o.outputFormat);
  w.Key("Paths");
  w.StartArray();
  for (const std::string& output : s.outputs) str(output);
  w.EndArray();
  // The rows each output holds besides a header: the episode, spell and error files, or one
  // answer per record.
  const std::uint64_t rows[] = {o.outputFormat == "csv" ? stats.episodes : stats.spells,
                                stats.spells, stats.errors};
  w.Key("Files");
  w.StartArray();
  for (std::size_t i = 0; i < s.outputs.size() && i < 3; ++i) {
    w.StartObject();
    w.Key("Path");
    str(s.outputs[i]);
    w.Key("Records");
    w.Uint64(rows[i]);
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  w.Key("Mode");
  str(o.mode);
  w.Key("Threads");
  w.Uint64(o.threads);
  w.Key("NormaliseCodes");
  w.Bool(o.normaliseCodes);
  if (o.format == "csv") {
    w.Key("ColumnMap");
    str(o.columnMap.empty() ? std::string("built-in") : o.columnMap);
  }
  w.Key("Spells");
  w.Uint64(stats.spells);
  w.Key("FailedSpells");
  w.Uint64(stats.failedSpells);
  w.Key("SpellsWithoutSpellResult");
  w.Uint64(stats.spellsOutputHidden);
  w.Key("Episodes");
  w.Uint64(stats.episodes);
  w.Key("FailedEpisodes");
  w.Uint64(stats.failedEpisodes);
  w.Key("BadRecords");
  w.Uint64(stats.badRecords);
  w.Key("UngroupedRecords");
  w.Uint64(stats.ungrouped);
  w.Key("ErrorCount");
  w.Uint64(stats.errors);
  w.Key("Errors");
  w.StartArray();
  std::vector<std::pair<std::uint64_t, std::pair<std::string, std::string>>> errors;
  for (const auto& e : stats.errorsByFieldAndMessage) errors.push_back({e.second, e.first});
  std::stable_sort(errors.begin(), errors.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& e : errors) {
    w.StartObject();
    w.Key("Field");
    str(e.second.first);
    w.Key("Message");
    str(e.second.second);
    w.Key("Count");
    w.Uint64(e.first);
    writeErrorKindDetail(stats.breakdown, e.second, &w);
    w.EndObject();
  }
  w.EndArray();
  writeBreakdown(stats.breakdown, &w);
  w.Key("DominantServiceLines");
  w.StartArray();
  std::vector<std::pair<std::uint64_t, std::string>> ranked;
  for (const auto& e : stats.dominantServiceLines) ranked.push_back({e.second, e.first});
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& e : ranked) {
    w.StartObject();
    w.Key("ServiceLine");
    str(e.second);
    w.Key("Count");
    w.Uint64(e.first);
    w.EndObject();
  }
  w.EndArray();
  w.Key("NormalisedCodes");
  w.StartObject();
  w.Key("Diagnosis");
  w.Uint64(stats.normalised.diagnosisCodes);
  w.Key("Procedure");
  w.Uint64(stats.normalised.procedureCodes);
  w.Key("Changes");
  w.StartObject();
  for (std::size_t i = 0; i < kCodeChangeCount; ++i) {
    w.Key(codeChangeName(static_cast<CodeChange>(i)));
    w.Uint64(stats.normalised.changes[i]);
  }
  w.EndObject();
  w.EndObject();
  w.Key("BufferRetries");
  w.Uint64(stats.bufferRetries);
  w.Key("Start");
  str(s.start);
  w.Key("End");
  str(s.end);
  w.Key("ElapsedSeconds");
  w.Double(s.seconds);
  w.Key("SpellsPerSecond");
  w.Double(s.seconds > 0 ? static_cast<double>(stats.spells) / s.seconds : 0.0);
  w.Key("PeakMemoryKiB");
  w.Uint64(peakMemoryKiB());
  w.Key("ExitCode");
  w.Int(exitCode);
  w.EndObject();
  return std::string(text.GetString(), text.GetSize()) + "\n";
}

int runGroup(const std::vector<std::string>& argv) {
  const char* kCommand = "group";
  GroupOptions o;
  std::string error;
  if (!parseGroupOptions(argv, &o, &error)) {
    reportError(kCommand, error);
    return kExitFailure;
  }
  if (o.help) {
    std::fputs(kGroupHelp, stdout);
    return kExitSuccess;
  }
  if (o.printColumnMap) {
    std::fputs(
        "# Format: ITEM = COLUMN for a single item; ITEM[] = COLUMN, A01..A20 for a list in\n"
        "# column order; @spell-key, @episode-key, @delimiter (auto, comma, pipe, tab,\n"
        "# semicolon) and @no-value (texts that mean no value, besides the empty field).\n",
        stdout);
    std::fputs(defaultColumnMapText(), stdout);
    return kExitSuccess;
  }
  if (o.ref.empty()) {
    reportError(kCommand, "name the reference folder with --ref REFDIR (see ktl group --help)");
    return kExitFailure;
  }

  // What to read.
  if (o.format.empty()) o.format = endsWith(o.input, ".csv") ? "csv" : "jsonl";
  if (o.outputFormat.empty()) o.outputFormat = o.format;
  const bool csvIn = o.format == "csv";
  const bool csvOut = o.outputFormat == "csv";
  if (o.mode.empty() && csvIn) o.mode = "APC";
  if (o.threads == 0) {
    o.threads = std::thread::hardware_concurrency();
    if (o.threads == 0) o.threads = 1;
  }
  if (o.threads > kMaxThreads) {
    reportError(kCommand, "--threads takes 1 to " + std::to_string(kMaxThreads) +
                              " (more threads than cores only add memory)");
    return kExitFailure;
  }
  ColumnMap columnMap;
  if (csvIn) {
    std::string text = defaultColumnMapText();
    if (!o.columnMap.empty() && !readTextFile(o.columnMap, &text)) {
      reportError(kCommand, "cannot read the column map " + o.columnMap);
      return kExitFailure;
    }
    if (!parseColumnMap(text, &columnMap, &error)) {
      reportError(kCommand,
                  (o.columnMap.empty() ? "the built-in column map" : o.columnMap) + ", " + error);
      return kExitFailure;
    }
  } else if (!o.columnMap.empty()) {
    reportError(kCommand, "--column-map is for csv input; this input is read as jsonl");
    return kExitFailure;
  }

  std::FILE* in = stdin;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> inFile(nullptr, &std::fclose);
  Summary summary;
  if (o.input == "-") {
    setBinaryMode(stdin);
  } else {
    inFile.reset(std::fopen(o.input.c_str(), "rb"));
    if (!inFile) {
      reportError(kCommand, "cannot read the input " + o.input + ": " + std::strerror(errno));
      return kExitFailure;
    }
    in = inFile.get();
    std::error_code ignored;
    const auto size = std::filesystem::file_size(o.input, ignored);
    if (!ignored) summary.inputBytes = size;
  }

  // Where to write.
  std::vector<std::string> outputs;
  if (csvOut) {
    std::string prefix = o.output;
    if (prefix.empty()) {
      if (o.input == "-") {
        reportError(kCommand, "csv output goes to three files: name their prefix with -o PREFIX");
        return kExitFailure;
      }
      prefix = endsWith(o.input, ".csv") ? o.input.substr(0, o.input.size() - 4) : o.input;
    }
    if (prefix == "-") {
      reportError(kCommand,
                  "csv output goes to three files, not standard output: give -o "
                  "PREFIX, or --output-format jsonl");
      return kExitFailure;
    }
    outputs = {prefix + ".episodes.csv", prefix + ".spells.csv", prefix + ".errors.csv"};
  } else {
    outputs = {o.output.empty() ? std::string("-") : o.output};
  }
  for (const std::string& output : outputs) {
    if (o.input != "-" && output != "-" && samePath(output, o.input)) {
      reportError(kCommand, "the output " + output + " is the input; choose another -o");
      return kExitFailure;
    }
  }
  if (!o.summary.empty() && o.summary != "-" && o.input != "-" && samePath(o.summary, o.input)) {
    reportError(kCommand, "the summary file is the input; choose another --summary");
    return kExitFailure;
  }
  for (const std::string& output : outputs) {
    if (!o.summary.empty() && (o.summary == "-" ? output == "-" : sameTarget(o.summary, output))) {
      reportError(kCommand, "the summary file is the output " + output +
                                "; choose another --summary");
      return kExitFailure;
    }
  }

  if (!o.report.empty()) {
    std::vector<std::string> taken = outputs;
    if (o.input != "-") taken.push_back(o.input);
    if (!o.summary.empty()) taken.push_back(o.summary);
    for (const std::string& other : taken) {
      if (o.report == "-" ? other == "-" : sameTarget(o.report, other)) {
        reportError(kCommand, "the report file is also " + other + "; choose another --report");
        return kExitFailure;
      }
    }
  }

  Plugin plugin;
  if (!plugin.open(o.plugin, &error)) {
    reportError(kCommand, error);
    return kExitFailure;
  }
  if (!preparePlugin(plugin, o.ref, o.keyFile, true, &summary.preparation, &error)) {
    reportError(kCommand, error);
    return kExitFailure;
  }
  if (!summary.preparation.prepared) {
    reportError(kCommand, preparationFailureText(summary.preparation, true));
    return kExitFailure;
  }
  OutputColumns columns;
  if (!outputColumnsFromSchema(plugin.schema(), &columns)) {
    reportError(kCommand, "the plug-in's schema document could not be read");
    return kExitFailure;
  }

  std::unique_ptr<JsonLinesSource> jsonSource;
  std::unique_ptr<ExtractSource> extractSource;
  if (csvIn) {
    extractSource = std::make_unique<ExtractSource>(in, columnMap);
    if (!extractSource->start(&error)) {
      reportError(kCommand,
                  (o.input == "-" ? std::string("standard input") : o.input) + ": " + error);
      return kExitFailure;
    }
    const std::vector<std::string>& missing = extractSource->map().missingColumns;
    if (!missing.empty() && !o.quiet) {
      std::string list;
      for (std::size_t i = 0; i < missing.size() && i < 8; ++i)
        list += (i > 0 ? ", " : "") + missing[i];
      if (missing.size() > 8) list += " and " + std::to_string(missing.size() - 8) + " more";
      std::fprintf(stderr,
                   "ktl group: note: the extract has no column %s; those items are not "
                   "sent\n",
                   list.c_str());
    }
  } else {
    jsonSource = std::make_unique<JsonLinesSource>(in);
  }

  std::vector<std::unique_ptr<OutputFile>> files;
  for (const std::string& output : outputs) {
    files.push_back(std::make_unique<OutputFile>());
    if (output == "-") setBinaryMode(stdout);
    if (!files.back()->open(output, &error)) {
      reportError(kCommand, error);
      return kExitFailure;
    }
  }
  if (csvOut) {
    files[0]->write(episodeFileHeader(columns));
    files[1]->write(spellFileHeader(columns));
    files[2]->write(errorFileHeader());
  }

  const BuildOptions buildOptions{o.mode, o.normaliseCodes};
  const OutputFormat outputFormat = csvOut ? OutputFormat::Csv : OutputFormat::JsonLines;
  const BoundColumnMap* bound = csvIn ? &extractSource->map() : nullptr;
  std::vector<Worker> workers(o.threads);
  for (Worker& worker : workers) worker.buffer.resize(std::max(o.bufferSize, kMinProcessBuffer));

  auto produce = [&](Batch& batch) {
    batch.records.clear();
    batch.count = 0;
    std::size_t bytes = 0;
    while (batch.count < kBatchRecords && bytes < kBatchBytes) {
      InputRecord& record = batch.records.emplace_back();
      const bool got = csvIn ? extractSource->next(&record) : jsonSource->next(&record);
      if (!got) break;
      ++batch.count;
      bytes += record.text.size();
      for (const CsvRow& row : record.rows) bytes += row.bytes();
    }
    batch.bytesRead = csvIn ? extractSource->bytesRead() : jsonSource->bytesRead();
    return batch.count > 0;
  };

  auto work = [&](Batch& batch, std::size_t index) {
    Worker& worker = workers[index];
    batch.out = OutputText();
    batch.stats = RunStats();
    for (std::size_t i = 0; i < batch.count; ++i) {
      const InputRecord& record = batch.records[i];
      BuiltRequest& built = worker.built;
      if (!record.problem.empty()) {
        built = BuiltRequest();
        built.problem = record.problem;
        built.problemValue = record.problemValue;
        // A broken row is still one episode of the output.
        if (csvIn) built.episodeIds.emplace_back();
      } else if (csvIn) {
        buildExtractRequest(*bound, buildOptions, record.rows, &built, &batch.stats.normalised);
      } else {
        checkJsonRequest(record.text, buildOptions, &built, &batch.stats.normalised);
      }
      RecordOrigin& origin = worker.origin;
      origin.record = record.record;
      origin.line = record.line;
      origin.spellId = built.spellId;
      origin.mode = built.mode;
      origin.episodeIds = built.episodeIds;
      origin.episodeLines = record.rowLines;
      origin.spellOutputHidden = columns.hidesSpellOutput(built.mode);
      if (!built.problem.empty()) {
        const std::string answer =
            errorResponse(built.problem, built.problemValue, built.episodeIds);
        formatResponse(outputFormat, columns, origin, answer, true, &batch.out, &batch.stats);
        continue;
      }
      std::string_view response;
      std::size_t retries = 0;
      if (!plugin.process(built.json, worker.buffer, &response, &retries)) response = {};
      batch.stats.bufferRetries += retries;
      formatResponse(outputFormat, columns, origin, response, false, &batch.out, &batch.stats);
    }
  };

  RunStats total;
  Progress progress(!o.quiet && isTerminal(stderr), summary.inputBytes);
  bool writeFailed = false;
  auto consume = [&](Batch& batch) {
    if (!files[0]->write(batch.out.main) ||
        (csvOut && (!files[1]->write(batch.out.spells) || !files[2]->write(batch.out.errors)))) {
      writeFailed = true;
      return false;
    }
    total.add(batch.stats);
    progress.update(total.spells, batch.bytesRead);
    return true;
  };

  summary.start = utcNow();
  const auto started = std::chrono::steady_clock::now();
  bool finished = false;
  try {
    finished = runOrdered<Batch>(o.threads, o.threads * kBatchesPerThread, produce, work, consume);
  } catch (const std::exception& e) {
    progress.finish();
    reportError(kCommand, std::string("the run stopped: ") + e.what());
    return kExitFailure;
  }
  progress.finish();
  summary.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  summary.end = utcNow();
  const bool readFailed = csvIn ? extractSource->failed() : jsonSource->failed();
  if (!finished || writeFailed || readFailed) {
    reportError(kCommand, readFailed ? "reading the input failed; no output was kept"
                                     : "writing the output failed (is the disk full?); no "
                                       "output was kept");
    return kExitFailure;
  }
  for (auto& file : files) {
    if (!file->commit(&error)) {
      reportError(kCommand, error);
      return kExitFailure;
    }
  }
  summary.outputs = outputs;
  const int exitCode = total.badRecords + total.ungrouped > 0 ? kExitRecordErrors : kExitSuccess;
  const std::string json =
      o.summary.empty() && o.report.empty() ? "" : summaryJson(o, plugin, summary, total, exitCode);
  if (!o.summary.empty()) {
    OutputFile file;
    if (!file.open(o.summary, &error) || !file.write(json) || !file.commit(&error)) {
      reportError(kCommand, error.empty() ? "cannot write the summary " + o.summary : error);
      return kExitFailure;
    }
  }
  if (!o.report.empty() && !writeRunReport(json, o.report, &error)) {
    reportError(kCommand, error);
    return kExitFailure;
  }
  if (!o.quiet) std::fputs(summaryText(o, plugin, summary, total).c_str(), stderr);
  if (exitCode == kExitRecordErrors && !o.quiet) {
    std::fprintf(stderr,
                 "ktl group: %s records could not be read or grouped; each has an "
                 "\"INPUT\" or \"PLUGIN\" error in the output\n",
                 withSeparators(total.badRecords + total.ungrouped).c_str());
  }
  return exitCode;
}

}  // namespace cli
}  // namespace ktl
