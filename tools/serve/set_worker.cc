#include "serve/set_worker.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "batch/group_run.h"
#include "batch/ordered_pipeline.h"
#include "batch/preparation.h"
#include "batch/record_source.h"
#include "batch/run_outcome.h"
#include "platform.h"
#include "serve/frame.h"

namespace ktl {
namespace serve {

using batch::InputRecord;
using batch::OutputColumns;
using batch::OutputText;
using batch::RecordWorker;
using batch::RunStats;

namespace {

// One prepared plug-in and what every request shares. Replies go out whole, one frame at a
// time, from whichever thread finished them.
class Worker {
 public:
  explicit Worker(const WorkerOptions& options) : options_(options) {}
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  int run();

 private:
  bool prepare();
  std::string readyDescription(const batch::Preparation& preparation) const;
  void serveThread();
  void handle(const Frame& frame, RecordWorker* state);
  void groupOne(const Frame& frame, RecordWorker* state);
  void explainOne(const Frame& frame, RecordWorker* state);
  void groupBatch(const Frame& frame);
  bool reply(FrameKind kind, std::uint64_t id, std::string_view payload);

  const WorkerOptions& options_;
  batch::Plugin plugin_;
  OutputColumns columns_;
  batch::BuildOptions build_;
  std::mutex writing_;
  std::mutex queueLock_;
  std::condition_variable queued_;
  std::deque<Frame> queue_;
  bool closed_ = false;
};

bool Worker::reply(FrameKind kind, std::uint64_t id, std::string_view payload) {
  std::lock_guard<std::mutex> lock(writing_);
  return writeFrame(options_.fd, kind, id, payload);
}

std::string Worker::readyDescription(const batch::Preparation& preparation) const {
  rapidjson::StringBuffer text;
  rapidjson::Writer<rapidjson::StringBuffer> w(text);
  const auto string = [&w](const std::string& s) {
    w.String(s.data(), static_cast<rapidjson::SizeType>(s.size()));
  };
  w.StartObject();
  w.Key("Folder");
  string(preparation.folder);
  w.Key("Manifest");
  w.StartObject();
  w.Key("State");
  w.String(batch::manifestStateName(preparation.manifest.state));
  if (preparation.manifest.read) {
    w.Key("Name");
    string(preparation.manifest.manifest.name);
    w.Key("Version");
    string(preparation.manifest.manifest.version);
    w.Key("MadeAt");
    string(preparation.manifest.manifest.madeAt);
  }
  w.EndObject();
  w.Key("Fingerprint");
  string(preparation.fingerprint.complete() ? "sha1:" + preparation.fingerprint.sha1 : "");
  w.Key("Plugin");
  w.StartObject();
  w.Key("Name");
  string(plugin_.name());
  w.Key("Version");
  string(plugin_.version());
  w.Key("Trace");
  w.Bool(plugin_.hasTrace());
  w.EndObject();
  w.Key("Pid");
  w.Uint64(processId());
  w.EndObject();
  return text.GetString();
}

bool Worker::prepare() {
  std::string error;
  batch::Preparation preparation;
  if (!plugin_.open(options_.plugin, &error) ||
      !batch::preparePlugin(plugin_, options_.folder, options_.keyFile, true, options_.noVerify,
                            &preparation, &error)) {
    reply(FrameKind::Failed, 0, error);
    return false;
  }
  if (!preparation.prepared) {
    reply(FrameKind::Failed, 0, batch::preparationFailureText(preparation, true));
    return false;
  }
  const std::string schema = plugin_.schema();
  if (!batch::outputColumnsFromSchema(schema, &columns_)) {
    reply(FrameKind::Failed, 0, "the plug-in's schema document could not be read");
    return false;
  }
  // As ktl group reading JSON requests: the built-in column map's spell key, not shown.
  batch::ColumnMap builtIn;
  std::string ignored;
  batch::parseColumnMap(batch::defaultColumnMapText(), &builtIn, &ignored);
  columns_.spellKey = builtIn.spellKey;
  return reply(FrameKind::Schema, 0, schema) &&
         reply(FrameKind::Ready, 0, readyDescription(preparation));
}

// The request as ktl group reads it from a file of one line: without a UTF-8 byte order mark
// and without the line break that ends it.
static std::string asOneLine(const std::string& body) {
  std::string_view text(body);
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  return std::string(text);
}

void Worker::groupOne(const Frame& frame, RecordWorker* state) {
  InputRecord record;
  record.record = 1;
  record.line = 1;
  record.text = asOneLine(frame.payload);
  // The steps of batch::groupRecord for a JSON line, except that a request it cannot send is
  // refused: ktl serve answers that with a problem of its own.
  batch::BuiltRequest& built = state->built;
  RunStats stats;
  batch::checkJsonLine(record.text, build_, &built, &stats.normalised);
  if (!built.problem.empty()) {
    reply(FrameKind::Rejected, frame.id, built.problem);
    return;
  }
  batch::fillOrigin(columns_, nullptr, record, &built, &state->origin);
  std::string_view response;
  std::size_t retries = 0;
  const std::string& request = built.lineAsIs ? record.text : built.json;
  if (!plugin_.process(request, state->buffer, &response, &retries)) response = {};
  OutputText out;
  batch::formatResponse(batch::OutputFormat::JsonLines, columns_, state->origin, response, false,
                        &out, &stats, &state->scanned);
  if (!out.main.empty() && out.main.back() == '\n') out.main.pop_back();
  reply(FrameKind::Answer, frame.id, out.main);
}

void Worker::explainOne(const Frame& frame, RecordWorker* state) {
  batch::BuiltRequest& built = state->built;
  batch::NormaliseCounts counts;
  const std::string line = asOneLine(frame.payload);
  batch::checkJsonLine(line, build_, &built, &counts);
  if (!built.problem.empty()) {
    reply(FrameKind::Rejected, frame.id, built.problem);
    return;
  }
  if (!plugin_.hasTrace()) {
    reply(FrameKind::Rejected, frame.id, "the plug-in does not export CS_ProcessTrace");
    return;
  }
  std::string_view answer;
  std::size_t retries = 0;
  const std::string& request = built.lineAsIs ? line : built.json;
  if (!plugin_.processTrace(request, state->buffer, &answer, &retries)) {
    reply(FrameKind::Rejected, frame.id, "the plug-in gave no answer");
    return;
  }
  reply(FrameKind::Answer, frame.id, answer);
}

// As GroupRun over JSON lines: the same reading, grouping and formatting, so the answers are
// ktl group's lines; each batch of them goes back as it is finished, in input order.
struct LineBatch {
  std::vector<InputRecord> records;
  std::size_t count = 0;
  OutputText out;
  RunStats stats;
};

void Worker::groupBatch(const Frame& frame) {
  std::FILE* input = fmemopen(const_cast<char*>(frame.payload.data()), frame.payload.size(), "rb");
  if (frame.payload.empty() || input == nullptr) {
    if (input != nullptr) std::fclose(input);
    reply(FrameKind::BatchEnd, frame.id, "0");
    return;
  }
  batch::JsonLinesSource source(input);
  std::vector<RecordWorker> states(options_.threads);
  for (RecordWorker& s : states) s.buffer.resize(1 << 16);
  std::uint64_t spells = 0;
  bool sent = true;
  try {
    batch::runOrdered<LineBatch>(
        options_.threads, options_.threads * batch::kBatchesPerThread,
        [&](LineBatch& b) {
          b.count = 0;
          while (b.count < batch::kBatchRecords) {
            if (b.count == b.records.size()) b.records.emplace_back();
            if (!source.next(&b.records[b.count])) break;
            ++b.count;
          }
          return b.count > 0;
        },
        [&](LineBatch& b, std::size_t thread) {
          b.out.clear();
          b.stats = RunStats();
          for (std::size_t i = 0; i < b.count; ++i) {
            batch::groupRecord(plugin_, columns_, build_, nullptr, batch::OutputFormat::JsonLines,
                               b.records[i], &states[thread], &b.out, &b.stats);
          }
        },
        [&](LineBatch& b) {
          spells += b.stats.spells;
          sent = reply(FrameKind::BatchPart, frame.id, b.out.main);
          return sent;
        });
  } catch (const std::exception&) {
    sent = false;
  }
  std::fclose(input);
  // A batch cut short ends without BatchEnd's count, which ktl serve reads as a failure.
  reply(FrameKind::BatchEnd, frame.id, sent ? std::to_string(spells) : std::string("failed"));
}

void Worker::handle(const Frame& frame, RecordWorker* state) {
  switch (frame.kind) {
    case FrameKind::Group:
      groupOne(frame, state);
      break;
    case FrameKind::Explain:
      explainOne(frame, state);
      break;
    case FrameKind::Batch:
      groupBatch(frame);
      break;
    default:
      reply(FrameKind::Rejected, frame.id, "unknown message");
      break;
  }
}

void Worker::serveThread() {
  RecordWorker state;
  state.buffer.resize(1 << 16);
  for (;;) {
    Frame frame;
    {
      std::unique_lock<std::mutex> lock(queueLock_);
      queued_.wait(lock, [this] { return closed_ || !queue_.empty(); });
      if (queue_.empty()) return;
      frame = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      handle(frame, &state);
    } catch (const std::exception& e) {
      reply(FrameKind::Rejected, frame.id, std::string("the worker failed: ") + e.what());
    }
  }
}

int Worker::run() {
  if (!prepare()) return batch::kExitFailure;
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < options_.threads; ++i)
    threads.emplace_back([this] { serveThread(); });
  FrameReader reader(options_.fd);
  Frame frame;
  while (reader.next(&frame)) {
    {
      std::lock_guard<std::mutex> lock(queueLock_);
      queue_.push_back(std::move(frame));
    }
    queued_.notify_one();
    frame = Frame();
  }
  // ktl serve closed its side: what was asked is still answered, then the worker ends.
  {
    std::lock_guard<std::mutex> lock(queueLock_);
    closed_ = true;
  }
  queued_.notify_all();
  for (std::thread& t : threads) t.join();
  return batch::kExitSuccess;
}

}  // namespace

int runSetWorker(const WorkerOptions& options) {
  try {
    Worker worker(options);
    return worker.run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ktl serve worker: %s\n", e.what());
    return batch::kExitFailure;
  }
}

}  // namespace serve
}  // namespace ktl
