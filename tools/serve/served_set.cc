#include "serve/served_set.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace ktl {
namespace serve {

ServedSet::ServedSet(std::string name, WorkerLaunch launch, std::size_t maxInFlight,
                     std::chrono::milliseconds prepareTimeout)
    : hook_(std::make_shared<Hook>()),
      name_(std::move(name)),
      launch_(std::move(launch)),
      maxInFlight_(maxInFlight),
      prepareTimeout_(prepareTimeout) {
  hook_->set = this;
}

ServedSet::~ServedSet() {
  stop(std::chrono::milliseconds(0));
  std::lock_guard<std::mutex> lock(hook_->lock);
  hook_->set = nullptr;
}

std::shared_ptr<WorkerProcess> ServedSet::launch(std::string* error) {
  // A worker may end after its set is gone: the hook tells it so.
  auto worker = WorkerProcess::start(
      launch_,
      [hook = hook_](WorkerProcess* w) {
        std::lock_guard<std::mutex> lock(hook->lock);
        if (hook->set != nullptr) hook->set->workerEnded(w);
      },
      error);
  if (worker == nullptr) return nullptr;
  if (!worker->waitReady(Clock::now() + prepareTimeout_, error)) return nullptr;
  return worker;
}

bool ServedSet::start(std::string* error) {
  std::shared_ptr<WorkerProcess> worker;
  {
    std::lock_guard<std::mutex> replacing(replacing_);
    worker = launch(error);
  }
  if (worker == nullptr) return false;
  {
    std::lock_guard<std::mutex> lock(lock_);
    current_ = std::move(worker);
  }
  supervisor_ = std::thread([this] { supervise(); });
  return true;
}

ServedSet::Slot ServedSet::admit() {
  std::size_t held = inFlight_.load();
  do {
    if (held >= maxInFlight_) return Slot(nullptr);
  } while (!inFlight_.compare_exchange_weak(held, held + 1));
  return Slot(this);
}

std::shared_ptr<Call> ServedSet::send(FrameKind kind, std::string_view payload) {
  // A reload swaps the worker between taking it and sending: the retired one refuses, and
  // the second round finds the new one.
  for (int round = 0; round < 2; ++round) {
    std::shared_ptr<WorkerProcess> worker;
    {
      std::lock_guard<std::mutex> lock(lock_);
      worker = current_;
    }
    if (worker == nullptr) return nullptr;
    auto call = worker->send(kind, payload);
    if (call != nullptr || !worker->retired()) return call;
  }
  return nullptr;
}

void ServedSet::workerEnded(WorkerProcess* worker) {
  std::lock_guard<std::mutex> lock(lock_);
  if (current_.get() != worker || stopping_) return;
  // The serving worker died: it is replaced by the supervisor, and the set is unavailable
  // until then.
  current_.reset();
  currentDied_ = true;
  std::fprintf(stderr, "ktl serve: the worker of set %s ended; starting another\n", name_.c_str());
  changed_.notify_all();
}

void ServedSet::supervise() {
  std::chrono::milliseconds pause(100);
  std::unique_lock<std::mutex> lock(lock_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || currentDied_; });
    if (stopping_) return;
    lock.unlock();
    std::string error;
    std::shared_ptr<WorkerProcess> worker;
    {
      std::lock_guard<std::mutex> replacing(replacing_);
      // A reload may have put a worker in place meanwhile.
      bool stillDead;
      {
        std::lock_guard<std::mutex> check(lock_);
        stillDead = currentDied_ && !stopping_;
      }
      if (stillDead) worker = launch(&error);
    }
    lock.lock();
    if (stopping_) {
      lock.unlock();
      if (worker != nullptr) worker->stop(std::chrono::milliseconds(0));
      return;
    }
    if (worker == nullptr && !currentDied_) continue;
    if (worker != nullptr) {
      ++restarts_;
      current_ = std::move(worker);
      currentDied_ = false;
      lastProblem_.clear();
      pause = std::chrono::milliseconds(100);
      std::fprintf(stderr, "ktl serve: set %s ready again\n", name_.c_str());
      continue;
    }
    // A set whose folder no longer prepares is retried, less and less often.
    lastProblem_ = "restarting the worker failed: " + error;
    std::fprintf(stderr, "ktl serve: set %s did not prepare again, trying in %lld ms: %s\n",
                 name_.c_str(), static_cast<long long>(pause.count()), error.c_str());
    changed_.wait_for(lock, pause, [this] { return stopping_; });
    pause = std::min(pause * 2, std::chrono::milliseconds(30000));
  }
}

bool ServedSet::reload(std::string* error) {
  std::lock_guard<std::mutex> replacing(replacing_);
  auto worker = launch(error);
  std::shared_ptr<WorkerProcess> old;
  std::lock_guard<std::mutex> lock(lock_);
  if (worker == nullptr) {
    lastProblem_ = "reloading failed, the previous preparation goes on serving: " + *error;
    return false;
  }
  if (stopping_) {
    worker->stop(std::chrono::milliseconds(0));
    *error = "ktl serve is stopping";
    return false;
  }
  old = std::move(current_);
  current_ = std::move(worker);
  currentDied_ = false;
  ++reloads_;
  lastProblem_.clear();
  if (old != nullptr) old->retire();
  return true;
}

void ServedSet::stop(std::chrono::milliseconds grace) {
  std::shared_ptr<WorkerProcess> worker;
  {
    std::lock_guard<std::mutex> lock(lock_);
    stopping_ = true;
    worker = std::move(current_);
  }
  changed_.notify_all();
  if (supervisor_.joinable()) supervisor_.join();
  if (worker != nullptr) worker->stop(grace);
}

SetStatus ServedSet::status() const {
  SetStatus s;
  s.name = name_;
  s.inFlight = inFlight_.load();
  s.spells = spells_.load();
  std::lock_guard<std::mutex> lock(lock_);
  s.ready = current_ != nullptr;
  if (current_ != nullptr) {
    s.description = current_->description();
    s.schema = current_->schema();
  }
  s.restarts = restarts_;
  s.reloads = reloads_;
  s.lastProblem = lastProblem_;
  return s;
}

}  // namespace serve
}  // namespace ktl
