// The worker process of one reference set: it prepares the plug-in once, says so to ktl serve
// over the socket it was started with, then groups what ktl serve sends until the socket
// closes. The plug-in is one instance per process, so each set has a process of its own.
#ifndef TOOLS_SERVE_SET_WORKER_H_
#define TOOLS_SERVE_SET_WORKER_H_

#include <cstddef>
#include <string>

namespace ktl {
namespace serve {

struct WorkerOptions {
  int fd = -1;  // the socket to ktl serve
  std::string folder;
  std::string keyFile;  // empty: the key comes from the environment
  std::string plugin;   // empty: the plug-in beside ktl
  std::size_t threads = 1;
  bool noVerify = false;
};

// Runs the worker; returns the process's exit code: 0 once the socket closed after a
// preparation, 2 when preparation failed (after sending Failed).
int runSetWorker(const WorkerOptions& options);

}  // namespace serve
}  // namespace ktl

#endif  // TOOLS_SERVE_SET_WORKER_H_
