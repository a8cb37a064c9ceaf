// The run of `ktl group` after its plan: the input, the plug-in prepared, every output opened,
// the records grouped on several threads in input order, then the outputs kept.
#ifndef TOOLS_BATCH_GROUP_RUN_H_
#define TOOLS_BATCH_GROUP_RUN_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "batch/column_check.h"
#include "batch/group_plan.h"
#include "batch/group_summary.h"
#include "batch/owner_returns.h"
#include "batch/plugin_loader.h"
#include "batch/progress.h"
#include "batch/record_source.h"
#include "batch/request_builder.h"
#include "batch/response_formatter.h"
#include "batch/run_stats.h"
#include "output_file.h"

namespace ktl {
namespace batch {

// Records are handed to the workers in batches, so that threads meet rarely.
constexpr std::size_t kBatchRecords = 256;
constexpr std::size_t kBatchBytes = 256 << 10;
// Batches in flight per thread: enough to keep every thread busy while the writer waits for
// the oldest batch, few enough that memory stays small.
constexpr std::size_t kBatchesPerThread = 3;

// One worker thread's own reusable state.
struct RecordWorker {
  std::vector<char> buffer;  // the response buffer, at least kMinProcessBuffer bytes
  BuiltRequest built;
  RecordOrigin origin;
  ScannedResponse scanned;
};

// Where a record's answer came from, for its output rows: the record, its built request and
// the extract's column map (null for JSON lines). The request's spell key and episode Ids are
// not copied but traded with the origin's lists, which *built then holds in their place: both
// keep their room for the next record.
void fillOrigin(const OutputColumns& columns, const BoundColumnMap* extract,
                const InputRecord& record, BuiltRequest* built, RecordOrigin* origin);

// What every worker of a run does with one record: builds its request (from an extract's rows
// when extract is not null, else from its JSON line), groups it, and formats and counts the
// answer, or ktl's own answer to a record it could not send, into *out and *stats.
void groupRecord(const Plugin& plugin, const OutputColumns& columns, const BuildOptions& options,
                 const BoundColumnMap* extract, OutputFormat format, const InputRecord& record,
                 RecordWorker* worker, OutputText* out, RunStats* stats);

// One run. The steps are called in order, each only after the one before succeeded; each
// fails with a message. An output is kept only by finish(): a run that stops earlier leaves
// none behind.
class GroupRun {
 public:
  // Draws the run's page from its summary JSON; false with the reason in *error.
  using ReportDrawer = bool (*)(std::string_view summaryJson, std::string* page,
                                std::string* error);

  // *plan must remain live while this run is in use. drawReport draws the page that the plan's
  // report option asks for; a plan with a report and no drawer fails when the run finishes.
  explicit GroupRun(const GroupPlan* plan, ReportDrawer drawReport = nullptr)
      : plan_(*plan), drawReport_(drawReport) {}
  // Owns open files and the plug-in.
  GroupRun(const GroupRun&) = delete;
  GroupRun& operator=(const GroupRun&) = delete;
  ~GroupRun();

  // Opens the input file (standard input needs nothing).
  bool openInput(std::string* error);
  // Opens and prepares the plug-in and reads its output columns.
  bool prepare(std::string* error);
  // Reads the input's start (an extract's header) and opens every output, the summary and the
  // report too.
  bool openOutputs(std::string* error);
  // Groups every record into the outputs, which are not yet kept. An extract whose spell keys
  // come back after other keys (its spells split) fails, unless the plan allows it or sorts.
  bool group(std::string* error);
  // Puts the outputs, the report and the summary in place as one set and prints the summary.
  // Returns the exit code: kExitFailure when the earlier outputs were kept instead,
  // kExitIncomplete when a failure part-way left some of them missing.
  int finish();

 private:
  using Worker = RecordWorker;
  struct Batch;

  void startJsonLines();
  bool startExtract(std::string* error);
  void noteColumns(const std::string& missing);
  bool produce(Batch& batch);
  void work(Batch& batch, std::size_t worker);
  void groupRecord(const InputRecord& record, Worker& worker, Batch& batch) const;
  bool consume(Batch& batch);
  bool inputFailed() const;
  bool refusesSplits() const;
  std::string splitsRefusal() const;

  const GroupPlan& plan_;
  const ReportDrawer drawReport_;
  Plugin plugin_;
  OutputColumns columns_;
  BuildOptions build_;  // the same for every record
  std::vector<ModeInputs> inputs_;
  std::FILE* input_ = stdin;
  std::uint64_t inputSize_ = 0;  // the input file's size when it started, 0 if unknown
  std::unique_ptr<JsonLinesSource> jsonSource_;
  std::unique_ptr<ExtractSource> extractSource_;
  std::vector<std::unique_ptr<OutputFile>> files_;
  std::unique_ptr<OutputFile> summaryFile_;
  std::unique_ptr<OutputFile> reportFile_;
  std::vector<Worker> workers_;
  // The batches' counts, each freed by the worker that filled it.
  std::unique_ptr<OwnerReturns<RunStats>> statsReturns_;
  std::unique_ptr<Progress> progress_;
  GroupRecord record_;
  RunStats total_;
  bool writeFailed_ = false;
  bool splitsRefused_ = false;  // a spell key came back, and the run may not go on with it
};

}  // namespace batch
}  // namespace ktl

#endif  // TOOLS_BATCH_GROUP_RUN_H_
