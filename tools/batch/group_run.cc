#include "batch/group_run.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <filesystem>

#include "batch/ordered_pipeline.h"
#include "batch/run_outcome.h"
#include "platform.h"
#include "util/path_text.h"
#include "text_encoding.h"

namespace ktl {
namespace batch {

// A batch's records and texts are reused from one use to the next, which spares an allocation
// per record and per growth of the output. A reused text keeps the room of the longest one it
// ever held, and over a long input every slot meets a long spell: texts that grew past these
// sizes are let go, so that memory cannot creep up with the input's length.
constexpr std::size_t kKeptRecordBytes = 16 << 10;
constexpr std::size_t kKeptOutputBytes = 256 << 10;

// Empties *text for its next use, keeping its room up to kept bytes.
static void reuseText(std::string* text, std::size_t kept) {
  if (text->capacity() > kept) {
    std::string().swap(*text);
  } else {
    text->clear();
  }
}

struct GroupRun::Batch {
  std::vector<InputRecord> records;
  std::size_t count = 0;
  std::uint64_t bytesRead = 0;  // input consumed once this batch was read
  OutputText out;
  RunStats stats;
  std::size_t statsOwner = OwnerReturns<RunStats>::kNoOwner;  // the worker that filled stats
};

GroupRun::~GroupRun() {
  if (input_ != nullptr && input_ != stdin) std::fclose(input_);
}

static std::string inputName(const GroupOptions& o) {
  return o.input == "-" ? std::string("standard input") : o.input;
}

bool GroupRun::openInput(std::string* error) {
  const GroupOptions& o = plan_.options;
  if (o.input == "-") {
    setBinaryMode(stdin);
    return true;
  }
  input_ = std::fopen(o.input.c_str(), "rb");
  if (input_ == nullptr) {
    *error = "cannot read the input " + o.input + ": " + std::strerror(errno);
    return false;
  }
  // The size only scales the progress display; the summary counts the bytes read.
  std::error_code ignored;
  const auto size = std::filesystem::file_size(fsPath(o.input), ignored);
  if (!ignored) inputSize_ = size;
  return true;
}

bool GroupRun::prepare(std::string* error) {
  const GroupOptions& o = plan_.options;
  if (!plugin_.open(o.plugin, error) ||
      !preparePlugin(plugin_, o.ref, o.keyFile, true, o.noVerify, &record_.preparation, error)) {
    return false;
  }
  if (!record_.preparation.prepared) {
    *error = preparationFailureText(record_.preparation, true);
    return false;
  }
  const std::string schema = plugin_.schema();
  if (!outputColumnsFromSchema(schema, &columns_) || !inputItemsFromSchema(schema, &inputs_)) {
    *error = "the plug-in's schema document could not be read";
    return false;
  }
  return true;
}

static bool openOutput(const std::string& path, std::unique_ptr<OutputFile>* file,
                       std::string* error) {
  *file = std::make_unique<OutputFile>();
  if (path == "-") setBinaryMode(stdout);
  return (*file)->open(path, error);
}

// Up to eight names, "A, B, C and 4 more".
static std::string namesText(const std::vector<std::string>& names) {
  constexpr std::size_t kShown = 8;
  std::string text;
  for (std::size_t i = 0; i < names.size() && i < kShown; ++i)
    text += (i == 0 ? "" : ", ") + names[i];
  if (names.size() > kShown) text += " and " + std::to_string(names.size() - kShown) + " more";
  return text;
}

// Requests read as JSON lines.
void GroupRun::startJsonLines() {
  jsonSource_ = std::make_unique<JsonLinesSource>(input_, plan_.input, plan_.inputStart);
  // Requests have no columns: their key columns are the built-in map's, from the items
  // that map fills them from; only the csv files show them.
  ColumnMap builtIn;
  std::string ignored;
  parseColumnMap(defaultColumnMapText(), &builtIn, &ignored);
  columns_.spellKey = builtIn.spellKey;
  // Read for every output: the summary counts spells by provider and, from the last item,
  // by treatment specialty.
  build_.keyItems = spellKeyItems(builtIn);
  build_.keyItems.push_back("TRETSPEF");
}

// The threads that split an extract's lines into rows beside the workers: one, and one more
// per five workers, up to four. A spell costs them a small part of what it costs a worker, but
// the caller's thread, which gathers the rows into spells, takes them two to three times as
// fast as one of them splits them when it is not waiting for the workers.
static std::size_t splitThreadsFor(std::size_t threads) {
  return std::min<std::size_t>(4, 1 + threads / 5);
}

// An extract's rows: reads its header and checks its columns against the map.
bool GroupRun::startExtract(std::string* error) {
  const GroupOptions& o = plan_.options;
  columns_.spellKey = plan_.columnMap.spellKey;
  if (!checkMappedItems(plan_.columnMap, inputs_, error)) return false;
  // The source's own threads split the rows (splitThreads), or else the workers do (work()):
  // the caller's thread only finds where spells end.
  InputOptions input = plan_.input;
  input.splitLater = true;
  input.splitThreads = splitThreadsFor(o.threads);
  extractSource_ =
      std::make_unique<ExtractSource>(input_, plan_.columnMap, input, plan_.inputStart);
  if (!extractSource_->start(error)) {
    *error = inputName(o) + ": " + *error;
    return false;
  }
  std::string missing;
  if (!checkMissingColumns(extractSource_->map(), inputs_, o.mode, o.allowMissingColumns,
                           &missing, error)) {
    *error = inputName(o) + ": " + *error;
    return false;
  }
  noteColumns(missing);
  return true;
}

// Notes, in the report and on stderr, the extract's columns matched loosely, missing or unused.
void GroupRun::noteColumns(const std::string& missing) {
  const GroupOptions& o = plan_.options;
  const BoundColumnMap& bound = extractSource_->map();
  const auto note = [&](const char* kind, const std::string& text) {
    record_.notes.push_back({kind, text});
    if (!o.quiet) std::fprintf(stderr, "ktl group: note: %s\n", validUtf8(text).c_str());
  };
  if (!bound.caseMatchedColumns.empty()) {
    note("case-matched-columns", "column names matched only when case is ignored: " +
                                     namesText(bound.caseMatchedColumns) +
                                     " (names match exactly first)");
  }
  if (!missing.empty()) {
    note("missing-columns", "the extract has no column " + missing + "; those items are not sent");
  }
  if (!bound.unusedColumns.empty()) {
    note("unused-columns", "the column map takes nothing from the extract's " +
                               namesText(bound.unusedColumns) + "; those columns are not sent");
  }
}

bool GroupRun::openOutputs(std::string* error) {
  const GroupOptions& o = plan_.options;
  build_.mode = o.mode;
  build_.normaliseCodes = o.normaliseCodes;
  build_.withSpecialty = true;
  if (!plan_.csvIn) {
    startJsonLines();
  } else if (!startExtract(error)) {
    return false;
  }
  files_.resize(plan_.outputs.size());
  for (std::size_t i = 0; i < files_.size(); ++i) {
    if (!openOutput(plan_.outputs[i], &files_[i], error)) return false;
  }
  if (!o.summary.empty() && !openOutput(o.summary, &summaryFile_, error)) return false;
  if (!o.report.empty() && !openOutput(o.report, &reportFile_, error)) return false;
  if (plan_.csvOut) {
    files_[0]->write(episodeFileHeader(columns_));
    files_[1]->write(spellFileHeader(columns_));
    files_[2]->write(errorFileHeader(columns_));
  }
  return true;
}

bool GroupRun::produce(Batch& batch) {
  batch.count = 0;
  std::size_t bytes = 0;
  while (batch.count < kBatchRecords && bytes < kBatchBytes) {
    if (batch.count == batch.records.size()) batch.records.emplace_back();
    InputRecord& record = batch.records[batch.count];
    reuseText(&record.text, kKeptRecordBytes);
    const bool got = plan_.csvIn ? extractSource_->next(&record) : jsonSource_->next(&record);
    if (!got) break;
    ++batch.count;
    if (plan_.csvIn && refusesSplits() && extractSource_->keyOrder().spellsAdded > 0) {
      // The run will be refused: the rest is only read for its spell keys, to count the splits.
      InputRecord rest;
      while (extractSource_->next(&rest)) {
      }
      splitsRefused_ = true;
      break;
    }
    bytes += record.text.size();
    for (const CsvRow& row : record.rows) bytes += row.bytes();
  }
  // Against the file's size: compressed bytes for a compressed input.
  batch.bytesRead =
      plan_.csvIn ? extractSource_->streamBytesTaken() : jsonSource_->streamBytesTaken();
  return batch.count > 0;
}

void fillOrigin(const OutputColumns& columns, const BoundColumnMap* extract,
                const InputRecord& record, BuiltRequest* built, RecordOrigin* origin) {
  origin->record = record.record;
  origin->line = record.line;
  // Short texts copy for less than a swap of their in-place room costs; lists swap.
  setText(&origin->mode, built->mode);
  // A value past the key columns' is the treatment specialty (BuildOptions::withSpecialty).
  origin->hasSpecialty = built->spellKey.size() > columns.spellKey.size();
  if (origin->hasSpecialty) {
    setText(&origin->specialty, built->spellKey.back());
    built->spellKey.pop_back();
  }
  origin->spellKey.swap(built->spellKey);
  origin->columns = extract;
  setText(&origin->spellId, built->spellId);
  origin->episodeIds.swap(built->episodeIds);
  origin->episodeLines = record.rowLines;
  origin->spellOutputHidden = columns.hidesSpellOutput(origin->mode);
}

void groupRecord(const Plugin& plugin, const OutputColumns& columns, const BuildOptions& options,
                 const BoundColumnMap* extract, OutputFormat format, const InputRecord& record,
                 RecordWorker* worker, OutputText* out, RunStats* stats) {
  BuiltRequest& built = worker->built;
  if (!record.problem.empty()) {
    built = BuiltRequest();
    built.problem = record.problem;
    built.problemValue = record.problemValue;
    // A broken row is still one episode of the output, of the extract's mode.
    if (extract != nullptr) {
      built.episodeIds.emplace_back();
      built.mode = options.mode;
    }
  } else if (extract != nullptr) {
    buildExtractRequest(*extract, options, record.rows, &built, &stats->normalised);
  } else {
    checkJsonLine(record.text, options, &built, &stats->normalised);
  }
  RecordOrigin& origin = worker->origin;
  fillOrigin(columns, extract, record, &built, &origin);
  if (!built.problem.empty()) {
    const std::string answer = errorResponse(built.problem, built.problemValue, origin.episodeIds);
    formatResponse(format, columns, origin, answer, true, out, stats, &worker->scanned);
    return;
  }
  std::string_view response;
  std::size_t retries = 0;
  const std::string& request = built.lineAsIs ? record.text : built.json;
  if (!plugin.process(request, worker->buffer, &response, &retries)) response = {};
  stats->bufferRetries += retries;
  formatResponse(format, columns, origin, response, false, out, stats, &worker->scanned);
}

void GroupRun::groupRecord(const InputRecord& record, Worker& worker, Batch& batch) const {
  ktl::batch::groupRecord(plugin_, columns_, build_, plan_.csvIn ? &extractSource_->map() : nullptr,
                          plan_.csvOut ? OutputFormat::Csv : OutputFormat::JsonLines, record,
                          &worker, &batch.out, &batch.stats);
}

void GroupRun::work(Batch& batch, std::size_t worker) {
  reuseText(&batch.out.main, kKeptOutputBytes);
  reuseText(&batch.out.spells, kKeptOutputBytes);
  reuseText(&batch.out.errors, kKeptOutputBytes);
  statsReturns_->reset(&batch.stats, &batch.statsOwner, worker);
  for (std::size_t i = 0; i < batch.count; ++i) {
    for (CsvRow& row : batch.records[i].rows) row.split();
    groupRecord(batch.records[i], workers_[worker], batch);
  }
  // CSV files are read by programs that refuse a file holding one byte that is not UTF-8; the
  // JSON lines keep the plug-in's bytes as they came.
  if (plan_.csvOut) {
    repairUtf8(&batch.out.main);
    repairUtf8(&batch.out.spells);
    repairUtf8(&batch.out.errors);
  }
}

bool GroupRun::consume(Batch& batch) {
  if (!files_[0]->write(batch.out.main) ||
      (plan_.csvOut &&
       (!files_[1]->write(batch.out.spells) || !files_[2]->write(batch.out.errors)))) {
    writeFailed_ = true;
    return false;
  }
  total_.add(batch.stats);
  progress_->update(total_.spells, batch.bytesRead);
  return true;
}

bool GroupRun::refusesSplits() const {
  return !plan_.options.allowUnsorted && !plan_.options.sort;
}

std::string GroupRun::splitsRefusal() const {
  std::string columns;
  for (const std::string& column : plan_.columnMap.spellKey)
    columns += (columns.empty() ? "" : ", ") + column;
  return inputName(plan_.options) + ": the extract's spells are split by its order: " +
         splitSpellsText(extractSource_->keyOrder()) +
         ". Consecutive rows with one spell key form a spell, so sort the extract by its spell "
         "key (" + columns + ") first, or pass --sort to have ktl sort it, or --allow-unsorted "
         "to group it as it is; no output was written";
}

bool GroupRun::inputFailed() const {
  return plan_.csvIn ? extractSource_->failed() : jsonSource_->failed();
}

bool GroupRun::group(std::string* error) {
  const GroupOptions& o = plan_.options;
  workers_.resize(o.threads);
  statsReturns_ = std::make_unique<OwnerReturns<RunStats>>(o.threads);
  for (Worker& worker : workers_) worker.buffer.resize(std::max(o.bufferSize, kMinProcessBuffer));
  progress_ = std::make_unique<Progress>(!o.quiet && isTerminal(stderr), inputSize_);
  record_.start = utcNow();
  const auto started = std::chrono::steady_clock::now();
  bool finished = false;
  try {
    finished = runOrdered<Batch>(
        o.threads, o.threads * kBatchesPerThread, [this](Batch& b) { return produce(b); },
        [this](Batch& b, std::size_t worker) { work(b, worker); },
        [this](Batch& b) { return consume(b); });
  } catch (const std::exception& e) {
    progress_->finish();
    *error = std::string("the run stopped: ") + e.what();
    return false;
  }
  progress_->finish();
  record_.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  record_.end = utcNow();
  if (inputFailed()) {
    const std::string& why = plan_.csvIn ? extractSource_->readError() : jsonSource_->readError();
    *error = (why.empty() ? std::string("reading the input failed") : why) +
             "; no output was kept";
    return false;
  }
  if (plan_.csvIn) {
    record_.lines = extractSource_->lineCounts();
    record_.keyOrder = extractSource_->keyOrder();
    record_.invalidUtf8Bytes = extractSource_->invalidUtf8Bytes();
    record_.inputBytes = extractSource_->bytesRead();
    record_.compressedBytes = extractSource_->streamBytesTaken();
    record_.compression = extractSource_->compression();
  } else {
    // Each line is one record: the bad ones are the lines ktl could not send.
    record_.lines = jsonSource_->lineCounts();
    record_.lines.inBrokenRecords = total_.badRecords;
    record_.lines.inRows -= total_.badRecords;
    record_.invalidUtf8Bytes = jsonSource_->invalidUtf8Bytes();
    record_.inputBytes = jsonSource_->bytesRead();
    record_.compressedBytes = jsonSource_->streamBytesTaken();
    record_.compression = jsonSource_->compression();
  }
  if (splitsRefused_) {
    *error = splitsRefusal();
    return false;
  }
  if (!finished || writeFailed_) {
    *error = "writing the output failed (is the disk full?); no output was kept";
    return false;
  }
  return true;
}

int GroupRun::finish() {
  const GroupOptions& o = plan_.options;
  record_.outputs = plan_.outputs;
  const std::uint64_t notGrouped = total_.badRecords + total_.ungrouped;
  const int exitCode = notGrouped > 0 ? kExitRecordErrors : kExitSuccess;
  // The report is drawn from the summary document, so the summary always holds what it shows.
  const std::string json = summaryFile_ != nullptr || reportFile_ != nullptr
                               ? summaryJson(plan_, plugin_, record_, total_, exitCode)
                               : std::string();
  std::string error;
  std::string page;
  if (reportFile_ != nullptr && (drawReport_ == nullptr || !drawReport_(json, &page, &error))) {
    reportError("group", error.empty() ? "cannot draw the report " + o.report : error);
    return kExitFailure;
  }
  // The outputs, the report and the summary are one set, the summary last: once it is there,
  // so is the rest.
  std::vector<OutputFile*> set;
  for (auto& file : files_) set.push_back(file.get());
  if (reportFile_ != nullptr) {
    reportFile_->write(page);
    set.push_back(reportFile_.get());
  }
  if (summaryFile_ != nullptr) {
    summaryFile_->write(json);
    set.push_back(summaryFile_.get());
  }
  switch (commitOutputSet(set, &error)) {
    case SetState::Committed:
      break;
    case SetState::Unchanged:
      reportError("group", error);
      return kExitFailure;
    case SetState::Incomplete:
      reportError("group", error);
      return kExitIncomplete;
  }
  if (o.quiet) return exitCode;
  std::fputs(summaryText(plan_, plugin_, record_, total_).c_str(), stderr);
  if (exitCode == kExitRecordErrors) {
    std::fprintf(stderr,
                 "ktl group: %s records could not be read or grouped; each has an "
                 "\"INPUT\" or \"PLUGIN\" error in the output\n",
                 withSeparators(notGrouped).c_str());
  }
  return exitCode;
}

}  // namespace batch
}  // namespace ktl
