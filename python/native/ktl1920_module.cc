// ktl1920._native: the plug-in driven from Python through its C exports, with the batch host's
// own request building, ordered pipeline and response reading, so that a DataFrame or a list of
// requests is grouped at the batch host's speed with the GIL released.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "batch/column_check.h"
#include "batch/column_map.h"
#include "batch/csv.h"
#include "batch/fingerprint.h"
#include "batch/group_plan.h"
#include "batch/group_run.h"
#include "batch/group_summary.h"
#include "batch/ordered_pipeline.h"
#include "batch/plugin_loader.h"
#include "batch/preparation.h"
#include "batch/progress.h"
#include "batch/record_source.h"
#include "batch/reference_verification.h"
#include "batch/request_builder.h"
#include "batch/response_formatter.h"
#include "batch/run_outcome.h"
#include "batch/run_stats.h"
#include "cpu_count.h"
#include "output_file.h"
#include "spell_order.h"
#include "table_columns.h"
#include "text_encoding.h"

namespace py = pybind11;
using namespace ktl;
using namespace ktl::batch;

namespace {

// The plug-in is one object per process however often it is opened: CS_Prepare must not
// overlap any other call, while any number of CS_Process calls may run at once.
std::shared_mutex g_pluginCalls;

// Wipes a text that held key material; the volatile stores cannot be optimised away.
void wipe(std::string* text) {
  volatile char* bytes = text->data();
  for (std::size_t i = 0; i < text->size(); ++i) bytes[i] = 0;
  text->clear();
}

// One environment variable set for the length of a preparation and put back as it was after.
// The value is handed to the environment with putenv, which keeps our own buffer rather than a
// copy, so that a key can be wiped once the plug-in has read it.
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
    if (!entry_.empty()) wipe(&entry_);
    if (previous_) setenv(name_, previous_->c_str(), 1);
    if (previous_) wipe(&*previous_);
  }

  void set(const std::string& value) {
    entry_.reserve(std::strlen(name_) + 1 + value.size() + 1);
    entry_ = name_;
    entry_ += '=';
    entry_ += value;
    putenv(entry_.data());
  }
  void unset() { unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> previous_;
  std::string entry_;  // "NAME=value", owned by us while the environment points at it
};

class NativePlugin;

// A column map bound to a frame's header.
struct BoundColumns {
  ColumnMap columnMap;
  BoundColumnMap map;
  std::vector<std::size_t> needed;  // header positions the map reads, in order
};

// The cells of a frame's columns as the texts an extract would hold, taken on the calling thread
// (which holds the GIL) so that any thread can then read them without it. The columns are NumPy
// object arrays. Each cell is held as one of: nothing (a missing value: an empty field), an
// ASCII str, or a bytes object with the cell's text (a bytes cell itself, or the text made for
// any other cell as a CSV writer would write it). The cells are our own references, so nothing
// the frame's owner does meanwhile can free them.
class FrameCells {
 public:
  // Takes the columns at the header positions in `read` (the others give empty fields), and
  // of them the spell-key columns `keys` for readKeys. Needs the GIL, as does destruction.
  FrameCells(const BoundColumns& bound, const std::vector<std::size_t>& read,
             const py::list& columns, std::size_t rows)
      : rows_(rows), cells_(bound.map.fieldCount), keys_(bound.map.spellKey) {
    if (columns.size() != bound.map.fieldCount)
      throw std::invalid_argument("one column array per header column is needed");
    std::sort(keys_.begin(), keys_.end());
    keys_.erase(std::unique(keys_.begin(), keys_.end()), keys_.end());
    const py::object na = py::module_::import("pandas").attr("NA");
    for (std::size_t column : read) {
      py::object array = columns[column];
      py::buffer_info info = py::buffer(array).request();
      if (info.ndim != 1 || info.format != "O" || static_cast<std::size_t>(info.shape[0]) != rows ||
          info.strides[0] != static_cast<py::ssize_t>(sizeof(PyObject*)))
        throw std::invalid_argument("column arrays must be contiguous object arrays of the rows");
      const auto* given = static_cast<PyObject* const*>(info.ptr);
      std::vector<PyObject*>& held = cells_[column];
      held.assign(rows, nullptr);
      try {
        for (std::size_t r = 0; r < rows; ++r) held[r] = holdCell(given[r], na.ptr());
      } catch (...) {
        release();
        throw;
      }
    }
  }
  FrameCells(const FrameCells&) = delete;  // owns references to the cells
  FrameCells& operator=(const FrameCells&) = delete;
  ~FrameCells() { release(); }

  std::size_t rows() const { return rows_; }

  // Fills *row with row r's fields.
  void readRow(std::size_t r, CsvRow* row) const {
    row->clear();
    for (const std::vector<PyObject*>& column : cells_) {
      if (!column.empty()) row->append(textOf(column[r]));
      row->endField();
    }
  }

  // Fills *row with row r's spell-key fields, the others empty: enough for spellKeyOf.
  void readKeys(std::size_t r, CsvRow* row) const {
    row->clear();
    std::size_t next = 0;
    for (std::size_t c = 0; c < cells_.size(); ++c) {
      if (next < keys_.size() && keys_[next] == c) {
        if (!cells_[c].empty()) row->append(textOf(cells_[c][r]));
        ++next;
      }
      row->endField();
    }
  }

 private:
  void release() {
    for (std::vector<PyObject*>& column : cells_) {
      for (PyObject* cell : column) Py_XDECREF(cell);
      column.clear();
    }
  }

  // The text of a held cell; needs no GIL, since nothing it reads of the object changes.
  static std::string_view textOf(const PyObject* cell) {
    if (cell == nullptr) return {};
    if (Py_IS_TYPE(cell, &PyBytes_Type)) {
      const auto* bytes = reinterpret_cast<const PyBytesObject*>(cell);
      return std::string_view(bytes->ob_sval, static_cast<std::size_t>(Py_SIZE(cell)));
    }
    // A compact ASCII str keeps its characters right after its header.
    const auto* text = reinterpret_cast<const PyASCIIObject*>(cell);
    return std::string_view(reinterpret_cast<const char*>(text + 1),
                            static_cast<std::size_t>(text->length));
  }

  // A new reference to what stands for a cell, or null for a missing value or an empty text.
  static PyObject* holdCell(PyObject* cell, PyObject* na) {
    if (PyUnicode_CheckExact(cell) && PyUnicode_IS_COMPACT_ASCII(cell)) {
      if (PyUnicode_GET_LENGTH(cell) == 0) return nullptr;
      Py_INCREF(cell);
      return cell;
    }
    if (PyBytes_CheckExact(cell)) {
      Py_INCREF(cell);
      return cell;
    }
    std::string text;
    if (!cellText(cell, na, &text)) return nullptr;
    PyObject* bytes = PyBytes_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
    if (bytes == nullptr) throw py::error_already_set();
    return bytes;
  }

  // The text of any other cell; false for a missing value.
  static bool cellText(PyObject* cell, PyObject* na, std::string* text) {
    Py_ssize_t size = 0;
    if (PyUnicode_Check(cell)) {
      const char* utf8 = PyUnicode_AsUTF8AndSize(cell, &size);
      if (utf8 == nullptr) throw py::error_already_set();
      text->assign(utf8, static_cast<std::size_t>(size));
      return true;
    }
    if (cell == Py_None || cell == na) return false;
    if (PyBytes_Check(cell)) {
      text->assign(PyBytes_AS_STRING(cell), static_cast<std::size_t>(PyBytes_GET_SIZE(cell)));
      return true;
    }
    if (PyFloat_Check(cell)) {
      const double value = PyFloat_AS_DOUBLE(cell);
      if (std::isnan(value)) return false;
      // A column of whole numbers with blanks comes out of pandas as floats: 3.0 was "3".
      if (std::floor(value) == value && std::fabs(value) < 1e15) {
        *text = std::to_string(static_cast<long long>(value));
        return true;
      }
    }
    py::str shown{py::handle(cell)};
    const char* utf8 = PyUnicode_AsUTF8AndSize(shown.ptr(), &size);
    if (utf8 == nullptr) throw py::error_already_set();
    text->assign(utf8, static_cast<std::size_t>(size));
    return true;
  }

  std::size_t rows_;
  std::vector<std::vector<PyObject*>> cells_;  // by header position; empty for a column not read
  std::vector<std::size_t> keys_;              // the spell-key columns, ascending
};

// From this many workers on, each reads the frame's rows of its own records.
constexpr std::size_t kWorkersThatRead = 4;

// The frame's rows a record holds: first, and how many.
struct RowRange {
  std::size_t first = 0;
  std::size_t count = 0;
};

// Gives *record the rows of range, read from cells.
void readRows(const FrameCells& cells, const RowRange& range, InputRecord* record) {
  record->rows.resize(range.count);
  for (std::size_t i = 0; i < range.count; ++i) cells.readRow(range.first + i, &record->rows[i]);
}

// Gathers a frame's rows into spells exactly as the batch host gathers an extract's: consecutive
// rows with one spell key, and rows past the longest spell answered as bad records. Only the
// spell keys are read here; a record's rows are read by readRows.
class FrameSpells {
 public:
  FrameSpells(const FrameCells* cells, const BoundColumnMap& map) : cells_(cells), map_(map) {}

  // The next spell or bad row, with the frame's rows it holds in *range (none for a bad row);
  // false at the end.
  bool next(InputRecord* record, RowRange* range) {
    record->clear();
    *range = RowRange();
    if (!holding_ && !readNext()) return false;
    holding_ = false;
    record->record = ++records_;
    record->line = lineOf(current_);
    record->rowLines.push_back(record->line);
    if (overflowing_ && key_ == overflowKey_) {
      markOverflow(record);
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

  // As the batch host words it for an extract; a frame row is one line.
  void markOverflow(InputRecord* record) const {
    record->problem = "broken row: the spell has more than " + std::to_string(kMaxSpellRows) +
                      " consecutive rows; the rows past them are not grouped";
    record->problemValue = key_ + ", line " + std::to_string(lineOf(current_));
  }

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

py::dict statsDict(const RunStats& stats) {
  py::dict d;
  d["Spells"] = stats.spells;
  d["GroupedSpells"] = stats.groupedSpells;
  d["SpellsWithoutServiceLine"] = stats.spellsWithoutServiceLine;
  d["FailedSpells"] = stats.failedSpells;
  d["SpellsWithoutSpellResult"] = stats.spellsOutputHidden;
  d["Episodes"] = stats.episodes;
  d["FailedEpisodes"] = stats.failedEpisodes;
  d["EpisodesFixableByNormalising"] = stats.episodesFixableByNormalising;
  d["BadRecords"] = stats.badRecords;
  d["UngroupedRecords"] = stats.ungrouped;
  d["ErrorCount"] = stats.errors;
  py::list errorList;
  for (const auto& [fieldAndMessage, count] : mostFirst(stats.errorsByFieldAndMessage)) {
    py::dict entry;
    entry["Field"] = fieldAndMessage.first;
    entry["Message"] = fieldAndMessage.second;
    entry["Count"] = countOf(count);
    errorList.append(entry);
  }
  d["Errors"] = errorList;
  d["ErrorsOfUncountedKinds"] = stats.errorsOfUncountedKinds;
  py::list lines;
  for (const auto& [serviceLine, count] : mostFirst(stats.dominantServiceLines)) {
    py::dict entry;
    entry["ServiceLine"] = serviceLine;
    entry["Count"] = count;
    lines.append(entry);
  }
  d["DominantServiceLines"] = lines;
  py::dict changes;
  for (std::size_t i = 0; i < kCodeChangeCount; ++i)
    changes[codeChangeName(static_cast<CodeChange>(i))] = stats.normalised.changes[i];
  py::dict normalised;
  normalised["Diagnosis"] = stats.normalised.diagnosisCodes;
  normalised["Procedure"] = stats.normalised.procedureCodes;
  normalised["Changes"] = changes;
  d["NormalisedCodes"] = normalised;
  d["BufferRetries"] = stats.bufferRetries;
  return d;
}

struct RequestBatch {
  std::size_t first = 0;
  std::size_t count = 0;
  RunStats stats;
};

struct FrameBatch {
  std::vector<InputRecord> records;
  std::vector<RowRange> ranges;  // the frame's rows of each record, read by the worker
  std::size_t count = 0;
  OutputText out;
  RunStats stats;
  std::unique_ptr<python::TablePart> parts[3];  // out's three files read as tables, when they are
};

// A thread's state: the batch host's, and the answer to one request.
struct Worker : RecordWorker {
  InputRecord record;
  OutputText out;
};

BuildOptions buildOptions(const std::string& mode, bool normalise) {
  BuildOptions options;
  options.mode = mode;
  options.normaliseCodes = normalise;
  return options;
}

class NativePlugin {
 public:
  NativePlugin(const std::string& path, std::size_t bufferSize)
      : bufferSize_(std::max(bufferSize, kMinProcessBuffer)) {
    std::string error;
    if (!plugin_.open(path, &error)) throw std::runtime_error(error);
  }

  const std::string& path() const { return plugin_.path(); }

  py::dict info() const {
    const PluginInfo record = plugin_.info();
    py::dict d;
    d["name"] = plugin_.name();
    d["version"] = plugin_.version();
    d["major"] = record.version[0];
    d["minor"] = record.version[1];
    d["type"] = record.type != nullptr ? std::string(record.type) : std::string();
    d["protocol"] = plugin_.protocol();
    d["description"] = plugin_.description();
    d["interface"] = plugin_.interfaceVersion();
    return d;
  }

  std::string schema() const {
    py::gil_scoped_release release;
    std::shared_lock<std::shared_mutex> lock(g_pluginCalls);
    return plugin_.schema();
  }

  std::string prepareReport() const {
    py::gil_scoped_release release;
    std::shared_lock<std::shared_mutex> lock(g_pluginCalls);
    return plugin_.prepareReport();
  }

  // Prepares with folder. The key, when given, is handed over as the batch host hands a key
  // file over, through the environment the plug-in reads, and wiped once it has been read.
  // Prepares with folder after checking it against its manifest, as ktl does (unless verify
  // is false). Returns whether the plug-in is prepared, the mismatch when the folder or the
  // records read differ from the manifest, and the preparation report (empty when the
  // folder's mismatch stopped it before). The key, when given, is handed over as ktl hands a
  // key file over, through the environment the plug-in reads, and wiped once it has been read.
  py::tuple prepare(const std::string& folder, std::optional<std::string> key,
                    std::optional<std::string> keyFile, bool verify) {
    std::string ownKey;
    if (key) {
      ownKey.swap(*key);
      key.reset();
    }
    bool prepared = false;
    std::string problem;
    std::string report;
    {
      py::gil_scoped_release release;
      std::unique_lock<std::shared_mutex> lock(g_pluginCalls);
      // As ktl prepares: from a private copy of the files, verified as they were copied.
      const auto prepareFrom = [&](const std::string& copy, Preparation* into, std::string*) {
        ScopedVariable keyText("KTL_REFERENCE_KEY");
        ScopedVariable keyPath("KTL_REFERENCE_KEY_FILE");
        if (!ownKey.empty()) {
          keyText.set(ownKey);
          wipe(&ownKey);
        } else if (keyFile) {
          keyText.unset();
          keyPath.set(*keyFile);
        }
        into->prepared = plugin_.prepare(copy);
        into->report = plugin_.prepareReport();
        return true;
      };
      Preparation preparation;
      const bool verified =
          prepareVerified(folder, false, !verify, prepareFrom, &preparation, &problem);
      prepared = verified && preparation.prepared;
      report = preparation.report;
      wipe(&ownKey);
      const std::string schema = plugin_.schema();
      columnsReady_ = prepared && outputColumnsFromSchema(schema, &columns_) &&
                      inputItemsFromSchema(schema, &inputs_);
    }
    return py::make_tuple(prepared, problem, report);
  }

  // ktl group's answer for one JSON request, as bytes: a request may carry any bytes in its
  // texts, and the answer gives them back as they came.
  py::bytes process(const std::string& request, const std::string& mode, bool normalise) {
    py::gil_scoped_release release;
    std::shared_lock<std::shared_mutex> lock(g_pluginCalls);
    Worker worker;
    worker.buffer.resize(bufferSize_);
    RunStats stats;
    answerRequest(request, buildOptions(mode, normalise), &worker, &stats);
    retries_ += stats.bufferRetries;
    std::string& text = worker.out.main;
    if (!text.empty()) text.pop_back();
    py::gil_scoped_acquire acquire;
    return py::bytes(text);
  }

  // The answers to many requests, in their order, on threads.
  py::list processMany(std::vector<std::string> requests, std::size_t threads,
                       const std::string& mode, bool normalise) {
    std::vector<std::string> answers(requests.size());
    {
      py::gil_scoped_release release;
      std::shared_lock<std::shared_mutex> lock(g_pluginCalls);
      const BuildOptions options = buildOptions(mode, normalise);
      std::vector<Worker> workers(std::max<std::size_t>(threads, 1));
      for (Worker& worker : workers) worker.buffer.resize(bufferSize_);
      std::size_t next = 0;
      RunStats total;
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
          worker.out.clear();
          answerRequest(requests[i], options, &worker, &batch.stats);
          std::string& text = worker.out.main;
          if (!text.empty()) text.pop_back();
          answers[i].swap(text);
          std::string().swap(requests[i]);
        }
      };
      auto consume = [&](RequestBatch& batch) {
        total.add(batch.stats);
        return true;
      };
      runOrdered<RequestBatch>(workers.size(), workers.size() * kBatchesPerThread, produce, work,
                               consume);
      retries_ += total.bufferRetries;
    }
    py::list out;
    for (const std::string& answer : answers) out.append(py::bytes(answer));
    return out;
  }

  // Groups a frame's rows as ktl groups an extract: the three CSV files' texts, with their
  // headers, or with `tables` their (names, columns) as table_columns gives them, and the run's
  // counts.
  py::tuple groupFrame(const BoundColumns& bound, const py::list& columns, std::size_t rows,
                       std::size_t threads, const std::string& mode, bool normalise,
                       std::uint64_t firstRecord, std::uint64_t firstLine, bool allowMissing,
                       bool tables) {
    if (!columnsReady_)
      throw std::runtime_error("the plug-in is not prepared: call prepare(folder) first");
    // The checks ktl group makes of an extract's map and header before it groups.
    std::string error;
    std::string missing;
    if (!checkMappedItems(bound.columnMap, inputs_, &error) ||
        !checkMissingColumns(bound.map, inputs_, mode, allowMissing, &missing, &error))
      throw py::value_error(error);
    OutputColumns outputColumns = columns_;
    outputColumns.spellKey = bound.columnMap.spellKey;
    std::optional<FrameCells> cells(std::in_place, bound, bound.needed, columns, rows);
    FrameSpells spells(&*cells, bound.map);
    FrameOutput output;
    output.texts[0] = episodeFileHeader(outputColumns);
    output.texts[1] = spellFileHeader(outputColumns);
    output.texts[2] = errorFileHeader(outputColumns);
    std::deque<python::TableReader> readers;
    if (tables) {
      for (int f = 0; f < 3; ++f) output.readers[f] = &readers.emplace_back(output.texts[f]);
    }
    RunStats total;
    {
      py::gil_scoped_release release;
      std::shared_lock<std::shared_mutex> lock(g_pluginCalls);
      total = groupFrameSpells(*cells, &spells, bound, outputColumns, threads,
                               buildOptions(mode, normalise), firstRecord, firstLine, &output);
    }
    cells.reset();  // the frame's cells are let go before the tables are made
    retries_ += total.bufferRetries;
    py::dict stats = statsDict(total);
    if (!tables) {
      return py::make_tuple(py::bytes(output.texts[0]), py::bytes(output.texts[1]),
                            py::bytes(output.texts[2]), stats);
    }
    return py::make_tuple(readers[0].columns(output.parts[0]), readers[1].columns(output.parts[1]),
                          readers[2].columns(output.parts[2]), stats);
  }

  std::uint64_t bufferRetries() const { return retries_; }

 private:
  // What a frame's run gives: the three CSV files (episodes, spells, errors), each as its text
  // with its header, or, given a reader for each, as the parts its rows were read into.
  struct FrameOutput {
    std::string texts[3];
    const python::TableReader* readers[3] = {};  // null for texts
    std::vector<std::unique_ptr<python::TablePart>> parts[3];
  };

  // Groups a frame's spells on `threads` threads, adding their rows to *output in the frame's
  // order; the records and lines are counted on from firstRecord and firstLine. Called without
  // the GIL: the cells were taken with it.
  RunStats groupFrameSpells(const FrameCells& cells, FrameSpells* spells, const BoundColumns& bound,
                            const OutputColumns& outputColumns, std::size_t threads,
                            const BuildOptions& options, std::uint64_t firstRecord,
                            std::uint64_t firstLine, FrameOutput* output) {
    RunStats total;
    std::vector<Worker> workers(std::max<std::size_t>(threads, 1));
    for (Worker& worker : workers) worker.buffer.resize(bufferSize_);
    // Reading a spell's rows costs a fraction of grouping it: the reading thread keeps up with
    // a few workers and reads them itself, and with more each worker reads its own.
    const bool workersRead = workers.size() >= kWorkersThatRead;
    auto produce = [&](FrameBatch& batch) {
      batch.records.resize(kBatchRecords);
      batch.ranges.resize(kBatchRecords);
      batch.count = 0;
      while (batch.count < kBatchRecords &&
             spells->next(&batch.records[batch.count], &batch.ranges[batch.count])) {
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
        InputRecord& record = batch.records[i];
        if (workersRead) readRows(cells, batch.ranges[i], &record);
        record.record += firstRecord - 1;
        record.line += firstLine - 2;
        for (std::uint64_t& line : record.rowLines) line += firstLine - 2;
        groupRecord(plugin_, outputColumns, options, &bound.map, OutputFormat::Csv, record, &worker,
                    &batch.out, &batch.stats);
      }
      // As ktl group writes them: valid UTF-8 whatever bytes the cells held.
      repairUtf8(&batch.out.main);
      repairUtf8(&batch.out.spells);
      repairUtf8(&batch.out.errors);
      if (workersRead && output->readers[0] != nullptr) readTables(output->readers, &batch);
    };
    auto consume = [&](FrameBatch& batch) {
      if (output->readers[0] != nullptr) {
        // With few workers the writing thread has the time to read the tables.
        if (!batch.parts[0]) readTables(output->readers, &batch);
        for (int f = 0; f < 3; ++f) output->parts[f].push_back(std::move(batch.parts[f]));
      } else {
        output->texts[0] += batch.out.main;
        output->texts[1] += batch.out.spells;
        output->texts[2] += batch.out.errors;
      }
      total.add(batch.stats);
      return true;
    };
    runOrdered<FrameBatch>(workers.size(), workers.size() * kBatchesPerThread, produce, work,
                           consume);
    return total;
  }

  // Reads the batch's three files with readers into its parts, which take the texts.
  static void readTables(const python::TableReader* const* readers, FrameBatch* batch) {
    std::string* texts[3] = {&batch->out.main, &batch->out.spells, &batch->out.errors};
    for (int f = 0; f < 3; ++f) {
      batch->parts[f] = readers[f]->readPart({}, std::move(*texts[f]));
      texts[f]->clear();  // a moved-from text is valid but unspecified
    }
  }

  void answerRequest(const std::string& request, const BuildOptions& options, Worker* worker,
                     RunStats* stats) {
    InputRecord& record = worker->record;
    record.clear();
    record.text = request;
    groupRecord(plugin_, columns_, options, nullptr, OutputFormat::JsonLines, record, worker,
                &worker->out, stats);
  }

  Plugin plugin_;
  std::size_t bufferSize_;
  OutputColumns columns_;
  std::vector<ModeInputs> inputs_;
  bool columnsReady_ = false;
  std::uint64_t retries_ = 0;
};

ColumnMap parseMap(const std::string& text) {
  ColumnMap map;
  std::string error;
  if (!parseColumnMap(text, &map, &error)) throw py::value_error("column map, " + error);
  return map;
}

BoundColumns bindMap(const ColumnMap& map, const std::vector<std::string>& header) {
  BoundColumns bound;
  bound.columnMap = map;
  std::string error;
  if (!bindColumnMap(map, header, &bound.map, &error)) throw py::value_error(error);
  std::vector<bool> used(header.size(), false);
  for (std::size_t c : bound.map.spellKey) used[c] = true;
  for (std::size_t c : bound.map.spellId) used[c] = true;
  if (bound.map.hasEpisodeKey) used[bound.map.episodeKey] = true;
  for (const BoundItem& item : bound.map.items) {
    for (std::size_t c : item.columns) used[c] = true;
  }
  for (std::size_t c = 0; c < used.size(); ++c) {
    if (used[c]) bound.needed.push_back(c);
  }
  return bound;
}

// Row count, spell count and the first and last spell keys of a frame, read as groupFrame
// reads it, so that frames grouped one by one can be numbered as one extract.
py::tuple outlineFrame(const BoundColumns& bound, const py::list& columns, std::size_t rows) {
  FrameCells cells(bound, bound.map.spellKey, columns, rows);
  FrameSpells spells(&cells, bound.map);
  InputRecord record;
  RowRange range;
  std::uint64_t count = 0;
  py::object first = py::none();
  std::string last;
  bool any = false;
  CsvRow row;
  while (spells.next(&record, &range)) ++count;
  if (rows > 0) {
    cells.readKeys(0, &row);
    first = py::str(spellKeyOf(bound.map, row));
    cells.readKeys(rows - 1, &row);
    last = spellKeyOf(bound.map, row);
    any = true;
  }
  return py::make_tuple(rows, count, first, any ? py::object(py::str(last)) : py::none());
}

// How many rows at the head of a frame carry the spell key `key`.
std::size_t headLength(const BoundColumns& bound, const py::list& columns, std::size_t rows,
                       const std::string& key) {
  FrameCells cells(bound, bound.map.spellKey, columns, rows);
  CsvRow row;
  std::size_t count = 0;
  while (count < rows) {
    cells.readKeys(count, &row);
    if (spellKeyOf(bound.map, row) != key) break;
    ++count;
  }
  return count;
}

// Parses the unsigned number at text[*at] up to the next comma and steps past that comma.
bool takeNumber(const std::string& text, std::size_t* at, std::uint64_t* number) {
  std::size_t i = *at;
  *number = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9')
    *number = *number * 10 + static_cast<std::uint64_t>(text[i++] - '0');
  if (i == *at || i == text.size() || text[i] != ',') return false;
  *at = i + 1;
  return true;
}

// One of the three CSV texts with every row's Record and Line (its first two fields) moved on by
// the given amounts, for a part of an extract grouped on its own. The header stays.
py::bytes renumberCsv(const std::string& text, std::uint64_t records, std::uint64_t lines) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  std::size_t at = text.find('\n');
  if (at == std::string::npos) return py::bytes(text);
  out.append(text, 0, ++at);
  while (at < text.size()) {
    std::uint64_t record = 0;
    std::uint64_t line = 0;
    if (!takeNumber(text, &at, &record) || !takeNumber(text, &at, &line))
      throw py::value_error("a row does not start with its record and line numbers");
    out += std::to_string(record + records);
    out += ',';
    out += std::to_string(line + lines);
    out += ',';
    // The rest of the row, up to a line end outside quotes.
    bool quoted = false;
    while (at < text.size()) {
      const char c = text[at++];
      out += c;
      if (c == '"') quoted = !quoted;
      if (c == '\n' && !quoted) break;
    }
  }
  return py::bytes(out);
}

// ktl group's refusal of the outputs paths, all named by option (empty when there is none),
// for a run of input with the column map, key file and reference folder given ("" for none).
std::string outputRefusal(const std::vector<std::string>& paths, const std::string& option,
                          const std::string& input, const std::string& columnMap,
                          const std::string& keyFile, const std::string& ref) {
  GroupOptions o;
  o.input = input;
  o.columnMap = columnMap;
  o.keyFile = keyFile;
  o.ref = ref;
  std::vector<NamedOutput> written;
  for (const std::string& path : paths) written.push_back({path, outputWho(path), option});
  return outputSetRefusal(written, runInputs(o, {ref}));
}

// A set of output files as ktl writes them: each under an exclusive temporary name beside its
// own (removed on SIGINT, SIGTERM and SIGHUP, and when the set is dropped uncommitted), then
// put in place together by commit.
class NativeOutputSet {
 public:
  explicit NativeOutputSet(const std::vector<std::string>& paths) : files_(paths.size()) {
    std::string error;
    for (std::size_t i = 0; i < paths.size(); ++i) {
      if (!files_[i].open(paths[i], &error)) throw py::value_error(error);
    }
  }
  // Owns open files and temporary names on disk.
  NativeOutputSet(const NativeOutputSet&) = delete;
  NativeOutputSet& operator=(const NativeOutputSet&) = delete;

  void write(std::size_t index, const py::bytes& bytes) {
    if (index >= files_.size()) throw py::index_error("no such output");
    const std::string_view text = bytes;
    if (committed_ || !files_[index].write(text))
      throw py::value_error("writing " + files_[index].path() + " failed");
  }
  void commit() {
    std::vector<OutputFile*> set;
    for (OutputFile& file : files_) set.push_back(&file);
    std::string error;
    SetState state;
    {
      py::gil_scoped_release release;
      state = commitOutputSet(set, &error);
    }
    if (state != SetState::Committed) throw py::value_error(error);
    committed_ = true;
  }
  // Removes the temporary files now rather than when the set is dropped.
  void abandon() {
    std::vector<OutputFile> none;
    files_.swap(none);
  }

 private:
  std::vector<OutputFile> files_;
  bool committed_ = false;
};

// A fingerprint as Python sees it: its sha1 and each file's name, found, bytes and sha1.
py::dict fingerprintDict(const ReferenceFingerprint& fingerprint) {
  py::dict d;
  d["sha1"] = fingerprint.sha1;
  py::list files;
  for (const ReferenceFile& file : fingerprint.files) {
    py::dict entry;
    entry["name"] = file.name;
    entry["found"] = file.found;
    entry["bytes"] = file.bytes;
    entry["sha1"] = file.sha1;
    files.append(entry);
  }
  d["files"] = files;
  return d;
}

py::dict fingerprintOf(const std::string& folder) {
  std::string prefix = folder;
  if (prefix.empty() || prefix.back() != '/') prefix.push_back('/');
  return fingerprintDict(fingerprintReferenceFolder(prefix));
}

// The fingerprint of reference files held as bytes (name -> bytes), as fingerprintOf gives it
// for a folder: the one of exactly the bytes that are sent on.
py::dict fingerprintOfBytes(const py::dict& files) {
  std::vector<ReferenceFile> read;
  for (const char* name : referenceFileNames()) {
    ReferenceFile file;
    file.name = name;
    if (files.contains(name)) {
      const std::string_view bytes = files[name].cast<std::string_view>();
      Sha1Hasher hash;
      hash.update(bytes.data(), bytes.size());
      file.found = true;
      file.bytes = bytes.size();
      file.sha1 = hash.hex();
    }
    read.push_back(file);
  }
  return fingerprintDict(fingerprintOfFiles(std::move(read)));
}

// The free functions and the output set: versions, fingerprints, refusals, delimiters.
void defineHostFunctions(py::module_& m) {
  m.attr("MIN_BUFFER") = kMinProcessBuffer;
  m.def("default_column_map_text", [] { return std::string(defaultColumnMapText()); });
  m.def("version", [] { return std::string(toolVersion()); });
  // As ktl's --threads default: the CPUs this process may use (affinity, CPU quota).
  m.def("usable_cpu_count", [] { return ktl::usableCpuCount(); });
  m.def("with_separators", [](std::uint64_t n) { return withSeparators(n); });
  m.def("reference_file_names", [] {
    std::vector<std::string> names(referenceFileNames().begin(), referenceFileNames().end());
    return names;
  });
  m.def("fingerprint", &fingerprintOf, py::arg("folder"));
  m.def("fingerprint_of_bytes", &fingerprintOfBytes, py::arg("files"));
  m.def("output_refusal", &outputRefusal, py::arg("paths"), py::arg("option"), py::arg("input"),
        py::arg("column_map"), py::arg("key_file"), py::arg("ref"));
  py::class_<NativeOutputSet>(m, "OutputSet")
      .def(py::init<const std::vector<std::string>&>(), py::arg("paths"))
      .def("write", &NativeOutputSet::write, py::arg("index"), py::arg("data"))
      .def("commit", &NativeOutputSet::commit)
      .def("abandon", &NativeOutputSet::abandon);
  m.def("detect_delimiter",
        [](const std::string& header) { return std::string(1, detectDelimiter(header)); });
}

// The column map, its binding to a header, and what reads a frame through them.
void defineColumnMaps(py::module_& m) {
  py::class_<ColumnMap>(m, "ColumnMap")
      .def(py::init(&parseMap), py::arg("text"))
      .def_property_readonly("spell_key", [](const ColumnMap& map) { return map.spellKey; })
      .def_property_readonly("delimiter",
                             [](const ColumnMap& map) {
                               return map.delimiter == 0 ? std::string()
                                                         : std::string(1, map.delimiter);
                             })
      .def("bind", &bindMap, py::arg("header"));
  py::class_<BoundColumns>(m, "BoundColumns")
      .def_property_readonly("needed", [](const BoundColumns& b) { return b.needed; })
      .def_property_readonly("key_columns", [](const BoundColumns& b) { return b.map.spellKey; })
      // The columns whose texts are ids or codes: the keys, the episode key, list items.
      .def_property_readonly(
          "text_columns",
          [](const BoundColumns& b) {
            std::vector<std::size_t> columns = b.map.spellKey;
            columns.insert(columns.end(), b.map.spellId.begin(), b.map.spellId.end());
            if (b.map.hasEpisodeKey) columns.push_back(b.map.episodeKey);
            for (const BoundItem& item : b.map.items) {
              if (item.list)
                columns.insert(columns.end(), item.columns.begin(), item.columns.end());
            }
            std::sort(columns.begin(), columns.end());
            columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
            return columns;
          })
      .def_property_readonly("missing", [](const BoundColumns& b) { return b.map.missingColumns; })
      .def_property_readonly("field_count", [](const BoundColumns& b) { return b.map.fieldCount; });
  m.def("outline", &outlineFrame, py::arg("bound"), py::arg("columns"), py::arg("rows"));
  m.def("table_columns", &ktl::python::tableColumns, py::arg("text"),
        py::arg("row_starts") = std::vector<std::size_t>(), py::arg("threads") = 1);
  m.def("spell_order", &ktl::python::spellOrder, py::arg("keys"), py::arg("columns"),
        py::arg("rows"), py::arg("first_line"));
  m.def("renumber_csv", &renumberCsv, py::arg("text"), py::arg("records"), py::arg("lines"));
  m.def("head_length", &headLength, py::arg("bound"), py::arg("columns"), py::arg("rows"),
        py::arg("key"));
}

void definePlugin(py::module_& m) {
  py::class_<NativePlugin>(m, "NativePlugin")
      .def(py::init<const std::string&, std::size_t>(), py::arg("path"),
           py::arg("buffer_size") = 65536)
      .def_property_readonly("path", &NativePlugin::path)
      .def_property_readonly("buffer_retries", &NativePlugin::bufferRetries)
      .def("info", &NativePlugin::info)
      .def("schema", &NativePlugin::schema)
      .def("prepare_report", &NativePlugin::prepareReport)
      .def("prepare", &NativePlugin::prepare, py::arg("folder"), py::arg("key"),
           py::arg("key_file"), py::arg("verify"))
      .def("process", &NativePlugin::process, py::arg("request"), py::arg("mode"),
           py::arg("normalise"))
      .def("process_many", &NativePlugin::processMany, py::arg("requests"), py::arg("threads"),
           py::arg("mode"), py::arg("normalise"))
      .def("group_frame", &NativePlugin::groupFrame, py::arg("bound"), py::arg("columns"),
           py::arg("rows"), py::arg("threads"), py::arg("mode"), py::arg("normalise"),
           py::arg("first_record"), py::arg("first_line"), py::arg("allow_missing_columns"),
           py::arg("tables") = false);
}

}  // namespace

// The types are registered in this order so that each signature names the types it takes.
PYBIND11_MODULE(_native, m) {
  m.doc() = "The ktl1920 plug-in's C exports and the batch host's grouping pipeline.";
  defineHostFunctions(m);
  defineColumnMaps(m);
  definePlugin(m);
}
