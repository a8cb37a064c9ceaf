#include "serve/serve_command.h"

#include <httplib.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "arguments.h"
#include "batch/run_outcome.h"
#include "cpu_count.h"
#include "serve/http_api.h"
#include "serve/serve_options.h"
#include "serve/served_set.h"
#include "serve/set_worker.h"

namespace ktl {
namespace serve {

static int failServe(const std::string& message) {
  batch::reportError("serve", message);
  return batch::kExitFailure;
}

// `ktl serve --worker ...`: how ktl serve starts a set's worker, with its socket as fd 3.
static int runWorkerMode(const std::vector<std::string>& args) {
  WorkerOptions o;
  o.fd = 3;
  bool help = false;
  std::string error;
  OptionParser parser("ktl serve --worker");
  parser.help(&help)
      .text({"--ref"}, &o.folder)
      .text({"--key-file"}, &o.keyFile)
      .text({"--plugin"}, &o.plugin)
      .count("--threads", &o.threads, 256)
      .flag({"--no-verify"}, &o.noVerify);
  if (!parser.parse(std::vector<std::string>(args.begin() + 1, args.end()), &error) || help ||
      o.folder.empty()) {
    return failServe(error.empty() ? "--worker is started by ktl serve itself" : error);
  }
  return runSetWorker(o);
}

static std::string ownExecutable() {
  std::error_code ignored;
  const auto path = std::filesystem::read_symlink("/proc/self/exe", ignored);
  return ignored ? std::string() : path.string();
}

// The signals ktl serve handles on a thread of its own, blocked everywhere else (the mask is
// inherited by every thread started after this).
static sigset_t handledSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, s);
  return set;
}

static bool startSets(const ServeOptions& o, const std::string& executable,
                      std::vector<std::unique_ptr<ServedSet>>* sets, std::string* error) {
  const std::size_t threads =
      o.workers != 0 ? o.workers
                     : std::max<std::size_t>(1, std::min<std::size_t>(8, usableCpuCount()));
  for (const auto& named : o.sets) {
    WorkerLaunch launch;
    launch.executable = executable;
    launch.folder = named.second;
    launch.keyFile = o.keyFile;
    launch.plugin = o.plugin;
    launch.threads = threads;
    launch.noVerify = o.noVerify;
    sets->push_back(std::make_unique<ServedSet>(named.first, launch, o.maxInFlight,
                                                std::chrono::seconds(o.prepareTimeout)));
  }
  // The sets prepare side by side; the first failure is the one reported.
  std::vector<std::string> errors(sets->size());
  std::vector<std::thread> starting;
  for (std::size_t i = 0; i < sets->size(); ++i) {
    starting.emplace_back([&, i] { (*sets)[i]->start(&errors[i]); });
  }
  for (std::thread& t : starting) t.join();
  for (std::size_t i = 0; i < sets->size(); ++i) {
    if (!errors[i].empty()) {
      *error = "set " + (*sets)[i]->name() + " did not prepare: " + errors[i];
      return false;
    }
  }
  return true;
}

// Checks what ktl serve is given before anything starts: the exposure, the token, the files
// named, its own executable (to start workers) and the access log, which it opens.
static bool checkServeInputs(const ServeOptions& o, std::string* token, std::string* executable,
                             std::FILE** accessLog, std::string* error) {
  if (!checkExposure(o, error)) return false;
  if (!o.tokenFile.empty() && !readTokenFile(o.tokenFile, token, error)) return false;
  for (const std::string* file : {&o.tlsCert, &o.tlsKey, &o.keyFile}) {
    std::error_code ignored;
    if (!file->empty() && !std::filesystem::is_regular_file(*file, ignored)) {
      *error = "the file " + *file + " does not exist or is not a regular file";
      return false;
    }
  }
  *executable = ownExecutable();
  if (executable->empty()) {
    *error = "cannot find ktl's own executable to start workers";
    return false;
  }
  *accessLog = stderr;
  if (o.accessLog != "-") {
    *accessLog = std::fopen(o.accessLog.c_str(), "a");
    if (*accessLog == nullptr) {
      *error = "cannot open the access log " + o.accessLog + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

// The server (TLS when a certificate is given) with the API installed, bound to its address;
// null on failure. *port is the port bound.
static std::unique_ptr<httplib::Server> bindServer(const ServeOptions& o, HttpApi* api, int* port,
                                                   std::string* error) {
  std::unique_ptr<httplib::Server> server;
  if (!o.tlsCert.empty()) {
    server = std::make_unique<httplib::SSLServer>(o.tlsCert.c_str(), o.tlsKey.c_str());
  } else {
    server = std::make_unique<httplib::Server>();
  }
  if (!server->is_valid()) {
    *error = "the TLS certificate " + o.tlsCert + " or its key " + o.tlsKey + " cannot be used";
    return nullptr;
  }
  api->install(server.get());
  *port = o.port;
  if (*port == 0) {
    *port = server->bind_to_any_port(o.host);
  } else if (!server->bind_to_port(o.host, *port)) {
    *port = -1;
  }
  if (*port < 0) {
    *error = "cannot listen on " + o.listen + ": " + std::strerror(errno);
    return nullptr;
  }
  return server;
}

// Answers until a SIGTERM or SIGINT, reloading the sets on SIGHUP. Reloads run beside the
// signal thread, so that a SIGTERM during one is still heard; the caller joins *reloads once
// the sets are stopped.
static void serveUntilStopped(const ServeOptions& o, const sigset_t& signals,
                              httplib::Server* server, HttpApi* api,
                              std::vector<std::thread>* reloads) {
  std::thread signalThread([&] {
    for (;;) {
      int received = 0;
      if (sigwait(&signals, &received) != 0) continue;
      if (received == SIGHUP) {
        reloads->emplace_back([api] { api->reloadAll(); });
        continue;
      }
      std::fprintf(stderr, "ktl serve: stopping: answering the requests held\n");
      // cpp-httplib's stop() cuts streamed answers short, so the API drains first.
      api->drain(std::chrono::seconds(o.drainTimeout));
      server->stop();
      return;
    }
  });
  server->listen_after_bind();
  // listen ends on stop() alone, but should it end otherwise the signal thread is told to.
  if (server->is_running()) server->stop();
  pthread_kill(signalThread.native_handle(), SIGTERM);
  signalThread.join();
}

int runServe(const std::vector<std::string>& args) {
  if (!args.empty() && args.front() == "--worker") return runWorkerMode(args);
  ServeOptions o;
  std::string error;
  if (!parseServeOptions(args, &o, &error)) return failServe(error);
  if (o.help) {
    std::fputs(kServeHelp, stdout);
    return batch::kExitSuccess;
  }
  std::string token, executable;
  std::FILE* accessLog = stderr;
  if (!checkServeInputs(o, &token, &executable, &accessLog, &error)) return failServe(error);

  const sigset_t signals = handledSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  std::vector<std::unique_ptr<ServedSet>> sets;
  if (!startSets(o, executable, &sets, &error)) {
    for (auto& set : sets) set->stop(std::chrono::milliseconds(0));
    return failServe(error);
  }
  std::vector<ServedSet*> served;
  for (auto& set : sets) served.push_back(set.get());
  HttpApi api(&o, served, token, accessLog);
  int port = 0;
  const std::unique_ptr<httplib::Server> server = bindServer(o, &api, &port, &error);
  if (server == nullptr) return failServe(error);
  const bool v6 = o.host.find(':') != std::string::npos;
  std::printf("%s://%s%s%s:%d\n", o.tlsCert.empty() ? "http" : "https", v6 ? "[" : "",
              o.host.c_str(), v6 ? "]" : "", port);
  std::fflush(stdout);
  for (const auto& set : sets) {
    std::fprintf(stderr, "ktl serve: set %s ready\n", set->name().c_str());
  }

  std::vector<std::thread> reloads;
  serveUntilStopped(o, signals, server.get(), &api, &reloads);
  // The reloads are joined before the sets they reload are gone.
  for (auto& set : sets) set->stop(std::chrono::seconds(o.drainTimeout));
  for (std::thread& t : reloads) t.join();
  if (accessLog != stderr) std::fclose(accessLog);
  std::fprintf(stderr, "ktl serve: stopped\n");
  return batch::kExitSuccess;
}

}  // namespace serve
}  // namespace ktl
