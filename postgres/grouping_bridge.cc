#include "grouping_bridge.h"

#include <pthread.h>
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <signal.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch/column_map.h"
#include "batch/csv.h"
#include "batch/preparation.h"
#include "batch/request_builder.h"
#include "batch/response_formatter.h"
#include "batch/run_stats.h"
#include "line_reader.h"
#include "platform.h"
#include "util/json_limits.h"

namespace {

namespace batch = ktl::batch;

// The synthetic column that carries a spell's Id into the rows of spell_request.
constexpr char kSpellColumn[] = "ktl1920 spell";
constexpr std::size_t kMaxCsvLine = std::size_t{256} << 20;
// The deepest nesting of arrays and objects read here. Requests and responses have five levels;
// the readers recurse, and a server process's stack is a few megabytes, which the server
// itself also needs.
constexpr std::size_t kMaxDepth = 256;

// A table of texts with a null mark per cell, the last one asked for.
struct Table {
  std::vector<std::string> columns;
  std::vector<std::string> cells;  // row by row
  std::vector<bool> present;

  void clear() {
    columns.clear();
    cells.clear();
    present.clear();
  }
  void add(std::string_view text, bool isPresent) {
    cells.emplace_back(text);
    present.push_back(isPresent);
  }
  void add(std::string_view text) { add(text, !text.empty()); }
  std::size_t rows() const { return columns.empty() ? 0 : cells.size() / columns.size(); }
};

// The environment's key variables as the server started with them, put back when the key-file
// setting is emptied after a preparation set the variables for another file.
struct StartingKey {
  std::optional<std::string> key;
  std::optional<std::string> keyFile;
};

struct Bridge {
  batch::Plugin plugin;
  bool opened = false;
  std::string pluginPath;
  StartingKey startingKey;

  bool prepared = false;
  std::string folder;   // of the last successful preparation, as set
  std::string keyFile;  // the same
  batch::Preparation preparation;
  batch::OutputColumns columns;
  std::string schema;
  // The built-in column map: bound to its own column names for the "Column" of error rows, and
  // the map that spell_request builds requests with.
  bool columnMapRead = false;
  batch::ColumnMap columnMap;
  batch::BoundColumnMap ownColumns;

  std::vector<char> buffer;
  std::string result;
  std::string message, detail, hint;
  Table table;
};

// Every signal held back from this thread while it lives. The threads that preparing starts
// (the fingerprint's, the plug-in's) inherit the mask, so none of them ever runs one of the
// server's signal handlers; the signals wait for this thread, which takes them afterwards.
class BlockedSignals {
 public:
  BlockedSignals() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous_);
  }
  BlockedSignals(const BlockedSignals&) = delete;
  BlockedSignals& operator=(const BlockedSignals&) = delete;
  ~BlockedSignals() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

 private:
  sigset_t previous_;
};

// One per process and never destroyed: the server may exit from anywhere.
Bridge& bridge() {
  static Bridge* const instance = new Bridge();
  return *instance;
}

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool fail(KtlProblem* problem, std::string message, std::string detail, std::string hint) {
  Bridge& b = bridge();
  b.message = std::move(message);
  b.detail = std::move(detail);
  b.hint = std::move(hint);
  problem->message = b.message.c_str();
  problem->detail = b.detail.c_str();
  problem->hint = b.hint.c_str();
  return false;
}

// A problem whose texts are static, for when there is no memory to copy any.
bool failStatic(KtlProblem* problem, const char* message) {
  problem->message = message;
  problem->detail = "";
  problem->hint = "";
  return false;
}

// Runs body, turning any exception into a problem: nothing may leave towards the C side, not
// even one thrown while a problem is being written.
template <typename Body>
bool guarded(KtlProblem* problem, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return failStatic(problem, "ktl1920 ran out of memory");
  } catch (const std::exception& e) {
    try {
      return fail(problem, std::string("ktl1920 failed: ") + e.what(), "", "");
    } catch (...) {
      return failStatic(problem, "ktl1920 failed");
    }
  } catch (...) {
    return failStatic(problem, "ktl1920 failed");
  }
}

// Reads the built-in column map, once: spell_request builds requests with it, and bound to its
// own column names it gives the "Column" of error rows.
bool loadColumnMap(KtlProblem* problem) {
  Bridge& b = bridge();
  if (b.columnMapRead) return true;
  batch::ColumnMap map;
  std::string mapError;
  if (!batch::parseColumnMap(batch::defaultColumnMapText(), &map, &mapError))
    return fail(problem, "ktl1920's built-in column map cannot be read", mapError, "");
  // The map's own column names, each once, as the header of an extract with the usual names.
  std::vector<std::string> header;
  auto addColumn = [&header](const std::string& name) {
    for (const std::string& known : header) {
      if (known == name) return;
    }
    header.push_back(name);
  };
  for (const std::string& name : map.spellKey) addColumn(name);
  for (const std::string& name : map.spellId) addColumn(name);
  if (!map.episodeKey.empty()) addColumn(map.episodeKey);
  for (const batch::MappedItem& item : map.items) {
    for (const std::string& name : item.columns) addColumn(name);
  }
  if (!batch::bindColumnMap(map, header, &b.ownColumns, &mapError))
    return fail(problem, "ktl1920's built-in column map cannot be bound", mapError, "");
  b.columnMap = std::move(map);
  b.columnMapRead = true;
  return true;
}

bool openPlugin(const char* path, KtlProblem* problem) {
  Bridge& b = bridge();
  if (b.opened) {
    if (b.pluginPath == path) return true;
    return fail(problem, "ktl1920.plugin changed after this session loaded the plug-in",
                "loaded: " + b.pluginPath + "; now set: " + path,
                "A session keeps the plug-in it loaded first: reconnect to use another one.");
  }
  std::string error;
  if (!b.plugin.open(path, &error)) {
    // The loader's advice names ktl's option; the hint below names the setting instead.
    const std::size_t advice = error.find("\n  (check the path given with --plugin)");
    if (advice != std::string::npos) error.erase(advice);
    return fail(problem, std::string("cannot load the grouping plug-in ") + path, error,
                "Install the ktl1920 package, or have a superuser set ktl1920.plugin to the "
                "plug-in's full path (libktl1920.so.1).");
  }
  b.opened = true;
  b.pluginPath = path;
  b.startingKey.key = variable("KTL_REFERENCE_KEY");
  b.startingKey.keyFile = variable("KTL_REFERENCE_KEY_FILE");
  return true;
}

// Puts the key variables back as the server started with them.
void restoreStartingKey() {
  const StartingKey& start = bridge().startingKey;
  if (start.key) {
    ktl::setEnvironment("KTL_REFERENCE_KEY", *start.key);
  } else {
    ktl::unsetEnvironment("KTL_REFERENCE_KEY");
  }
  if (start.keyFile) {
    ktl::setEnvironment("KTL_REFERENCE_KEY_FILE", *start.keyFile);
  } else {
    ktl::unsetEnvironment("KTL_REFERENCE_KEY_FILE");
  }
}

// The report's "Error", the cause of a failed preparation; empty when it has none.
std::string reportedError(const std::string& report) {
  rapidjson::Document document;
  document.Parse(report.data(), report.size());
  if (document.HasParseError() || !document.IsObject()) return std::string();
  auto error = document.FindMember("Error");
  if (error == document.MemberEnd() || !error->value.IsString()) return std::string();
  return std::string(error->value.GetString(), error->value.GetStringLength());
}

// The problem of a folder or key file preparePlugin would not use (error says why).
bool failUnusable(KtlProblem* problem, const char* folder, const std::string& error) {
  if (error.rfind("the key file ", 0) == 0) {
    return fail(problem, "the key file that ktl1920.key_file names cannot be used", error,
                "A superuser sets ktl1920.key_file to the file that holds the reference set's "
                "key, readable by the server's user.");
  }
  const bool manifest = error.find("manifest") != std::string::npos;
  return fail(problem, std::string("the reference folder ") + folder + " cannot be used", error,
              manifest ? "The folder's files differ from the set its MANIFEST.json signs off: "
                         "restore the set as it was issued, or have a superuser point "
                         "ktl1920.reference_folder at the right folder."
                       : "A superuser sets ktl1920.reference_folder to the folder that holds "
                         "the six .csv.enc reference files.");
}

// The problem of a preparation the plug-in refused, with a hint drawn from its report and
// from whether a key is set at all.
bool failUnprepared(KtlProblem* problem, const batch::Preparation& preparation) {
  const std::string cause = reportedError(preparation.report);
  const bool wrongKey = cause.find("key is probably wrong") != std::string::npos;
  const bool keySet = std::getenv("KTL_REFERENCE_KEY") != nullptr ||
                      std::getenv("KTL_REFERENCE_KEY_FILE") != nullptr;
  std::string hint;
  if (!keySet) {
    hint =
        "No reference key is set: a superuser sets ktl1920.key_file to the file that holds "
        "the key of this reference set.";
  } else if (wrongKey) {
    hint =
        "The key is probably wrong: a superuser sets ktl1920.key_file to the file that "
        "holds the key of the set in ktl1920.reference_folder.";
  } else {
    hint =
        "Check that ktl1920.key_file holds the key of the set in ktl1920.reference_folder "
        "and that the set's files are complete.";
  }
  return fail(problem,
              "the grouping plug-in could not be prepared with " + preparation.folder +
                  (cause.empty() ? std::string() : ": " + cause),
              "The plug-in reported: " + preparation.report, hint);
}

bool prepare(const char* plugin, const char* folder, const char* keyFile, KtlProblem* problem) {
  Bridge& b = bridge();
  if (!loadColumnMap(problem) || !openPlugin(plugin, problem)) return false;
  if (*folder == '\0') {
    return fail(problem, "ktl1920.reference_folder is not set", "",
                "A superuser names the folder of the encrypted reference set, e.g. ALTER SYSTEM "
                "SET ktl1920.reference_folder = '/srv/ktl/reference/'; SELECT pg_reload_conf();");
  }
  if (b.prepared && b.folder == folder && b.keyFile == keyFile) return true;
  b.prepared = false;
  if (*keyFile == '\0') restoreStartingKey();
  std::string error;
  batch::Preparation preparation;
  bool usable = false;
  {
    const BlockedSignals blocked;
    usable = batch::preparePlugin(b.plugin, folder, keyFile, true, false, &preparation, &error);
  }
  if (!usable) return failUnusable(problem, folder, error);
  if (!preparation.prepared) return failUnprepared(problem, preparation);
  std::string schema = b.plugin.schema();
  batch::OutputColumns columns;
  if (!batch::outputColumnsFromSchema(schema, &columns))
    return fail(problem, "the grouping plug-in gave a schema ktl1920 cannot read", schema, "");
  b.preparation = std::move(preparation);
  b.schema = std::move(schema);
  b.columns = std::move(columns);
  b.folder = folder;
  b.keyFile = keyFile;
  b.prepared = true;
  return true;
}

bool ready(KtlProblem* problem) {
  if (bridge().prepared) return true;
  return fail(problem, "ktl1920 is not prepared", "", "");
}

// "SpellId" as spell_id, "DominantNpoc" as dominant_npoc, "PROCODET" as procodet.
std::string snakeCase(std::string_view name) {
  std::string out;
  auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  auto lower = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (upper(c) && i > 0 &&
        (lower(name[i - 1]) || (upper(name[i - 1]) && i + 1 < name.size() && lower(name[i + 1])))) {
      out.push_back('_');
    }
    out.push_back(upper(c) ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return out;
}

// Reads CSV text as ktl writes it into table: the header's names (snake case) and the rows,
// without their first skip columns.
bool readCsv(const std::string& header, const std::string& text, std::size_t skip, Table* table) {
  table->clear();
  const std::string all = header + text;
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(
      fmemopen(const_cast<char*>(all.data()), all.size(), "r"), &std::fclose);
  if (file == nullptr) return false;
  ktl::LineReader lines(file.get(), kMaxCsvLine);
  batch::CsvReader reader(&lines, ',', kMaxCsvLine, true);
  batch::CsvRow row;
  std::string problem;
  bool ok = true;
  bool first = true;
  for (;;) {
    const batch::CsvReader::Status status = reader.next(&row, &problem);
    if (status == batch::CsvReader::Status::End) break;
    if (status == batch::CsvReader::Status::Broken || row.size() < skip ||
        (!first && row.size() != table->columns.size() + skip)) {
      ok = false;
      break;
    }
    for (std::size_t i = skip; i < row.size(); ++i) {
      if (first) {
        table->columns.push_back(snakeCase(row[i]));
      } else {
        table->add(row[i]);
      }
    }
    first = false;
  }
  return ok;
}

// One scalar of an episode row as its text; false for an array or an object.
bool cellText(const rapidjson::Value& value, std::string* text) {
  text->clear();
  if (value.IsString()) {
    text->assign(value.GetString(), value.GetStringLength());
  } else if (value.IsBool()) {
    *text = value.GetBool() ? "true" : "false";
  } else if (!value.IsNull()) {
    return false;
  }
  return true;
}

std::string upperCase(std::string_view name) {
  std::string out(name);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// The header of a spell's episode rows: kSpellColumn, then every member name met, upper-cased,
// in the order first met. (*positions)[e] holds the columns of episode e's members, in order.
bool readEpisodeHeader(const rapidjson::Document& document, const std::string& hint,
                       std::vector<std::string>* header,
                       std::vector<std::vector<std::size_t>>* positions, KtlProblem* problem) {
  *header = {kSpellColumn};
  std::size_t number = 0;
  for (const rapidjson::Value& episode : document.GetArray()) {
    ++number;
    if (!episode.IsObject())
      return fail(problem, "episode " + std::to_string(number) + " is not a JSON object", "", hint);
    std::vector<std::size_t>& at = positions->emplace_back();
    for (const auto& member : episode.GetObject()) {
      const std::string name =
          upperCase(std::string_view(member.name.GetString(), member.name.GetStringLength()));
      std::size_t column = 0;
      while (column < header->size() && (*header)[column] != name) ++column;
      if (column == header->size()) header->push_back(name);
      for (std::size_t seen : at) {
        if (seen == column)
          return fail(problem,
                      "episode " + std::to_string(number) + " names the column " + name + " twice",
                      "Column names are matched whatever their case.", hint);
      }
      at.push_back(column);
    }
  }
  return true;
}

// The column map bound to the episodes' header: the spell is kSpellColumn alone, and the
// episode key is left out when no row has it.
bool bindEpisodeColumns(const std::vector<std::string>& header, const std::string& hint,
                        batch::BoundColumnMap* bound, KtlProblem* problem) {
  batch::ColumnMap map = bridge().columnMap;
  map.spellKey = {kSpellColumn};
  map.spellId = {kSpellColumn};
  bool hasEpisodeKey = false;
  for (const std::string& name : header) hasEpisodeKey = hasEpisodeKey || name == map.episodeKey;
  if (!hasEpisodeKey) map.episodeKey.clear();
  std::string error;
  if (!batch::bindColumnMap(map, header, bound, &error))
    return fail(problem, "the episodes' columns cannot be mapped", error, hint);
  return true;
}

// The episodes as rows of the header's columns, each with spellId in its first.
bool episodeRows(const rapidjson::Document& document, const std::vector<std::string>& header,
                 const std::vector<std::vector<std::size_t>>& positions, const char* spellId,
                 std::vector<batch::CsvRow>* rows, KtlProblem* problem) {
  std::vector<std::string> fields(header.size());
  std::string cell;
  std::size_t number = 0;
  for (const rapidjson::Value& episode : document.GetArray()) {
    for (std::string& field : fields) field.clear();
    fields[0] = spellId;
    const std::vector<std::size_t>& at = positions[number++];
    std::size_t i = 0;
    for (const auto& member : episode.GetObject()) {
      if (!cellText(member.value, &cell))
        return fail(problem,
                    "episode " + std::to_string(number) + "'s column " + header[at[i]] +
                        " holds an array or an object",
                    "", "An episode row holds one value per column: texts, numbers or null.");
      fields[at[i++]] = cell;
    }
    rows->emplace_back(fields);
  }
  return true;
}

bool spellRequest(const char* mode, const char* spellId, const char* episodes, const char** text,
                  std::size_t* length, KtlProblem* problem) {
  Bridge& b = bridge();
  if (!loadColumnMap(problem)) return false;
  const std::string hint =
      "Pass the episode rows as a JSON array of objects, one per episode in order, e.g. "
      "jsonb_agg(to_jsonb(e) ORDER BY e.epiorder); their members are the extract's columns.";
  rapidjson::Document document;
  // Numbers keep the digits they were written with: 1.50 stays 1.50, as the column held it.
  document.Parse<rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseIterativeFlag>(episodes);
  if (document.HasParseError())
    return fail(problem, "the episodes are not JSON",
                rapidjson::GetParseError_En(document.GetParseError()), hint);
  if (!document.IsArray()) return fail(problem, "the episodes are not a JSON array", "", hint);
  std::vector<std::string> header;
  std::vector<std::vector<std::size_t>> positions;
  batch::BoundColumnMap bound;
  std::vector<batch::CsvRow> rows;
  if (!readEpisodeHeader(document, hint, &header, &positions, problem) ||
      !bindEpisodeColumns(header, hint, &bound, problem) ||
      !episodeRows(document, header, positions, spellId, &rows, problem))
    return false;
  batch::BuildOptions options;
  options.mode = mode;
  batch::BuiltRequest built;
  batch::NormaliseCounts counts;
  batch::buildExtractRequest(bound, options, rows, &built, &counts);
  b.result = std::move(built.json);
  *text = b.result.data();
  *length = b.result.size();
  return true;
}

bool unnest(KtlRowKind kind, const char* request, const char* response, KtlProblem* problem) {
  Bridge& b = bridge();
  if (!ready(problem)) return false;
  batch::BuildOptions options;
  batch::BuiltRequest built;
  batch::NormaliseCounts counts;
  if (!ktl::isNestedWithin(response, kMaxDepth)) {
    return fail(problem,
                "the response nests deeper than " + std::to_string(kMaxDepth) +
                    " levels: it is not one the plug-in gave",
                "", "Pass the response ktl1920.group gave for the request.");
  }
  if (ktl::isNestedWithin(request, kMaxDepth)) {
    batch::checkJsonRequest(request, options, &built, &counts);
  } else {
    built.problem = "the request nests deeper than " + std::to_string(kMaxDepth) + " levels";
  }
  batch::RecordOrigin origin;
  origin.record = 1;
  origin.line = 1;
  origin.mode = built.mode;
  origin.spellId = built.spellId;
  origin.episodeIds = built.episodeIds;
  origin.spellOutputHidden = b.columns.hidesSpellOutput(origin.mode);
  origin.columns = &b.ownColumns;
  // A request ktl would not have sent gets the answer ktl gives it, whatever the plug-in said.
  std::string own;
  const bool bad = !built.problem.empty();
  if (bad) own = batch::errorResponse(built.problem, built.problemValue, built.episodeIds);
  batch::OutputText out;
  batch::RunStats stats;
  batch::formatResponse(batch::OutputFormat::Csv, b.columns, origin,
                        bad ? std::string_view(own) : std::string_view(response), bad, &out,
                        &stats);
  std::string header;
  const std::string* rows = nullptr;
  switch (kind) {
    case KTL_EPISODE_ROWS:
      header = batch::episodeFileHeader(b.columns);
      rows = &out.main;
      break;
    case KTL_SPELL_ROWS:
      header = batch::spellFileHeader(b.columns);
      rows = &out.spells;
      break;
    case KTL_ERROR_ROWS:
      header = batch::errorFileHeader(b.columns);
      rows = &out.errors;
      break;
  }
  if (rows == nullptr || !readCsv(header, *rows, 2, &b.table))
    return fail(problem, "ktl1920 could not read back the rows it wrote", "", "");
  return true;
}

bool reference(KtlProblem* problem) {
  Bridge& b = bridge();
  if (!ready(problem)) return false;
  Table& table = b.table;
  table.clear();
  table.columns = {"set_name", "set_version", "manifest", "made_at", "fingerprint",
                   "file",     "bytes",       "sha1",     "records"};
  const batch::ManifestCheck& check = b.preparation.manifest;
  const batch::ReferenceFingerprint& fingerprint = b.preparation.fingerprint;
  for (const batch::ReferenceFile& file : fingerprint.files) {
    table.add(check.read ? std::string_view(check.manifest.name) : std::string_view());
    table.add(check.read ? std::string_view(check.manifest.version) : std::string_view());
    table.add(batch::manifestStateName(check.state));
    table.add(check.read ? std::string_view(check.manifest.madeAt) : std::string_view());
    table.add(fingerprint.complete() ? "sha1:" + fingerprint.sha1 : std::string());
    table.add(file.name);
    table.add(std::to_string(file.bytes));
    table.add(file.sha1);
    const ktl::ManifestFile* listed = check.read ? check.manifest.find(file.name) : nullptr;
    table.add(listed != nullptr ? std::to_string(listed->records) : std::string());
  }
  return true;
}

}  // namespace

extern "C" {

bool ktlPrepare(const char* plugin, const char* folder, const char* keyFile, KtlProblem* problem) {
  return guarded(problem, [&] { return prepare(plugin, folder, keyFile, problem); });
}

bool ktlGroup(const char* request, bool trace, const char** text, size_t* length,
              KtlProblem* problem) {
  return guarded(problem, [&] {
    Bridge& b = bridge();
    if (!ready(problem)) return false;
    if (trace && !b.plugin.hasTrace())
      return fail(problem, "this grouping plug-in cannot explain its groupings",
                  "It does not export CS_ProcessTrace.", "");
    if (b.buffer.size() < batch::kMinProcessBuffer) b.buffer.resize(std::size_t{64} << 10);
    std::string_view answer;
    std::size_t retries = 0;
    const bool ok = trace ? b.plugin.processTrace(request, b.buffer, &answer, &retries)
                          : b.plugin.process(request, b.buffer, &answer, &retries);
    if (!ok) return fail(problem, "the grouping plug-in gave no answer to the request", "", "");
    *text = answer.data();
    *length = answer.size();
    return true;
  });
}

bool ktlSchema(const char** text, size_t* length, KtlProblem* problem) {
  return guarded(problem, [&] {
    if (!ready(problem)) return false;
    *text = bridge().schema.data();
    *length = bridge().schema.size();
    return true;
  });
}

bool ktlSpellRequest(const char* mode, const char* spellId, const char* episodes, const char** text,
                     size_t* length, KtlProblem* problem) {
  return guarded(problem,
                 [&] { return spellRequest(mode, spellId, episodes, text, length, problem); });
}

bool ktlUnnest(KtlRowKind kind, const char* request, const char* response, KtlProblem* problem) {
  return guarded(problem, [&] { return unnest(kind, request, response, problem); });
}

bool ktlReference(KtlProblem* problem) {
  return guarded(problem, [&] { return reference(problem); });
}

size_t ktlColumnCount(void) { return bridge().table.columns.size(); }

const char* ktlColumnName(size_t column) { return bridge().table.columns[column].c_str(); }

size_t ktlRowCount(void) { return bridge().table.rows(); }

bool ktlCell(size_t row, size_t column, const char** text, size_t* length) {
  const Table& table = bridge().table;
  const std::size_t i = row * table.columns.size() + column;
  *text = table.cells[i].data();
  *length = table.cells[i].size();
  return table.present[i];
}

}  // extern "C"
