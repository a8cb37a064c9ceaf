// The R package's native side: the plug-in driven through its C exports with the batch
// library's request building, ordered pipeline and output formatting, so that a data frame is
// grouped in this process exactly as ktl group groups an extract. R's API is only used on the
// calling thread: a frame's cells are read into C++ memory before any worker starts.
#include <Rcpp.h>

#include <dlfcn.h>
#include <link.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "batch/column_check.h"
#include "batch/column_map.h"
#include "batch/csv.h"
#include "batch/fingerprint.h"
#include "batch/group_run.h"
#include "batch/group_summary.h"
#include "batch/ordered_pipeline.h"
#include "batch/plugin_loader.h"
#include "batch/record_source.h"
#include "batch/reference_verification.h"
#include "batch/request_builder.h"
#include "batch/response_formatter.h"
#include "batch/run_stats.h"
#include "cpu_count.h"
#include "ktl/trace_printer.h"
#include "r_json.h"
#include "r_tables.h"
#include "text_encoding.h"

using namespace ktl;
using namespace ktl::batch;
using ktl::cli::formatTrace;
using ktl::cli::TraceStyle;
using ktl::rpkg::frameFromCsv;
using ktl::rpkg::frameOf;
using ktl::rpkg::jsonToR;
using ktl::rpkg::ParsedCsv;
using ktl::rpkg::rString;

namespace {

// The library's messages name ktl's options; from R the same choices are function arguments.
std::string inRTerms(std::string message) {
  static const std::pair<const char*, const char*> kWords[] = {
      {"a --column-map file", "a column_map file"},
      {"--column-map", "column_map"},
      {"--allow-missing-columns", "allow_missing_columns = TRUE"},
      {"--no-verify", "verify = FALSE"},
      {"--mode APC|NAC", "mode = \"APC\" or \"NAC\""},
      {"--plugin", "ktl_plugin(path)"},
      {"ktl group --print-column-map shows the format", "ktl_column_map() shows the format"},
      {"ktl schema --ref REFDIR lists the items", "ktl_schema(plugin) lists the items"},
  };
  for (const auto& [from, to] : kWords) {
    for (std::size_t at = message.find(from); at != std::string::npos;
         at = message.find(from, at + std::strlen(to))) {
      message.replace(at, std::strlen(from), to);
    }
  }
  return message;
}

// Wipes a text that held a path to key material once the plug-in has read it.
void wipe(std::string* text) {
  volatile char* bytes = text->data();
  for (std::size_t i = 0; i < text->size(); ++i) bytes[i] = 0;
  text->clear();
}

// One environment variable set for the length of a preparation and put back as it was after.
class ScopedVariable {
 public:
  explicit ScopedVariable(const char* name) : name_(name) {
    const char* old = std::getenv(name);
    if (old != nullptr) previous_ = std::string(old);
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;
  ~ScopedVariable() {
    unsetenv(name_);
    if (previous_) {
      setenv(name_, previous_->c_str(), 1);
      wipe(&*previous_);
    }
  }

  void set(const std::string& value) { setenv(name_, value.c_str(), 1); }
  void unset() { unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> previous_;
};

// A thread's state: the batch library's, and the answer to one request.
struct Worker : RecordWorker {
  InputRecord record;
  OutputText out;
};

// From this many workers on, each reads the frame's rows of its own records.
constexpr std::size_t kWorkersThatRead = 6;

// The frame's rows a record holds: first, and how many.
struct RowRange {
  std::size_t first = 0;
  std::size_t count = 0;
};

struct FrameBatch {
  std::vector<InputRecord> records;
  std::vector<RowRange> ranges;  // the frame's rows of each record, read by the worker
  std::size_t count = 0;
  OutputText out;
  RunStats stats;
  // The rows of the three files, split by the worker: episodes, spells, errors.
  std::unique_ptr<ParsedCsv> parsed[3];
};

struct RequestBatch {
  std::size_t first = 0;
  std::size_t count = 0;
  RunStats stats;
};

BuildOptions buildOptions(const std::string& mode, bool normalise) {
  BuildOptions options;
  options.mode = mode;
  options.normaliseCodes = normalise;
  return options;
}

// A frame's columns as texts (UTF-8, as the R side hands them over). A column the map does not
// read gives empty fields; a missing value (NA) is an empty field too. Made on R's thread,
// which fixes where every cell lies; the rows are then read anywhere, with no call that could
// allocate. The columns must stay live while this is in use.
class FrameCells {
 public:
  FrameCells(Rcpp::List columns, std::size_t fieldCount, const std::vector<std::size_t>& read,
             const std::vector<std::size_t>& keys)
      : cells_(fieldCount, nullptr), keys_(keys) {
    bool first = true;
    for (std::size_t c : read) {
      SEXP column = columns[static_cast<R_xlen_t>(c)];
      if (TYPEOF(column) != STRSXP)
        throw std::invalid_argument("df: every column the map reads must be given as text");
      const std::size_t n = static_cast<std::size_t>(XLENGTH(column));
      if (!first && n != rows_) throw std::invalid_argument("df: its columns differ in length");
      rows_ = n;
      first = false;
      cells_[c] = STRING_PTR_RO(column);  // a deferred (ALTREP) column is made real here
    }
  }

  std::size_t rows() const { return rows_; }

  // Row r's fields.
  void readRow(std::size_t r, CsvRow* row) const {
    row->clear();
    for (const SEXP* column : cells_) {
      if (column != nullptr) append(column[r], row);
      row->endField();
    }
  }

  // Row r with only its spell-key fields, the others empty: enough for spellKeyOf.
  void readKeys(std::size_t r, CsvRow* row) const {
    row->clear();
    std::size_t next = 0;
    for (std::size_t c = 0; c < cells_.size(); ++c) {
      if (next < keys_.size() && keys_[next] == c) {
        append(cells_[c][r], row);
        ++next;
      }
      row->endField();
    }
  }

 private:
  static void append(SEXP text, CsvRow* row) {
    if (text != NA_STRING)
      row->append(std::string_view(CHAR(text), static_cast<std::size_t>(LENGTH(text))));
  }

  std::vector<const SEXP*> cells_;  // null for a column not read
  std::vector<std::size_t> keys_;   // the spell-key columns, ascending
  std::size_t rows_ = 0;
};

// Gives *record the rows of range, read from cells.
void readRows(const FrameCells& cells, const RowRange& range, InputRecord* record) {
  record->rows.resize(range.count);
  for (std::size_t i = 0; i < range.count; ++i) cells.readRow(range.first + i, &record->rows[i]);
}

// Gathers a frame's rows into spells exactly as the batch library gathers an extract's:
// consecutive rows with one spell key, and rows past the longest spell answered as bad records.
// Only the spell keys are read here; a record's rows are read by readRows.
class FrameSpells {
 public:
  FrameSpells(const FrameCells* cells, const BoundColumnMap& map) : cells_(cells), map_(map) {}

  // The next record, with the rows it holds in *range (none for a bad record); false at the end.
  bool next(InputRecord* record, RowRange* range) {
    record->clear();
    *range = RowRange();
    if (!holding_ && !readNext()) return false;
    holding_ = false;
    record->record = ++records_;
    record->line = lineOf(current_);
    record->rowLines.push_back(record->line);
    if (overflowing_ && key_ == overflowKey_) {
      record->problem = "broken row: the spell has more than " + std::to_string(kMaxSpellRows) +
                        " consecutive rows; the rows past them are not grouped";
      record->problemValue = key_ + ", line " + std::to_string(lineOf(current_));
      return true;
    }
    overflowing_ = false;
    const std::string key = key_;
    range->first = current_;
    range->count = 1;
    while (readNext()) {
      if (key_ != key) {
        holding_ = true;
        return true;
      }
      if (range->count == kMaxSpellRows) {
        overflowing_ = true;
        overflowKey_ = key;
        holding_ = true;
        return true;
      }
      ++range->count;
      record->rowLines.push_back(lineOf(current_));
    }
    return true;
  }

 private:
  // Line numbers as in the extract written with its header: row 0 is line 2.
  static std::uint64_t lineOf(std::size_t row) { return row + 2; }

  bool readNext() {
    if (next_ == cells_->rows()) return false;
    current_ = next_++;
    cells_->readKeys(current_, &keys_);
    key_ = spellKeyOf(map_, keys_);
    return true;
  }

  const FrameCells* cells_;
  const BoundColumnMap& map_;
  CsvRow keys_;
  std::string key_;
  std::size_t next_ = 0;
  std::size_t current_ = 0;
  std::uint64_t records_ = 0;
  bool holding_ = false;
  bool overflowing_ = false;
  std::string overflowKey_;
};

// The plug-in is one object per process however often it is opened: every handle on the same
// library shares one of these. Preparing must not overlap any other call, while any number of
// requests may be grouped at once.
class Library {
 public:
  Library(const std::string& path, std::size_t bufferSize)
      : bufferSize_(std::max(bufferSize, kMinProcessBuffer)) {
    std::string error;
    if (!plugin_.open(path, &error)) throw std::runtime_error(inRTerms(error));
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  const Plugin& plugin() const { return plugin_; }
  std::shared_mutex& calls() { return calls_; }
  std::uint64_t generation() const { return generation_; }
  std::size_t bufferSize() const { return bufferSize_; }
  const std::string& folder() const { return folder_; }
  const OutputColumns& columns() const { return columns_; }
  const std::vector<ModeInputs>& inputs() const { return inputs_; }

  // Prepares with folder (which ends with a separator) after checking it against its manifest,
  // unless verify is false. keyFile, when not empty, is where the plug-in reads the key.
  Rcpp::List prepare(const std::string& folder, std::string keyFile, bool verify) {
    bool prepared = false;
    std::string problem;
    std::string report;
    {
      std::unique_lock<std::shared_mutex> lock(calls_);
      ++generation_;
      folder_ = folder;
      ready_ = false;
      ManifestCheck& manifest = manifest_;
      manifest = ManifestCheck();
      if (verifyBeforePreparation(folder, !verify, &manifest, &problem)) {
        ScopedVariable keyText("KTL_REFERENCE_KEY");
        ScopedVariable keyPath("KTL_REFERENCE_KEY_FILE");
        if (!keyFile.empty()) {
          // The plug-in takes KTL_REFERENCE_KEY first: the file given must win.
          keyText.unset();
          keyPath.set(keyFile);
        }
        prepared = plugin_.prepare(folder);
        report = plugin_.prepareReport();
        if (prepared && !verifyAfterPreparation(report, manifest, &problem)) prepared = false;
      }
      wipe(&keyFile);
      const std::string schema = plugin_.schema();
      ready_ = prepared && outputColumnsFromSchema(schema, &columns_) &&
               inputItemsFromSchema(schema, &inputs_);
    }
    return Rcpp::List::create(Rcpp::Named("prepared") = ready_,
                              Rcpp::Named("problem") = inRTerms(problem),
                              Rcpp::Named("report") = report,
                              Rcpp::Named("generation") = static_cast<double>(generation_),
                              Rcpp::Named("manifest") = manifestInfo());
  }

  // The last preparation's manifest as ktl's summaries give it: its state, and its name,
  // version and time when it could be read (else NULL).
  Rcpp::List manifestInfo() const {
    const ReferenceManifest& m = manifest_.manifest;
    Rcpp::List info = Rcpp::List::create(
        Rcpp::Named("Manifest") = std::string(manifestStateName(manifest_.state)),
        Rcpp::Named("Name") = m.name, Rcpp::Named("Version") = m.version,
        Rcpp::Named("MadeAt") = m.madeAt);
    if (!manifest_.read)
      for (R_xlen_t i = 1; i < 4; ++i) info[i] = R_NilValue;
    return info;
  }

  // Throws unless the handle's preparation is the library's current one.
  void checkPrepared(std::uint64_t handleGeneration, const std::string& handleFolder) const {
    if (generation_ == 0 || handleGeneration == 0)
      throw std::runtime_error("plugin is not prepared: call ktl_prepare(plugin, folder) first");
    if (handleGeneration != generation_) {
      throw std::runtime_error(
          "plugin's preparation with " + handleFolder +
          " was superseded: the plug-in is one object per process, and ktl_prepare() has since "
          "prepared it with " +
          folder_ + "; call ktl_prepare(plugin, folder) again to group with this handle");
    }
    if (!ready_)
      throw std::runtime_error("plugin's last preparation (with " + folder_ +
                               ") failed: call ktl_prepare(plugin, folder) again");
  }

 private:
  Plugin plugin_;
  std::size_t bufferSize_;
  std::shared_mutex calls_;
  std::uint64_t generation_ = 0;  // preparations so far; 0: never prepared
  std::string folder_;
  bool ready_ = false;
  ManifestCheck manifest_;  // the last preparation's
  OutputColumns columns_;
  std::vector<ModeInputs> inputs_;
};

// Every library opened in this process, by the address of its CS_Prepare: a path, a link to
// it and the system loader's name all reach one plug-in object.
std::map<void*, std::shared_ptr<Library>>& libraries() {
  static std::map<void*, std::shared_ptr<Library>> all;
  return all;
}

struct Handle {
  std::shared_ptr<Library> library;
};

Library& libraryOf(SEXP handle) {
  Rcpp::XPtr<Handle> ptr(handle);
  if (ptr.get() == nullptr || !ptr->library)
    throw std::invalid_argument("plugin is not a loaded plug-in: make one with ktl_plugin()");
  return *ptr->library;
}

Rcpp::List summaryOf(const RunStats& stats) {
  using Rcpp::Named;
  auto number = [](std::uint64_t value) { return static_cast<double>(value); };
  std::vector<std::string> fields, messages, lines;
  std::vector<double> errorCounts, lineCounts;
  for (const auto& [fieldAndMessage, count] : mostFirst(stats.errorsByFieldAndMessage)) {
    fields.push_back(fieldAndMessage.first);
    messages.push_back(fieldAndMessage.second);
    errorCounts.push_back(number(countOf(count)));
  }
  for (const auto& [serviceLine, count] : mostFirst(stats.dominantServiceLines)) {
    lines.push_back(serviceLine);
    lineCounts.push_back(number(count));
  }
  Rcpp::DataFrame errors = Rcpp::DataFrame::create(
      Named("Field") = fields, Named("Message") = messages, Named("Count") = errorCounts,
      Named("stringsAsFactors") = false);
  Rcpp::DataFrame serviceLines =
      Rcpp::DataFrame::create(Named("ServiceLine") = lines, Named("Count") = lineCounts,
                              Named("stringsAsFactors") = false);
  Rcpp::NumericVector changes(kCodeChangeCount);
  Rcpp::CharacterVector changeNames(kCodeChangeCount);
  for (std::size_t i = 0; i < kCodeChangeCount; ++i) {
    changes[static_cast<R_xlen_t>(i)] = number(stats.normalised.changes[i]);
    changeNames[static_cast<R_xlen_t>(i)] = codeChangeName(static_cast<CodeChange>(i));
  }
  changes.attr("names") = changeNames;
  Rcpp::List normalised = Rcpp::List::create(
      Named("Diagnosis") = number(stats.normalised.diagnosisCodes),
      Named("Procedure") = number(stats.normalised.procedureCodes), Named("Changes") = changes);
  // Rcpp's create() takes at most twenty arguments: the list is made in two parts.
  Rcpp::List counts = Rcpp::List::create(
      Named("Spells") = number(stats.spells), Named("GroupedSpells") = number(stats.groupedSpells),
      Named("SpellsWithoutServiceLine") = number(stats.spellsWithoutServiceLine),
      Named("FailedSpells") = number(stats.failedSpells),
      Named("SpellsWithoutSpellResult") = number(stats.spellsOutputHidden),
      Named("Episodes") = number(stats.episodes),
      Named("FailedEpisodes") = number(stats.failedEpisodes),
      Named("EpisodesFixableByNormalising") = number(stats.episodesFixableByNormalising),
      Named("BadRecords") = number(stats.badRecords),
      Named("UngroupedRecords") = number(stats.ungrouped),
      Named("ErrorCount") = number(stats.errors));
  Rcpp::List rest = Rcpp::List::create(
      Named("Errors") = errors, Named("ErrorsOfUncountedKinds") = number(stats.errorsOfUncountedKinds),
      Named("DominantServiceLines") = serviceLines, Named("NormalisedCodes") = normalised,
      Named("BufferRetries") = number(stats.bufferRetries));
  Rcpp::Function combine("c");
  return combine(counts, rest);
}

// A column map bound to a frame's names, with the header positions the map reads.
struct BoundColumns {
  ColumnMap columnMap;
  BoundColumnMap map;
  std::vector<std::size_t> needed;
};

BoundColumns bindColumns(const std::string& mapText, const std::vector<std::string>& header) {
  BoundColumns bound;
  std::string error;
  if (!parseColumnMap(mapText, &bound.columnMap, &error))
    throw std::invalid_argument("column_map: " + inRTerms(error));
  if (!bindColumnMap(bound.columnMap, header, &bound.map, &error))
    throw std::invalid_argument("df: " + inRTerms(error));
  std::vector<bool> used(header.size(), false);
  for (std::size_t c : bound.map.spellKey) used[c] = true;
  for (std::size_t c : bound.map.spellId) used[c] = true;
  if (bound.map.hasEpisodeKey) used[bound.map.episodeKey] = true;
  for (const BoundItem& item : bound.map.items)
    for (std::size_t c : item.columns) used[c] = true;
  for (std::size_t c = 0; c < used.size(); ++c)
    if (used[c]) bound.needed.push_back(c);
  return bound;
}

// The spell-key columns of a bound map, ascending and each once, for FrameCells.
std::vector<std::size_t> keyColumns(const BoundColumns& bound) {
  std::vector<std::size_t> keys = bound.map.spellKey;
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

// Throws unless the map's items are ones the plug-in takes, as ktl group checks an extract's.
void checkBound(const Library& library, const BoundColumns& bound, const std::string& mode,
                bool allowMissing) {
  std::string error;
  std::string missing;
  if (!checkMappedItems(bound.columnMap, library.inputs(), &error))
    throw std::invalid_argument("column_map: " + inRTerms(error));
  if (!checkMissingColumns(bound.map, library.inputs(), mode, allowMissing, &missing, &error))
    throw std::invalid_argument("df: " + inRTerms(error));
}

}  // namespace

// [[Rcpp::export(.ktl_open)]]
SEXP ktlOpen(std::string path, double bufferSize) {
  // The batch loader opens files only; a bare name is looked up as the system loader does, and
  // the file it finds is opened. The address of CS_Prepare then names the plug-in object.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    throw std::runtime_error("cannot load the plug-in " + path + ": " +
                             (reason != nullptr ? reason : "unknown error"));
  }
  if (path.find('/') == std::string::npos) {
    link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr &&
        map->l_name[0] != '\0')
      path = map->l_name;
  }
  void* key = dlsym(handle, "CS_Prepare");
  std::shared_ptr<Library> library;
  if (key != nullptr) {
    auto found = libraries().find(key);
    if (found != libraries().end()) library = found->second;
  }
  try {
    if (!library) {
      library = std::make_shared<Library>(path, static_cast<std::size_t>(bufferSize));
      if (key != nullptr) libraries()[key] = library;
    }
  } catch (...) {
    dlclose(handle);
    throw;
  }
  dlclose(handle);
  Rcpp::XPtr<Handle> ptr(new Handle{library}, true);
  return ptr;
}

// [[Rcpp::export(.ktl_info)]]
Rcpp::List ktlInfo(SEXP handle) {
  const Library& library = libraryOf(handle);
  const Plugin& plugin = library.plugin();
  const PluginInfo record = plugin.info();
  return Rcpp::List::create(
      Rcpp::Named("name") = plugin.name(), Rcpp::Named("version") = plugin.version(),
      Rcpp::Named("major") = record.version[0], Rcpp::Named("minor") = record.version[1],
      Rcpp::Named("type") = record.type != nullptr ? std::string(record.type) : std::string(),
      Rcpp::Named("protocol") = plugin.protocol(),
      Rcpp::Named("description") = plugin.description(),
      Rcpp::Named("interface") = plugin.interfaceVersion(), Rcpp::Named("path") = plugin.path(),
      Rcpp::Named("generation") = static_cast<double>(library.generation()),
      Rcpp::Named("folder") = library.folder(), Rcpp::Named("manifest") = library.manifestInfo());
}

// [[Rcpp::export(.ktl_schema)]]
std::string ktlSchema(SEXP handle) {
  Library& library = libraryOf(handle);
  std::shared_lock<std::shared_mutex> lock(library.calls());
  return library.plugin().schema();
}

// [[Rcpp::export(.ktl_prepare)]]
Rcpp::List ktlPrepare(SEXP handle, std::string folder, std::string keyFile, bool verify) {
  return libraryOf(handle).prepare(folder, std::move(keyFile), verify);
}

// [[Rcpp::export(.ktl_fingerprint)]]
std::string ktlFingerprint(std::string folder) {
  return fingerprintReferenceFolder(folder).sha1;
}

// [[Rcpp::export(.ktl_usable_cpus)]]
int ktlUsableCpus() { return static_cast<int>(usableCpuCount()); }

// [[Rcpp::export(.ktl_default_column_map)]]
std::string ktlDefaultColumnMap() { return defaultColumnMapText(); }

// [[Rcpp::export(.ktl_map_columns)]]
Rcpp::IntegerVector ktlMapColumns(std::string mapText, std::vector<std::string> header) {
  const BoundColumns bound = bindColumns(mapText, header);
  Rcpp::IntegerVector out(bound.needed.size());
  for (std::size_t i = 0; i < bound.needed.size(); ++i)
    out[static_cast<R_xlen_t>(i)] = static_cast<int>(bound.needed[i]) + 1;
  return out;
}

// [[Rcpp::export(.ktl_parse_json)]]
SEXP ktlParseJson(std::string text) {
  rapidjson::Document document;
  document.Parse(text.data(), text.size());
  if (document.HasParseError()) throw std::invalid_argument("the text is not a JSON document");
  return jsonToR(document);
}

// [[Rcpp::export(.ktl_read_csv)]]
Rcpp::List ktlReadCsv(Rcpp::RawVector bytes) {
  const std::string_view text(reinterpret_cast<const char*>(RAW(bytes)),
                              static_cast<std::size_t>(XLENGTH(bytes)));
  return frameFromCsv(std::string(text));
}

// Groups a frame's rows as ktl groups an extract: the three CSV files' texts as data frames,
// their raw texts, and the run's counts.
// [[Rcpp::export(.ktl_group_frame)]]
Rcpp::List ktlGroupFrame(SEXP handle, double generation, std::string handleFolder,
                         std::string mapText, Rcpp::List columns, std::vector<std::string> header,
                         int threads, std::string mode, bool normalise, bool allowMissing,
                         bool keepText) {
  Library& library = libraryOf(handle);
  std::shared_lock<std::shared_mutex> lock(library.calls());
  library.checkPrepared(static_cast<std::uint64_t>(generation), handleFolder);
  const BoundColumns bound = bindColumns(mapText, header);
  checkBound(library, bound, mode, allowMissing);
  OutputColumns outputColumns = library.columns();
  outputColumns.spellKey = bound.columnMap.spellKey;
  const FrameCells cells(columns, bound.map.fieldCount, bound.needed, keyColumns(bound));
  FrameSpells spells(&cells, bound.map);
  // The three files' headers, and the rows each batch adds to them.
  const std::string headers[3] = {episodeFileHeader(outputColumns),
                                  spellFileHeader(outputColumns), errorFileHeader(outputColumns)};
  ParsedCsv headerRows[3];
  std::string texts[3];
  std::vector<std::unique_ptr<ParsedCsv>> parts[3];
  for (int f = 0; f < 3; ++f) {
    std::string error;
    headerRows[f].parse(headers[f], true, 0, &error);
    if (keepText) texts[f] = headers[f];
  }
  RunStats total;
  const Plugin& plugin = library.plugin();
  const BuildOptions options = buildOptions(mode, normalise);
  std::vector<Worker> workers(static_cast<std::size_t>(std::max(threads, 1)));
  for (Worker& worker : workers) worker.buffer.resize(library.bufferSize());
  // Reading a spell's rows costs about a sixth of grouping it: the reading thread keeps up
  // with fewer workers than that and reads them itself, and with more each worker reads its own.
  const bool workersRead = workers.size() >= kWorkersThatRead;
  auto produce = [&](FrameBatch& batch) {
    batch.records.resize(kBatchRecords);
    batch.ranges.resize(kBatchRecords);
    batch.count = 0;
    while (batch.count < kBatchRecords &&
           spells.next(&batch.records[batch.count], &batch.ranges[batch.count])) {
      if (!workersRead) readRows(cells, batch.ranges[batch.count], &batch.records[batch.count]);
      ++batch.count;
    }
    return batch.count > 0;
  };
  auto work = [&](FrameBatch& batch, std::size_t index) {
    Worker& worker = workers[index];
    batch.out.clear();
    batch.stats = RunStats();
    for (std::size_t i = 0; i < batch.count; ++i) {
      if (workersRead) readRows(cells, batch.ranges[i], &batch.records[i]);
      groupRecord(plugin, outputColumns, options, &bound.map, OutputFormat::Csv,
                  batch.records[i], &worker, &batch.out, &batch.stats);
    }
    // As ktl group writes them: valid UTF-8 whatever bytes the cells held. R's strings held no
    // NUL, so none can come back.
    std::string* outputs[3] = {&batch.out.main, &batch.out.spells, &batch.out.errors};
    for (int f = 0; f < 3; ++f) {
      repairUtf8(outputs[f]);
      batch.parsed[f] = std::make_unique<ParsedCsv>();
      std::string error;
      if (!batch.parsed[f]->parse(keepText ? *outputs[f] : std::move(*outputs[f]), false,
                                  headerRows[f].header().size(), &error))
        throw std::logic_error("the rows written do not fit their header: " + error);
    }
  };
  auto consume = [&](FrameBatch& batch) {
    for (int f = 0; f < 3; ++f) {
      parts[f].push_back(std::move(batch.parsed[f]));
      if (keepText) texts[f] += f == 0 ? batch.out.main : f == 1 ? batch.out.spells : batch.out.errors;
    }
    total.add(batch.stats);
    return true;
  };
  runOrdered<FrameBatch>(workers.size(), workers.size() * kBatchesPerThread, produce, work,
                         consume);
  Rcpp::List frames[3];
  for (int f = 0; f < 3; ++f) {
    std::vector<const ParsedCsv*> rows;
    for (const std::unique_ptr<ParsedCsv>& part : parts[f]) rows.push_back(part.get());
    frames[f] = frameOf(headerRows[f].header(), rows, true);
  }
  Rcpp::List out = Rcpp::List::create(
      Rcpp::Named("episodes") = frames[0], Rcpp::Named("spells") = frames[1],
      Rcpp::Named("errors") = frames[2], Rcpp::Named("summary") = summaryOf(total),
      Rcpp::Named("missing") = bound.map.missingColumns);
  if (keepText) {
    out["text"] = Rcpp::CharacterVector::create(Rcpp::String(texts[0], CE_UTF8),
                                                Rcpp::String(texts[1], CE_UTF8),
                                                Rcpp::String(texts[2], CE_UTF8));
  }
  return out;
}

// The answers to JSON requests, in their order, on threads; each as ktl group writes its line.
// [[Rcpp::export(.ktl_group_requests)]]
Rcpp::CharacterVector ktlGroupRequests(SEXP handle, double generation, std::string handleFolder,
                                       std::vector<std::string> requests, int threads,
                                       std::string mode, bool normalise) {
  Library& library = libraryOf(handle);
  std::shared_lock<std::shared_mutex> lock(library.calls());
  library.checkPrepared(static_cast<std::uint64_t>(generation), handleFolder);
  const Plugin& plugin = library.plugin();
  const OutputColumns& columns = library.columns();
  const BuildOptions options = buildOptions(mode, normalise);
  std::vector<std::string> answers(requests.size());
  std::vector<Worker> workers(static_cast<std::size_t>(std::max(threads, 1)));
  for (Worker& worker : workers) worker.buffer.resize(library.bufferSize());
  std::size_t next = 0;
  auto produce = [&](RequestBatch& batch) {
    batch.first = next;
    batch.count = std::min(kBatchRecords, requests.size() - next);
    next += batch.count;
    return batch.count > 0;
  };
  auto work = [&](RequestBatch& batch, std::size_t index) {
    Worker& worker = workers[index];
    batch.stats = RunStats();
    for (std::size_t i = batch.first; i < batch.first + batch.count; ++i) {
      InputRecord& record = worker.record;
      record.clear();
      record.record = i + 1;
      record.line = i + 1;
      record.text.swap(requests[i]);
      worker.out.clear();
      groupRecord(plugin, columns, options, nullptr, OutputFormat::JsonLines, record, &worker,
                  &worker.out, &batch.stats);
      std::string& text = worker.out.main;
      if (!text.empty() && text.back() == '\n') text.pop_back();
      answers[i].swap(text);
    }
  };
  auto consume = [](RequestBatch&) { return true; };
  runOrdered<RequestBatch>(workers.size(), workers.size() * kBatchesPerThread, produce, work,
                           consume);
  Rcpp::CharacterVector out(answers.size());
  for (std::size_t i = 0; i < answers.size(); ++i)
    SET_STRING_ELT(out, static_cast<R_xlen_t>(i), rString(std::move(answers[i])));
  return out;
}

// The request of the first spell of a frame whose key is spell, grouped through
// CS_ProcessTrace: the answer's JSON and the account ktl explain prints.
// [[Rcpp::export(.ktl_explain)]]
Rcpp::List ktlExplain(SEXP handle, double generation, std::string handleFolder,
                      std::string mapText, Rcpp::List columns, std::vector<std::string> header,
                      std::string spell, std::string mode, bool normalise, bool brief) {
  Library& library = libraryOf(handle);
  std::shared_lock<std::shared_mutex> lock(library.calls());
  library.checkPrepared(static_cast<std::uint64_t>(generation), handleFolder);
  const Plugin& plugin = library.plugin();
  if (!plugin.hasTrace())
    throw std::runtime_error(plugin.path() + " does not export CS_ProcessTrace, so it cannot explain");
  const BoundColumns bound = bindColumns(mapText, header);
  checkBound(library, bound, mode, true);
  const FrameCells cells(columns, bound.map.fieldCount, bound.needed, keyColumns(bound));
  FrameSpells spells(&cells, bound.map);
  InputRecord record;
  RowRange range;
  bool found = false;
  while (spells.next(&record, &range)) {
    readRows(cells, range, &record);
    if (!record.rows.empty() && spellKeyOf(bound.map, record.rows.front()) == spell) {
      found = true;
      break;
    }
  }
  if (!found) {
    throw std::invalid_argument("spell: df has no spell whose key (the column map's @spell-key "
                                "columns, joined by ':') is " + spell);
  }
  BuiltRequest built;
  NormaliseCounts counts;
  buildExtractRequest(bound.map, buildOptions(mode, normalise), record.rows, &built, &counts);
  if (!built.problem.empty())
    throw std::invalid_argument("spell: that spell cannot be grouped: " + inRTerms(built.problem));
  std::vector<char> buffer(library.bufferSize());
  std::string_view answer;
  std::size_t retries = 0;
  if (!plugin.processTrace(built.json, buffer, &answer, &retries))
    throw std::runtime_error("the plug-in gave no answer");
  TraceStyle style;
  style.brief = brief;
  std::string text;
  std::string error;
  if (!formatTrace(answer, style, &text, &error)) throw std::runtime_error(error);
  return Rcpp::List::create(Rcpp::Named("request") = built.json,
                            Rcpp::Named("answer") = std::string(answer),
                            Rcpp::Named("text") = text);
}

// What the plug-in made of every spell of a frame, as ktl impact reads it, one spell after the
// other: for each record whether it was grouped (a request could be built and the answer has
// "Success"), its line, mode, spell-key values (a matrix, one column per key column), spell
// "Id", dominant service line and NPoC; and for each episode of the answer its line, "Id" (the
// request's, else the answer's) and service lines (joined by ';').
// [[Rcpp::export(.ktl_outcomes)]]
Rcpp::List ktlOutcomes(SEXP handle, double generation, std::string handleFolder,
                       std::string mapText, Rcpp::List columns, std::vector<std::string> header,
                       std::string mode, bool normalise, bool allowMissing) {
  Library& library = libraryOf(handle);
  std::shared_lock<std::shared_mutex> lock(library.calls());
  library.checkPrepared(static_cast<std::uint64_t>(generation), handleFolder);
  const Plugin& plugin = library.plugin();
  const BoundColumns bound = bindColumns(mapText, header);
  checkBound(library, bound, mode, allowMissing);
  const FrameCells cells(columns, bound.map.fieldCount, bound.needed, keyColumns(bound));
  FrameSpells spells(&cells, bound.map);
  const BuildOptions options = buildOptions(mode, normalise);
  std::vector<int> records, episodeRecords;
  std::vector<double> lines, episodeRowLines;
  std::vector<bool> grouped;
  std::vector<std::string> ids, spellIds, dominants, npocs, modes, keys, episodeIds, episodeLines;
  const std::size_t keyCount = bound.columnMap.spellKey.size();
  std::vector<char> buffer(library.bufferSize());
  InputRecord record;
  RowRange range;
  BuiltRequest built;
  NormaliseCounts counts;
  auto text = [](const rapidjson::Value& object, const char* name) {
    auto it = object.FindMember(name);
    if (it == object.MemberEnd() || !it->value.IsString()) return std::string();
    return std::string(it->value.GetString(), it->value.GetStringLength());
  };
  while (spells.next(&record, &range)) {
    readRows(cells, range, &record);
    records.push_back(static_cast<int>(record.record));
    rapidjson::Document document;
    bool answered = false;
    if (record.problem.empty()) {
      buildExtractRequest(bound.map, options, record.rows, &built, &counts);
      std::string_view response;
      std::size_t retries = 0;
      if (built.problem.empty() && plugin.process(built.json, buffer, &response, &retries)) {
        document.Parse(response.data(), response.size());
        answered = !document.HasParseError() && document.IsObject() &&
                   document.HasMember("Success");
      }
    }
    grouped.push_back(answered);
    lines.push_back(static_cast<double>(record.line));
    modes.push_back(answered ? built.mode : std::string());
    spellIds.push_back(answered ? built.spellId : std::string());
    for (std::size_t k = 0; k < keyCount; ++k)
      keys.push_back(answered && k < built.spellKey.size() ? built.spellKey[k] : std::string());
    ids.push_back(answered ? text(document, "Id") : std::string());
    dominants.push_back(answered ? text(document, "DominantServiceLine") : std::string());
    npocs.push_back(answered ? text(document, "DominantNpoc") : std::string());
    if (!answered) continue;
    auto episodes = document.FindMember("Episodes");
    if (episodes == document.MemberEnd() || !episodes->value.IsArray()) continue;
    std::size_t e = 0;
    for (const auto& episode : episodes->value.GetArray()) {
      if (!episode.IsObject()) continue;
      std::string lines;
      auto list = episode.FindMember("ServiceLine");
      if (list != episode.MemberEnd() && list->value.IsArray()) {
        for (const auto& line : list->value.GetArray()) {
          if (!line.IsString()) continue;
          if (!lines.empty()) lines.push_back(';');
          lines.append(line.GetString(), line.GetStringLength());
        }
      }
      episodeRecords.push_back(static_cast<int>(record.record));
      episodeRowLines.push_back(
          static_cast<double>(e < record.rowLines.size() ? record.rowLines[e] : record.line));
      episodeIds.push_back(e < built.episodeIds.size() ? built.episodeIds[e] : text(episode, "Id"));
      episodeLines.push_back(std::move(lines));
      ++e;
    }
  }
  auto strings = [](const std::vector<std::string>& values) {
    Rcpp::CharacterVector out(values.size());
    for (std::size_t i = 0; i < values.size(); ++i)
      SET_STRING_ELT(out, static_cast<R_xlen_t>(i), rString(values[i]));
    return out;
  };
  Rcpp::CharacterVector keyMatrix = strings(keys);
  keyMatrix.attr("dim") = Rcpp::IntegerVector::create(static_cast<int>(keyCount),
                                                      static_cast<int>(records.size()));
  keyMatrix.attr("dimnames") = Rcpp::List::create(bound.columnMap.spellKey, R_NilValue);
  using Rcpp::Named;
  return Rcpp::List::create(
      Named("key_columns") = bound.columnMap.spellKey, Named("keys") = keyMatrix,
      Named("spells") = Rcpp::DataFrame::create(
          Named("record") = records, Named("line") = lines, Named("grouped") = grouped,
          Named("mode") = strings(modes), Named("spell_id") = strings(spellIds),
          Named("id") = strings(ids),
          Named("dominant") = strings(dominants), Named("npoc") = strings(npocs),
          Named("stringsAsFactors") = false),
      Named("episodes") = Rcpp::DataFrame::create(
          Named("record") = episodeRecords, Named("line") = episodeRowLines,
          Named("id") = strings(episodeIds),
          Named("lines") = strings(episodeLines), Named("stringsAsFactors") = false));
}

// The answers of CS_ProcessTrace for the frame's records numbered in records (from 1, as
// .ktl_outcomes numbers them), in that order; "" for a record with no request or no answer.
// NULL when the plug-in cannot trace.
// [[Rcpp::export(.ktl_traces)]]
SEXP ktlTraces(SEXP handle, double generation, std::string handleFolder, std::string mapText,
               Rcpp::List columns, std::vector<std::string> header, std::string mode,
               bool normalise, std::vector<int> records) {
  Library& library = libraryOf(handle);
  std::shared_lock<std::shared_mutex> lock(library.calls());
  library.checkPrepared(static_cast<std::uint64_t>(generation), handleFolder);
  const Plugin& plugin = library.plugin();
  if (!plugin.hasTrace()) return R_NilValue;
  const BoundColumns bound = bindColumns(mapText, header);
  const FrameCells cells(columns, bound.map.fieldCount, bound.needed, keyColumns(bound));
  FrameSpells spells(&cells, bound.map);
  const BuildOptions options = buildOptions(mode, normalise);
  std::map<std::uint64_t, std::string> wanted;
  for (int r : records) wanted[static_cast<std::uint64_t>(r)];
  std::vector<char> buffer(library.bufferSize());
  InputRecord record;
  RowRange range;
  BuiltRequest built;
  NormaliseCounts counts;
  std::size_t left = wanted.size();
  while (left > 0 && spells.next(&record, &range)) {
    auto it = wanted.find(record.record);
    if (it == wanted.end()) continue;
    --left;
    readRows(cells, range, &record);
    if (!record.problem.empty()) continue;
    buildExtractRequest(bound.map, options, record.rows, &built, &counts);
    std::string_view answer;
    std::size_t retries = 0;
    if (built.problem.empty() && plugin.processTrace(built.json, buffer, &answer, &retries))
      it->second.assign(answer.data(), answer.size());
  }
  Rcpp::CharacterVector out(records.size());
  for (std::size_t i = 0; i < records.size(); ++i)
    SET_STRING_ELT(out, static_cast<R_xlen_t>(i),
                   rString(wanted[static_cast<std::uint64_t>(records[i])]));
  return out;
}
