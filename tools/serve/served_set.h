// One reference set that ktl serve serves under a name: its current worker process, the
// supervision that restarts a worker that died, reloading from its folder with no downtime, and
// the bound on the requests it holds at once.
#ifndef TOOLS_SERVE_SERVED_SET_H_
#define TOOLS_SERVE_SERVED_SET_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "serve/worker_process.h"

namespace ktl {
namespace serve {

// What a set's status shows.
struct SetStatus {
  std::string name;
  bool ready = false;
  std::string description;  // the current worker's preparation (JSON), empty when none
  std::string schema;
  std::uint64_t restarts = 0;
  std::uint64_t reloads = 0;
  std::string lastProblem;  // why the last restart or reload failed, empty when it did not
  std::size_t inFlight = 0;
  std::uint64_t spells = 0;
};

class ServedSet {
 public:
  // At most maxInFlight requests at once; a worker gets prepareTimeout to prepare.
  ServedSet(std::string name, WorkerLaunch launch, std::size_t maxInFlight,
            std::chrono::milliseconds prepareTimeout);
  // Owns its workers and its supervising thread.
  ServedSet(const ServedSet&) = delete;
  ServedSet& operator=(const ServedSet&) = delete;
  ~ServedSet();

  const std::string& name() const { return name_; }

  // Starts and prepares the first worker, then supervises it. False with why it failed.
  bool start(std::string* error);

  // A place among the requests in flight, held while the request is answered.
  class Slot {
   public:
    explicit Slot(ServedSet* set) : set_(set) {}
    Slot(Slot&& other) noexcept : set_(other.set_) { other.set_ = nullptr; }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot() {
      if (set_ != nullptr) set_->inFlight_.fetch_sub(1);
    }
    explicit operator bool() const { return set_ != nullptr; }

   private:
    ServedSet* set_;
  };
  // A slot, or an empty one when maxInFlight requests are already held.
  Slot admit();

  // Sends one request to the current worker. Null when no worker is ready (restarting, or
  // stopped). A worker being retired by a reload refuses it, and the new one takes it.
  std::shared_ptr<Call> send(FrameKind kind, std::string_view payload);

  // Prepares a new worker from the folder and, once it is ready, sends new requests to it
  // while the old one finishes its own. False with why when the new one did not prepare; the
  // old one then goes on serving. One reload at a time.
  bool reload(std::string* error);

  // Stops supervising and ends the workers, giving each grace to finish.
  void stop(std::chrono::milliseconds grace);

  void countSpells(std::uint64_t spells) { spells_.fetch_add(spells); }
  SetStatus status() const;

 private:
  std::shared_ptr<WorkerProcess> launch(std::string* error);
  void workerEnded(WorkerProcess* worker);
  void supervise();

  // How a worker's end reaches its set, which may be gone by then.
  struct Hook {
    std::mutex lock;
    ServedSet* set = nullptr;
  };
  std::shared_ptr<Hook> hook_;
  const std::string name_;
  const WorkerLaunch launch_;
  const std::size_t maxInFlight_;
  const std::chrono::milliseconds prepareTimeout_;
  std::atomic<std::size_t> inFlight_{0};
  std::atomic<std::uint64_t> spells_{0};

  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::shared_ptr<WorkerProcess> current_;
  bool currentDied_ = false;
  bool stopping_ = false;
  std::uint64_t restarts_ = 0;
  std::uint64_t reloads_ = 0;
  std::string lastProblem_;
  std::mutex replacing_;  // held by a reload or a restart while it prepares a worker
  std::thread supervisor_;
};

}  // namespace serve
}  // namespace ktl

#endif  // TOOLS_SERVE_SERVED_SET_H_
