#include "group_run.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <filesystem>

#include "ordered_pipeline.h"
#include "platform.h"

namespace ktl {
namespace cli {

// Records are handed to the workers in batches, so that threads meet rarely.
constexpr std::size_t kBatchRecords = 256;
constexpr std::size_t kBatchBytes = 256 << 10;
// Batches in flight per thread: enough to keep every thread busy while the writer waits for
// the oldest batch, few enough that memory stays small.
constexpr std::size_t kBatchesPerThread = 3;

// A batch's records and texts are made afresh for each use rather than reused: a reused string
// keeps the capacity of the longest record it ever held, and over a long input every slot
// meets a long spell, so memory would creep up with the input's length.
struct GroupRun::Batch {
  std::vector<InputRecord> records;
  std::size_t count = 0;
  std::uint64_t bytesRead = 0;  // input consumed once this batch was read
  OutputText out;
  RunStats stats;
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
  std::error_code ignored;
  const auto size = std::filesystem::file_size(o.input, ignored);
  if (!ignored) record_.inputBytes = size;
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
  if (!outputColumnsFromSchema(plugin_.schema(), &columns_)) {
    *error = "the plug-in's schema document could not be read";
    return false;
  }
  return true;
}

// The columns of the map that the extract lacks, for a note: "A, B and 3 more".
static std::string missingColumnsText(const std::vector<std::string>& missing) {
  std::string list;
  for (std::size_t i = 0; i < missing.size() && i < 8; ++i)
    list += (i > 0 ? ", " : "") + missing[i];
  if (missing.size() > 8) list += " and " + std::to_string(missing.size() - 8) + " more";
  return list;
}

static bool openOutput(const std::string& path, std::unique_ptr<OutputFile>* file,
                       std::string* error) {
  *file = std::make_unique<OutputFile>();
  if (path == "-") setBinaryMode(stdout);
  return (*file)->open(path, error);
}

bool GroupRun::openOutputs(std::string* error) {
  const GroupOptions& o = plan_.options;
  if (!plan_.csvIn) {
    jsonSource_ = std::make_unique<JsonLinesSource>(input_);
  } else {
    extractSource_ = std::make_unique<ExtractSource>(input_, plan_.columnMap);
    if (!extractSource_->start(error)) {
      *error = inputName(o) + ": " + *error;
      return false;
    }
    const std::vector<std::string>& missing = extractSource_->map().missingColumns;
    if (!missing.empty() && !o.quiet) {
      std::fprintf(stderr,
                   "ktl group: note: the extract has no column %s; those items are not sent\n",
                   missingColumnsText(missing).c_str());
    }
  }
  files_.resize(plan_.outputs.size());
  for (std::size_t i = 0; i < files_.size(); ++i) {
    if (!openOutput(plan_.outputs[i], &files_[i], error)) return false;
  }
  if (!o.summary.empty() && !openOutput(o.summary, &summaryFile_, error)) return false;
  if (plan_.csvOut) {
    files_[0]->write(episodeFileHeader(columns_));
    files_[1]->write(spellFileHeader(columns_));
    files_[2]->write(errorFileHeader());
  }
  return true;
}

bool GroupRun::produce(Batch& batch) {
  batch.records.clear();
  batch.count = 0;
  std::size_t bytes = 0;
  while (batch.count < kBatchRecords && bytes < kBatchBytes) {
    InputRecord& record = batch.records.emplace_back();
    const bool got = plan_.csvIn ? extractSource_->next(&record) : jsonSource_->next(&record);
    if (!got) break;
    ++batch.count;
    bytes += record.text.size();
    for (const CsvRow& row : record.rows) bytes += row.bytes();
  }
  batch.bytesRead = plan_.csvIn ? extractSource_->bytesRead() : jsonSource_->bytesRead();
  return batch.count > 0;
}

void GroupRun::groupRecord(const InputRecord& record, Worker& worker, Batch& batch) const {
  const BuildOptions options{plan_.options.mode, plan_.options.normaliseCodes};
  BuiltRequest& built = worker.built;
  if (!record.problem.empty()) {
    built = BuiltRequest();
    built.problem = record.problem;
    built.problemValue = record.problemValue;
    // A broken row is still one episode of the output.
    if (plan_.csvIn) built.episodeIds.emplace_back();
  } else if (plan_.csvIn) {
    buildExtractRequest(extractSource_->map(), options, record.rows, &built,
                        &batch.stats.normalised);
  } else {
    checkJsonRequest(record.text, options, &built, &batch.stats.normalised);
  }
  RecordOrigin& origin = worker.origin;
  origin.record = record.record;
  origin.line = record.line;
  origin.spellId = built.spellId;
  origin.episodeIds = built.episodeIds;
  origin.episodeLines = record.rowLines;
  origin.spellOutputHidden = columns_.hidesSpellOutput(built.mode);
  const OutputFormat format = plan_.csvOut ? OutputFormat::Csv : OutputFormat::JsonLines;
  if (!built.problem.empty()) {
    const std::string answer = errorResponse(built.problem, built.problemValue, built.episodeIds);
    formatResponse(format, columns_, origin, answer, true, &batch.out, &batch.stats);
    return;
  }
  std::string_view response;
  std::size_t retries = 0;
  if (!plugin_.process(built.json, worker.buffer, &response, &retries)) response = {};
  batch.stats.bufferRetries += retries;
  formatResponse(format, columns_, origin, response, false, &batch.out, &batch.stats);
}

void GroupRun::work(Batch& batch, std::size_t worker) {
  batch.out = OutputText();
  batch.stats = RunStats();
  for (std::size_t i = 0; i < batch.count; ++i)
    groupRecord(batch.records[i], workers_[worker], batch);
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

bool GroupRun::inputFailed() const {
  return plan_.csvIn ? extractSource_->failed() : jsonSource_->failed();
}

bool GroupRun::group(std::string* error) {
  const GroupOptions& o = plan_.options;
  workers_.resize(o.threads);
  for (Worker& worker : workers_) worker.buffer.resize(std::max(o.bufferSize, kMinProcessBuffer));
  progress_ = std::make_unique<Progress>(!o.quiet && isTerminal(stderr), record_.inputBytes);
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
    *error = "reading the input failed; no output was kept";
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
  std::string error;
  for (auto& file : files_) {
    if (!file->commit(&error)) {
      reportError("group", error);
      return kExitFailure;
    }
  }
  record_.outputs = plan_.outputs;
  const std::uint64_t notGrouped = total_.badRecords + total_.ungrouped;
  const int exitCode = notGrouped > 0 ? kExitRecordErrors : kExitSuccess;
  if (summaryFile_ != nullptr &&
      (!summaryFile_->write(summaryJson(o, plugin_, record_, total_, exitCode)) ||
       !summaryFile_->commit(&error))) {
    reportError("group", error.empty() ? "cannot write the summary " + o.summary : error);
    return kExitFailure;
  }
  if (o.quiet) return exitCode;
  std::fputs(summaryText(o, plugin_, record_, total_).c_str(), stderr);
  if (exitCode == kExitRecordErrors) {
    std::fprintf(stderr,
                 "ktl group: %s records could not be read or grouped; each has an "
                 "\"INPUT\" or \"PLUGIN\" error in the output\n",
                 withSeparators(notGrouped).c_str());
  }
  return exitCode;
}

}  // namespace cli
}  // namespace ktl
