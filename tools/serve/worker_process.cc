#include "serve/worker_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace ktl {
namespace serve {

Call::Next Call::next(Clock::time_point deadline, std::string* text) {
  std::unique_lock<std::mutex> lock(lock_);
  if (!changed_.wait_until(lock, deadline,
                           [this] { return !parts_.empty() || finished_ || lost_; })) {
    return Next::TimedOut;
  }
  if (!parts_.empty()) {
    *text = std::move(parts_.front());
    parts_.pop_front();
    return Next::Part;
  }
  if (lost_) return Next::Lost;
  *text = endText_;
  return end_ == FrameKind::Rejected ? Next::Rejected : Next::End;
}

void Call::addPart(std::string text) {
  {
    std::lock_guard<std::mutex> lock(lock_);
    parts_.push_back(std::move(text));
  }
  changed_.notify_all();
}

void Call::finish(FrameKind kind, std::string text) {
  {
    std::lock_guard<std::mutex> lock(lock_);
    finished_ = true;
    end_ = kind;
    endText_ = std::move(text);
  }
  changed_.notify_all();
}

void Call::lose() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    lost_ = true;
  }
  changed_.notify_all();
}

std::shared_ptr<WorkerProcess> WorkerProcess::start(const WorkerLaunch& launch,
                                                    std::function<void(WorkerProcess*)> onExit,
                                                    std::string* error) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    *error = std::string("cannot make a socket for the worker: ") + std::strerror(errno);
    return nullptr;
  }
  std::vector<std::string> args = {launch.executable,
                                   "serve",
                                   "--worker",
                                   "--ref",
                                   launch.folder,
                                   "--threads",
                                   std::to_string(launch.threads)};
  if (!launch.keyFile.empty()) args.insert(args.end(), {"--key-file", launch.keyFile});
  if (!launch.plugin.empty()) args.insert(args.end(), {"--plugin", launch.plugin});
  if (launch.noVerify) args.push_back("--no-verify");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The worker gets its end of the socket as descriptor 3 and nothing on standard input or
  // output (ktl serve's first line there is its address); it shares ktl serve's stderr. It
  // runs in a process group of its own, so a Ctrl-C at the terminal reaches ktl serve alone,
  // which then drains the workers.
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_adddup2(&files, fds[1], 3);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int s : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(
      &attributes,
      static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP));
  pid_t pid = -1;
  const int spawned =
      ::posix_spawn(&pid, launch.executable.c_str(), &files, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attributes);
  ::close(fds[1]);
  if (spawned != 0) {
    ::close(fds[0]);
    *error = "cannot start the worker " + launch.executable + ": " + std::strerror(spawned);
    return nullptr;
  }
  std::shared_ptr<WorkerProcess> worker(new WorkerProcess());
  worker->fd_ = fds[0];
  worker->pid_ = pid;
  worker->onExit_ = std::move(onExit);
  // The reading thread keeps the worker alive until the process has ended and been reaped.
  std::thread([worker] { worker->readAnswers(worker); }).detach();
  return worker;
}

WorkerProcess::~WorkerProcess() {
  if (fd_ >= 0) ::close(fd_);
}

void WorkerProcess::readAnswers(std::shared_ptr<WorkerProcess> self) {
  FrameReader reader(fd_);
  Frame frame;
  while (reader.next(&frame)) {
    std::shared_ptr<Call> call;
    {
      std::lock_guard<std::mutex> lock(lock_);
      if (frame.kind == FrameKind::Schema) {
        schema_ = std::move(frame.payload);
        continue;
      }
      if (frame.kind == FrameKind::Ready || frame.kind == FrameKind::Failed) {
        (frame.kind == FrameKind::Ready ? description_ : failure_) = std::move(frame.payload);
        ready_ = frame.kind == FrameKind::Ready;
        if (!ready_ && failure_.empty()) failure_ = "the worker failed to prepare";
        readyChanged_.notify_all();
        continue;
      }
      const auto found = calls_.find(frame.id);
      if (found == calls_.end()) continue;  // given up on: timed out
      call = found->second;
      if (frame.kind != FrameKind::BatchPart) {
        calls_.erase(found);
        if (retired_) closeWhenIdle();
      }
    }
    if (frame.kind == FrameKind::BatchPart) {
      call->addPart(std::move(frame.payload));
    } else if (frame.kind == FrameKind::Answer) {
      call->addPart(std::move(frame.payload));
      call->finish(FrameKind::BatchEnd, std::string());
    } else {
      call->finish(frame.kind, std::move(frame.payload));
    }
  }
  std::unordered_map<std::uint64_t, std::shared_ptr<Call>> lost;
  {
    std::lock_guard<std::mutex> lock(lock_);
    ended_ = true;
    lost.swap(calls_);
    if (!ready_ && failure_.empty()) failure_ = "the worker ended before it was prepared";
    readyChanged_.notify_all();
  }
  for (auto& entry : lost) entry.second->lose();
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  {
    std::lock_guard<std::mutex> lock(lock_);
    reaped_ = true;
  }
  readyChanged_.notify_all();
  if (onExit_) onExit_(this);
  self.reset();
}

bool WorkerProcess::waitReady(Clock::time_point deadline, std::string* error) {
  std::unique_lock<std::mutex> lock(lock_);
  const bool decided = readyChanged_.wait_until(
      lock, deadline, [this] { return ready_ || !failure_.empty() || ended_; });
  if (ready_ && !ended_) return true;
  *error = decided ? failure_ : "the worker took too long to prepare";
  lock.unlock();
  if (!decided) stop(std::chrono::milliseconds(0));
  return false;
}

std::shared_ptr<Call> WorkerProcess::send(FrameKind kind, std::string_view payload) {
  auto call = std::make_shared<Call>();
  std::uint64_t id;
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (!ready_ || ended_ || retired_) return nullptr;
    id = nextId_++;
    calls_.emplace(id, call);
  }
  bool written;
  {
    std::lock_guard<std::mutex> lock(writing_);
    written = writeFrame(fd_, kind, id, payload);
  }
  if (!written) {
    std::lock_guard<std::mutex> lock(lock_);
    calls_.erase(id);
    return nullptr;
  }
  return call;
}

void WorkerProcess::closeWhenIdle() {
  if (!calls_.empty() || writeClosed_) return;
  writeClosed_ = true;
  // The worker reads the end of its input, answers what it holds and exits.
  ::shutdown(fd_, SHUT_WR);
}

void WorkerProcess::retire() {
  std::lock_guard<std::mutex> lock(lock_);
  retired_ = true;
  closeWhenIdle();
}

bool WorkerProcess::retired() const {
  std::lock_guard<std::mutex> lock(lock_);
  return retired_;
}

void WorkerProcess::stop(std::chrono::milliseconds grace) {
  {
    std::unique_lock<std::mutex> lock(lock_);
    retired_ = true;
    if (!writeClosed_) {
      writeClosed_ = true;
      ::shutdown(fd_, SHUT_WR);
    }
    // Waited for until reaped, so that no worker outlives ktl serve, not even as a zombie.
    if (readyChanged_.wait_for(lock, grace, [this] { return reaped_; })) return;
    // Not yet reaped, so the id is still this worker's.
    ::kill(pid_, SIGKILL);
    readyChanged_.wait_for(lock, std::chrono::seconds(5), [this] { return reaped_; });
  }
}

}  // namespace serve
}  // namespace ktl
