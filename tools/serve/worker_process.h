// ktl serve's side of one worker process: starting it, sending it requests and waiting for
// their answers, and noticing when it ends.
#ifndef TOOLS_SERVE_WORKER_PROCESS_H_
#define TOOLS_SERVE_WORKER_PROCESS_H_

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "serve/frame.h"

namespace ktl {
namespace serve {

// How a worker is started: ktl itself in its worker mode, with the set's folder.
struct WorkerLaunch {
  std::string executable;  // ktl
  std::string folder;
  std::string keyFile;
  std::string plugin;
  std::size_t threads = 1;
  bool noVerify = false;
};

using Clock = std::chrono::steady_clock;

// One request sent to a worker, and what has come back of it. Shared by the waiting request
// and the thread that reads the worker's answers.
class Call {
 public:
  enum class Next { Part, End, Rejected, Lost, TimedOut };

  // Waits until deadline for the next part of the answer: Part with it in *text; End (with
  // BatchEnd's payload) once every part was taken; Rejected with the worker's reason; Lost
  // when the worker ended first.
  Next next(Clock::time_point deadline, std::string* text);

  // For the reading thread.
  void addPart(std::string text);
  void finish(FrameKind kind, std::string text);
  void lose();

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<std::string> parts_;
  bool finished_ = false;
  bool lost_ = false;
  FrameKind end_ = FrameKind::BatchEnd;
  std::string endText_;
};

class WorkerProcess {
 public:
  // Starts the worker. onExit is called once, on the reading thread, after the worker ended
  // and every call still open was lost. Null with a message when it cannot be started.
  static std::shared_ptr<WorkerProcess> start(const WorkerLaunch& launch,
                                              std::function<void(WorkerProcess*)> onExit,
                                              std::string* error);
  // Owns a process and a socket.
  WorkerProcess(const WorkerProcess&) = delete;
  WorkerProcess& operator=(const WorkerProcess&) = delete;
  ~WorkerProcess();

  // Waits for the worker's preparation. True once it is ready; false with why it failed, or
  // that it did not finish before deadline (the worker is then stopped).
  bool waitReady(Clock::time_point deadline, std::string* error);
  // Set once ready: the plug-in's schema and the preparation's description (JSON).
  const std::string& schema() const { return schema_; }
  const std::string& description() const { return description_; }
  pid_t pid() const { return pid_; }

  // Sends one request; null when the worker takes no more (retired or ended).
  std::shared_ptr<Call> send(FrameKind kind, std::string_view payload);
  // Takes no more requests, and ends the worker once those it holds are answered.
  void retire();
  // Ends the worker: asks it to finish, and kills it when it has not after grace; returns once
  // it is reaped.
  void stop(std::chrono::milliseconds grace);
  bool retired() const;

 private:
  WorkerProcess() = default;
  void readAnswers(std::shared_ptr<WorkerProcess> self);
  void closeWhenIdle();  // with lock_ held

  int fd_ = -1;
  pid_t pid_ = -1;
  std::function<void(WorkerProcess*)> onExit_;
  mutable std::mutex lock_;
  std::condition_variable readyChanged_;
  bool ready_ = false;
  bool ended_ = false;
  bool retired_ = false;
  bool writeClosed_ = false;
  bool reaped_ = false;
  std::string failure_;
  std::string schema_;
  std::string description_;
  std::uint64_t nextId_ = 1;
  std::unordered_map<std::uint64_t, std::shared_ptr<Call>> calls_;
  std::mutex writing_;
};

}  // namespace serve
}  // namespace ktl

#endif  // TOOLS_SERVE_WORKER_PROCESS_H_
